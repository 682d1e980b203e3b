// The figures over the kept points and the verdict with its hysteresis.
#include "magcal/quality.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

bool Verdict::Update(const Figures& figures) {
  const double stretch = good_ ? 1.0 + kHysteresis : 1.0;
  good_ = figures.gaps < limits_.gaps * stretch && figures.variance < limits_.variance * stretch &&
          figures.wobble < limits_.wobble * stretch &&
          figures.fitError < limits_.fitError * stretch;
  return good_;
}

std::string Verdict::Reasons(const Figures& figures) const {
  const double stretch = good_ ? 1.0 + kHysteresis : 1.0;
  std::string out;
  auto check = [&](const char* name, double value, double limit) {
    if (value < limit * stretch) return;
    char line[96];
    std::snprintf(line, sizeof line, "%s %.1f %% (limit %g %%)", name, value, limit);
    if (!out.empty()) out += "; ";
    out += line;
  };
  check("gaps", figures.gaps, limits_.gaps);
  check("variance", figures.variance, limits_.variance);
  check("wobble", figures.wobble, limits_.wobble);
  check("fit error", figures.fitError, limits_.fitError);
  return out;
}

}  // namespace tolvane::magcal
