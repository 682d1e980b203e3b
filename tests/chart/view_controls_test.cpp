// Toolbar arithmetic and bands, reset, and the mouse drag on the drawing box.
#include "chart/view_controls.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tolvane::chart {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

ChartView ViewWith(std::int32_t timeScale, std::int32_t valueScale, std::int32_t scrollOffset = 0) {
  ChartView view;
  view.timeScale = timeScale;
  view.valueScale = valueScale;
  view.scrollOffset = scrollOffset;
  return view;
}

TEST(ChartViewStart, StartValues) {
  const ChartView view;
  EXPECT_EQ(view.timeScale, 50);
  EXPECT_EQ(view.valueScale, 5);
  EXPECT_EQ(view.scrollOffset, 0);
  EXPECT_FALSE(view.dragging);
}

// One click of button 10 or 11 applies exactly one row of the band table.
TEST(ToolbarClick, TimeScaleBands) {
  struct Case {
    std::int32_t before, afterRaise, afterLower;
  };
  const std::vector<Case> cases{
      {1, 2, 1},    {2, 3, 2},      {3, 4, 2},     {50, 51, 49},
      {51, 61, 41}, {100, 110, 90}, {101, 201, 1}, {301, 401, 201},
  };
  for (const Case& c : cases) {
    ChartView view = ViewWith(c.before, 7, 3);
    ClickToolbarButton(view, 10, false);
    EXPECT_EQ(view.timeScale, c.afterRaise) << "button 10 from " << c.before;
    view.timeScale = c.before;
    ClickToolbarButton(view, 11, false);
    EXPECT_EQ(view.timeScale, c.afterLower) << "button 11 from " << c.before;
    EXPECT_EQ(view.valueScale, 7);
    EXPECT_EQ(view.scrollOffset, 3);
  }
}

TEST(ToolbarClick, TimeScaleBandSequences) {
  ChartView view;
  std::vector<std::int32_t> seen;
  for (int i = 0; i < 8; ++i) {
    ClickToolbarButton(view, 10, false);
    seen.push_back(view.timeScale);
  }
  EXPECT_EQ(seen, (std::vector<std::int32_t>{51, 61, 71, 81, 91, 101, 201, 301}));
  seen.clear();
  for (int i = 0; i < 4; ++i) {
    ClickToolbarButton(view, 11, false);
    seen.push_back(view.timeScale);
  }
  EXPECT_EQ(seen, (std::vector<std::int32_t>{201, 101, 1, 1}));
}

TEST(ToolbarClick, ScaleButtonsAtTheirLimits) {
  struct Case {
    int button;
    std::int32_t timeBefore, valueBefore, timeAfter, valueAfter;
  };
  const std::vector<Case> cases{
      {7, 50, 5, 51, 6},      {7, 1, 110, 2, 111},    {7, kMax, kMax, kMax, kMax},
      {8, 2, 2, 2, 2},        {8, 3, 3, 2, 2},        {8, 2, 9, 2, 8},
      {8, 9, 2, 8, 2},        {8, 1, 1, 1, 1},        {13, 50, 2, 50, 1},
      {13, 50, 1, 50, 1},     {13, 50, 111, 50, 110}, {14, 50, 109, 50, 110},
      {14, 50, 110, 50, 110}, {14, 50, 111, 50, 111}, {14, 50, 1, 50, 2},
  };
  for (const Case& c : cases) {
    ChartView view = ViewWith(c.timeBefore, c.valueBefore, 12);
    EXPECT_FALSE(ClickToolbarButton(view, c.button, false));
    EXPECT_EQ(view.timeScale, c.timeAfter)
        << "button " << c.button << " from " << c.timeBefore << ", " << c.valueBefore;
    EXPECT_EQ(view.valueScale, c.valueAfter)
        << "button " << c.button << " from " << c.timeBefore << ", " << c.valueBefore;
    EXPECT_EQ(view.scrollOffset, 12);
  }
}

