// The fitted clock of a frame type: a module's frames read in 50 ms ticks with jitter, at a
// steady rate, across changes of rate and a stall, and under hostile arrival times.
#include "record/frame_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tolvane::record {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000 * kMs;
/// An 11-byte frame on a 115200 baud line, ns.
constexpr std::int64_t kFrameOnLineNs = 11 * 10 * kSecond / 115200;

/// A small deterministic generator for the jitters.
struct Jitter {
  std::uint64_t state;
  explicit Jitter(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state ^ (state >> 29);
  }
  /// Uniform in [0, range).
  std::int64_t Below(std::int64_t range) {
    return range > 0 ? static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(range)) : 0;
  }
};

/// Seeds of the jitters: each case runs with every one.
constexpr std::uint64_t kSeeds[] = {1, 2, 3, 4, 5, 6};

/// When the module sends the frames of one type: stretches of steady rate, each frame up to
/// 0.2 ms late on its schedule (the module's own timer).
struct Module {
  std::vector<std::int64_t> sentNs;
  std::uint64_t seed = 7;
  Jitter jitter{seed};
  explicit Module(std::uint64_t s = 7) : seed(s), jitter(s) {}
  /// Frames at `perSecond` from `fromNs` (the first one then) until before `untilNs`.
  Module& Send(double perSecond, std::int64_t fromNs, std::int64_t untilNs) {
    const double periodNs = 1e9 / perSecond;
    for (std::int64_t n = 0;; ++n) {
      const auto at = fromNs + static_cast<std::int64_t>(std::llround(periodNs * n));
      if (at >= untilNs) break;
      sentNs.push_back(at + jitter.Below(200'000));
    }
    return *this;
  }
  /// Each frame's arrival: the first read (every `tickNs`, each up to `lateNs` late) after the
  /// frame's last byte reached the port.
  std::vector<std::int64_t> Arrivals(std::int64_t tickNs = 50 * kMs,
                                     std::int64_t lateNs = 8 * kMs) const {
    Jitter ticks(seed + 1000);
    std::vector<std::int64_t> arrivals;
    std::int64_t tick = 0;
    std::int64_t readNs = 0;
    for (const std::int64_t sent : sentNs) {
      while (readNs < sent + kFrameOnLineNs) readNs = ++tick * tickNs + ticks.Below(lateNs);
      arrivals.push_back(readNs);
    }
    return arrivals;
  }
};

struct Clocked {
  std::vector<FrameTime> times;
  std::vector<ClockGap> gaps;
  FrameClock clock;
  /// The state after the last frame sent before each of `at` (ns).
  std::vector<ClockState> states;
};

Clocked Feed(const Module& module, const std::vector<std::int64_t>& arrivals,
             const std::vector<std::int64_t>& stateAt = {}) {
  Clocked run;
  std::size_t next = 0;
  for (std::size_t k = 0; k < arrivals.size(); ++k) {
    while (next < stateAt.size() && module.sentNs[k] >= stateAt[next]) {
      run.states.push_back(run.clock.State());
      ++next;
    }
    run.times.push_back(run.clock.Add(arrivals[k]));
    if (run.times.back().gap) run.gaps.push_back(*run.times.back().gap);
  }
  while (next++ < stateAt.size()) run.states.push_back(run.clock.State());
  return run;
}

/// Mean and standard deviation of the fitted intervals of the frames sent in [fromNs, untilNs).
struct Intervals {
  double meanNs = 0, sdNs = 0;
  std::size_t count = 0;
};
Intervals IntervalsOf(const Module& module, const Clocked& run, std::int64_t fromNs,
                      std::int64_t untilNs) {
  double sum = 0, squares = 0;
  Intervals out;
  for (std::size_t k = 1; k < run.times.size(); ++k) {
    if (module.sentNs[k - 1] < fromNs || module.sentNs[k] >= untilNs) continue;
    const double d = static_cast<double>(run.times[k].timeNs - run.times[k - 1].timeNs);
    sum += d;
    squares += d * d;
    ++out.count;
  }
  if (out.count < 2) return out;
  out.meanNs = sum / static_cast<double>(out.count);
  out.sdNs =
      std::sqrt(std::max(0.0, squares / static_cast<double>(out.count) - out.meanNs * out.meanNs));
  return out;
}

/// The clock's rules over a run: never after the arrival while arrivals do not fall, never
/// after the latest arrival so far, never falling.
void ExpectRules(const std::vector<std::int64_t>& arrivals, const std::vector<FrameTime>& times) {
  ASSERT_EQ(arrivals.size(), times.size());
  std::int64_t latest = std::numeric_limits<std::int64_t>::min();
  for (std::size_t k = 0; k < times.size(); ++k) {
    ASSERT_EQ(times[k].arrivalNs, arrivals[k]) << "the raw arrival is kept, frame " << k;
    const bool inOrder = k == 0 || arrivals[k] >= latest;
    latest = k == 0 ? arrivals[k] : std::max(latest, arrivals[k]);
    if (inOrder) {
      ASSERT_LE(times[k].timeNs, arrivals[k]) << "after its arrival, frame " << k;
    }
    ASSERT_LE(times[k].timeNs, latest) << "frame " << k;
    if (k > 0) {
      ASSERT_GE(times[k].timeNs, times[k - 1].timeNs) << "time fell at frame " << k;
    }
  }
}

TEST(FrameClock, ASteadyRateReadInTicksGetsEvenTimes) {
  struct Case {
    double perSecond;
    std::int64_t tickNs, lateNs;
  };
  const std::vector<Case> cases{
      {100, 50 * kMs, 8 * kMs},    // the viewer's tick, late by up to 8 ms
      {50, 50 * kMs, 8 * kMs},     // a read every 2.5 frames
      {10, 50 * kMs, 8 * kMs},     // a frame every fifth read
      {1000, 50 * kMs, 20 * kMs},  // fifty frames a read, reads very late
      {100, 10 * kMs, 2 * kMs},    // a read per frame
  };
  for (const Case& c : cases) {
    for (const std::uint64_t seed : kSeeds) {
      SCOPED_TRACE(std::to_string(c.perSecond) + " Hz, reads every " +
                   std::to_string(c.tickNs / kMs) + " ms, seed " + std::to_string(seed));
      Module module(seed);
      module.Send(c.perSecond, 0, 30 * kSecond);
      const auto arrivals = module.Arrivals(c.tickNs, c.lateNs);
      const Clocked run = Feed(module, arrivals);
      ExpectRules(arrivals, run.times);
      const double periodNs = 1e9 / c.perSecond;
      // After the first second the online fit has settled.
      const Intervals i = IntervalsOf(module, run, kSecond, 30 * kSecond);
      EXPECT_NEAR(i.meanNs, periodNs, periodNs * 0.001);
      EXPECT_LE(i.sdNs, periodNs / 10);
      const ClockState s = run.clock.State();
      EXPECT_EQ(s.segments, 1u) << "a steady stream is one segment";
      EXPECT_EQ(s.gaps, 0u);
      EXPECT_EQ(s.frames, arrivals.size());
      EXPECT_EQ(s.segment.frames, arrivals.size());
      EXPECT_NEAR(s.segment.perSecond, c.perSecond, c.perSecond * 0.001);
      EXPECT_NEAR(s.periodNs, periodNs, periodNs * 0.001);
      // Every frame waited for its read: the fitted times sit at the lower edge of the arrivals.
      EXPECT_GT(s.latenessNs, 0);
      EXPECT_LT(s.latenessNs, static_cast<double>(c.tickNs + c.lateNs));
    }
  }
}

// The line as a value: asked after a second of a steady stream, it gives the first read's
// frames, which took their arrival online, their sending times; a re-anchoring gives a new line
// from the arrival of the segment's first frame.
TEST(FrameClock, TheLineTimesEarlierFramesOfItsSegment) {
  EXPECT_EQ(FrameClock().Line().segments, 0u);
  for (const std::uint64_t seed : kSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Module module(seed);
    // A backlog: the first read comes after nine frames were sent.
    module.Send(100, -85 * kMs, 10 * kSecond).Send(50, 10 * kSecond, 20 * kSecond);
    const auto arrivals = module.Arrivals();
    FrameClock clock;
    std::vector<FrameTime> online;
    ClockLine line;
    std::size_t k = 0;
    for (; module.sentNs[k] < kSecond; ++k) online.push_back(clock.Add(arrivals[k]));
    line = clock.Line();
    EXPECT_EQ(line.segments, 1u);
    EXPECT_EQ(line.anchorNs, arrivals[0]);
    ASSERT_GE(online.size(), 9u);
    // Online the first read is bunched at its arrival; by the line its frames are 10 ms apart,
    // each within 1 ms of its sending plus the least lateness of the reads.
    EXPECT_EQ(online[0].timeNs, online[1].timeNs);
    for (std::size_t j = 0; j + 1 < online.size(); ++j) {
      SCOPED_TRACE(j);
      const double at = static_cast<double>(line.anchorNs) + line.At(j);
      EXPECT_NEAR(line.At(j + 1) - line.At(j), 10.0 * kMs, 0.01 * 10 * kMs);
      EXPECT_GE(at, static_cast<double>(module.sentNs[j]) - kMs);
      EXPECT_LE(at, static_cast<double>(arrivals[j]));
    }
    EXPECT_NEAR(line.slopeNs, 10.0 * kMs, 0.01 * 10 * kMs);
    // After the change to 50/s: a new segment, its line from its own first frame.
    for (; k < arrivals.size(); ++k) clock.Add(arrivals[k]);
    line = clock.Line();
    EXPECT_EQ(line.segments, clock.State().segments);
    EXPECT_EQ(line.segments, 2u);
    EXPECT_GE(line.anchorNs, 10 * kSecond);
    EXPECT_NEAR(line.slopeNs, 20.0 * kMs, 0.001 * 20 * kMs);
  }
}

TEST(FrameClock, TheFittedTimesFollowTheSendingNotTheReads) {
  // The raw arrivals of a 100 Hz type bunch in the reads; the fitted times lie within 3 ms of
  // when each frame was sent, a constant offset (the line's delay) aside.
  Module module;
  module.Send(100, 0, 20 * kSecond);
  const auto arrivals = module.Arrivals();
  const Clocked run = Feed(module, arrivals);
  double offsetSum = 0;
  std::size_t n = 0;
  for (std::size_t k = 0; k < run.times.size(); ++k) {
    if (module.sentNs[k] < kSecond) continue;
    offsetSum += static_cast<double>(run.times[k].timeNs - module.sentNs[k]);
    ++n;
  }
  const double offsetNs = offsetSum / static_cast<double>(n);
  EXPECT_GE(offsetNs, 0) << "no frame is sent before the fitted time says";
  for (std::size_t k = 0; k < run.times.size(); ++k) {
    if (module.sentNs[k] < kSecond) continue;
    const double error = static_cast<double>(run.times[k].timeNs - module.sentNs[k]) - offsetNs;
    ASSERT_LT(std::abs(error), 3.0 * kMs) << "frame " << k;
  }
  // The arrivals themselves are far off the sending.
  std::size_t bunched = 0;
  for (std::size_t k = 1; k < arrivals.size(); ++k) bunched += arrivals[k] == arrivals[k - 1];
  EXPECT_GT(bunched, arrivals.size() / 2);
}

TEST(FrameClock, AChangeOfRateReanchorsWithoutAGap) {
  struct Case {
    double before, after;
    std::int64_t settleNs;  // by when the new rate is fitted
  };
  const std::vector<Case> cases{
      {100, 50, kSecond}, {50, 100, kSecond},  {100, 2, 3 * kSecond},
      {2, 100, kSecond},  {100, 200, kSecond},
  };
  constexpr std::int64_t kChangeNs = 10 * kSecond;
  constexpr std::int64_t kEndNs = 25 * kSecond;
  for (const Case& c : cases) {
    for (const std::uint64_t seed : kSeeds) {
      SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after) + " Hz, seed " +
                   std::to_string(seed));
      Module module(seed);
      module.Send(c.before, 0, kChangeNs).Send(c.after, kChangeNs, kEndNs);
      const auto arrivals = module.Arrivals();
      const Clocked run = Feed(module, arrivals, {kChangeNs, kChangeNs + c.settleNs});
      ExpectRules(arrivals, run.times);
      EXPECT_TRUE(run.gaps.empty()) << "a change of rate is no gap; first at "
                                    << (run.gaps.empty() ? 0 : run.gaps[0].startNs);
      EXPECT_EQ(run.clock.State().gaps, 0u);
      ASSERT_EQ(run.states.size(), 2u);
      EXPECT_NEAR(run.states[0].segment.perSecond, c.before, c.before * 0.002);
      // Re-anchored: the segment began at the change, with the new rate.
      const ClockState& settled = run.states[1];
      EXPECT_GE(settled.segment.startNs, kChangeNs - static_cast<std::int64_t>(1e9 / c.before));
      EXPECT_NEAR(settled.segment.perSecond, c.after, c.after * 0.05);
      const ClockState end = run.clock.State();
      EXPECT_NEAR(end.segment.perSecond, c.after, c.after * 0.001);
      EXPECT_LE(end.segments, 3u);
      const double periodNs = 1e9 / c.after;
      const Intervals i = IntervalsOf(module, run, kChangeNs + c.settleNs, kEndNs);
      EXPECT_NEAR(i.meanNs, periodNs, periodNs * 0.001);
      EXPECT_LE(i.sdNs, periodNs / 10);
    }
  }
}

