// The streaming frame scan behind the analysis' series.
#include "analysis/frame_series.h"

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

void FrameSeriesCollector::Feed(std::span<const std::uint8_t> block) {
  buffer_.insert(buffer_.end(), block.begin(), block.end());
  fed_ += block.size();
  Scan(false);
}

void FrameSeriesCollector::Finish() { Scan(true); }

void FrameSeriesCollector::Add(Quantity quantity, FrameType source, const std::uint8_t* field,
                               std::uint64_t offset, std::size_t length) {
  FrameSeries& s = series_[static_cast<int>(quantity) * 2 + (source == FrameType::Combined)];
  if (s.size() == 0) s.firstOffset = offset;
  s.lastEnd = offset + length;
  for (int a = 0; a < 3; ++a) {
    s.raw[a].push_back(
        static_cast<std::int16_t>(decode::DecodeInt16(field[2 * a], field[2 * a + 1])));
  }
}

void FrameSeriesCollector::Scan(bool final) {
  const std::span<const std::uint8_t> bytes(buffer_);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto r = decode::RecogniseFrame(bytes, pos);
    if (r.kind == decode::Recognition::Incomplete && !final) break;
    if (r.kind != decode::Recognition::Frame) {
      ++pos;
      continue;
    }
    const std::uint8_t* f = bytes.data() + pos;
    const std::uint64_t offset = bufferStart_ + pos;
    const std::size_t length = decode::FrameLength(r.type);
    ++frames_;
    switch (r.type) {
      case FrameType::Combined:
        Add(Quantity::Gyro, r.type, f + decode::kCombinedGyroOffset, offset, length);
        Add(Quantity::Acc, r.type, f + decode::kCombinedAccOffset, offset, length);
        Add(Quantity::Angle, r.type, f + decode::kCombinedAngleOffset, offset, length);
        break;
      case FrameType::Gyro:
        Add(Quantity::Gyro, r.type, f + decode::kTripleOffset, offset, length);
        break;
      case FrameType::Acc:
        Add(Quantity::Acc, r.type, f + decode::kTripleOffset, offset, length);
        break;
      case FrameType::Angle:
        Add(Quantity::Angle, r.type, f + decode::kTripleOffset, offset, length);
        break;
      case FrameType::Mag:
        Add(Quantity::Mag, r.type, f + decode::kTripleOffset, offset, length);
        break;
      case FrameType::PressTemp:
      case FrameType::Alt:
        break;
    }
    pos += length;
  }
  pos = std::min(pos, bytes.size());
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
  bufferStart_ += pos;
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
