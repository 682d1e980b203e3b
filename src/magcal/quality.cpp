// The figures over the kept points, the resampled fits, the halves, and the verdict with its
// hysteresis.
#include "magcal/quality.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

namespace tolvane::magcal {

Figures Assess(std::span<const Eigen::Vector3d> points, const Calibration& calibration,
               CoverageMap* coverage) {
  CoverageMap local;
  CoverageMap& map = coverage ? *coverage : local;
  map.Reset();
  Figures f;
  const double field = calibration.field;
  if (points.empty() || !(field > 0.0)) return f;
  double sum = 0.0, sum2 = 0.0, residual2 = 0.0;
  for (const auto& p : points) {
    const Eigen::Vector3d c = calibration.Correct(p) / field;
    const double m2 = c.squaredNorm();
    const double m = std::sqrt(m2);
    sum += m;
    sum2 += m2;
    residual2 += 0.25 * (m2 - 1.0) * (m2 - 1.0);
    map.Add(c);
  }
  const auto n = static_cast<double>(points.size());
  const double mean = sum / n;
  const double spread = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
  f.variance = mean > 0.0 ? 100.0 * spread / mean : 100.0;
  f.fitError = 100.0 * std::sqrt(residual2 / n);
  f.gaps = map.GapsPercent();
  f.filled = map.Filled();
  f.wobble = map.WobblePercent();
  return f;
}

double HeadingErrorDeg(std::span<const Eigen::Vector3d> points, const Calibration& calibration,
                       std::size_t resamples) {
  constexpr double kFailedDeg = 90.0;
  if (points.empty() || resamples == 0 || !(calibration.field > 0.0)) return kFailedDeg;
  const Eigen::Matrix3d inverse = calibration.correction.inverse();
  // The readings the fit takes for the regions' centre directions.
  std::array<Eigen::Vector3d, CoverageMap::kRegions> directions, readings;
  for (std::size_t r = 0; r < CoverageMap::kRegions; ++r) {
    directions[r] = CoverageMap::IdealCentre(r).normalized();
    readings[r] = calibration.offset + inverse * (calibration.field * directions[r]);
  }
  std::mt19937_64 rng(0x6d61676361ULL);
  std::uniform_int_distribution<std::size_t> pick(0, points.size() - 1);
  std::vector<Eigen::Vector3d> sample(points.size());
  std::vector<double> angles;
  angles.reserve(resamples * CoverageMap::kRegions);
  for (std::size_t b = 0; b < resamples; ++b) {
    for (auto& s : sample) s = points[pick(rng)];
    const FitResult fit = Fit(sample, calibration.model);
    for (std::size_t r = 0; r < CoverageMap::kRegions; ++r) {
      double deg = kFailedDeg;
      if (fit.ok) {
        const Eigen::Vector3d c = fit.calibration.Correct(readings[r]);
        const double cosine = std::clamp(c.normalized().dot(directions[r]), -1.0, 1.0);
        deg = std::acos(cosine) * 180.0 / std::numbers::pi;
        if (!std::isfinite(deg)) deg = kFailedDeg;
      }
      angles.push_back(deg);
    }
  }
  const auto at = angles.begin() + static_cast<std::ptrdiff_t>(0.95 * (angles.size() - 1));
  std::nth_element(angles.begin(), at, angles.end());
  return *at;
}

namespace {

struct HalfSphere {
  bool ok = false;
  Eigen::Vector4d params = Eigen::Vector4d::Zero();  // centre, radius
  Eigen::Matrix4d covariance = Eigen::Matrix4d::Zero();
};

// The sphere through corrected points by Gauss-Newton on the distances, from the unit sphere
// the whole fit put them on, with the covariance of its parameters from the residuals.
HalfSphere FitHalf(const std::vector<Eigen::Vector3d>& y) {
  HalfSphere h;
  Eigen::Vector4d x(0.0, 0.0, 0.0, 1.0);
  Eigen::Matrix4d jtj;
  double rss = 0.0;
  for (int round = 0; round < 8; ++round) {
    jtj.setZero();
    Eigen::Vector4d jtr = Eigen::Vector4d::Zero();
    rss = 0.0;
    for (const auto& p : y) {
      const Eigen::Vector3d d = p - x.head<3>();
      const double len = d.norm();
      if (!(len > 0.0)) continue;
      const double r = len - x(3);
      Eigen::Vector4d row;
      row << -d / len, -1.0;
      jtj.noalias() += row * row.transpose();
      jtr += row * r;
      rss += r * r;
    }
    // A half seen as a ring leaves its centre free across the ring: a little damping keeps
    // the step bounded there, and the covariance then says that direction is not known.
    const Eigen::Matrix4d damped = jtj + 1e-9 * jtj.trace() * Eigen::Matrix4d::Identity();
    const Eigen::Vector4d step = damped.ldlt().solve(-jtr);
    if (!step.allFinite()) return h;
    x += step;
    if (step.norm() < 1e-10) break;
  }
  const auto n = static_cast<double>(y.size());
  const double s2 = rss / std::max(1.0, n - 4.0);
  const Eigen::Matrix4d damped = jtj + 1e-9 * jtj.trace() * Eigen::Matrix4d::Identity();
  h.covariance = s2 * damped.inverse();
  h.params = x;
  h.ok = x.allFinite() && h.covariance.allFinite();
  return h;
}

}  // namespace

void CompareHalves(std::span<const Eigen::Vector3d> points, std::span<const double> times,
                   const Calibration& calibration, Figures& figures) {
  figures.shift = 0.0;
  figures.fieldChanged = false;
  figures.stationarityChecked = false;
  if (points.size() != times.size() || points.size() < 2 * kHalfMinPoints ||
      !(calibration.field > 0.0))
    return;
  std::vector<std::size_t> order(points.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return times[a] < times[b]; });
  std::vector<Eigen::Vector3d> first, second;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Eigen::Vector3d y = calibration.Correct(points[order[k]]) / calibration.field;
    (k < order.size() / 2 ? first : second).push_back(y);
  }
  const HalfSphere a = FitHalf(first), b = FitHalf(second);
  if (!a.ok || !b.ok) return;
  const Eigen::Vector4d delta = a.params - b.params;
  const Eigen::Matrix4d sum = a.covariance + b.covariance;
  const double chi2 = delta.dot(sum.ldlt().solve(delta));
  figures.stationarityChecked = true;
  figures.shift = 100.0 * std::max(delta.head<3>().norm(), std::abs(delta(3)));
  figures.fieldChanged = chi2 > kShiftChi2 && figures.shift > kShiftMaterial;
}

