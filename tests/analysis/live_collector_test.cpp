// The live collector on a made-up clock: frames counted and their rates measured per type.
#include "analysis/live_collector.h"

#include <gtest/gtest.h>

#include "sim/frame_encoder.h"
#include "sim/stream_builder.h"

namespace tolvane::analysis {
namespace {

using decode::FrameType;

TEST(LiveCollector, RatesPerTypeFromTheTicksClock) {
  struct Case {
    double gyroHz, combinedHz;
    std::uint32_t startMs;  // near the counter's wrap too
  };
  for (const Case c : {Case{100, 0, 0}, Case{50, 20, 0xFFFFF000u}, Case{200, 10, 12345}}) {
    sim::FrameMix mix = sim::FrameMix::None();
    mix[FrameType::Gyro] = c.gyroHz;
    mix[FrameType::Combined] = c.combinedHz;
    sim::StreamBuilder builder(sim::MotionModel(1), mix);
    LiveCollector live;
    std::vector<std::uint8_t> bytes;
    for (int tick = 0; tick <= 200; ++tick) {  // ten seconds of 50 ms ticks
      bytes.clear();
      builder.AppendUntil(tick * 0.05, bytes);
      live.Feed(bytes, c.startMs + static_cast<std::uint32_t>(tick * 50));
      if (tick == 10) {
        const FrameSeries* g = live.collector().Find(Quantity::Gyro, FrameType::Gyro);
        ASSERT_TRUE(g);
        EXPECT_FALSE(live.RateHz(*g)) << "less than a second measured";
      }
    }
    EXPECT_EQ(live.ElapsedMs(), 10000u);
    // A read holds up to one tick's frames: over ten seconds that is half a per cent.
    const double tolerance = 0.05 / 9.9 * 1.1;
    const FrameSeries* g = live.collector().Find(Quantity::Gyro, FrameType::Gyro);
    ASSERT_TRUE(g && live.RateHz(*g));
    EXPECT_NEAR(*live.RateHz(*g), c.gyroHz, c.gyroHz * tolerance);
    const FrameSeries* combined = live.collector().Find(Quantity::Gyro, FrameType::Combined);
    if (c.combinedHz > 0) {
      ASSERT_TRUE(combined && live.RateHz(*combined));
      EXPECT_NEAR(*live.RateHz(*combined), c.combinedHz, c.combinedHz * tolerance);
    } else {
      EXPECT_FALSE(combined);
    }
  }
}

// The line going on from elsewhere (a replay's jump): the start of a frame cut by the last read
// is not completed by the next read's bytes, which here would pass the check with it; what was
// collected before stays.
TEST(LiveCollector, DroppedKeptBytesAreNotJoinedToTheNextRead) {
  const std::vector<std::uint8_t> frame = sim::EncodeTriple(FrameType::Gyro, 12345, 2, 3);
  std::vector<std::uint8_t> first = frame;  // one whole frame, then a cut one
  first.insert(first.end(), frame.begin(), frame.begin() + 6);
  const std::vector<std::uint8_t> end = {0, 0, 0, 0,
                                         static_cast<std::uint8_t>(frame[4] ^ frame[5])};
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "kept");
    LiveCollector live;
    live.Feed(first, 0);
    if (drop) live.DropKeptBytes();
    live.Feed(end, 50);
    EXPECT_EQ(live.collector().FramesFound(), drop ? 1u : 2u);
    EXPECT_EQ(live.collector().BytesFed(), first.size() + end.size());
  }
}

}  // namespace
}  // namespace tolvane::analysis
