// The last bytes received, for the raw view: a small ring and its rows of hex with marks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvane::decode {

/// The last `kCapacity` bytes received, oldest first, and how many came in all. Appending is a
/// copy of at most `kCapacity` bytes, cheap enough for every tick.
class ByteRing {
 public:
  static constexpr std::size_t kCapacity = 4096;

  void Append(std::span<const std::uint8_t> bytes);
  /// The bytes held, oldest first (at most `kCapacity`).
  std::vector<std::uint8_t> Snapshot() const;
  /// Bytes appended since the start; the stream offset of the byte after the newest.
  std::uint64_t Total() const { return total_; }
  std::size_t Size() const {
    return total_ < kCapacity ? static_cast<std::size_t>(total_) : kCapacity;
  }

 private:
  std::array<std::uint8_t, kCapacity> bytes_{};
  std::uint64_t total_ = 0;
};

/// One row of the raw view: 16 byte columns at stream offsets `offset` .. `offset` + 15.
struct HexRow {
  static constexpr std::size_t kColumns = 16;
  std::uint64_t offset = 0;         ///< a multiple of 16
  std::size_t first = 0;            ///< the first column that holds a byte (the oldest row)
  std::vector<std::uint8_t> bytes;  ///< the bytes from column `first` on
  std::uint16_t intact = 0;  ///< bit c: the byte of column c heads a frame that passes its check
  std::uint16_t failed = 0;  ///< bit c: it heads a whole frame whose check fails
};

/// `bytes` (the oldest at stream offset `firstOffset`) as rows of 16, newest row last. Headers
/// are marked as the counters count them: a failing header inside an intact frame is not
/// marked; frames cut by either end of `bytes` are not marked.
std::vector<HexRow> HexRows(std::span<const std::uint8_t> bytes, std::uint64_t firstOffset);

}  // namespace tolvane::decode
