// Frame rates and gaps over crafted captures of known blocks: steady rates, frames bunched by
// the reads, and a stall.
#include "record/frame_timing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "sim/frame_encoder.h"
#include "support/bunched_capture.h"
#include "support/times_file.h"

namespace tolvane::record {
namespace {

namespace fs = std::filesystem;
using decode::FrameType;
using testsupport::TimesRecord;

constexpr std::int64_t kMs = 1'000'000;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-timing-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

/// A capture being built block by block: each block's frames, then its record.
struct Builder {
  std::vector<std::uint8_t> bytes;
  std::vector<TimesRecord> records;
  void Block(std::int64_t timeNs, const std::vector<FrameType>& types) {
    for (const FrameType t : types) sim::EncodeFrame(t, sim::RawReading{}, bytes);
    records.push_back({bytes.size(), timeNs});
  }
  CaptureTiming Measure(const TempDir& dir) const { return Measure(dir, records); }
  /// With other records than those built (times that break).
  CaptureTiming Measure(const TempDir& dir, const std::vector<TimesRecord>& written) const {
    const std::string path = dir / "cap.bin";
    testsupport::WriteCapture(path, bytes, 115200, 0, written);
    CaptureReader reader;
    EXPECT_TRUE(reader.Open(path));
    WalkEnd end;
    const auto timing = MeasureTiming(reader, end);
    EXPECT_EQ(end, WalkEnd::Done);
    return timing.value_or(CaptureTiming{});
  }
};

const TypeRate& Rate(const CaptureTiming& t, FrameType type) {
  return t.rates[static_cast<std::size_t>(type)];
}

// 20 s of Angle at 10 Hz and Mag at 5 Hz, one read every 100 ms: the rates, a small spread, the
// median periods, and no gap.
TEST(FrameTiming, SteadyRatesOfEachType) {
  TempDir dir;
  Builder b;
  for (int k = 1; k <= 200; ++k) {
    if (k % 2 == 0) {
      b.Block(k * 100 * kMs, {FrameType::Angle, FrameType::Mag});
    } else {
      b.Block(k * 100 * kMs, {FrameType::Angle});
    }
  }
  const CaptureTiming t = b.Measure(dir);
  struct Case {
    FrameType type;
    std::uint64_t frames;
    double perSecond;
    std::int64_t periodNs;
  };
  for (const auto& c : std::vector<Case>{{FrameType::Angle, 200, 10.0, 100 * kMs},
                                         {FrameType::Mag, 100, 5.0, 200 * kMs}}) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const TypeRate& r = Rate(t, c.type);
    EXPECT_EQ(r.frames, c.frames);
    EXPECT_NEAR(r.perSecond, c.perSecond, 0.01);
    EXPECT_LT(r.spreadPerSecond, 0.5);
    EXPECT_NEAR(static_cast<double>(r.medianPeriodNs), static_cast<double>(c.periodNs),
                0.01 * static_cast<double>(c.periodNs));  // Mag before it moves Angle by 0.95 ms
  }
  EXPECT_EQ(Rate(t, FrameType::Gyro).frames, 0u);
  EXPECT_EQ(Rate(t, FrameType::Gyro).perSecond, 0.0);
  EXPECT_NEAR(static_cast<double>(t.medianBlockNs), 100.0 * kMs, 0.2 * kMs);
  EXPECT_TRUE(t.gaps.empty());
}

// A module at 100 frames a second read every 50 ms: five frames a block, their times bunched
// at the block's end. The rate is still 100 a second, and the silences between reads are no
// gaps.
TEST(FrameTiming, FramesBunchedByTheReadsAreNoGaps) {
  TempDir dir;
  Builder b;
  for (int k = 1; k <= 200; ++k) {
    b.Block(k * 50 * kMs, std::vector<FrameType>(5, FrameType::Angle));
  }
  const CaptureTiming t = b.Measure(dir);
  const TypeRate& r = Rate(t, FrameType::Angle);
  EXPECT_EQ(r.frames, 1000u);
  EXPECT_NEAR(r.perSecond, 100.0, 0.5);
  EXPECT_LT(r.spreadPerSecond, 3.0);
  EXPECT_TRUE(t.gaps.empty()) << t.gaps.size() << " gaps, the first at "
                              << (t.gaps.empty() ? 0 : t.gaps[0].startNs);
}

// The module stalls from 8.0 s to 10.1 s: one gap per type, at the right time and length.
TEST(FrameTiming, AStallIsOneGapAtItsTime) {
  TempDir dir;
  Builder b;
  std::uint64_t resumeOffset = 0;
  for (int k = 1; k <= 200; ++k) {
    if (k > 80 && k <= 100) continue;  // nothing read from 8.1 s to 10.0 s
    if (k == 101) resumeOffset = b.bytes.size();
    b.Block(k * 100 * kMs, k % 2 == 0 ? std::vector<FrameType>{FrameType::Mag, FrameType::Angle}
                                      : std::vector<FrameType>{FrameType::Angle});
  }
  const CaptureTiming t = b.Measure(dir);
  ASSERT_EQ(t.gaps.size(), 2u);
  // Each frame's fitted time is its block's (one frame of the type a read, steady); 10.1 s
  // holds no Mag.
  struct Case {
    FrameType type;
    std::int64_t startNs, lengthNs;
    std::uint64_t offset;
  };
  const std::vector<Case> cases = {{FrameType::Angle, 8000 * kMs, 2100 * kMs, resumeOffset},
                                   {FrameType::Mag, 8000 * kMs, 2200 * kMs, resumeOffset + 11}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.gaps[i].type, cases[i].type);
    EXPECT_EQ(t.gaps[i].startNs, cases[i].startNs);
    EXPECT_EQ(t.gaps[i].lengthNs, cases[i].lengthNs);
    EXPECT_EQ(t.gaps[i].offset, cases[i].offset);
  }
  // Only the time with data counts: 10 a second, not 179 frames over 19.9 s.
  EXPECT_NEAR(Rate(t, FrameType::Angle).perSecond, 10.0, 0.01);
  EXPECT_NEAR(Rate(t, FrameType::Mag).perSecond, 5.0, 0.01);
  EXPECT_EQ(t.segments[static_cast<std::size_t>(FrameType::Angle)].size(), 2u);
}

