// The axes of every series analysed at once, a thread each up to the cores, each straight from its
// raw counts.
#include "analysis/analysis.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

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

namespace {

// One series made ready for its axes: its result with everything but the axes, and what each
// axis' analysis takes.
struct Prepared {
  SeriesAnalysis out;
  const FrameSeries* series = nullptr;
  bool ready = false;  // false: `out.note` says why there is nothing to analyse
  std::vector<SampleRange> ranges;
  std::vector<std::string> leftOut;
  std::vector<std::size_t> taus;
  std::size_t segment = 0;
  std::size_t longestSamples = 0;
  std::array<std::string, 3> errors;  // each written by its axis' task alone
};

Prepared Prepare(const SeriesAtRate& job, const AnalysisOptions& options) {
  Prepared p;
  const FrameSeries& series = *job.series;
  const double rateHz = job.rateHz;
  SeriesAnalysis& out = p.out;
  p.series = &series;
  out.quantity = series.quantity;
  out.source = series.source;
  out.rateHz = rateHz;
  out.rateSource = job.rateSource;
  out.samples = series.size();
  if (!(rateHz > 0) || !std::isfinite(rateHz)) {
    out.note = "no sample rate";
    return p;
  }
  if (series.size() < kMinSamples) {
    out.note = "too few samples (" + std::to_string(series.size()) + "; at least " +
               std::to_string(kMinSamples) + " needed)";
    return p;
  }
  out.bandLowHz = options.bandLowFraction * rateHz;
  out.bandHighHz = options.bandHighFraction * rateHz;
  const double period = 1.0 / rateHz;
  if (job.timing && Covers(job.timing->segments, series.size())) {
    out.segments = job.timing->segments;
    out.gaps = job.timing->gaps;
  } else {
    Segment whole;
    whole.samples = series.size();
    whole.endS = static_cast<double>(series.size() - 1) * period;
    whole.rateHz = rateHz;
    out.segments.push_back(whole);
  }
  // The stretches the Allan sums run over: the segments at the longest one's rate.
  const Segment& longest = *LongestSegment(out.segments);
  p.longestSamples = longest.samples;
  for (const Segment& s : out.segments) {
    if (SameRate(s, longest)) {
      p.ranges.push_back({s.begin, s.begin + s.samples});
    } else {
      p.leftOut.push_back(FormatNumber(s.rateHz, 4) + " Hz");
    }
  }
  p.taus = TauSamples(series.size(), options.spacing);
  p.segment = SegmentLength(series.size(), options.segment);
  p.ready = true;
  return p;
}

// One axis of a prepared series; `progress` gets the axis' share done (0 .. 1).
void AnalyseAxis(Prepared& p, int a, const std::atomic<bool>* cancel,
                 const std::function<void(double)>& progress) {
  const FrameSeries& series = *p.series;
  const double rateHz = p.out.rateHz;
  const double period = 1.0 / rateHz;
  const double perUnit = RawPerUnit(series.quantity);
  // A series moved to disk is read back an axis at a time, for this axis' analysis only.
  std::vector<std::int16_t> buffer;
  std::span<const std::int16_t> raw;
  if (!series.Counts(a, buffer, raw, p.errors[static_cast<std::size_t>(a)])) {
    progress(1.0);
    return;
  }
  AxisAnalysis& axis = p.out.axes[static_cast<std::size_t>(a)];
  axis.statistics = StatisticsOfCounts(raw, perUnit);
  axis.spectrum = WelchAsdOfCounts(raw, perUnit, rateHz, p.segment, cancel);
  axis.bandDensity = BandDensity(axis.spectrum, p.out.bandLowHz, p.out.bandHighHz);
  progress(0.2);
  axis.adev = OverlappingAdevOfCounts(raw, perUnit, period, p.taus, p.ranges, cancel);
  axis.terms = ReadNoiseTerms(axis.adev);
  axis.model = FitNoiseModel(axis.adev, static_cast<double>(p.longestSamples) * period, axis.terms);
  progress(1.0);
}

// The notes of a series whose axes are done.
void Finish(Prepared& p, const std::atomic<bool>* cancel) {
  SeriesAnalysis& out = p.out;
  if (cancel && cancel->load()) {
    out.note = "cancelled";
  } else {
    for (const std::string& e : p.errors)
      if (!e.empty() && out.note.empty()) out.note = e;
  }
  const double period = 1.0 / out.rateHz;
  // The first τ that only the longest segment serves, where there are several.
  std::string alone;
  if (p.ranges.size() > 1) {
    for (const AdevPoint& point : out.axes[0].adev) {
      std::size_t serving = 0;
      for (const SampleRange& r : p.ranges) serving += r.size() + 1 > 2 * point.m;
      if (serving == 1) {
        alone = "τ from " + FormatNumber(point.tauS, 4) + " s on from the longest segment alone (" +
                FormatDuration(static_cast<double>(p.longestSamples) * period) + ")";
        break;
      }
    }
  }
  if (!p.leftOut.empty()) {
    std::string rates;
    for (const std::string& r : p.leftOut) rates += (rates.empty() ? "" : ", ") + r;
    out.adevNote = std::to_string(p.leftOut.size()) + " segment" +
                   (p.leftOut.size() > 1 ? "s" : "") + " at another rate (" + rates +
                   ") left out of the Allan deviation";
  }
  if (!alone.empty()) out.adevNote += (out.adevNote.empty() ? "" : "; ") + alone;
}

}  // namespace

