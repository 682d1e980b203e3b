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
  // Angle ends its blocks; Mag stands 11 bytes (0.95 ms) before it, and 10.1 s holds no Mag.
  struct Case {
    FrameType type;
    std::int64_t startNs, lengthNs;
    std::uint64_t offset;
  };
  const std::int64_t mag = 954'861;  // 11 bytes at 115200 baud
  const std::vector<Case> cases = {
      {FrameType::Angle, 8000 * kMs, 2100 * kMs, resumeOffset},
      {FrameType::Mag, 8000 * kMs - mag, 2200 * kMs, resumeOffset + 11}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.gaps[i].type, cases[i].type);
    EXPECT_EQ(t.gaps[i].startNs, cases[i].startNs);
    EXPECT_EQ(t.gaps[i].lengthNs, cases[i].lengthNs);
    EXPECT_EQ(t.gaps[i].offset, cases[i].offset);
  }
  EXPECT_NEAR(Rate(t, FrameType::Angle).perSecond, 179.0 / 19.9, 0.01);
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

// The per-second counts of one type, with seconds that hold no frame: each costs O(1) however
// many there are, the spread is that of the counts with the empty seconds as 0, and no time of
// any size overflows.
TEST(RateTally, EmptySecondsForAnyJump) {
  constexpr std::int64_t kS = 1'000'000'000;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::vector<std::int64_t> times;
    std::vector<double> counts;  // per whole second, for the expected spread; empty: any
  };
  const std::vector<Case> cases = {
      {"no empty second", {0, kS / 2, kS, 3 * kS / 2, 2 * kS}, {2, 2}},
      {"one empty second", {0, kS / 2, 2 * kS + 1, 3 * kS}, {2, 0, 1}},
      {"five empty seconds", {0, 1, 2, 6 * kS, 6 * kS + 1, 7 * kS}, {3, 0, 0, 0, 0, 0, 2}},
      {"a year without a frame", {0, 1, 365 * 86'400 * kS}, {}},
      {"from the bottom of int64 to its top", {kMin, 0, kMax}, {}},
  };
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
