// The module's frames as ROS 2 messages: which topics a frame type gives, and its messages in
// SI units, for every writer of the frame stream (the MCAP export, the live server).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/frame_format.h"
#include "decode/link_counters.h"
#include "ros2/messages.h"

namespace tolvane::ros2 {

/// How frames become messages.
struct FrameMessageOptions {
  /// The frame_id of every message, and the child frame of "/tf".
  std::string frameId = std::string(kDefaultFrameId);
  /// The fixed frame "/tf" gives the module's attitude in.
  std::string parentFrameId = std::string(kDefaultParentFrameId);
  /// Per-axis variances from a noise model where the caller has one (else the covariances
  /// are zeros: unknown): rad²/s² for the angular velocity, (m/s²)² for the acceleration, T²
  /// for the magnetic field.
  std::optional<std::array<double, 3>> angularVelocityVariance;
  std::optional<std::array<double, 3>> linearAccelerationVariance;
  std::optional<std::array<double, 3>> magneticFieldVariance;
};

/// The variance of one sample at `rateHz` of a quantity whose white noise is
/// `whiteNoisePerRootHz` (the noise analysis' N, in unit/√Hz = unit·√s): N² · rate, in unit²,
/// as σ(τ) = N / √τ gives at τ = one sample period. For `FrameMessageOptions`' variances, in SI
/// units (N in rad/s/√Hz for the angular velocity, m/s²/√Hz for the acceleration). 0 where the
/// rate is not above 0.
double SampleVariance(double whiteNoisePerRootHz, double rateHz);

/// Turns the intact frames of one stream, in stream order, into messages:
/// - "/imu", a sensor_msgs/msg/Imu, with the latest angular velocity (rad/s), acceleration
///   (m/s²) and orientation (a quaternion of roll x, pitch y, yaw z) of the Gyro, Acc, Angle
///   and Combined frames so far: one for each Gyro and Combined frame, stamped with its time; in
///   a stream that has had none of these yet, one for each Acc and Angle frame. A quantity no
///   frame has given yet is zero with −1 in element 0 of its covariance (REP 145);
/// - Angle and Combined frames: the attitude on "/tf" (parent → frame id, no translation);
/// - Mag: "/imu/mag" in tesla; PressTemp: "/pressure" in pascal and "/temperature" in °C;
///   Alt: "/altitude" in metres.
/// For one thread.
class FrameMessages {
 public:
  explicit FrameMessages(FrameMessageOptions options = {});

  /// The topics a frame of `type` can give a message on (for channels to announce).
  static std::span<const TopicId> TopicsOf(decode::FrameType type);

  /// Takes the intact frame of `type` at `frame` (its header byte; `decode::FrameLength(type)`
  /// bytes); returns the topics it gives a message on now, in the order they are written
  /// (static storage), which the next `Encode` calls write.
  std::span<const TopicId> Take(decode::FrameType type, const std::uint8_t* frame);
  /// Appends to `out` the message on `topic` (one of those the frame taken last gave), stamped
  /// `stampNs` (nanoseconds since 1970, see `TimeFromNs`).
  void Encode(TopicId topic, std::int64_t stampNs, std::vector<std::uint8_t>& out) const;

  const FrameMessageOptions& Options() const { return options_; }

 private:
  FrameMessageOptions options_;
  bool gyroSeen_ = false;  ///< a Gyro or Combined frame came
  ImuMessage imu_;
  Quaternion attitude_;
  MagneticFieldMessage mag_;
  FluidPressureMessage pressure_;
  TemperatureMessage temperature_;
  AltitudeMessage altitude_;
};

/// The link's counters as a "/link" message stamped `stampNs` with `frameId`.
void EncodeLinkCounters(const decode::LinkCounters& counters, std::int64_t stampNs,
                        std::string_view frameId, std::vector<std::uint8_t>& out);

}  // namespace tolvane::ros2
