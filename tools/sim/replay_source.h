// A capture file as the simulator's source: its bytes, in order, as the line takes them, each
// block at its time where the capture has times.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "record/capture_reader.h"

namespace tolvane::simtool {

/// Reads a capture piece by piece, by either of its names (NAME or NAME.times).
class ReplaySource {
 public:
  static constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::max();

  ReplaySource() = default;
  ReplaySource(const ReplaySource&) = delete;
  ReplaySource& operator=(const ReplaySource&) = delete;

  /// Opens `path`; on failure false and `error` is one line naming it and the reason.
  bool Open(const std::string& path, std::string& error);
  /// Whether the capture has times, and if not why ("no times", or the times file's fault).
  bool HasTimes() const { return reader_.HasTimes(); }
  const std::string& TimesNote() const { return reader_.TimesNote(); }
  /// Where the times end before the bytes do ("times end at byte N of M (reason)"), else empty:
  /// the bytes after that byte go as soon as the last time has come, at the line's pace.
  std::string TimesBreakNote() const { return reader_.TimesBreakNote(); }

  /// Appends up to `most` next bytes to `out`; false on a read error (then `error` says it).
  /// With times only bytes whose block's time has come by `elapsedNs` (nanoseconds since the
  /// replay started) are given; bytes after the last block (or after a break in the times)
  /// come with it. At the end of the file it appends nothing and `AtEnd` holds; a signal that
  /// ends the wait on a FIFO appends nothing and is not the end.
  bool Read(std::size_t most, std::vector<std::uint8_t>& out, std::string& error,
            std::int64_t elapsedNs = kNoTime);
  bool AtEnd() const { return atEnd_; }
  const std::string& Path() const { return path_; }

 private:
  record::CaptureReader reader_;
  std::string path_;
  std::uint64_t position_ = 0;
  bool atEnd_ = false;
};

}  // namespace tolvane::simtool
