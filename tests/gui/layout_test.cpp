// The main window's resize rules, and where every window opens on the screens, as pure
// functions.
#include "app/main/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "app/shell/window_place.h"

namespace tolvane::app {
namespace {

TEST(TwipsPerPixel, WholeAndExactRatios) {
  struct Case {
    double dpi;
    int whole;
    double exact;
  };
  for (const Case& c :
       {Case{96, 15, 15.0}, Case{120, 12, 12.0}, Case{144, 10, 10.0}, Case{192, 7, 7.5}}) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(WholeTwipsPerPixel(c.dpi), c.whole);
    EXPECT_DOUBLE_EQ(ExactTwipsPerPixel(c.dpi), c.exact);
  }
}

TEST(LayoutMainWindow, AtTheMinimumSizeAndNinetySixDpi) {
  const auto layout = LayoutMainWindow(kMinimumOuterTwips, 96, false);
  ASSERT_TRUE(layout);
  EXPECT_FALSE(layout->snapped);
  // The drawing box is about 1028 x 441 and the panel starts 9 pixels under it, at 490.
  EXPECT_EQ(layout->Picture6, QRect(8, 40, 1028, 441));
  EXPECT_EQ(layout->Picture1, QRect(6, 490, 1028, 129));
  EXPECT_EQ(layout->Picture1.top() - (layout->Picture6.bottom() + 1), 9);
  // The divider at 8/10 of the box less 40, one box height plus 4; the address beside it at
  // 4/10 of the box height.
  EXPECT_EQ(layout->Command2, QRect(782, 40, 9, 445));
  EXPECT_EQ(layout->label2, QRect(782, 176, 313, 40));
  // The grids right-aligned in the panel, 65 twips apart and from the edge.
  EXPECT_EQ(layout->MSFlexGrid2, QRect(689, 8, 335, 115));
  EXPECT_EQ(layout->MSFlexGrid1, QRect(540, 29, 145, 93));
  EXPECT_EQ(layout->Toolbar1, QRect(0, 0, layout->client.width(), 41));
}

TEST(LayoutMainWindow, EveryControlStaysInsideTheWindowAtEachDpi) {
  struct Case {
    double dpi;
    double scale;  // outer size as a multiple of the minimum
  };
  for (const Case& c : {Case{96, 1.0}, Case{120, 1.0}, Case{144, 1.0}, Case{192, 1.0},
                        Case{96, 1.6}, Case{192, 1.3}}) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, x" << c.scale);
    const auto layout = LayoutMainWindow(kMinimumOuterTwips * c.scale, c.dpi, false);
    ASSERT_TRUE(layout);
    const QRect client(QPoint(0, 0), layout->client);
    // label2 is wider than the room right of the divider and reaches past the window's edge by
    // design (its text sits at its left); it starts inside.
    EXPECT_TRUE(client.contains(layout->label2.topLeft()));
    for (const QRect& r :
         {layout->Toolbar1, layout->Picture6, layout->Command2, layout->Picture1}) {
      EXPECT_TRUE(client.contains(r))
          << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << " in "
          << client.width() << "x" << client.height();
    }
    const QRect panel(QPoint(0, 0), layout->Picture1.size());
    EXPECT_TRUE(panel.contains(layout->MSFlexGrid1));
    EXPECT_TRUE(panel.contains(layout->MSFlexGrid2));
    EXPECT_LT(layout->MSFlexGrid1.right(), layout->MSFlexGrid2.left());
  }
}

// W and H are the window's outer size in pixels only with the exact ratio: at 192 dpi the whole
// ratio 7 would make them 7 % too large and push the panel past the window's edges.
TEST(LayoutMainWindow, UsesTheExactRatioForTheWindowSize) {
  for (double dpi : {96.0, 120.0, 144.0, 192.0}) {
    SCOPED_TRACE(dpi);
    const QSize outerPx(2400, 1600);  // above the minimum at every dpi here
    const QSizeF outerTwips = QSizeF(outerPx) * ExactTwipsPerPixel(dpi);
    const auto layout = LayoutMainWindow(outerTwips, dpi, false);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->Picture6.width(), outerPx.width() - 24);
    EXPECT_EQ(layout->Picture1.top(),
              std::lround(outerPx.height() - layout->Picture1.height() - 61 * dpi / 96));
    EXPECT_EQ(layout->client, outerPx - kMainWindowFramePx);
  }
}

