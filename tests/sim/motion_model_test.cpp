// The motion model as physics: gravity and field magnitudes, tilt against gravity, rates against
// the attitude's change, the air, noise and clamping.
#include "sim/motion_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

namespace tolvane::sim {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRad = kPi / 180.0;

double Norm(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }
template <typename T>
double Norm(const T (&v)[3]) {
  return Norm(static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]));
}

// Sample times over a minute and a bit, off any round step.
template <typename F>
void ForSampleTimes(F&& f) {
  for (double t = 0.0; t < 65.0; t += 0.173) f(t);
}

TEST(MotionModel, GravityAndFieldKeepTheirMagnitudeAndAngleWhileTurning) {
  const MotionModel model(5);
  const double fieldRaw = MotionModel::kFieldGauss * 660.0;
  const double dipCos = -std::sin(MotionModel::kInclinationDeg * kRad);
  double accSum = 0.0;
  int samples = 0;
  ForSampleTimes([&](double t) {
    SCOPED_TRACE("t=" + std::to_string(t));
    const RawReading r = model.Reading(t);
    const double acc = Norm(r.acc), mag = Norm(r.mag);
    EXPECT_NEAR(acc, 4096.0, 60.0);
    EXPECT_NEAR(mag, fieldRaw, 15.0);
    accSum += acc;
    ++samples;

    // The truth rotates both vectors with one attitude, so the angle between them holds.
    const MotionTruth truth = model.Truth(t);
    EXPECT_NEAR(Norm(truth.acc), 1.0, 1e-12);
    EXPECT_NEAR(Norm(truth.mag), MotionModel::kFieldGauss, 1e-12);
    const double dot =
        truth.acc[0] * truth.mag[0] + truth.acc[1] * truth.mag[1] + truth.acc[2] * truth.mag[2];
    EXPECT_NEAR(dot / MotionModel::kFieldGauss, dipCos, 1e-12);
  });
  EXPECT_NEAR(accSum / samples, 4096.0, 5.0);
}

TEST(MotionModel, AnglesStayInRangeAndYawTurnsFullCircle) {
  const MotionModel model(9);
  int minYaw = 0, maxYaw = 0;
  for (double t = 0.0; t < 65.0; t += 0.01) {
    const RawReading r = model.Reading(t);
    ASSERT_LE(std::abs(r.angle[0]), 1600) << "roll at t=" << t;
    ASSERT_LE(std::abs(r.angle[1]), 1100) << "pitch at t=" << t;
    ASSERT_GE(r.angle[2], -18000) << "yaw at t=" << t;
    ASSERT_LE(r.angle[2], 18000) << "yaw at t=" << t;
    minYaw = std::min<int>(minYaw, r.angle[2]);
    maxYaw = std::max<int>(maxYaw, r.angle[2]);
  }
  EXPECT_LT(minYaw, -17900);
  EXPECT_GT(maxYaw, 17900);
}

TEST(MotionModel, TiltAnglesAgreeWithGravity) {
  const MotionModel model(2, 0.0);
  ForSampleTimes([&](double t) {
    const RawReading r = model.Reading(t);
    const double ax = r.acc[0], ay = r.acc[1], az = r.acc[2];
    const double roll = std::atan2(ay, az) / kRad;
    const double pitch = std::atan2(-ax, std::sqrt(ay * ay + az * az)) / kRad;
    EXPECT_NEAR(roll, r.angle[0] / 100.0, 0.05) << "t=" << t;
    EXPECT_NEAR(pitch, r.angle[1] / 100.0, 0.05) << "t=" << t;
  });
}

// Body rates from the Euler-angle change over a short step, compared with the gyro.
TEST(MotionModel, GyroMatchesTheAttitudeChange) {
  const MotionModel model(3, 0.0);
  const double dt = 0.1;
  ForSampleTimes([&](double t) {
    if (t < dt) return;
    const RawReading before = model.Reading(t - dt), now = model.Reading(t),
                     after = model.Reading(t + dt);
    double yawStep = (after.angle[2] - before.angle[2]) / 100.0;
    if (yawStep > 180.0) yawStep -= 360.0;
    if (yawStep < -180.0) yawStep += 360.0;
    const double rollDot = (after.angle[0] - before.angle[0]) / 100.0 / (2 * dt);
    const double pitchDot = (after.angle[1] - before.angle[1]) / 100.0 / (2 * dt);
    const double yawDot = yawStep / (2 * dt);
    const double roll = now.angle[0] / 100.0 * kRad, pitch = now.angle[1] / 100.0 * kRad;
    const double p = rollDot - std::sin(pitch) * yawDot;
    const double q = std::cos(roll) * pitchDot + std::sin(roll) * std::cos(pitch) * yawDot;
    const double r = -std::sin(roll) * pitchDot + std::cos(roll) * std::cos(pitch) * yawDot;
    EXPECT_NEAR(now.gyro[0] / 16.4, p, 0.2) << "t=" << t;
    EXPECT_NEAR(now.gyro[1] / 16.4, q, 0.2) << "t=" << t;
    EXPECT_NEAR(now.gyro[2] / 16.4, r, 0.2) << "t=" << t;
  });
}