double Value(const Figures& figures, Judged which) {
  switch (which) {
    case Judged::Gaps:
      return figures.gaps;
    case Judged::Heading:
      return figures.headingDeg;
    case Judged::Wobble:
      return figures.wobble;
    case Judged::FitError:
      return figures.fitError;
  }
  return 0.0;
}

double Limit(const Limits& limits, Judged which) {
  switch (which) {
    case Judged::Gaps:
      return limits.gaps;
    case Judged::Heading:
      return limits.headingDeg;
    case Judged::Wobble:
      return limits.wobble;
    case Judged::FitError:
      return limits.fitError;
  }
  return 0.0;
}

namespace {

constexpr Judged kAllJudged[kJudged] = {Judged::Gaps, Judged::Heading, Judged::Wobble,
                                        Judged::FitError};

bool OverWith(const Figures& figures, const Limits& limits, Judged which, double stretch) {
  return !(Value(figures, which) < Limit(limits, which) * stretch);
}

}  // namespace

bool Verdict::Update(const Figures& figures) {
  const double stretch = good_ ? 1.0 + kHysteresis : 1.0;
  bool good = !figures.fieldChanged;
  for (const Judged j : kAllJudged) good = good && !OverWith(figures, limits_, j, stretch);
  good_ = good;
  return good_;
}

