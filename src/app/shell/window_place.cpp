// Remembered window places and their check against the screens.
#include "app/shell/window_place.h"

#include <QDataStream>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "app/shell/settings.h"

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

/// Gives a window its place at its first show and remembers it when it is hidden.
class PlaceKeeperOf : public QObject {
 public:
  PlaceKeeperOf(QWidget& window, const QWidget& main, const QWidget* keepClear,
                const QSize& minimum, PlaceStore store)
      : QObject(&window),
        window_(window),
        main_(main),
        keepClear_(keepClear),
        minimum_(minimum),
        store_(std::move(store)) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &window_) {
      if (event->type() == QEvent::Show && !placed_) {
        placed_ = true;
        Place();
      } else if ((event->type() == QEvent::Hide || event->type() == QEvent::Close) && placed_ &&
                 store_.save) {
        store_.save(window_.saveGeometry());
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void Place() {
    PlaceAtFirstShow(window_, main_, keepClear_, minimum_,
                     store_.load ? store_.load() : QByteArray());
  }

  QWidget& window_;
  const QWidget& main_;
  const QWidget* keepClear_;
  QSize minimum_;
  PlaceStore store_;
  bool placed_ = false;
};

}  // namespace

QRect PlaceBeside(const QSize& wanted, const QSize& minimum, const QRect& main,
                  const QRect& keepClear, const QList<QRect>& screens) {
  if (screens.isEmpty()) return QRect(main.topLeft(), wanted);
  // The main window's screen first, then the others in their order.
  qsizetype home = 0;
  qint64 homeArea = -1;
  qint64 homeDistance = std::numeric_limits<qint64>::max();
  for (qsizetype i = 0; i < screens.size(); ++i) {
    const qint64 common = CommonArea(main, screens[i]);
    const qint64 distance = DistanceSquared(main.center(), screens[i]);
    if (common > homeArea || (common == homeArea && distance < homeDistance)) {
      home = i;
      homeArea = common;
      homeDistance = distance;
    }
  }
  QList<qsizetype> order = {home};
  for (qsizetype i = 0; i < screens.size(); ++i) {
    if (i != home) order << i;
  }
  // A place moved whole into `area`.
  const auto into = [](const QRect& area, QPoint at, const QSize& size) {
    at.setX(std::clamp(at.x(), area.left(), area.right() - size.width() + 1));
    at.setY(std::clamp(at.y(), area.top(), area.bottom() - size.height() + 1));
    return QRect(at, size);
  };
  for (const qsizetype i : order) {
    const QRect& area = screens[i];
    const QSize size = wanted.boundedTo(area.size());
    const QPoint sides[] = {
        {main.right() + 1 + kBesideGapPx, main.top()},
        {main.left() - kBesideGapPx - size.width(), main.top()},
        {main.left(), main.bottom() + 1 + kBesideGapPx},
        {main.left(), main.top() - kBesideGapPx - size.height()},
    };
    for (const QPoint& side : sides) {
      const QRect place = into(area, side, size);
      if (!place.intersects(main)) return place;
    }
  }
  // No room beside: against the screen's edge on the side of the main window with more room, so
  // that it covers as little of it as it can, its toolbar left in sight.
  const QRect& area = screens[home];
  QSize size = wanted.boundedTo(area.size());
  const bool right = area.right() - main.right() >= main.left() - area.left();
  QPoint at(right ? area.right() - size.width() + 1 : area.left(), area.top());
  if (keepClear.isValid()) {
    const int top = std::max(keepClear.bottom() + 1, area.top());
    const int room = area.bottom() - top + 1;
    if (room >= std::min(size.height(), minimum.height())) {
      size.setHeight(std::min(size.height(), room));
      at.setY(top);
    }
  }
  return into(area, at, size);
}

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

void PlaceAtFirstShow(QWidget& window, const QWidget& main, const QWidget* keepClear,
                      const QSize& minimum, const QByteArray& saved) {
  // An absurd size or place is not restored at all: the window opens beside the main one.
  const std::optional<QRect> normal = SavedNormalGeometry(saved);
  if (normal && CheckedPlace(*normal, minimum, ScreenAreas()) && window.restoreGeometry(saved)) {
    return;
  }
  // The window system's decorations of the main window stand for this one's.
  const QRect mainFrame = main.frameGeometry();
  const QRect mainClient = main.geometry();
  const QSize decorations(mainFrame.width() - mainClient.width(),
                          mainFrame.height() - mainClient.height());
  QRect clear;
  if (keepClear) {
    clear = QRect(keepClear->mapToGlobal(QPoint(0, 0)), keepClear->size());
    clear.setTop(mainFrame.top());
  }
  const QRect at = PlaceBeside(window.size() + decorations, minimum + decorations, mainFrame, clear,
                               ScreenAreas());
  window.resize(at.size() - decorations);
  window.move(at.topLeft());
}

PlaceStore SettingsPlaceStore(Settings* settings, const QString& name) {
  if (!settings) return {};
  return {[settings, name] { return settings->WindowPlace(name); },
          [settings, name](const QByteArray& place) { settings->SetWindowPlace(name, place); }};
}

void PlaceAndKeep(QWidget& window, const QWidget& main, const QWidget* keepClear,
                  const QSize& minimum, PlaceStore store) {
  new PlaceKeeperOf(window, main, keepClear, minimum, std::move(store));
}

}  // namespace tolvane::app
