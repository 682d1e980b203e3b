// The receiving UART at the wrong rate, bit by bit, and the guard that keeps any frame from
// passing its check.
#include "sim/rate_mismatch.h"

#include <algorithm>
#include <cmath>

#include "decode/frame_format.h"

namespace tolvane::sim {

namespace {

constexpr int kBitsPerByte = 10;  // start, 8 data, stop

// The sender's line level at bit time `bit` (0 is the first start bit); idle before and after.
int Level(std::span<const std::uint8_t> sent, long long bit) {
  if (bit < 0 || bit >= static_cast<long long>(sent.size()) * kBitsPerByte) return 1;
  const int inByte = static_cast<int>(bit % kBitsPerByte);
  if (inByte == 0) return 0;
  if (inByte == 9) return 1;
  return (sent[static_cast<std::size_t>(bit / kBitsPerByte)] >> (inByte - 1)) & 1;
}

}  // namespace

void RateMismatch::Garble(std::span<const std::uint8_t> sent, double senderBaud,
                          double receiverBaud, std::vector<std::uint8_t>& out) {
  const long long bits = static_cast<long long>(sent.size()) * kBitsPerByte;
  // Time in the sender's bit times; a receiver bit lasts `step` of them.
  const double step = senderBaud / receiverBaud;
  double searchFrom = 0.0;
  long long edge = 0;
  while (true) {
    // The next falling edge: the start of a start bit as the receiver sees it.
    edge = std::max(edge, static_cast<long long>(std::ceil(searchFrom)));
    while (edge < bits && !(Level(sent, edge - 1) == 1 && Level(sent, edge) == 0)) ++edge;
    if (edge >= bits) break;
    std::uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) {
      const double at = static_cast<double>(edge) + (1.5 + i) * step;
      if (Level(sent, static_cast<long long>(std::floor(at))))
        byte |= static_cast<std::uint8_t>(1u << i);
    }
    // The stop bit is sampled at 9.5 bit times; the next start is looked for after it.
    searchFrom = static_cast<double>(edge) + 9.5 * step;
    edge += 1;
    for (int flip = 0; CompletesFrame(byte) && flip < 8; ++flip)
      byte ^= static_cast<std::uint8_t>(1u << flip);
    out.push_back(byte);
    Remember(byte);
  }
}

void RateMismatch::Pass(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) Remember(b);
}

void RateMismatch::Remember(std::uint8_t byte) {
  if (tailSize_ == kTail) {
    for (std::size_t i = 1; i < kTail; ++i) tail_[i - 1] = tail_[i];
    --tailSize_;
  }
  tail_[tailSize_++] = byte;
}

bool RateMismatch::CompletesFrame(std::uint8_t next) const {
  std::array<std::uint8_t, kTail + 1> window{};
  for (std::size_t i = 0; i < tailSize_; ++i) window[i] = tail_[i];
  window[tailSize_] = next;
  const std::size_t size = tailSize_ + 1;
  const std::span<const std::uint8_t> bytes(window.data(), size);
  for (const std::size_t length : {std::size_t{11}, decode::kMaxFrameLength}) {
    if (length > size) continue;
    const auto seen = decode::RecogniseFrame(bytes, size - length);
    if (seen.kind == decode::Recognition::Frame && decode::FrameLength(seen.type) == length)
      return true;
  }
  return false;
}

}  // namespace tolvane::sim