// The box starts 600 twips down, so its bottom margin (110) and the panel's (61) are 96-dpi
// pixels that scale with the DPI too: the 9-pixel gap between box and panel stays 9/96 inch, and
// the panel never covers the box (unscaled, it covered 31 pixels of it at 192 dpi).
TEST(LayoutMainWindow, GapBetweenBoxAndPanelIsTheSameLengthAtEveryDpi) {
  struct Case {
    double dpi;
    int gapPx;
  };
  for (const Case& c : {Case{96, 9}, Case{120, 11}, Case{144, 13}, Case{192, 18}}) {
    for (double scale : {1.0, 1.37}) {
      SCOPED_TRACE(testing::Message() << c.dpi << " dpi, x" << scale);
      const auto layout = LayoutMainWindow(kMinimumOuterTwips * scale, c.dpi, false);
      ASSERT_TRUE(layout);
      const int gap = layout->Picture1.top() - (layout->Picture6.bottom() + 1);
      // Rounding of the box's top, height and the panel's top: a pixel either way.
      EXPECT_NEAR(gap, c.gapPx, 1);
      EXPECT_EQ(layout->Picture6.top(), TwipsToPixels(kPicture6Place.top, c.dpi));
    }
  }
  // Exact where the scale is a whole number.
  const auto at192 = LayoutMainWindow(kMinimumOuterTwips, 192, false);
  EXPECT_EQ(at192->Picture1.top() - (at192->Picture6.bottom() + 1), 18);
}

TEST(PlaceOnScreen, CentresAndKeepsTheTopLeftCornerOnTheScreen) {
  struct Case {
    const char* what;
    QSize window;
    QRect available;
    QPoint place;
  };
  for (const Case& c : {
           Case{"fits", {1053, 650}, {0, 0, 1920, 1200}, {433, 274}},
           Case{"fits, area with a panel above", {1000, 600}, {0, 30, 1920, 1170}, {459, 314}},
           Case{"exactly as large", {1920, 1200}, {0, 0, 1920, 1200}, {0, 0}},
           Case{"wider and taller", {2105, 1361}, {0, 0, 1920, 1200}, {0, 0}},
           Case{"taller only", {1000, 1400}, {0, 0, 1920, 1080}, {459, 0}},
           Case{"wider only, second screen", {2200, 600}, {1920, 24, 1280, 1000}, {1920, 223}},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PlaceOnScreen(c.window, c.available), c.place);
  }
}

TEST(LayoutMainWindow, RaisesEachDirectionToItsMinimumOnItsOwn) {
  struct Case {
    QSizeF asked;
    QSizeF laidOut;
    bool snapped;
  };
  const double minW = kMinimumOuterTwips.width(), minH = kMinimumOuterTwips.height();
  for (const Case& c : {
           Case{{15000, 12000}, {minW, 12000}, true},
           Case{{20000, 9000}, {20000, minH}, true},
           Case{{100, 100}, {minW, minH}, true},
           Case{{minW, minH}, {minW, minH}, false},
           Case{{16000, 11000}, {16000, 11000}, false},
       }) {
    SCOPED_TRACE(testing::Message() << c.asked.width() << " x " << c.asked.height());
    const auto layout = LayoutMainWindow(c.asked, 96, false);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->outerTwips, c.laidOut);
    EXPECT_EQ(layout->snapped, c.snapped);
    // What is laid out is the layout of the raised size.
    const auto direct = LayoutMainWindow(c.laidOut, 96, false);
    EXPECT_EQ(layout->Picture6, direct->Picture6);
    EXPECT_EQ(layout->Picture1, direct->Picture1);
  }
}

TEST(LayoutMainWindow, MinimizedLaysOutNothing) {
  EXPECT_FALSE(LayoutMainWindow(kMinimumOuterTwips, 96, true));
  EXPECT_FALSE(LayoutMainWindow(QSizeF(100, 100), 96, true));
}

