// The toolbar and mouse rules that change the strip chart's view.
#pragma once

#include <array>
#include <cstdint>

#include "chart/chart_view.h"

namespace tolvane::chart {

/// Toolbar buttons are told apart by index, 1 to 21.
inline constexpr int kToolbarButtonCount = 21;
/// The check button whose pressed state is drag mode.
inline constexpr int kDragModeButton = 4;
/// The button that puts the view back to its start values.
inline constexpr int kResetButton = 21;
/// Pictures of the toolbar's image list, numbered 1 to 15.
inline constexpr int kToolbarPictureCount = 15;

enum class ButtonStyle {
  kPlain,        ///< a push button
  kCheck,        ///< stays pressed until clicked again
  kPlaceholder,  ///< a narrow empty gap between groups of buttons; raises no click
};

/// One toolbar button: its style and its picture, 1 to 15 (0 for a placeholder).
struct ToolbarButtonDesign {
  ButtonStyle style;
  int picture;
};

/// The design of button `index` (1 to 21). Out of range, a placeholder.
ToolbarButtonDesign ToolbarButton(int index);

/// Button 10: `timeScale` raised by its band (+100 from 101, +10 from 51, else +1).
std::int32_t RaisedTimeScale(std::int32_t timeScale);
/// Button 11: `timeScale` lowered by its band (-100 from 101, -10 from 51, -1 from 3;
/// 2 and below stay).
std::int32_t LoweredTimeScale(std::int32_t timeScale);

/// The view's start values: `timeScale` 50, `valueScale` 5, `scrollOffset` 0. The drag fields
/// are left as they are.
void ResetChartView(ChartView& view);

/// A click on toolbar button `index` (1 to 21). `dragMode` is the pressed state of button 4
/// before the click; the return value is its state after the click, which the caller shows on
/// button 4: button 4 toggles it, the reset button (21) turns it off, every other button keeps
/// it. Buttons without an effect, placeholders and indices out of range change nothing.
bool ClickToolbarButton(ChartView& view, int index, bool dragMode);

/// Mouse buttons as a mask, as the drawing box reports them.
inline constexpr int kLeftButton = 1;
inline constexpr int kRightButton = 2;
inline constexpr int kMiddleButton = 4;

/// The mouse pointer the drawing box should show after a mouse event.
enum class PointerShape {
  kKeep,     ///< leave it as it is
  kDefault,  ///< the ordinary arrow
  kHand,     ///< the grabbing hand of drag mode
};

/// Rows one drag moves the data by: 1000 when `timeScale` is above 200, 100 from 101 to 200,
/// 1 at 100 and below.
std::int32_t DragStep(std::int32_t timeScale);

/// Mouse down on the drawing box. `button` is the button that went down (a single bit of the
/// mask above), `x` the pointer's x in pixels of the drawing box.
PointerShape MouseDown(ChartView& view, int button, std::int16_t x, bool dragMode);

/// Mouse move over the drawing box, `buttons` the mask of the buttons held.
PointerShape MouseMove(ChartView& view, int buttons, std::int16_t x, bool dragMode);

/// Mouse up: ends the drag; with drag mode on and the left button released, moves
/// `scrollOffset` by one `DragStep`: a release left of the press shows later rows, a release
/// right of it shifts back towards 0, never below.
PointerShape MouseUp(ChartView& view, int button, std::int16_t x, bool dragMode);

}  // namespace tolvane::chart
