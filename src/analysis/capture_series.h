// A capture file read block by block into frame series, and every series of it analysed.
#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/frame_series.h"

namespace tolvane::analysis {

/// The sample rates a capture's times give: frames per second of each series over the whole
/// capture, (frames − 1) / (last frame's time − first frame's time), the frame times taken from
/// their blocks as every program takes them. Where the times break, of the frames before the
/// break only (the frames after it have no time).
struct CaptureRates {
  bool hasTimes = false;
  /// Why there are none ("no times", ...); with times empty, or where they break the reader's
  /// "times end at byte N of M (reason)".
  std::string timesNote;
  std::array<std::optional<double>, kQuantityCount * 2> perSeries{};
  /// The rate of `series`; empty without times or with fewer than two frames in a span.
  std::optional<double> Of(const FrameSeries& series) const {
    return perSeries[static_cast<std::size_t>(SeriesIndex(series))];
  }
};

/// Whether the capture `path` has times (false with the note where it has none, or where it
/// cannot be opened: the error then comes from `CollectCapture`). Quick: reads the header.
bool CaptureHasTimes(const std::string& path, std::string* note = nullptr);

/// Bytes read at a time from a capture.
inline constexpr std::size_t kReadBlock = 1 << 20;

/// Feeds every byte of the capture `path` (NAME or NAME.times; "-" for standard input) to
/// `collector` in blocks of `kReadBlock`, then finishes it; with `rates`, the rates its times
/// give. Never blocks on a FIFO at open. On failure false, with one line in `error` naming the
/// file and the system's reason; "cancelled" when `cancel` stopped it. `progress` gets the
/// share read (0 .. 1) where the size is known.
bool CollectCapture(const std::string& path, FrameSeriesCollector& collector, std::string& error,
                    const Progress& progress = {}, const std::atomic<bool>* cancel = nullptr,
                    CaptureRates* rates = nullptr);

/// The series to analyse: the main series of each quantity (or of `only`), then the other
/// series of that quantity where a stream carries it in two frame types.
std::vector<const FrameSeries*> SeriesToAnalyse(const FrameSeriesCollector& collector,
                                                std::optional<Quantity> only = std::nullopt);

/// Parses "gyro", "acc", "angle" or "mag".
std::optional<Quantity> ParseQuantity(const std::string& name);

}  // namespace tolvane::analysis
