// One series analysed axis by axis, reusing one buffer for the values and one for the phase.
#include "analysis/analysis.h"

#include <cmath>

#include "analysis/report.h"

namespace tolvane::analysis {

std::string_view RateSourceName(RateSource source) {
  switch (source) {
    case RateSource::Times:
      return "times";
    case RateSource::Live:
      return "live";
    case RateSource::Given:
      return "given";
    case RateSource::Counts:
      return "counts";
  }
  return "given";
}

bool SameRate(const Segment& segment, const Segment& longest) {
  if (!(segment.rateHz > 0) || !(longest.rateHz > 0)) return true;
  return std::abs(segment.rateHz / longest.rateHz - 1.0) <= kSegmentRateTolerance;
}

const Segment* LongestSegment(const std::vector<Segment>& segments) {
  const Segment* longest = nullptr;
  for (const Segment& s : segments)
    if (!longest || s.samples > longest->samples) longest = &s;
  return longest;
}

std::optional<double> SegmentsRate(const std::vector<Segment>& segments) {
  const Segment* longest = LongestSegment(segments);
  if (!longest) return std::nullopt;
  // Each segment's rate counts its frames with a time only: rate × span of them.
  double intervals = 0, seconds = 0;
  for (const Segment& s : segments) {
    if (!(s.rateHz > 0) || !(s.endS > s.startS) || !SameRate(s, *longest)) continue;
    intervals += s.rateHz * (s.endS - s.startS);
    seconds += s.endS - s.startS;
  }
  if (!(seconds > 0)) return std::nullopt;
  return intervals / seconds;
}

namespace {

// Whether `segments` cover samples [0, samples) in order.
bool Covers(const std::vector<Segment>& segments, std::size_t samples) {
  std::size_t next = 0;
  for (const Segment& s : segments) {
    if (s.begin != next || s.samples == 0) return false;
    next += s.samples;
  }
  return next == samples;
}

}  // namespace

SeriesAnalysis Analyse(const FrameSeries& series, double rateHz, RateSource rateSource,
                       const AnalysisOptions& options, const Progress& progress,
                       const std::atomic<bool>* cancel, const SeriesTiming* timing) {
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
  if (timing && Covers(timing->segments, series.size())) {
    out.segments = timing->segments;
    out.gaps = timing->gaps;
  } else {
    Segment whole;
    whole.samples = series.size();
    whole.endS = static_cast<double>(series.size() - 1) * period;
    whole.rateHz = rateHz;
    out.segments.push_back(whole);
  }
  // The stretches the Allan sums run over: the segments at the longest one's rate.
  const Segment& longest = *LongestSegment(out.segments);
  std::vector<SampleRange> ranges;
  std::vector<std::string> leftOut;
  for (const Segment& s : out.segments) {
    if (SameRate(s, longest)) {
      ranges.push_back({s.begin, s.begin + s.samples});
    } else {
      leftOut.push_back(FormatNumber(s.rateHz, 4) + " Hz");
    }
  }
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
    axis.adev = OverlappingAdevOver(phase, period, taus, ranges, cancel);
    axis.terms = ReadNoiseTerms(axis.adev);
    axis.model =
        FitNoiseModel(axis.adev, static_cast<double>(longest.samples) * period, axis.terms);
    if (progress) progress((a + 1.0) / 3.0);
  }
  if (cancel && cancel->load()) out.note = "cancelled";
  // The first τ that only the longest segment serves, where there are several.
  std::string alone;
  if (ranges.size() > 1) {
    for (const AdevPoint& p : out.axes[0].adev) {
      std::size_t serving = 0;
      for (const SampleRange& r : ranges) serving += r.size() + 1 > 2 * p.m;
      if (serving == 1) {
        alone = "τ from " + FormatNumber(p.tauS, 4) + " s on from the longest segment alone (" +
                FormatDuration(static_cast<double>(longest.samples) * period) + ")";
        break;
      }
    }
  }
  if (!leftOut.empty()) {
    std::string rates;
    for (const std::string& r : leftOut) rates += (rates.empty() ? "" : ", ") + r;
    out.adevNote = std::to_string(leftOut.size()) + " segment" + (leftOut.size() > 1 ? "s" : "") +
                   " at another rate (" + rates + ") left out of the Allan deviation";
  }
  if (!alone.empty()) out.adevNote += (out.adevNote.empty() ? "" : "; ") + alone;
  return out;
}

}  // namespace tolvane::analysis
