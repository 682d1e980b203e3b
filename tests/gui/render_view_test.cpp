// Picture6 on its own: its context, the projection kept from start-up, KillGLWindow, and the
// start-up check that ends the viewer when no OpenGL context can be made.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <string>

#include "app/main/gl_view.h"
#include "qt_environment.h"
#include "serial/qt_serial_port.h"

namespace tolvane::app {
namespace {

using test::WaitFor;

/// A drawing box alone in a window of its own, shown at `size`.
std::unique_ptr<GlView> ShowView(QSize size) {
  auto view = std::make_unique<GlView>();
  view->resize(size);
  view->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  EXPECT_TRUE(WaitFor([&] { return view->hasGLContext(); }));
  return view;
}

std::array<double, 16> ProjectionOf(GlView& view) {
  std::array<double, 16> m{};
  view.makeCurrent();
  glGetDoublev(GL_PROJECTION_MATRIX, m.data());
  view.doneCurrent();
  return m;
}

TEST(GlView, AsksForACompatibilityContextWithDepthAndDoubleBuffer) {
  const QSurfaceFormat asked = GlView::RequestedFormat();
  EXPECT_EQ(asked.profile(), QSurfaceFormat::CompatibilityProfile);
  EXPECT_EQ(asked.renderableType(), QSurfaceFormat::OpenGL);
  EXPECT_EQ(asked.swapBehavior(), QSurfaceFormat::DoubleBuffer);
  EXPECT_EQ(asked.depthBufferSize(), 32);
  EXPECT_EQ(asked.redBufferSize(), 8);
  EXPECT_EQ(asked.greenBufferSize(), 8);
  EXPECT_EQ(asked.blueBufferSize(), 8);

  const auto view = ShowView({320, 200});
  const QSurfaceFormat got = view->context()->format();
  EXPECT_NE(got.profile(), QSurfaceFormat::CoreProfile);
  EXPECT_FALSE(view->context()->isOpenGLES());
  EXPECT_GE(got.depthBufferSize(), 24);
  // What the drawing really gets: the widget's framebuffer object with its depth buffer.
  view->makeCurrent();
  GLint depthBits = 0, redBits = 0;
  glGetIntegerv(GL_DEPTH_BITS, &depthBits);
  glGetIntegerv(GL_RED_BITS, &redBits);
  const auto version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  view->doneCurrent();
  EXPECT_GE(depthBits, 24);
  EXPECT_EQ(redBits, 8);
  ASSERT_NE(version, nullptr);
  EXPECT_GE(std::atof(version), 1.1) << version;
}

// The projection is made once, for the box's size at start-up; a resize leaves it alone (the
// frame's viewports follow the new size), and a frame does not redo it either.
TEST(GlView, ProjectionKeepsTheStartUpAspect) {
  const auto view = ShowView({400, 100});
  ASSERT_EQ(view->startUpSize(), QSize(400, 100));
  const double f = 1 / std::tan(22.5 * std::numbers::pi / 180);
  EXPECT_NEAR(ProjectionOf(*view)[0], f / 4.0, 1e-6);
  EXPECT_NEAR(ProjectionOf(*view)[5], f, 1e-6);

  view->resize(150, 300);
  ASSERT_TRUE(WaitFor([&] { return view->surfaceSize() == QSize(150, 300); }));
  view->DrawFrame();
  QCoreApplication::processEvents();
  EXPECT_EQ(view->startUpSize(), QSize(400, 100));
  EXPECT_NEAR(ProjectionOf(*view)[0], f / 4.0, 1e-6);
  EXPECT_NEAR(ProjectionOf(*view)[5], f, 1e-6);
  // The frame was built for the new size: its last viewport, the chart's, is the whole box.
  const render::DrawList& list = view->lastFrame();
  const auto last = std::find_if(list.commands.rbegin(), list.commands.rend(), [](const auto& c) {
    return c.kind == render::CommandKind::Viewport;
  });
  ASSERT_NE(last, list.commands.rend());
  EXPECT_EQ(last->viewport, (std::array<int, 4>{0, 0, 150, 300}));
}

// A size fixed before the box is shown is the one the projection keeps, whatever size the box
// has once its context is made (the main window fixes its design size, before any layout).
TEST(GlView, ProjectionTakesTheSizeFixedBeforeTheFirstShow) {
  auto view = std::make_unique<GlView>();
  view->SetStartUpSize({300, 100});
  view->resize(200, 200);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  ASSERT_TRUE(WaitFor([&] { return view->hasGLContext(); }));
  EXPECT_EQ(view->startUpSize(), QSize(300, 100));
  const double f = 1 / std::tan(22.5 * std::numbers::pi / 180);
  EXPECT_NEAR(ProjectionOf(*view)[0], f / 3.0, 1e-6);
  EXPECT_NEAR(ProjectionOf(*view)[5], f, 1e-6);
}

// After a resize the box has a new, empty framebuffer: a paint fills it with the scene again
// at once, without waiting for the next tick. Before the first frame a paint gives black.
TEST(GlView, PaintAfterAResizeDrawsTheSceneAgain) {
  const auto view = ShowView({300, 200});
  const auto blackPixels = [](const QImage& image) {
    return test::CountColor(image, image.rect(), Qt::black);
  };
  QImage frame = view->grabFramebuffer();
  EXPECT_EQ(blackPixels(frame), 300 * 200);
  EXPECT_EQ(view->frameCount(), 0u);

  view->DrawFrame();
  frame = view->grabFramebuffer();
  const int drawnBlack = blackPixels(frame);
  EXPECT_LT(drawnBlack, 300 * 200 * 0.95);
  EXPECT_EQ(view->frameCount(), 1u);

  view->resize(320, 210);
  ASSERT_TRUE(WaitFor([&] { return view->surfaceSize() == QSize(320, 210); }));
  frame = view->grabFramebuffer();
  EXPECT_EQ(frame.size(), QSize(320, 210));
  EXPECT_LT(blackPixels(frame), 320 * 210 * 0.95);
  // A paint that finds the frame still there draws nothing more.
  const auto frames = view->frameCount();
  view->grabFramebuffer();
  view->update();
  QCoreApplication::processEvents();
  EXPECT_EQ(view->frameCount(), frames);
}

TEST(GlView, KillGLWindowGivesUpTheContextOnceThenDoesNothing) {
  const auto view = ShowView({320, 200});
  view->DrawFrame();
  ASSERT_EQ(view->frameCount(), 1u);
  const render::GLResources made = view->resources();
  ASSERT_NE(made.dialTexture, 0u);
  ASSERT_NE(made.fontListBase, 0u);
  ASSERT_NE(made.outlineListBase, 0u);

  EXPECT_TRUE(view->KillGLWindow());
  EXPECT_FALSE(view->hasGLContext());
  EXPECT_EQ(view->resources().dialTexture, 0u);
  EXPECT_EQ(view->resources().fontListBase, 0u);
  EXPECT_EQ(view->resources().outlineListBase, 0u);
  EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
  view->makeCurrent();
  EXPECT_FALSE(glIsTexture(made.dialTexture));
  EXPECT_FALSE(glIsList(made.fontListBase));
  EXPECT_FALSE(glIsList(made.outlineListBase + 95));
  view->doneCurrent();

  // The second call finds nothing to give up (and no context is made current for it);
  // drawing does nothing from now on.
  EXPECT_FALSE(view->KillGLWindow());
  EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
  view->DrawFrame();
  view->update();
  QCoreApplication::processEvents();
  EXPECT_EQ(view->frameCount(), 1u);
}

/// What the start-up check's message box showed, read while it is open.
struct BoxSeen {
  QString text, title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  bool modal = false;
};

TEST(GLStartUpCheck, FailureShowsTheErrorBoxAndGivesAFailingExitCode) {
  std::optional<BoxSeen> seen;
  QTimer closer;
  closer.setInterval(20);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    seen = BoxSeen{box->text(), box->windowTitle(), box->icon(), box->standardButtons(),
                   box->isModal()};
    box->button(QMessageBox::Ok)->click();
    closer.stop();
  });
  closer.start();
  const int code = CheckGLStartUp([] { return false; });
  closer.stop();
  ASSERT_TRUE(seen.has_value()) << "no message box was shown";
  EXPECT_EQ(seen->text, "Can't create OpenGL context!");
  EXPECT_EQ(seen->title, "Error");
  EXPECT_EQ(seen->icon, QMessageBox::Critical);
  EXPECT_EQ(seen->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_TRUE(seen->modal);
  EXPECT_NE(code, 0);
  EXPECT_EQ(code, kGLStartUpFailureExitCode);
}

TEST(GLStartUpCheck, UsableContextPassesWithoutABox) {
  bool boxShown = false;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (QApplication::activeModalWidget()) {
      boxShown = true;
      QApplication::activeModalWidget()->close();
    }
  });
  watcher.start(10);
  EXPECT_EQ(CheckGLStartUp([] { return true; }), 0);
  // The real check on this display, the one the viewer runs.
  EXPECT_TRUE(CanCreateGLContext(GlView::RequestedFormat()));
  EXPECT_EQ(CheckGLStartUp(), 0);
  EXPECT_FALSE(boxShown);
}

