// Encoder-built streams with noise and broken frames, checked against what the encoder put in.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decode/link_counters.h"
#include "decode/receive_tick.h"
#include "sim/frame_encoder.h"
#include "support/counted_receiver.h"

namespace tolvane::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::int16_t RandomInt16(std::mt19937& rng) {
  return static_cast<std::int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(rng));
}

// The same receive path with the counters beside it, as the viewer counts. Every read goes to
// it too; counting must change nothing it writes.
struct CountingTwin {
  std::unique_ptr<SampleHistory> history = std::make_unique<SampleHistory>();
  Readouts readouts;
  testsupport::CountedReceiver line{*history, readouts};
  Receiver& rx = line.rx;
  const LinkCounters& counters = line.counters;

  // Reads as `original` did, then compares the readouts and the row index.
  void Follow(std::span<const std::uint8_t> read, std::uint32_t nowMs, const Receiver& original,
              const SampleHistory& originalHistory, const Readouts& originalReadouts) {
    line.Receive(read, nowMs);
    rx.MarkDrawn(original.lastDrawTime);
    ASSERT_EQ(history->sampleIndex, originalHistory.sampleIndex);
    ASSERT_TRUE(std::equal(rx.KeptBytes().begin(), rx.KeptBytes().end(),
                           original.KeptBytes().begin(), original.KeptBytes().end()));
    for (int r = 0; r < Readouts::kGrid1Rows; ++r) {
      for (int c = 0; c < Readouts::kGrid1Cols; ++c) {
        ASSERT_EQ(readouts.Grid1(r, c), originalReadouts.Grid1(r, c));
      }
    }
    for (int r = 0; r < Readouts::kGrid2Rows; ++r) {
      for (int c = 0; c < Readouts::kGrid2Cols; ++c) {
        ASSERT_EQ(readouts.Grid2(r, c), originalReadouts.Grid2(r, c));
      }
    }
    for (int g = 0; g < Readouts::kGroups; ++g) {
      for (int a = 0; a < Readouts::kAxes; ++a) {
        ASSERT_EQ(readouts.Caption(g, a), originalReadouts.Caption(g, a));
      }
    }
    ASSERT_EQ(counters.bytesReceived,
              counters.frameBytes + counters.noFrameBytes + line.count.PendingBytes());
  }

  // The whole history, every row.
  void ExpectSameHistory(const SampleHistory& original) const {
    for (int row = 0; row < HistoryTable::kRows; ++row) {
      for (int g = 0; g < kGroupCount; ++g) {
        ASSERT_EQ(history->histX(g, row), original.histX(g, row)) << "row " << row;
        ASSERT_EQ(history->histY(g, row), original.histY(g, row)) << "row " << row;
        ASSERT_EQ(history->histZ(g, row), original.histZ(g, row)) << "row " << row;
      }
    }
  }
};

void AppendNoise(Bytes& out, std::mt19937& rng, int maxLength) {
  const int n = std::uniform_int_distribution<int>(0, maxLength)(rng);
  for (int k = 0; k < n; ++k) {
    std::uint8_t b = static_cast<std::uint8_t>(rng());
    if (b == kFrameHeader) b = 0x00;  // noise never fakes a header
    out.push_back(b);
  }
}

