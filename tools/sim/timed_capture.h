// A generated capture written at once with its times file, as the viewer would have recorded
// the module's line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::simtool {

/// Appends to `out` every byte the module has sent by `untilSeconds` of its own clock.
using AppendUntil = std::function<void(double untilSeconds, std::vector<std::uint8_t>& out)>;

/// How often the viewer reads the line, in seconds: one block of the times file per read.
inline constexpr double kReadEverySeconds = 0.05;

/// Writes `seconds` of the module's line to the capture `path` and its times file
/// `path` + ".times", without pacing: the bytes are cut into one block per 50 ms read of the
/// line, each recorded at its read's time (the bytes the module had sent by then), with `baud`
/// as the header's line rate and the system's clock now as the wall-clock start. Both files are
/// written under hidden temporary names beside `path` and renamed over it only when whole, so a
/// failure or a kill leaves what was there as it was; a `path` that is a folder, a FIFO or a
/// device is refused. Returns the exit code: 0, or 1 with one line on standard error.
int WriteTimedCapture(const std::string& path, unsigned long baud, double seconds,
                      const AppendUntil& append);

}  // namespace tolvane::simtool
