// ChartView: the strip chart's view state, read by the chart at every redraw.
#pragma once

#include <cstdint>

namespace tolvane::chart {

/// The chart's view: how many samples it spans, how tall its traces are, how far its data are
/// shifted, and the mouse drag in progress. Drag mode is not held here: it is the pressed state
/// of toolbar button 4.
struct ChartView {
  static constexpr std::int32_t kStartTimeScale = 50;
  static constexpr std::int32_t kStartValueScale = 5;

  /// The chart spans 84 x timeScale rows, 10 x timeScale rows per horizontal unit; at least 1.
  std::int32_t timeScale = kStartTimeScale;
  /// Trace heights are divided by it; at least 1.
  std::int32_t valueScale = kStartValueScale;
  /// Rows by which the data are shifted: at the place of row J the chart draws row
  /// J + scrollOffset; never below 0.
  std::int32_t scrollOffset = 0;
  /// Pointer x, in pixels of the drawing box, where the left button last went down.
  std::int16_t dragStartX = 0;
  /// Pointer x, in pixels of the drawing box, at the last mouse move.
  std::int16_t pointerX = 0;
  /// From the first move with only the left button held until a button is released.
  bool dragging = false;

  bool operator==(const ChartView&) const = default;
};

}  // namespace tolvane::chart
