// frmabout: its picture and its fixed size.
#include "app/about/about_window.h"

#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/main/layout.h"
#include "render/dial_picture.h"

namespace tolvane::app {

namespace {

constexpr TwipsPlace kPicturePlace{240, 240, 9135, 5055};

/// The aircraft seen from above, nose up, centred on `centre`, about 100 pixels long.
QPainterPath AircraftPath(QPointF centre) {
  const QPointF points[] = {
      {0, -52}, {6, -40},  {6, -12},  {48, 6},  {48, 14}, {6, 6},    {5, 32},  {18, 42},  {18, 48},
      {0, 43},  {-18, 48}, {-18, 42}, {-5, 32}, {-6, 6},  {-48, 14}, {-48, 6}, {-6, -12}, {-6, -40},
  };
  QPainterPath path;
  path.moveTo(centre + points[0]);
  for (const QPointF& p : points) path.lineTo(centre + p);
  path.closeSubpath();
  return path;
}

}  // namespace

QImage DrawAboutPicture() {
  QImage picture(kAboutPictureSize, QImage::Format_RGB888);
  QPainter painter(&picture);
  const QRect all(QPoint(0, 0), kAboutPictureSize);
  painter.fillRect(all, kAboutPanel);
  // A two-pixel raised bevel: light on the top and left, shadow on the bottom and right.
  for (int i = 0; i < 2; ++i) {
    const QRect edge = all.adjusted(i, i, -i, -i);
    painter.fillRect(QRect(edge.left(), edge.top(), edge.width(), 1), Qt::white);
    painter.fillRect(QRect(edge.left(), edge.top(), 1, edge.height()), Qt::white);
    painter.fillRect(QRect(edge.left(), edge.bottom(), edge.width(), 1), QColor(128, 128, 128));
    painter.fillRect(QRect(edge.right(), edge.top(), 1, edge.height()), QColor(128, 128, 128));
  }

  render::DrawCompassCard(painter, QRectF(kAboutCardRect));

  painter.setRenderHint(QPainter::Antialiasing, true);
  const QPainterPath aircraft = AircraftPath(QRectF(kAboutCardRect).center());
  painter.fillPath(aircraft, kAboutAircraft);
  painter.setPen(QPen(kAboutAircraft.darker(150), 1));
  painter.drawPath(aircraft);

  QFont font;
  font.setFamilies({"Arial", "Liberation Sans", "DejaVu Sans"});
  font.setPixelSize(96);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(kAboutVersion);
  const QRect versionArea(kAboutCardRect.right() + 1, kAboutCardRect.top(),
                          kAboutPictureSize.width() - kAboutCardRect.right() - 1,
                          kAboutCardRect.height());
  painter.drawText(versionArea, Qt::AlignCenter, QString::fromLatin1(kAboutVersionText));
  painter.end();
  return picture;
}

AboutWindow::AboutWindow(double dotsPerInch, QWidget* parent)
    : QDialog(parent), Picture1(new QLabel(this)) {
  setObjectName(QStringLiteral("frmabout"));
  setWindowTitle(QStringLiteral("关于"));
  setFixedSize(ClientFromOuterTwips(QSizeF(kOuterWidthTwips, kOuterHeightTwips), kDialogFramePx,
                                    dotsPerInch));
  Picture1->setObjectName(QStringLiteral("Picture1"));
  Picture1->setFrameShape(QFrame::NoFrame);
  Picture1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Picture1->setGeometry(ToPixels(kPicturePlace, dotsPerInch));
  Picture1->setPixmap(QPixmap::fromImage(DrawAboutPicture()));
}

}  // namespace tolvane::app
