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

/// The sample rates, segments and gaps a capture's times give. The capture's bytes go through
/// the frame stream block by block of its times, each block with its time as the arrival, so
/// that each frame gets its time from its type's fitted clock (`record::FrameClock`), which
/// also judges each gap against the type's local period; the series is
/// cut there into segments, and each segment's rate is (frames − 1) / (last − first fitted
/// time). A series' rate pools its segments at the longest one's rate (`SegmentsRate`): time
/// without frames does not count. Where the times break, the frames after the break have no
/// time: they join the last segment, whose rate comes from the frames before it.
struct CaptureRates {
  bool hasTimes = false;
  /// Why there are none ("no times", ...); with times empty, or where they break the reader's
  /// "times end at byte N of M (reason)".
  std::string timesNote;
  std::array<std::optional<double>, kQuantityCount * 2> perSeries{};
  std::array<SeriesTiming, kQuantityCount * 2> timing{};
  /// The rate of `series`; empty without times or with fewer than two frames in a span.
  std::optional<double> Of(const FrameSeries& series) const {
    return perSeries[static_cast<std::size_t>(SeriesIndex(series))];
  }
  /// The segments and gaps of `series`; null without times.
  const SeriesTiming* TimingOf(const FrameSeries& series) const {
    return hasTimes ? &timing[static_cast<std::size_t>(SeriesIndex(series))] : nullptr;
  }
};

/// Whether the capture `path` has times (false with the note where it has none, or where it
/// cannot be opened: the error then comes from `CollectCapture`). Quick: reads the header.
bool CaptureHasTimes(const std::string& path, std::string* note = nullptr);

/// Bytes read at a time from a capture.
inline constexpr std::size_t kReadBlock = 1 << 20;

/// Hands every intact frame of the capture `path` (NAME or NAME.times; "-" for standard input)
/// to `collector`, in one walk of the capture reader over the bytes in blocks of `kReadBlock`;
/// with `rates`, the rates, segments and gaps its times give. Never blocks on a FIFO at open. On
/// failure false, with one line in `error` naming the file and the system's reason; "cancelled"
/// when `cancel` stopped it. `progress` gets the share read (0 .. 1) where the size is known.
bool CollectCapture(const std::string& path, FrameSeriesCollector& collector, std::string& error,
                    const Progress& progress = {}, const std::atomic<bool>* cancel = nullptr,
                    CaptureRates* rates = nullptr);

/// The series to analyse: the main series of each quantity (or of `only`), then the other
/// series of that quantity where a stream carries it in two frame types.
std::vector<const FrameSeries*> SeriesToAnalyse(const FrameSeriesCollector& collector,
                                                std::optional<Quantity> only = std::nullopt);

/// Parses "gyro", "acc", "angle" or "mag".
std::optional<Quantity> ParseQuantity(const std::string& name);

/// The group name of a series of `collector`, as the JSON's groups are named (`GroupKey`): the
/// quantity, with "_combined" for Combined frames' series where the quantity also comes in its
/// own frames.
std::string SeriesGroup(const FrameSeries& series, const FrameSeriesCollector& collector);

/// A rate the user gave: of one group, or (group empty) of the series with the most frames.
struct GivenRate {
  std::string group;
  double hz = 0;
  bool operator==(const GivenRate&) const = default;
};

/// Highest rate taken, Hz.
inline constexpr double kMaxGivenRateHz = 1e6;

/// Parses a rate text: "HZ" (the fastest type's), "GROUP=HZ", or several "GROUP=HZ" joined by
/// commas ("gyro=100,mag=10"); GROUP as `SeriesGroup` names them, HZ a number above 0 up to
/// `kMaxGivenRateHz`, each group once. Spaces around the pieces are allowed. Nothing on bad
/// text, with one line in `error` saying what is wrong.
std::optional<std::vector<GivenRate>> ParseRates(const std::string& text, std::string& error);

/// The rate of one series and where it came from.
struct SeriesRate {
  std::optional<double> hz;
  RateSource source = RateSource::Times;
  std::string reference;  ///< with `RateSource::Counts`: the group counted against
};

/// The rates of `series` (of `collector`) from the rates given: a given group takes its rate
/// (`Given`); every other series its frame count against the given series with the most frames
/// (`Counts`: a capture is one recording, so every type spans its duration). False with one
/// line in `error` where a group given has no frames in the collector.
bool RatesFromGiven(const FrameSeriesCollector& collector, const std::vector<GivenRate>& given,
                    const std::vector<const FrameSeries*>& series, std::vector<SeriesRate>& out,
                    std::string& error);

}  // namespace tolvane::analysis
