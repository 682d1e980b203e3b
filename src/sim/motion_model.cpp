#include "sim/motion_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace tolvane::sim {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDegToRad = kPi / 180.0;

// Noise standard deviations, in physical units.
constexpr double kAngleNoiseDeg = 0.02;
constexpr double kGyroNoiseDps = 0.1;
constexpr double kAccNoiseG = 0.002;
constexpr double kMagNoiseGauss = 0.003;
constexpr double kTemperatureNoiseC = 0.05;
constexpr double kPressureNoisePa = 1.5;

// Noise channels: each reading field draws from its own stream.
enum Channel : std::uint64_t {
  kChanAngle = 0,  // 3 channels
  kChanGyro = 3,
  kChanAcc = 6,
  kChanMag = 9,
  kChanTemperature = 12,
  kChanPressure = 13,
};

std::uint64_t Mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Uniform in (0, 1), never 0 so the logarithm below stays finite.
double Unit(std::uint64_t bits) { return (static_cast<double>(bits >> 11) + 0.5) * 0x1p-53; }

// Standard normal value for (seed, time, channel), by Box-Muller over two hashed uniforms.
double Gaussian(std::uint64_t seed, double seconds, std::uint64_t channel) {
  const std::uint64_t h1 =
      Mix64(seed ^ Mix64(std::bit_cast<std::uint64_t>(seconds) ^ Mix64(channel)));
  const std::uint64_t h2 = Mix64(h1);
  return std::sqrt(-2.0 * std::log(Unit(h1))) * std::cos(2.0 * kPi * Unit(h2));
}

template <typename Int>
Int RoundClamp(double value) {
  if (std::isnan(value)) return 0;
  const double lo = static_cast<double>(std::numeric_limits<Int>::min());
  const double hi = static_cast<double>(std::numeric_limits<Int>::max());
  return static_cast<Int>(std::clamp(std::round(value), lo, hi));
}

// Wraps degrees into [-180, 180).
double WrapDegrees(double degrees) {
  double wrapped = std::fmod(degrees + 180.0, 360.0);
  if (wrapped < 0.0) wrapped += 360.0;
  return wrapped - 180.0;
}

// World vector into the body frame: R^T * v with R = Rz(yaw) * Ry(pitch) * Rx(roll).
void WorldToBody(const double (&world)[3], double roll, double pitch, double yaw,
                 double (&body)[3]) {
  const double cz = std::cos(yaw), sz = std::sin(yaw);
  const double cy = std::cos(pitch), sy = std::sin(pitch);
  const double cx = std::cos(roll), sx = std::sin(roll);
  // Rz^T
  const double a0 = cz * world[0] + sz * world[1];
  const double a1 = -sz * world[0] + cz * world[1];
  const double a2 = world[2];
  // Ry^T
  const double b0 = cy * a0 - sy * a2;
  const double b1 = a1;
  const double b2 = sy * a0 + cy * a2;
  // Rx^T
  body[0] = b0;
  body[1] = cx * b1 + sx * b2;
  body[2] = -sx * b1 + cx * b2;
}

}  // namespace

double MotionModel::AltitudeForPressure(double pascal) {
  return 44330.0 * (1.0 - std::pow(pascal / kSeaLevelPressurePa, 1.0 / 5.255));
}

double MotionModel::PressureForAltitude(double metres) {
  return kSeaLevelPressurePa * std::pow(1.0 - metres / 44330.0, 5.255);
}

