// A module tumbled through the simulator's tumble model: a field of 0.5 gauss through a hard
// iron and a soft iron of axis ratio 1.5, with 0.5 % noise, read at 50 Hz; the readings with
// their times and the true directions, and the direction error of a calibration against the
// truth. The fixture the robust fit, the figures and the halves are tested against.
#pragma once

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "decode/frame_format.h"
#include "magcal/coverage.h"
#include "magcal/ellipsoid_fit.h"
#include "sim/tumble_model.h"

namespace tolvane::magcal::testing {

struct TumbleReading {
  Eigen::Vector3d gauss;
  double timeS = 0.0;
  Eigen::Vector3d direction;  ///< the field's true direction in the body frame
};

inline sim::TumbleSetting RatioOneAndAHalf(sim::TumbleMode mode = sim::TumbleMode::All) {
  sim::TumbleSetting s;
  s.mode = mode;
  s.fieldGauss = 0.5;
  s.noiseGauss = 0.0025;
  const double hard[3] = {0.30, -0.20, 0.10};
  const double soft[3][3] = {{1.2, 0.05, 0.02}, {0.05, 0.8, -0.03}, {0.02, -0.03, 1.0}};
  for (int i = 0; i < 3; ++i) {
    s.hardIronGauss[i] = hard[i];
    for (int j = 0; j < 3; ++j) s.softIron[i][j] = soft[i][j];
  }
  return s;
}

inline Eigen::Matrix3d SoftIron(const sim::TumbleSetting& s) {
  Eigen::Matrix3d m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = s.softIron[i][j];
  return m;
}

inline Eigen::Vector3d HardIron(const sim::TumbleSetting& s) {
  return {s.hardIronGauss[0], s.hardIronGauss[1], s.hardIronGauss[2]};
}

/// `count` readings from `start` seconds on at 50 Hz whose true direction passes `keep`.
inline std::vector<TumbleReading> Tumble(
    const sim::TumbleSetting& setting, std::size_t count, double start = 0.0,
    const std::function<bool(const Eigen::Vector3d&)>& keep = nullptr, std::uint64_t seed = 3) {
  const sim::TumbleModel model(setting, seed);
  const Eigen::Matrix3d unsoft = SoftIron(setting).inverse();
  std::vector<TumbleReading> out;
  for (std::size_t i = 0; out.size() < count && i < 100 * count; ++i) {
    const double t = start + 0.02 * static_cast<double>(i);
    const sim::MotionTruth truth = model.Truth(t);
    const Eigen::Vector3d seen(truth.mag[0], truth.mag[1], truth.mag[2]);
    const Eigen::Vector3d direction = (unsoft * (seen - HardIron(setting))).normalized();
    if (keep && !keep(direction)) continue;
    const sim::RawReading raw = model.Reading(t);
    Eigen::Vector3d g;
    for (int a = 0; a < 3; ++a) g[a] = raw.mag[a] / decode::kMagRawPerGauss;
    out.push_back({g, t, direction});
  }
  return out;
}

/// The largest angle, degrees, between a true direction and the reading it gives corrected by
/// `calibration`, over the 100 regions' centres.
inline double DirectionErrorDeg(const Calibration& calibration, const sim::TumbleSetting& setting) {
  double worst = 0.0;
  for (std::size_t r = 0; r < CoverageMap::kRegions; ++r) {
    const Eigen::Vector3d u = CoverageMap::IdealCentre(r).normalized();
    const Eigen::Vector3d reading = HardIron(setting) + SoftIron(setting) * u * setting.fieldGauss;
    const Eigen::Vector3d c = calibration.Correct(reading).normalized();
    worst = std::max(worst, std::acos(std::clamp(c.dot(u), -1.0, 1.0)) * 180.0 / std::numbers::pi);
  }
  return worst;
}

}  // namespace tolvane::magcal::testing