bool Verdict::Over(const Figures& figures, Judged which) const {
  return OverWith(figures, limits_, which, good_ ? 1.0 + kHysteresis : 1.0);
}

std::string Verdict::Reasons(const Figures& figures) const {
  std::string out;
  auto add = [&](const std::string& text) {
    if (!out.empty()) out += "; ";
    out += text;
  };
  for (const Judged j : kAllJudged) {
    if (!Over(figures, j)) continue;
    char line[96];
    const double value = Value(figures, j), limit = Limit(limits_, j);
    switch (j) {
      case Judged::Gaps:
        std::snprintf(line, sizeof line, "gaps %.1f %% (limit %g %%)", value, limit);
        break;
      case Judged::Heading:
        std::snprintf(line, sizeof line, "heading error %.2f° (limit %g°)", value, limit);
        break;
      case Judged::Wobble:
        std::snprintf(line, sizeof line, "wobble %.1f %% (limit %g %%)", value, limit);
        break;
      case Judged::FitError:
        std::snprintf(line, sizeof line, "fit error %.1f %% (limit %g %%)", value, limit);
        break;
    }
    add(line);
  }
  if (figures.fieldChanged) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "the field changed during the session (moved near metal or a cable?): the "
                  "halves differ by %.1f %% of the field",
                  figures.shift);
    add(line);
  }
  return out;
}

namespace {

// The axes whose neighbourhood (regions within 45 degrees) is mostly not reached.
std::string EmptyDirections(const CoverageMap& coverage) {
  static const char* kNames[6] = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"};
  std::vector<std::string> named;
  for (int k = 0; k < 6; ++k) {
    Eigen::Vector3d axis = Eigen::Vector3d::Zero();
    axis[k / 2] = k % 2 == 0 ? 1.0 : -1.0;
    double empty = 0.0, near = 0.0;
    for (std::size_t r = 0; r < CoverageMap::kRegions; ++r) {
      if (CoverageMap::IdealCentre(r).normalized().dot(axis) < std::cos(std::numbers::pi / 4))
        continue;
      near += 1.0;
      const std::size_t c = coverage.Count(r);
      empty += c == 0 ? 1.0 : c == 1 ? 0.2 : c <= 3 ? 0.01 : 0.0;
    }
    if (near > 0.0 && empty / near >= 0.5) named.emplace_back(kNames[k]);
  }
  if (named.empty() || named.size() == 6) return {};
  std::string out;
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (i > 0) out += i + 1 == named.size() ? " and " : ", ";
    out += named[i];
  }
  return out;
}

}  // namespace

std::string Advice(const Verdict& verdict, const Figures& figures, const CoverageMap& coverage) {
  std::string out;
  auto add = [&](const std::string& sentence) {
    if (!out.empty()) out += ' ';
    out += sentence;
  };
  if (figures.fieldChanged) {
    add("Clear and collect again away from metal and cables, holding the module in the air "
        "throughout.");
  }
  if (verdict.Over(figures, Judged::Gaps)) {
    const std::string where = EmptyDirections(coverage);
    add(where.empty() ? "Turn the module through every direction, slowly, until the map has "
                        "no pink regions."
                      : "Point the module's field toward " + where +
                            " (the pink regions of the map), turning slowly.");
  }
  if (verdict.Over(figures, Judged::Wobble)) {
    add("Turn evenly through all directions, more slowly, so that each region fills across.");
  }
  if (verdict.Over(figures, Judged::Heading)) {
    add("Turn more slowly and go over the thin regions again: more points steady the fit.");
  }
  if (verdict.Over(figures, Judged::FitError)) {
    add("Keep away from metal, magnets and cables and turn more slowly: the readings do not "
        "lie on one ellipsoid.");
  }
  return out;
}

}  // namespace tolvane::magcal
