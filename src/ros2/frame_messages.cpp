// Frames to ROS 2 messages: the readouts' values in SI units, the Imu's held quantities.
#include "ros2/frame_messages.h"

#include "decode/csv.h"

namespace tolvane::ros2 {

namespace {

using decode::FrameType;

// The frame CSV's value columns (see `decode::FrameValueNames`).
enum Column { kGyro = 0, kAcc = 3, kAngle = 6, kMag = 9, kTemp = 12, kPress = 13, kAlt = 14 };

Vector3 Triple(const decode::FrameValues& v, int column, double factor) {
  return {*v[column] * factor, *v[column + 1] * factor, *v[column + 2] * factor};
}

Covariance Given(const std::optional<std::array<double, 3>>& variances) {
  return variances ? DiagonalCovariance(*variances) : Covariance{};
}

}  // namespace

double SampleVariance(double whiteNoisePerRootHz, double rateHz) {
  return rateHz > 0 ? whiteNoisePerRootHz * whiteNoisePerRootHz * rateHz : 0.0;
}

FrameMessages::FrameMessages(FrameMessageOptions options) : options_(std::move(options)) {
  imu_.orientationCovariance = kNotGiven;
  imu_.angularVelocityCovariance = kNotGiven;
  imu_.linearAccelerationCovariance = kNotGiven;
  mag_.magneticFieldCovariance = Given(options_.magneticFieldVariance);
}

namespace {
constexpr TopicId kImuTopics[] = {TopicId::Imu};
constexpr TopicId kTfTopics[] = {TopicId::Tf};
constexpr TopicId kImuTfTopics[] = {TopicId::Imu, TopicId::Tf};
constexpr TopicId kMagTopics[] = {TopicId::MagneticField};
constexpr TopicId kPressTempTopics[] = {TopicId::FluidPressure, TopicId::Temperature};
constexpr TopicId kAltTopics[] = {TopicId::Altitude};
}  // namespace

std::span<const TopicId> FrameMessages::TopicsOf(FrameType type) {
  switch (type) {
    case FrameType::Combined:
    case FrameType::Angle:
      return kImuTfTopics;
    case FrameType::Gyro:
    case FrameType::Acc:
      return kImuTopics;
    case FrameType::Mag:
      return kMagTopics;
    case FrameType::PressTemp:
      return kPressTempTopics;
    case FrameType::Alt:
      return kAltTopics;
  }
  return {};
}

std::span<const TopicId> FrameMessages::Take(FrameType type, const std::uint8_t* frame) {
  const decode::FrameValues v = decode::DecodeFrameValues(type, frame);
  const bool gyro = type == FrameType::Gyro || type == FrameType::Combined;
  gyroSeen_ = gyroSeen_ || gyro;
  const bool acc = type == FrameType::Acc || type == FrameType::Combined;
  const bool angle = type == FrameType::Angle || type == FrameType::Combined;
  if (gyro) {
    imu_.angularVelocity = Triple(v, kGyro, kRadPerDegree);
    imu_.angularVelocityCovariance = Given(options_.angularVelocityVariance);
  }
  if (acc) {
    imu_.linearAcceleration = Triple(v, kAcc, kStandardGravity);
    imu_.linearAccelerationCovariance = Given(options_.linearAccelerationVariance);
  }
  if (angle) {
    attitude_ = QuaternionFromRollPitchYaw(*v[kAngle], *v[kAngle + 1], *v[kAngle + 2]);
    imu_.orientation = attitude_;
    imu_.orientationCovariance = Covariance{};
  }
  switch (type) {
    case FrameType::Mag:
      mag_.magneticField = Triple(v, kMag, kTeslaPerGauss);
      break;
    case FrameType::PressTemp:
      pressure_.fluidPressure = *v[kPress];
      temperature_.temperature = *v[kTemp];
      break;
    case FrameType::Alt:
      altitude_.altitude = *v[kAlt];
      break;
    default:
      break;
  }
  // Once angular rates come, they set the Imu's pace; the others ride along.
  if (type == FrameType::Angle)
    return gyroSeen_ ? std::span<const TopicId>(kTfTopics) : kImuTfTopics;
  if (type == FrameType::Acc) return gyroSeen_ ? std::span<const TopicId>() : kImuTopics;
  return TopicsOf(type);
}

void FrameMessages::Encode(TopicId topic, std::int64_t stampNs,
                           std::vector<std::uint8_t>& out) const {
  const Header header{TimeFromNs(stampNs), options_.frameId};
  switch (topic) {
    case TopicId::Imu: {
      ImuMessage m = imu_;
      m.header = header;
      EncodeImu(m, out);
      break;
    }
    case TopicId::Tf: {
      TransformMessage m;
      m.header = {header.stamp, options_.parentFrameId};
      m.childFrameId = options_.frameId;
      m.rotation = attitude_;
      EncodeTransform(m, out);
      break;
    }
    case TopicId::MagneticField: {
      MagneticFieldMessage m = mag_;
      m.header = header;
      EncodeMagneticField(m, out);
      break;
    }
    case TopicId::FluidPressure: {
      FluidPressureMessage m = pressure_;
      m.header = header;
      EncodeFluidPressure(m, out);
      break;
    }
    case TopicId::Temperature: {
      TemperatureMessage m = temperature_;
      m.header = header;
      EncodeTemperature(m, out);
      break;
    }
    case TopicId::Altitude: {
      AltitudeMessage m = altitude_;
      m.header = header;
      EncodeAltitude(m, out);
      break;
    }
    case TopicId::LinkStatus:  // not a frame's: see EncodeLinkCounters
    case TopicId::Marker:      // not a frame's: see EncodeMarker
      break;
  }
}

void EncodeLinkCounters(const decode::LinkCounters& counters, std::int64_t stampNs,
                        std::string_view frameId, std::vector<std::uint8_t>& out) {
  LinkStatusMessage m;
  m.header = {TimeFromNs(stampNs), frameId};
  m.bytesReceived = counters.bytesReceived;
  m.frameBytes = counters.frameBytes;
  m.noFrameBytes = counters.noFrameBytes;
  m.framesIntact = counters.framesIntact;
  m.framesFailed = counters.framesFailed;
  EncodeLinkStatus(m, out);
}

}  // namespace tolvane::ros2
