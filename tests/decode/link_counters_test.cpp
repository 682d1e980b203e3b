// The receive path's counters over crafted streams, their JSON, and rates over the last second.
#include "decode/link_counters.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "decode/receive_tick.h"
#include "sim/frame_encoder.h"
#include "sim/stream_builder.h"
#include "support/counted_receiver.h"

namespace tolvane::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;
using PerType = std::array<std::uint64_t, kFrameTypeCount>;
using sim::EncodeTriple;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Head(Bytes bytes, std::size_t n) {
  bytes.resize(n);
  return bytes;
}

Bytes Tail(const Bytes& bytes, std::size_t from) {
  return Bytes(bytes.begin() + from, bytes.end());
}

PerType Per(std::initializer_list<std::pair<FrameType, std::uint64_t>> counts) {
  PerType out{};
  for (const auto& [type, n] : counts) out[static_cast<std::size_t>(type)] = n;
  return out;
}

Bytes Frame(FrameType type, std::int16_t seed = 1) {
  sim::RawReading r;
  for (int a = 0; a < 3; ++a) {
    r.angle[a] = static_cast<std::int16_t>(seed + a);
    r.gyro[a] = static_cast<std::int16_t>(seed * 3 + a);
    r.acc[a] = static_cast<std::int16_t>(seed * 5 + a);
    r.mag[a] = static_cast<std::int16_t>(seed * 7 + a);
  }
  r.temperature = 251;
  r.pressure = 101325;
  r.altitude = 12345;
  return sim::EncodeFrame(type, r);
}

Bytes Broken(Bytes frame, std::size_t bit = 0) {
  sim::FlipPayloadBit(frame, bit);
  return frame;
}

Bytes Noise(std::size_t n, std::uint64_t seed = 3) {
  Bytes out;
  sim::AppendNoise(out, n, seed, /*avoidHeader=*/true);
  return out;
}

// first, first + 1, ... : bytes that are no header and no type byte.
Bytes Counting(std::uint8_t first, std::size_t n) {
  Bytes out;
  for (std::size_t k = 0; k < n; ++k) out.push_back(static_cast<std::uint8_t>(first + k));
  return out;
}

