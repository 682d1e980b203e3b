// CDR (XCDR1, little-endian) as ROS 2 serialises its messages: a writer that appends one
// message, its encapsulation header first, to a byte buffer.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace tolvane::ros2 {

static_assert(std::endian::native == std::endian::little,
              "the CDR writer copies values in the machine's byte order, which must be "
              "little-endian");

/// The encapsulation header of plain little-endian CDR: representation 0x0001, options 0.
inline constexpr std::uint8_t kCdrHeader[4] = {0x00, 0x01, 0x00, 0x00};

/// Appends one CDR message to the end of `out` (what is there stays): the 4-byte encapsulation
/// header, then the fields as written. Each primitive is aligned to its size (8 at most),
/// counted from the first byte after the header; padding bytes are 0. A string is its length
/// with the terminating NUL (uint32), its bytes and the NUL; a sequence its element count
/// (uint32) and the elements; a fixed array only its elements.
///
/// The buffer grows as needed: `sizeHint` bytes after the header are made room for at once, and
/// `Finish` cuts `out` to the message's end. Until then `out` holds the room, not the message.
class CdrWriter {
 public:
  explicit CdrWriter(std::vector<std::uint8_t>& out, std::size_t sizeHint = 256)
      : out_(out), base_(out.size() + sizeof kCdrHeader), pos_(base_) {
    out_.resize(base_ + sizeHint);
    std::memcpy(out_.data() + base_ - sizeof kCdrHeader, kCdrHeader, sizeof kCdrHeader);
  }
  CdrWriter(const CdrWriter&) = delete;
  CdrWriter& operator=(const CdrWriter&) = delete;

  void Bool(bool v) { Put<std::uint8_t>(v ? 1 : 0); }
  void UInt8(std::uint8_t v) { Put(v); }
  void Int16(std::int16_t v) { Put(v); }
  void UInt16(std::uint16_t v) { Put(v); }
  void Int32(std::int32_t v) { Put(v); }
  void UInt32(std::uint32_t v) { Put(v); }
  void Int64(std::int64_t v) { Put(v); }
  void UInt64(std::uint64_t v) { Put(v); }
  void Float32(float v) { Put(v); }
  void Float64(double v) { Put(v); }
  /// A string: its length + 1, its bytes, a NUL (UTF-8, no NUL inside, as ROS 2 has it).
  void String(std::string_view s) {
    UInt32(static_cast<std::uint32_t>(s.size() + 1));
    Room(s.size() + 1);
    std::memcpy(out_.data() + pos_, s.data(), s.size());
    out_[pos_ + s.size()] = 0;
    pos_ += s.size() + 1;
  }
  /// A sequence's element count; its elements follow.
  void SequenceLength(std::size_t n) { UInt32(static_cast<std::uint32_t>(n)); }
  /// A fixed array of float64 (no count before it).
  void Float64Array(std::span<const double> values) { PutArray(values); }
  /// A fixed array of uint64 (no count before it).
  void UInt64Array(std::span<const std::uint64_t> values) { PutArray(values); }

  /// Bytes written after the header so far.
  std::size_t Size() const { return pos_ - base_; }
  /// Ends the message: `out` ends where its last field does. Returns the message's length with
  /// its header, in bytes.
  std::size_t Finish() {
    out_.resize(pos_);
    return pos_ - base_ + sizeof kCdrHeader;
  }

 private:
  void Room(std::size_t n) {
    if (pos_ + n > out_.size()) out_.resize(std::max(pos_ + n, out_.size() * 2));
  }
  void Align(std::size_t n) { pos_ = base_ + ((pos_ - base_ + n - 1) & ~(n - 1)); }
  template <typename T>
  void Put(T v) {
    Align(sizeof(T));
    Room(sizeof(T));
    std::memcpy(out_.data() + pos_, &v, sizeof(T));
    pos_ += sizeof(T);
  }
  template <typename T>
  void PutArray(std::span<const T> values) {
    Align(sizeof(T));
    Room(values.size_bytes());
    std::memcpy(out_.data() + pos_, values.data(), values.size_bytes());
    pos_ += values.size_bytes();
  }

  std::vector<std::uint8_t>& out_;
  std::size_t base_;  ///< index in `out_` of the first byte after the header: alignment's origin
  std::size_t pos_;   ///< index in `out_` of the next byte
};

}  // namespace tolvane::ros2
