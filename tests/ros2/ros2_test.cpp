// The ROS 2 messages: CDR layout and alignment, times, the attitude quaternion, the .msg
// schemas' dependencies, and frames turned into messages in SI units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "decode/frame_format.h"
#include "ros2/cdr_writer.h"
#include "ros2/frame_messages.h"
#include "ros2/messages.h"
#include "sim/frame_encoder.h"

namespace {

using namespace tolvane::ros2;
using tolvane::decode::FrameType;
using Bytes = std::vector<std::uint8_t>;

/// Reads CDR back, alignment counted from `base` (the byte after the encapsulation header): an
/// independent reader of what the writer is meant to write.
class CdrReader {
 public:
  CdrReader(const Bytes& b, std::size_t headerAt) : b_(b), base_(headerAt + 4), pos_(base_) {}
  template <typename T>
  T Get() {
    pos_ = base_ + (pos_ - base_ + sizeof(T) - 1) / sizeof(T) * sizeof(T);
    if (pos_ + sizeof(T) > b_.size()) throw std::out_of_range("CDR read past the end");
    T v;
    std::memcpy(&v, b_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  std::string String() {
    const auto n = Get<std::uint32_t>();
    if (n == 0 || pos_ + n > b_.size()) throw std::out_of_range("bad string");
    std::string s(reinterpret_cast<const char*>(b_.data() + pos_), n - 1);
    EXPECT_EQ(b_[pos_ + n - 1], 0) << "string without its NUL";
    pos_ += n;
    return s;
  }
  std::vector<double> Doubles(int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(Get<double>());
    return v;
  }
  std::size_t Pos() const { return pos_; }

 private:
  const Bytes& b_;
  std::size_t base_, pos_;
};

TEST(CdrWriter, AlignsFromThePayloadAndPadsWithZeros) {
  // Whatever is in the buffer before the message, and however long the frame id, the first
  // float64 after the header sits at the next multiple of 8 counted from the payload's start.
  struct Case {
    std::size_t before;
    std::string frameId;
    std::size_t quaternionAt;  // from the payload's first byte
  };
  const std::vector<Case> cases = {
      {0, "imu", 16},         {3, "imu", 16},          {5, "", 16},
      {0, "a", 16},           {1, "imu_link", 24},     {7, "abcd", 24},
      {0, "abcdefghijk", 24}, {2, "abcdefghijkl", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("before " + std::to_string(c.before) + ", frame id '" + c.frameId + "'");
    Bytes out(c.before, 0xEE);
    ImuMessage m;
    m.header = {{1, 2}, c.frameId};
    m.orientation = {0.5, -0.5, 0.25, 0.75};
    EncodeImu(m, out);
    ASSERT_GE(out.size(), c.before + 4);
    for (std::size_t i = 0; i < c.before; ++i) EXPECT_EQ(out[i], 0xEE) << "byte before " << i;
    const std::uint8_t* p = out.data() + c.before;
    EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{0, 1, 0, 0}));
    const std::uint8_t* payload = p + 4;
    std::uint32_t len;
    std::memcpy(&len, payload + 8, 4);
    EXPECT_EQ(len, c.frameId.size() + 1);
    for (std::size_t i = 12 + c.frameId.size() + 1; i < c.quaternionAt; ++i)
      EXPECT_EQ(payload[i], 0) << "padding byte " << i;
    double x;
    std::memcpy(&x, payload + c.quaternionAt, 8);
    EXPECT_EQ(x, 0.5);
    // Quaternion, three covariances and two vectors follow: 4 + 27 + 6 doubles.
    EXPECT_EQ(out.size() - c.before, 4 + c.quaternionAt + 37 * 8);
  }
}

TEST(CdrWriter, WritesEachPrimitiveAtItsAlignment) {
  Bytes out;
  CdrWriter w(out, 0);  // no room at first: every write grows the buffer
  w.UInt8(0xAB);
  w.UInt16(0x1234);
  w.UInt8(0xCD);
  w.UInt32(0xDEADBEEF);
  w.Bool(true);
  w.Float64(1.5);
  w.Int16(-2);
  w.String("hi");
  w.SequenceLength(2);
  w.Int64(-3);
  const std::size_t n = w.Finish();
  const Bytes expected = {0,    1,    0,    0,                              // header
                          0xAB, 0,    0x34, 0x12,                           // u8, pad, u16
                          0xCD, 0,    0,    0,    0xEF, 0xBE, 0xAD, 0xDE,   // u8, pad, u32
                          1,    0,    0,    0,                              // bool at 12, pad to 16
                          0,    0,    0,    0,    0,    0,    0xF8, 0x3F,   // 1.5
                          0xFE, 0xFF, 0,    0,                              // -2, pad
                          3,    0,    0,    0,    'h',  'i',  0,            // "hi"
                          0,                                                // pad to 4
                          2,    0,    0,    0,                              // count
                          0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // -3 at 40
  EXPECT_EQ(out, expected);
  EXPECT_EQ(n, expected.size());
}

TEST(Ros2Time, SplitsNanosecondsIntoSecondsAndTheRest) {
  struct Case {
    std::int64_t ns;
    Time time;
  };
  const std::vector<Case> cases = {
      {0, {0, 0}},
      {1'500'000'000, {1, 500'000'000}},
      {1'767'225'600'123'456'789, {1'767'225'600, 123'456'789}},
      {-1, {-1, 999'999'999}},
      {-1'000'000'000, {-1, 0}},
      {INT64_MAX, {INT32_MAX, 999'999'999}},
      {INT64_MIN, {INT32_MIN, 0}},
  };
  for (const Case& c : cases) {
    const Time t = TimeFromNs(c.ns);
    EXPECT_EQ(t.sec, c.time.sec) << c.ns;
    EXPECT_EQ(t.nanosec, c.time.nanosec) << c.ns;
  }
}

/// Rotates `v` by the unit quaternion `q`.
std::array<double, 3> Rotate(const Quaternion& q, const std::array<double, 3>& v) {
  // v' = v + 2w (u × v) + 2 u × (u × v), u the vector part.
  const double ux = q.x, uy = q.y, uz = q.z;
  const double cx = uy * v[2] - uz * v[1], cy = uz * v[0] - ux * v[2], cz = ux * v[1] - uy * v[0];
  const double dx = uy * cz - uz * cy, dy = uz * cx - ux * cz, dz = ux * cy - uy * cx;
  return {v[0] + 2 * (q.w * cx + dx), v[1] + 2 * (q.w * cy + dy), v[2] + 2 * (q.w * cz + dz)};
}

/// Rz(yaw) · Ry(pitch) · Rx(roll) applied to `v`, angles in degrees.
std::array<double, 3> RotateByMatrices(double r, double p, double y, std::array<double, 3> v) {
  const double d = M_PI / 180;
  r *= d, p *= d, y *= d;
  v = {v[0], std::cos(r) * v[1] - std::sin(r) * v[2], std::sin(r) * v[1] + std::cos(r) * v[2]};
  v = {std::cos(p) * v[0] + std::sin(p) * v[2], v[1], -std::sin(p) * v[0] + std::cos(p) * v[2]};
  v = {std::cos(y) * v[0] - std::sin(y) * v[1], std::sin(y) * v[0] + std::cos(y) * v[1], v[2]};
  return v;
}

TEST(Ros2Attitude, QuaternionTurnsRollThenPitchThenYawAboutFixedAxes) {
  const double h = std::sqrt(0.5);
  struct Case {
    double roll, pitch, yaw;
    std::optional<Quaternion> exact;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, Quaternion{0, 0, 0, 1}},    {90, 0, 0, Quaternion{h, 0, 0, h}},
      {0, 90, 0, Quaternion{0, h, 0, h}},   {0, 0, 90, Quaternion{0, 0, h, h}},
      {0, 0, -90, Quaternion{0, 0, -h, h}}, {30, -20, 135, {}},
      {-179.99, 45.5, 359.99, {}},          {12.34, 89.99, -0.01, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.roll) + " " + std::to_string(c.pitch) + " " +
                 std::to_string(c.yaw));
    const Quaternion q = QuaternionFromRollPitchYaw(c.roll, c.pitch, c.yaw);
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0, 1e-15);
    if (c.exact) {
      EXPECT_NEAR(q.x, c.exact->x, 1e-15);
      EXPECT_NEAR(q.y, c.exact->y, 1e-15);
      EXPECT_NEAR(q.z, c.exact->z, 1e-15);
      EXPECT_NEAR(q.w, c.exact->w, 1e-15);
    }
    for (const auto& v : {std::array<double, 3>{1, 0, 0}, {0, 1, 0}, {0.3, -0.4, 0.866}}) {
      const auto a = Rotate(q, v);
      const auto b = RotateByMatrices(c.roll, c.pitch, c.yaw, v);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-14);
    }
  }
}

/// The sections of a ros2msg schema: the message's own text under "", the others by name.
std::map<std::string, std::string> SchemaSections(std::string_view text, std::string* error) {
  const std::string separator(80, '=');
  std::map<std::string, std::string> sections;
  std::string name;
  std::istringstream in{std::string(text)};
  std::string line;
  bool expectName = false;
  while (std::getline(in, line)) {
    if (expectName) {
      if (line.rfind("MSG: ", 0) != 0) *error = "no 'MSG: ' after a separator: " + line;
      name = line.substr(5);
      if (sections.count(name)) *error = "twice: " + name;
      sections[name];
      expectName = false;
    } else if (line.find("====") == 0) {
      if (line != separator) *error = "a separator that is not 80 '=': " + line;
      expectName = true;
    } else {
      sections[name] += line + "\n";
    }
  }
  return sections;
}

TEST(Ros2Schemas, EveryTopicCarriesEachTypeItUsesOnce) {
  // A reader resolves every field type from the schema alone (no message packages): each
  // non-primitive type a section uses must be defined in exactly one section of that schema,
  // and nothing extra.
  const std::set<std::string> primitives = {"bool",   "byte",    "char",    "int8",   "uint8",
                                            "int16",  "uint16",  "int32",   "uint32", "int64",
                                            "uint64", "float32", "float64", "string"};
  std::set<std::string> names;
  ASSERT_EQ(Topics().size(), kTopicCount);
  for (const Topic& t : Topics()) {
    SCOPED_TRACE(std::string(t.name));
    EXPECT_TRUE(names.insert(std::string(t.name)).second) << "topic twice";
    EXPECT_EQ(t.schemaName.find("/msg/"), t.schemaName.find('/')) << t.schemaName;
    std::string error;
    const auto sections = SchemaSections(t.schemaText, &error);
    EXPECT_EQ(error, "");
    ASSERT_TRUE(sections.count(""));
    std::set<std::string> used;
    for (const auto& [section, body] : sections) {
      const std::string pkg = section.empty()
                                  ? std::string(t.schemaName.substr(0, t.schemaName.find('/')))
                                  : section.substr(0, section.find('/'));
      std::istringstream lines(body);
      std::string line;
      while (std::getline(lines, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string type, field;
        if (!(words >> type >> field)) continue;
        type = type.substr(0, type.find('['));
        if (primitives.count(type)) continue;
        EXPECT_NE(type.find('/'), std::string::npos)
            << "a type without its package: " << type << " in " << pkg;
        used.insert(type);
      }
    }
    std::set<std::string> defined;
    for (const auto& [section, body] : sections)
      if (!section.empty()) defined.insert(section);
    EXPECT_EQ(used, defined);
  }
  EXPECT_EQ(TopicOf(TopicId::Imu).schemaName, "sensor_msgs/msg/Imu");
  EXPECT_EQ(TopicOf(TopicId::Tf).schemaName, "tf2_msgs/msg/TFMessage");
}

/// An Imu message read back.
struct ImuRead {
  Time stamp;
  std::string frameId;
  std::vector<double> orientation, orientationCov, gyro, gyroCov, acc, accCov;
};
ImuRead ReadImu(const Bytes& b, std::size_t at = 0) {
  CdrReader r(b, at);
  ImuRead m;
  m.stamp.sec = r.Get<std::int32_t>();
  m.stamp.nanosec = r.Get<std::uint32_t>();
  m.frameId = r.String();
  m.orientation = r.Doubles(4);
  m.orientationCov = r.Doubles(9);
  m.gyro = r.Doubles(3);
  m.gyroCov = r.Doubles(9);
  m.acc = r.Doubles(3);
  m.accCov = r.Doubles(9);
  EXPECT_EQ(r.Pos(), b.size()) << "bytes after the message";
  return m;
}

TEST(Ros2FrameMessages, TopicsAFrameTypeCanGive) {
  const std::map<FrameType, std::vector<TopicId>> expected = {
      {FrameType::Combined, {TopicId::Imu, TopicId::Tf}},
      {FrameType::Angle, {TopicId::Imu, TopicId::Tf}},
      {FrameType::Gyro, {TopicId::Imu}},
      {FrameType::Acc, {TopicId::Imu}},
      {FrameType::Mag, {TopicId::MagneticField}},
      {FrameType::PressTemp, {TopicId::FluidPressure, TopicId::Temperature}},
      {FrameType::Alt, {TopicId::Altitude}},
  };
  for (const auto& [type, topics] : expected) {
    const auto got = FrameMessages::TopicsOf(type);
    EXPECT_EQ(std::vector<TopicId>(got.begin(), got.end()), topics) << static_cast<int>(type);
  }
}

TEST(Ros2FrameMessages, ImuInSiPacedByTheAngularRatesWithTheLatestOfTheOthers) {
  // Before any angular rate, Acc and Angle frames each give an Imu, with what is not given yet
  // saying so (−1); from the first Gyro frame on only Gyro and Combined frames do, carrying the
  // latest acceleration and attitude; Angle frames still give the attitude on /tf.
  FrameMessages messages;
  Bytes out;
  std::vector<TopicId> topics;
  const auto take = [&](const Bytes& frame, std::int64_t ns) {
    const auto given = messages.Take(
        static_cast<FrameType>(tolvane::decode::kFrameTypeTable[frame[2]] - 1), frame.data());
    topics.assign(given.begin(), given.end());
    out.clear();
    messages.Encode(TopicId::Imu, ns, out);
    return ReadImu(out);
  };
  const double dps = M_PI / 180;
  const double g = 9.80665;
  const std::vector<TopicId> imu = {TopicId::Imu}, imuTf = {TopicId::Imu, TopicId::Tf},
                             tf = {TopicId::Tf}, none = {};

  ImuRead m = take(tolvane::sim::EncodeTriple(FrameType::Acc, 4096, 0, -2048), 1'000'000'007);
  EXPECT_EQ(topics, imu);
  EXPECT_EQ(m.stamp, (Time{1, 7}));
  EXPECT_EQ(m.frameId, "imu");
  EXPECT_EQ(m.acc, (std::vector<double>{g, 0, -0.5 * g}));
  EXPECT_EQ(m.accCov, std::vector<double>(9, 0.0));
  EXPECT_EQ(m.gyroCov[0], -1);
  EXPECT_EQ(m.orientationCov[0], -1);
  EXPECT_EQ(m.orientation, (std::vector<double>{0, 0, 0, 1}));

  m = take(tolvane::sim::EncodeTriple(FrameType::Angle, 0, 0, 9000), 2'000'000'000);
  EXPECT_EQ(topics, imuTf);
  EXPECT_NEAR(m.orientation[2], std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(m.orientation[3], std::sqrt(0.5), 1e-15);
  EXPECT_EQ(m.orientationCov, std::vector<double>(9, 0.0));
  EXPECT_EQ(m.acc[0], g) << "the acceleration is held";
  EXPECT_EQ(m.gyroCov[0], -1);

  m = take(tolvane::sim::EncodeTriple(FrameType::Gyro, 164, -328, 1), 3'000'000'000);
  EXPECT_EQ(topics, imu);
  EXPECT_DOUBLE_EQ(m.gyro[0], 10 * dps);
  EXPECT_DOUBLE_EQ(m.gyro[1], -20 * dps);
  EXPECT_DOUBLE_EQ(m.gyro[2], 1 / 16.4 * dps);
  EXPECT_EQ(m.gyroCov, std::vector<double>(9, 0.0));
  EXPECT_EQ(m.acc[0], g);
  EXPECT_NEAR(m.orientation[2], std::sqrt(0.5), 1e-15);

  take(tolvane::sim::EncodeTriple(FrameType::Acc, -4096, 0, 0), 4'000'000'000);
  EXPECT_EQ(topics, none) << "the angular rates set the pace now";
  take(tolvane::sim::EncodeTriple(FrameType::Angle, 0, 0, 0), 5'000'000'000);
  EXPECT_EQ(topics, tf);
  m = take(tolvane::sim::EncodeTriple(FrameType::Gyro, 0, 0, 0), 6'000'000'000);
  EXPECT_EQ(topics, imu);
  EXPECT_EQ(m.stamp, (Time{6, 0}));
  EXPECT_EQ(m.acc[0], -g);
  EXPECT_EQ(m.orientation, (std::vector<double>{0, 0, 0, 1}));

  tolvane::sim::RawReading r;
  r.gyro[0] = -164;
  r.acc[1] = 1024;
  r.angle[0] = 18000;
  m = take(tolvane::sim::EncodeFrame(FrameType::Combined, r), 7'000'000'000);
  EXPECT_EQ(topics, imuTf);
  EXPECT_DOUBLE_EQ(m.gyro[0], -10 * dps);
  EXPECT_DOUBLE_EQ(m.gyro[1], 0);
  EXPECT_DOUBLE_EQ(m.acc[0], 0);
  EXPECT_DOUBLE_EQ(m.acc[1], 0.25 * g);
  EXPECT_NEAR(m.orientation[0], 1, 1e-15);
  EXPECT_NEAR(m.orientation[3], 0, 1e-15);
}

TEST(Ros2FrameMessages, OtherTopicsInSiWithFrameIdAndNoiseModel) {
  FrameMessageOptions options;
  options.frameId = "tolvane_imu_0";
  options.parentFrameId = "map";
  options.angularVelocityVariance = std::array<double, 3>{1e-6, 2e-6, 3e-6};
  options.magneticFieldVariance = std::array<double, 3>{4e-12, 5e-12, 6e-12};
  FrameMessages messages(options);
  Bytes out;

  messages.Take(FrameType::Mag, tolvane::sim::EncodeTriple(FrameType::Mag, 660, -330, 66).data());
  messages.Encode(TopicId::MagneticField, 5, out);
  {
    CdrReader r(out, 0);
    EXPECT_EQ(r.Get<std::int32_t>(), 0);
    EXPECT_EQ(r.Get<std::uint32_t>(), 5u);
    EXPECT_EQ(r.String(), "tolvane_imu_0");
    const auto field = r.Doubles(3);
    EXPECT_DOUBLE_EQ(field[0], 1e-4);
    EXPECT_DOUBLE_EQ(field[1], -0.5e-4);
    EXPECT_DOUBLE_EQ(field[2], 0.1e-4);
    EXPECT_EQ(r.Doubles(9), (std::vector<double>{4e-12, 0, 0, 0, 5e-12, 0, 0, 0, 6e-12}));
    EXPECT_EQ(r.Pos(), out.size());
  }

  tolvane::sim::RawReading reading;
  reading.temperature = -125;
  reading.pressure = 101325;
  reading.altitude = -1234;
  const auto pressTemp = tolvane::sim::EncodeFrame(FrameType::PressTemp, reading);
  messages.Take(FrameType::PressTemp, pressTemp.data());
  const auto scalar = [&](TopicId topic, int values) {
    out.clear();
    messages.Encode(topic, 0, out);
    CdrReader r(out, 0);
    r.Get<std::int32_t>();
    r.Get<std::uint32_t>();
    EXPECT_EQ(r.String(), "tolvane_imu_0");
    auto v = r.Doubles(values);
    EXPECT_EQ(r.Pos(), out.size());
    return v;
  };
  EXPECT_EQ(scalar(TopicId::FluidPressure, 2), (std::vector<double>{101325, 0}));
  EXPECT_EQ(scalar(TopicId::Temperature, 2), (std::vector<double>{-12.5, 0}));
  const auto alt = tolvane::sim::EncodeFrame(FrameType::Alt, reading);
  messages.Take(FrameType::Alt, alt.data());
  EXPECT_EQ(scalar(TopicId::Altitude, 1), (std::vector<double>{-12.34}));

  messages.Take(FrameType::Gyro, tolvane::sim::EncodeTriple(FrameType::Gyro, 0, 0, 0).data());
  out.clear();
  messages.Encode(TopicId::Imu, 0, out);
  EXPECT_EQ(ReadImu(out).gyroCov, (std::vector<double>{1e-6, 0, 0, 0, 2e-6, 0, 0, 0, 3e-6}));

  messages.Take(FrameType::Angle, tolvane::sim::EncodeTriple(FrameType::Angle, 0, 9000, 0).data());
  out.clear();
  messages.Encode(TopicId::Tf, -1, out);
  CdrReader r(out, 0);
  EXPECT_EQ(r.Get<std::uint32_t>(), 1u) << "one transform";
  EXPECT_EQ(r.Get<std::int32_t>(), -1);
  EXPECT_EQ(r.Get<std::uint32_t>(), 999'999'999u);
  EXPECT_EQ(r.String(), "map");
  EXPECT_EQ(r.String(), "tolvane_imu_0");
  EXPECT_EQ(r.Doubles(3), (std::vector<double>{0, 0, 0}));
  const auto q = r.Doubles(4);
  EXPECT_NEAR(q[1], std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(q[3], std::sqrt(0.5), 1e-15);
  EXPECT_EQ(r.Pos(), out.size());
}

TEST(Ros2FrameMessages, SampleVarianceFromTheWhiteNoise) {
  // σ(τ) = N / √τ at τ = 1 / rate: N = 0.01 unit/√Hz at 100 Hz is σ = 0.1 unit per sample.
  struct Case {
    double noise, rate, variance;
  };
  for (const Case& c : std::vector<Case>{
           {0.01, 100, 0.01}, {0.01, 1, 1e-4}, {2e-3, 400, 1.6e-3}, {0.5, 0, 0}, {0.5, -1, 0}}) {
    EXPECT_NEAR(SampleVariance(c.noise, c.rate), c.variance, 1e-15)
        << c.noise << " at " << c.rate << " Hz";
  }
}

TEST(Ros2FrameMessages, LinkCountersAsTheyAre) {
  tolvane::decode::LinkCounters c;
  c.bytesReceived = 1'000'000'000'123;
  c.frameBytes = 900;
  c.noFrameBytes = 100;
  for (std::size_t i = 0; i < c.framesIntact.size(); ++i) {
    c.framesIntact[i] = 10 + i;
    c.framesFailed[i] = 20 + i;
  }
  Bytes out = {1, 2, 3};  // the message starts where the buffer ends
  EncodeLinkCounters(c, 2'500'000'000, "imu", out);
  CdrReader r(out, 3);
  EXPECT_EQ(r.Get<std::int32_t>(), 2);
  EXPECT_EQ(r.Get<std::uint32_t>(), 500'000'000u);
  EXPECT_EQ(r.String(), "imu");
  EXPECT_EQ(r.Get<std::uint64_t>(), c.bytesReceived);
  EXPECT_EQ(r.Get<std::uint64_t>(), 900u);
  EXPECT_EQ(r.Get<std::uint64_t>(), 100u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(r.Get<std::uint64_t>(), 10 + i);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(r.Get<std::uint64_t>(), 20 + i);
  EXPECT_EQ(r.Pos(), out.size());
}

}  // namespace
