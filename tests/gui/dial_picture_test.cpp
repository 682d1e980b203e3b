// The compass card of the dial texture, and the about window that shows it.
#include "render/dial_picture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <cmath>
#include <numbers>

#include "app/about/about_window.h"
#include "app/main/layout.h"
#include "qt_environment.h"

namespace tolvane {
namespace {

using test::CountColor;
using test::CountNear;

/// The point at `radius` from the card's centre, `degrees` clockwise from the top.
QPoint Polar(double radius, double degrees, QPointF centre = {128, 128}) {
  const double a = degrees * std::numbers::pi / 180;
  return QPointF(centre.x() + radius * std::sin(a), centre.y() - radius * std::cos(a)).toPoint();
}

/// A box of `half` pixels each side around `p`.
QRect Around(QPoint p, int half) { return QRect(p - QPoint(half, half), p + QPoint(half, half)); }

TEST(DialPicture, IsA256SquareRgbPicture) {
  const QImage picture = render::DrawDialPicture();
  EXPECT_EQ(picture.size(), QSize(256, 256));
  EXPECT_EQ(picture.format(), QImage::Format_RGB888);
}

TEST(DialPicture, BevelSquareRingAndLines) {
  const QImage picture = render::DrawDialPicture();
  struct Probe {
    const char* what;
    QPoint at;
    QColor color;
  };
  const QColor grey(191, 191, 191), blue(11, 43, 241);
  for (const Probe& p : {
           Probe{"top edge", {100, 0}, QColor(223, 223, 223)},
           Probe{"left edge", {0, 100}, QColor(223, 223, 223)},
           Probe{"bottom edge", {100, 255}, Qt::white},
           Probe{"right edge", {255, 100}, Qt::white},
           Probe{"square, outside the ring", {10, 10}, grey},
           Probe{"square, outside the ring at the left", Polar(120, 250), grey},
           Probe{"inside the ring", Polar(60, 22.5), grey},
           Probe{"ring, between marks", Polar(99.5, 22.5), blue},
           Probe{"ring, near its inner edge", Polar(89, 67.5), blue},
           Probe{"ring, near its outer edge", Polar(110, 202.5), blue},
       }) {
    EXPECT_EQ(picture.pixelColor(p.at), p.color) << p.what;
  }
  // The ring's edges lie at about 86 and 113 pixels.
  EXPECT_EQ(picture.pixelColor(Polar(83, 22.5)), grey);
  EXPECT_EQ(picture.pixelColor(Polar(116, 22.5)), grey);

  // Dark lines through the centre in the four directions, inside the ring only.
  const QColor dark = render::kDialLines;
  for (double degrees : {0.0, 45.0, 90.0, 135.0, 180.0, 225.0, 270.0, 315.0}) {
    SCOPED_TRACE(degrees);
    EXPECT_GT(CountNear(picture, Around(Polar(50, degrees), 1), dark, 40), 0);
    EXPECT_EQ(CountNear(picture, Around(Polar(120, degrees), 1), dark, 40), 0);
  }
  EXPECT_EQ(CountNear(picture, Around(Polar(50, 22.5), 2), dark, 40), 0);
}

TEST(DialPicture, MarksInWhiteOnTheRing) {
  const QImage picture = render::DrawDialPicture();
  // N, 45, E, 135, S, 225, W, 315 clockwise from the top; nothing white between them.
  for (double degrees = 0; degrees < 360; degrees += 45) {
    SCOPED_TRACE(degrees);
    EXPECT_GT(CountColor(picture, Around(Polar(99.5, degrees), 9), Qt::white), 8);
    EXPECT_EQ(CountNear(picture, Around(Polar(99.5, degrees + 22.5), 3), Qt::white, 60), 0);
  }
  // "N" is one narrow letter, "135" three digits: the wider mark has more white to its sides.
  const auto sideWhite = [&](double degrees) {
    const QPoint c = Polar(99.5, degrees);
    return CountNear(picture, QRect(c.x() - 14, c.y() - 8, 6, 16), Qt::white, 60) +
           CountNear(picture, QRect(c.x() + 9, c.y() - 8, 6, 16), Qt::white, 60);
  };
  EXPECT_EQ(sideWhite(0), 0);
  EXPECT_GT(sideWhite(135), 0);
}

TEST(DialPicture, CompassCardScalesIntoAnyRectangle) {
  QImage small(200, 200, QImage::Format_RGB888);
  small.fill(Qt::red);
  QPainter painter(&small);
  render::DrawCompassCard(painter, QRectF(36, 36, 128, 128));
  painter.end();
  const QPointF centre(100, 100);
  EXPECT_EQ(small.pixelColor(10, 10), QColor(Qt::red));  // outside the target: untouched
  EXPECT_EQ(small.pixelColor(Polar(49.75, 22.5, centre)), QColor(11, 43, 241));
  EXPECT_EQ(small.pixelColor(Polar(30, 22.5, centre)), QColor(191, 191, 191));
}

TEST(AboutWindow, CaptionSizeAndPicture) {
  app::AboutWindow about(96, nullptr);
  EXPECT_EQ(about.objectName(), "frmabout");
  EXPECT_EQ(about.windowTitle(), "关于");
  // 9390 x 5550 twips outside, less the frame.
  EXPECT_EQ(about.size(), QSize(626, 370) - app::kDialogFramePx);
  auto* box = about.findChild<QLabel*>("Picture1");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->geometry(), QRect(16, 16, 609, 337));
  EXPECT_EQ(box->pixmap().size(), QSize(592, 370));
}

TEST(AboutWindow, PictureShowsCardAircraftAndVersion) {
  const QImage picture = app::DrawAboutPicture();
  ASSERT_EQ(picture.size(), QSize(592, 370));
  EXPECT_EQ(picture.format(), QImage::Format_RGB888);
  const QRect card = app::kAboutCardRect;
  const QPointF centre = QRectF(card).center();
  // The panel, raised: light at the top left, shadow at the bottom right.
  EXPECT_EQ(picture.pixelColor(300, 0), QColor(Qt::white));
  EXPECT_EQ(picture.pixelColor(591, 200), QColor(128, 128, 128));
  EXPECT_EQ(picture.pixelColor(10, 200), app::kAboutPanel);
  // The card at the left, the same as the dial picture.
  const QImage dial = render::DrawDialPicture();
  for (const QPoint& p : {Polar(99.5, 22.5), Polar(120, 250), Polar(99.5, 0), QPoint(3, 3)}) {
    EXPECT_EQ(picture.pixelColor(card.topLeft() + p), dial.pixelColor(p)) << p.x() << "," << p.y();
  }
  // The aircraft at the card's centre: a long nose towards N, wings across, a short tail.
  const QPoint middle = centre.toPoint();
  for (const QPoint& p : {QPoint(0, 0), QPoint(0, -40), QPoint(40, 8), QPoint(-40, 8)}) {
    EXPECT_EQ(picture.pixelColor(middle + p), app::kAboutAircraft) << p.x() << "," << p.y();
  }
  EXPECT_NE(picture.pixelColor(middle + QPoint(0, 60)), app::kAboutAircraft);
  EXPECT_NE(picture.pixelColor(middle + QPoint(40, -8)), app::kAboutAircraft);
  // "V1.0" in dark grey at the right of the card, and nowhere else.
  const QRect right(card.right() + 1, card.top(), 592 - card.right() - 1, card.height());
  EXPECT_GT(CountColor(picture, right, app::kAboutVersion), 1000);
  EXPECT_EQ(CountColor(picture, QRect(0, 0, card.right() + 1, 370), app::kAboutVersion), 0);
}

}  // namespace
}  // namespace tolvane
