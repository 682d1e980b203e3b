// The Mag calibration window's two views: the point cloud, turned with the mouse, and the map
// of the directions covered.
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "app/magcal/magcal_colours.h"
#include "app/magcal/magcal_window.h"

namespace tolvane::app {
namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;
const QColor kFilledColour(60, 170, 80);
const QColor kThinColour(200, 210, 90);
const QColor kEmptyColour(235, 200, 200);

}  // namespace

MagCloudView::MagCloudView(const magcal::MagSession& session, QWidget* parent)
    : QWidget(parent), session_(session) {
  setObjectName(QStringLiteral("MagCloud"));
  setMinimumSize(240, 240);
  setToolTip(
      tr("Drag to turn. Blue: the readings as read, about the fitted offset; green: "
         "corrected, on the ideal sphere (grey); orange: wild readings the fit set aside."));
}

void MagCloudView::SetShown(bool raw, bool corrected) {
  raw_ = raw;
  corrected_ = corrected;
  update();
}

void MagCloudView::SetTurn(double yawDeg, double pitchDeg) {
  yaw_ = std::fmod(yawDeg, 360.0);
  pitch_ = std::clamp(pitchDeg, -90.0, 90.0);
  update();
}

void MagCloudView::mousePressEvent(QMouseEvent* event) { last_ = event->position().toPoint(); }

void MagCloudView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QPoint at = event->position().toPoint();
  SetTurn(yaw_ + 0.5 * (at.x() - last_.x()), pitch_ + 0.5 * (at.y() - last_.y()));
  last_ = at;
}

void MagCloudView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& points = session_.buffer().points();
  const magcal::Calibration* cal = session_.calibration();
  // The centre: the fitted offset, or the points' mean before a fit.
  Eigen::Vector3d centre = Eigen::Vector3d::Zero();
  if (cal) {
    centre = cal->offset;
  } else if (!points.empty()) {
    for (const auto& q : points) centre += q;
    centre /= static_cast<double>(points.size());
  }
  double radius = cal ? cal->field : 0.0;
  for (const auto& q : points) radius = std::max(radius, (q - centre).norm());
  if (!(radius > 0.0)) radius = 0.5;
  const double scale = 0.45 * std::min(width(), height()) / radius;
  const double cy = std::cos(yaw_ * kDegToRad), sy = std::sin(yaw_ * kDegToRad);
  const double cp = std::cos(pitch_ * kDegToRad), sp = std::sin(pitch_ * kDegToRad);
  const QPointF mid(width() / 2.0, height() / 2.0);
  // Screen x to the right, y up, depth out of the screen; Z of the module points up.
  auto project = [&](const Eigen::Vector3d& v, double* depth = nullptr) {
    const double x1 = cy * v.x() - sy * v.y();
    const double y1 = sy * v.x() + cy * v.y();
    const double up = cp * v.z() + sp * y1;
    const double toward = -sp * v.z() + cp * y1;
    if (depth) *depth = toward;
    return QPointF(mid.x() + scale * x1, mid.y() - scale * up);
  };
  // The axes, labelled.
  p.setPen(QPen(QColor(150, 150, 150), 1));
  const char* names[3] = {"X", "Y", "Z"};
  for (int a = 0; a < 3; ++a) {
    Eigen::Vector3d e = Eigen::Vector3d::Zero();
    e[a] = radius * 1.05;
    const QPointF tip = project(e);
    p.drawLine(mid, tip);
    p.drawText(tip + QPointF(3, -3), QString::fromLatin1(names[a]));
  }
  // The ideal sphere: three great circles.
  if (cal) {
    p.setPen(QPen(QColor(190, 190, 190), 1));
    for (int plane = 0; plane < 3; ++plane) {
      QPolygonF ring;
      for (int i = 0; i <= 72; ++i) {
        const double t = i * 5.0 * kDegToRad;
        Eigen::Vector3d v = Eigen::Vector3d::Zero();
        v[plane] = cal->field * std::cos(t);
        v[(plane + 1) % 3] = cal->field * std::sin(t);
        ring << project(v);
      }
      p.drawPolyline(ring);
    }
  }
  std::size_t setAside = 0;
  auto dots = [&](const QColor& colour, auto&& vectorOf) {
    setAside = 0;
    for (const auto& q : points) {
      double depth = 0.0;
      const QPointF at = project(vectorOf(q), &depth);
      const bool rejected = session_.Rejected(q);
      setAside += rejected;
      QColor c = rejected ? MagCalWindow::kRejectedColour : colour;
      c.setAlphaF(depth > 0 ? 1.0 : 0.45);  // the far side lighter
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawEllipse(at, 2.2, 2.2);
    }
  };
  if (raw_) dots(kRawColour, [&](const Eigen::Vector3d& q) { return Eigen::Vector3d(q - centre); });
  if (corrected_ && cal) {
    dots(kCorrectedColour, [&](const Eigen::Vector3d& q) { return cal->Correct(q); });
  }
  p.setPen(Qt::black);
  QString caption =
      tr("%1 points, %2 µT across").arg(points.size()).arg(2 * radius * 100.0, 0, 'f', 1);
  if (setAside > 0) caption += tr(", %1 set aside").arg(setAside);
  p.drawText(rect().adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop, caption);
}