// Button 14 stops at 110, button 7 goes on past it.
TEST(ToolbarClick, ValueScaleCeilingIsButton14s) {
  ChartView view = ViewWith(50, 110);
  ClickToolbarButton(view, 14, false);
  EXPECT_EQ(view.valueScale, 110);
  ClickToolbarButton(view, 7, false);
  EXPECT_EQ(view.valueScale, 111);
}

TEST(ToolbarClick, ButtonsWithoutEffectKeepViewAndDragMode) {
  for (int index : {0, 1, 2, 3, 5, 6, 9, 12, 15, 16, 17, 18, 19, 20, 22, -1}) {
    for (bool dragMode : {false, true}) {
      ChartView view = ViewWith(77, 9, 40);
      view.dragging = true;
      EXPECT_EQ(ClickToolbarButton(view, index, dragMode), dragMode) << "button " << index;
      EXPECT_EQ(view.timeScale, 77) << "button " << index;
      EXPECT_EQ(view.valueScale, 9) << "button " << index;
      EXPECT_EQ(view.scrollOffset, 40) << "button " << index;
      EXPECT_TRUE(view.dragging) << "button " << index;
    }
  }
}

TEST(ToolbarClick, Button4TogglesDragModeOnly) {
  ChartView view = ViewWith(77, 9, 40);
  EXPECT_TRUE(ClickToolbarButton(view, kDragModeButton, false));
  EXPECT_FALSE(ClickToolbarButton(view, kDragModeButton, true));
  EXPECT_EQ(view.timeScale, 77);
  EXPECT_EQ(view.valueScale, 9);
  EXPECT_EQ(view.scrollOffset, 40);
}

TEST(ToolbarClick, ResetRestoresStartValuesAndEndsDragMode) {
  for (bool dragMode : {true, false}) {
    ChartView view = ViewWith(301, 1, 5000);
    view.dragStartX = 10;
    view.pointerX = 20;
    view.dragging = true;
    EXPECT_FALSE(ClickToolbarButton(view, kResetButton, dragMode));
    EXPECT_EQ(view.timeScale, 50);
    EXPECT_EQ(view.valueScale, 5);
    EXPECT_EQ(view.scrollOffset, 0);
    // The drag in progress is not the reset's.
    EXPECT_TRUE(view.dragging);
    EXPECT_EQ(view.dragStartX, 10);
    EXPECT_EQ(view.pointerX, 20);
  }
}

TEST(ToolbarDesign, StylesAndPictures) {
  int pictures = 0;
  for (int index = 1; index <= kToolbarButtonCount; ++index) {
    const ToolbarButtonDesign b = ToolbarButton(index);
    const bool gap =
        index == 3 || index == 6 || index == 9 || index == 12 || index == 15 || index == 18;
    const bool check = index == 4 || index == 20;
    EXPECT_EQ(b.style, gap     ? ButtonStyle::kPlaceholder
                       : check ? ButtonStyle::kCheck
                               : ButtonStyle::kPlain)
        << "button " << index;
    if (gap) {
      EXPECT_EQ(b.picture, 0) << "button " << index;
    } else {
      EXPECT_EQ(b.picture, ++pictures) << "button " << index;  // pictures 1..15 in order
    }
  }
  EXPECT_EQ(pictures, kToolbarPictureCount);
  EXPECT_EQ(ToolbarButton(0).style, ButtonStyle::kPlaceholder);
  EXPECT_EQ(ToolbarButton(22).style, ButtonStyle::kPlaceholder);
}

TEST(MouseDrag, StepByTimeScale) {
  struct Case {
    std::int32_t timeScale, step;
  };
  for (const Case& c :
       std::vector<Case>{{1, 1}, {100, 1}, {101, 100}, {200, 100}, {201, 1000}, {kMax, 1000}}) {
    EXPECT_EQ(DragStep(c.timeScale), c.step) << "timeScale " << c.timeScale;
  }
}

