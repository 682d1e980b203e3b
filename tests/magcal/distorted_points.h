// Readings of a known field through a known hard-iron offset and soft-iron matrix, over all
// directions or a part of them: the fixture the calibration tests fit against.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace tolvane::magcal::testing {

struct Distortion {
  double fieldUt = 50.0;
  Eigen::Vector3d offsetUt{30.0, -20.0, 10.0};
  Eigen::Matrix3d softIron =
      (Eigen::Matrix3d() << 1.2, 0.1, 0.05, 0.1, 0.9, -0.08, 0.05, -0.08, 1.05).finished();
  double noiseUt = 0.3;
};

/// `count` readings in gauss whose true field direction (a unit vector) passes `keep`;
/// directions uniform over the sphere, then filtered.
inline std::vector<Eigen::Vector3d> DistortedPoints(
    std::size_t count, const Distortion& d = Distortion(),
    const std::function<bool(const Eigen::Vector3d&)>& keep = nullptr, unsigned seed = 7) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<Eigen::Vector3d> out;
  while (out.size() < count) {
    Eigen::Vector3d u(gauss(rng), gauss(rng), gauss(rng));
    u.normalize();
    if (keep && !keep(u)) continue;
    Eigen::Vector3d m = d.softIron * (u * d.fieldUt) + d.offsetUt;
    for (int a = 0; a < 3; ++a) m[a] += d.noiseUt * gauss(rng);
    out.push_back(m / 100.0);  // µT to gauss
  }
  return out;
}

/// A matrix scaled to determinant 1 (a correction is known up to the field's scale).
inline Eigen::Matrix3d UnitDeterminant(const Eigen::Matrix3d& m) {
  return m / std::cbrt(m.determinant());
}

}  // namespace tolvane::magcal::testing
