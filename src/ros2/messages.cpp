// The ROS 2 message definitions as .msg text, and their CDR encoders.
#include "ros2/messages.h"

#include <cmath>
#include <limits>

#include "ros2/cdr_writer.h"

namespace tolvane::ros2 {

namespace {

// The definitions, field for field as ROS 2 has them; a schema is the message's own
// text, then each type it uses after a separator line and its name.
#define TOLVANE_SEPARATOR \
  "================================================================================\n"
#define TOLVANE_MSG(name) TOLVANE_SEPARATOR "MSG: " name "\n"

#define TOLVANE_TIME                     \
  TOLVANE_MSG("builtin_interfaces/Time") \
  "int32 sec\n"                          \
  "uint32 nanosec  # 0 .. 999999999, added to sec\n"
#define TOLVANE_HEADER              \
  TOLVANE_MSG("std_msgs/Header")    \
  "builtin_interfaces/Time stamp\n" \
  "string frame_id\n" TOLVANE_TIME
#define TOLVANE_VECTOR3                \
  TOLVANE_MSG("geometry_msgs/Vector3") \
  "float64 x\n"                        \
  "float64 y\n"                        \
  "float64 z\n"
#define TOLVANE_QUATERNION                \
  TOLVANE_MSG("geometry_msgs/Quaternion") \
  "float64 x 0\n"                         \
  "float64 y 0\n"                         \
  "float64 z 0\n"                         \
  "float64 w 1\n"

constexpr const char* kImuText =
    "# Accelerations in m/s^2, angular velocity in rad/s. A covariance of zeros: unknown;\n"
    "# -1 in its element 0: the quantity is not given.\n"
    "std_msgs/Header header\n"
    "geometry_msgs/Quaternion orientation\n"
    "float64[9] orientation_covariance  # row-major about x, y, z\n"
    "geometry_msgs/Vector3 angular_velocity\n"
    "float64[9] angular_velocity_covariance  # row-major about x, y, z\n"
    "geometry_msgs/Vector3 linear_acceleration\n"
    "float64[9] linear_acceleration_covariance  # row-major x, y, z\n" TOLVANE_HEADER
        TOLVANE_QUATERNION TOLVANE_VECTOR3;

constexpr const char* kMagneticFieldText =
    "std_msgs/Header header\n"
    "geometry_msgs/Vector3 magnetic_field  # tesla\n"
    "float64[9] magnetic_field_covariance  # row-major about x, y, z; zeros: "
    "unknown\n" TOLVANE_HEADER TOLVANE_VECTOR3;

constexpr const char* kFluidPressureText =
    "std_msgs/Header header\n"
    "float64 fluid_pressure  # absolute, pascal\n"
    "float64 variance  # 0: unknown\n" TOLVANE_HEADER;

constexpr const char* kTemperatureText =
    "std_msgs/Header header\n"
    "float64 temperature  # degrees Celsius\n"
    "float64 variance  # 0: unknown\n" TOLVANE_HEADER;

constexpr const char* kTfText =
    "geometry_msgs/TransformStamped[] transforms\n" TOLVANE_MSG("geometry_msgs/TransformStamped")
    "# From the frame header.frame_id to child_frame_id at header.stamp.\n"
    "std_msgs/Header header\n"
    "string child_frame_id\n"
    "geometry_msgs/Transform transform\n" TOLVANE_HEADER TOLVANE_MSG("geometry_msgs/Transform")
    "geometry_msgs/Vector3 translation\n"
    "geometry_msgs/Quaternion rotation\n" TOLVANE_VECTOR3 TOLVANE_QUATERNION;

constexpr const char* kAltitudeText =
    "# The module's barometric altitude, as it reports it.\n"
    "std_msgs/Header header\n"
    "float64 altitude  # metres\n" TOLVANE_HEADER;

constexpr const char* kLinkStatusText =
    "# What the module's serial line has delivered since the stream began. The frame arrays\n"
    "# are by frame type: Combined, Angle, Gyro, Acc, Mag, PressTemp, Alt.\n"
    "std_msgs/Header header\n"
    "uint64 bytes_received  # every byte read from the line\n"
    "uint64 frame_bytes  # bytes inside frames that passed their check\n"
    "uint64 no_frame_bytes  # bytes outside any frame that passed its check\n"
    "uint64[7] frames_intact  # frames that passed their check\n"
    "uint64[7] frames_failed  # frames whose check byte was wrong\n" TOLVANE_HEADER;

constexpr const char* kMarkerText =
    "# A moment the user marked in the recording (stamp), with what they wrote.\n"
    "std_msgs/Header header\n"
    "string text  # UTF-8, may be empty\n" TOLVANE_HEADER;

#undef TOLVANE_QUATERNION
#undef TOLVANE_VECTOR3
#undef TOLVANE_HEADER
#undef TOLVANE_TIME
#undef TOLVANE_MSG
#undef TOLVANE_SEPARATOR

constexpr Topic kTopics[kTopicCount] = {
    {"/imu", "sensor_msgs/msg/Imu", kImuText},
    {"/tf", "tf2_msgs/msg/TFMessage", kTfText},
    {"/imu/mag", "sensor_msgs/msg/MagneticField", kMagneticFieldText},
    {"/pressure", "sensor_msgs/msg/FluidPressure", kFluidPressureText},
    {"/temperature", "sensor_msgs/msg/Temperature", kTemperatureText},
    {"/altitude", "tolvane_msgs/msg/Altitude", kAltitudeText},
    {"/link", "tolvane_msgs/msg/LinkStatus", kLinkStatusText},
    {"/markers", "tolvane_msgs/msg/Marker", kMarkerText},
};

// Room for a header with a frame id of up to 23 bytes; longer ones grow the buffer.
constexpr std::size_t kHeaderRoom = 8 + 4 + 24;

void PutHeader(CdrWriter& w, const Header& h) {
  w.Int32(h.stamp.sec);
  w.UInt32(h.stamp.nanosec);
  w.String(h.frameId);
}
void PutVector3(CdrWriter& w, const Vector3& v) {
  const double xyz[3] = {v.x, v.y, v.z};
  w.Float64Array(xyz);
}
void PutQuaternion(CdrWriter& w, const Quaternion& q) {
  const double xyzw[4] = {q.x, q.y, q.z, q.w};
  w.Float64Array(xyzw);
}

}  // namespace

std::span<const Topic> Topics() { return kTopics; }

Time TimeFromNs(std::int64_t ns) {
  constexpr std::int64_t kNsPerS = 1'000'000'000;
  std::int64_t sec = ns / kNsPerS;
  std::int64_t rest = ns % kNsPerS;
  if (rest < 0) {
    rest += kNsPerS;
    --sec;
  }
  constexpr std::int64_t kTop = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kBottom = std::numeric_limits<std::int32_t>::min();
  if (sec > kTop) return {static_cast<std::int32_t>(kTop), 999'999'999};
  if (sec < kBottom) return {static_cast<std::int32_t>(kBottom), 0};
  return {static_cast<std::int32_t>(sec), static_cast<std::uint32_t>(rest)};
}

Covariance DiagonalCovariance(const std::array<double, 3>& variances) {
  Covariance c{};
  c[0] = variances[0];
  c[4] = variances[1];
  c[8] = variances[2];
  return c;
}

Quaternion QuaternionFromRollPitchYaw(double rollDeg, double pitchDeg, double yawDeg) {
  const double hr = rollDeg * kRadPerDegree / 2, hp = pitchDeg * kRadPerDegree / 2,
               hy = yawDeg * kRadPerDegree / 2;
  const double cr = std::cos(hr), sr = std::sin(hr);
  const double cp = std::cos(hp), sp = std::sin(hp);
  const double cy = std::cos(hy), sy = std::sin(hy);
  return {sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy, cr * cp * sy - sr * sp * cy,
          cr * cp * cy + sr * sp * sy};
}

void EncodeImu(const ImuMessage& m, std::vector<std::uint8_t>& out) {
  CdrWriter w(out, kHeaderRoom + 32 + 72 + 24 + 72 + 24 + 72);
  PutHeader(w, m.header);
  PutQuaternion(w, m.orientation);
  w.Float64Array(m.orientationCovariance);
  PutVector3(w, m.angularVelocity);
  w.Float64Array(m.angularVelocityCovariance);
  PutVector3(w, m.linearAcceleration);
  w.Float64Array(m.linearAccelerationCovariance);
  w.Finish();
}

void EncodeMagneticField(const MagneticFieldMessage& m, std::vector<std::uint8_t>& out) {
  CdrWriter w(out, kHeaderRoom + 24 + 72);
  PutHeader(w, m.header);
  PutVector3(w, m.magneticField);
  w.Float64Array(m.magneticFieldCovariance);
  w.Finish();
}

void EncodeFluidPressure(const FluidPressureMessage& m, std::vector<std::uint8_t>& out) {
  CdrWriter w(out, kHeaderRoom + 16);
  PutHeader(w, m.header);
  w.Float64(m.fluidPressure);
  w.Float64(m.variance);
  w.Finish();
}

void EncodeTemperature(const TemperatureMessage& m, std::vector<std::uint8_t>& out) {
  CdrWriter w(out, kHeaderRoom + 16);
  PutHeader(w, m.header);
  w.Float64(m.temperature);
  w.Float64(m.variance);
  w.Finish();
}

void EncodeTransform(const TransformMessage& m, std::vector<std::uint8_t>& out) {
  CdrWriter w(out, 4 + kHeaderRoom + 4 + 24 + 24 + 32);
  w.SequenceLength(1);
  PutHeader(w, m.header);
  w.String(m.childFrameId);
  PutVector3(w, m.translation);
  PutQuaternion(w, m.rotation);
  w.Finish();
}

void EncodeAltitude(const AltitudeMessage& m, std::vector<std::uint8_t>& out) {
  CdrWriter w(out, kHeaderRoom + 8);
  PutHeader(w, m.header);
  w.Float64(m.altitude);
  w.Finish();
}

void EncodeMarker(const MarkerMessage& m, std::vector<std::uint8_t>& out) {
  CdrWriter w(out, kHeaderRoom + 4 + m.text.size() + 1);
  PutHeader(w, m.header);
  w.String(m.text);
  w.Finish();
}

void EncodeLinkStatus(const LinkStatusMessage& m, std::vector<std::uint8_t>& out) {
  CdrWriter w(out, kHeaderRoom + 24 + 112);
  PutHeader(w, m.header);
  w.UInt64(m.bytesReceived);
  w.UInt64(m.frameBytes);
  w.UInt64(m.noFrameBytes);
  w.UInt64Array(m.framesIntact);
  w.UInt64Array(m.framesFailed);
  w.Finish();
}

}  // namespace tolvane::ros2
