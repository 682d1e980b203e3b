// The receive tick's scan: stretches, byte-count and time advances, cut frames, frame actions.
#include "decode/receive_tick.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/frame_encoder.h"

namespace tolvane::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::EncodeFrame;
using sim::EncodeTriple;

Bytes Zeros(std::size_t n) { return Bytes(n, 0x00); }

void Put(Bytes& into, std::size_t at, const Bytes& frame) {
  ASSERT_LE(at + frame.size(), into.size());
  std::copy(frame.begin(), frame.end(), into.begin() + static_cast<std::ptrdiff_t>(at));
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class ReceiveTickTest : public ::testing::Test {
 protected:
  std::unique_ptr<SampleHistory> history = std::make_unique<SampleHistory>();
  Readouts readouts;
  Receiver rx{*history, readouts};

  // One tick with no time advance (the clock stands at the last redraw).
  void Scan(const Bytes& bytes) { rx.Receive(bytes, rx.lastDrawTime); }
};

TEST_F(ReceiveTickTest, OnlyTheFirstFrameOfATypeInAStretchIsDecoded) {
  Scan(Cat({EncodeTriple(FrameType::Angle, 1, 2, 3), Zeros(7),
            EncodeTriple(FrameType::Angle, 4, 5, 6), EncodeTriple(FrameType::Gyro, 9, 9, 9)}));
  EXPECT_EQ(readouts.Caption(0, 0), "X: 1");
  EXPECT_EQ(readouts.Caption(0, 2), "Z: 3");
  EXPECT_EQ(readouts.Caption(1, 0), "X: 9");
  EXPECT_EQ(history->histX(SampleGroup::Imu, 0), 1.0);
  EXPECT_EQ(history->sampleIndex, 0);
}

TEST_F(ReceiveTickTest, FrameEndingAtTheSpacingIsFollowedByAnAdvance) {
  Bytes read = Zeros(720);
  Put(read, 0, EncodeTriple(FrameType::Angle, 1, 1, 1));
  Put(read, 681, EncodeTriple(FrameType::Gyro, 50, 60, 70));  // last byte at index 691
  Put(read, 692, EncodeTriple(FrameType::Angle, 7, 8, 9));    // a new stretch: decoded again
  Scan(read);
  EXPECT_EQ(history->sampleIndex, 1);
  EXPECT_EQ(history->histX(SampleGroup::Imu, 0), 1.0);
  EXPECT_EQ(history->histX(SampleGroup::Gyro, 0), 50.0);
  EXPECT_EQ(history->histZ(SampleGroup::Imu, 1), 9.0);
  EXPECT_EQ(readouts.Caption(0, 1), "Y: 8");
}

TEST_F(ReceiveTickTest, ByteCountAdvances) {
  struct Case {
    std::size_t size;
    std::ptrdiff_t combinedAt;  // -1: none
    int advances;
  };
  const std::vector<Case> cases{
      // Index 691 not read; read; three multiples read.
      {691, -1, 0},
      {692, -1, 1},
      {3 * 691 + 1, -1, 3},
      // A Combined frame over 680..703 hides index 691; one over 600..623 does not; one over
      // 668..691 ends on it.
      {710, 680, 0},
      {710, 600, 1},
      {710, 668, 1},
  };
  for (const Case& c : cases) {
    auto h = std::make_unique<SampleHistory>();
    Readouts r;
    Receiver receiver(*h, r);
    Bytes read = Zeros(c.size);
    if (c.combinedAt >= 0) {
      sim::RawReading reading;
      reading.angle[0] = 5;
      Put(read, static_cast<std::size_t>(c.combinedAt), EncodeFrame(FrameType::Combined, reading));
    }
    receiver.Receive(read, 0);
    EXPECT_EQ(h->sampleIndex, c.advances) << "size " << c.size << " combined at " << c.combinedAt;
    if (c.combinedAt >= 0) {
      EXPECT_EQ(r.Caption(0, 0), "X: 5");
    }
  }
}

// A frame of every type cut at every place by the end of a read is completed by the next read.
TEST_F(ReceiveTickTest, CutFramesAreCompletedByTheNextRead) {
  sim::RawReading reading;
  reading.angle[0] = -100;
  reading.gyro[1] = 164;
  reading.acc[2] = -4096;
  reading.mag[0] = 660;
  reading.temperature = 250;
  reading.pressure = 101325;
  reading.altitude = 12345;
  for (std::size_t t = 0; t < kFrameTypeCount; ++t) {
    const auto type = static_cast<FrameType>(t);
    const Bytes frame = EncodeFrame(type, reading);
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
      auto h = std::make_unique<SampleHistory>();
      Readouts r;
      Receiver receiver(*h, r);
      r.TakeChanges();
      receiver.Receive(Cat({Zeros(5), Bytes(frame.begin(), frame.begin() + cut)}), 0);
      EXPECT_EQ(r.TakeChanges(), 0u) << "type " << t << " cut " << cut;
      EXPECT_EQ(receiver.KeptBytes().size(), cut);
      receiver.Receive(Cat({Bytes(frame.begin() + cut, frame.end()), Zeros(3)}), 0);
      EXPECT_NE(r.TakeChanges(), 0u) << "type " << t << " cut " << cut;
      EXPECT_TRUE(receiver.KeptBytes().empty());
      const bool decoded = [&] {
        switch (type) {
          case FrameType::Combined:
            return r.Caption(0, 0) == "X: -100" && r.Grid2(3, 3) == "-1.000";
          case FrameType::Angle:
            return r.Caption(0, 0) == "X: -100";
          case FrameType::Gyro:
            return r.Grid2(2, 2) == "10.000";
          case FrameType::Acc:
            return r.Grid2(3, 3) == "-1.000";
          case FrameType::Mag:
            return r.Caption(3, 0) == "X: 660";
          case FrameType::PressTemp:
            return r.Grid1(1, 1) == "101325" && r.Grid1(2, 1) == "25";
          case FrameType::Alt:
            return r.Grid1(0, 1) == "123.45";
        }
        return false;
      }();
      EXPECT_TRUE(decoded) << "type " << t << " cut " << cut;
    }
  }
}

