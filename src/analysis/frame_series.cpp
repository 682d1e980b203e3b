// The streaming frame scan behind the analysis' series.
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

void FrameSeriesCollector::Feed(std::span<const std::uint8_t> block) {
  fed_ += block.size();
  std::size_t skip = 0;  // bytes of the block already scanned with the kept ones
  if (!buffer_.empty()) {
    // The kept bytes with enough of the block to finish any frame that starts among them.
    const std::size_t kept = buffer_.size();
    const std::size_t more = std::min(block.size(), decode::kMaxFrameLength);
    buffer_.insert(buffer_.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(more));
    const std::size_t pos = Scan(buffer_, bufferStart_, false, kept);
    if (pos < kept) {  // still waiting for the rest of a frame: the block was short
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
      bufferStart_ += pos;
      buffer_.insert(buffer_.end(), block.begin() + static_cast<std::ptrdiff_t>(more), block.end());
      return;
    }
    skip = pos - kept;
    bufferStart_ += kept;
    buffer_.clear();
  }
  // The rest of the block where it lies; only an unfinished frame at its end is kept.
  const std::size_t pos = Scan(block, bufferStart_, false, block.size(), skip);
  buffer_.assign(block.begin() + static_cast<std::ptrdiff_t>(pos), block.end());
  bufferStart_ += pos;
}

void FrameSeriesCollector::Finish() {
  Scan(buffer_, bufferStart_, true, buffer_.size());
  bufferStart_ += buffer_.size();
  buffer_.clear();
}

// Inlined into the scan: it runs once per frame of hours of capture.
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

// Once per frame, inlined into the scan.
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

std::size_t FrameSeriesCollector::Scan(std::span<const std::uint8_t> bytes, std::uint64_t base,
                                       bool final, std::size_t limit, std::size_t pos) {
  // The recognition of decode::RecogniseFrame, inlined: this loop runs once per byte of
  // hours of capture.
  const std::uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  while (pos < limit) {
    if (data[pos] != decode::kFrameHeader) {
      ++pos;
      continue;
    }
    if (pos + decode::kTypeOffset >= size) {
      if (!final) break;
      ++pos;
      continue;
    }
    const std::uint8_t typeCode = decode::kFrameTypeTable[data[pos + decode::kTypeOffset]];
    if (typeCode == 0) {
      ++pos;
      continue;
    }
    const auto type = static_cast<FrameType>(typeCode - 1);
    const std::size_t length = decode::FrameLength(type);
    if (size - pos < length) {
      if (!final) break;
      ++pos;
      continue;
    }
    std::uint8_t check = 0;
    for (std::size_t i = decode::kPayloadOffset; i < length; ++i) check ^= data[pos + i];
    if (check != data[pos + decode::kCheckOffset]) {
      ++pos;
      continue;
    }
    AddFrame(type, data + pos, base + pos, length);
    pos += length;
  }
  return pos;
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
