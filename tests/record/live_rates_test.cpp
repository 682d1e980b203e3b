// The live line's frame rates and gaps as a sink of the frame stream: a module of known rates
// read in ticks, read sizes that cut frames, a stall, a restarted stream and a new line.
#include "record/live_rates.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/frame_encoder.h"

namespace tolvane::record {
namespace {

using decode::FrameType;
using Bytes = std::vector<std::uint8_t>;
constexpr std::int64_t kMs = 1000000;
constexpr auto kAngle = static_cast<std::size_t>(FrameType::Angle);
constexpr auto kGyro = static_cast<std::size_t>(FrameType::Gyro);

/// Angle frames at 100 a second and Gyro at 50, as the module sends them over `seconds`,
/// with nothing sent from `stallFrom` for `stallMs`; each frame with the time it was sent.
struct Module {
  Bytes bytes;
  std::vector<std::pair<std::int64_t, std::size_t>> sent;  // (ms, end offset)
  Module(int seconds, std::int64_t stallFrom = -1, std::int64_t stallMs = 0) {
    for (std::int64_t ms = 0; ms < seconds * 1000; ms += 10) {
      if (stallFrom >= 0 && ms >= stallFrom && ms < stallFrom + stallMs) continue;
      const Bytes angle = sim::EncodeTriple(FrameType::Angle, 1, 2, 3);
      bytes.insert(bytes.end(), angle.begin(), angle.end());
      if (ms % 20 == 0) {
        const Bytes gyro = sim::EncodeTriple(FrameType::Gyro, 1, 2, 3);
        bytes.insert(bytes.end(), gyro.begin(), gyro.end());
      }
      sent.push_back({ms, bytes.size()});
    }
  }
  /// Reads every `tickMs` of all sent until then, `cut` bytes held back to the next read, on a
  /// clock that starts at `startMs`.
  void ReadInto(FrameStream& stream, std::int64_t tickMs, std::size_t cut = 0,
                std::int64_t startMs = 0) const {
    std::size_t done = 0;
    std::size_t next = 0;
    for (std::int64_t now = tickMs; next < sent.size(); now += tickMs) {
      while (next < sent.size() && sent[next].first < now) ++next;
      std::size_t until = next ? sent[next - 1].second : 0;
      if (next < sent.size() && until > cut) until -= cut;
      if (until <= done) continue;
      stream.Push(std::span(bytes).subspan(done, until - done), (startMs + now) * kMs);
      done = until;
    }
    stream.Finish();
  }
};

TEST(LiveRates, RatesOfEachTypeFromItsClockWhateverTheReadsCut) {
  struct Case {
    std::int64_t tickMs;
    std::size_t cut;  // bytes of the last frame held back to the next read
  };
  for (const Case& c : std::vector<Case>{{50, 0}, {50, 5}, {30, 13}, {7, 0}, {100, 0}}) {
    SCOPED_TRACE(std::to_string(c.tickMs) + " ms, cut " + std::to_string(c.cut));
    const Module module(10);
    FrameStream stream;
    LiveRates rates;
    rates.Attach(stream);
    module.ReadInto(stream, c.tickMs, c.cut);
    const auto& r = rates.Rates();
    EXPECT_EQ(r[kAngle].frames, 1000u);
    EXPECT_EQ(r[kGyro].frames, 500u);
    EXPECT_EQ(r[static_cast<std::size_t>(FrameType::Mag)].frames, 0u);
    EXPECT_EQ(r[static_cast<std::size_t>(FrameType::Mag)].perSecond, 0.0);
    // The fitted clock takes the bunching of the reads out: the module's own rate.
    EXPECT_NEAR(r[kAngle].perSecond, 100.0, 0.5);
    EXPECT_NEAR(r[kGyro].perSecond, 50.0, 0.25);
    // Whole seconds of fitted time hold the same count, give or take a frame at their edges.
    EXPECT_LT(r[kAngle].spreadPerSecond, 2.0);
    EXPECT_EQ(rates.GapTotal(), 0u) << "a steady module has no gap";
  }
}

// A stall is one gap of each type; the stream starting afresh (a replay's jump) keeps the rates
// and the counts, and the gaps after it add to those before, though each clock counts again
// from none; a new line (Reset) starts everything again.
TEST(LiveRates, GapsAddUpOverRestartsAndANewLineStartsAgain) {
  const Module module(6, 3000, 600);
  FrameStream stream;
  LiveRates rates;
  rates.Attach(stream);
  module.ReadInto(stream, 50);
  EXPECT_EQ(rates.Rates()[kAngle].gaps, 1u);
  EXPECT_EQ(rates.Rates()[kGyro].gaps, 1u);
  EXPECT_EQ(rates.GapTotal(), 2u);

  stream.Restart();
  EXPECT_NEAR(rates.Rates()[kAngle].perSecond, 100.0, 0.5) << "the rates stay at a restart";
  module.ReadInto(stream, 50, 0, 100000);
  EXPECT_EQ(stream.Clock(FrameType::Angle).State().gaps, 1u);
  EXPECT_EQ(rates.Rates()[kAngle].gaps, 2u);
  EXPECT_EQ(rates.Rates()[kAngle].frames, 2 * 540u);
  EXPECT_EQ(rates.GapTotal(), 4u);
  EXPECT_NEAR(rates.Rates()[kGyro].perSecond, 50.0, 0.25);

  rates.Reset();
  EXPECT_EQ(rates.GapTotal(), 0u);
  EXPECT_EQ(rates.Rates()[kAngle].frames, 0u);
  EXPECT_EQ(rates.Rates()[kAngle].perSecond, 0.0);
}

}  // namespace
}  // namespace tolvane::record
