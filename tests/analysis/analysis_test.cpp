// The whole analysis of a capture's series: the axes on several threads give the numbers of one,
// and the sums from the raw counts give those of the values and their phase in doubles.
#include "analysis/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/frame_series.h"
#include "analysis/spill_file.h"
#include "record/frame_stream.h"
#include "sim/still_model.h"
#include "support/own_tmpdir.h"

namespace tolvane::analysis {
namespace {

// |a − b| within `relative` of the larger.
::testing::AssertionResult Near(double a, double b, double relative) {
  if (a == b || (std::isnan(a) && std::isnan(b)) ||
      std::abs(a - b) <= relative * std::max(std::abs(a), std::abs(b)))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << a << " and " << b << " differ by "
         << std::abs(a - b) / std::max(std::abs(a), std::abs(b)) << " relative";
}

std::vector<double> Values(const std::vector<std::int16_t>& counts, double perUnit) {
  std::vector<double> v(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) v[i] = counts[i] / perUnit;
  return v;
}

// Counts of the table's series.
using Make = std::function<std::vector<std::int16_t>(std::size_t)>;

std::vector<std::int16_t> Noise(std::size_t n, double offset, double sigma, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(offset, sigma);
  std::vector<std::int16_t> c(n);
  for (auto& v : c)
    v = static_cast<std::int16_t>(std::clamp(std::lround(normal(rng)), -32768L, 32767L));
  return c;
}

// σ of each τ from the counts' prefix sums, each second difference taken whole from them and
// its square summed in long double: near-exact, and apart from the carried difference.
std::vector<double> ExactDeviations(const std::vector<std::int16_t>& counts, double perUnit,
                                    const std::vector<SampleRange>& ranges,
                                    const std::vector<AdevPoint>& points) {
  std::vector<std::int64_t> prefix(counts.size() + 1, 0);
  for (std::size_t i = 0; i < counts.size(); ++i) prefix[i + 1] = prefix[i] + counts[i];
  std::vector<double> out;
  for (const AdevPoint& p : points) {
    long double sum = 0;
    std::uint64_t terms = 0;
    for (const SampleRange& r : ranges) {
      for (std::size_t n = r.begin; n + 2 * p.m <= r.end; ++n, ++terms) {
        const std::int64_t d = prefix[n + 2 * p.m] - 2 * prefix[n + p.m] + prefix[n];
        sum += static_cast<long double>(d) * static_cast<long double>(d);
      }
    }
    const long double m = static_cast<long double>(p.m);
    out.push_back(static_cast<double>(
        std::sqrt(sum / (static_cast<long double>(perUnit) * perUnit) / (2 * m * m * terms))));
  }
  return out;
}

// The sums of the second differences from the counts in integers: the near-exact deviations to
// 1e-15, and those of the phase of the values in doubles to 1e-12 relative, where the counts
// span many tiles, sit on a large offset, reach full scale, reach τ whose differences pass 2³²
// counts (their squares 64 bits), or are cut by gaps. Where the phase in doubles runs far from
// zero (a full-scale step, a step at a gap) its own rounding reaches 1e-11 to 1e-10: there the
// counts' sums are the nearer to the exact ones.
TEST(Allan, CountSumsMatchThePhaseOfTheValues) {
  struct Case {
    const char* name;
    std::size_t samples;
    Make make;
    std::vector<SampleRange> ranges;  // empty: the whole series
    int perDecade;
    double perUnit;
    double phaseRelative;  // how near the phase in doubles comes
  };
  const std::vector<Case> cases{
      {"white noise over many tiles",
       100003,
       [](std::size_t n) { return Noise(n, 0, 3, 1); },
       {},
       10,
       16.4,
       1e-12},
      {"a large offset",
       70001,
       [](std::size_t n) { return Noise(n, 20000, 5, 2); },
       {},
       0,
       4096,
       1e-12},
      {"full scale, a half at each end",
       300000,
       [](std::size_t n) {
         std::vector<std::int16_t> c = Noise(n, 0, 30000, 3);
         for (std::size_t i = 0; i < n; ++i) c[i] = i < n / 2 ? 32767 : -32768;
         c[n / 3] = 0;
         return c;
       },
       {},
       0,
       100,
       2e-11},
      {"random full-scale counts",
       300001,
       [](std::size_t n) {
         std::mt19937_64 rng(4);
         std::uniform_int_distribution<int> any(-32768, 32767);
         std::vector<std::int16_t> c(n);
         for (auto& v : c) v = static_cast<std::int16_t>(any(rng));
         return c;
       },
       {},
       3,
       660,
       1e-12},
      {"cut by gaps, a step at each",
       90000,
       [](std::size_t n) {
         std::vector<std::int16_t> c = Noise(n, 0, 4, 5);
         for (std::size_t i = 30000; i < n; ++i) c[i] = static_cast<std::int16_t>(c[i] + 800);
         return c;
       },
       {{0, 30000}, {30000, 30005}, {30005, 89999}},
       0,
       16.4,
       2e-10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::int16_t> counts = c.make(c.samples);
    std::vector<double> phase;
    PhaseOf(Values(counts, c.perUnit), phase);
    const std::vector<SampleRange> ranges =
        c.ranges.empty() ? std::vector<SampleRange>{{0, c.samples}} : c.ranges;
    const auto taus = TauSamples(c.samples, {c.perDecade});
    const auto want = OverlappingAdevOver(phase, 0.01, taus, ranges);
    const auto got = OverlappingAdevOfCounts(counts, c.perUnit, 0.01, taus, ranges);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_FALSE(got.empty());
    const std::vector<double> exact = ExactDeviations(counts, c.perUnit, ranges, got);
    bool wide = false;  // a τ past the 64-bit squares was reached
    for (std::size_t k = 0; k < got.size(); ++k) {
      wide |= got[k].m > (1u << 16);
      EXPECT_EQ(got[k].m, want[k].m);
      EXPECT_EQ(got[k].terms, want[k].terms) << got[k].m;
      EXPECT_EQ(got[k].tauS, want[k].tauS);
      EXPECT_TRUE(Near(got[k].deviation, exact[k], 1e-15)) << "m " << got[k].m;
      EXPECT_TRUE(Near(got[k].deviation, want[k].deviation, c.phaseRelative)) << "m " << got[k].m;
      EXPECT_TRUE(Near(got[k].error, want[k].error, c.phaseRelative)) << "m " << got[k].m;
      EXPECT_LE(std::abs(got[k].deviation - exact[k]), std::abs(want[k].deviation - exact[k]))
          << "m " << got[k].m;
    }
    EXPECT_EQ(wide, c.samples > 262144) << "the table reaches the wide squares where it is long";
  }
}

TEST(Allan, CountSumsStopWhenCancelled) {
  const std::vector<std::int16_t> counts = Noise(5000, 0, 3, 1);
  const std::vector<SampleRange> whole{{0, counts.size()}};
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(
      OverlappingAdevOfCounts(counts, 1.0, 1.0, TauSamples(5000, {}), whole, &cancel).empty());
}

// The series of a simulated capture of the still module: gyro and acc frames at 100 Hz, and
// Combined ones at 50 Hz.
struct Capture {
  FrameSeriesCollector collector;
  explicit Capture(double seconds, bool toDisk = false) {
    if (toDisk) collector.SetMemoryBudget(0, 5000);
    sim::FrameMix mix = sim::FrameMix::None();
    mix[decode::FrameType::Gyro] = 100;
    mix[decode::FrameType::Acc] = 100;
    mix[decode::FrameType::Combined] = 50;
    sim::StillStream stream({}, mix, 7);
    std::vector<std::uint8_t> bytes;
    stream.AppendUntil(seconds, bytes);
    record::FrameStream frames;
    frames.AddSink(record::FrameTypes::All(), [this](const record::Frame& frame) {
      collector.Take(frame.type, frame.bytes, frame.offset);
    });
    frames.Push(bytes, 0);
    frames.Finish();
  }
  std::vector<SeriesAtRate> Jobs(const SeriesTiming* timing = nullptr) const {
    std::vector<SeriesAtRate> jobs;
    for (const FrameSeries* s : collector.Series())
      jobs.push_back(
          {s, s->source == decode::FrameType::Combined ? 50.0 : 100.0, RateSource::Given, timing});
    return jobs;
  }
};

const Capture& TheCapture() {
  static const Capture capture(1200.0);  // 20 minutes: 120,000 samples an axis at 100 Hz
  return capture;
}

// Every number of two analyses, compared with `same` (bit for bit, or near).
void ExpectSame(const SeriesAnalysis& a, const SeriesAnalysis& b, double relative) {
  const auto same = [relative](double x, double y) {
    if (relative == 0)
      return ::testing::AssertionResult(x == y || (std::isnan(x) && std::isnan(y)))
             << x << " != " << y;
    return Near(x, y, relative);
  };
  EXPECT_EQ(a.note, b.note);
  EXPECT_EQ(a.adevNote, b.adevNote);
  EXPECT_EQ(a.samples, b.samples);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("axis " + std::to_string(i));
    const AxisAnalysis& x = a.axes[static_cast<std::size_t>(i)];
    const AxisAnalysis& y = b.axes[static_cast<std::size_t>(i)];
    for (const auto& [p, q] : {std::pair{x.statistics.mean, y.statistics.mean},
                               {x.statistics.std, y.statistics.std},
                               {x.statistics.rms, y.statistics.rms},
                               {x.statistics.min, y.statistics.min},
                               {x.statistics.max, y.statistics.max}})
      EXPECT_EQ(p, q);  // the same sums in the same order, whatever the threads
    EXPECT_EQ(x.spectrum.asd, y.spectrum.asd);
    EXPECT_EQ(x.bandDensity, y.bandDensity);
    ASSERT_EQ(x.adev.size(), y.adev.size());
    for (std::size_t k = 0; k < x.adev.size(); ++k) {
      EXPECT_TRUE(same(x.adev[k].deviation, y.adev[k].deviation)) << "m " << x.adev[k].m;
      EXPECT_TRUE(same(x.adev[k].error, y.adev[k].error)) << "m " << x.adev[k].m;
    }
    EXPECT_TRUE(same(x.terms.whiteNoise.value_or(0), y.terms.whiteNoise.value_or(0)));
    // The fit's rounds carry the curve's last bits further: its uncertainties agree to 1e-11.
    const auto fitted = [relative](double u, double v) {
      return relative == 0 ? ::testing::AssertionResult(u == v || (std::isnan(u) && std::isnan(v)))
                           : Near(u, v, 10 * relative);
    };
    for (const auto& [p, q] : {std::pair{&x.model.whiteNoise, &y.model.whiteNoise},
                               {&x.model.biasInstability, &y.model.biasInstability},
                               {&x.model.randomWalk, &y.model.randomWalk}}) {
      EXPECT_EQ(p->kind, q->kind);
      EXPECT_TRUE(same(p->value, q->value));
      EXPECT_TRUE(fitted(p->uncertainty, q->uncertainty));
    }
  }
}

// The analysis as it was before the counts were read in place: each axis' values copied out,
// the statistics and spectrum over them, and the Allan deviation over their phase in doubles.
SeriesAnalysis ThroughTheValues(const SeriesAtRate& job, const AnalysisOptions& options) {
  AnalysisOptions one = options;
  one.threads = 1;
  SeriesAnalysis out = AnalyseAll(std::span<const SeriesAtRate>(&job, 1), one).front();
  const FrameSeries& s = *job.series;
  const double period = 1.0 / job.rateHz;
  std::vector<SampleRange> ranges{{0, s.size()}};
  for (int a = 0; a < 3; ++a) {
    const std::vector<double> values =
        Values(s.raw[static_cast<std::size_t>(a)], RawPerUnit(s.quantity));
    AxisAnalysis& axis = out.axes[static_cast<std::size_t>(a)];
    axis.statistics = StatisticsOf(values);
    axis.spectrum = WelchAsd(values, job.rateHz, SegmentLength(s.size(), options.segment));
    axis.bandDensity = BandDensity(axis.spectrum, out.bandLowHz, out.bandHighHz);
    std::vector<double> phase;
    PhaseOf(values, phase);
    axis.adev = OverlappingAdevOver(phase, period, TauSamples(s.size(), options.spacing), ranges);
    axis.terms = ReadNoiseTerms(axis.adev);
    axis.model = FitNoiseModel(axis.adev, static_cast<double>(s.size()) * period, axis.terms);
  }
  return out;
}

// On a simulated capture, one thread, two, and more threads than axes give the same numbers
// bit for bit; and they are those of the values and their phase in doubles: statistics and
// spectrum bit for bit, the Allan deviation and what is read and fitted from it to 1e-12.
TEST(Analysis, ThreadsAndCountsGiveTheNumbersOfOneThreadOverTheValues) {
  const Capture& capture = TheCapture();
  const std::vector<SeriesAtRate> jobs = capture.Jobs();
  ASSERT_EQ(jobs.size(), 5u);  // gyro, acc; and gyro, acc, angle of the Combined frames
  for (const int perDecade : {0, 10}) {
    SCOPED_TRACE("per decade " + std::to_string(perDecade));
    AnalysisOptions options;
    options.spacing.perDecade = perDecade;
    options.threads = 1;
    const std::vector<SeriesAnalysis> one = AnalyseAll(jobs, options);
    ASSERT_EQ(one.size(), jobs.size());
    for (const unsigned threads : {2u, 64u}) {
      options.threads = threads;
      const std::vector<SeriesAnalysis> many = AnalyseAll(jobs, options);
      ASSERT_EQ(many.size(), one.size());
      for (std::size_t i = 0; i < one.size(); ++i) ExpectSame(many[i], one[i], 0);
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      EXPECT_TRUE(one[i].note.empty()) << one[i].note;
      ExpectSame(one[i], ThroughTheValues(jobs[i], options), 1e-12);
      EXPECT_FALSE(one[i].axes[2].adev.empty());
    }
  }
  // Analyse of one series is AnalyseAll's.
  ExpectSame(Analyse(*jobs[1].series, jobs[1].rateHz, RateSource::Given), AnalyseAll(jobs).at(1),
             0);
}

// Progress from several threads: one call at a time, never falling, ending at 1; a cancel
// stops every axis left and each series says so; a series with nothing to analyse keeps its
// note and is no task.
TEST(Analysis, ProgressSummedAndCancelHonouredAcrossThreads) {
  const Capture& capture = TheCapture();
  std::vector<SeriesAtRate> jobs = capture.Jobs();
  FrameSeries tiny;
  tiny.raw[0] = tiny.raw[1] = tiny.raw[2] = {1, 2, 3};
  jobs.push_back({&tiny, 100.0, RateSource::Given, nullptr});
  AnalysisOptions options;
  options.threads = 4;
  std::vector<double> seen;
  std::atomic<int> inside{0};
  bool overlapped = false;
  const auto all = AnalyseAll(jobs, options, [&](double p) {
    overlapped |= ++inside > 1;
    seen.push_back(p);
    --inside;
  });
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), 2 * 3 * (jobs.size() - 1));  // two reports an axis
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
  EXPECT_EQ(all.back().note, "too few samples (3; at least 8 needed)");

