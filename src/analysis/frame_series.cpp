// The analysis' series: the samples of every frame the stream hands on, each type apart.
#include "analysis/frame_series.h"

#include <algorithm>

namespace tolvane::analysis {

using decode::FrameType;

std::string_view QuantityName(Quantity quantity) {
  constexpr std::string_view kNames[kQuantityCount] = {"gyro", "acc", "angle", "mag"};
  return kNames[static_cast<int>(quantity)];
}

std::string_view QuantityUnit(Quantity quantity) {
  constexpr std::string_view kUnits[kQuantityCount] = {"°/s", "g", "°", "gauss"};
  return kUnits[static_cast<int>(quantity)];
}

double RawPerUnit(Quantity quantity) {
  constexpr double kRaw[kQuantityCount] = {decode::kGyroRawPerDps, decode::kAccRawPerG,
                                           decode::kAngleRawPerDegree, decode::kMagRawPerGauss};
  return kRaw[static_cast<int>(quantity)];
}

FrameSeriesCollector::FrameSeriesCollector() {
  constexpr FrameType kSingle[kQuantityCount] = {FrameType::Gyro, FrameType::Acc, FrameType::Angle,
                                                 FrameType::Mag};
  for (int q = 0; q < kQuantityCount; ++q) {
    series_[q * 2].quantity = series_[q * 2 + 1].quantity = static_cast<Quantity>(q);
    series_[q * 2].source = kSingle[q];
    series_[q * 2 + 1].source = FrameType::Combined;
  }
}

// Inlined: it runs once per frame of hours of capture.
__attribute__((always_inline)) inline void FrameSeriesCollector::Add(Quantity quantity,
                                                                     FrameType source,
                                                                     const std::uint8_t* field,
                                                                     std::uint64_t offset,
                                                                     std::size_t length) {
  FrameSeries& s = series_[static_cast<int>(quantity) * 2 + (source == FrameType::Combined)];
  auto& x = s.raw[0];
  if (x.size() == x.capacity()) {
    if (x.empty()) s.firstOffset = offset;
    // The three axes grow together, in large steps.
    const std::size_t grown = std::max<std::size_t>(2 * x.capacity(), 1 << 12);
    for (auto& axis : s.raw) axis.reserve(grown);
  }
  s.lastEnd = offset + length;
  for (int a = 0; a < 3; ++a) {
    s.raw[a].push_back(
        static_cast<std::int16_t>(decode::DecodeInt16(field[2 * a], field[2 * a + 1])));
  }
}

// Once per frame, inlined.
__attribute__((always_inline)) inline void FrameSeriesCollector::AddFrame(FrameType type,
                                                                          const std::uint8_t* f,
                                                                          std::uint64_t offset,
                                                                          std::size_t length) {
  ++frames_;
  switch (type) {
    case FrameType::Combined:
      Add(Quantity::Gyro, type, f + decode::kCombinedGyroOffset, offset, length);
      Add(Quantity::Acc, type, f + decode::kCombinedAccOffset, offset, length);
      Add(Quantity::Angle, type, f + decode::kCombinedAngleOffset, offset, length);
      break;
    case FrameType::Gyro:
      Add(Quantity::Gyro, type, f + decode::kTripleOffset, offset, length);
      break;
    case FrameType::Acc:
      Add(Quantity::Acc, type, f + decode::kTripleOffset, offset, length);
      break;
    case FrameType::Angle:
      Add(Quantity::Angle, type, f + decode::kTripleOffset, offset, length);
      break;
    case FrameType::Mag:
      Add(Quantity::Mag, type, f + decode::kTripleOffset, offset, length);
      break;
    case FrameType::PressTemp:
    case FrameType::Alt:
      break;
  }
}

void FrameSeriesCollector::Take(FrameType type, std::span<const std::uint8_t> frame,
                                std::uint64_t offset) {
  if (frame.size() < decode::FrameLength(type)) return;
  AddFrame(type, frame.data(), offset, decode::FrameLength(type));
}

std::vector<const FrameSeries*> FrameSeriesCollector::Series() const {
  std::vector<const FrameSeries*> out;
  for (const FrameSeries& s : series_)
    if (s.size() > 0) out.push_back(&s);
  return out;
}

const FrameSeries* FrameSeriesCollector::Find(Quantity quantity, FrameType source) const {
  const FrameSeries& s = series_[static_cast<int>(quantity) * 2 + (source == FrameType::Combined)];
  return s.size() > 0 && s.source == source ? &s : nullptr;
}

const FrameSeries* FrameSeriesCollector::Main(Quantity quantity) const {
  const FrameSeries& single = series_[static_cast<int>(quantity) * 2];
  const FrameSeries& combined = series_[static_cast<int>(quantity) * 2 + 1];
  if (single.size() == 0 && combined.size() == 0) return nullptr;
  return single.size() >= combined.size() ? &single : &combined;
}

}  // namespace tolvane::analysis
