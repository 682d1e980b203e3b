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

/// Samples [begin, end) of a rate series: a stretch with no gap in it.
struct SampleRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
  bool operator==(const SampleRange&) const = default;
};

/// Overlapping Allan deviation of a series cut by gaps into the stretches `ranges` (in order,
/// not overlapping, within the series of phase.size() − 1 samples): no cluster straddles a gap.
/// The second differences are summed within each stretch and divided by the count of all of
/// them, the estimator of one stretch pooled over several:
///   σ²(mτ₀) = Σ_s Σ_{n=b_s}^{e_s−2m} (x[n+2m] − 2x[n+m] + x[n])² / (2 m² Σ_s T_s),
/// with stretch s = samples [b_s, e_s), whose phase points x[b_s] .. x[e_s] give it
/// T_s = e_s − b_s + 1 − 2m terms where that is positive (a stretch shorter than 2m gives none).
/// The error estimate is σ / √(2 Σ_s (P_s/m − 1)) over the stretches with terms, P_s = their
/// phase points. Points with fewer than two terms in all are left out. One range over the whole
/// series gives `OverlappingAdev` exactly. `cancel` as there.
std::vector<AdevPoint> OverlappingAdevOver(std::span<const double> phase, double periodS,
                                           std::span<const std::size_t> taus,
                                           std::span<const SampleRange> ranges,
                                           const std::atomic<bool>* cancel = nullptr);

/// `OverlappingAdevOver` straight from a series of raw counts (value = count / `perUnit`), with
/// no phase kept: the second difference of the phase at τ = m is the count sum over the m
/// samples after n less that over the m before, D(n) = Σ c[n+m..n+2m) − Σ c[n..n+m) (the mean
/// cancels), carried from one n to the next as D(n+1) = D(n) + c[n+2m] − 2c[n+m] + c[n], and the
/// squares are summed in 128-bit integers: every sum is exact, whatever the order or the tiles.
/// The points are those of `OverlappingAdevOver` over the phase of count / perUnit, to the
/// rounding of that phase's running sum. Memory: a few words per τ. `cancel` as there.
std::vector<AdevPoint> OverlappingAdevOfCounts(std::span<const std::int16_t> counts, double perUnit,
                                               double periodS, std::span<const std::size_t> taus,
                                               std::span<const SampleRange> ranges,
                                               const std::atomic<bool>* cancel = nullptr);

/// Non-overlapping Allan deviation of a rate series: cluster means of m samples,
/// σ²(mτ₀) = Σ (ȳ_{k+1} − ȳ_k)² / (2 (K − 1)) over K = ⌊samples/m⌋ clusters (K ≥ 2).
std::vector<AdevPoint> NonOverlappingAdev(std::span<const double> rate, double periodS,
                                          std::span<const std::size_t> taus);

}  // namespace tolvane::analysis