// Each tick reads noise, broken frames and one intact frame of every type in random order; the
// row of that tick and the readouts must hold the values of the last frame that wrote them.
TEST(Streams, EveryStretchDecodesItsFramesAmongNoise) {
  std::mt19937 rng(20261224);
  auto history = std::make_unique<SampleHistory>();
  Readouts readouts;
  Receiver rx(*history, readouts);
  CountingTwin twin;
  constexpr int kTicks = 300;
  for (int tick = 0; tick < kTicks; ++tick) {
    std::vector<FrameType> order;
    for (std::size_t t = 0; t < kFrameTypeCount; ++t) order.push_back(static_cast<FrameType>(t));
    std::shuffle(order.begin(), order.end(), rng);

    Bytes read;
    double want[4][3];  // group, axis: the last value written
    bool written[4] = {};
    // The row starts as the carry of the previous row.
    const int row = history->sampleIndex;
    const int previous = SampleHistory::PreviousRow(row);
    for (int g = 0; g < 4; ++g) {
      want[g][0] = history->histX(g, previous);
      want[g][1] = history->histY(g, previous);
      want[g][2] = history->histZ(g, previous);
    }
    sim::RawReading last;
    for (FrameType type : order) {
      sim::RawReading reading;
      for (int a = 0; a < 3; ++a) {
        reading.angle[a] = RandomInt16(rng);
        reading.gyro[a] = RandomInt16(rng);
        reading.acc[a] = RandomInt16(rng);
        reading.mag[a] = RandomInt16(rng);
      }
      reading.temperature = RandomInt16(rng);
      reading.pressure = static_cast<std::int32_t>(rng());
      reading.altitude = static_cast<std::int32_t>(rng());
      AppendNoise(read, rng, 30);
      if (rng() % 2) {  // a broken copy first: it must not hide the intact frame
        Bytes broken = sim::EncodeFrame(type, reading);
        broken.back() ^= 0x10;
        read.insert(read.end(), broken.begin(), broken.end());
        AppendNoise(read, rng, 5);
      }
      sim::EncodeFrame(type, reading, read, static_cast<std::uint8_t>(rng()));
      auto set = [&](int g, const std::int16_t* v) {
        for (int a = 0; a < 3; ++a) want[g][a] = v[a];
        written[g] = true;
      };
      switch (type) {
        case FrameType::Combined:
          set(0, reading.angle);
          set(1, reading.gyro);
          set(2, reading.acc);
          break;
        case FrameType::Angle:
          set(0, reading.angle);
          break;
        case FrameType::Gyro:
          set(1, reading.gyro);
          break;
        case FrameType::Acc:
          set(2, reading.acc);
          break;
        case FrameType::Mag:
          set(3, reading.mag);
          break;
        case FrameType::PressTemp:
          last.temperature = reading.temperature;
          last.pressure = reading.pressure;
          break;
        case FrameType::Alt:
          last.altitude = reading.altitude;
          break;
      }
    }
    ASSERT_LT(read.size(), 691u);
    rx.Receive(read, static_cast<std::uint32_t>(tick * 50));
    rx.MarkDrawn(static_cast<std::uint32_t>(tick * 50));
    twin.Follow(read, static_cast<std::uint32_t>(tick * 50), rx, *history, readouts);
    ASSERT_EQ(history->sampleIndex, (tick == 0) ? 0 : row + 1) << "tick " << tick;
    for (int g = 0; g < 4; ++g) {
      ASSERT_TRUE(written[g]);
      EXPECT_EQ(history->histX(g, row), want[g][0]) << "tick " << tick << " group " << g;
      EXPECT_EQ(history->histY(g, row), want[g][1]) << "tick " << tick << " group " << g;
      EXPECT_EQ(history->histZ(g, row), want[g][2]) << "tick " << tick << " group " << g;
      EXPECT_EQ(readouts.Caption(g, 1), FormatCaption('Y', want[g][1], '.'));
    }
    EXPECT_EQ(readouts.Grid1(1, 1), FormatGeneral(last.pressure, '.'));
    EXPECT_EQ(readouts.Grid1(2, 1), FormatGeneral(last.temperature / 10.0, '.'));
    EXPECT_EQ(readouts.Grid1(0, 1), FormatFixed(last.altitude / 100.0, 2, '.'));
    if (testing::Test::HasFailure()) break;
  }
  twin.ExpectSameHistory(*history);
  // Every type once a tick, intact; a broken copy before some.
  EXPECT_EQ(twin.counters.IntactTotal(), std::uint64_t{kTicks} * kFrameTypeCount);
  EXPECT_GT(twin.counters.FailedTotal(), std::uint64_t{kTicks} / 4);
}

// Reads of random sizes cut frames anywhere; every frame still arrives once and in order.
TEST(Streams, RandomReadSizesLoseNoFrame) {
  std::mt19937 rng(7);
  Bytes stream;
  std::vector<int> sentAngles, sentMags;
  for (int k = 0; k < 2000; ++k) {
    const std::int16_t v = RandomInt16(rng);
    const bool angle = k % 2 == 0;
    (angle ? sentAngles : sentMags).push_back(v);
    const auto frame = sim::EncodeTriple(angle ? FrameType::Angle : FrameType::Mag, v, 0, 0);
    stream.insert(stream.end(), frame.begin(), frame.end());
    stream.insert(stream.end(), 25 - frame.size(), 0x00);  // one frame every 25 bytes
  }
  auto history = std::make_unique<SampleHistory>();
  Readouts readouts;
  Receiver rx(*history, readouts);
  CountingTwin twin;
  readouts.TakeChanges();
  std::vector<int> gotAngles, gotMags;
  const std::uint64_t angleBit = std::uint64_t{1} << (Readouts::kCaptionBit + 0);
  const std::uint64_t magBit = std::uint64_t{1} << (Readouts::kCaptionBit + 9);
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::size_t n =
        std::min<std::size_t>(std::uniform_int_distribution<int>(0, 40)(rng), stream.size() - at);
    const std::span<const std::uint8_t> read(stream.data() + at, n);
    const std::uint32_t now = rx.lastDrawTime;
    rx.Receive(read, now);
    twin.Follow(read, now, rx, *history, readouts);
    at += n;
    const std::uint64_t changed = readouts.TakeChanges();
    if (changed & angleBit) gotAngles.push_back(std::stoi(readouts.Caption(0, 0).substr(3)));
    if (changed & magBit) gotMags.push_back(std::stoi(readouts.Caption(3, 0).substr(3)));
  }
  EXPECT_EQ(gotAngles, sentAngles);
  EXPECT_EQ(gotMags, sentMags);
  twin.ExpectSameHistory(*history);
  // Every frame was decoded once: each counted once, none failed.
  EXPECT_EQ(twin.counters.IntactTotal(), 2000u);
  EXPECT_EQ(twin.counters.FailedTotal(), 0u);
}

}  // namespace
}  // namespace tolvane::decode
