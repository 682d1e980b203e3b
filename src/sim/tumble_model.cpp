// The tumble's attitude over time and the distorted field it reads.
#include "sim/tumble_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "decode/frame_format.h"

namespace tolvane::sim {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDegToRad = kPi / 180.0;

struct Attitude {
  double roll, pitch, yaw;  // degrees
};

double Wrap(double degrees);

// Triangle wave from 1 down to -1 and back over `period`.
double Triangle(double t, double period) {
  const double phase = std::fmod(t / period, 1.0);
  return phase < 0.5 ? 1.0 - 4.0 * phase : -3.0 + 4.0 * phase;
}

// The attitude (roll, pitch, yaw, radians) whose body frame sees the world direction `world`
// along the body direction `body`: the shortest turn from one onto the other.
Attitude Aligning(const double (&body)[3], const double (&world)[3]) {
  double axis[3] = {body[1] * world[2] - body[2] * world[1],
                    body[2] * world[0] - body[0] * world[2],
                    body[0] * world[1] - body[1] * world[0]};
  const double s = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  const double c = body[0] * world[0] + body[1] * world[1] + body[2] * world[2];
  double r[3][3];
  if (s < 1e-12) {
    // Parallel: no turn; opposite: half a turn about an axis across both.
    const double k = c > 0.0 ? 1.0 : -1.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r[i][j] = i == j ? (i == 1 ? 1.0 : k) : 0.0;
  } else {
    for (double& a : axis) a /= s;
    const double angle = std::atan2(s, c), ca = std::cos(angle), sa = std::sin(angle);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r[i][j] = (1.0 - ca) * axis[i] * axis[j] + (i == j ? ca : 0.0);
    r[0][1] -= sa * axis[2];
    r[0][2] += sa * axis[1];
    r[1][0] += sa * axis[2];
    r[1][2] -= sa * axis[0];
    r[2][0] -= sa * axis[1];
    r[2][1] += sa * axis[0];
  }
  // R = Rz(yaw) Ry(pitch) Rx(roll).
  return {std::atan2(r[2][1], r[2][2]) / kDegToRad,
          -std::asin(std::clamp(r[2][0], -1.0, 1.0)) / kDegToRad,
          std::atan2(r[1][0], r[0][0]) / kDegToRad};
}

// The field's direction in the body frame while tumbling through every direction: a spiral
// over the sphere, even in area (uniform in height), down and up once a `kSweepPeriodS`.
void SweepDirection(double t, double (&u)[3]) {
  const double z = Triangle(t, TumbleModel::kSweepPeriodS);
  const double azimuth = 2.0 * kPi * t / TumbleModel::kTurnPeriodS;
  const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
  u[0] = r * std::cos(azimuth);
  u[1] = r * std::sin(azimuth);
  u[2] = z;
}

void WorldField(double inclinationDeg, double (&w)[3]) {
  const double incl = inclinationDeg * kDegToRad;
  w[0] = std::cos(incl);
  w[1] = 0.0;
  w[2] = -std::sin(incl);
}

Attitude AttitudeAt(const TumbleSetting& setting, double t) {
  switch (setting.mode) {
    case TumbleMode::All: {
      double u[3], w[3];
      SweepDirection(t, u);
      WorldField(setting.inclinationDeg, w);
      return Aligning(u, w);
    }
    case TumbleMode::Cap: {
      // Tilted by up to the cap's angle, the tilt's direction going round.
      const double tilt = TumbleModel::kCapTiltDeg * std::abs(std::sin(2.0 * kPi * t / 8.3));
      const double towards = 2.0 * kPi * t / 6.1;
      return {tilt * std::cos(towards), tilt * std::sin(towards),
              360.0 * t / TumbleModel::kSpinPeriodS};
    }
    case TumbleMode::Flat:
      break;
  }
  return {0.0, 0.0, 360.0 * t / TumbleModel::kSpinPeriodS};
}

double Wrap(double degrees) {
  double w = std::fmod(degrees + 180.0, 360.0);
  if (w < 0.0) w += 360.0;
  return w - 180.0;
}

// World vector into the body frame: R^T v with R = Rz(yaw) Ry(pitch) Rx(roll), radians.
void ToBody(const double (&w)[3], double roll, double pitch, double yaw, double (&b)[3]) {
  const double cz = std::cos(yaw), sz = std::sin(yaw);
  const double cy = std::cos(pitch), sy = std::sin(pitch);
  const double cx = std::cos(roll), sx = std::sin(roll);
  const double a0 = cz * w[0] + sz * w[1], a1 = -sz * w[0] + cz * w[1], a2 = w[2];
  const double b0 = cy * a0 - sy * a2, b2 = sy * a0 + cy * a2;
  b[0] = b0;
  b[1] = cx * a1 + sx * b2;
  b[2] = -sx * a1 + cx * b2;
}

std::uint64_t Mix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Standard normal value for (seed, time, axis).
double Gaussian(std::uint64_t seed, double seconds, std::uint64_t axis) {
  const std::uint64_t h1 =
      Mix64(seed ^ Mix64(std::bit_cast<std::uint64_t>(seconds) ^ Mix64(0x6D61 + axis)));
  const std::uint64_t h2 = Mix64(h1);
  auto unit = [](std::uint64_t bits) { return (static_cast<double>(bits >> 11) + 0.5) * 0x1p-53; };
  return std::sqrt(-2.0 * std::log(unit(h1))) * std::cos(2.0 * kPi * unit(h2));
}

std::int16_t Counts(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int16_t>(std::clamp(std::round(value), -32768.0, 32767.0));
}

}  // namespace

