// The module's data as CSV: every intact frame of a byte stream, and the rows of the sample
// history. One writer for tolvane-decode and for the viewer's export.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "decode/sample_history.h"

namespace tolvane::decode {

/// Takes one CSV line, without its line end; returns false to stop the writer (a write error).
using CsvLineSink = std::function<bool(std::string_view line)>;

/// A header line, then one line per intact frame in `bytes`, wherever it lies (also inside the
/// payload of another frame): its byte offset, its type ("Combined", "Angle", "Gyro", "Acc",
/// "Mag", "PressTemp", "Alt") and the fifteen values any frame type carries, in degrees per
/// second, g, degrees, gauss, degrees Celsius, pascal and metres; empty where the type carries
/// none. Numbers as `FormatGeneral` with a decimal point. Returns false when `sink` stopped it.
bool WriteFrameCsv(std::span<const std::uint8_t> bytes, const CsvLineSink& sink);

/// A header line, then the rows of `history` in time order, oldest first: the rows written
/// since start (0 .. sampleIndex - 1), or once the ring has wrapped all 48,000 rows from the
/// oldest, the one at `sampleIndex` that is to be written next. Each line: the row's number in
/// the ring, then X, Y and Z of the angles (degrees; the Z, the heading, in 0 .. 360), the
/// angular rates (degrees per second), the accelerations (g) and the magnetic field (gauss),
/// the numbers the readouts show, as `FormatGeneral` with a decimal point. Returns false when
/// `sink` stopped it.
bool WriteHistoryCsv(const SampleHistory& history, const CsvLineSink& sink);

}  // namespace tolvane::decode
