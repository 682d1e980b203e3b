// What the viewer is doing, said in the main window's toolbar: replaying, paused, recording,
// or waiting for a device to come back.
#pragma once

#include <QString>
#include <cstdint>

namespace tolvane::app {

/// The states the main window says at a glance.
struct GlanceState {
  bool recording = false;
  std::int64_t recordMs = 0;  ///< the recording's time so far
  enum class Replay { None, Playing, Paused, Ended };
  Replay replay = Replay::None;
  QString replayFile;          ///< the capture's path
  int speed = 1;               ///< 1, 4, 16 …, or 0 for as fast as the tick allows
  std::uint64_t position = 0;  ///< bytes played
  std::uint64_t size = 0;      ///< bytes in the file
  QString waitingFor;          ///< the port whose device went away and is looked for, or ""
  /// A capture with times: the time played and its length, ns; the share played counts time
  /// then, as the position bar does (a stall in the capture takes no bytes but its time).
  std::int64_t playedNs = 0;
  std::int64_t durationNs = 0;  ///< 0: no times, the share counts bytes
};

/// One short line: "Replaying capture.bin ×4, 42 %", "Replay paused at 42 % of capture.bin",
/// "Replay at the end of capture.bin", "Recording 1:05", "Waiting for /dev/ttyUSB0 to come
/// back", joined by " · " when several hold; "" when none does.
QString GlanceText(const GlanceState& state);

}  // namespace tolvane::app
