// Two passes: the mean first, then the spread about it.
#include "analysis/statistics.h"

#include <algorithm>
#include <cmath>

namespace tolvane::analysis {

namespace {

template <typename At>
AxisStatistics Statistics(const At& at, std::size_t size) {
  AxisStatistics s;
  s.count = size;
  if (size == 0) return s;
  double sum = 0, squares = 0;
  s.min = s.max = at(0);
  for (std::size_t i = 0; i < size; ++i) {
    const double v = at(i);
    sum += v;
    squares += v * v;
    s.min = std::min(s.min, v);
    s.max = std::max(s.max, v);
  }
  const double n = static_cast<double>(size);
  s.mean = sum / n;
  double spread = 0;
  for (std::size_t i = 0; i < size; ++i) spread += (at(i) - s.mean) * (at(i) - s.mean);
  s.std = size > 1 ? std::sqrt(spread / (n - 1)) : 0.0;
  s.rms = std::sqrt(squares / n);
  s.peakToPeak = s.max - s.min;
  return s;
}

}  // namespace

AxisStatistics StatisticsOf(std::span<const double> series) {
  return Statistics([series](std::size_t i) { return series[i]; }, series.size());
}

AxisStatistics StatisticsOfCounts(std::span<const std::int16_t> counts, double perUnit) {
  return Statistics([counts, perUnit](std::size_t i) { return counts[i] / perUnit; },
                    counts.size());
}

}  // namespace tolvane::analysis
