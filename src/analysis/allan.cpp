// Allan deviation: one pass over the phase per τ.
#include "analysis/allan.h"

#include <cmath>
#include <numeric>

namespace tolvane::analysis {

std::vector<std::size_t> TauSamples(std::size_t samples, TauSpacing spacing) {
  std::vector<std::size_t> taus;
  if (samples < 3) return taus;
  const std::size_t maxM = (samples + 1 - 2) / 2;  // N − 2m ≥ 2 with N = samples + 1
  if (spacing.perDecade <= 0) {
    for (std::size_t m = 1; m <= maxM; m *= 2) taus.push_back(m);
    return taus;
  }
  for (int i = 0;; ++i) {
    const double m = std::round(std::pow(10.0, static_cast<double>(i) / spacing.perDecade));
    if (m > static_cast<double>(maxM)) break;
    const auto mm = static_cast<std::size_t>(m);
    if (taus.empty() || mm != taus.back()) taus.push_back(mm);
  }
  return taus;
}

void PhaseOf(std::span<const double> rate, std::vector<double>& phase) {
  const double mean =
      rate.empty() ? 0.0 : std::accumulate(rate.begin(), rate.end(), 0.0) / rate.size();
  phase.resize(rate.size() + 1);
  double sum = 0.0;
  phase[0] = 0.0;
  for (std::size_t i = 0; i < rate.size(); ++i) {
    sum += rate[i] - mean;
    phase[i + 1] = sum;
  }
}

std::vector<AdevPoint> OverlappingAdev(std::span<const double> phase, double periodS,
                                       std::span<const std::size_t> taus,
                                       const std::atomic<bool>* cancel) {
  std::vector<AdevPoint> points;
  const std::size_t n = phase.size();
  const double* x = phase.data();
  for (const std::size_t m : taus) {
    if (cancel && cancel->load(std::memory_order_relaxed)) break;
    if (m == 0 || n < 2 * m + 2) continue;
    const std::size_t terms = n - 2 * m;
    double sum = 0.0;
#pragma omp simd reduction(+ : sum)
    for (std::size_t i = 0; i < terms; ++i) {
      const double d = x[i + 2 * m] - 2.0 * x[i + m] + x[i];
      sum += d * d;
    }
    const double md = static_cast<double>(m);
    const double sigma = std::sqrt(sum / (2.0 * md * md * static_cast<double>(terms)));
    const double clusters = static_cast<double>(n) / md;
    AdevPoint p;
    p.tauS = md * periodS;
    p.deviation = sigma;
    p.error = sigma / std::sqrt(2.0 * std::max(clusters - 1.0, 1.0));
    p.terms = terms;
    p.m = m;
    points.push_back(p);
  }
  return points;
}

std::vector<AdevPoint> NonOverlappingAdev(std::span<const double> rate, double periodS,
                                          std::span<const std::size_t> taus) {
  std::vector<AdevPoint> points;
  for (const std::size_t m : taus) {
    if (m == 0) continue;
    const std::size_t k = rate.size() / m;
    if (k < 2) continue;
    double sum = 0.0, previous = 0.0;
    for (std::size_t c = 0; c < k; ++c) {
      const double mean =
          std::accumulate(rate.begin() + static_cast<std::ptrdiff_t>(c * m),
                          rate.begin() + static_cast<std::ptrdiff_t>((c + 1) * m), 0.0) /
          static_cast<double>(m);
      if (c > 0) sum += (mean - previous) * (mean - previous);
      previous = mean;
    }
    AdevPoint p;
    p.tauS = static_cast<double>(m) * periodS;
    p.deviation = std::sqrt(sum / (2.0 * static_cast<double>(k - 1)));
    p.error = p.deviation / std::sqrt(2.0 * static_cast<double>(k - 1));
    p.terms = k - 1;
    p.m = m;
    points.push_back(p);
  }
  return points;
}

}  // namespace tolvane::analysis
