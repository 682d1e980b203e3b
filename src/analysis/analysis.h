// The whole analysis of one series: statistics, Allan deviation, noise terms and spectrum per axis.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/allan.h"
#include "analysis/frame_series.h"
#include "analysis/noise_terms.h"
#include "analysis/statistics.h"
#include "analysis/welch_density.h"

namespace tolvane::analysis {

/// Where a sample period came from: the frames' times, the live line's clock, given by the user,
/// or the series' frame count against a given rate (a capture is one recording: every type
/// spans its duration).
enum class RateSource { Times, Live, Given, Counts };
/// "times", "live", "given", "counts".
std::string_view RateSourceName(RateSource source);

/// A stretch of a series between gaps of its frame type.
struct Segment {
  std::size_t begin = 0;    ///< index of its first sample
  std::size_t samples = 0;  ///< samples in it
  double startS = 0;        ///< time of its first sample, s from the capture's start
  double endS = 0;          ///< time of its last sample, s
  double rateHz = 0;        ///< its frames per second from its times; 0 where not known
};

/// A silence of a series' frame type that its clock judged a gap.
struct Gap {
  double startS = 0;   ///< time of the last sample before it, s from the capture's start
  double lengthS = 0;  ///< from then to the sending of the first sample after it, s
};

/// The segments and gaps of a series with times. Segments in order, covering every sample.
struct SeriesTiming {
  std::vector<Segment> segments;
  std::vector<Gap> gaps;
};

/// Segments whose rates differ from the longest one's by more than this share are left out of
/// the Allan deviation (their τ₀ is another).
inline constexpr double kSegmentRateTolerance = 0.02;

/// Whether `segment` keeps the rate of `longest` (a rate not known keeps it).
bool SameRate(const Segment& segment, const Segment& longest);
/// The longest of `segments` (the first on a tie); null when empty.
const Segment* LongestSegment(const std::vector<Segment>& segments);
/// The rate of a series from its segments: Σ (frames with a time − 1) / Σ (end − start), that
/// is Σ rate × span / Σ span, over those that keep the longest one's rate and have a rate;
/// empty when they span no time.
std::optional<double> SegmentsRate(const std::vector<Segment>& segments);

struct AnalysisOptions {
  TauSpacing spacing;       ///< octaves by default
  std::size_t segment = 0;  ///< spectrum segment, samples (0: 1024 or the largest that fits)
  double bandLowFraction = 0.05, bandHighFraction = 0.25;  ///< noise-density band, × rate
  /// Axes analysed at once, each on its own thread (0: one per core). The numbers do not
  /// depend on it: each axis is summed alone, in the same order.
  unsigned threads = 0;
};

struct AxisAnalysis {
  AxisStatistics statistics;
  std::vector<AdevPoint> adev;
  NoiseTerms terms;  ///< read from the curve's slopes (today's fields)
  NoiseModel model;  ///< fitted to the curve, with uncertainties and kinds
  Spectrum spectrum;
  std::optional<double> bandDensity;  ///< one-sided ASD over the band, unit/√Hz
};

struct SeriesAnalysis {
  Quantity quantity = Quantity::Gyro;
  decode::FrameType source = decode::FrameType::Gyro;
  double rateHz = 0;
  RateSource rateSource = RateSource::Given;
  /// With `RateSource::Counts`: the group whose given rate the counts were taken against.
  std::string rateReference;
  std::size_t samples = 0;
  /// The stretches between gaps (one over the whole series without times) and the gaps.
  std::vector<Segment> segments;
  std::vector<Gap> gaps;
  /// Where the Allan deviation is not pooled over every segment: which τ come from the longest
  /// segment alone, or which segments are left out; empty otherwise.
  std::string adevNote;
  double bandLowHz = 0, bandHighHz = 0;
  std::array<AxisAnalysis, 3> axes;
  /// Empty when the analysis is whole; else why not ("cancelled", "too few samples ...").
  std::string note;
};

/// Fewest samples an analysis takes: enough for one τ and a spectrum segment of 4.
inline constexpr std::size_t kMinSamples = 8;

/// Reports progress from 0 to 1.
using Progress = std::function<void(double)>;

/// Analyses `series` at `rateHz`, its three axes at once (`AnalyseAll`). Memory beyond the
/// series: the spectrum's segment and a few words per τ for each axis, and a series on disk
/// read back an axis at a time. A series whose counts cannot be read back says why in the note.
/// With `cancel` set it stops soon and says "cancelled" in the note. With `timing` (its
/// segments covering the series) no Allan cluster straddles a gap: the deviation is pooled over
/// the segments that keep the longest one's rate (`OverlappingAdevOver`); without it the series
/// is one segment.
SeriesAnalysis Analyse(const FrameSeries& series, double rateHz, RateSource rateSource,
                       const AnalysisOptions& options = {}, const Progress& progress = {},
                       const std::atomic<bool>* cancel = nullptr,
                       const SeriesTiming* timing = nullptr);

/// One series to analyse: at `rateHz`, with its `timing` where it has one (as `Analyse`).
struct SeriesAtRate {
  const FrameSeries* series = nullptr;
  double rateHz = 0;
  RateSource rateSource = RateSource::Given;
  const SeriesTiming* timing = nullptr;
};

/// Memory for the axes of series on disk (`FrameSeries::spill`) read back at once, bytes: each
/// is read whole for its own analysis, so fewer run at once where they are long.
inline constexpr std::size_t kSpilledAxesBytes = std::size_t{512} << 20;

/// Threads `AnalyseAll` runs for `axes` axes: `options.threads` (0: the cores), at most one an
/// axis, at least one; with series on disk, the largest of whose axes takes `spilledAxisBytes`,
/// no more than `kSpilledAxesBytes` hold.
unsigned AnalysisThreads(const AnalysisOptions& options, std::size_t axes,
                         std::size_t spilledAxisBytes = 0);

/// `Analyse` of every job, in their order: every axis of every series is a task, run on
/// `AnalysisThreads` threads (the calling one among them). `progress` gets the share of all
/// the axes done, from one thread at a time, never falling; `cancel` stops every axis soon and
/// each series not whole says "cancelled". The numbers are those of one thread.
std::vector<SeriesAnalysis> AnalyseAll(std::span<const SeriesAtRate> jobs,
                                       const AnalysisOptions& options = {},
                                       const Progress& progress = {},
                                       const std::atomic<bool>* cancel = nullptr);

}  // namespace tolvane::analysis