TEST(FrameClock, AStallIsOneGapAndTheRateStays) {
  struct Case {
    double perSecond;
    std::int64_t stallNs;
  };
  for (const Case& c : std::vector<Case>{{50, 8 * kSecond}, {100, 300 * kMs}, {2, 6 * kSecond}}) {
    for (const std::uint64_t seed : kSeeds) {
      SCOPED_TRACE(std::to_string(c.perSecond) + " Hz, stall " + std::to_string(c.stallNs / kMs) +
                   " ms, seed " + std::to_string(seed));
      constexpr std::int64_t kStallNs = 10 * kSecond;
      Module module(seed);
      module.Send(c.perSecond, 0, kStallNs).Send(c.perSecond, kStallNs + c.stallNs, 40 * kSecond);
      const auto arrivals = module.Arrivals();
      const Clocked run = Feed(module, arrivals);
      ExpectRules(arrivals, run.times);
      ASSERT_EQ(run.gaps.size(), 1u);
      const ClockGap& gap = run.gaps[0];
      const double periodNs = 1e9 / c.perSecond;
      // From the last frame before the stall to the first after it: the stall and one period,
      // to within a read (the new segment's line is judged from its first few reads).
      EXPECT_NEAR(static_cast<double>(gap.startNs), kStallNs - periodNs, 10.0 * kMs);
      EXPECT_NEAR(static_cast<double>(gap.lengthNs), c.stallNs + periodNs, 50.0 * kMs);
      const auto first = static_cast<std::size_t>(gap.frame);
      ASSERT_LT(first, module.sentNs.size());
      EXPECT_EQ(module.sentNs[first] / kMs, (kStallNs + c.stallNs) / kMs) << "first after it";
      const ClockState s = run.clock.State();
      EXPECT_EQ(s.gaps, 1u);
      EXPECT_EQ(s.lastGap, gap);
      EXPECT_FALSE(s.judging);
      EXPECT_EQ(s.segments, 2u);
      EXPECT_NEAR(s.segment.perSecond, c.perSecond, c.perSecond * 0.001);
    }
  }
}

