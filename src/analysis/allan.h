// Allan deviation of a rate series: overlapping from the phase, and the non-overlapping form.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvane::analysis {

/// One point of an Allan deviation curve.
struct AdevPoint {
  double tauS = 0.0;        ///< averaging time τ, seconds
  double deviation = 0.0;   ///< σ(τ), in the series' unit
  double error = 0.0;       ///< one-sigma uncertainty of σ(τ), in the series' unit
  std::uint64_t terms = 0;  ///< second differences summed
  std::size_t m = 0;        ///< τ in samples
};

/// Where the τ points lie.
struct TauSpacing {
  /// 0: octaves, 1, 2, 4 … samples; k > 0: k points per decade (rounded to whole samples,
  /// duplicates dropped).
  int perDecade = 0;
};

/// The τ values in samples for `samples` rate samples: every m with at least two terms of the
/// overlapping sum (samples + 1 − 2m ≥ 2).
std::vector<std::size_t> TauSamples(std::size_t samples, TauSpacing spacing);

/// The phase of a rate series: x[0] = 0, x[n] = Σ_{k<n} (y[k] − mean), in the series' unit ×
/// samples (multiply by the period for seconds). `phase` is resized to samples + 1.
void PhaseOf(std::span<const double> rate, std::vector<double>& phase);

/// Overlapping Allan deviation from a phase of N = rate samples + 1 points at period `periodS`:
/// σ²(mτ₀) = Σ_{n=0}^{N−2m−1} (x[n+2m] − 2x[n+m] + x[n])² / (2 m² (N − 2m)), x in samples as
/// `PhaseOf` gives it. The error estimate is σ / √(2 (N/m − 1)). Points with fewer than two
/// terms are left out; the points come in τ order. `cancel`, when set, stops early with the
/// points whose sums were finished.
std::vector<AdevPoint> OverlappingAdev(std::span<const double> phase, double periodS,
                                       std::span<const std::size_t> taus,
                                       const std::atomic<bool>* cancel = nullptr);

/// Non-overlapping Allan deviation of a rate series: cluster means of m samples,
/// σ²(mτ₀) = Σ (ȳ_{k+1} − ȳ_k)² / (2 (K − 1)) over K = ⌊samples/m⌋ clusters (K ≥ 2).
std::vector<AdevPoint> NonOverlappingAdev(std::span<const double> rate, double periodS,
                                          std::span<const std::size_t> taus);

}  // namespace tolvane::analysis
