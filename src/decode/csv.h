// The module's data as CSV: every intact frame of a byte stream, and the rows of the sample
// history. One writer for tolvane-decode and for the viewer's export.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "decode/frame_format.h"
#include "decode/sample_history.h"

namespace tolvane::decode {

/// Takes one CSV line, without its line end; returns false to stop the writer (a write error).
using CsvLineSink = std::function<bool(std::string_view line)>;

/// The fifteen values any frame type carries, in the frame CSV's column order and units; empty
/// where the frame's type carries none.
inline constexpr std::size_t kFrameValueCount = 15;
using FrameValues = std::array<std::optional<double>, kFrameValueCount>;
/// The columns' names: "gyro_x_dps" ... "altitude_m" (unit in the name), `kFrameValueCount` of
/// them.
const char* const* FrameValueNames();
/// The values of the intact frame of `type` at `frame`.
FrameValues DecodeFrameValues(FrameType type, const std::uint8_t* frame);

/// The frame CSV's header line; with `withTime` a column `time_s` after `offset`.
std::string FrameCsvHeader(bool withTime = false);
/// One intact frame's line of the frame CSV: its byte offset, its type ("Combined", "Angle",
/// "Gyro", "Acc", "Mag", "PressTemp", "Alt") and the fifteen values (`DecodeFrameValues`),
/// numbers as `FormatGeneral` with a decimal point, empty where the type carries none; with
/// `timeNs`, the frame's time in seconds (nine decimals) after the offset. With `timeColumn` (a
/// header with `time_s`) and no `timeNs`, that cell is empty: a frame without a time in a capture
/// with times.
std::string FrameCsvLine(std::uint64_t offset, FrameType type, const std::uint8_t* frame,
                         std::optional<std::int64_t> timeNs = std::nullopt,
                         bool timeColumn = false);
/// `FrameCsvLine` appended to `out`: the form for writers that reuse one buffer.
void AppendFrameCsvLine(std::string& out, std::uint64_t offset, FrameType type,
                        const std::uint8_t* frame,
                        std::optional<std::int64_t> timeNs = std::nullopt, bool timeColumn = false);
/// Frame CSV lines as `AppendFrameCsvLine` writes them, byte for byte, for a long capture: the
/// text of each 16-bit field's value is made once and kept (per scale, 65,536 texts of at most
/// 24 bytes, 1.5 MiB, made as they are first met), so that a line costs little more than its
/// copy. Not thread-safe; one per writer.
class FrameCsvLines {
 public:
  FrameCsvLines();
  ~FrameCsvLines();
  FrameCsvLines(const FrameCsvLines&) = delete;
  FrameCsvLines& operator=(const FrameCsvLines&) = delete;

  /// Appends the line of the intact frame of `type` at `frame` to `out`.
  void Append(std::string& out, std::uint64_t offset, FrameType type, const std::uint8_t* frame,
              std::optional<std::int64_t> timeNs = std::nullopt, bool timeColumn = false);

 private:
  struct Texts;
  std::unique_ptr<Texts> texts_;
};

/// Nanoseconds as seconds with nine decimals: "12.000345678", "-0.000000001".
std::string FormatSeconds(std::int64_t ns);
/// `FormatSeconds` appended to `out`.
void AppendSeconds(std::string& out, std::int64_t ns);

/// A header line, then the rows of `history` in time order, oldest first: the rows written
/// since start (0 .. sampleIndex - 1), or once the ring has wrapped all 48,000 rows from the
/// oldest, the one at `sampleIndex` that is to be written next. Each line: the row's number in
/// the ring, then X, Y and Z of the angles (degrees; the Z, the heading, in 0 .. 360), the
/// angular rates (degrees per second), the accelerations (g) and the magnetic field (gauss),
/// the numbers the readouts show, as `FormatGeneral` with a decimal point. Returns false when
/// `sink` stopped it.
bool WriteHistoryCsv(const SampleHistory& history, const CsvLineSink& sink);

}  // namespace tolvane::decode