Bytes EveryType() {
  Bytes out;
  for (std::size_t t = 0; t < kFrameTypeCount; ++t) {
    const Bytes f = Frame(static_cast<FrameType>(t));
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

struct Expected {
  std::uint64_t bytes = 0;
  PerType intact{};
  PerType failed{};
  std::uint64_t frameBytes = 0;
  std::uint64_t noFrameBytes = 0;
  std::size_t kept = 0;
  std::uint64_t byteCountRows = 0;
  std::uint64_t timeRows = 0;
};

struct Case {
  const char* name;
  std::vector<Bytes> reads;  ///< one tick each, 10 ms apart unless `stepMs` says otherwise
  Expected want;
  bool dropAtEnd = false;  ///< the port closes after the last read
  std::uint32_t stepMs = 10;
};

TEST(LinkCounters, CraftedStreams) {
  const Bytes angle = EncodeTriple(FrameType::Angle, 1234, -100, 9000);
  // An Angle frame whose payload holds a header followed by the Gyro type byte, and one whose
  // last field starts with a header.
  const Bytes headerInPayload = EncodeTriple(FrameType::Angle, 0x00A7, 0x0070, 0);
  const Bytes headerAtByte9 = EncodeTriple(FrameType::Angle, 0, 0, 0x00A7);
  const Bytes allHeaders(1000, kFrameHeader);

  const std::vector<Case> cases{
      {"every type intact",
       {EveryType()},
       {.bytes = 90,
        .intact = Per({{FrameType::Combined, 1},
                       {FrameType::Angle, 1},
                       {FrameType::Gyro, 1},
                       {FrameType::Acc, 1},
                       {FrameType::Mag, 1},
                       {FrameType::PressTemp, 1},
                       {FrameType::Alt, 1}}),
        .frameBytes = 90}},
      // The second is passed over unchecked by the scan; it still passed its check.
      {"later frame of a stretch",
       {Cat({angle, Bytes(3, 0x00), Frame(FrameType::Angle, 9)})},
       {.bytes = 25, .intact = Per({{FrameType::Angle, 2}}), .frameBytes = 22, .noFrameBytes = 3}},
      // Byte 23 of a Combined frame is covered by the check; a broken later frame of a seen type
      // counts as failed too.
      {"bad checks",
       {Cat({Broken(Frame(FrameType::Combined), 18 * 8), Broken(Frame(FrameType::Alt), 40), angle,
             Broken(Frame(FrameType::Angle, 5), 3)})},
       {.bytes = 57,
        .intact = Per({{FrameType::Angle, 1}}),
        .failed = Per({{FrameType::Combined, 1}, {FrameType::Alt, 1}, {FrameType::Angle, 1}}),
        .frameBytes = 11,
        .noFrameBytes = 46}},
      {"noise", {Noise(500)}, {.bytes = 500, .noFrameBytes = 500}},
      // An Angle frame cut after byte 6: its 11 bytes run into the Gyro frame behind it and the
      // check fails (D2^04^A7^00^70^00 = 01, not BE); the Gyro frame is still found.
      {"cut frame in the stream",
       {Cat({Head(angle, 7), Frame(FrameType::Gyro)})},
       {.bytes = 18,
        .intact = Per({{FrameType::Gyro, 1}}),
        .failed = Per({{FrameType::Angle, 1}}),
        .frameBytes = 11,
        .noFrameBytes = 7}},
      // A frame cut by the read end is kept and counted once, when the next read completes it.
      {"frame cut by the read end",
       {Cat({Noise(4), Head(angle, 5)}), Tail(angle, 5)},
       {.bytes = 15, .intact = Per({{FrameType::Angle, 1}}), .frameBytes = 11, .noFrameBytes = 4}},
      {"cut frame, then the port closes",
       {Cat({Noise(4), Head(angle, 5)})},
       {.bytes = 9, .noFrameBytes = 9},
       true},
      // A Combined frame's start whose bytes hold a whole Angle frame: the line goes on and
      // the Combined frame fails its check, the Angle frame inside it is found after it...
      {"frame inside a cut frame's bytes, the line goes on",
       {Cat({Head(Frame(FrameType::Combined), 3), angle, Noise(3)}), Noise(10)},
       {.bytes = 27,
        .intact = Per({{FrameType::Angle, 1}}),
        .failed = Per({{FrameType::Combined, 1}}),
        .frameBytes = 11,
        .noFrameBytes = 16}},
      // ... the port closes: the Combined frame never came whole, and its bytes are no frame's.
      {"frame inside a cut frame's bytes, then the port closes",
       {Cat({Head(Frame(FrameType::Combined), 3), angle, Noise(3)})},
       {.bytes = 17, .noFrameBytes = 17},
       true},
      // A later frame of a seen type cut by the read end: the scan moves past it, the counters
      // wait for its end.
      {"later frame cut by the read end",
       {Cat({angle, Head(angle, 6)}), Tail(angle, 6)},
       {.bytes = 22, .intact = Per({{FrameType::Angle, 2}}), .frameBytes = 22}},
      // Decoded first, passed over second: neither inner header counts as a frame.
      {"headers in payloads",
       {Cat({headerInPayload, headerInPayload, Counting(1, 11)})},
       {.bytes = 33, .intact = Per({{FrameType::Angle, 2}}), .frameBytes = 22, .noFrameBytes = 11}},
      // The payload of the passed-over frame starts a Gyro frame that the 5 zeros complete: the
      // scan decodes it, but it lies inside a counted frame and is no frame of its own.
      {"frame inside a passed-over frame",
       {Cat({angle, headerInPayload, Bytes(5, 0x00)})},
       {.bytes = 27, .intact = Per({{FrameType::Angle, 2}}), .frameBytes = 22, .noFrameBytes = 5}},
      // A header at byte 9 of a passed-over frame that ends the read: the scan keeps its last
      // two bytes, which still belong to that frame when the next read settles them.
      {"frame bytes kept past a passed-over frame",
       {Cat({angle, headerAtByte9}), Counting(1, 5)},
       {.bytes = 27, .intact = Per({{FrameType::Angle, 2}}), .frameBytes = 22, .noFrameBytes = 5}},
      // The last two headers wait for a type byte; index 691 ends a row.
      {"all 0xA7",
       {allHeaders},
       {.bytes = 1000, .noFrameBytes = 998, .kept = 2, .byteCountRows = 1}},
      {"all 0xA7, then the port closes",
       {allHeaders},
       {.bytes = 1000, .noFrameBytes = 1000, .byteCountRows = 1},
       true},
      // Advances at indexes 691 and 1382 of the first read; each later tick comes more than
      // 30 ms after the last redraw.
      {"rows by byte count and by time",
       {Bytes(1400, 0x00), Bytes(), Noise(10)},
       {.bytes = 1410, .noFrameBytes = 1410, .byteCountRows = 2, .timeRows = 2},
       false,
       40},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto history = std::make_unique<SampleHistory>();
    Readouts readouts;
    testsupport::CountedReceiver line(*history, readouts);
    const LinkCounters& counters = line.counters;
    std::uint32_t now = 0;
    for (const Bytes& read : c.reads) {
      line.Receive(read, now);
      line.rx.MarkDrawn(now);
      now += c.stepMs;
    }
    if (c.dropAtEnd) line.EndLine();
    const Expected& w = c.want;
    EXPECT_EQ(counters.bytesReceived, w.bytes);
    EXPECT_EQ(counters.framesIntact, w.intact);
    EXPECT_EQ(counters.framesFailed, w.failed);
    EXPECT_EQ(counters.frameBytes, w.frameBytes);
    EXPECT_EQ(counters.noFrameBytes, w.noFrameBytes);
    EXPECT_EQ(line.rx.KeptBytes().size(), w.kept);
    EXPECT_EQ(counters.byteCountRows, w.byteCountRows);
    EXPECT_EQ(counters.timeRows, w.timeRows);
    EXPECT_EQ(counters.bytesReceived,
              counters.frameBytes + counters.noFrameBytes + line.count.PendingBytes());
  }
}

// The counters of `stream` read as the pieces `cuts` makes of it (cut positions in increasing
// order), the line closed after the last read so that every byte is placed.
LinkCounters CountInReads(const Bytes& stream, const std::vector<std::size_t>& cuts,
                          SampleHistory& history) {
  Readouts readouts;
  testsupport::CountedReceiver line(history, readouts);
  LinkCounters& counters = line.counters;
  std::size_t from = 0;
  std::uint32_t now = 0;
  for (std::size_t k = 0; k <= cuts.size(); ++k) {
    const std::size_t to = k < cuts.size() ? cuts[k] : stream.size();
    line.Receive(std::span(stream).subspan(from, to - from), now += 10);
    line.rx.MarkDrawn(now);
    from = to;
  }
  line.EndLine();
  // Rows follow the scan, which depends on the reads; only the frame counts must not.
  counters.byteCountRows = counters.timeRows = 0;
  counters.lastBytesMs = counters.lastIntactMs = std::nullopt;
  return LinkCounters(counters);
}

// However the bytes are split into reads, the counters come out as for one read of them all.
TEST(LinkCounters, IndependentOfTheReads) {
  sim::StreamOptions varied;
  varied.varyFiller = true;
  const Bytes clean = sim::BuildStream(sim::MotionModel(), sim::FrameMix(), 1.0, varied);
  const Bytes angle = EncodeTriple(FrameType::Angle, 1234, -100, 9000);
  const Bytes headerInPayload = EncodeTriple(FrameType::Angle, 0x00A7, 0x0070, 0);
  // Frames of one type back to back, broken frames, a frame inside a frame, headers, noise.
  const Bytes crafted =
      Cat({angle, Frame(FrameType::Angle, 9), Broken(Frame(FrameType::Combined), 5), EveryType(),
           angle, headerInPayload, Bytes(5, 0x00), Bytes(3, kFrameHeader), Noise(7),
           Head(Frame(FrameType::Mag), 6), Frame(FrameType::Combined, 4), angle, Head(angle, 9)});
  struct Fixture {
    const char* name;
    Bytes stream;
  };
  const std::vector<Fixture> fixtures{
      {"the first 154 bytes of a clean stream", Head(clean, 154)},
      {"crafted", crafted},
  };
  auto history = std::make_unique<SampleHistory>();
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const LinkCounters whole = CountInReads(f.stream, {}, *history);
    ASSERT_GT(whole.IntactTotal(), 0u);
    for (std::size_t cut = 1; cut < f.stream.size(); ++cut) {
      SCOPED_TRACE(cut);
      ASSERT_EQ(CountersJson(CountInReads(f.stream, {cut}, *history)), CountersJson(whole));
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < f.stream.size(); ++cut) everyByte.push_back(cut);
    EXPECT_EQ(CountersJson(CountInReads(f.stream, everyByte, *history)), CountersJson(whole))
        << "one byte a read";
  }
  // The fixture of the fault: read as 150 + 4 bytes, the Mag frame that ends at byte 154 counts.
  const LinkCounters split = CountInReads(Head(clean, 154), {150}, *history);
  EXPECT_EQ(split.framesIntact[static_cast<std::size_t>(FrameType::Mag)], 3u);
  EXPECT_EQ(split.noFrameBytes, 0u);
  // Reads of every size up to 64 over a second of a clean line lose nothing.
  const std::array<std::uint64_t, kFrameTypeCount> built{0, 50, 50, 50, 50, 10, 10};
  for (std::size_t size = 1; size <= 64; ++size) {
    SCOPED_TRACE(size);
    std::vector<std::size_t> cuts;
    for (std::size_t at = size; at < clean.size(); at += size) cuts.push_back(at);
    const LinkCounters c = CountInReads(clean, cuts, *history);
    ASSERT_EQ(c.framesIntact, built);
    ASSERT_EQ(c.noFrameBytes, 0u);
    ASSERT_EQ(c.frameBytes, clean.size());
  }
}

TEST(LinkCounters, TimesOfTheLatestBytesAndFrame) {
  auto history = std::make_unique<SampleHistory>();
  Readouts readouts;
  testsupport::CountedReceiver line(*history, readouts);
  const LinkCounters& counters = line.counters;
  line.Receive(Noise(20), 50);
  EXPECT_EQ(counters.lastBytesMs, 50u);
  EXPECT_EQ(counters.lastIntactMs, std::nullopt);
  line.Receive(Frame(FrameType::Mag), 100);
  line.Receive(Broken(Frame(FrameType::Mag)), 200);
  line.Receive(Bytes(), 300);
  EXPECT_EQ(counters.lastBytesMs, 200u);
  EXPECT_EQ(counters.lastIntactMs, 100u);
  // Once the counters leave the stream, nothing is counted.
  line.count.Detach();
  line.Receive(Frame(FrameType::Mag), 400);
  EXPECT_EQ(counters.bytesReceived, 42u);
  EXPECT_EQ(counters.lastIntactMs, 100u);
}

TEST(LinkCounters, JsonObject) {
  LinkCounters c;
  c.bytesReceived = 1000;
  c.framesIntact[static_cast<std::size_t>(FrameType::Angle)] = 40;
  c.framesFailed[static_cast<std::size_t>(FrameType::Alt)] = 2;
  c.frameBytes = 440;
  c.noFrameBytes = 558;
  c.byteCountRows = 1;
  c.timeRows = 20;
  c.lastIntactMs = 950;
  EXPECT_EQ(CountersJson(c),
            "{\"bytes\":1000,\"frameBytes\":440,\"noFrameBytes\":558,"
            "\"intact\":{\"Combined\":0,\"Angle\":40,\"Gyro\":0,\"Acc\":0,\"Mag\":0,"
            "\"PressTemp\":0,\"Alt\":0},"
            "\"failed\":{\"Combined\":0,\"Angle\":0,\"Gyro\":0,\"Acc\":0,\"Mag\":0,"
            "\"PressTemp\":0,\"Alt\":2},"
            "\"byteCountRows\":1,\"timeRows\":20,\"lastBytesMs\":null,\"lastIntactMs\":950}");
}

TEST(CounterWindow, RatesOverTheLastSecond) {
  struct Step {
    std::uint32_t ms;
    std::uint64_t bytes;   // total so far
    std::uint32_t spanMs;  // what the rates then cover
    double bytesPerSecond;
  };
  const std::vector<Step> steps{
      {0, 0, 0, 0.0},                          // one snapshot: no rate yet
      {250, 100, 250, 400.0},                  // under a second: from the oldest
      {500, 200, 500, 400.0},                  //
      {1000, 400, 1000, 400.0},                // exactly a second
      {1250, 400, 1000, 300.0},                // the second before: 250..1250
      {1400, 500, 1150, 400 * 1000.0 / 1150},  // 250 is still the newest a second old
      {3000, 500, 1600, 0.0},                  // a long gap: the latest older snapshot
  };
  CounterWindow window;
  for (const Step& s : steps) {
    LinkCounters c;
    c.bytesReceived = s.bytes;
    window.Add(s.ms, c);
    SCOPED_TRACE(s.ms);
    EXPECT_EQ(window.DeltaMs(), s.spanMs);
    EXPECT_DOUBLE_EQ(window.PerSecond(window.Delta().bytesReceived), s.bytesPerSecond);
  }
  // Across the wrap of the millisecond counter.
  window.Clear();
  LinkCounters c;
  window.Add(0xFFFFFF00u, c);
  c.bytesReceived = 300;
  window.Add(0x000000C8u, c);  // 456 ms later
  EXPECT_EQ(window.DeltaMs(), 456u);
  EXPECT_EQ(window.Delta().bytesReceived, 300u);
}

}  // namespace
}  // namespace tolvane::decode
