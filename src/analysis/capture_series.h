// A capture file read block by block into frame series, and every series of it analysed.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/frame_series.h"

namespace tolvane::analysis {

/// Bytes read at a time from a capture.
inline constexpr std::size_t kReadBlock = 1 << 20;

/// Feeds every byte of `path` ("-" for standard input) to `collector` in blocks of
/// `kReadBlock`, then finishes it. Never blocks on a FIFO at open. On failure false, with one
/// line in `error` naming the file and the system's reason; "cancelled" when `cancel` stopped
/// it. `progress` gets the share read (0 .. 1) where the size is known.
bool CollectCapture(const std::string& path, FrameSeriesCollector& collector, std::string& error,
                    const Progress& progress = {}, const std::atomic<bool>* cancel = nullptr);

/// The series to analyse: the main series of each quantity (or of `only`), then the other
/// series of that quantity where a stream carries it in two frame types.
std::vector<const FrameSeries*> SeriesToAnalyse(const FrameSeriesCollector& collector,
                                                std::optional<Quantity> only = std::nullopt);

/// Parses "gyro", "acc", "angle" or "mag".
std::optional<Quantity> ParseQuantity(const std::string& name);

}  // namespace tolvane::analysis
