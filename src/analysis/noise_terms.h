// The noise terms read from an Allan deviation curve: white noise, bias instability, random walk.
#pragma once

#include <optional>
#include <span>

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

}  // namespace tolvane::analysis
