// The live collector as a sink of the line's frame stream: frames collected and each type's
// rate from the frames' fitted times, whatever the reads, a stall or a restart of the stream.
#include "analysis/live_collector.h"

#include <gtest/gtest.h>

#include "record/frame_stream.h"
#include "sim/frame_encoder.h"
#include "sim/stream_builder.h"

namespace tolvane::analysis {
namespace {

using decode::FrameType;
constexpr std::int64_t kMs = 1000000;

/// The collector attached to a stream, as the main window attaches it.
struct Line {
  record::FrameStream stream;
  LiveCollector live;
  Line() {
    stream.AddSink(record::FrameTypes::All(), [this](const record::Frame& frame) {
      live.Take(frame, stream.Clock(frame.type).State());
    });
  }
};

TEST(LiveCollector, RatesPerTypeFromTheFramesTimes) {
  struct Case {
    double gyroHz, combinedHz;
    std::int64_t readMs;   // frames of this long in one read: a x16 replay's reads hold 800 ms
    std::int64_t startNs;  // of the arrival clock
  };
  for (const Case c : {Case{100, 0, 50, 0}, Case{50, 20, 50, std::int64_t{1} << 50},
                       Case{200, 10, 800, 12345}, Case{100, 0, 1000, 0}}) {
    SCOPED_TRACE(std::to_string(c.gyroHz) + " Hz, reads of " + std::to_string(c.readMs) + " ms");
    sim::FrameMix mix = sim::FrameMix::None();
    mix[FrameType::Gyro] = c.gyroHz;
    mix[FrameType::Combined] = c.combinedHz;
    sim::StreamBuilder builder(sim::MotionModel(1), mix);
    Line line;
    std::vector<std::uint8_t> bytes;
    for (std::int64_t ms = c.readMs; ms <= 20000; ms += c.readMs) {  // twenty seconds
      bytes.clear();
      builder.AppendUntil(static_cast<double>(ms) / 1000.0, bytes);
      line.stream.Push(bytes, c.startNs + ms * kMs);
      if (ms == 500) {
        const FrameSeries* g = line.live.collector().Find(Quantity::Gyro, FrameType::Gyro);
        ASSERT_TRUE(g);
        EXPECT_FALSE(line.live.RateHz(*g)) << "less than a second measured";
      }
    }
    const FrameSeries* g = line.live.collector().Find(Quantity::Gyro, FrameType::Gyro);
    ASSERT_TRUE(g && line.live.RateHz(*g));
    EXPECT_EQ(g->size(), builder.framesBuilt()[static_cast<std::size_t>(FrameType::Gyro)]);
    EXPECT_NEAR(*line.live.RateHz(*g), c.gyroHz, c.gyroHz * 0.005);
    EXPECT_NEAR(static_cast<double>(line.live.ElapsedMs()), 20000.0 - c.readMs, c.readMs);
    const FrameSeries* combined = line.live.collector().Find(Quantity::Gyro, FrameType::Combined);
    if (c.combinedHz > 0) {
      ASSERT_TRUE(combined && line.live.RateHz(*combined));
      EXPECT_NEAR(*line.live.RateHz(*combined), c.combinedHz, c.combinedHz * 0.005);
      const FrameSeries* angle = line.live.collector().Find(Quantity::Angle, FrameType::Combined);
      ASSERT_TRUE(angle);
      EXPECT_EQ(line.live.RateHz(*angle), line.live.RateHz(*combined)) << "one frame, one rate";
    } else {
      EXPECT_FALSE(combined);
    }
  }
}

// A stall of the line is a gap the clock judges, and a restart of the stream (a replay's jump,
// here back in time) is no time at all: neither slows the rate, and the frames go on joining
// the series.
TEST(LiveCollector, AStallOrARestartCountsNoTime) {
  sim::FrameMix mix = sim::FrameMix::None();
  mix[FrameType::Gyro] = 100;
  sim::StreamBuilder builder(sim::MotionModel(2), mix);
  Line line;
  std::vector<std::uint8_t> bytes;
  std::int64_t clockMs = 0;
  const auto read = [&](std::int64_t seconds) {
    for (std::int64_t i = 0; i < seconds * 20; ++i) {
      clockMs += 50;
      bytes.clear();
      builder.AppendUntil(builder.position() + 0.05, bytes);
      line.stream.Push(bytes, clockMs * kMs);
    }
  };
  read(10);
  clockMs += 30000;  // the module stalls for 30 s, then goes on
  read(10);
  line.stream.Restart();
  clockMs -= 25000;  // a jump back: the clock goes back too
  read(10);
  const FrameSeries* g = line.live.collector().Find(Quantity::Gyro, FrameType::Gyro);
  ASSERT_TRUE(g && line.live.RateHz(*g));
  EXPECT_EQ(g->size(), builder.framesBuilt()[static_cast<std::size_t>(FrameType::Gyro)]);
  EXPECT_EQ(line.stream.Clock(FrameType::Gyro).State().gaps, 0u) << "restarted after the stall";
  EXPECT_EQ(line.stream.Clock(FrameType::Gyro).State().frames, 1000u);
  EXPECT_NEAR(*line.live.RateHz(*g), 100.0, 0.5);
  // 30 s of frames and the stall, less the restarts' first reads.
  EXPECT_NEAR(static_cast<double>(line.live.ElapsedMs()), 60000.0, 200.0);
}

}  // namespace
}  // namespace tolvane::analysis
