// Fitting a calibration to magnetic readings: the ellipsoid by direct least squares with the
// ellipsoid constraint, and the sphere (offset and radius) for few points; and the robust fit
// that sets wild readings aside.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tolvane::magcal {

/// Which surface a calibration was fitted to.
enum class FitModel {
  Auto,       ///< the ellipsoid from `kEllipsoidMinPoints` points on, the sphere below
  Sphere,     ///< hard iron only: the correction is the identity
  Ellipsoid,  ///< hard and soft iron
};

/// Fewest points for any fit, and for the ellipsoid (the model `Auto` picks from there on).
inline constexpr std::size_t kSphereMinPoints = 8;
inline constexpr std::size_t kEllipsoidMinPoints = 50;

/// A calibration: corrected reading = correction * (reading - offset), which lies on a sphere
/// of radius `field`. Readings, offset and field in gauss. The correction is symmetric with
/// determinant 1, so the field is the geometric mean of the ellipsoid's semi-axes.
struct Calibration {
  FitModel model = FitModel::Sphere;  ///< Sphere or Ellipsoid, never Auto
  Eigen::Vector3d offset = Eigen::Vector3d::Zero();
  Eigen::Matrix3d correction = Eigen::Matrix3d::Identity();
  double field = 0.0;

  Eigen::Vector3d Correct(const Eigen::Vector3d& reading) const {
    return correction * (reading - offset);
  }
};

/// The radial residual of `reading` under `calibration`: |corrected| / field - 1.
double RadialResidual(const Calibration& calibration, const Eigen::Vector3d& reading);

/// A fit's outcome: the calibration, or why there is none (`error` one sentence, empty on
/// success). A robust fit also says which points it set aside.
struct FitResult {
  bool ok = false;
  Calibration calibration;
  std::string error;
  std::vector<char> rejected;  ///< per point, 1 where set aside (robust fit only)
  std::size_t rejectedCount = 0;
  /// Points whose |RadialResidual| exceeds this are set aside (robust fit only).
  double rejectBeyond = 0.0;
};

/// Fits `model` to `points` (gauss). Refuses, saying why, with fewer than the model's points,
/// all points (nearly) equal, points on a plane or a line, or a surface that is not an
/// ellipsoid. `Auto` falls back to the sphere when the ellipsoid cannot be made.
FitResult Fit(std::span<const Eigen::Vector3d> points, FitModel model = FitModel::Auto);

/// Residuals beyond this many robust standard deviations (1.4826 x the median absolute radial
/// residual) set a point aside, and never below `kRejectFloor` (a relative radius).
inline constexpr double kRejectSigmas = 6.0;
inline constexpr double kRejectFloor = 0.002;

/// `Fit`, made robust: gross outliers (far off the median distance from the points' median)
/// go first, then the fit is repeated on the points whose radial residual lies within
/// `kRejectSigmas` robust standard deviations of the sphere, every point judged again under
/// each new fit, until the set stops changing. Refuses as `Fit` does, or when too few points
/// remain.
FitResult RobustFit(std::span<const Eigen::Vector3d> points, FitModel model = FitModel::Auto);

/// The name a model is shown by: "sphere", "ellipsoid" ("auto" for Auto).
const char* ModelName(FitModel model);

}  // namespace tolvane::magcal
