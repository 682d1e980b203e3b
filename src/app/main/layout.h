// Twips and pixels, and the main window's layout rules as a pure function of its size.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <cstdint>
#include <optional>

namespace tolvane::app {

inline constexpr double kTwipsPerInch = 1440.0;
/// The dots per inch that the layout rules' pixel constants were drawn at.
inline constexpr double kDesignDotsPerInch = 96.0;

/// Twips per pixel as a real number: 1440 / dpi (15 at 96, 7.5 at 192). The layout needs it
/// exact; a whole number makes the window's width and height in pixels too large.
double ExactTwipsPerPixel(double dotsPerInch);

/// `twipsPerPixel` as the window keeps it: the whole part of 1440 / dpi (15 at 96 dots per
/// inch, 12 at 120, 10 at 144, 7 at 192).
std::int16_t WholeTwipsPerPixel(double dotsPerInch);

/// A design length in twips as whole pixels at `dotsPerInch`, rounded to the nearest.
int TwipsToPixels(double twips, double dotsPerInch);

/// A design place: left, top, width and height in twips.
struct TwipsPlace {
  double left, top, width, height;
};
/// A design place as a pixel rectangle.
QRect ToPixels(const TwipsPlace& place, double dotsPerInch);

/// Design places of the controls that the layout rules read or move. The main window's
/// controls are placed in its client area, the grids inside the readout panel `Picture1`.
inline constexpr TwipsPlace kPicture6Place{120, 600, 15509, 6645};
inline constexpr TwipsPlace kCommand2Place{11880, 600, 135, 6495};
inline constexpr TwipsPlace kLabel2Place{11880, 2640, 4695, 600};
inline constexpr TwipsPlace kPicture1Place{90, 7440, 15457, 1935};
inline constexpr TwipsPlace kGrid1Place{8160, 435, 2175, 1395};
inline constexpr TwipsPlace kGrid2Place{10410, 120, 5025, 1725};
/// `Toolbar1` is aligned to the top of the client area, full width, this high.
inline constexpr double kToolbarHeightTwips = 615;

/// Design outer size of the main window and its minimum, in twips.
inline constexpr QSizeF kDesignOuterTwips{15915, 9435};
inline constexpr QSizeF kMinimumOuterTwips{15782, 10205};

/// What the window's frame adds to its client area, in pixels. The layout rules work on the
/// window's outer size (frame, caption and menu bar included), while Qt places the children in
/// the central widget and leaves the frame to the window manager (none at all under Xvfb). The
/// window therefore takes its outer size as the central widget's size plus this fixed allowance:
/// 4-pixel borders left and right, and 52 pixels of borders, caption and menu bar. With it, at
/// 96 dots per inch the drawing box keeps 8 pixels to both side edges and the panel ends 9
/// pixels above the bottom edge, as it starts 9 pixels under the drawing box.
inline constexpr QSize kMainWindowFramePx{8, 52};
/// The same allowance for a window without a menu bar (the about window).
inline constexpr QSize kDialogFramePx{8, 32};

/// Outer size in twips of a window whose client area is `clientPx` pixels.
QSizeF OuterTwipsFromClient(QSize clientPx, QSize framePx, double dotsPerInch);
/// Client area in pixels of a window whose outer size is `outerTwips`, rounded to the nearest.
QSize ClientFromOuterTwips(QSizeF outerTwips, QSize framePx, double dotsPerInch);
/// The smallest client area of the main window: the minimum outer size, rounded up to whole
/// pixels, less the frame.
QSize MinimumClientSize(double dotsPerInch);

/// The places of every control that the resize rules move or size, in pixels.
struct MainLayout {
  QSizeF outerTwips;     ///< the outer size laid out, after the minimum is applied
  bool snapped = false;  ///< the outer size given was below the minimum in some direction
  QSize client;          ///< the client area (central widget) this outer size leaves
  QRect Toolbar1;        ///< client coordinates
  QRect Picture6;
  QRect Command2;
  QRect label2;
  QRect Picture1;
  QRect MSFlexGrid1;  ///< coordinates inside Picture1
  QRect MSFlexGrid2;  ///< coordinates inside Picture1
};

/// The resize rules. `outerTwips` is the window's outer size in twips. A minimized window gets
/// nothing (it keeps its controls where they are). A width below 15782 twips or a height below
/// 10205 twips is raised to that minimum, each direction on its own, and the rest is laid out at
/// the raised size. Arithmetic in single precision as the design does; each place written is
/// rounded to whole pixels and later rules read the rounded value back. W and H, the outer size
/// in pixels, use the exact twips per pixel; the 65-twips gaps of the grids use the whole
/// `twipsPerPixel`, where a fraction of a pixel changes nothing. The margins 110 and 61 under
/// the drawing box and the panel are pixels at 96 dots per inch and scale with `dotsPerInch`.
std::optional<MainLayout> LayoutMainWindow(QSizeF outerTwips, double dotsPerInch, bool minimized);

/// Where a window of `windowSize` pixels goes in the `available` area of its screen: centred,
/// but never left of or above the area, so that a window larger than the screen keeps its
/// caption and menu bar on it.
QPoint PlaceOnScreen(QSize windowSize, const QRect& available);

}  // namespace tolvane::app
