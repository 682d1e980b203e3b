// The whole analysis of one series: statistics, Allan deviation, noise terms and spectrum per axis.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "analysis/allan.h"
#include "analysis/frame_series.h"
#include "analysis/noise_terms.h"
#include "analysis/welch_density.h"
#include "analysis/statistics.h"

namespace tolvane::analysis {

/// Where a sample period came from.
enum class RateSource { Times, Live, Given };
/// "times", "live", "given".
std::string_view RateSourceName(RateSource source);

struct AnalysisOptions {
  TauSpacing spacing;       ///< octaves by default
  std::size_t segment = 0;  ///< spectrum segment, samples (0: 1024 or the largest that fits)
  double bandLowFraction = 0.05, bandHighFraction = 0.25;  ///< noise-density band, × rate
};

struct AxisAnalysis {
  AxisStatistics statistics;
  std::vector<AdevPoint> adev;
  NoiseTerms terms;
  Spectrum spectrum;
  std::optional<double> bandDensity;  ///< one-sided ASD over the band, unit/√Hz
};

struct SeriesAnalysis {
  Quantity quantity = Quantity::Gyro;
  decode::FrameType source = decode::FrameType::Gyro;
  double rateHz = 0;
  RateSource rateSource = RateSource::Given;
  std::size_t samples = 0;
  double bandLowHz = 0, bandHighHz = 0;
  std::array<AxisAnalysis, 3> axes;
  /// Empty when the analysis is whole; else why not ("cancelled", "too few samples ...").
  std::string note;
};

/// Fewest samples an analysis takes: enough for one τ and a spectrum segment of 4.
inline constexpr std::size_t kMinSamples = 8;

/// Reports progress from 0 to 1.
using Progress = std::function<void(double)>;

/// Analyses `series` at `rateHz`. Memory beyond the series: two doubles per sample of one axis.
/// With `cancel` set it stops soon and says "cancelled" in the note.
SeriesAnalysis Analyse(const FrameSeries& series, double rateHz, RateSource rateSource,
                       const AnalysisOptions& options = {}, const Progress& progress = {},
                       const std::atomic<bool>* cancel = nullptr);

}  // namespace tolvane::analysis