TEST(MinimumClientSize, NeverLetsTheOuterSizeFallBelowTheMinimum) {
  for (double dpi : {96.0, 120.0, 144.0, 192.0}) {
    SCOPED_TRACE(dpi);
    const QSize client = MinimumClientSize(dpi);
    const QSizeF outer = OuterTwipsFromClient(client, kMainWindowFramePx, dpi);
    EXPECT_GE(outer.width(), kMinimumOuterTwips.width());
    EXPECT_GE(outer.height(), kMinimumOuterTwips.height());
    // One pixel less in either direction would be below it.
    EXPECT_LT(outer.width() - ExactTwipsPerPixel(dpi), kMinimumOuterTwips.width());
    EXPECT_LT(outer.height() - ExactTwipsPerPixel(dpi), kMinimumOuterTwips.height());
    EXPECT_FALSE(LayoutMainWindow(outer, dpi, false)->snapped);
  }
  EXPECT_EQ(MinimumClientSize(96), QSize(1045, 629));
}

/// The screens the windows are placed on: available areas, a panel taken off each.
struct Screens {
  const char* what;
  QList<QRect> areas;
};
const Screens kLaptop{"1366 x 768", {QRect(0, 0, 1366, 740)}};
const Screens kDesk{"1920 x 1080", {QRect(0, 0, 1920, 1050)}};
const Screens kTwo{"1920 x 1080 and 1280 x 1024 right of it",
                   {QRect(0, 0, 1920, 1050), QRect(1920, 0, 1280, 1024)}};

/// The main window at its design size (frame, menu bar included) where it opens, and the part
/// of it that stays in sight: the menu bar and the toolbar with its state text.
struct Main {
  QRect frame;
  QRect keepClear;
};
Main MainOn(const QPoint& at) {
  const QSize size(1063, 680);
  const QRect frame(at, size);
  return {frame, QRect(frame.topLeft(), QSize(size.width(), 62))};
}

/// The index of the screen that holds `place` whole, or nothing.
std::optional<qsizetype> ScreenHolding(const QList<QRect>& screens, const QRect& place) {
  for (qsizetype i = 0; i < screens.size(); ++i) {
    if (screens[i].contains(place)) return i;
  }
  return std::nullopt;
}

TEST(PlaceBeside, EveryWindowOpensInsideAScreenBesideTheMainWindowWhereThereIsRoom) {
  // The windows at the sizes they ask for (frames, pixels) and the least they take.
  struct Window {
    const char* what;
    QSize wanted;
    QSize minimum;
  };
  const std::vector<Window> windows = {
      {"Console", {760, 900}, {480, 240}},         {"Analysis", {1200, 820}, {640, 420}},
      {"Mag calibration", {900, 640}, {480, 320}}, {"About", {620, 370}, {620, 370}},
      {"small", {300, 200}, {300, 200}},
  };
  struct Case {
    Screens screens;
    std::optional<QPoint> mainAt;  ///< where the main window is; nothing: where it opens
    /// Per window: the screen it opens on and whether it is beside (clear of) the main window.
    std::vector<std::pair<qsizetype, bool>> expected;
  };
  const std::vector<Case> cases = {
      // A laptop: no room beside for any; they cover the chart, not the toolbar, the tall ones
      // shortened to fit under it.
      {kLaptop, std::nullopt, {{0, false}, {0, false}, {0, false}, {0, false}, {0, false}}},
      // A desk screen with the main window centred: 428 pixels each side, room for the small
      // one only.
      {kDesk, std::nullopt, {{0, false}, {0, false}, {0, false}, {0, false}, {0, true}}},
      // The main window against the left edge: the Console and the About window fit right of it.
      {kDesk, QPoint(0, 0), {{0, true}, {0, false}, {0, false}, {0, true}, {0, true}}},
      // Two monitors: whatever does not fit beside on the main window's screen goes to the other.
      {kTwo, std::nullopt, {{1, true}, {1, true}, {1, true}, {1, true}, {0, true}}},
      // The main window on the second screen: the first screen is beside it.
      {kTwo, QPoint(2000, 100), {{0, true}, {0, true}, {0, true}, {0, true}, {1, true}}},
      // The main window maximised on the first screen.
      {kTwo, QPoint(0, 0), {{1, true}, {1, true}, {1, true}, {1, true}, {1, true}}},
  };
  for (const Case& c : cases) {
    const QRect& first = c.screens.areas.front();
    QPoint at = c.mainAt.value_or(PlaceOnScreen(QSize(1063, 680), first));
    Main main = MainOn(at);
    if (c.mainAt == QPoint(0, 0) && c.screens.areas.size() == 2) {
      main = {first, QRect(first.topLeft(), QSize(first.width(), 62))};  // maximised
    }
    // The main window itself opens inside its screen.
    ASSERT_TRUE(ScreenHolding(c.screens.areas, main.frame)) << c.screens.what;
    for (std::size_t w = 0; w < windows.size(); ++w) {
      const Window& window = windows[w];
      SCOPED_TRACE(std::string(c.screens.what) + ", main at " + std::to_string(main.frame.x()) +
                   "," + std::to_string(main.frame.y()) + ": " + window.what);
      const QRect place =
          PlaceBeside(window.wanted, window.minimum, main.frame, main.keepClear, c.screens.areas);
      const std::optional<qsizetype> screen = ScreenHolding(c.screens.areas, place);
      ASSERT_TRUE(screen) << place.x() << "," << place.y() << " " << place.width() << "x"
                          << place.height();
      EXPECT_EQ(*screen, c.expected[w].first);
      EXPECT_EQ(!place.intersects(main.frame), c.expected[w].second);
      // Never over the toolbar, and no smaller than the window takes.
      EXPECT_FALSE(place.intersects(main.keepClear));
      EXPECT_GE(place.width(), std::min(window.minimum.width(), window.wanted.width()));
      EXPECT_GE(place.height(), std::min(window.minimum.height(), window.wanted.height()));
      // Its own width, and its own height where the screen has room beside the toolbar.
      EXPECT_EQ(place.width(), std::min(window.wanted.width(), c.screens.areas[*screen].width()));
      if (c.expected[w].second) {
        EXPECT_EQ(place.height(),
                  std::min(window.wanted.height(), c.screens.areas[*screen].height()));
      }
    }
  }
}

