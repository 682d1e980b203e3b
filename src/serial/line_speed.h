// Reading back the speed a serial line actually runs at, from the system's terminal settings.
#pragma once

#include <cstdint>
#include <optional>

namespace tolvane::serial {

/// The output speed (bits per second) the terminal open on `descriptor` runs at now, as the
/// driver keeps it (a driver may round or refuse a rate it was given without an error).
/// Nothing when the descriptor is not a terminal or the platform cannot tell.
std::optional<std::int32_t> ReadLineSpeed(int descriptor);

/// The bits per second of a `speed_t` code of the system's terminal settings (B9600 gives
/// 9600); nothing for B0 and for codes the table does not hold (a custom rate).
std::optional<std::int32_t> SpeedCodeToBitsPerSecond(unsigned code);

}  // namespace tolvane::serial
