// The labelled ticks of a logarithmic plot axis.
#include "app/analysis/log_ticks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tolvane::app {
namespace {

/// The values m × 10^k inside [low, high] for each multiplier m, in rising order.
std::vector<double> Multiples(double low, double high, const std::vector<int>& multipliers) {
  std::vector<double> values;
  const int first = static_cast<int>(std::floor(std::log10(low)));
  const int last = static_cast<int>(std::floor(std::log10(high)));
  for (int k = first; k <= last; ++k) {
    const double decade = std::pow(10.0, k);
    for (const int m : multipliers) {
      const double value = m * decade;
      // A relative tolerance, so that a bound that is itself such a value counts.
      if (value >= low * (1 - 1e-9) && value <= high * (1 + 1e-9)) values.push_back(value);
    }
  }
  return values;
}

std::string Format(double value, int digits) {
  // Whole numbers up to a million in full ("10", "1000"), not as powers ("1e+01").
  if (value >= 1 && value < 1e6) {
    digits = std::max(digits, static_cast<int>(std::floor(std::log10(value))) + 1);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

}  // namespace

std::vector<LogTick> LogAxisTicks(double low, double high) {
  if (!(low > 0) || !(high > low) || !std::isfinite(high)) return {};
  std::vector<double> values = Multiples(low, high, {1});
  if (values.size() < 2) values = Multiples(low, high, {1, 2, 5});
  if (values.size() < 2) values = Multiples(low, high, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  if (values.size() < 2) {
    // Round numbers a step of 1, 2 or 5 × 10^k apart: the largest step giving two or more.
    const double span = high - low;
    double step = std::pow(10.0, std::floor(std::log10(span)));
    for (const double factor : {5.0, 2.0, 1.0, 0.5, 0.2, 0.1}) {
      const double candidate = step * factor;
      if (std::floor(high / candidate) - std::ceil(low / candidate) + 1 >= 2) {
        step = candidate;
        break;
      }
    }
    values.clear();
    for (double n = std::ceil(low / step); n * step <= high * (1 + 1e-12); ++n) {
      values.push_back(n * step);
    }
  }
  // The fewest digits that keep every label distinct and near its value.
  std::vector<LogTick> ticks;
  for (int digits = 1; digits <= 6; ++digits) {
    ticks.clear();
    bool good = true;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::string label = Format(values[i], digits);
      const double gap = i > 0 ? values[i] - values[i - 1] : values[i + 1] - values[i];
      if (std::fabs(std::strtod(label.c_str(), nullptr) - values[i]) > gap / 10 ||
          (!ticks.empty() && ticks.back().label == label)) {
        good = false;
      }
      ticks.push_back({values[i], label});
    }
    if (good) break;
  }
  return ticks;
}

}  // namespace tolvane::app
