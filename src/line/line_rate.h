// The rate a terminal is set to, read and set as a number of bits per second, custom rates
// included.
#pragma once

#include <optional>

namespace tolvane::line {

/// The receive rate, bit/s, that the terminal open as `fd` is set to, or nothing when `fd` is
/// not a terminal. On Linux a pseudo-terminal's master and slave share one setting: read on the
/// master, it gives what the program at the slave side set last.
std::optional<unsigned long> ReadLineRate(int fd);

/// Sets both rates of the terminal open as `fd` to `baud` bit/s, any rate where the system
/// allows it; false when it cannot.
bool SetLineRate(int fd, unsigned long baud);

}  // namespace tolvane::line