/// The X server the tests run on, seen from outside Qt: finds another process's top-level
/// windows and asks them to close as a window manager would.
class XDisplay {
 public:
  XDisplay() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~XDisplay() { xcb_disconnect(connection_); }
  bool ok() const { return xcb_connection_has_error(connection_) == 0; }

  /// A mapped top-level window of process `pid` whose title, as the window manager shows it, is
  /// exactly `title` (nothing added by the platform), or 0.
  xcb_window_t FindWindow(qint64 pid, const std::string& title) {
    const xcb_atom_t pidAtom = Atom("_NET_WM_PID");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    auto* tree =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen->root), nullptr);
    if (!tree) return 0;
    xcb_window_t found = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      const std::string pidBytes = Property(children[i], pidAtom, XCB_ATOM_CARDINAL);
      if (pidBytes.size() != 4 || *reinterpret_cast<const std::uint32_t*>(pidBytes.data()) != pid) {
        continue;
      }
      auto* attributes = xcb_get_window_attributes_reply(
          connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
      const bool mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      free(attributes);
      const std::string name = Property(children[i], Atom("_NET_WM_NAME"), Atom("UTF8_STRING"));
      if (mapped && name == title) found = children[i];
    }
    free(tree);
    return found;
  }

  /// Sends the window manager's close request (WM_DELETE_WINDOW) to `window`.
  void RequestClose(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom("WM_PROTOCOLS");
    event.data.data32[0] = Atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
  }

 private:
  xcb_atom_t Atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return atom;
  }

  std::string Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, 256), nullptr);
    if (!reply) return {};
    const std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                            static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    free(reply);
    return value;
  }

  xcb_connection_t* connection_;
};

