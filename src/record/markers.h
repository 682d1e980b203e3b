// Markers of a recording: moments the user marked, with an optional text, kept beside the
// capture in NAME.markers (docs/capture-format.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/output_file.h"

namespace tolvane::record {

/// One marked moment of a recording.
struct Marker {
  /// ns since the recording's start, on the clock of its times file (a frame's fitted time).
  std::int64_t timeNs = 0;
  /// What the user wrote, UTF-8 (may be empty; no line ends).
  std::string text;
  bool operator==(const Marker&) const = default;
};

/// The file's first line, with the version: "tolvane-markers 1".
inline constexpr const char* kMarkersMagic = "tolvane-markers";
inline constexpr int kMarkersVersion = 1;
inline constexpr const char* kMarkersSuffix = ".markers";
/// A markers file longer than this is refused without being read whole.
inline constexpr std::uint64_t kMaxMarkersBytes = 16u << 20;
/// A marker's text longer than this (bytes) is refused when read and cut when written.
inline constexpr std::size_t kMaxMarkerTextBytes = 1000;

/// NAME.markers for the capture `capturePath` given by either name (NAME or NAME.times).
std::string MarkersPathOf(const std::string& capturePath);

/// The markers file's text for `markers`, in order of time (stable for equal times); texts
/// cut to `kMaxMarkerTextBytes` at a whole character, line ends taken as spaces.
std::string FormatMarkers(std::vector<Marker> markers);

/// The markers in `text`, sorted by time (stable), or nothing with one line in `error`:
/// "'<name>' is not a markers file (its first line is not 'tolvane-markers 1')",
/// "'<name>' line 3: <what is wrong>". `name` names the file in the message.
std::optional<std::vector<Marker>> ParseMarkers(std::string_view text, const std::string& name,
                                                std::string& error);

/// What reading a capture's markers gave.
struct MarkersRead {
  bool found = false;           ///< the file exists
  std::vector<Marker> markers;  ///< none when not found or refused
  std::string error;            ///< why the file was refused (one line); empty otherwise
};

/// Reads the markers file `path`. A missing file is no error (no markers); a file that cannot
/// be read, is no regular file, is larger than `kMaxMarkersBytes` or breaks the format is
/// refused whole with `error` saying why. Never blocks on a FIFO.
MarkersRead ReadMarkersFile(const std::string& path);

/// Writes `markers` as the whole of `path` (see `record::OutputFile`); false with the reason in
/// `error`.
bool WriteMarkersFile(const std::string& path, const std::vector<Marker>& markers,
                      const std::vector<InputFile>& inputs, std::string& error);

/// One marker as a JSON object: {"time_s":1.250000000,"text":"tapped"} (the text escaped).
std::string MarkerJson(const Marker& marker);
/// `text` as a JSON string, with its quotes.
std::string JsonString(std::string_view text);

}  // namespace tolvane::record
