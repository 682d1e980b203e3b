// Reading N, B and K off an Allan deviation curve by its slopes, and the noise model's fit.
#include "analysis/noise_terms.h"

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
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

// The noise model fitted by generalised, non-negative least squares.

std::string_view TermKindName(TermKind kind) {
  switch (kind) {
    case TermKind::Measured:
      return "measured";
    case TermKind::UpperBound:
      return "upper_bound";
    case TermKind::NotReached:
      return "not_reached";
  }
  return "not_reached";
}

std::string_view TermMethodName(TermMethod method) {
  return method == TermMethod::Fit ? "fit" : "curve";
}

namespace {

// The model's terms in order: quantisation, white noise, bias instability, random walk, ramp.
constexpr int kModelTerms = 5;
constexpr int kQ = 0, kN = 1, kB = 2, kK = 3, kR = 4;
// A coefficient this many standard errors above zero is significant; a bound lies this many
// above the fitted value.
constexpr double kSignificance = 2.0;
// χ² an optional term (quantisation, ramp) must save to enter the model: the 99th percentile
// of χ² with one degree of freedom, so that noise alone lets one in once in a hundred.
constexpr double kOptionalCost = 6.63;
// A term is seen on the curve where it makes at least this share of the Allan variance.
constexpr double kDominantShare = 0.5;
// Degrees of freedom of a point known well enough to show a term: σ within about 25 %.
constexpr double kKnownEdf = 8.0;

double Basis(int term, double tau) {
  switch (term) {
    case kQ:
      return 3.0 / (tau * tau);
    case kN:
      return 1.0 / tau;
    case kB:
      return 2.0 * std::numbers::ln2 / std::numbers::pi;
    case kK:
      return tau / 3.0;
    default:
      return tau * tau / 2.0;
  }
}

// Equivalent degrees of freedom of the overlapping Allan variance at m samples from n phase
// points, for the noise of the term that dominates (Howe, Allan and Barnes 1981). The bias
// instability takes the flicker form, the ramp the random walk's.
double Edf(int term, double n, double m) {
  double edf = 1.0;
  switch (term) {
    case kQ:  // white phase
      edf = (n + 1) * (n - 2 * m) / (2 * (n - m));
      break;
    case kN:  // white frequency
      edf = (3 * (n - 1) / (2 * m) - 2 * (n - 2) / n) * 4 * m * m / (4 * m * m + 5);
      break;
    case kB:  // flicker frequency
      edf = m == 1 ? 2 * (n - 2) * (n - 2) / (2.3 * n - 4.9) : 5 * n * n / (4 * m * (n + 3 * m));
      break;
    default:  // random-walk frequency
      edf = (n - 2) / m * ((n - 1) * (n - 1) - 3 * m * (n - 1) + 4 * m * m) / ((n - 3) * (n - 3));
      break;
  }
  return std::isfinite(edf) ? std::max(edf, 1.0) : 1.0;
}

struct FitPoint {
  double tau = 0, avar = 0;
  double n = 0, m = 0;  // phase points (terms + 2m over every stretch) and τ in samples
};

struct Solution {
  bool ok = false;
  unsigned mask = 0;
  Eigen::Matrix<double, kModelTerms, 1> c = Eigen::Matrix<double, kModelTerms, 1>::Zero();
  Eigen::Matrix<double, kModelTerms, kModelTerms> cov =
      Eigen::Matrix<double, kModelTerms, kModelTerms>::Zero();
  double chi2 = 0;
  std::size_t dof = 0;
};

// Correlation of neighbouring octave points of the overlapping estimator, by the noise that
// dominates them (measured on 400 simulated series each: white 0.53, flicker 0.70, random walk
// 0.88; two octaves apart about the square, a little less).
double NeighbourCorrelation(int term) {
  switch (term) {
    case kQ:
    case kN:
      return 0.53;
    case kB:
      return 0.70;
    default:
      return 0.88;
  }
}

// The points' covariance whitened: the Cholesky factor of V = D C D, D their standard
// deviations, C_ij the product of the neighbour correlations from i to j (a Markov chain's,
// so positive definite).
struct Whitener {
  Eigen::MatrixXd lower;
  bool ok = false;
};

Whitener WhitenerOf(const std::vector<double>& sd, const std::vector<int>& dominant) {
  const auto n = static_cast<Eigen::Index>(sd.size());
  Eigen::MatrixXd v(n, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    v(i, i) = sd[static_cast<std::size_t>(i)] * sd[static_cast<std::size_t>(i)];
    double rho = 1.0;
    for (Eigen::Index j = i + 1; j < n; ++j) {
      rho *= std::sqrt(NeighbourCorrelation(dominant[static_cast<std::size_t>(j - 1)]) *
                       NeighbourCorrelation(dominant[static_cast<std::size_t>(j)]));
      v(i, j) = v(j, i) = rho * sd[static_cast<std::size_t>(i)] * sd[static_cast<std::size_t>(j)];
    }
  }
  Whitener w;
  const Eigen::LLT<Eigen::MatrixXd> llt(v);
  w.ok = llt.info() == Eigen::Success;
  if (w.ok) w.lower = llt.matrixL();
  return w;
}

// Generalised least squares without constraints over the terms in `mask`; the columns scaled
// to one, as the τ powers span many decades.
Solution Solve(const std::vector<FitPoint>& points, const Whitener& whitener, unsigned mask) {
  Solution s;
  s.mask = mask;
  std::vector<int> terms;
  for (int j = 0; j < kModelTerms; ++j)
    if (mask & (1u << j)) terms.push_back(j);
  const auto k = static_cast<Eigen::Index>(terms.size());
  const auto rows = static_cast<Eigen::Index>(points.size());
  if (k == 0 || rows < k + (k > 1 ? 1 : 0)) return s;
  Eigen::MatrixXd a(rows, k);
  Eigen::VectorXd y(rows);
  for (Eigen::Index i = 0; i < rows; ++i) {
    const FitPoint& p = points[static_cast<std::size_t>(i)];
    for (Eigen::Index j = 0; j < k; ++j) a(i, j) = Basis(terms[static_cast<std::size_t>(j)], p.tau);
    y(i) = p.avar;
  }
  const auto lower = whitener.lower.triangularView<Eigen::Lower>();
  a = lower.solve(a);
  y = lower.solve(y);
  Eigen::VectorXd scale(k);
  for (Eigen::Index j = 0; j < k; ++j) {
    scale(j) = a.col(j).norm();
    if (!(scale(j) > 0)) return s;
    a.col(j) /= scale(j);
  }
  const Eigen::MatrixXd normal = a.transpose() * a;
  const Eigen::LDLT<Eigen::MatrixXd> ldlt(normal);
  if (ldlt.info() != Eigen::Success || !(ldlt.rcond() > 1e-13)) return s;
  const Eigen::VectorXd z = ldlt.solve(a.transpose() * y);
  const Eigen::MatrixXd inverse = ldlt.solve(Eigen::MatrixXd::Identity(k, k));
  s.chi2 = (a * z - y).squaredNorm();
  s.dof = static_cast<std::size_t>(rows - k);
  for (Eigen::Index j = 0; j < k; ++j) {
    const int tj = terms[static_cast<std::size_t>(j)];
    s.c(tj) = z(j) / scale(j);
    for (Eigen::Index l = 0; l < k; ++l)
      s.cov(tj, terms[static_cast<std::size_t>(l)]) = inverse(j, l) / (scale(j) * scale(l));
  }
  s.ok = s.c.allFinite() && s.cov.allFinite();
  return s;
}

// The least-χ² subset whose coefficients are all positive: the non-negative least squares
// solution, found by trying every subset (there are 31), with the optional terms' cost added.
Solution BestNonNegative(const std::vector<FitPoint>& points, const Whitener& whitener) {
  Solution best;
  double bestScore = INFINITY;
  for (unsigned mask = 1; mask < (1u << kModelTerms); ++mask) {
    const Solution s = Solve(points, whitener, mask);
    if (!s.ok) continue;
    bool positive = true;
    for (int j = 0; j < kModelTerms; ++j)
      positive = positive && (!(mask & (1u << j)) || s.c(j) > 0);
    if (!positive) continue;
    const double score = s.chi2 + kOptionalCost * (((mask >> kQ) & 1u) + ((mask >> kR) & 1u));
    if (score < bestScore) {
      bestScore = score;
      best = s;
    }
  }
  return best;
}

double Model(const Solution& s, double tau) {
  double v = 0;
  for (int j = 0; j < kModelTerms; ++j) v += s.c(j) * Basis(j, tau);
  return v;
}

// The widening of the covariance: χ²/dof (its root on the standard errors) where it exceeds one.
double Widening(const Solution& s) {
  return s.dof > 0 ? std::max(1.0, s.chi2 / static_cast<double>(s.dof)) : 1.0;
}

// The first τ at or past `from` where term `j` at coefficient `c` makes half the variance of
// the model `s` (with `c` in place of its own); 0 where it does not within nine decades (the
// terms past it grow faster).
double DominantFrom(const Solution& s, int j, double c, double from) {
  for (double tau = from; tau < from * 1e9; tau *= std::pow(2.0, 0.125)) {
    const double own = c * Basis(j, tau);
    const double rest = Model(s, tau) - s.c(j) * Basis(j, tau);
    if (own >= rest) return tau;
  }
  return 0;
}

ModelTerm FromReading(const std::optional<double>& v, TermKind kind) {
  ModelTerm t;
  t.present = true;
  t.method = TermMethod::Curve;
  t.kind = kind;
  if (v) t.value = *v;
  return t;
}

}  // namespace

