// The analysis' series: the samples of every frame the stream hands on, each type apart.
#include "analysis/frame_series.h"

#include <algorithm>
#include <cmath>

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
    if (s.size() == 0) s.firstOffset = offset;
    Grow(s);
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

// The three axes grow together, in large steps; over the budget they go to disk instead.
void FrameSeriesCollector::Grow(FrameSeries& s) {
  const std::size_t capacity = s.raw[0].capacity();
  const std::size_t grown = std::max<std::size_t>(2 * capacity, 1 << 12);
  constexpr std::size_t kFrameBytes = 3 * sizeof(std::int16_t);
  if (spillError_.empty() && !s.raw[0].empty() &&
      (spilling_ || held_ + (grown - capacity) * kFrameBytes > heldBudget_)) {
    spilling_ = true;
    if (SpillOut(s)) {
      held_ -= capacity * kFrameBytes;
      for (auto& axis : s.raw) {
        std::vector<std::int16_t> piece;
        piece.reserve(pieceSamples_);
        axis.swap(piece);
      }
      held_ += pieceSamples_ * kFrameBytes;
      return;
    }
  }
  for (auto& axis : s.raw) axis.reserve(grown);
  held_ += (grown - capacity) * kFrameBytes;
}

// The counts in memory appended to the file as one piece.
bool FrameSeriesCollector::SpillOut(FrameSeries& s) {
  if (!spill_) spill_ = SpillFile::Create(spillError_);
  if (!spill_) return false;
  const std::size_t n = s.raw[0].size();
  std::uint64_t at = 0;
  for (int a = 0; a < 3; ++a) {
    std::uint64_t axisAt = 0;
    if (!spill_->Append(s.raw[static_cast<std::size_t>(a)].data(), n, axisAt, spillError_))
      return false;  // the pieces before stay whole; what the file holds past them is unused
    if (a == 0) at = axisAt;
  }
  s.spill = spill_;
  s.pieces.push_back({at, n});
  s.spilled += n;
  for (auto& axis : s.raw) axis.clear();
  return true;
}

void FrameSeriesCollector::SetMemoryBudget(std::size_t heldBytes, std::size_t pieceSamples) {
  heldBudget_ = heldBytes;
  pieceSamples_ = std::max<std::size_t>(pieceSamples, 1);
}

double FrameSeries::Value(int axis, std::size_t i) const {
  const auto a = static_cast<std::size_t>(axis);
  if (i >= spilled) return raw[a][i - spilled] / RawPerUnit(quantity);
  for (const SpilledPiece& p : pieces) {
    if (i < p.samples) {
      std::int16_t count = 0;
      std::string error;
      if (!spill->Read(p.at + a * p.samples + i, 1, &count, error)) return std::nan("");
      return count / RawPerUnit(quantity);
    }
    i -= p.samples;
  }
  return std::nan("");
}

bool FrameSeries::Counts(int axis, std::vector<std::int16_t>& buffer,
                         std::span<const std::int16_t>& counts, std::string& error) const {
  const auto a = static_cast<std::size_t>(axis);
  if (!spill) {
    counts = raw[a];
    return true;
  }
  buffer.resize(size());
  std::size_t done = 0;
  for (const SpilledPiece& p : pieces) {
    if (!spill->Read(p.at + a * p.samples, p.samples, buffer.data() + done, error)) return false;
    done += p.samples;
  }
  std::copy(raw[a].begin(), raw[a].end(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
  counts = buffer;
  return true;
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
