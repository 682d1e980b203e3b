// The encoder against the wire layout: field offsets, byte order, the check and the filler.
#include "sim/frame_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "decode/frame_format.h"

namespace tolvane::sim {
namespace {

using decode::DecodeInt16;
using decode::DecodeInt32;
using decode::FrameType;

constexpr FrameType kAllTypes[] = {FrameType::Combined, FrameType::Angle, FrameType::Gyro,
                                   FrameType::Acc,      FrameType::Mag,   FrameType::PressTemp,
                                   FrameType::Alt};

// Reads the fields a frame carries, straight from the wire layout.
RawReading DecodeFields(FrameType type, const std::vector<std::uint8_t>& f) {
  auto i16 = [&](std::size_t at) {
    return static_cast<std::int16_t>(DecodeInt16(f[at], f[at + 1]));
  };
  auto i32 = [&](std::size_t at) { return DecodeInt32(f[at], f[at + 1], f[at + 2], f[at + 3]); };
  RawReading r;
  auto triple = [&](std::int16_t(&group)[3], std::size_t at) {
    for (int i = 0; i < 3; ++i) group[i] = i16(at + 2 * i);
  };
  switch (type) {
    case FrameType::Combined:
      triple(r.gyro, 5);
      triple(r.acc, 11);
      triple(r.angle, 17);
      break;
    case FrameType::Angle:
      triple(r.angle, 5);
      break;
    case FrameType::Gyro:
      triple(r.gyro, 5);
      break;
    case FrameType::Acc:
      triple(r.acc, 5);
      break;
    case FrameType::Mag:
      triple(r.mag, 5);
      break;
    case FrameType::PressTemp:
      r.temperature = i16(5);
      r.pressure = i32(7);
      break;
    case FrameType::Alt:
      r.altitude = i32(5);
      break;
  }
  return r;
}

// Compares only the fields `type` carries.
void ExpectCarried(FrameType type, const RawReading& want, const RawReading& got) {
  auto same = [](const std::int16_t(&a)[3], const std::int16_t(&b)[3]) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
  };
  switch (type) {
    case FrameType::Combined:
      EXPECT_TRUE(same(want.gyro, got.gyro));
      EXPECT_TRUE(same(want.acc, got.acc));
      EXPECT_TRUE(same(want.angle, got.angle));
      break;
    case FrameType::Angle:
      EXPECT_TRUE(same(want.angle, got.angle));
      break;
    case FrameType::Gyro:
      EXPECT_TRUE(same(want.gyro, got.gyro));
      break;
    case FrameType::Acc:
      EXPECT_TRUE(same(want.acc, got.acc));
      break;
    case FrameType::Mag:
      EXPECT_TRUE(same(want.mag, got.mag));
      break;
    case FrameType::PressTemp:
      EXPECT_EQ(want.temperature, got.temperature);
      EXPECT_EQ(want.pressure, got.pressure);
      break;
    case FrameType::Alt:
      EXPECT_EQ(want.altitude, got.altitude);
      break;
  }
}

// Bytes no field decodes from: they take the filler.
std::set<std::size_t> UnusedBytes(FrameType type) {
  std::set<std::size_t> unused{1, 3};
  if (type == FrameType::Combined) unused.insert(23);
  if (type == FrameType::Alt) unused.insert({9, 10});
  return unused;
}

RawReading Uniform(std::int16_t v16, std::int32_t v32) {
  RawReading r;
  for (int i = 0; i < 3; ++i) r.angle[i] = r.gyro[i] = r.acc[i] = r.mag[i] = v16;
  r.temperature = v16;
  r.pressure = r.altitude = v32;
  return r;
}

RawReading Mixed() {
  RawReading r;
  const std::int16_t angle[3] = {1234, -100, 9000}, gyro[3] = {-32768, 32767, -1},
                     acc[3] = {1, -2, 256}, mag[3] = {-256, 255, 0x7F00};
  for (int i = 0; i < 3; ++i) {
    r.angle[i] = angle[i];
    r.gyro[i] = gyro[i];
    r.acc[i] = acc[i];
    r.mag[i] = mag[i];
  }
  r.temperature = -400;
  r.pressure = 101325;
  r.altitude = -123456;
  return r;
}

TEST(FrameEncoder, WorkedExampleAngleFrame) {
  const std::vector<std::uint8_t> want{0xA7, 0x00, 0x72, 0x00, 0xBE, 0xD2,
                                       0x04, 0x9C, 0xFF, 0x28, 0x23};
  EXPECT_EQ(EncodeTriple(FrameType::Angle, 1234, -100, 9000), want);

  RawReading reading;
  reading.angle[0] = 1234;
  reading.angle[1] = -100;
  reading.angle[2] = 9000;
  std::vector<std::uint8_t> withFiller = want;
  withFiller[1] = withFiller[3] = 0x5A;
  EXPECT_EQ(EncodeFrame(FrameType::Angle, reading, 0x5A), withFiller);
}

TEST(FrameEncoder, FieldsRoundTripThroughTheWireLayout) {
  struct Case {
    std::string name;
    RawReading reading;
  };
  const Case cases[] = {
      {"minimum",
       Uniform(std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int32_t>::min())},
      {"maximum",
       Uniform(std::numeric_limits<std::int16_t>::max(), std::numeric_limits<std::int32_t>::max())},
      {"minus one", Uniform(-1, -1)},
      {"zero", Uniform(0, 0)},
      {"byte edges", Uniform(0x00FF, 0x00FFFF00)},
      {"mixed", Mixed()},
  };
  for (const Case& c : cases) {
    for (FrameType type : kAllTypes) {
      SCOPED_TRACE(c.name + ", type byte " + std::to_string(decode::TypeByte(type)));
      const std::vector<std::uint8_t> frame = EncodeFrame(type, c.reading, 0x33);
      ASSERT_EQ(frame.size(), decode::FrameLength(type));
      EXPECT_EQ(frame[0], 0xA7);
      EXPECT_EQ(frame[2], decode::TypeByte(type));
      ExpectCarried(type, c.reading, DecodeFields(type, frame));
    }
  }
}

TEST(FrameEncoder, CheckIsXorOfPayloadAndReceiverAcceptsFrame) {
  for (FrameType type : kAllTypes) {
    for (std::uint8_t filler : {0x00, 0xFF, 0xA7, 0x3C}) {
      SCOPED_TRACE("type byte " + std::to_string(decode::TypeByte(type)) + ", filler " +
                   std::to_string(filler));
      const std::vector<std::uint8_t> frame = EncodeFrame(type, Mixed(), filler);
      std::uint8_t x = 0;
      for (std::size_t i = 5; i < frame.size(); ++i) x ^= frame[i];
      EXPECT_EQ(frame[4], x);
      const auto seen = decode::RecogniseFrame(frame, 0);
      EXPECT_EQ(seen.kind, decode::Recognition::Frame);
      EXPECT_EQ(seen.type, type);
    }
  }
}

TEST(FrameEncoder, FillerLandsOnlyInUnusedBytes) {
  for (FrameType type : kAllTypes) {
    SCOPED_TRACE("type byte " + std::to_string(decode::TypeByte(type)));
    const std::set<std::size_t> unused = UnusedBytes(type);
    const std::vector<std::uint8_t> a = EncodeFrame(type, Mixed(), 0x00);
    const std::vector<std::uint8_t> b = EncodeFrame(type, Mixed(), 0xFF);
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (unused.count(i)) {
        EXPECT_EQ(a[i], 0x00) << "byte " << i;
        EXPECT_EQ(b[i], 0xFF) << "byte " << i;
      } else if (i != 4) {  // the check covers filler in the payload and may change with it
        EXPECT_EQ(a[i], b[i]) << "byte " << i;
      }
    }
  }
}

TEST(FrameEncoder, AppendKeepsWhatIsThereAndTriplesFillTheirGroup) {
  std::vector<std::uint8_t> out{0x01, 0x02};
  EncodeFrame(FrameType::Gyro, Mixed(), out);
  EncodeFrame(FrameType::Combined, Mixed(), out);
  ASSERT_EQ(out.size(), 2u + 11u + 24u);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[1], 0x02);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 2, out.begin() + 13),
            EncodeFrame(FrameType::Gyro, Mixed()));
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 13, out.end()),
            EncodeFrame(FrameType::Combined, Mixed()));

  for (FrameType type : {FrameType::Angle, FrameType::Gyro, FrameType::Acc, FrameType::Mag}) {
    const std::vector<std::uint8_t> frame = EncodeTriple(type, -32768, 32767, -1);
    EXPECT_EQ(frame[2], decode::TypeByte(type));
    EXPECT_EQ(DecodeInt16(frame[5], frame[6]), -32768);
    EXPECT_EQ(DecodeInt16(frame[7], frame[8]), 32767);
    EXPECT_EQ(DecodeInt16(frame[9], frame[10]), -1);
  }
}

}  // namespace
}  // namespace tolvane::sim
