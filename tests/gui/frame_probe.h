// Helpers of the tests that probe real frames: the colours shapes are drawn in and where a
// point of the frame lands in the grabbed image.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <cmath>
#include <numbers>

#include "render/dial_picture.h"

namespace tolvane::test {

/// A colour as the frame draws it after the dial quad: modulated by the dial texture at (1, 0),
/// which with linear filtering and repeat wrapping is the mean of the dial picture's four
/// corner pixels.
inline QColor Modulated(double r, double g, double b) {
  const QImage pict = render::DrawDialPicture();
  const int last = pict.width() - 1;
  double mean[3] = {};
  for (QPoint corner : {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last)}) {
    const QColor c = pict.pixelColor(corner);
    mean[0] += c.redF() / 4;
    mean[1] += c.greenF() / 4;
    mean[2] += c.blueF() / 4;
  }
  return QColor::fromRgbF(static_cast<float>(r * mean[0]), static_cast<float>(g * mean[1]),
                          static_cast<float>(b * mean[2]));
}

/// Where a point of the frame's base transform (the chart's z = 0 lies at depth 6) lands in
/// the grabbed image, drawn into `viewport` (x, y from the bottom-left, width, height, in
/// pixels) under the start-up projection (45 degrees vertically) of aspect `aspect`.
inline QPointF ToImage(const QRectF& viewport, double aspect, int imageHeight, double x, double y,
                       double z) {
  const double f = 1 / std::tan(22.5 * std::numbers::pi / 180);
  const double depth = 6.0 - z;
  const double ndcX = f / aspect * x / depth, ndcY = f * y / depth;
  const double wx = viewport.x() + (ndcX + 1) / 2 * viewport.width();
  const double wy = viewport.y() + (ndcY + 1) / 2 * viewport.height();
  return {wx, imageHeight - wy};
}

}  // namespace tolvane::test
