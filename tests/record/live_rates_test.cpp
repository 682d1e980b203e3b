// The live line's frame rates and gaps: a module of known rates read in ticks, read sizes that
// cut frames, a stall, and a new line.
#include "record/live_rates.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/frame_encoder.h"

namespace tolvane::record {
namespace {

using decode::FrameType;
using Bytes = std::vector<std::uint8_t>;
constexpr std::int64_t kMs = 1000000;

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
  /// Reads every `tickMs` of all sent until then, `cut` bytes held back to the next read.
  void ReadInto(LiveRates& rates, std::int64_t tickMs, std::size_t cut = 0) const {
    std::size_t done = 0;
    std::size_t next = 0;
    for (std::int64_t now = tickMs; next < sent.size(); now += tickMs) {
      while (next < sent.size() && sent[next].first < now) ++next;
      std::size_t until = next ? sent[next - 1].second : 0;
      if (next < sent.size() && until > cut) until -= cut;
      if (until <= done) continue;
      rates.AddRead(std::span(bytes).subspan(done, until - done), now * kMs, 115200);
      done = until;
    }
  }
};

TEST(LiveRates, RatesOfEachTypeWithTheirSpreadWhateverTheReadsCut) {
  struct Case {
    std::int64_t tickMs;
    std::size_t cut;  // bytes of the last frame held back to the next read
  };
  for (const Case& c : std::vector<Case>{{50, 0}, {50, 5}, {30, 13}, {7, 0}}) {
    SCOPED_TRACE(std::to_string(c.tickMs) + " ms, cut " + std::to_string(c.cut));
    const Module module(10);
    LiveRates rates;
    module.ReadInto(rates, c.tickMs, c.cut);
    const auto r = rates.Rates();
    EXPECT_EQ(r[static_cast<int>(FrameType::Angle)].frames, 1000u);
    EXPECT_EQ(r[static_cast<int>(FrameType::Gyro)].frames, 500u);
    EXPECT_EQ(r[static_cast<int>(FrameType::Mag)].frames, 0u);
    // Reads bunch frames at their ends; over ten seconds the rate is within a read of true.
    EXPECT_NEAR(r[static_cast<int>(FrameType::Angle)].perSecond, 100.0, 1.5);
    EXPECT_NEAR(r[static_cast<int>(FrameType::Gyro)].perSecond, 50.0, 1.0);
    EXPECT_LT(r[static_cast<int>(FrameType::Angle)].spreadPerSecond, 3.0);
    EXPECT_EQ(rates.GapTotal(), 0u) << "a steady module has no gap";
  }
}

TEST(LiveRates, AStallIsOneGapOfEachTypeAndANewLineStartsAgain) {
  const Module module(6, 3000, 600);
  LiveRates rates;
  module.ReadInto(rates, 50);
  EXPECT_EQ(rates.Gaps()[static_cast<int>(FrameType::Angle)], 1u);
  EXPECT_EQ(rates.Gaps()[static_cast<int>(FrameType::Gyro)], 1u);
  EXPECT_EQ(rates.GapTotal(), 2u);
  rates.Reset();
  EXPECT_EQ(rates.GapTotal(), 0u);
  EXPECT_EQ(rates.Rates()[static_cast<int>(FrameType::Angle)].frames, 0u);
  // Noise and a failed check are no frames.
  Bytes noisy = {0x00, 0xA7, 0x55};
  Bytes bad = sim::EncodeTriple(FrameType::Angle, 1, 2, 3);
  bad.back() ^= 0xFF;
  noisy.insert(noisy.end(), bad.begin(), bad.end());
  rates.AddRead(noisy, kMs, 115200);
  EXPECT_EQ(rates.Rates()[static_cast<int>(FrameType::Angle)].frames, 0u);
}

// The line going on from elsewhere (a replay's jump): the start of a frame cut by the last read
// is not completed by the next read's bytes, which here would pass the check with it.
TEST(LiveRates, DroppedKeptBytesAreNotJoinedToTheNextRead) {
  const Bytes frame = sim::EncodeTriple(FrameType::Angle, 12345, 2, 3);
  const Bytes start(frame.begin(), frame.begin() + 6);
  // Five bytes whose check, with the start's, is right: a frame the module never sent.
  const Bytes end = {0, 0, 0, 0, static_cast<std::uint8_t>(frame[4] ^ frame[5])};
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "kept");
    LiveRates rates;
    rates.AddRead(start, 50 * kMs, 115200);
    if (drop) rates.DropKeptBytes();
    rates.AddRead(end, 100 * kMs, 115200);
    EXPECT_EQ(rates.Rates()[static_cast<std::size_t>(FrameType::Angle)].frames, drop ? 0u : 1u);
  }
}

}  // namespace
}  // namespace tolvane::record