TEST(PlaceBeside, ExactPlaces) {
  const QRect desk = kDesk.areas.front();
  const Main centred = MainOn(PlaceOnScreen(QSize(1063, 680), desk));  // 428,184
  struct Case {
    const char* what;
    QSize wanted;
    Main main;
    QList<QRect> screens;
    QRect place;
  };
  const std::vector<Case> cases = {
      {"right of it, top aligned", {300, 200}, centred, kDesk.areas, {1499, 184, 300, 200}},
      {"left of it when the right is short",
       {300, 200},
       MainOn({1500, 100}),
       kDesk.areas,
       {1192, 100, 300, 200}},
      {"below it when neither side has room",
       {1900, 200},
       MainOn({0, 0}),
       kDesk.areas,
       {0, 688, 1900, 200}},
      {"taller than the room beside: moved up onto the screen",
       {400, 1000},
       MainOn({0, 300}),
       kDesk.areas,
       {1071, 50, 400, 1000}},
      {"no room: against the right edge, under the toolbar",
       {760, 900},
       centred,
       kDesk.areas,
       {1160, 246, 760, 804}},
      {"no room, more on the left: against the left edge",
       {760, 900},
       MainOn({600, 0}),
       kDesk.areas,
       {0, 62, 760, 900}},
      {"no room and the rest under the toolbar too short: from the screen's top",
       {600, 1040},
       MainOn({428, 400}),
       kDesk.areas,
       {1320, 0, 600, 1040}},
      {"larger than the screen: as large as it",
       {2500, 1400},
       centred,
       kDesk.areas,
       {0, 246, 1920, 804}},
      {"on the second screen",
       {1200, 820},
       MainOn(PlaceOnScreen({1063, 680}, desk)),
       kTwo.areas,
       {1920, 184, 1200, 820}},
      {"no screen: at the main window's corner", {700, 500}, centred, {}, {428, 184, 700, 500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QRect place =
        PlaceBeside(c.wanted, QSize(480, 700), c.main.frame, c.main.keepClear, c.screens);
    EXPECT_EQ(place, c.place) << place.x() << "," << place.y() << " " << place.width() << "x"
                              << place.height();
  }
}

}  // namespace
}  // namespace tolvane::app
