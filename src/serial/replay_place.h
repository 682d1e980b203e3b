// The replay's place and pace in words: times as mm:ss, bytes where the capture has no times.
#pragma once

#include <cstdint>
#include <string>

#include "serial/replay_port.h"

namespace tolvane::serial {

/// `ns` as minutes and seconds, "mm:ss" ("03:12"; "75:00" past an hour); below 0 is "00:00".
std::string ClockText(std::int64_t ns);

/// Where the replay is: "03:12 of 10:00" with times, "1234 of 5678 bytes" without.
std::string ReplayPlaceText(const ReplayPort& replay);

/// What paces the replay: "" with times (the recorded pace); otherwise "no times: paced at the
/// line rate", or the reason the times file was not taken with the same ending. Where the
/// times break: "times end at byte N of M (reason); the rest paced at the line rate".
std::string ReplayPaceText(const ReplayPort& replay);

/// A replay that is not playing, as the Console's Line section says it: "replay paused at 03:12
/// of 10:00", "replay ended at 10:00 of 10:00"; "" while it plays (the line is open then).
std::string ReplayHeldText(const ReplayPort& replay);

}  // namespace tolvane::serial