  std::atomic<bool> cancel{false};
  seen.clear();
  const auto stopped = AnalyseAll(
      jobs, options,
      [&](double p) {
        seen.push_back(p);
        cancel = true;
      },
      &cancel);
  ASSERT_EQ(stopped.size(), jobs.size());
  for (std::size_t i = 0; i + 1 < jobs.size(); ++i) EXPECT_EQ(stopped[i].note, "cancelled");
  EXPECT_EQ(stopped.back().note, "too few samples (3; at least 8 needed)");
  EXPECT_LT(seen.back(), 1.0);
  // At most the axes begun before the cancel was seen are whole: one a thread.
  std::size_t whole = 0;
  for (const SeriesAnalysis& s : stopped)
    for (const AxisAnalysis& a : s.axes) whole += !a.adev.empty();
  EXPECT_LE(whole, 4u);
}

// Series whose counts went to disk give the numbers of those held in memory, bit for bit, on
// one thread and on several; a count that cannot be read back leaves its series a note saying
// why, and the other series whole.
TEST(Analysis, SeriesOnDiskGiveTheNumbersOfSeriesInMemory) {
  const test::OwnTmpDir tmp;
  ASSERT_FALSE(tmp.folder().empty());
  const Capture onDisk(1200.0, true);
  const std::vector<SeriesAtRate> jobs = onDisk.Jobs();
  ASSERT_EQ(jobs.size(), 5u);
  for (const SeriesAtRate& j : jobs) ASSERT_TRUE(j.series->spill && j.series->pieces.size() > 2);
  const std::vector<SeriesAnalysis> want = AnalyseAll(TheCapture().Jobs(), {});
  for (const unsigned threads : {1u, 4u}) {
    AnalysisOptions options;
    options.threads = threads;
    const std::vector<SeriesAnalysis> got = AnalyseAll(jobs, options);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) ExpectSame(got[i], want[i], 0);
  }

  std::string error;
  FrameSeries lost = *TheCapture().Jobs()[0].series;
  lost.spill = SpillFile::Create(error);
  ASSERT_TRUE(lost.spill) << error;
  lost.pieces = {{0, 100}};  // never written
  lost.spilled = 100;
  std::vector<SeriesAtRate> withLost = jobs;
  withLost.push_back({&lost, 100.0, RateSource::Given, nullptr});
  const std::vector<SeriesAnalysis> got = AnalyseAll(withLost, {});
  EXPECT_EQ(got.back().note, "cannot read back the temporary file of counts: it ends early");
  EXPECT_TRUE(got.front().note.empty());
}

// Threads: as asked, or one per core; never more than axes; with series on disk no more than
// their axes read back fit in the memory for them.
TEST(Analysis, ThreadsFollowTheAxesTheCoresAndTheMemory) {
  struct Case {
    unsigned asked;
    std::size_t axes, spilledAxisBytes;
    unsigned threads;
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t week = std::size_t{100} * 604800 * 2;  // an axis of a week at 100 Hz
  for (const Case& c :
       {Case{8, 21, 0, 8}, Case{8, 3, 0, 3}, Case{8, 0, 0, 1}, Case{0, 1000, 0, cores},
        Case{16, 21, week, 4}, Case{2, 21, week, 2}, Case{16, 21, kSpilledAxesBytes * 3, 1}}) {
    AnalysisOptions options;
    options.threads = c.asked;
    EXPECT_EQ(AnalysisThreads(options, c.axes, c.spilledAxisBytes), c.threads)
        << c.asked << " asked, " << c.axes << " axes, " << c.spilledAxisBytes << " bytes";
  }
}

}  // namespace
}  // namespace tolvane::analysis
