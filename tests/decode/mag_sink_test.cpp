// The receive tick's Mag sink: every intact Mag frame of a read reaches it, and the scan's
// readouts, history and counters are the same with it as without.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "decode/receive_tick.h"
#include "sim/frame_encoder.h"
#include "sim/stream_builder.h"

namespace tolvane::decode {
namespace {

using Triple = std::tuple<int, int, int>;

TEST(MagSink, SeesEveryIntactMagFrameAndChangesNothingElse) {
  // Mag frames among the others, a broken one, noise and a Mag frame inside a longer run.
  std::vector<std::uint8_t> stream;
  std::vector<Triple> expected;
  for (int i = 0; i < 400; ++i) {
    const auto x = static_cast<std::int16_t>(7 * i - 1000), y = static_cast<std::int16_t>(-3 * i),
               z = static_cast<std::int16_t>(i % 50);
    auto mag = sim::EncodeTriple(FrameType::Mag, x, y, z);
    if (i % 37 == 5) {
      mag[7] ^= 0x40;  // fails its check
    } else {
      expected.emplace_back(x, y, z);
    }
    stream.insert(stream.end(), mag.begin(), mag.end());
    const auto acc = sim::EncodeTriple(FrameType::Acc, 1, 2, 4096);
    stream.insert(stream.end(), acc.begin(), acc.end());
    if (i % 11 == 0) sim::AppendNoise(stream, 9, i, true);
  }
  struct Case {
    const char* name;
    bool counters;
    std::size_t readSize;  // one read, or reads cut at frame boundaries of this many bytes
  };
  const Case cases[] = {
      {"one read, counting", true, 0},
      {"one read, not counting", false, 0},
      {"reads of 50 bytes, counting", true, 50},
      {"reads of 50 bytes, not counting", false, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto historyA = std::make_unique<SampleHistory>(), historyB = std::make_unique<SampleHistory>();
    Readouts readoutsA('.'), readoutsB('.');
    Receiver withSink(*historyA, readoutsA), without(*historyB, readoutsB);
    LinkCounters countersA, countersB;
    if (c.counters) {
      withSink.SetCounters(&countersA);
      without.SetCounters(&countersB);
    }
    std::vector<Triple> seen;
    withSink.SetMagSink(
        [&](std::int16_t x, std::int16_t y, std::int16_t z) { seen.emplace_back(x, y, z); });
    const std::size_t step = c.readSize ? c.readSize : stream.size();
    std::uint32_t now = 0;
    for (std::size_t at = 0; at < stream.size(); at += step, now += 50) {
      const std::span<const std::uint8_t> read(stream.data() + at,
                                               std::min(step, stream.size() - at));
      withSink.Receive(read, now);
      without.Receive(read, now);
    }
    if (c.readSize == 0) {
      EXPECT_EQ(seen, expected);
    } else {
      // A later frame cut by the end of a read is passed over, as the scan does; each read
      // loses at most one.
      EXPECT_GE(seen.size() + stream.size() / step + 1, expected.size());
      EXPECT_LE(seen.size(), expected.size());
    }
    EXPECT_EQ(historyA->sampleIndex, historyB->sampleIndex);
    for (int g = 0; g < kGroupCount; ++g)
      for (int row = 0; row < 64; ++row)
        ASSERT_EQ(historyA->histX(g, row), historyB->histX(g, row));
    for (int g = 0; g < Readouts::kGroups; ++g)
      for (int a = 0; a < Readouts::kAxes; ++a)
        EXPECT_EQ(readoutsA.Caption(g, a), readoutsB.Caption(g, a));
    EXPECT_EQ(CountersJson(countersA), CountersJson(countersB));
  }
}

}  // namespace
}  // namespace tolvane::decode
