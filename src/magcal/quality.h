// The quality figures of a calibration and the verdict drawn from them.
#pragma once

#include <Eigen/Core>
#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "magcal/coverage.h"
#include "magcal/ellipsoid_fit.h"

namespace tolvane::magcal {

/// Percent unless said otherwise.
struct Figures {
  double gaps = 100.0;      ///< share of the sphere of directions not reached (see CoverageMap)
  double variance = 100.0;  ///< standard deviation of the corrected magnitudes / their mean
  double wobble = 100.0;    ///< the filled regions' centroids off their ideal centres / field
  double fitError = 100.0;  ///< RMS of (|corrected|^2 - field^2) / (2 field^2): the residual
  std::size_t filled = 0;   ///< regions holding at least one point, of 100
  /// Degrees: the 95th percentile over the sphere of the direction error between the fit and
  /// fits to resamples of its points (see HeadingErrorDeg).
  double headingDeg = 180.0;
  /// The first and second halves of the session (by time) fitted apart: how far their centres
  /// and radii lie from each other, percent of the field (the larger of the two), and whether
  /// that is beyond their spread. Not checked (0, false) with too few points in a half.
  double shift = 0.0;
  bool fieldChanged = false;
  bool stationarityChecked = false;
};

/// The figures of `calibration` over `points` (gauss); `coverage`, when given, is left holding
/// the corrected points' regions. The heading error and the halves are left as they are:
/// see HeadingErrorDeg and CompareHalves.
Figures Assess(std::span<const Eigen::Vector3d> points, const Calibration& calibration,
               CoverageMap* coverage = nullptr);

/// Resamples for the heading error: enough for its 95th percentile, few enough to refit once
/// a second.
inline constexpr std::size_t kHeadingResamples = 50;

/// The spread of the fit in degrees of direction: `resamples` fits of the same model, each to
/// as many points drawn from `points` with replacement (a fixed sequence, so that the same
/// points give the same figure), each compared with `calibration` at the 100 regions' centres
/// (the true direction as `calibration` maps it back to a reading, against that reading
/// corrected by the resampled fit). The 95th percentile of those angles; a resample that
/// cannot be fitted counts as 90 degrees.
double HeadingErrorDeg(std::span<const Eigen::Vector3d> points, const Calibration& calibration,
                       std::size_t resamples = kHeadingResamples);

/// Fewest points in each half for the halves to be compared.
inline constexpr std::size_t kHalfMinPoints = 24;
/// A change between the halves counts once it is beyond their spread (chi-square with four
/// degrees of freedom at 0.1 %) and larger than this share of the field, percent.
inline constexpr double kShiftChi2 = 18.47;
inline constexpr double kShiftMaterial = 2.0;

/// Fits a sphere to each half of `points` (split at the middle of `times`) once corrected by
/// `calibration`, and sets `figures.shift`, `figures.fieldChanged` and
/// `figures.stationarityChecked`.
void CompareHalves(std::span<const Eigen::Vector3d> points, std::span<const double> times,
                   const Calibration& calibration, Figures& figures);

/// Upper limits of the figures judged: percent, the heading error in degrees.
struct Limits {
  double gaps = 15.0;
  double headingDeg = 1.0;
  double wobble = 4.0;
  double fitError = 5.0;
};

/// The figures the verdict judges, in the order shown.
enum class Judged { Gaps, Heading, Wobble, FitError };
inline constexpr std::size_t kJudged = 4;

/// The value of a judged figure, and its limit.
double Value(const Figures& figures, Judged which);
double Limit(const Limits& limits, Judged which);

/// Good only when every judged figure is under its limit and the field did not change. Once
/// good, a calibration stays good until a figure passes its limit by more than `kHysteresis`
/// of it, so that the verdict does not flicker while the user turns the module through the
/// last regions. Whatever shows a figure as over its limit asks `Over`, so that it agrees.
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

  /// Whether `which` counts as over its limit as the verdict stands (the margin while good).
  bool Over(const Figures& figures, Judged which) const;

  /// Why not good (as the verdict stands): the figures over their limits as
  /// "gaps 32.0 % (limit 15 %)", and a changed field, joined by "; "; or empty.
  std::string Reasons(const Figures& figures) const;

 private:
  Limits limits_;
  bool good_ = false;
};

/// What to do about each reason `verdict` gives for `figures`: which directions to point the
/// field into (from the empty regions of `coverage`), slower turns, away from metal. One
/// sentence per reason, or empty when good.
std::string Advice(const Verdict& verdict, const Figures& figures, const CoverageMap& coverage);

}  // namespace tolvane::magcal
