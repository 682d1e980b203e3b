// Reading N, B and K off an Allan deviation curve by its slopes.
#include "analysis/noise_terms.h"

#include <cmath>
#include <vector>

namespace tolvane::analysis {

namespace {

// Local log-log slope at point i: over its neighbours where it has them.
double Slope(std::span<const AdevPoint> c, std::size_t i) {
  const std::size_t a = i == 0 ? 0 : i - 1;
  const std::size_t b = i + 1 < c.size() ? i + 1 : i;
  if (a == b || c[a].deviation <= 0 || c[b].deviation <= 0) return std::nan("");
  return std::log(c[b].deviation / c[a].deviation) / std::log(c[b].tauS / c[a].tauS);
}

// Weight of a point: its number of independent clusters, which its relative error falls with.
double Weight(const AdevPoint& p) {
  const double rel = p.deviation > 0 ? p.error / p.deviation : 1.0;
  return rel > 0 ? 1.0 / (rel * rel) : 1.0;
}

constexpr double kSlopeTolerance = 0.2;
// Largest relative error of a point that may hold the floor (about nine clusters).
constexpr double kFloorError = 0.25;

}  // namespace

NoiseTerms ReadNoiseTerms(std::span<const AdevPoint> curve) {
  NoiseTerms t;
  if (curve.empty()) return t;
  // The floor among the points that are known well enough: the last few τ rest on a handful
  // of clusters and scatter low as often as high.
  std::size_t usable = 0;
  while (usable < curve.size() && curve[usable].error <= kFloorError * curve[usable].deviation)
    ++usable;
  if (usable < 2) usable = curve.size();
  std::size_t iMin = 0;
  for (std::size_t i = 1; i < usable; ++i)
    if (curve[i].deviation < curve[iMin].deviation) iMin = i;
  if (curve[iMin].deviation > 0) t.biasInstability = curve[iMin].deviation / kFlickerFloor;
  t.biasTauS = curve[iMin].tauS;
  // At the last point known well the floor is reached unless the curve still clearly falls.
  t.floorReached = iMin + 1 < usable || (iMin > 0 && Slope(curve.subspan(iMin - 1, 2), 1) > -0.25);

  // White noise: log N = log σ + ½ log τ, averaged over the points up to the minimum that lie
  // on a −½ slope; the first point alone when none does.
  double sum = 0, weights = 0;
  for (std::size_t i = 0; i <= iMin; ++i) {
    if (curve[i].deviation <= 0) continue;
    if (std::fabs(Slope(curve, i) + 0.5) > kSlopeTolerance) continue;
    const double w = Weight(curve[i]);
    sum += w * std::log(curve[i].deviation * std::sqrt(curve[i].tauS));
    weights += w;
  }
  if (weights > 0) {
    t.whiteNoise = std::exp(sum / weights);
  } else if (curve[0].deviation > 0) {
    t.whiteNoise = curve[0].deviation * std::sqrt(curve[0].tauS);
  }

  // Random walk: log K = log σ − ½ log(τ/3) over the points past the minimum on a +½ slope;
  // at least two of them in a row, or the rise is not shown.
  sum = weights = 0;
  int run = 0, longest = 0;
  for (std::size_t i = iMin; i < curve.size(); ++i) {
    if (curve[i].deviation <= 0 || std::fabs(Slope(curve, i) - 0.5) > kSlopeTolerance) {
      run = 0;
      continue;
    }
    longest = std::max(longest, ++run);
    const double w = Weight(curve[i]);
    sum += w * std::log(curve[i].deviation / std::sqrt(curve[i].tauS / 3.0));
    weights += w;
  }
  if (longest >= 2 && weights > 0) {
    t.randomWalk = std::exp(sum / weights);
  } else {
    const AdevPoint& last = curve.back();
    if (last.deviation > 0) t.randomWalkBound = last.deviation / std::sqrt(last.tauS / 3.0);
    // The rise shows a few octaves past the floor; a τ is resolved with about ten clusters.
    t.lengthNeededS = 10.0 * 8.0 * curve[iMin].tauS;
  }
  return t;
}

}  // namespace tolvane::analysis
