// The replay's place and pace in words.
#include "serial/replay_place.h"

#include <cstdio>

namespace tolvane::serial {

std::string ClockText(std::int64_t ns) {
  const std::int64_t seconds = ns < 0 ? 0 : ns / 1000000000;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

std::string ReplayPlaceText(const ReplayPort& replay) {
  if (replay.HasTimes()) {
    return ClockText(replay.PlayedNs()) + " of " + ClockText(replay.DurationNs());
  }
  return std::to_string(replay.Position()) + " of " + std::to_string(replay.Size()) + " bytes";
}

std::string ReplayPaceText(const ReplayPort& replay) {
  const std::string note = replay.TimesNote();
  // Times that break: the part after the break goes at the line rate.
  if (replay.HasTimes()) return note.empty() ? note : note + "; the rest paced at the line rate";
  const bool plain = note.find(':') == std::string::npos && note.rfind("times end", 0) != 0;
  return note + (plain ? ": " : "; ") + "paced at the line rate";
}

std::string ReplayHeldText(const ReplayPort& replay) {
  switch (replay.GetState()) {
    case ReplayPort::State::Paused:
      return "replay paused at " + ReplayPlaceText(replay);
    case ReplayPort::State::Ended:
      return "replay ended at " + ReplayPlaceText(replay);
    default:
      return {};
  }
}

}  // namespace tolvane::serial