TEST_F(ReceiveTickTest, KeptBytesCountFromTheFirstKeptByteAndCanBeDropped) {
  const Bytes frame = EncodeTriple(FrameType::Angle, 11, 22, 33);
  // 5 kept bytes + 690 new ones reach joined index 691: one byte-count advance.
  Scan(Cat({Zeros(100), Bytes(frame.begin(), frame.begin() + 5)}));
  ASSERT_EQ(rx.KeptBytes().size(), 5u);
  Scan(Cat({Bytes(frame.begin() + 5, frame.end()), Zeros(690 - 6)}));
  EXPECT_EQ(history->sampleIndex, 1);
  EXPECT_EQ(history->histY(SampleGroup::Imu, 0), 22.0);

  // After a port change the start of a cut frame is forgotten.
  const Bytes other = EncodeTriple(FrameType::Angle, 44, 55, 66);
  Scan(Bytes(other.begin(), other.begin() + 4));
  rx.DropKeptBytes();
  Scan(Bytes(other.begin() + 4, other.end()));
  EXPECT_EQ(readouts.Caption(0, 0), "X: 11");
}

TEST_F(ReceiveTickTest, HeaderAmongTheLastTwoBytesEndsTheScan) {
  for (const Bytes& tail : {Bytes{0xA7}, Bytes{0xA7, 0x72}}) {
    auto h = std::make_unique<SampleHistory>();
    Readouts r;
    Receiver receiver(*h, r);
    r.TakeChanges();
    receiver.Receive(Cat({Zeros(3), tail}), 0);
    EXPECT_EQ(r.TakeChanges(), 0u);
    EXPECT_EQ(receiver.KeptBytes().size(), tail.size());
  }
}

TEST_F(ReceiveTickTest, BrokenAndRepeatedFramesAreScannedAsNoise) {
  Bytes broken = EncodeTriple(FrameType::Angle, 1, 2, 3);
  broken[6] ^= 1;
  // A Gyro frame hides inside the payload of a rejected frame and is found byte by byte.
  Bytes hidden = EncodeTriple(FrameType::Gyro, 4, 5, 6);
  Bytes carrier{0xA7, 0, 0x72, 0, 0xFF};
  Scan(Cat({broken, carrier, hidden, Zeros(2)}));
  EXPECT_EQ(readouts.Caption(0, 0), "X:      0");
  EXPECT_EQ(readouts.Caption(1, 2), "Z: 6");
  // An Angle frame of the same stretch whose type was not seen yet is still found.
  Scan(Cat({broken, EncodeTriple(FrameType::Angle, 7, 8, 9)}));
  EXPECT_EQ(readouts.Caption(0, 0), "X: 7");
}

