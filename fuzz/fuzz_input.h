// The fuzz targets' shared pieces: reading a fuzzer's input as a stream of numbers, and
// stopping at a broken invariant so that libFuzzer keeps the input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tolvane::fuzz {

/// The fuzzer's input, read front to back; past its end every byte reads 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Done() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t U16() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | Byte() << 8);
  }
  std::uint32_t U32() {
    const std::uint32_t low = U16();
    return low | static_cast<std::uint32_t>(U16()) << 16;
  }
  /// Bytes not read yet, and where they start.
  std::size_t Left() const { return size_ - std::min(at_, size_); }
  const std::uint8_t* Here() const { return data_ + std::min(at_, size_); }
  void Skip(std::size_t n) { at_ += n; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

/// Ends the run when `ok` is false, naming the invariant.
inline void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace tolvane::fuzz
