// Mean, spread and range of one axis over a span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvane::analysis {

/// All in the series' unit; zeros for an empty series.
struct AxisStatistics {
  std::size_t count = 0;
  double mean = 0, std = 0;  ///< std: sample standard deviation (n − 1), 0 for one sample
  double min = 0, max = 0;
  double rms = 0;         ///< √(mean of the squares), the offset included
  double peakToPeak = 0;  ///< max − min
};

AxisStatistics StatisticsOf(std::span<const double> series);
/// `StatisticsOf` the values count / `perUnit`, with no copy of the series: the same numbers.
AxisStatistics StatisticsOfCounts(std::span<const std::int16_t> counts, double perUnit);

}  // namespace tolvane::analysis
