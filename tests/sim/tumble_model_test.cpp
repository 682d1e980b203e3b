// The tumbling module: its field through the distortion, the directions each motion reaches,
// and readings that agree with the attitude they report.
#include "sim/tumble_model.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>

#include "magcal/coverage.h"

namespace tolvane::sim {
namespace {

TumbleSetting Distorted(TumbleMode mode) {
  TumbleSetting s;
  s.mode = mode;
  s.fieldGauss = 0.45;
  s.hardIronGauss[0] = 0.3;
  s.hardIronGauss[1] = -0.2;
  s.hardIronGauss[2] = 0.1;
  const double m[3][3] = {{1.2, 0.1, 0.05}, {0.1, 0.9, -0.08}, {0.05, -0.08, 1.05}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s.softIron[i][j] = m[i][j];
  return s;
}

TEST(TumbleModel, EachMotionReachesItsDirectionsThroughTheDistortion) {
  struct Case {
    TumbleMode mode;
    double seconds;
    std::size_t minFilled, maxFilled;
    double minZ, maxZ;  // of the true field direction in the body frame
  };
  const Case cases[] = {
      {TumbleMode::All, 60.0, 100, 100, -1.0, 1.0},
      {TumbleMode::Cap, 60.0, 5, 35, -1.0, -0.55},  // within 30 + 25 degrees of -Z
      {TumbleMode::Flat, 60.0, 15, 40, -0.867, -0.865},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    const TumbleSetting s = Distorted(c.mode);
    const TumbleModel model(s, 3);
    Eigen::Matrix3d soft;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) soft(i, j) = s.softIron[i][j];
    const Eigen::Vector3d hard(s.hardIronGauss[0], s.hardIronGauss[1], s.hardIronGauss[2]);
    magcal::CoverageMap map;
    double lowZ = 1.0, highZ = -1.0;
    for (double t = 0.0; t < c.seconds; t += 0.02) {
      const MotionTruth truth = model.Truth(t);
      const Eigen::Vector3d body = soft.inverse() * (Eigen::Vector3d(truth.mag) - hard);
      ASSERT_NEAR(body.norm(), s.fieldGauss, 1e-9) << t;
      lowZ = std::min(lowZ, body.z() / s.fieldGauss);
      highZ = std::max(highZ, body.z() / s.fieldGauss);
      map.Add(body);
      // The reading is the truth within the noise and a count's rounding.
      const RawReading raw = model.Reading(t);
      for (int i = 0; i < 3; ++i)
        ASSERT_NEAR(raw.mag[i] / 660.0, truth.mag[i], 5 * s.noiseGauss + 1.0 / 1320) << t;
    }
    EXPECT_GE(map.Filled(), c.minFilled);
    EXPECT_LE(map.Filled(), c.maxFilled);
    EXPECT_GE(lowZ, c.minZ - 1e-9);
    EXPECT_LE(highZ, c.maxZ + 1e-9);
  }
}

TEST(TumbleModel, AccelerationAndAnglesAgreeWithTheAttitude) {
  for (const TumbleMode mode : {TumbleMode::All, TumbleMode::Cap, TumbleMode::Flat}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const TumbleModel model(Distorted(mode));
    for (double t = 0.0; t < 60.0; t += 0.37) {
      const MotionTruth truth = model.Truth(t);
      const Eigen::Vector3d acc(truth.acc);
      ASSERT_NEAR(acc.norm(), 1.0, 1e-9);
      // Gravity in the body frame gives roll and pitch back (Z-Y-X angles).
      const double pi = 3.14159265358979323846;
      EXPECT_NEAR(std::asin(-acc.x()) * 180 / pi, truth.pitch, 1e-6) << t;
      if (std::abs(truth.pitch) < 80.0) {
        const double roll = std::atan2(acc.y(), acc.z()) * 180 / pi;
        EXPECT_NEAR(std::remainder(roll - truth.roll, 360.0), 0.0, 1e-6) << t;
      }
      for (const double angle : {truth.roll, truth.pitch, truth.yaw}) {
        EXPECT_GE(angle, -180.0);
        EXPECT_LT(angle, 180.0);
      }
    }
  }
}

}  // namespace
}  // namespace tolvane::sim
