// One series analysed axis by axis, reusing one buffer for the values and one for the phase.
#include "analysis/analysis.h"

#include <cmath>

namespace tolvane::analysis {

std::string_view RateSourceName(RateSource source) {
  switch (source) {
    case RateSource::Times:
      return "times";
    case RateSource::Live:
      return "live";
    case RateSource::Given:
      return "given";
  }
  return "given";
}

SeriesAnalysis Analyse(const FrameSeries& series, double rateHz, RateSource rateSource,
                       const AnalysisOptions& options, const Progress& progress,
                       const std::atomic<bool>* cancel) {
  SeriesAnalysis out;
  out.quantity = series.quantity;
  out.source = series.source;
  out.rateHz = rateHz;
  out.rateSource = rateSource;
  out.samples = series.size();
  if (!(rateHz > 0) || !std::isfinite(rateHz)) {
    out.note = "no sample rate";
    return out;
  }
  if (series.size() < kMinSamples) {
    out.note = "too few samples (" + std::to_string(series.size()) + "; at least " +
               std::to_string(kMinSamples) + " needed)";
    return out;
  }
  out.bandLowHz = options.bandLowFraction * rateHz;
  out.bandHighHz = options.bandHighFraction * rateHz;
  const double period = 1.0 / rateHz;
  const std::vector<std::size_t> taus = TauSamples(series.size(), options.spacing);
  const std::size_t segment = SegmentLength(series.size(), options.segment);
  std::vector<double> values(series.size()), phase;
  const double perUnit = RawPerUnit(series.quantity);
  for (int a = 0; a < 3; ++a) {
    if (cancel && cancel->load()) break;
    const auto& raw = series.raw[static_cast<std::size_t>(a)];
    for (std::size_t i = 0; i < raw.size(); ++i) values[i] = raw[i] / perUnit;
    AxisAnalysis& axis = out.axes[static_cast<std::size_t>(a)];
    axis.statistics = StatisticsOf(values);
    axis.spectrum = WelchAsd(values, rateHz, segment, cancel);
    axis.bandDensity = BandDensity(axis.spectrum, out.bandLowHz, out.bandHighHz);
    if (progress) progress((a + 0.2) / 3.0);
    PhaseOf(values, phase);
    axis.adev = OverlappingAdev(phase, period, taus, cancel);
    axis.terms = ReadNoiseTerms(axis.adev);
    if (progress) progress((a + 1.0) / 3.0);
  }
  if (cancel && cancel->load()) out.note = "cancelled";
  return out;
}

}  // namespace tolvane::analysis
