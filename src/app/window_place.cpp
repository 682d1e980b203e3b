// Remembered window places and their check against the screens.
#include "app/window_place.h"

#include <QDataStream>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "app/settings.h"

namespace tolvane::app {
namespace {

/// The area of `a` and `b` in common, in pixels squared.
qint64 CommonArea(const QRect& a, const QRect& b) {
  const QRect common = a.intersected(b);
  return common.isEmpty() ? 0 : qint64{common.width()} * common.height();
}

/// How far `point` is from `area`, squared (0 inside).
qint64 DistanceSquared(const QPoint& point, const QRect& area) {
  const qint64 dx = point.x() < area.left()    ? area.left() - point.x()
                    : point.x() > area.right() ? point.x() - area.right()
                                               : 0;
  const qint64 dy = point.y() < area.top()      ? area.top() - point.y()
                    : point.y() > area.bottom() ? point.y() - area.bottom()
                                                : 0;
  return dx * dx + dy * dy;
}

/// Saves the window's place when it is closed.
class PlaceKeeper : public QObject {
 public:
  PlaceKeeper(QMainWindow& window, Settings& settings)
      : QObject(&window), window_(window), settings_(settings) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_ && event->type() == QEvent::Close) {
      settings_.SetMainPlace({window_.normalGeometry(), window_.isMaximized()});
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QMainWindow& window_;
  Settings& settings_;
};

}  // namespace

std::optional<QRect> CheckedPlace(const QRect& remembered, const QSize& minimum,
                                  const QList<QRect>& screens) {
  if (screens.isEmpty() || !remembered.isValid()) return std::nullopt;
  for (const int coordinate :
       {remembered.left(), remembered.top(), remembered.right(), remembered.bottom()}) {
    if (std::abs(coordinate) > kMaxPlaceCoordinate) return std::nullopt;
  }
  if (remembered.width() < minimum.width() || remembered.height() < minimum.height()) {
    return std::nullopt;
  }
  const bool fitsOne = std::any_of(screens.begin(), screens.end(), [&](const QRect& area) {
    return remembered.width() <= area.width() && remembered.height() <= area.height();
  });
  if (!fitsOne) return std::nullopt;

  // Enough of the top on a screen: it stays where it was.
  const QRect top(remembered.topLeft(),
                  QSize(remembered.width(), std::min(remembered.height(), kGripOnScreen.height())));
  for (const QRect& area : screens) {
    const QRect grip = top.intersected(area);
    if (grip.width() >= std::min(kGripOnScreen.width(), remembered.width()) &&
        grip.height() >= top.height()) {
      return remembered;
    }
  }
  // Else whole on the screen it overlaps most, or the nearest, among those it fits.
  const QRect* best = nullptr;
  qint64 bestArea = -1;
  qint64 bestDistance = std::numeric_limits<qint64>::max();
  for (const QRect& area : screens) {
    if (remembered.width() > area.width() || remembered.height() > area.height()) continue;
    const qint64 common = CommonArea(remembered, area);
    const qint64 distance = DistanceSquared(remembered.center(), area);
    if (common > bestArea || (common == bestArea && distance < bestDistance)) {
      best = &area;
      bestArea = common;
      bestDistance = distance;
    }
  }
  QRect moved = remembered;
  moved.moveLeft(std::clamp(moved.left(), best->left(), best->right() - moved.width() + 1));
  moved.moveTop(std::clamp(moved.top(), best->top(), best->bottom() - moved.height() + 1));
  return moved;
}

std::optional<QRect> SavedNormalGeometry(const QByteArray& saved) {
  // The toolkit's layout: a magic number, the major and minor format versions, the frame's
  // geometry, then the normal one.
  constexpr quint32 kMagic = 0x1D9D0CB;
  QDataStream stream(saved);
  quint32 magic = 0;
  quint16 major = 0, minor = 0;
  QRect frame, normal;
  stream >> magic >> major >> minor >> frame >> normal;
  if (stream.status() != QDataStream::Ok || magic != kMagic || major < 1 || major > 3) {
    return std::nullopt;
  }
  return normal;
}

QList<QRect> ScreenAreas() {
  QList<QRect> areas;
  for (const QScreen* screen : QGuiApplication::screens()) areas << screen->availableGeometry();
  return areas;
}

void RestoreMainWindowPlace(QMainWindow& window, const Settings& settings) {
  const std::optional<MainWindowPlace> place = settings.MainPlace();
  if (!place) return;
  const std::optional<QRect> checked =
      CheckedPlace(place->normal, window.minimumSizeHint(), ScreenAreas());
  if (!checked) return;
  window.setGeometry(*checked);
  if (place->maximised) window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

void KeepMainWindowPlace(QMainWindow& window, Settings& settings) {
  new PlaceKeeper(window, settings);
}

}  // namespace tolvane::app
