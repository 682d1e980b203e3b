// The stream builder: the mix, time order, frame contents, piecewise building, the mix text and
// the damage helpers.
#include "sim/stream_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "decode/frame_format.h"

namespace tolvane::sim {
namespace {

using decode::FrameType;
using Counts = std::array<int, decode::kFrameTypeCount>;

struct Walked {
  std::vector<std::size_t> starts;
  std::vector<FrameType> types;
  Counts counts{};
  std::size_t end = 0;  // where the walk stopped; the stream's size when all of it is frames
};

// Walks back-to-back frames with the receiver's recogniser until something is not a frame.
Walked WalkFrames(const std::vector<std::uint8_t>& bytes) {
  Walked w;
  while (w.end < bytes.size()) {
    const auto seen = decode::RecogniseFrame(bytes, w.end);
    if (seen.kind != decode::Recognition::Frame) break;
    w.starts.push_back(w.end);
    w.types.push_back(seen.type);
    ++w.counts[static_cast<std::size_t>(seen.type)];
    w.end += decode::FrameLength(seen.type);
  }
  return w;
}

std::int16_t Field16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int16_t>(decode::DecodeInt16(b[at], b[at + 1]));
}

TEST(StreamBuilder, SendsEachTypeAtItsRate) {
  struct Case {
    std::string name;
    std::string mix;
    double seconds;
    Counts want;  // Combined, Angle, Gyro, Acc, Mag, PressTemp, Alt
  };
  const Case cases[] = {
      {"default",
       "angle=50,gyro=50,acc=50,mag=50,presstemp=10,alt=10",
       2.0,
       {0, 100, 100, 100, 100, 20, 20}},
      {"all seven",
       "combined=25,angle=40,gyro=30,acc=20,mag=10,presstemp=5,alt=1",
       2.0,
       {50, 80, 60, 40, 20, 10, 2}},
      {"combined only", "combined=100", 1.5, {150, 0, 0, 0, 0, 0, 0}},
      {"fractional rate", "mag=2.5", 2.0, {0, 0, 0, 0, 5, 0, 0}},
      // Frames at 0, 1/3 and 2/3 s lie in [0, 1); the next one at 1 s does not.
      {"span ends on a frame time", "alt=3", 1.0, {0, 0, 0, 0, 0, 0, 3}},
      {"nothing", "angle=0", 3.0, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mix = ParseFrameMix(c.mix);
    ASSERT_TRUE(mix.has_value());
    const std::vector<std::uint8_t> stream = BuildStream(MotionModel(), *mix, c.seconds);
    const Walked w = WalkFrames(stream);
    EXPECT_EQ(w.end, stream.size()) << "bytes that are not an intact frame";
    EXPECT_EQ(w.counts, c.want);
  }
}

// Every frame carries the reading at its own time n / rate, and times never go backwards.
TEST(StreamBuilder, FramesComeInTimeOrderWithTheirTimesReadings) {
  FrameMix mix = FrameMix::None();
  const double rates[] = {7, 50, 40, 30, 20, 10, 3};
  for (std::size_t i = 0; i < decode::kFrameTypeCount; ++i) mix.perSecond[i] = rates[i];
  const MotionModel model(11);
  const std::vector<std::uint8_t> stream = BuildStream(model, mix, 1.5);
  const Walked w = WalkFrames(stream);
  ASSERT_EQ(w.end, stream.size());

  Counts index{};
  double lastTime = -1.0;
  for (std::size_t k = 0; k < w.types.size(); ++k) {
    const FrameType type = w.types[k];
    const auto ti = static_cast<std::size_t>(type);
    const double time = index[ti]++ / rates[ti];
    SCOPED_TRACE("frame " + std::to_string(k) + " at " + std::to_string(time) + " s");
    EXPECT_GE(time, lastTime);
    lastTime = time;

    const RawReading want = model.Reading(time);
    const std::size_t at = w.starts[k];
    switch (type) {
      case FrameType::Combined:
        EXPECT_EQ(Field16(stream, at + 5), want.gyro[0]);
        EXPECT_EQ(Field16(stream, at + 13), want.acc[1]);
        EXPECT_EQ(Field16(stream, at + 21), want.angle[2]);
        break;
      case FrameType::Angle:
        EXPECT_EQ(Field16(stream, at + 9), want.angle[2]);
        break;
      case FrameType::Gyro:
        EXPECT_EQ(Field16(stream, at + 5), want.gyro[0]);
        break;
      case FrameType::Acc:
        EXPECT_EQ(Field16(stream, at + 7), want.acc[1]);
        break;
      case FrameType::Mag:
        EXPECT_EQ(Field16(stream, at + 9), want.mag[2]);
        break;
      case FrameType::PressTemp:
        EXPECT_EQ(Field16(stream, at + 5), want.temperature);
        break;
      case FrameType::Alt:
        EXPECT_EQ(
            decode::DecodeInt32(stream[at + 5], stream[at + 6], stream[at + 7], stream[at + 8]),
            want.altitude);
        break;
    }
  }
  // Frames due at the same moment come in type order: at 0 s every type, Combined first.
  ASSERT_GE(w.types.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(w.types[i], static_cast<FrameType>(i));
}

TEST(StreamBuilder, BuildingInPiecesGivesTheSameBytes) {
  FrameMix mix;
  mix[FrameType::Combined] = 33;
  const MotionModel model(3);
  const std::vector<std::uint8_t> whole = BuildStream(model, mix, 3.0);

  StreamBuilder builder(model, mix);
  std::vector<std::uint8_t> pieces;
  // Cuts exactly on frame times (0.02, 0.1, 1.0), between them, repeated, and one backwards.
  for (double until : {0.0, 0.02, 0.02, 0.0137, 0.1, 0.333, 1.0, 1.0001, 2.5, 2.99999, 3.0}) {
    builder.AppendUntil(until, pieces);
  }
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(builder.position(), 3.0);
  EXPECT_EQ(builder.framesBuilt()[static_cast<std::size_t>(FrameType::Angle)], 150u);
  EXPECT_EQ(builder.framesBuilt()[static_cast<std::size_t>(FrameType::Combined)], 99u);
}

TEST(StreamBuilder, VaryingFillerKeepsFramesIntactAndFollowsTheSeed) {
  StreamOptions options;
  options.varyFiller = true;
  const std::vector<std::uint8_t> a = BuildStream(MotionModel(5), FrameMix(), 1.0, options);
  const Walked w = WalkFrames(a);
  ASSERT_EQ(w.end, a.size());
  std::set<std::uint8_t> fillers;
  for (std::size_t at : w.starts) fillers.insert(a[at + 1]);
  EXPECT_GT(fillers.size(), 50u);
  EXPECT_EQ(BuildStream(MotionModel(5), FrameMix(), 1.0, options), a);
  EXPECT_NE(BuildStream(MotionModel(6), FrameMix(), 1.0, options), a);
}

TEST(FrameMixText, ParsesNamesAndRates) {
  const auto standard =
      ParseFrameMix("angle=50,gyro=50,acc=50,mag=50,presstemp=10,alt=10,combined=0");
  ASSERT_TRUE(standard.has_value());
  EXPECT_EQ(standard->perSecond, FrameMix().perSecond);

  const auto loose = ParseFrameMix(" Angle = 12.5 , ALT=1");
  ASSERT_TRUE(loose.has_value());
  FrameMix want = FrameMix::None();
  want[FrameType::Angle] = 12.5;
  want[FrameType::Alt] = 1;
  EXPECT_EQ(loose->perSecond, want.perSecond);

  FrameMix any = FrameMix::None();
  for (std::size_t i = 0; i < decode::kFrameTypeCount; ++i) any.perSecond[i] = 0.5 + 3.0 * i;
  const auto again = ParseFrameMix(FormatFrameMix(any));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->perSecond, any.perSecond);
}

TEST(FrameMixText, RejectsBadTextWithAReason) {
  for (const char* text :
       {"", " ", "angle", "angle=", "=5", "angle=-1", "angle=abc", "angle=5x", "foo=1",
        "angle=1,angle=2", "angle=1,", "angle=20000", "angle=nan", "angle=inf", "angle=1;gyro=2"}) {
    SCOPED_TRACE(std::string("\"") + text + "\"");
    std::string error;
    EXPECT_FALSE(ParseFrameMix(text, &error).has_value());
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(DamageHelpers, FlippedPayloadBitBreaksTheCheckAndNothingElse) {
  const MotionModel model;
  for (std::size_t t = 0; t < decode::kFrameTypeCount; ++t) {
    const auto type = static_cast<FrameType>(t);
    const std::vector<std::uint8_t> frame = EncodeFrame(type, model.Reading(1.0));
    const std::size_t payloadBits = (frame.size() - 5) * 8;
    for (std::size_t bit = 0; bit < payloadBits; ++bit) {
      std::vector<std::uint8_t> broken = frame;
      FlipPayloadBit(broken, bit);
      EXPECT_EQ(decode::RecogniseFrame(broken, 0).kind, decode::Recognition::NotAFrame)
          << "type " << t << " bit " << bit;
      std::size_t differing = 0;
      for (std::size_t i = 0; i < frame.size(); ++i) differing += frame[i] != broken[i];
      EXPECT_EQ(differing, 1u);
      EXPECT_EQ(broken[5 + bit / 8] ^ frame[5 + bit / 8], 1 << (bit % 8));
    }
  }

  std::vector<std::uint8_t> unknown = EncodeFrame(FrameType::Angle, RawReading());
  unknown[2] = 0x99;
  const std::vector<std::uint8_t> unknownBefore = unknown;
  FlipPayloadBit(unknown, 3);
  EXPECT_EQ(unknown, unknownBefore);

  std::vector<std::uint8_t> cut = EncodeFrame(FrameType::Combined, RawReading());
  cut.resize(20);
  const std::vector<std::uint8_t> cutBefore = cut;
  FlipPayloadBit(cut, 3);
  EXPECT_EQ(cut, cutBefore);
}

TEST(DamageHelpers, NoiseFollowsTheSeedAndCanAvoidTheHeader) {
  std::vector<std::uint8_t> a{0x01}, b, c, clean;
  AppendNoise(a, 4000, 77);
  AppendNoise(b, 4000, 77);
  AppendNoise(c, 4000, 78);
  ASSERT_EQ(a.size(), 4001u);
  EXPECT_EQ(a[0], 0x01);
  EXPECT_EQ(std::vector<std::uint8_t>(a.begin() + 1, a.end()), b);
  EXPECT_NE(b, c);
  EXPECT_GT(std::set<std::uint8_t>(b.begin(), b.end()).size(), 200u);
  EXPECT_NE(std::find(b.begin(), b.end(), 0xA7), b.end());

  AppendNoise(clean, 4000, 77, true);
  EXPECT_EQ(std::find(clean.begin(), clean.end(), 0xA7), clean.end());
}

}  // namespace
}  // namespace tolvane::sim
