// The main window's layout rules and the twips/pixel conversions they rest on.
#include "app/main/layout.h"

#include <algorithm>
#include <cmath>

namespace tolvane::app {

namespace {

// Gap between the grids, and between MSFlexGrid2 and the panel's right edge, in twips.
constexpr float kGridGapTwips = 65;

// How far the drawing box's bottom and the panel's top lie above the window's bottom edge, in
// pixels at 96 dots per inch. They are scaled with the dots per inch, as the box's top (600
// twips) is, so that the 9-pixel gap between box and panel stays 9/96 inch at every DPI.
constexpr float kBoxBottomMarginPx96 = 110;
constexpr float kPanelBottomMarginPx96 = 61;

int Round(float value) { return static_cast<int>(std::lround(value)); }

}  // namespace

double ExactTwipsPerPixel(double dotsPerInch) { return kTwipsPerInch / dotsPerInch; }

std::int16_t WholeTwipsPerPixel(double dotsPerInch) {
  return static_cast<std::int16_t>(std::floor(kTwipsPerInch / dotsPerInch));
}

int TwipsToPixels(double twips, double dotsPerInch) {
  return static_cast<int>(std::lround(twips * dotsPerInch / kTwipsPerInch));
}

QRect ToPixels(const TwipsPlace& place, double dotsPerInch) {
  return QRect(TwipsToPixels(place.left, dotsPerInch), TwipsToPixels(place.top, dotsPerInch),
               TwipsToPixels(place.width, dotsPerInch), TwipsToPixels(place.height, dotsPerInch));
}

QSizeF OuterTwipsFromClient(QSize clientPx, QSize framePx, double dotsPerInch) {
  const double tpp = ExactTwipsPerPixel(dotsPerInch);
  return QSizeF((clientPx.width() + framePx.width()) * tpp,
                (clientPx.height() + framePx.height()) * tpp);
}

QSize ClientFromOuterTwips(QSizeF outerTwips, QSize framePx, double dotsPerInch) {
  const double tpp = ExactTwipsPerPixel(dotsPerInch);
  return QSize(static_cast<int>(std::lround(outerTwips.width() / tpp)) - framePx.width(),
               static_cast<int>(std::lround(outerTwips.height() / tpp)) - framePx.height());
}

QSize MinimumClientSize(double dotsPerInch) {
  const double tpp = ExactTwipsPerPixel(dotsPerInch);
  // A small tolerance keeps an exact quotient (15782 / 7.5 and the like) from rounding up.
  const auto up = [](double px) { return static_cast<int>(std::ceil(px - 1e-6)); };
  return QSize(up(kMinimumOuterTwips.width() / tpp) - kMainWindowFramePx.width(),
               up(kMinimumOuterTwips.height() / tpp) - kMainWindowFramePx.height());
}

std::optional<MainLayout> LayoutMainWindow(QSizeF outerTwips, double dotsPerInch, bool minimized) {
  if (minimized) return std::nullopt;

  MainLayout out;
  out.outerTwips = QSizeF(std::max(outerTwips.width(), kMinimumOuterTwips.width()),
                          std::max(outerTwips.height(), kMinimumOuterTwips.height()));
  out.snapped = out.outerTwips != outerTwips;
  out.client = ClientFromOuterTwips(out.outerTwips, kMainWindowFramePx, dotsPerInch);

  const auto px = [dotsPerInch](double twips) { return TwipsToPixels(twips, dotsPerInch); };
  const float tpp = static_cast<float>(ExactTwipsPerPixel(dotsPerInch));
  const float W = static_cast<float>(out.outerTwips.width()) / tpp;
  const float H = static_cast<float>(out.outerTwips.height()) / tpp;
  const float gridGap = kGridGapTwips / static_cast<float>(WholeTwipsPerPixel(dotsPerInch));

  const float dpiScale = static_cast<float>(dotsPerInch / kDesignDotsPerInch);

  const int panelHeight = px(kPicture1Place.height);
  const int picture6Height =
      Round(H - static_cast<float>(panelHeight) - kBoxBottomMarginPx96 * dpiScale);
  const int picture6Width = Round(W - 24.0f);
  const int picture1Width = picture6Width;
  const int picture1Top =
      Round(H - static_cast<float>(panelHeight) - kPanelBottomMarginPx96 * dpiScale);
  const int command2Height = picture6Height + 4;
  const int command2Left = Round(static_cast<float>(picture6Width) * 8.0f / 10.0f - 40.0f);
  const int label2Left = command2Left;
  const int label2Top = Round(static_cast<float>(picture6Height) * 4.0f / 10.0f);
  const int grid2Width = px(kGrid2Place.width), grid1Width = px(kGrid1Place.width);
  const int grid2Left =
      Round(static_cast<float>(picture1Width) - gridGap - static_cast<float>(grid2Width));
  const int grid1Left =
      Round(static_cast<float>(grid2Left) - gridGap - static_cast<float>(grid1Width));

  out.Toolbar1 = QRect(0, 0, out.client.width(), px(kToolbarHeightTwips));
  out.Picture6 =
      QRect(px(kPicture6Place.left), px(kPicture6Place.top), picture6Width, picture6Height);
  out.Command2 =
      QRect(command2Left, px(kCommand2Place.top), px(kCommand2Place.width), command2Height);
  out.label2 = QRect(label2Left, label2Top, px(kLabel2Place.width), px(kLabel2Place.height));
  out.Picture1 = QRect(px(kPicture1Place.left), picture1Top, picture1Width, panelHeight);
  out.MSFlexGrid1 = QRect(grid1Left, px(kGrid1Place.top), grid1Width, px(kGrid1Place.height));
  out.MSFlexGrid2 = QRect(grid2Left, px(kGrid2Place.top), grid2Width, px(kGrid2Place.height));
  return out;
}

QPoint PlaceOnScreen(QSize windowSize, const QRect& available) {
  const QPoint centred =
      available.center() - QPoint(windowSize.width() / 2, windowSize.height() / 2);
  // Too large for the screen: the top-left corner, and with it the menu bar, stays on it.
  return QPoint(std::max(centred.x(), available.left()), std::max(centred.y(), available.top()));
}

}  // namespace tolvane::app
