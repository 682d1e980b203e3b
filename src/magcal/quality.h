// The four quality figures of a calibration and the verdict drawn from them.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <span>
#include <string>

#include "magcal/coverage.h"
#include "magcal/ellipsoid_fit.h"

namespace tolvane::magcal {

/// All in percent.
struct Figures {
  double gaps = 100.0;      ///< share of the sphere of directions not reached (see CoverageMap)
  double variance = 100.0;  ///< standard deviation of the corrected magnitudes / their mean
  double wobble = 100.0;    ///< mean of the filled regions' centroids off centre / field
  double fitError = 100.0;  ///< RMS of (|corrected|^2 - field^2) / (2 field^2): the residual
  std::size_t filled = 0;   ///< regions holding at least one point, of 100
};

/// The figures of `calibration` over `points` (gauss); `coverage`, when given, is left holding
/// the corrected points' regions.
Figures Assess(std::span<const Eigen::Vector3d> points, const Calibration& calibration,
               CoverageMap* coverage = nullptr);

/// Upper limits of the figures, percent.
struct Limits {
  double gaps = 15.0;
  double variance = 4.5;
  double wobble = 4.0;
  double fitError = 5.0;
};

/// Good only when every figure is under its limit. Once good, a calibration stays good until a
/// figure passes its limit by more than `kHysteresis` of it, so that the verdict does not
/// flicker while the user turns the module through the last regions.
class Verdict {
 public:
  static constexpr double kHysteresis = 0.2;

  explicit Verdict(Limits limits = Limits()) : limits_(limits) {}

  /// Judges new figures; returns the verdict.
  bool Update(const Figures& figures);
  /// Back to not good (a new calibration).
  void Reset() { good_ = false; }

  bool good() const { return good_; }
  const Limits& limits() const { return limits_; }

  /// The figures over their limits (as the verdict stands), as "gaps 32.0 % (limit 15 %)"
  /// joined by "; ", or empty.
  std::string Reasons(const Figures& figures) const;

 private:
  Limits limits_;
  bool good_ = false;
};

}  // namespace tolvane::magcal
