// Allan deviation: one pass over the phase per τ.
#include "analysis/allan.h"

#include <algorithm>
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

namespace {

// Σ (x[i+2m] − 2x[i+m] + x[i])² over i in [begin, end).
double SecondDifferenceSquares(const double* x, std::size_t m, std::size_t begin, std::size_t end) {
  double sum = 0.0;
#pragma omp simd reduction(+ : sum)
  for (std::size_t i = begin; i < end; ++i) {
    const double d = x[i + 2 * m] - 2.0 * x[i + m] + x[i];
    sum += d * d;
  }
  return sum;
}

// Phase points per tile: the short τ are summed tile by tile, so that each tile is read from
// memory once for all of them and the three points of each difference come from the cache.
constexpr std::size_t kTile = 1 << 15;

// Terms of τ = m samples in a stretch of n phase points.
std::size_t TermsIn(std::size_t n, std::size_t m) { return n > 2 * m ? n - 2 * m : 0; }

// The τ of `taus` with at least two terms over stretches of `sizes` phase points, in order.
std::vector<std::size_t> UsableTaus(std::span<const std::size_t> taus,
                                    const std::vector<std::size_t>& sizes) {
  std::vector<std::size_t> ms;
  for (const std::size_t m : taus) {
    if (m == 0) continue;
    std::size_t terms = 0;
    for (const std::size_t n : sizes) terms += TermsIn(n, m);
    if (terms >= 2) ms.push_back(m);
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

// The points of the first `done` τ of `ms` from their sums of squared second differences.
std::vector<AdevPoint> Points(const std::vector<std::size_t>& sizes,
                              const std::vector<std::size_t>& ms, const std::vector<double>& sums,
                              std::size_t done, double periodS) {
  std::vector<AdevPoint> points;
  for (std::size_t k = 0; k < done; ++k) {
    const std::size_t m = ms[k];
    const double md = static_cast<double>(m);
    std::size_t terms = 0;
    double clusters = 0.0;  // Σ (P_s/m − 1) over the stretches with terms
    for (const std::size_t n : sizes) {
      if (TermsIn(n, m) == 0) continue;
      terms += TermsIn(n, m);
      clusters += static_cast<double>(n) / md - 1.0;
    }
    const double sigma = std::sqrt(sums[k] / (2.0 * md * md * static_cast<double>(terms)));
    AdevPoint p;
    p.tauS = md * periodS;
    p.deviation = sigma;
    p.error = sigma / std::sqrt(2.0 * std::max(clusters, 1.0));
    p.terms = terms;
    p.m = m;
    points.push_back(p);
  }
  return points;
}

}  // namespace

std::vector<AdevPoint> OverlappingAdev(std::span<const double> phase, double periodS,
                                       std::span<const std::size_t> taus,
                                       const std::atomic<bool>* cancel) {
  const SampleRange whole{0, phase.empty() ? 0 : phase.size() - 1};
  return OverlappingAdevOver(phase, periodS, taus, std::span<const SampleRange>(&whole, 1), cancel);
}

std::vector<AdevPoint> OverlappingAdevOver(std::span<const double> phase, double periodS,
                                           std::span<const std::size_t> taus,
                                           std::span<const SampleRange> ranges,
                                           const std::atomic<bool>* cancel) {
  auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
  // The stretches as phase spans: samples [b, e) have the phase points x[b] .. x[e].
  std::vector<std::span<const double>> parts;
  for (const SampleRange& r : ranges)
    if (r.end > r.begin && r.end < phase.size())
      parts.push_back(phase.subspan(r.begin, r.size() + 1));
  std::vector<std::size_t> sizes;
  for (const auto& x : parts) sizes.push_back(x.size());
  const std::vector<std::size_t> ms = UsableTaus(taus, sizes);
  std::vector<double> sums(ms.size(), 0.0);
  std::size_t done = 0;  // the τ whose sums are whole
  // Short τ: tile by tile within each stretch.
  std::size_t shortCount = 0;
  while (shortCount < ms.size() && 2 * ms[shortCount] <= kTile) ++shortCount;
  bool stopped = false;
  for (const auto& part : parts) {
    const std::size_t n = part.size();
    for (std::size_t t0 = 0; t0 < n && shortCount > 0 && !stopped; t0 += kTile) {
      if (cancelled()) {
        stopped = true;
        break;
      }
      for (std::size_t k = 0; k < shortCount; ++k) {
        const std::size_t terms = TermsIn(n, ms[k]);
        if (t0 < terms)
          sums[k] += SecondDifferenceSquares(part.data(), ms[k], t0, std::min(terms, t0 + kTile));
      }
    }
    if (stopped) break;
  }
  if (!stopped) done = shortCount;
  // Long τ: one pass each over every stretch.
  if (done == shortCount) {
    for (std::size_t k = shortCount; k < ms.size(); ++k) {
      if (cancelled()) break;
      for (const auto& part : parts) {
        const std::size_t terms = TermsIn(part.size(), ms[k]);
        if (terms > 0) sums[k] += SecondDifferenceSquares(part.data(), ms[k], 0, terms);
      }
      done = k + 1;
    }
  }
  return Points(sizes, ms, sums, done, periodS);
}

namespace {

__extension__ typedef unsigned __int128 Wide;

// The running second difference of one τ over one stretch of counts, and its squares' sum.
struct CountDifference {
  std::size_t m = 0;
  std::size_t terms = 0;  // in the stretch
  std::size_t next = 0;   // the next term's index within the stretch
  std::int64_t d = 0;     // D(next)
  Wide squares = 0;

  // Starts over a stretch whose counts begin at `c`.
  void Start(const std::int16_t* c, std::size_t stretchTerms) {
    terms = stretchTerms;
    next = 0;
    d = 0;
    if (terms == 0) return;
    for (std::size_t i = 0; i < m; ++i) d += std::int64_t{c[i + m]} - c[i];
  }

  // Adds the terms [next, min(end, terms)) of the stretch at `c`.
  void Run(const std::int16_t* c, std::size_t end) {
    // |D| ≤ 65535 m: below 2³² its square fits 64 bits.
    if (m <= (std::size_t{1} << 16)) {
      Steps<true>(c, end);
    } else {
      Steps<false>(c, end);
    }
  }

  template <bool kNarrow>
  void Steps(const std::int16_t* c, std::size_t end) {
    end = std::min(end, terms);
    if (next >= end) return;
    std::size_t j = next;
    std::int64_t dj = d;
    Wide sum = squares;
    const std::size_t m2 = 2 * m;
    // Every term but the stretch's last carries the difference on to the next.
    const std::size_t carried = std::min(end, terms - 1);
    if constexpr (kNarrow) {
      // Below m = 2¹⁵, |D| < 2³¹: four squares add up within 64 bits.
      if (m <= (std::size_t{1} << 15)) {
        const auto step = [&] {
          const auto u = static_cast<std::uint64_t>(dj);
          dj += std::int64_t{c[j + m2]} - 2 * std::int64_t{c[j + m]} + c[j];
          ++j;
          return u * u;
        };
        while (j + 4 <= carried) {
          std::uint64_t four = step();
          four += step();
          four += step();
          four += step();
          sum += four;
        }
      }
    }
    for (; j < carried; ++j) {
      sum += Square<kNarrow>(dj);
      dj += std::int64_t{c[j + m2]} - 2 * std::int64_t{c[j + m]} + c[j];
    }
    if (j < end) {
      sum += Square<kNarrow>(dj);
      ++j;
    }
    next = j;
    d = dj;
    squares = sum;
  }

  // D²: narrow, below 2⁶⁴, where the unsigned product modulo 2⁶⁴ is exact whatever D's sign.
  template <bool kNarrow>
  static Wide Square(std::int64_t v) {
    if constexpr (kNarrow) {
      const auto u = static_cast<std::uint64_t>(v);
      return u * u;
    } else {
      const auto u = static_cast<std::uint64_t>(v < 0 ? -v : v);
      return static_cast<Wide>(u) * u;
    }
  }
};

}  // namespace

std::vector<AdevPoint> OverlappingAdevOfCounts(std::span<const std::int16_t> counts, double perUnit,
                                               double periodS, std::span<const std::size_t> taus,
                                               std::span<const SampleRange> ranges,
                                               const std::atomic<bool>* cancel) {
  auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
  // The stretches: samples [b, e) have the phase points x[b] .. x[e].
  std::vector<SampleRange> parts;
  std::vector<std::size_t> sizes;
  for (const SampleRange& r : ranges) {
    if (r.end > r.begin && r.end <= counts.size()) {
      parts.push_back(r);
      sizes.push_back(r.size() + 1);
    }
  }
  const std::vector<std::size_t> ms = UsableTaus(taus, sizes);
  std::vector<Wide> squares(ms.size(), 0);
  std::size_t shortCount = 0;
  while (shortCount < ms.size() && 2 * ms[shortCount] <= kTile) ++shortCount;
  std::size_t done = 0;
  bool stopped = false;
  // Short τ: tile by tile within each stretch, so that each tile's counts come from the cache.
  std::vector<CountDifference> running(shortCount);
  for (const SampleRange& part : parts) {
    const std::int16_t* c = counts.data() + part.begin;
    const std::size_t n = part.size() + 1;
    for (std::size_t k = 0; k < shortCount; ++k) {
      running[k].m = ms[k];
      running[k].squares = 0;
      running[k].Start(c, TermsIn(n, ms[k]));
    }
    for (std::size_t t0 = 0; t0 < n && shortCount > 0; t0 += kTile) {
      if (cancelled()) {
        stopped = true;
        break;
      }
      for (std::size_t k = 0; k < shortCount; ++k) running[k].Run(c, t0 + kTile);
    }
    if (stopped) break;
    for (std::size_t k = 0; k < shortCount; ++k) squares[k] += running[k].squares;
  }
  if (!stopped) done = shortCount;
  // Long τ: one pass each over every stretch.
  if (done == shortCount) {
    for (std::size_t k = shortCount; k < ms.size(); ++k) {
      if (cancelled()) break;
      for (const SampleRange& part : parts) {
        const std::int16_t* c = counts.data() + part.begin;
        CountDifference one;
        one.m = ms[k];
        one.Start(c, TermsIn(part.size() + 1, ms[k]));
        one.Run(c, one.terms);
        squares[k] += one.squares;
      }
      done = k + 1;
    }
  }
  // In the series' unit: D / perUnit is the phase's second difference.
  std::vector<double> sums(ms.size(), 0.0);
  for (std::size_t k = 0; k < done; ++k)
    sums[k] = static_cast<double>(squares[k]) / (perUnit * perUnit);
  return Points(sizes, ms, sums, done, periodS);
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