unsigned AnalysisThreads(const AnalysisOptions& options, std::size_t axes,
                         std::size_t spilledAxisBytes) {
  unsigned threads = options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  if (spilledAxisBytes > 0)
    threads = static_cast<unsigned>(
        std::clamp<std::size_t>(kSpilledAxesBytes / spilledAxisBytes, 1, threads));
  return static_cast<unsigned>(std::clamp<std::size_t>(axes, 1, threads));
}

std::vector<SeriesAnalysis> AnalyseAll(std::span<const SeriesAtRate> jobs,
                                       const AnalysisOptions& options, const Progress& progress,
                                       const std::atomic<bool>* cancel) {
  std::vector<Prepared> prepared;
  prepared.reserve(jobs.size());
  for (const SeriesAtRate& job : jobs) prepared.push_back(Prepare(job, options));
  // Every axis of every series is a task; the shares done are summed for the progress.
  std::vector<std::pair<std::size_t, int>> tasks;
  for (std::size_t i = 0; i < prepared.size(); ++i)
    if (prepared[i].ready)
      for (int a = 0; a < 3; ++a) tasks.emplace_back(i, a);
  std::vector<double> shares(tasks.size(), 0.0);
  double shareSum = 0.0;
  std::mutex progressMutex;  // the callback is never called by two threads at once
  std::atomic<std::size_t> next{0};
  std::mutex errorMutex;
  std::exception_ptr error;
  const auto work = [&] {
    for (;;) {
      const std::size_t t = next.fetch_add(1);
      if (t >= tasks.size()) return;
      if (cancel && cancel->load()) continue;  // what is left is skipped
      try {
        AnalyseAxis(prepared[tasks[t].first], tasks[t].second, cancel, [&](double done) {
          std::lock_guard lock(progressMutex);
          shareSum += done - shares[t];
          shares[t] = done;
          if (progress) progress(shareSum / static_cast<double>(tasks.size()));
        });
      } catch (...) {
        std::lock_guard lock(errorMutex);
        if (!error) error = std::current_exception();
        next = tasks.size();
      }
    }
  };
  std::size_t spilledAxisBytes = 0;  // the largest axis read back from disk
  for (const Prepared& p : prepared)
    if (p.ready && p.series->spill)
      spilledAxisBytes = std::max(spilledAxisBytes, p.series->size() * sizeof(std::int16_t));
  const unsigned threads = AnalysisThreads(options, tasks.size(), spilledAxisBytes);
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
  }
  if (error) std::rethrow_exception(error);
  std::vector<SeriesAnalysis> out;
  out.reserve(prepared.size());
  for (Prepared& p : prepared) {
    if (p.ready) Finish(p, cancel);
    out.push_back(std::move(p.out));
  }
  return out;
}

SeriesAnalysis Analyse(const FrameSeries& series, double rateHz, RateSource rateSource,
                       const AnalysisOptions& options, const Progress& progress,
                       const std::atomic<bool>* cancel, const SeriesTiming* timing) {
  const SeriesAtRate job{&series, rateHz, rateSource, timing};
  return std::move(
      AnalyseAll(std::span<const SeriesAtRate>(&job, 1), options, progress, cancel).front());
}

}  // namespace tolvane::analysis
