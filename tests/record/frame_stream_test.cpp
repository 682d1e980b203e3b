// The one frame scan: the same frames for every split of a mixed stream as the capture
// reader's scanner finds, sinks by type, stops and restarts, and the frames' fitted times.
#include "record/frame_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "decode/csv.h"
#include "sim/frame_encoder.h"
#include "sim/stream_builder.h"
#include "support/frame_csv.h"

namespace tolvane::record {
namespace {

using decode::FrameType;
using Bytes = std::vector<std::uint8_t>;
constexpr std::int64_t kMs = 1'000'000;

/// A frame as compared between scans: type, offset and bytes.
struct Found {
  FrameType type;
  std::uint64_t offset;
  Bytes bytes;
  std::int64_t arrivalNs;
  bool operator==(const Found&) const = default;
};

/// The module's frames mixed with noise (headers among it), cut frames, frames with a broken
/// check, and frames whose header lies inside another frame.
Bytes MixedStream() {
  sim::FrameMix mix;
  mix[FrameType::Combined] = 20;
  Bytes clean = sim::BuildStream(sim::MotionModel(), mix, 2.0, {.varyFiller = true});
  Bytes out;
  std::size_t at = 0;
  for (std::uint64_t k = 0; at < clean.size(); ++k) {
    const std::size_t n = std::min<std::size_t>(clean.size() - at, 37 + (k * 53) % 211);
    out.insert(out.end(), clean.begin() + static_cast<std::ptrdiff_t>(at),
               clean.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    switch (k % 5) {
      case 0:
        sim::AppendNoise(out, 1 + k % 30, k);  // may hold headers
        break;
      case 1: {  // a cut frame: its header and part of its body
        const Bytes f = sim::EncodeTriple(FrameType::Gyro, 1, 2, static_cast<std::int16_t>(k));
        out.insert(out.end(), f.begin(), f.begin() + static_cast<std::ptrdiff_t>(3 + k % 7));
        break;
      }
      case 2: {  // a broken check
        Bytes f = sim::EncodeTriple(FrameType::Mag, 4, 5, 6);
        sim::FlipPayloadBit(f, k);
        out.insert(out.end(), f.begin(), f.end());
        break;
      }
      case 3: {  // a Combined header whose frame never comes, hiding a whole Acc frame
        out.insert(out.end(), {0xA7, 0x00, 0x60, 0x00, 0x00});
        const Bytes f = sim::EncodeTriple(FrameType::Acc, 7, 8, 9);
        out.insert(out.end(), f.begin(), f.end());
        break;
      }
      default:
        out.push_back(0xA7);
        break;
    }
  }
  // The stream ends inside a Combined frame that holds a whole Angle frame.
  out.insert(out.end(), {0xA7, 0x00, 0x60, 0x00, 0x00, 0x01});
  const Bytes angle = sim::EncodeTriple(FrameType::Angle, 1, 1, 1);
  out.insert(out.end(), angle.begin(), angle.end());
  return out;
}

/// Pushes `bytes` in blocks of the sizes `cuts` (cycled), block k arriving at k ms, then
/// finishes; the frames each sink call saw.
std::vector<Found> StreamFrames(const Bytes& bytes, const std::vector<std::size_t>& cuts) {
  FrameStream stream;
  std::vector<Found> found;
  stream.AddSink(FrameTypes::All(), [&](const Frame& f) {
    found.push_back({f.type, f.offset, Bytes(f.bytes.begin(), f.bytes.end()), f.arrivalNs});
  });
  std::size_t at = 0;
  for (std::size_t k = 0; at < bytes.size(); ++k) {
    const std::size_t n = std::min(cuts[k % cuts.size()], bytes.size() - at);
    EXPECT_TRUE(stream.Push(std::span(bytes).subspan(at, n), static_cast<std::int64_t>(k) * kMs));
    EXPECT_LT(stream.HeldBytes(), decode::kMaxFrameLength);
    at += n;
  }
  EXPECT_TRUE(stream.Finish());
  EXPECT_EQ(stream.HeldBytes(), 0u);
  EXPECT_EQ(stream.NextOffset(), bytes.size());
  return found;
}

/// The arrival each frame must have: that of the block holding its last byte.
std::int64_t BlockArrival(std::uint64_t lastByte, const std::vector<std::size_t>& cuts) {
  std::uint64_t end = 0;
  for (std::size_t k = 0;; ++k) {
    end += cuts[k % cuts.size()];
    if (lastByte < end) return static_cast<std::int64_t>(k) * kMs;
  }
}

TEST(FrameStream, EverySplitFindsTheFramesOfTheFrameCsv) {
  const Bytes bytes = MixedStream();
  // The frame CSV's scan of the whole buffer, the reference.
  std::vector<Found> reference;
  testsupport::WriteFrameCsv(bytes, [&](std::string_view line) {
    if (line.substr(0, 6) == "offset") return true;
    const std::uint64_t offset = std::stoull(std::string(line));
    const std::optional<FrameType> type = decode::FrameTypeFromByte(bytes.at(offset + 2));
    EXPECT_TRUE(type.has_value());
    const Bytes frame(
        bytes.begin() + static_cast<std::ptrdiff_t>(offset),
        bytes.begin() + static_cast<std::ptrdiff_t>(offset + decode::FrameLength(*type)));
    reference.push_back({*type, offset, frame, 0});
    return true;
  });
  ASSERT_GT(reference.size(), 400u);
  // The stream sees the frames hidden behind the cut Combined headers, at the end too.
  EXPECT_EQ(reference.back().type, FrameType::Angle);
  const std::vector<std::vector<std::size_t>> splits{{bytes.size()},
                                                     {1},
                                                     {2},
                                                     {3},
                                                     {5},
                                                     {10},
                                                     {11},
                                                     {12},
                                                     {23},
                                                     {24},
                                                     {25},
                                                     {64},
                                                     {691},
                                                     {4096},
                                                     {1, 23, 2, 24, 7, 300, 11, 13},
                                                     {50, 1, 1, 1, 200}};
  for (const auto& cuts : splits) {
    SCOPED_TRACE("blocks of " + std::to_string(cuts[0]) + (cuts.size() > 1 ? " and more" : ""));
    std::vector<Found> found = StreamFrames(bytes, cuts);
    for (Found& f : found) {
      ASSERT_EQ(f.arrivalNs, BlockArrival(f.offset + f.bytes.size() - 1, cuts))
          << "frame at " << f.offset;
      f.arrivalNs = 0;
    }
    EXPECT_EQ(found, reference);
  }
}

TEST(FrameStream, SinksGetTheTypesTheyAskedForInTheirOrder) {
  Bytes bytes = sim::EncodeTriple(FrameType::Gyro, 1, 2, 3);
  for (const FrameType t : {FrameType::Acc, FrameType::Mag, FrameType::Gyro, FrameType::Alt}) {
    const Bytes f = sim::EncodeFrame(t, sim::RawReading{});
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  FrameStream stream;
  std::vector<std::string> calls;
  const auto log = [&](std::string name) {
    return
        [&calls, name](const Frame& f) { calls.push_back(name + ":" + std::to_string(f.offset)); };
  };
  stream.AddSink({FrameType::Gyro}, log("gyro"));
  const auto all = stream.AddSink(FrameTypes::All(), log("all"));
  stream.AddSink({FrameType::Mag, FrameType::Alt}, log("mag+alt"));
  stream.AddSink({}, log("none"));
  ASSERT_TRUE(stream.Push(bytes, 0));
  const std::vector<std::string> expected{"gyro:0",  "all:0",  "all:11", "all:22",    "mag+alt:22",
                                          "gyro:33", "all:33", "all:44", "mag+alt:44"};
  EXPECT_EQ(calls, expected);
  calls.clear();
  stream.RemoveSink(all);
  stream.RemoveSink(all);  // unknown now: nothing
  ASSERT_TRUE(stream.Push(bytes, 0));
  EXPECT_EQ(calls, (std::vector<std::string>{"gyro:55", "mag+alt:77", "gyro:88", "mag+alt:99"}));
}

TEST(FrameStream, ASinkMayAddRemoveAndStop) {
  Bytes bytes;
  for (int k = 0; k < 6; ++k) {
    const Bytes f = sim::EncodeTriple(FrameType::Angle, static_cast<std::int16_t>(k), 0, 0);
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  FrameStream stream;
  std::vector<std::string> calls;
  FrameStream::SinkId self = 0;
  FrameStream::SinkId later = 0;
  self = stream.AddSink(FrameTypes::All(), [&](const Frame& f) {
    calls.push_back("self:" + std::to_string(f.offset));
    if (f.offset == 11) {
      // Added now: called from the next frame on.
      later = stream.AddSink(FrameTypes::All(), [&](const Frame& g) {
        calls.push_back("later:" + std::to_string(g.offset));
        if (g.offset == 44) stream.Stop();
      });
    }
    if (f.offset == 22) stream.RemoveSink(self);  // itself, during its call
  });
  stream.AddSink(FrameTypes::All(),
                 [&](const Frame& f) { calls.push_back("tail:" + std::to_string(f.offset)); });
  EXPECT_FALSE(stream.Push(bytes, 5 * kMs)) << "a sink stopped it";
  const std::vector<std::string> expected{"self:0",   "tail:0",  "self:11",  "tail:11",
                                          "self:22",  "tail:22", "later:22", "tail:33",
                                          "later:33", "tail:44", "later:44"};
  EXPECT_EQ(calls, expected);
  // The rest of the block was dropped and the stream starts afresh, offsets going on.
  EXPECT_EQ(stream.HeldBytes(), 0u);
  EXPECT_EQ(stream.NextOffset(), bytes.size());
  EXPECT_EQ(stream.Clock(FrameType::Angle).State().frames, 0u);
  calls.clear();
  stream.RemoveSink(later);
  EXPECT_TRUE(stream.Push(std::span(bytes).subspan(0, 11), 6 * kMs));
  EXPECT_EQ(calls, (std::vector<std::string>{"tail:66"}));
}

TEST(FrameStream, RestartDropsACutFrameAndStartsTheClocksAgain) {
  const Bytes gyro = sim::EncodeTriple(FrameType::Gyro, 1, 2, 3);
  FrameStream stream;
  std::vector<Frame> found;  // bytes left out: they live during the call only
  stream.AddSink(FrameTypes::All(), [&](const Frame& f) {
    found.push_back(f);
    found.back().bytes = {};
  });
  ASSERT_TRUE(stream.Push(gyro, 100 * kMs));
  ASSERT_TRUE(stream.Push(std::span(gyro).subspan(0, 6), 150 * kMs));
  EXPECT_EQ(stream.HeldBytes(), 6u);
  // Without the restart the rest would complete the frame; after it, the rest is noise.
  stream.Restart(1000);
  EXPECT_EQ(stream.HeldBytes(), 0u);
  EXPECT_EQ(stream.NextOffset(), 1000u);
  EXPECT_EQ(stream.Clock(FrameType::Gyro).State().frames, 0u);
  ASSERT_TRUE(stream.Push(std::span(gyro).subspan(6), 40 * kMs));
  ASSERT_TRUE(stream.Push(gyro, 50 * kMs));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].offset, 0u);
  EXPECT_EQ(found[1].offset, 1005u);
  // The clock started again: the time may lie before the times before the restart.
  EXPECT_EQ(found[0].timeNs, 100 * kMs);
  EXPECT_EQ(found[1].timeNs, 50 * kMs) << "the first of a new segment takes its arrival";
  stream.Restart();
  EXPECT_EQ(stream.NextOffset(), 1016u);
}

// Frames that end after the unclocked offset take their arrival and leave the clocks alone;
// those before it are clocked as ever.
TEST(FrameStream, FramesAfterTheUnclockedOffsetTakeTheirArrival) {
  const Bytes gyro = sim::EncodeTriple(FrameType::Gyro, 1, 2, 3);
  FrameStream stream;
  stream.SetUnclockedFrom(3 * gyro.size() + 5);  // inside the fourth frame
  std::vector<std::int64_t> times;
  stream.AddSink(FrameTypes::All(), [&](const Frame& f) { times.push_back(f.timeNs); });
  for (int k = 0; k < 6; ++k) ASSERT_TRUE(stream.Push(gyro, (100 + 10 * k) * kMs));
  ASSERT_EQ(times.size(), 6u);
  EXPECT_EQ(stream.Clock(FrameType::Gyro).State().frames, 3u);
  for (int k = 3; k < 6; ++k) EXPECT_EQ(times[static_cast<std::size_t>(k)], (100 + 10 * k) * kMs);
}

TEST(FrameStream, FramesReadInTicksGetTheirTypesFittedTimes) {
  // Gyro and Acc at 100 Hz, Mag at 50 Hz, read every 50 ms, each read up to 8 ms late.
  sim::FrameMix mix = sim::FrameMix::None();
  mix[FrameType::Gyro] = 100;
  mix[FrameType::Acc] = 100;
  mix[FrameType::Mag] = 50;
  sim::StreamBuilder builder(sim::MotionModel(), mix);
  FrameStream stream;
  struct Seen {
    std::int64_t arrivalNs, timeNs;
  };
  std::array<std::vector<Seen>, decode::kFrameTypeCount> seen;
  stream.AddSink({FrameType::Gyro, FrameType::Acc, FrameType::Mag}, [&](const Frame& f) {
    seen[static_cast<std::size_t>(f.type)].push_back({f.arrivalNs, f.timeNs});
  });
  Bytes read;
  std::uint64_t late = 12345;
  for (int tick = 1; tick <= 600; ++tick) {
    late = late * 6364136223846793005ull + 1442695040888963407ull;
    const std::int64_t readNs =
        tick * 50 * kMs + static_cast<std::int64_t>((late >> 33) % 8'000'000);
    read.clear();
    // What the module sent until a millisecond before the read (the last frame on the line).
    builder.AppendUntil(static_cast<double>(readNs - kMs) / 1e9, read);
    ASSERT_TRUE(stream.Push(read, readNs));
  }
  struct Case {
    FrameType type;
    double periodNs;
  };
  for (const Case& c :
       std::vector<Case>{{FrameType::Gyro, 10e6}, {FrameType::Acc, 10e6}, {FrameType::Mag, 20e6}}) {
    SCOPED_TRACE(std::string(sim::FrameTypeName(c.type)));
    const auto& s = seen[static_cast<std::size_t>(c.type)];
    ASSERT_EQ(s.size(), builder.framesBuilt()[static_cast<std::size_t>(c.type)]);
    double sum = 0, squares = 0;
    std::size_t n = 0;
    for (std::size_t k = 1; k < s.size(); ++k) {
      ASSERT_LE(s[k].timeNs, s[k].arrivalNs);
      ASSERT_GE(s[k].timeNs, s[k - 1].timeNs);
      if (s[k - 1].arrivalNs < 1000 * kMs) continue;  // the first second: the fit settles
      const double d = static_cast<double>(s[k].timeNs - s[k - 1].timeNs);
      sum += d;
      squares += d * d;
      ++n;
    }
    const double mean = sum / static_cast<double>(n);
    EXPECT_NEAR(mean, c.periodNs, c.periodNs * 0.001);
    EXPECT_LE(std::sqrt(squares / static_cast<double>(n) - mean * mean), 1e6);
    const ClockState state = stream.Clock(c.type).State();
    EXPECT_EQ(state.segments, 1u);
    EXPECT_EQ(state.gaps, 0u);
    EXPECT_NEAR(state.segment.perSecond, 1e9 / c.periodNs, 1e9 / c.periodNs * 0.001);
  }
  EXPECT_EQ(stream.Clock(FrameType::Angle).State().frames, 0u);
}

}  // namespace
}  // namespace tolvane::record