// The viewer program itself, in a child process on the same display, given a port to open at
// start. Where the platform can make no OpenGL context (Qt's xcb without any GL integration) it
// shows the error box, makes no main window, leaves the port alone, and ends with a failing code
// once the box is closed; with OpenGL it opens its main window and the port, and ends with 0 when
// the window is closed.
TEST(GLStartUpCheck, ViewerEndsWithAFailingCodeWhenThePlatformHasNoOpenGL) {
  struct Case {
    const char* what;
    bool withoutGL;
    const char* windowTitle;
    bool exitsWithFailure;
  };
  XDisplay display;
  ASSERT_TRUE(display.ok());
  for (const Case& c :
       {Case{"no OpenGL", true, "Error", true}, Case{"OpenGL", false, "Tolvane", false}}) {
    SCOPED_TRACE(c.what);
    QProcess viewer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    if (c.withoutGL) {
      environment.insert("QT_XCB_GL_INTEGRATION", "none");
    } else {
      environment.remove("QT_XCB_GL_INTEGRATION");
    }
    viewer.setProcessEnvironment(environment);
    viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The device's side of a pseudo-terminal pair; the viewer opens the other by its path.
    int master = -1, slave = -1;
    char path[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, path, nullptr, nullptr), 0);
    ::close(slave);
    // True while some port holds the path: a second one cannot open it then.
    const auto held = [&path] {
      serial::QtSerialPort other;
      other.SetPortName(path);
      const bool opened = other.Open();
      other.Close();
      return !opened;
    };
    viewer.start(QStringLiteral(TOLVANE_VIEWER_PATH),
                 {QStringLiteral("--port"), QString::fromLatin1(path)});
    ASSERT_TRUE(viewer.waitForStarted(5000));

    xcb_window_t window = 0;
    QElapsedTimer waited;
    waited.start();
    while (!window && waited.elapsed() < 15000 && viewer.state() == QProcess::Running) {
      QTest::qWait(50);
      window = display.FindWindow(viewer.processId(), c.windowTitle);
    }
    ASSERT_NE(window, 0u) << "no window titled " << c.windowTitle;
    if (c.withoutGL) {
      EXPECT_EQ(display.FindWindow(viewer.processId(), "Tolvane"), 0u) << "main window was made";
    }
    EXPECT_EQ(held(), !c.withoutGL) << "the start port";
    display.RequestClose(window);
    ASSERT_TRUE(viewer.waitForFinished(10000));
    ::close(master);
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    if (c.exitsWithFailure) {
      EXPECT_NE(viewer.exitCode(), 0);
      EXPECT_EQ(viewer.exitCode(), kGLStartUpFailureExitCode);
    } else {
      EXPECT_EQ(viewer.exitCode(), 0);
    }
  }
}

}  // namespace
}  // namespace tolvane::app
