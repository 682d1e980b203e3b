// The toolbar's button table and arithmetic, and the mouse drag on the drawing box.
#include "chart/view_controls.h"

#include <algorithm>
#include <limits>

namespace tolvane::chart {

namespace {

using Style = ButtonStyle;

constexpr std::array<ToolbarButtonDesign, kToolbarButtonCount> kButtons = {{
    {Style::kPlain, 1},        // 1
    {Style::kPlain, 2},        // 2
    {Style::kPlaceholder, 0},  // 3
    {Style::kCheck, 3},        // 4: drag mode
    {Style::kPlain, 4},        // 5
    {Style::kPlaceholder, 0},  // 6
    {Style::kPlain, 5},        // 7: both scales up
    {Style::kPlain, 6},        // 8: both scales down
    {Style::kPlaceholder, 0},  // 9
    {Style::kPlain, 7},        // 10: time scale up by band
    {Style::kPlain, 8},        // 11: time scale down by band
    {Style::kPlaceholder, 0},  // 12
    {Style::kPlain, 9},        // 13: value scale down
    {Style::kPlain, 10},       // 14: value scale up
    {Style::kPlaceholder, 0},  // 15
    {Style::kPlain, 11},       // 16
    {Style::kPlain, 12},       // 17
    {Style::kPlaceholder, 0},  // 18
    {Style::kPlain, 13},       // 19
    {Style::kCheck, 14},       // 20
    {Style::kPlain, 15},       // 21: reset
}};

constexpr std::int32_t kValueScaleCeiling = 110;  // button 14 raises it only below this

/// The scales and the offset have no upper limit of their own; they stop at the type's end
/// rather than wrap round to negative values.
std::int32_t Plus(std::int32_t value, std::int32_t step) {
  if (value > std::numeric_limits<std::int32_t>::max() - step) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return value + step;
}

}  // namespace

ToolbarButtonDesign ToolbarButton(int index) {
  if (index < 1 || index > kToolbarButtonCount) return {Style::kPlaceholder, 0};
  return kButtons[static_cast<std::size_t>(index - 1)];
}

std::int32_t RaisedTimeScale(std::int32_t t) {
  if (t >= 101) return Plus(t, 100);
  if (t >= 51) return t + 10;
  return t + 1;
}

std::int32_t LoweredTimeScale(std::int32_t t) {
  if (t >= 101) return t - 100;
  if (t >= 51) return t - 10;
  if (t >= 3) return t - 1;
  return t;
}

void ResetChartView(ChartView& view) {
  view.timeScale = ChartView::kStartTimeScale;
  view.valueScale = ChartView::kStartValueScale;
  view.scrollOffset = 0;
}

bool ClickToolbarButton(ChartView& view, int index, bool dragMode) {
  switch (index) {
    case kDragModeButton:
      return !dragMode;
    case 7:
      view.timeScale = Plus(view.timeScale, 1);
      view.valueScale = Plus(view.valueScale, 1);
      break;
    case 8:
      if (view.timeScale > 2) --view.timeScale;
      if (view.valueScale > 2) --view.valueScale;
      break;
    case 10:
      view.timeScale = RaisedTimeScale(view.timeScale);
      break;
    case 11:
      view.timeScale = LoweredTimeScale(view.timeScale);
      break;
    case 13:
      if (view.valueScale > 1) --view.valueScale;
      break;
    case 14:
      if (view.valueScale < kValueScaleCeiling) ++view.valueScale;
      break;
    case kResetButton:
      ResetChartView(view);
      return false;
    default:
      break;
  }
  return dragMode;
}

std::int32_t DragStep(std::int32_t timeScale) {
  if (timeScale > 200) return 1000;
  if (timeScale > 100) return 100;
  return 1;
}

PointerShape MouseDown(ChartView& view, int button, std::int16_t x, bool dragMode) {
  if (button == kLeftButton) view.dragStartX = x;
  return dragMode ? PointerShape::kHand : PointerShape::kKeep;
}

PointerShape MouseMove(ChartView& view, int buttons, std::int16_t x, bool dragMode) {
  view.pointerX = x;
  if (buttons == kLeftButton) {
    view.dragging = true;
    return dragMode ? PointerShape::kHand : PointerShape::kDefault;
  }
  return PointerShape::kDefault;
}

PointerShape MouseUp(ChartView& view, int button, std::int16_t x, bool dragMode) {
  view.dragging = false;
  if (button == kLeftButton && dragMode) {
    const std::int32_t step = DragStep(view.timeScale);
    if (x > view.dragStartX) {
      if (view.scrollOffset > 0) view.scrollOffset = std::max(0, view.scrollOffset - step);
    } else if (x < view.dragStartX) {
      view.scrollOffset = Plus(view.scrollOffset, step);
    }
  }
  return PointerShape::kDefault;
}

}  // namespace tolvane::chart
