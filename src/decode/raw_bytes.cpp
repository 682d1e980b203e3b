// The raw view's ring of the last bytes and its rows of hex.
#include "decode/raw_bytes.h"

#include <algorithm>
#include <cstring>

#include "decode/frame_format.h"

namespace tolvane::decode {

void ByteRing::Append(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kCapacity) {
    total_ += bytes.size() - kCapacity;
    bytes = bytes.last(kCapacity);
  }
  std::size_t at = static_cast<std::size_t>(total_ % kCapacity);
  std::size_t from = 0;
  while (from < bytes.size()) {
    const std::size_t n = std::min(bytes.size() - from, kCapacity - at);
    std::memcpy(bytes_.data() + at, bytes.data() + from, n);
    from += n;
    at = (at + n) % kCapacity;
  }
  total_ += bytes.size();
}

std::vector<std::uint8_t> ByteRing::Snapshot() const {
  std::vector<std::uint8_t> out;
  const std::size_t size = Size();
  out.reserve(size);
  const std::size_t start = static_cast<std::size_t>((total_ - size) % kCapacity);
  for (std::size_t k = 0; k < size; ++k) out.push_back(bytes_[(start + k) % kCapacity]);
  return out;
}

std::vector<HexRow> HexRows(std::span<const std::uint8_t> bytes, std::uint64_t firstOffset) {
  std::vector<HexRow> rows;
  std::size_t covered = 0;  // end of the furthest intact frame
  for (std::size_t p = 0; p < bytes.size(); ++p) {
    const std::uint64_t offset = firstOffset + p;
    const std::size_t column = static_cast<std::size_t>(offset % HexRow::kColumns);
    if (rows.empty() || column == 0) {
      HexRow row;
      row.offset = offset - column;
      row.first = column;
      rows.push_back(std::move(row));
    }
    HexRow& row = rows.back();
    row.bytes.push_back(bytes[p]);
    if (bytes[p] != kFrameHeader) continue;
    const RecognitionResult r = RecogniseFrame(bytes, p);
    const auto bit = static_cast<std::uint16_t>(1u << column);
    if (r.kind == Recognition::Frame) {
      row.intact |= bit;
      covered = std::max(covered, p + FrameLength(r.type));
    } else if (r.kind == Recognition::NotAFrame && p >= covered && p + kTypeOffset < bytes.size() &&
               FrameTypeFromByte(bytes[p + kTypeOffset])) {
      row.failed |= bit;
    }
  }
  return rows;
}

}  // namespace tolvane::decode