/// Gyro alone at `perSecond`.
sim::FrameMix Gyro(double perSecond) {
  sim::FrameMix mix = sim::FrameMix::None();
  mix[FrameType::Gyro] = perSecond;
  return mix;
}

// The simulator's Gyro read every 50 ms, with a stall or a change of rate: each steady stretch
// is a segment with its rate, the rate counts only time with data, and a gap is judged by the
// period around it (a slower rate is no gap).
TEST(FrameTiming, SegmentsRatesAndGapsAroundAStallAndAChangeOfRate) {
  struct Phase {
    double perSecond, seconds;
  };
  struct Case {
    const char* name;
    std::vector<Phase> phases;
    double perSecond;                       // over the time with data
    std::vector<double> segmentRates;       // per segment
    std::vector<std::int64_t> gapLengthMs;  // each within 60 ms
  };
  const std::vector<Case> cases = {
      {"an 8 s stall at 50/s", {{50, 20}, {0, 8}, {50, 20}}, 50.0, {50, 50}, {8000}},
      {"100 -> 2 Hz", {{100, 20}, {2, 60}}, 0, {100, 2}, {}},
      {"100 -> 50 Hz", {{100, 20}, {50, 20}}, 0, {100, 50}, {}},
      {"50 -> 100 Hz", {{50, 20}, {100, 20}}, 0, {50, 100}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testsupport::BunchedCapture capture;
    for (const Phase& p : c.phases) {
      capture.Phase(p.perSecond > 0 ? Gyro(p.perSecond) : sim::FrameMix::None(), p.seconds);
    }
    const std::string path = dir / "cap.bin";
    capture.Write(path);
    CaptureReader reader;
    ASSERT_TRUE(reader.Open(path));
    WalkEnd end;
    const auto timing = MeasureTiming(reader, end);
    ASSERT_TRUE(timing.has_value());
    const TypeRate& r = Rate(*timing, FrameType::Gyro);
    if (c.perSecond > 0) {
      EXPECT_NEAR(r.perSecond, c.perSecond, 0.001 * c.perSecond);
    }
    const auto& segments = timing->segments[static_cast<std::size_t>(FrameType::Gyro)];
    ASSERT_EQ(segments.size(), c.segmentRates.size());
    std::uint64_t frames = 0;
    for (std::size_t k = 0; k < segments.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_NEAR(segments[k].perSecond, c.segmentRates[k], 0.005 * c.segmentRates[k]);
      EXPECT_LT(segments[k].spreadPerSecond, 0.1 * c.segmentRates[k]);
      EXPECT_LE(segments[k].startNs, segments[k].endNs);
      if (k > 0) {
        EXPECT_GE(segments[k].startNs, segments[k - 1].endNs);
      }
      frames += segments[k].frames;
    }
    EXPECT_EQ(frames, r.frames);
    ASSERT_EQ(timing->gaps.size(), c.gapLengthMs.size());
    for (std::size_t k = 0; k < c.gapLengthMs.size(); ++k) {
      EXPECT_NEAR(static_cast<double>(timing->gaps[k].lengthNs),
                  static_cast<double>(c.gapLengthMs[k] * kMs), 60.0 * kMs);
    }
  }
}

// 60 s of Gyro at 100 Hz read every 100 ms, whose records break at 30 s (the second half's
// records swapped, or going back in time, or linked from a capture that starts again at 0):
// the rate and the gaps come from the first 30 s, not from 6000 frames in 30 s.
TEST(FrameTiming, RatesOfThePartBeforeABreak) {
  TempDir dir;
  Builder b;
  for (int k = 1; k <= 600; ++k)
    b.Block(k * 100 * kMs, std::vector<FrameType>(10, FrameType::Gyro));
  struct Case {
    const char* name;
    std::vector<TimesRecord> records;
    std::uint64_t frames;  // with a time
  };
  // Swapped: the later of the two is taken (its block holds both blocks' frames at 30.1 s), and
  // the times end at the earlier.
  std::vector<Case> cases = {{"swapped", b.records, 3010},
                             {"back in time", b.records, 3000},
                             {"another capture's", b.records, 3000}};
  std::swap(cases[0].records[299], cases[0].records[300]);
  cases[1].records[300].timeNs = 29'000 * kMs;
  for (std::size_t k = 300; k < 600; ++k) cases[2].records[k].timeNs -= 30'000 * kMs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaptureTiming t = b.Measure(dir, c.records);
    const TypeRate& r = Rate(t, FrameType::Gyro);
    EXPECT_EQ(r.frames, c.frames);
    EXPECT_NEAR(r.perSecond, 100.0, 0.5);
    EXPECT_LE(r.lastNs, 30'100 * kMs);
    EXPECT_TRUE(t.gaps.empty());
  }
}

// The per-second counts of one type fed by its arrivals alone: the seconds of a stall count
// not (nor the one it cut short), the empty seconds of a type slower than one a second count as
// 0, each frame costs O(1) however far apart, and no time of any size overflows.
TEST(RateTally, WholeSecondsOfDataForAnyJump) {
  constexpr std::int64_t kS = 1'000'000'000;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const auto every = [](std::int64_t from, std::int64_t to, std::int64_t step) {
    std::vector<std::int64_t> times;
    for (std::int64_t t = from; t <= to; t += step) times.push_back(t);
    return times;
  };
  struct Case {
    const char* name;
    std::vector<std::int64_t> times;
    std::vector<double> counts;  // per whole second of data, for the expected spread; empty: any
    double perSecond;            // 0: any
  };
  std::vector<Case> cases = {
      {"two a second", every(0, 10 * kS, kS / 2), std::vector<double>(10, 2), 2.0},
      {"one every two seconds", every(0, 20 * kS, 2 * kS), {}, 0.5},
      {"a 30 s stall in two a second", every(0, 10 * kS, kS / 2), std::vector<double>(20, 2), 2.0},
      {"a year without a frame", {0, 1, 365 * 86'400 * kS}, {}, 0},
      {"from the bottom of int64 to its top", {kMin, 0, kMax}, {}, 0},
  };
  for (int k = 0; k < 10; ++k) cases[1].counts.insert(cases[1].counts.end(), {1, 0});
  for (const std::int64_t t : every(40 * kS, 50 * kS, kS / 2)) cases[2].times.push_back(t);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateTally tally;
    for (const std::int64_t t : c.times) tally.AddFrame(FrameType::Gyro, t);
    const TypeRate r = tally.Rates()[static_cast<std::size_t>(FrameType::Gyro)];
    EXPECT_EQ(r.frames, c.times.size());
    EXPECT_GT(r.perSecond, 0.0);
    EXPECT_TRUE(std::isfinite(r.perSecond));
    EXPECT_TRUE(std::isfinite(r.spreadPerSecond));
    EXPECT_GE(r.spreadPerSecond, 0.0);
    if (c.perSecond > 0) {
      EXPECT_NEAR(r.perSecond, c.perSecond, 0.001 * c.perSecond);
    }
    if (!c.counts.empty()) {
      // The sample standard deviation, the plain two-pass way.
      double mean = 0, squares = 0;
      for (const double n : c.counts) mean += n / static_cast<double>(c.counts.size());
      for (const double n : c.counts) squares += (n - mean) * (n - mean);
      EXPECT_NEAR(r.spreadPerSecond, std::sqrt(squares / static_cast<double>(c.counts.size() - 1)),
                  1e-12);
    }
  }
}

TEST(FrameTiming, NothingWithoutTimes) {
  TempDir dir;
  const std::string path = dir / "cap.bin";
  testsupport::WriteFileBytes(path, sim::EncodeFrame(FrameType::Angle, sim::RawReading{}));
  CaptureReader reader;
  ASSERT_TRUE(reader.Open(path));
  WalkEnd end;
  EXPECT_FALSE(MeasureTiming(reader, end).has_value());
}

TEST(PeriodHistogram, MedianWithinATenthOfAPercent) {
  PeriodHistogram h;
  EXPECT_EQ(h.MedianNs(), 0);
  for (const std::int64_t p :
       std::vector<std::int64_t>{5, 10'000'000, 10'000'000, 10'000'000, 4'000'000'000'000})
    h.Add(p);
  EXPECT_NEAR(static_cast<double>(h.MedianNs()), 1e7, 1e4);
  PeriodHistogram small;
  for (int i = 0; i < 9; ++i) small.Add(i < 5 ? 200 : 1'000'000);  // below 1 µs: bin 0
  EXPECT_EQ(small.MedianNs(), 0);
}

}  // namespace
}  // namespace tolvane::record
