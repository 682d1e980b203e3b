// Two passes: the mean first, then the spread about it.
#include "analysis/statistics.h"

#include <algorithm>
#include <cmath>

namespace tolvane::analysis {

AxisStatistics StatisticsOf(std::span<const double> series) {
  AxisStatistics s;
  s.count = series.size();
  if (series.empty()) return s;
  double sum = 0, squares = 0;
  s.min = s.max = series[0];
  for (const double v : series) {
    sum += v;
    squares += v * v;
    s.min = std::min(s.min, v);
    s.max = std::max(s.max, v);
  }
  const double n = static_cast<double>(series.size());
  s.mean = sum / n;
  double spread = 0;
  for (const double v : series) spread += (v - s.mean) * (v - s.mean);
  s.std = series.size() > 1 ? std::sqrt(spread / (n - 1)) : 0.0;
  s.rms = std::sqrt(squares / n);
  s.peakToPeak = s.max - s.min;
  return s;
}

}  // namespace tolvane::analysis
