// What the recording, replay and markers controls show: plain view structs, filled by the
// recording and replay controller and shown by the record panel.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tolvane::app {

/// What the recording controls show.
struct RecordingView {
  bool active = false;
  QString file;             ///< the capture file's path, also after the recording ended
  std::uint64_t bytes = 0;  ///< in the file so far
  std::int64_t elapsedMs = 0;
  QString message;  ///< why the last recording ended, or why none started
  /// A port (or a replay) is open: there is something to record. Without one, Record is
  /// disabled and says why.
  bool portOpen = true;
};

/// What the replay controls show.
struct ReplayView {
  bool active = false;  ///< a replay is in place of the live port
  QString file;
  std::uint64_t position = 0;  ///< bytes played
  std::uint64_t size = 0;      ///< bytes in the file
  bool paused = false;
  bool ended = false;
  int speed = 1;  ///< 1, 4, 16, any other whole factor, or 0 for as fast as the tick allows
  QString message;
  /// With times: the time played and the length, in ns; the position bar and its text are
  /// then in time ("03:12 of 10:00"), otherwise in bytes.
  bool hasTimes = false;
  std::int64_t playedNs = 0;
  std::int64_t durationNs = 0;
  /// What paces a replay without times ("no times: paced at the line rate"); "" with times.
  QString pace;
};

/// What the markers' controls show.
struct MarkersView {
  bool canMark = false;  ///< a port or a replay is open
  QString message;       ///< what the last mark or save did, or why not
  /// Markers added to the replayed capture and not yet saved beside it.
  std::size_t unsaved = 0;
  /// The replayed capture's markers on the position bar: each its share of the length (0 to
  /// 1) and its tool tip ("1:02.500 tapped it").
  std::vector<std::pair<double, QString>> ticks;
};

}  // namespace tolvane::app
