// The simulator's pseudo-terminal played as a real line: while the other side reads it at
// another rate than the module sends, it gets what its UART would make of the bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/rate_mismatch.h"

namespace tolvane::simtool {

/// Watches the rate set on a pseudo-terminal and garbles both directions while it differs
/// from the module's own. At the start the terminal is set to the module's rate, so a reader
/// that sets no rate of its own gets intact frames; when the other side sets a rate, that is
/// the rate it reads at, until it sets another or closes (closing usually puts back the rate
/// it found). A rate of 0, the hang-up request, is taken as no rate.
class RatePlay {
 public:
  /// `master` is the pseudo-terminal's master side; `baud` the module's rate, bit/s.
  /// `slave` is this program's own hold on the slave side, or -1.
  RatePlay(int master, int slave, unsigned long baud);

  /// Reads the terminal's rate again; says once on standard error when the rates start and
  /// when they stop matching. When they stop, the bytes still waiting in the terminal are
  /// dropped if there is a `slave` to drop them through: they went out at the old rate while
  /// nobody read.
  void Check();
  /// Whether the other side reads at another rate now.
  bool Garbling() const { return garbling_; }

  /// Appends to `out` what the other side reads of `sent`, sent while `Garbling`.
  void Garble(std::span<const std::uint8_t> sent, std::vector<std::uint8_t>& out);
  /// Notes bytes that went out unchanged.
  void Passed(std::span<const std::uint8_t> sent);
  /// Turns bytes the other side sent into what the module reads of them, in place.
  void Incoming(std::vector<std::uint8_t>& bytes);

 private:
  int master_, slave_;
  unsigned long baud_;
  unsigned long ownRate_;    // the terminal's rate that counts as the module's
  unsigned long otherRate_;  // the other side's rate while garbling
  bool garbling_ = false;
  sim::RateMismatch outbound_, inbound_;
};

}  // namespace tolvane::simtool