NoiseModel FitNoiseModel(std::span<const AdevPoint> curve, double recordS,
                         const NoiseTerms& reading) {
  NoiseModel model;
  // Octave points or thinner: the overlapping estimates of neighbouring τ share their data.
  std::vector<FitPoint> points;
  for (const AdevPoint& p : curve) {
    if (!(p.deviation > 0) || !(p.tauS > 0) || p.terms < 2) continue;
    if (!points.empty() && p.tauS < 1.99 * points.back().tau) continue;
    const double m = static_cast<double>(p.m > 0 ? p.m : 1);
    points.push_back({p.tauS, p.deviation * p.deviation, static_cast<double>(p.terms) + 2 * m, m});
  }
  if (points.size() < 3) {
    model.whiteNoise = FromReading(reading.whiteNoise, TermKind::Measured);
    model.biasInstability = FromReading(
        reading.biasInstability, reading.floorReached ? TermKind::Measured : TermKind::UpperBound);
    if (reading.randomWalk) {
      model.randomWalk = FromReading(reading.randomWalk, TermKind::Measured);
    } else {
      model.randomWalk = FromReading(reading.randomWalkBound, TermKind::NotReached);
      model.randomWalk.moreRecordS = std::max(reading.lengthNeededS - recordS, 0.0);
    }
    return model;
  }
  // Each point's spread from the model's own variance there, so that points that scatter low do
  // not weigh more; the first round takes the data's and white noise's degrees of freedom.
  std::vector<double> sd(points.size()), edf(points.size());
  std::vector<int> dominant(points.size(), kN);
  for (std::size_t i = 0; i < points.size(); ++i) {
    edf[i] = Edf(kN, points[i].n, points[i].m);
    sd[i] = points[i].avar * std::sqrt(2 / edf[i]);
  }
  Solution best;
  Whitener whitener;
  for (int round = 0; round < 5; ++round) {
    whitener = WhitenerOf(sd, dominant);
    if (!whitener.ok) break;
    best = BestNonNegative(points, whitener);
    if (!best.ok) break;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const double v = Model(best, points[i].tau);
      int d = kN;
      for (int j = 0; j < kModelTerms; ++j)
        if (best.c(j) * Basis(j, points[i].tau) > best.c(d) * Basis(d, points[i].tau)) d = j;
      dominant[i] = d;
      edf[i] = Edf(d, points[i].n, points[i].m);
      if (v > 0) sd[i] = v * std::sqrt(2 / edf[i]);
    }
  }
  if (!whitener.ok || !best.ok) return FitNoiseModel(curve.first(0), recordS, reading);
  model.points = points.size();
  model.chiSquarePerDof = best.dof > 0 ? best.chi2 / static_cast<double>(best.dof) : std::nan("");
  // The 99th percentile of χ²/dof, by its normal approximation.
  model.poorFit = best.dof > 0 && model.chiSquarePerDof >
                                      1.0 + 2.33 * std::sqrt(2.0 / static_cast<double>(best.dof));
  // The last point known well (ν ≥ 8): where the curve can still show a term.
  double lastKnown = 0;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (edf[i] >= kKnownEdf) lastKnown = points[i].tau;
  // Each term: its coefficient and standard error where the fit holds it; else freed beside
  // the others, which gives the room the data leave it.
  std::array<ModelTerm, kModelTerms> terms;
  for (int j = 0; j < kModelTerms; ++j) {
    ModelTerm& t = terms[static_cast<std::size_t>(j)];
    const bool in = best.mask & (1u << j);
    t.present = in || (j != kQ && j != kR);
    if (!t.present) continue;
    double c = best.c(j), sd = std::sqrt(best.cov(j, j) * Widening(best));
    if (!in) {
      const Solution freed = Solve(points, whitener, best.mask | (1u << j));
      c = freed.ok ? freed.c(j) : 0.0;
      sd = freed.ok ? std::sqrt(freed.cov(j, j) * Widening(freed)) : std::nan("");
    }
    // Its largest share of the variance at a point known well.
    double share = 0;
    for (std::size_t i = 0; i < points.size(); ++i)
      if (edf[i] >= kKnownEdf)
        share = std::max(share, best.c(j) * Basis(j, points[i].tau) / Model(best, points[i].tau));
    if (in && c > kSignificance * sd && share >= kDominantShare) {
      t.kind = TermKind::Measured;
      t.value = std::sqrt(c);
      t.uncertainty = sd / (2 * t.value);
      continue;
    }
    const double bound = std::max(c, 0.0) + kSignificance * sd;
    t.value = std::sqrt(bound);
    // The short τ of quantisation and white noise are on every curve; the others' regions
    // are reached where a term of a later region is measured (below).
    t.kind = j <= kN ? TermKind::UpperBound : TermKind::NotReached;
    if (t.kind == TermKind::NotReached && std::isfinite(bound)) {
      // At its bound the term would dominate from τ* on, and it does not show where the curve
      // is known: its region begins past both. The curve shows a term from 2τ* with ten
      // clusters there, which takes 20τ* of record.
      const double from = DominantFrom(best, j, bound, points.front().tau);
      const double start = std::max(from, lastKnown > 0 ? lastKnown : points.front().tau);
      t.moreRecordS = std::max(20 * start - recordS, 0.0);
    }
  }
  // A term whose region lies before one measured is reached: the curve has passed it.
  for (int j = 0; j < kModelTerms; ++j)
    for (int later = j + 1; later < kModelTerms; ++later)
      if (terms[static_cast<std::size_t>(later)].kind == TermKind::Measured &&
          terms[static_cast<std::size_t>(j)].kind == TermKind::NotReached) {
        terms[static_cast<std::size_t>(j)].kind = TermKind::UpperBound;
        terms[static_cast<std::size_t>(j)].moreRecordS = 0;
      }
  model.quantisation = terms[kQ];
  model.whiteNoise = terms[kN];
  model.biasInstability = terms[kB];
  model.randomWalk = terms[kK];
  model.rateRamp = terms[kR];
  return model;
}

}  // namespace tolvane::analysis
