// Draws the compass card of the dial texture.
#include "render/dial_picture.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <array>
#include <cmath>
#include <numbers>

namespace tolvane::render {

namespace {

/// The marks on the ring, clockwise from the top.
constexpr std::array<const char*, 8> kRingMarks = {"N", "45", "E", "135", "S", "225", "W", "315"};

QFont RingFont() {
  QFont font;
  font.setFamilies({"Arial", "Liberation Sans", "DejaVu Sans"});
  font.setPixelSize(17);
  font.setBold(true);
  return font;
}

}  // namespace

void DrawCompassCard(QPainter& painter, const QRectF& target) {
  painter.save();
  painter.translate(target.topLeft());
  painter.scale(target.width() / kDialPictureSize, target.height() / kDialPictureSize);
  constexpr double side = kDialPictureSize;
  const QPointF centre(side / 2, side / 2);

  // The square and its one-pixel bevel, drawn without antialiasing so the edges stay crisp.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(QRectF(0, 0, side, side), kDialBackground);
  painter.fillRect(QRectF(0, 0, side, 1), kDialBevelLight);
  painter.fillRect(QRectF(0, 0, 1, side), kDialBevelLight);
  painter.fillRect(QRectF(0, side - 1, side, 1), kDialBevelWhite);
  painter.fillRect(QRectF(side - 1, 0, 1, side), kDialBevelWhite);

  // The ring: the band between the two radii.
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath ring;
  ring.addEllipse(centre, kDialRingOuterRadius, kDialRingOuterRadius);
  ring.addEllipse(centre, kDialRingInnerRadius, kDialRingInnerRadius);
  ring.setFillRule(Qt::OddEvenFill);
  painter.fillPath(ring, kDialRing);

  // Lines through the centre, vertical, horizontal and diagonal, from inner edge to inner edge;
  // aliased, so that each is one solid pixel wide.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(kDialLines, 1.0));
  for (int k = 0; k < 4; ++k) {
    const double angle = k * std::numbers::pi / 4;
    const QPointF reach(kDialRingInnerRadius * std::sin(angle),
                        -kDialRingInnerRadius * std::cos(angle));
    painter.drawLine(centre + reach, centre - reach);
  }

  // The marks, upright, centred on the middle of the band.
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setFont(RingFont());
  painter.setPen(kDialLetters);
  const double markRadius = (kDialRingInnerRadius + kDialRingOuterRadius) / 2;
  for (std::size_t k = 0; k < kRingMarks.size(); ++k) {
    const double angle = static_cast<double>(k) * std::numbers::pi / 4;
    const QPointF at =
        centre + QPointF(markRadius * std::sin(angle), -markRadius * std::cos(angle));
    painter.drawText(QRectF(at.x() - 20, at.y() - 12, 40, 24), Qt::AlignCenter,
                     QString::fromLatin1(kRingMarks[k]));
  }
  painter.restore();
}

QImage DrawDialPicture() {
  QImage picture(kDialPictureSize, kDialPictureSize, QImage::Format_RGB888);
  QPainter painter(&picture);
  DrawCompassCard(painter, QRectF(0, 0, kDialPictureSize, kDialPictureSize));
  painter.end();
  return picture;
}

}  // namespace tolvane::render