// ---- the coverage map ----

MagCoverageView::MagCoverageView(const magcal::MagSession& session, QWidget* parent)
    : QWidget(parent), session_(session) {
  setObjectName(QStringLiteral("MagCoverage"));
  setMinimumSize(300, 110);
  setToolTip(
      tr("The sphere of corrected directions in 100 equal regions: north cap (+Z) on "
         "top, south cap (-Z) at the bottom, azimuth from +X to the right. Green: "
         "reached; yellow: one or two points; pink: not yet. Turn the module so that "
         "its field points into the pink regions."));
}

QRectF MagCoverageView::RegionRect(std::size_t region) const {
  const auto& ring = magcal::CoverageMap::RingOf(region);
  const auto& rings = magcal::CoverageMap::Rings();
  const std::size_t row = static_cast<std::size_t>(&ring - rings.data());
  const double left = 44.0, top = 4.0;
  const double w = width() - left - 4.0, h = (height() - top - 18.0) / rings.size();
  const double cell = w / static_cast<double>(ring.count);
  return {left + cell * static_cast<double>(region - ring.first), top + h * row, cell, h};
}

void MagCoverageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  const auto& map = session_.coverage();
  const bool mapped = session_.calibration() != nullptr;
  for (std::size_t r = 0; r < magcal::CoverageMap::kRegions; ++r) {
    const std::size_t n = map.Count(r);
    const QColor fill = !mapped  ? QColor(240, 240, 240)
                        : n >= 3 ? kFilledColour
                        : n > 0  ? kThinColour
                                 : kEmptyColour;
    p.fillRect(RegionRect(r), fill);
    p.setPen(QColor(255, 255, 255));
    p.drawRect(RegionRect(r));
  }
  p.setPen(Qt::black);
  const auto& rings = magcal::CoverageMap::Rings();
  const char* labels[6] = {"+Z", "", "", "", "", "-Z"};
  for (std::size_t k = 0; k < rings.size(); ++k) {
    const QRectF first = RegionRect(rings[k].first);
    p.drawText(QRectF(0, first.top(), 40, first.height()), Qt::AlignRight | Qt::AlignVCenter,
               k == 2 ? QStringLiteral("0") : QString::fromLatin1(labels[k]));
  }
  const QRectF band = RegionRect(16);
  const double left = band.left(), w = width() - left - 4.0, y = height() - 2.0;
  for (int deg = 0; deg < 360; deg += 90) {
    p.drawText(QPointF(left + w * deg / 360.0, y), QStringLiteral("%1°").arg(deg));
  }
  if (!mapped) {
    p.drawText(rect(), Qt::AlignCenter, tr("Mapped after the first fit"));
  }
}

// ---- the window ----

}  // namespace tolvane::app
