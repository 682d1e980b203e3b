// Top-level windows on X11 in the screen's default colormap.
#include "app/shell/window_colormap.h"

#include <xcb/xcb.h>

#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tolvane::app {
namespace {

const char kFilterName[] = "tolvaneDefaultColormap";

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

/// Puts each top-level window of the screen's visual into the default colormap as its native
/// window is made.
class DefaultColormapFilter final : public QObject {
 public:
  DefaultColormapFilter(QGuiApplication& application, xcb_connection_t* connection)
      : QObject(&application), connection_(connection) {
    setObjectName(QString::fromLatin1(kFilterName));
    application.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::PlatformSurface &&
        static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceCreated) {
      auto* window = qobject_cast<QWindow*>(watched);
      if (window && window->isTopLevel())
        UseDefaultColormap(static_cast<xcb_window_t>(window->winId()));
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void UseDefaultColormap(xcb_window_t window) {
    const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    if (!attributes || !geometry || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) return;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_)); it.rem;
         xcb_screen_next(&it)) {
      const xcb_screen_t& screen = *it.data;
      if (screen.root != geometry->root) continue;
      // Another visual needs a colormap of its own.
      if (attributes->visual != screen.root_visual ||
          attributes->colormap == screen.default_colormap) {
        return;
      }
      const std::uint32_t colormap = screen.default_colormap;
      xcb_change_window_attributes(connection_, window, XCB_CW_COLORMAP, &colormap);
      return;
    }
  }

  xcb_connection_t* connection_;
};

}  // namespace

void UseDefaultColormapForWindows() {
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!application) return;
  auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  if (application->findChild<QObject*>(QString::fromLatin1(kFilterName),
                                       Qt::FindDirectChildrenOnly)) {
    return;
  }
  new DefaultColormapFilter(*application, x11->connection());
}

}  // namespace tolvane::app