// A body-frame vector fixed in the world changes as dv/dt = -w x v: the rates turn gravity and
// the field exactly as the attitude does, whatever the angle convention.
TEST(MotionModel, RatesTurnGravityAndFieldInTheBodyFrame) {
  const MotionModel model;
  const double h = 1e-4;
  ForSampleTimes([&](double t) {
    if (t < h) return;
    const MotionTruth a = model.Truth(t - h), m = model.Truth(t), b = model.Truth(t + h);
    const double w[3] = {m.rate[0] * kRad, m.rate[1] * kRad, m.rate[2] * kRad};
    for (auto vec : {&MotionTruth::acc, &MotionTruth::mag}) {
      const double(&v)[3] = m.*vec;
      const double cross[3] = {w[1] * v[2] - w[2] * v[1], w[2] * v[0] - w[0] * v[2],
                               w[0] * v[1] - w[1] * v[0]};
      for (int i = 0; i < 3; ++i) {
        const double derivative = ((b.*vec)[i] - (a.*vec)[i]) / (2 * h);
        EXPECT_NEAR(derivative, -cross[i], 1e-6) << "t=" << t << " axis " << i;
      }
    }
  });
}

TEST(MotionModel, AirReadingsAreNearSeaLevelAndAltitudeFollowsPressure) {
  const MotionModel model(4);
  const RawReading first = model.Reading(0.0);
  // Near sea level the pressure falls by rho * g = 1.225 * 9.80665 Pa per metre.
  const double metresPerPa = 1.0 / (1.225 * 9.80665);
  ForSampleTimes([&](double t) {
    const RawReading r = model.Reading(t);
    EXPECT_NEAR(r.pressure, 101325, 60) << "t=" << t;
    EXPECT_NEAR(r.temperature, 250, 8) << "t=" << t;
    const double rise = (r.altitude - first.altitude) / 100.0;
    const double fromPressure = -(r.pressure - first.pressure) * metresPerPa;
    EXPECT_NEAR(rise, fromPressure, 0.12 + 0.03 * std::abs(rise)) << "t=" << t;
  });
}

TEST(MotionModel, SameSeedSameReadingsWhateverWasAskedBefore) {
  const MotionModel a(42), b(42), other(43);
  (void)b.Reading(17.0);  // asking other times first must not matter
  bool differs = false;
  ForSampleTimes([&](double t) {
    const RawReading ra = a.Reading(t), rb = b.Reading(t), ro = other.Reading(t);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(ra.angle[i], rb.angle[i]);
      ASSERT_EQ(ra.gyro[i], rb.gyro[i]);
      ASSERT_EQ(ra.acc[i], rb.acc[i]);
      ASSERT_EQ(ra.mag[i], rb.mag[i]);
      differs = differs || ra.acc[i] != ro.acc[i] || ra.mag[i] != ro.mag[i];
    }
    ASSERT_EQ(ra.temperature, rb.temperature);
    ASSERT_EQ(ra.pressure, rb.pressure);
    ASSERT_EQ(ra.altitude, rb.altitude);
  });
  EXPECT_TRUE(differs) << "another seed should give other noise";
}

TEST(MotionModel, NoiseIsPresentButSmall) {
  const MotionModel noisy(8), clean(8, 0.0);
  int differing = 0;
  ForSampleTimes([&](double t) {
    const RawReading n = noisy.Reading(t), c = clean.Reading(t);
    for (int i = 0; i < 3; ++i) {
      if (i < 2) {
        EXPECT_LE(std::abs(n.angle[i] - c.angle[i]), 20);  // 0.2 degree (yaw wraps)
      }
      EXPECT_LE(std::abs(n.gyro[i] - c.gyro[i]), 20);  // 1.2 dps
      EXPECT_LE(std::abs(n.acc[i] - c.acc[i]), 80);    // 0.02 g
      EXPECT_LE(std::abs(n.mag[i] - c.mag[i]), 20);    // 0.03 gauss
      differing += n.acc[i] != c.acc[i];
    }
    EXPECT_LE(std::abs(n.pressure - c.pressure), 15);
    EXPECT_LE(std::abs(n.temperature - c.temperature), 5);
  });
  EXPECT_GT(differing, 100);
}

// Values far outside a field saturate at its ends instead of wrapping round.
TEST(MotionModel, HugeValuesClampToTheFieldRange) {
  const MotionModel wild(6, 1e12);
  bool low = false, high = false;
  for (int k = 0; k < 200; ++k) {
    const RawReading r = wild.Reading(k * 0.05);
    for (int i = 0; i < 3; ++i) {
      for (std::int16_t v : {r.gyro[i], r.acc[i], r.mag[i]}) {
        ASSERT_TRUE(v == -32768 || v == 32767) << v;
        low = low || v == -32768;
        high = high || v == 32767;
      }
      ASSERT_GE(r.angle[i], -18000);
      ASSERT_LE(r.angle[i], 18000);
    }
    ASSERT_TRUE(r.pressure == INT32_MIN || r.pressure == INT32_MAX) << r.pressure;
  }
  EXPECT_TRUE(low && high);
}

}  // namespace
}  // namespace tolvane::sim