// A whole drag with drag mode on: press, a move with the left button, release.
TEST(MouseDrag, OneDragMovesOneStep) {
  struct Case {
    std::int32_t timeScale, offsetBefore;
    std::int16_t pressX, releaseX;
    std::int32_t offsetAfter;
  };
  const std::vector<Case> cases{
      {50, 0, 300, 120, 1},        // to the left: later rows
      {50, 1, 120, 300, 0},        // to the right: back towards 0
      {50, 0, 120, 300, 0},        // already at 0
      {50, 7, 200, 200, 7},        // released where it went down
      {50, 7, 200, 199, 8},        // one pixel is enough
      {150, 50, 120, 300, 0},      // a step larger than the offset stops at 0
      {150, 250, 120, 300, 150},   //
      {150, 0, 300, 120, 100},     //
      {250, 1500, 120, 300, 500},  //
      {250, 0, 300, -40, 1000},    // released left of the box
      {250, kMax - 10, 300, 120, kMax},
  };
  for (const Case& c : cases) {
    ChartView view = ViewWith(c.timeScale, 5, c.offsetBefore);
    EXPECT_EQ(MouseDown(view, kLeftButton, c.pressX, true), PointerShape::kHand);
    EXPECT_EQ(view.dragStartX, c.pressX);
    const auto midway = static_cast<std::int16_t>((c.pressX + c.releaseX) / 2);
    EXPECT_EQ(MouseMove(view, kLeftButton, midway, true), PointerShape::kHand);
    EXPECT_TRUE(view.dragging);
    EXPECT_EQ(view.pointerX, midway);
    EXPECT_EQ(view.scrollOffset, c.offsetBefore) << "nothing moves before the release";
    EXPECT_EQ(MouseUp(view, kLeftButton, c.releaseX, true), PointerShape::kDefault);
    EXPECT_FALSE(view.dragging);
    EXPECT_EQ(view.scrollOffset, c.offsetAfter)
        << "timeScale " << c.timeScale << ", from " << c.offsetBefore << ", " << c.pressX << " -> "
        << c.releaseX;
    EXPECT_EQ(view.timeScale, c.timeScale);
  }
}

// Without drag mode a drag shows its band while moving and changes nothing on release.
TEST(MouseDrag, WithoutDragModeOnlyTheBand) {
  ChartView view = ViewWith(50, 5, 30);
  EXPECT_EQ(MouseDown(view, kLeftButton, 300, false), PointerShape::kKeep);
  EXPECT_EQ(MouseMove(view, kLeftButton, 120, false), PointerShape::kDefault);
  EXPECT_TRUE(view.dragging);
  EXPECT_EQ(view.dragStartX, 300);
  EXPECT_EQ(view.pointerX, 120);
  EXPECT_EQ(MouseUp(view, kLeftButton, 120, false), PointerShape::kDefault);
  EXPECT_FALSE(view.dragging);
  EXPECT_EQ(view.scrollOffset, 30);
}

TEST(MouseDrag, OtherButtons) {
  // A right press keeps the left press's start; in drag mode it still shows the hand.
  ChartView view = ViewWith(50, 5, 30);
  MouseDown(view, kLeftButton, 300, true);
  EXPECT_EQ(MouseDown(view, kRightButton, 100, true), PointerShape::kHand);
  EXPECT_EQ(view.dragStartX, 300);

  // Moves with no button, or with more than the left one, update the pointer's x but do not
  // start a drag, and do not end one either.
  EXPECT_EQ(MouseMove(view, 0, 90, true), PointerShape::kDefault);
  EXPECT_FALSE(view.dragging);
  EXPECT_EQ(view.pointerX, 90);
  MouseMove(view, kLeftButton, 80, true);
  EXPECT_TRUE(view.dragging);
  EXPECT_EQ(MouseMove(view, kLeftButton | kRightButton, 70, true), PointerShape::kDefault);
  EXPECT_TRUE(view.dragging);
  EXPECT_EQ(view.pointerX, 70);

  // Releasing the right button ends the drag but moves nothing.
  EXPECT_EQ(MouseUp(view, kRightButton, 10, true), PointerShape::kDefault);
  EXPECT_FALSE(view.dragging);
  EXPECT_EQ(view.scrollOffset, 30);
}

}  // namespace
}  // namespace tolvane::chart