TEST(FrameClock, HostileArrivalsKeepTheRules) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::vector<std::vector<std::int64_t>> cases{
      {kMin, kMax, kMin, kMax, 0, kMax, kMax, kMax},
      {kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax},
      {kMin, kMin, kMin, kMin, kMin + 1, kMin + 2, kMax},
      {5 * kSecond, 4 * kSecond, 3 * kSecond, 6 * kSecond, 6 * kSecond, 0, 7 * kSecond},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, kMax, 0, kMin, kMax - 1, kMax},
  };
  // A steady stream, then arrivals going back, then a jump to the end of time.
  std::vector<std::int64_t> back;
  for (int k = 0; k < 400; ++k) back.push_back(k * 10 * kMs);
  for (int k = 0; k < 400; ++k) back.push_back(k * 10 * kMs);
  for (int k = 0; k < 50; ++k) back.push_back(kMax - (50 - k) * 10 * kMs);
  for (int k = 0; k < 50; ++k) back.push_back(kMin + k);
  cases.push_back(back);
  // Arrivals that never fall but bunch and jump at random: nothing like a steady rate.
  Jitter steps(5);
  std::vector<std::int64_t> walk{0};
  for (int k = 0; k < 5000; ++k) {
    const std::int64_t step[] = {0, 0, 0, 1, 1000, 10 * kMs, 50 * kMs, 3 * kSecond};
    walk.push_back(walk.back() + step[steps.Below(8)] + steps.Below(2 * kMs) * steps.Below(2));
  }
  cases.push_back(walk);
  // Wild arrivals.
  Jitter wild(3);
  std::vector<std::int64_t> random;
  for (int k = 0; k < 3000; ++k) {
    const auto v = static_cast<std::int64_t>(wild.Next());  // any int64
    random.push_back(k % 7 == 0 ? kMax - wild.Below(1000) : v);
  }
  cases.push_back(random);
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    FrameClock clock;
    std::vector<FrameTime> times;
    for (const std::int64_t a : cases[c]) times.push_back(clock.Add(a));
    ExpectRules(cases[c], times);
    const ClockState s = clock.State();
    EXPECT_EQ(s.frames, cases[c].size());
    EXPECT_GE(s.periodNs, 0);
    EXPECT_TRUE(std::isfinite(s.segment.spreadNs));
    if (s.lastGap) {
      EXPECT_GE(s.lastGap->lengthNs, 0);
    }
  }
}

TEST(FrameClock, RestartStartsAfresh) {
  Module module;
  module.Send(50, 0, 20 * kSecond);
  const auto arrivals = module.Arrivals();
  FrameClock clock;
  for (std::size_t k = 0; k < arrivals.size() / 2; ++k) clock.Add(arrivals[k]);
  // A seek back: the times start again from where the arrivals do, and no silence is judged.
  clock.Restart();
  EXPECT_EQ(clock.State().frames, 0u);
  const FrameTime first = clock.Add(arrivals[0]);
  EXPECT_TRUE(first.anchored);
  EXPECT_EQ(first.timeNs, arrivals[0]);
  std::vector<FrameTime> times{first};
  for (std::size_t k = 1; k < arrivals.size(); ++k) times.push_back(clock.Add(arrivals[k]));
  ExpectRules(arrivals, times);
  const ClockState s = clock.State();
  EXPECT_EQ(s.frames, arrivals.size());
  EXPECT_EQ(s.segments, 1u);
  EXPECT_EQ(s.gaps, 0u);
  EXPECT_NEAR(s.segment.perSecond, 50, 0.05);
}

}  // namespace
}  // namespace tolvane::record
