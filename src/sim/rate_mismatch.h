// What the other end of a serial line reads when it listens at another rate than the sender
// sends: the bytes a UART at the receiver's rate samples from the sender's bit stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvane::sim {

/// One direction of a line whose two ends disagree on the rate. Both ends frame bytes as 8N1
/// (a start bit, eight data bits least significant first, a stop bit). `Garble` turns the
/// bytes the sender sends back to back into the bytes a receiver at another rate reads: it
/// waits for a falling edge, samples the data bits at the middle of its own bit times and
/// passes the byte on whatever its stop bit shows, as a terminal without parity checking does.
/// The line is idle (high) before and after each piece, so each piece is read on its own.
///
/// Near the right rate a UART reads most bytes right. So that a wrong rate can never be
/// mistaken for a working line, no intact frame of the module ever appears in what the
/// receiver reads, also not across pieces, nor across the switch from bytes passed as they
/// are (`Pass`) to garbled ones: a read byte that would complete an intact frame has a bit
/// flipped. The result depends only on the bytes, the rates and the pieces.
class RateMismatch {
 public:
  /// Appends to `out` what a receiver at `receiverBaud` reads of `sent`, sent at `senderBaud`
  /// (both bit/s, above 0).
  void Garble(std::span<const std::uint8_t> sent, double senderBaud, double receiverBaud,
              std::vector<std::uint8_t>& out);

  /// Notes bytes that reached the receiver as they were sent (the rates matched).
  void Pass(std::span<const std::uint8_t> bytes);

 private:
  void Remember(std::uint8_t byte);
  // Whether the last bytes the receiver got, with `next` after them, end in an intact frame.
  bool CompletesFrame(std::uint8_t next) const;

  static constexpr std::size_t kTail = 23;  // a frame's length less one: all a frame can reach back
  std::array<std::uint8_t, kTail> tail_{};
  std::size_t tailSize_ = 0;
};

}  // namespace tolvane::sim
