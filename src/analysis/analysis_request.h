// The analysis request, one for the Analysis window and tolvane-decode --analyse: the source
// (a capture, or the live line's series), the rate choice, the groups, the notes of a series
// without a rate, and what imu.yaml takes.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/capture_series.h"

namespace tolvane::analysis {

/// The note of a series whose rate a capture's times do not give.
inline constexpr std::string_view kNoRateFromTimes =
    "no rate from the times (fewer than two frames apart in time)";
/// The note of a live series whose rate is not measured yet.
inline constexpr std::string_view kNoRateLive =
    "rate not measured yet: collect for a second or more, or enter it";

/// Whether the capture `path` can be analysed only with its rate given: it has no times file
/// (or one without a good header). A capture that cannot be opened does not: its read says why.
bool NeedsGivenRate(const std::string& path);

/// The measured rate of a series (empty where not known).
using MeasuredRate = std::function<std::optional<double>(const FrameSeries&)>;

/// The rate of each of `series` (of `collector`): from `given` where rates are given (see
/// `RatesFromGiven`), else `measured`'s, from `source`. False with one line in `error` where a
/// group given has no frames.
bool ChooseRates(const FrameSeriesCollector& collector,
                 const std::vector<const FrameSeries*>& series,
                 const std::optional<std::vector<GivenRate>>& given, const MeasuredRate& measured,
                 RateSource source, std::vector<SeriesRate>& out, std::string& error);

/// Analyses each of `series` at its rate of `rates`, with its `timing` (null or an empty vector:
/// none). A series without a rate gives a result that carries only its quantity, frame type,
/// samples, rate source and `noRateNote`. Every series with a rate is analysed at once, their
/// axes on the cores (`AnalyseAll`); progress runs from 0 to 1 over all their axes; a `cancel`
/// stops them all soon (the caller tells a cancel by the flag).
std::vector<SeriesAnalysis> AnalyseEach(const std::vector<const FrameSeries*>& series,
                                        const std::vector<SeriesRate>& rates,
                                        const std::vector<const SeriesTiming*>& timing,
                                        const AnalysisOptions& options, std::string_view noRateNote,
                                        const Progress& progress = {},
                                        const std::atomic<bool>* cancel = nullptr);

/// An analysis of a capture file.
struct CaptureRequest {
  std::string capture;                          ///< NAME or NAME.times; "-" for standard input
  std::optional<std::vector<GivenRate>> given;  ///< the rates given; none: from the times
  std::optional<Quantity> only;                 ///< one group, or every group
  AnalysisOptions options;
};

/// What an analysis of a capture ended with.
struct CaptureAnalysis {
  enum class End { Done, Failed, Cancelled };
  /// Why it failed.
  enum class Failure {
    None,
    Read,      ///< the capture cannot be read (`CollectCapture`'s line)
    NoSeries,  ///< no frames of the groups asked for
    GivenRate  ///< a group given a rate has no frames (`RatesFromGiven`'s line)
  };
  End end = End::Done;
  Failure failure = Failure::None;
  std::string error;  ///< one line, with a failure
  /// One per series (see `AnalyseEach`), with `End::Done`.
  std::vector<SeriesAnalysis> analyses;
  /// Where the times break and the rates come from them (no rates given): the reader's
  /// "times end at byte N of M (reason)"; the rates come from the frames before it. Set once
  /// the capture is read, also where the analysis then fails.
  std::string timesNote;
};

/// Reads the capture (the first half of the progress), chooses each series' rate and analyses
/// every series of the groups asked for (the second half). Cancelled when `cancel` is set
/// during the read or before a series.
CaptureAnalysis AnalyseCapture(const CaptureRequest& request, const Progress& progress = {},
                               const std::atomic<bool>* cancel = nullptr);

/// What imu.yaml takes: the first whole gyro and acc analyses, null where there is none.
struct ImuYamlSources {
  const SeriesAnalysis* gyro = nullptr;
  const SeriesAnalysis* acc = nullptr;
  bool Any() const { return gyro || acc; }
};
ImuYamlSources ImuYamlSourcesOf(const std::vector<SeriesAnalysis>& analyses);

}  // namespace tolvane::analysis
