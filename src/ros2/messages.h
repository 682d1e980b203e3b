// The ROS 2 messages Tolvane publishes: their topics with the .msg definitions (ros2msg form)
// and their CDR encoders. One set for the MCAP export and the live server.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "decode/frame_format.h"

namespace tolvane::ros2 {

/// The topics, indexing `Topics()`.
enum class TopicId : std::uint8_t {
  Imu,            ///< "/imu", sensor_msgs/msg/Imu
  Tf,             ///< "/tf", tf2_msgs/msg/TFMessage: the module's attitude
  MagneticField,  ///< "/imu/mag", sensor_msgs/msg/MagneticField
  FluidPressure,  ///< "/pressure", sensor_msgs/msg/FluidPressure
  Temperature,    ///< "/temperature", sensor_msgs/msg/Temperature
  Altitude,       ///< "/altitude", tolvane_msgs/msg/Altitude
  LinkStatus,     ///< "/link", tolvane_msgs/msg/LinkStatus: the line's counters
  Marker,         ///< "/markers", tolvane_msgs/msg/Marker: a moment the user marked
};
inline constexpr std::size_t kTopicCount = 8;

/// A topic and the message type it carries.
struct Topic {
  std::string_view name;        ///< "/imu"
  std::string_view schemaName;  ///< "sensor_msgs/msg/Imu"
  /// The message's .msg text with every type it uses after it, each after a line of 80 '='
  /// and "MSG: pkg/Name" (the ros2msg schema encoding).
  std::string_view schemaText;
};

/// Every topic, in `TopicId` order. Static storage.
std::span<const Topic> Topics();
inline const Topic& TopicOf(TopicId id) { return Topics()[static_cast<std::size_t>(id)]; }

/// The schema encoding and message encoding names, as MCAP and Foxglove spell them.
inline constexpr std::string_view kSchemaEncoding = "ros2msg";
inline constexpr std::string_view kMessageEncoding = "cdr";

/// The `frame_id` of the module's messages unless one is set, and the fixed frame its attitude
/// is given in on "/tf".
inline constexpr std::string_view kDefaultFrameId = "imu";
inline constexpr std::string_view kDefaultParentFrameId = "world";

/// builtin_interfaces/Time.
struct Time {
  std::int32_t sec = 0;
  std::uint32_t nanosec = 0;  ///< 0 .. 999,999,999
  friend bool operator==(const Time&, const Time&) = default;
};
/// Nanoseconds since 1970 (or any origin) as a Time: seconds rounded down, the rest in
/// nanoseconds; held to the int32 range of seconds.
Time TimeFromNs(std::int64_t ns);

/// std_msgs/Header. `frameId` must outlive the encoding.
struct Header {
  Time stamp;
  std::string_view frameId = kDefaultFrameId;
};

struct Vector3 {
  double x = 0, y = 0, z = 0;
};
struct Quaternion {
  double x = 0, y = 0, z = 0, w = 1;
};
/// A 3 × 3 covariance, row-major about x, y, z.
using Covariance = std::array<double, 9>;
/// What REP 145 asks for where a message has no such quantity: −1 in element 0.
inline constexpr Covariance kNotGiven = {-1, 0, 0, 0, 0, 0, 0, 0, 0};
/// A diagonal covariance of the three variances.
Covariance DiagonalCovariance(const std::array<double, 3>& variances);

/// The attitude of roll about x, then pitch about y, then yaw about z (fixed axes; degrees) as
/// a unit quaternion: q = qz(yaw) · qy(pitch) · qx(roll).
Quaternion QuaternionFromRollPitchYaw(double rollDeg, double pitchDeg, double yawDeg);

/// sensor_msgs/msg/Imu. A zero covariance says the quantity is given with its covariance
/// unknown, `kNotGiven` that it is not given.
struct ImuMessage {
  Header header;
  Quaternion orientation;
  Covariance orientationCovariance{};
  Vector3 angularVelocity;  ///< rad/s
  Covariance angularVelocityCovariance{};
  Vector3 linearAcceleration;  ///< m/s²
  Covariance linearAccelerationCovariance{};
};
/// sensor_msgs/msg/MagneticField.
struct MagneticFieldMessage {
  Header header;
  Vector3 magneticField;  ///< tesla
  Covariance magneticFieldCovariance{};
};
/// sensor_msgs/msg/FluidPressure.
struct FluidPressureMessage {
  Header header;
  double fluidPressure = 0;  ///< Pa
  double variance = 0;       ///< Pa², 0 unknown
};
/// sensor_msgs/msg/Temperature.
struct TemperatureMessage {
  Header header;
  double temperature = 0;  ///< °C
  double variance = 0;     ///< °C², 0 unknown
};
/// tf2_msgs/msg/TFMessage with one transform: `childFrameId` in `header.frameId`, rotated by
/// `rotation`, not moved.
struct TransformMessage {
  Header header;  ///< its frame_id is the parent frame
  std::string_view childFrameId = kDefaultFrameId;
  Vector3 translation;  ///< metres
  Quaternion rotation;
};
/// tolvane_msgs/msg/Altitude.
struct AltitudeMessage {
  Header header;
  double altitude = 0;  ///< metres, as the module reports it
};
/// tolvane_msgs/msg/LinkStatus: the line's totals since the stream began.
struct LinkStatusMessage {
  Header header;
  std::uint64_t bytesReceived = 0;
  std::uint64_t frameBytes = 0;
  std::uint64_t noFrameBytes = 0;
  std::array<std::uint64_t, decode::kFrameTypeCount> framesIntact{};  ///< by `FrameType`
  std::array<std::uint64_t, decode::kFrameTypeCount> framesFailed{};  ///< by `FrameType`
};

/// tolvane_msgs/msg/Marker. `text` must outlive the encoding.
struct MarkerMessage {
  Header header;          ///< its stamp is the marked moment
  std::string_view text;  ///< what the user wrote, UTF-8, may be empty
};

/// Each appends one message as CDR (header 00 01 00 00 first) to the end of `out`; what was in
/// `out` stays before it.
void EncodeImu(const ImuMessage& m, std::vector<std::uint8_t>& out);
void EncodeMagneticField(const MagneticFieldMessage& m, std::vector<std::uint8_t>& out);
void EncodeFluidPressure(const FluidPressureMessage& m, std::vector<std::uint8_t>& out);
void EncodeTemperature(const TemperatureMessage& m, std::vector<std::uint8_t>& out);
void EncodeTransform(const TransformMessage& m, std::vector<std::uint8_t>& out);
void EncodeAltitude(const AltitudeMessage& m, std::vector<std::uint8_t>& out);
void EncodeLinkStatus(const LinkStatusMessage& m, std::vector<std::uint8_t>& out);
void EncodeMarker(const MarkerMessage& m, std::vector<std::uint8_t>& out);

/// SI factors from the readouts' units.
inline constexpr double kRadPerDegree = 3.14159265358979323846 / 180.0;
inline constexpr double kStandardGravity = 9.80665;  ///< m/s² per g
inline constexpr double kTeslaPerGauss = 1e-4;

}  // namespace tolvane::ros2
