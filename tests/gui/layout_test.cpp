// The main window's resize rules as a pure function.
#include "app/layout.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace tolvane::app
