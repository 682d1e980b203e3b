// The labelled ticks of a logarithmic plot axis: decades where the range holds two or more, else
// the minor ticks between them, else evenly spaced round numbers, so that every range shows at
// least two numbers.
#pragma once

#include <string>
#include <vector>

namespace tolvane::app {

/// A labelled tick: its value (in the axis' unit) and its text.
struct LogTick {
  double value = 0;
  std::string label;
};

/// The labelled ticks of a base-10 logarithmic axis over [`low`, `high`] (both above 0, `low`
/// below `high`), in rising order, at least two of them:
/// - the powers of ten in the range, where it holds two or more;
/// - else 1, 2 and 5 times the powers of ten in it, where it holds two or more of them;
/// - else every whole multiple 1 to 9 of the powers of ten in it, where it holds two or more;
/// - else (a range inside one such step) round numbers 1, 2 or 5 × 10^k apart, the widest such step
///   that gives two or more.
/// Labels carry the fewest significant digits (at most 6) that tell neighbours apart and give
/// each value back to within a tenth of the gap to its neighbour ("0.01", "0.02", "1e-05"),
/// whole numbers below a million in full ("10", "1000").
/// Nothing for a range that is not one (a bound at or below 0, not finite, or reversed).
std::vector<LogTick> LogAxisTicks(double low, double high);

}  // namespace tolvane::app