MotionTruth TumbleModel::Truth(double seconds) const {
  MotionTruth truth = base_.Truth(seconds);
  const Attitude a = AttitudeAt(setting_, seconds);
  // Euler-angle rates by a central difference, then body rates (Z-Y-X order).
  constexpr double h = 1e-3;
  const Attitude before = AttitudeAt(setting_, seconds - h);
  const Attitude after = AttitudeAt(setting_, seconds + h);
  const double rollDot = Wrap(after.roll - before.roll) / (2 * h);
  const double pitchDot = Wrap(after.pitch - before.pitch) / (2 * h);
  const double yawDot = Wrap(after.yaw - before.yaw) / (2 * h);
  const double roll = a.roll * kDegToRad, pitch = a.pitch * kDegToRad, yaw = a.yaw * kDegToRad;
  const double sr = std::sin(roll), cr = std::cos(roll);
  const double sp = std::sin(pitch), cp = std::cos(pitch);
  truth.roll = Wrap(a.roll);
  truth.pitch = Wrap(a.pitch);
  truth.yaw = Wrap(a.yaw);
  truth.rate[0] = rollDot - yawDot * sp;
  truth.rate[1] = pitchDot * cr + yawDot * cp * sr;
  truth.rate[2] = -pitchDot * sr + yawDot * cp * cr;
  const double up[3] = {0.0, 0.0, 1.0};
  const double incl = setting_.inclinationDeg * kDegToRad;
  const double field[3] = {setting_.fieldGauss * std::cos(incl), 0.0,
                           -setting_.fieldGauss * std::sin(incl)};
  double body[3];
  ToBody(up, roll, pitch, yaw, truth.acc);
  ToBody(field, roll, pitch, yaw, body);
  if (setting_.mode == TumbleMode::All) {
    // The same direction as the attitude gives, without its rounding.
    SweepDirection(seconds, body);
    for (double& b : body) b *= setting_.fieldGauss;
  }
  for (int i = 0; i < 3; ++i) {
    truth.mag[i] = setting_.hardIronGauss[i];
    for (int j = 0; j < 3; ++j) truth.mag[i] += setting_.softIron[i][j] * body[j];
  }
  return truth;
}

RawReading TumbleModel::Reading(double seconds) const {
  RawReading raw = base_.Reading(seconds);  // the air, with its noise
  const MotionTruth truth = Truth(seconds);
  const double angles[3] = {truth.roll, truth.pitch, truth.yaw};
  for (int i = 0; i < 3; ++i) {
    raw.angle[i] = Counts(angles[i] * decode::kAngleRawPerDegree);
    if (raw.angle[i] == 18000) raw.angle[i] = -18000;
    raw.gyro[i] = Counts(truth.rate[i] * decode::kGyroRawPerDps);
    raw.acc[i] = Counts(truth.acc[i] * decode::kAccRawPerG);
    const double noise = setting_.noiseGauss * Gaussian(base_.seed(), seconds, i);
    raw.mag[i] = Counts((truth.mag[i] + noise) * decode::kMagRawPerGauss);
  }
  return raw;
}

}  // namespace tolvane::sim
