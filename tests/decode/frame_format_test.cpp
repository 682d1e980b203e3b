// Field readers, the check byte and frame recognition.
#include "decode/frame_format.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/frame_encoder.h"

namespace tolvane::decode {
namespace {

TEST(FieldReaders, Decode16And32) {
  struct Case16 {
    std::uint8_t lo, hi;
    std::int32_t want;
  };
  for (const Case16& c : std::vector<Case16>{{0x9C, 0xFF, -100},
                                             {0x00, 0x80, -32768},
                                             {0xFF, 0x7F, 32767},
                                             {0x00, 0x00, 0},
                                             {0xFF, 0xFF, -1},
                                             {0xD2, 0x04, 1234},
                                             {0x01, 0x80, -32767}}) {
    EXPECT_EQ(DecodeInt16(c.lo, c.hi), c.want) << int(c.lo) << "," << int(c.hi);
  }
  struct Case32 {
    std::uint8_t b0, b1, b2, b3;
    std::int64_t want;
  };
  for (const Case32& c : std::vector<Case32>{{0x39, 0x30, 0x00, 0x00, 12345},
                                             {0xFF, 0xFF, 0xFF, 0xFF, -1},
                                             {0x00, 0x00, 0x00, 0x80, -2147483648LL},
                                             {0xFF, 0xFF, 0xFF, 0x7F, 2147483647LL},
                                             {0xCD, 0x8B, 0x01, 0x00, 101325}}) {
    EXPECT_EQ(DecodeInt32(c.b0, c.b1, c.b2, c.b3), c.want);
  }
}

TEST(FrameTypes, BytesLengthsAndLookup) {
  struct Case {
    FrameType type;
    std::uint8_t byte;
    std::size_t length;
  };
  const std::vector<Case> cases{{FrameType::Combined, 0x60, 24}, {FrameType::Angle, 0x72, 11},
                                {FrameType::Gyro, 0x70, 11},     {FrameType::Acc, 0x71, 11},
                                {FrameType::Mag, 0x73, 11},      {FrameType::PressTemp, 0x74, 11},
                                {FrameType::Alt, 0x75, 11}};
  int known = 0;
  for (int b = 0; b < 256; ++b) {
    if (FrameTypeFromByte(static_cast<std::uint8_t>(b))) ++known;
  }
  EXPECT_EQ(known, 7) << "only the seven type bytes name a frame";
  for (const Case& c : cases) {
    EXPECT_EQ(TypeByte(c.type), c.byte);
    EXPECT_EQ(FrameLength(c.type), c.length);
    ASSERT_TRUE(FrameTypeFromByte(c.byte));
    EXPECT_EQ(*FrameTypeFromByte(c.byte), c.type);
  }
}

TEST(Recognition, WorkedAngleExample) {
  const std::vector<std::uint8_t> frame{0xA7, 0x55, 0x72, 0x99, 0xBE, 0xD2,
                                        0x04, 0x9C, 0xFF, 0x28, 0x23};
  EXPECT_EQ(CheckByte(frame.data(), frame.size()), 0xBE);
  const auto r = RecogniseFrame(frame, 0);
  EXPECT_EQ(r.kind, Recognition::Frame);
  EXPECT_EQ(r.type, FrameType::Angle);
  EXPECT_EQ(DecodeInt16(frame[5], frame[6]), 1234);
  EXPECT_EQ(DecodeInt16(frame[7], frame[8]), -100);
  EXPECT_EQ(DecodeInt16(frame[9], frame[10]), 9000);
}

// Each case changes one byte of an intact frame and says whether it must stay intact.
TEST(Recognition, WhichBytesTheCheckCovers) {
  sim::RawReading reading;
  reading.angle[0] = 1234;
  reading.gyro[2] = -7;
  reading.pressure = 101325;
  reading.altitude = -5;
  struct Case {
    FrameType type;
    std::size_t offset;
    bool staysIntact;
  };
  const std::vector<Case> cases{
      {FrameType::Combined, 1, true},   {FrameType::Combined, 3, true},
      {FrameType::Combined, 23, false}, {FrameType::Combined, 5, false},
      {FrameType::Combined, 4, false},  {FrameType::Alt, 9, false},
      {FrameType::Alt, 10, false},      {FrameType::Alt, 1, true},
      {FrameType::Angle, 3, true},      {FrameType::PressTemp, 10, false},
      {FrameType::Mag, 1, true},        {FrameType::Gyro, 6, false},
  };
  for (const Case& c : cases) {
    auto frame = sim::EncodeFrame(c.type, reading);
    ASSERT_EQ(RecogniseFrame(frame, 0).kind, Recognition::Frame);
    frame[c.offset] ^= 0x5A;
    EXPECT_EQ(RecogniseFrame(frame, 0).kind == Recognition::Frame, c.staysIntact)
        << "type " << int(c.type) << " offset " << c.offset;
  }
}

TEST(Recognition, HeaderTypeAndPresence) {
  const auto angle = sim::EncodeTriple(FrameType::Angle, 1, 2, 3);
  const auto combined = sim::EncodeFrame(FrameType::Combined, sim::RawReading{});
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::size_t pos;
    Recognition want;
  };
  std::vector<std::uint8_t> badType = angle;
  badType[2] = 0x61;
  std::vector<std::uint8_t> shifted{0x00, 0x11};
  shifted.insert(shifted.end(), angle.begin(), angle.end());
  const std::vector<Case> cases{
      {angle, 0, Recognition::Frame},
      {shifted, 2, Recognition::Frame},
      {shifted, 0, Recognition::NotAFrame},        // no header
      {badType, 0, Recognition::NotAFrame},        // unknown type byte
      {{0xA7}, 0, Recognition::Incomplete},        // type byte missing
      {{0xA7, 0x00}, 0, Recognition::Incomplete},  // type byte missing
      {{angle.begin(), angle.end() - 1}, 0, Recognition::Incomplete},
      {{combined.begin(), combined.begin() + 11}, 0, Recognition::Incomplete},
      {angle, 11, Recognition::NotAFrame},  // past the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecogniseFrame(c.bytes, c.pos).kind, c.want)
        << "size " << c.bytes.size() << " pos " << c.pos;
  }
}

}  // namespace
}  // namespace tolvane::decode