TEST_F(ReceiveTickTest, FrameActionsWriteTheirReadouts) {
  struct Case {
    Bytes frame;
    std::vector<std::pair<std::string, std::string>> texts;  // "g1 r c" / "g2 r c" / "cap g a"
  };
  sim::RawReading pt;
  pt.temperature = -5;
  pt.pressure = 101325;
  sim::RawReading alt;
  alt.altitude = -5;
  sim::RawReading comb;
  comb.gyro[0] = 164;
  comb.acc[1] = 256;
  comb.angle[2] = -3050;
  const std::vector<Case> cases{
      {EncodeTriple(FrameType::Angle, 0, 9000, -100),
       {{"g2 1 1", "0.00"},
        {"g2 1 2", "90.00"},
        {"g2 1 3", "359.00"},
        {"g1 3 1", "359.00"},
        {"cap 0 2", "Z: -100"}}},
      {EncodeTriple(FrameType::Angle, 32767, -32768, -32768),
       {{"g2 1 1", "327.67"}, {"g2 1 2", "-327.68"}, {"g2 1 3", "32.32"}, {"g1 3 1", "32.32"}}},
      {EncodeTriple(FrameType::Gyro, 164, -1, 0),
       {{"g2 2 1", "10.000"}, {"g2 2 2", "-0.061"}, {"g2 2 3", "0.000"}, {"cap 1 1", "Y: -1"}}},
      {EncodeTriple(FrameType::Acc, -4096, 256, -1),
       {{"g2 3 1", "-1.000"}, {"g2 3 2", "0.063"}, {"g2 3 3", "0.000"}}},
      {EncodeTriple(FrameType::Mag, 660, -330, 1),
       {{"g2 4 1", "1.000"}, {"g2 4 2", "-0.500"}, {"g2 4 3", "0.002"}, {"cap 3 0", "X: 660"}}},
      {EncodeFrame(FrameType::PressTemp, pt), {{"g1 1 1", "101325"}, {"g1 2 1", "-0.5"}}},
      {EncodeFrame(FrameType::Alt, alt), {{"g1 0 1", "-0.05"}}},
      {EncodeFrame(FrameType::Combined, comb),
       {{"g2 2 1", "10.000"},
        {"g2 3 2", "0.063"},
        {"g2 1 3", "329.50"},
        {"g1 3 1", "329.50"},
        {"cap 0 2", "Z: -3050"},
        {"g2 4 1", ""},
        {"cap 3 0", "X:      0"}}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    auto h = std::make_unique<SampleHistory>();
    Readouts r;
    Receiver receiver(*h, r);
    receiver.Receive(cases[k].frame, 0);
    for (const auto& [where, want] : cases[k].texts) {
      char kind[4];
      int a = 0, b = 0;
      ASSERT_EQ(std::sscanf(where.c_str(), "%3s %d %d", kind, &a, &b), 3);
      const std::string got = std::string(kind) == "g1"   ? r.Grid1(a, b)
                              : std::string(kind) == "g2" ? r.Grid2(a, b)
                                                          : r.Caption(a, b);
      EXPECT_EQ(got, want) << "case " << k << " " << where;
    }
  }
  // The history holds the raw integers, unscaled.
  auto h = std::make_unique<SampleHistory>();
  Readouts r;
  Receiver receiver(*h, r);
  receiver.Receive(EncodeFrame(FrameType::Combined, comb), 0);
  EXPECT_EQ(h->histX(SampleGroup::Gyro, 0), 164.0);
  EXPECT_EQ(h->histY(SampleGroup::Acc, 0), 256.0);
  EXPECT_EQ(h->histZ(SampleGroup::Imu, 0), -3050.0);
}

TEST_F(ReceiveTickTest, TimeAdvance) {
  struct Case {
    std::uint32_t lastDraw, now;
    int advances;
  };
  const std::vector<Case> cases{{1000, 1030, 0},
                                {1000, 1031, 1},
                                {0xFFFFFFF0u, 0x00000010u, 1},  // the counter wrapped
                                {0xFFFFFFF0u, 0xFFFFFFFFu, 0}};
  for (const Case& c : cases) {
    auto h = std::make_unique<SampleHistory>();
    Readouts r;
    Receiver receiver(*h, r);
    receiver.lastDrawTime = c.lastDraw;
    receiver.Receive({}, c.now);
    EXPECT_EQ(receiver.scanEndTime, c.now);
    EXPECT_EQ(h->sampleIndex, c.advances) << c.lastDraw << " → " << c.now;
  }
}

TEST_F(ReceiveTickTest, TicksWithoutBytesCarryEveryGroup) {
  rx.Receive(Cat({EncodeTriple(FrameType::Angle, 1, 2, 3), EncodeTriple(FrameType::Mag, 4, 5, 6)}),
             100);  // more than 30 ms after the last redraw (0): the row ends
  EXPECT_EQ(history->sampleIndex, 1);
  for (std::uint32_t t = 150; t <= 300; t += 50) {
    rx.MarkDrawn(t - 50);
    rx.Receive({}, t);
  }
  EXPECT_EQ(history->sampleIndex, 5);
  for (int row = 1; row < 5; ++row) {
    EXPECT_EQ(history->histX(SampleGroup::Imu, row), 1.0);
    EXPECT_EQ(history->histZ(SampleGroup::Mag, row), 6.0);
    EXPECT_EQ(history->histX(SampleGroup::Gyro, row), 0.0);
  }
}

}  // namespace
}  // namespace tolvane::decode