MotionTruth MotionModel::Truth(double seconds) const {
  MotionTruth truth;
  const double t = seconds;

  // Attitude and its Euler-angle rates (degrees, degrees per second).
  const double rollW = 2.0 * kPi / kRollPeriodS;
  const double pitchW = 2.0 * kPi / kPitchPeriodS;
  const double pitchPhase = 0.7;
  truth.roll = kRollAmplitudeDeg * std::sin(rollW * t);
  truth.pitch = kPitchAmplitudeDeg * std::sin(pitchW * t + pitchPhase);
  truth.yaw = WrapDegrees(kYawRateDps * t);
  const double rollDot = kRollAmplitudeDeg * rollW * std::cos(rollW * t);
  const double pitchDot = kPitchAmplitudeDeg * pitchW * std::cos(pitchW * t + pitchPhase);
  const double yawDot = kYawRateDps;

  // Body angular rates from the Euler-angle rates (Z-Y-X order).
  const double roll = truth.roll * kDegToRad;
  const double pitch = truth.pitch * kDegToRad;
  const double yaw = truth.yaw * kDegToRad;
  const double sr = std::sin(roll), cr = std::cos(roll);
  const double sp = std::sin(pitch), cp = std::cos(pitch);
  truth.rate[0] = rollDot - yawDot * sp;
  truth.rate[1] = pitchDot * cr + yawDot * cp * sr;
  truth.rate[2] = -pitchDot * sr + yawDot * cp * cr;

  // Specific force of a body at rest: 1 g upward. The field points north and dips downward.
  const double up[3] = {0.0, 0.0, 1.0};
  const double incl = kInclinationDeg * kDegToRad;
  const double field[3] = {kFieldGauss * std::cos(incl), 0.0, -kFieldGauss * std::sin(incl)};
  WorldToBody(up, roll, pitch, yaw, truth.acc);
  WorldToBody(field, roll, pitch, yaw, truth.mag);

  // The air: a slow lift and lower, a slow temperature drift.
  truth.altitude = kAltitudeSwingM * std::sin(2.0 * kPi * t / kAltitudePeriodS);
  truth.pressure = PressureForAltitude(truth.altitude);
  truth.temperature = kTemperatureC + 0.5 * std::sin(2.0 * kPi * t / 300.0);
  return truth;
}

RawReading MotionModel::Reading(double seconds) const {
  const MotionTruth truth = Truth(seconds);
  auto noise = [&](std::uint64_t channel, double sigma) {
    if (noiseScale_ == 0.0) return 0.0;
    return noiseScale_ * sigma * Gaussian(seed_, seconds, channel);
  };

  RawReading raw;
  const double angles[3] = {truth.roll, truth.pitch, truth.yaw};
  for (int i = 0; i < 3; ++i) {
    const double degrees = angles[i] + noise(kChanAngle + i, kAngleNoiseDeg);
    // Wrapping after the noise keeps every angle in -180..180.
    raw.angle[i] = RoundClamp<std::int16_t>(WrapDegrees(degrees) * decode::kAngleRawPerDegree);
    if (raw.angle[i] == 18000) raw.angle[i] = -18000;  // rounding up to the wrap point
    raw.gyro[i] = RoundClamp<std::int16_t>((truth.rate[i] + noise(kChanGyro + i, kGyroNoiseDps)) *
                                           decode::kGyroRawPerDps);
    raw.acc[i] = RoundClamp<std::int16_t>((truth.acc[i] + noise(kChanAcc + i, kAccNoiseG)) *
                                          decode::kAccRawPerG);
    raw.mag[i] = RoundClamp<std::int16_t>((truth.mag[i] + noise(kChanMag + i, kMagNoiseGauss)) *
                                          decode::kMagRawPerGauss);
  }
  raw.temperature =
      RoundClamp<std::int16_t>((truth.temperature + noise(kChanTemperature, kTemperatureNoiseC)) *
                               decode::kTemperatureRawPerDegree);
  // The altitude is worked out from the measured (noisy) pressure, as the module does.
  const double pressure = truth.pressure + noise(kChanPressure, kPressureNoisePa);
  raw.pressure = RoundClamp<std::int32_t>(pressure);
  raw.altitude =
      RoundClamp<std::int32_t>(AltitudeForPressure(pressure) * decode::kAltitudeRawPerMetre);
  return raw;
}

}  // namespace tolvane::sim
