// The pseudo-terminal's rate, watched, and the garbling while it is not the module's.
#include "rate_play.h"

#include <termios.h>

#include <cstdio>

#include "line/line_rate.h"

namespace tolvane::simtool {

RatePlay::RatePlay(int master, int slave, unsigned long baud)
    : master_(master), slave_(slave), baud_(baud), ownRate_(baud), otherRate_(baud) {
  if (!line::SetLineRate(master_, baud_)) {
    // Then the rate the terminal has now counts as the module's, so that nothing is garbled
    // until the other side sets one.
    ownRate_ = line::ReadLineRate(master_).value_or(baud_);
    std::fprintf(stderr, "tolvane-sim: note: cannot set the terminal to %lu baud\n", baud_);
  }
}

void RatePlay::Check() {
  const auto rate = line::ReadLineRate(master_);
  if (!rate) return;
  const bool garbling = *rate != 0 && *rate != baud_ && *rate != ownRate_;
  if (garbling && !garbling_) {
    std::fprintf(stderr,
                 "tolvane-sim: the other side reads at %lu baud, not at the module's %lu: it "
                 "gets garbled bytes, as on a real line\n",
                 *rate, baud_);
    if (slave_ >= 0) tcflush(slave_, TCIFLUSH);
  } else if (!garbling && garbling_) {
    std::fprintf(stderr,
                 "tolvane-sim: the other side reads at the module's rate again: frames arrive "
                 "intact\n");
  }
  garbling_ = garbling;
  if (garbling) otherRate_ = *rate;
}

void RatePlay::Garble(std::span<const std::uint8_t> sent, std::vector<std::uint8_t>& out) {
  outbound_.Garble(sent, static_cast<double>(baud_), static_cast<double>(otherRate_), out);
}

void RatePlay::Passed(std::span<const std::uint8_t> sent) { outbound_.Pass(sent); }

void RatePlay::Incoming(std::vector<std::uint8_t>& bytes) {
  if (!garbling_) return;
  std::vector<std::uint8_t> read;
  inbound_.Garble(bytes, static_cast<double>(otherRate_), static_cast<double>(baud_), read);
  bytes.swap(read);
}

}  // namespace tolvane::simtool
