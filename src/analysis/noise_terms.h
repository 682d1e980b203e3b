// The noise terms read from an Allan deviation curve: white noise, bias instability, random walk.
#pragma once

#include <cmath>
#include <optional>
#include <span>
#include <string_view>

#include "analysis/allan.h"

namespace tolvane::analysis {

/// Terms in the series' unit: N in unit·√s (= unit/√Hz), B in unit, K in unit/√s.
struct NoiseTerms {
  /// White-noise term N: the slope −½ line σ = N/√τ fitted to the curve, read at τ = 1 s.
  std::optional<double> whiteNoise;
  /// Bias instability B = (minimum of the curve) / 0.664, and the τ of that minimum, seconds.
  std::optional<double> biasInstability;
  double biasTauS = 0.0;
  /// False when the minimum is the last point known well and the curve still falls into it
  /// (a log-log slope below −¼): the floor may lie further on.
  bool floorReached = false;
  /// Random-walk term K: the slope +½ line σ = K √(τ/3) fitted where the curve rises at that
  /// slope, read at τ = 3 s; empty when the curve does not reach it.
  std::optional<double> randomWalk;
  /// Where `randomWalk` is empty: an upper bound from the curve's last point, and the length
  /// of record, seconds, that would show the +½ slope.
  std::optional<double> randomWalkBound;
  double lengthNeededS = 0.0;
};

/// The bias instability's factor: the minimum of a flicker floor is 0.664 B.
inline constexpr double kFlickerFloor = 0.664;

/// Reads the terms from `curve` (points in τ order). An empty curve gives no terms.
NoiseTerms ReadNoiseTerms(std::span<const AdevPoint> curve);

/// What the curve tells of a term of the noise model.
enum class TermKind {
  /// Two standard errors above zero, and at least half the variance at a point known within
  /// about 25 % (ν ≥ 8): the curve shows its slope.
  Measured,
  /// Not measured, but the curve has passed its region (the short τ of Q and N; for the others,
  /// a term of a later region is measured): `value` bounds it.
  UpperBound,
  /// The curve ends before its region: `value` bounds it from what the curve shows, and
  /// `moreRecordS` says how much longer a record must be at least.
  NotReached,
};
/// "measured", "upper_bound", "not_reached".
std::string_view TermKindName(TermKind kind);

/// How a term was found: the weighted fit of the whole model, or the reading by slopes.
enum class TermMethod { Fit, Curve };
/// "fit", "curve".
std::string_view TermMethodName(TermMethod method);

/// One term of the noise model, in its unit (see `NoiseModel`).
struct ModelTerm {
  bool present = false;  ///< whether the model has this term at all
  /// Measured: the value; otherwise an upper bound (the coefficient two standard errors above
  /// its fitted value, about 98 % one-sided). NaN where nothing is known.
  double value = std::nan("");
  double uncertainty = std::nan("");  ///< one-sigma uncertainty of a measured value; else NaN
  TermKind kind = TermKind::NotReached;
  TermMethod method = TermMethod::Fit;
  /// Not reached: how much longer one unbroken record must be at least for the curve to show
  /// the term at its bound, seconds; 0 where that cannot be said.
  double moreRecordS = 0;
};

/// The noise model fitted to an Allan variance curve,
///   σ²(τ) = 3Q²/τ² + N²/τ + (2 ln 2/π) B² + K²τ/3 + R²τ²/2,
/// terms in the series' unit: Q (quantisation) unit·s, N unit·√s (= unit/√Hz), B unit,
/// K unit/√s, R (rate ramp) unit/s. Q and R are part of the model only where they help (each
/// must lower χ² by more than 6.63, its 1 % level).
struct NoiseModel {
  ModelTerm quantisation, whiteNoise, biasInstability, randomWalk, rateRamp;
  std::size_t points = 0;                 ///< curve points fitted; 0: the terms are the reading's
  double chiSquarePerDof = std::nan("");  ///< of the fit; above 1 the uncertainties are widened
  /// χ²/dof beyond its 99th percentile: the curve has a shape the model does not know (a floor
  /// that begins only at some τ, a correlated bias), and the terms may be off beyond their
  /// uncertainties.
  bool poorFit = false;
};

/// Fits the model to `curve` (points in τ order) by weighted least squares with non-negative
/// coefficients (each the square of its term, so the model is linear in them): each point's
/// variance is 2 σ⁴/ν, σ² from the model and ν the equivalent degrees of freedom of the
/// overlapping estimator for the noise that dominates there (Howe, Allan and Barnes 1981),
/// refined over a few rounds. Points thinner than an octave are skipped (neighbours share most of
/// their data). Uncertainties from the covariance, widened by √(χ²/dof) where that exceeds 1.
/// `recordS` is the longest unbroken stretch of the record, seconds, for the advice of a term not
/// reached. With fewer than three points the terms are `reading`'s (method `Curve`).
NoiseModel FitNoiseModel(std::span<const AdevPoint> curve, double recordS,
                         const NoiseTerms& reading);

}  // namespace tolvane::analysis
