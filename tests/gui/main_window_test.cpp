// The real main window under Xvfb: menus, start-up, layout, the tick, the about window and a
// screenshot of the whole window.
#include "app/main/main_window.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QOpenGLContext>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/about/about_window.h"
#include "app/analysis/analysis_window.h"
#include "app/console/console_window.h"
#include "app/magcal/magcal_window.h"
#include "app/main/gl_view.h"
#include "app/main/layout.h"
#include "app/main/readout_panel.h"
#include "app/shell/lab_user.h"
#include "app/shell/settings.h"
#include "qt_environment.h"
#include "serial/fake_serial_port.h"
#include "sim/frame_encoder.h"

namespace tolvane::app {
namespace {

using decode::FrameType;
using test::WaitFor;

class FrmMainTest : public ::testing::Test {
 protected:
  void Make(QStringList systemPorts = {}, QStringList extraPaths = {},
            std::unique_ptr<Settings> settings = nullptr) {
    auto fake = std::make_unique<serial::FakeSerialPort>();
    port = fake.get();
    FrmMainOptions options;
    options.port = std::move(fake);
    options.systemPorts.emplace();
    for (const QString& name : systemPorts)
      options.systemPorts->push_back({name.toStdString(), "", ""});
    options.extraPortPaths = extraPaths;
    options.clock = [this] { return now; };
    options.dotsPerInch = dotsPerInch;
    options.settings = std::move(settings);
    window = std::make_unique<FrmMain>(std::move(options));
  }

  /// Shows the window and stops Timer1, so that only the test's own calls tick.
  void Show() {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->Timer1->stop();
    QCoreApplication::processEvents();
  }

  void OpenPort() {
    port->SetPortName("fake");
    ASSERT_TRUE(port->Open());
  }

  /// Resizes the window and waits until its client area has taken the size Qt allows.
  void ResizeWindow(int width, int height) {
    const QSize before = window->centralWidget()->size();
    window->resize(width, height);
    WaitFor([&] { return window->centralWidget()->size() != before; }, 1000);
    QCoreApplication::processEvents();
  }

  /// The layout the pure rules give for the window's present client area.
  MainLayout ExpectedLayout() const {
    return *LayoutMainWindow(
        OuterTwipsFromClient(window->centralWidget()->size(), kMainWindowFramePx, 96), 96, false);
  }

  QString Grid(const char* name, int row, int col) const {
    return window->findChild<QTableWidget*>(name)->item(row, col)->text();
  }
  QString Caption(const QString& name) const { return window->findChild<QCheckBox*>(name)->text(); }

  std::uint32_t now = 100000;
  double dotsPerInch = 0;  ///< 0: the screen's
  serial::FakeSerialPort* port = nullptr;
  std::unique_ptr<FrmMain> window;
};

/// One frame of each kind the readouts show, with noise before and between them.
std::vector<std::uint8_t> SampleStream() {
  sim::RawReading reading;
  reading.pressure = 101325;
  reading.temperature = 253;
  reading.altitude = 12345;
  std::vector<std::uint8_t> stream = {0x00, 0xA7, 0x13, 0x55};
  const auto append = [&stream](const std::vector<std::uint8_t>& frame) {
    stream.insert(stream.end(), frame.begin(), frame.end());
  };
  append(sim::EncodeTriple(FrameType::Angle, 1234, -567, -3050));
  append(sim::EncodeTriple(FrameType::Gyro, 164, -328, 1640));
  stream.push_back(0xA7);
  append(sim::EncodeTriple(FrameType::Acc, 4096, -2048, 1024));
  append(sim::EncodeTriple(FrameType::Mag, 660, -330, 123));
  append(sim::EncodeFrame(FrameType::PressTemp, reading));
  append(sim::EncodeFrame(FrameType::Alt, reading));
  return stream;
}

TEST_F(FrmMainTest, MenuBarHasTheDesignMenusAndCheckMarks) {
  Make();
  QStringList captions, names;
  for (QAction* action : window->menuBar()->actions()) {
    captions << action->text();
    names << (action->menu() ? action->menu()->objectName() : action->objectName());
  }
  EXPECT_EQ(captions, (QStringList{"Port", "BaudRate", "CalibrateIMU", "CalibrateMag",
                                   "MagCalibration", "Console", "Analysis", "About", "ContactUs"}));
  EXPECT_EQ(names,
            (QStringList{"mnucom", "bau", "modz", "modc", "mcal", "ctl", "ana", "about", "cont"}));
  for (QAction* action : window->menuBar()->actions()) {
    EXPECT_TRUE(action->isEnabled() && action->isVisible()) << action->text().toStdString();
  }

  const QStringList rates = {"1200",  "2400",   "4800",   "9600",   "19200",  "38400", "56000",
                             "57600", "115200", "128000", "256000", "460800", "921600"};
  auto* bau = window->findChild<QMenu*>("bau");
  ASSERT_NE(bau, nullptr);
  ASSERT_EQ(bau->actions().size(), rates.size());
  for (int i = 0; i < rates.size(); ++i) {
    auto* item = window->findChild<QAction*>(QStringLiteral("bx(%1)").arg(i));
    ASSERT_NE(item, nullptr) << i;
    EXPECT_EQ(item, bau->actions()[i]);
    EXPECT_EQ(item->text(), rates[i]);
    EXPECT_EQ(item->isChecked(), rates[i] == "115200") << rates[i].toStdString();
  }

  // With no port chosen, the rate, the calibration and the ContactUs commands change nothing:
  // the check mark stays on 115200 and no window opens.
  window->findChild<QAction*>("bx(3)")->trigger();
  for (const char* name : {"modz", "modc", "cont"}) {
    window->findChild<QAction*>(name)->trigger();
  }
  QCoreApplication::processEvents();
  EXPECT_TRUE(window->findChild<QAction*>("bx(8)")->isChecked());
  EXPECT_FALSE(window->findChild<QAction*>("bx(3)")->isChecked());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(window->frmabout, nullptr);
}

TEST_F(FrmMainTest, PortMenuListsTheSystemPortsThenTheCommandLinePaths) {
  struct Case {
    QStringList system, extra, items;
  };
  for (const Case& c : {
           Case{{}, {}, {"NoPort"}},
           Case{{"ttyS0", "ttyUSB0"}, {}, {"ttyS0", "ttyUSB0"}},
           Case{{}, {"/dev/pts/7"}, {"NoPort", "/dev/pts/7"}},
           Case{{"ttyACM0"}, {"/dev/pts/7", "/dev/pts/8"}, {"ttyACM0", "/dev/pts/7", "/dev/pts/8"}},
       }) {
    SCOPED_TRACE(c.items.join(',').toStdString());
    Make(c.system, c.extra);
    auto* menu = window->findChild<QMenu*>("mnucom");
    ASSERT_NE(menu, nullptr);
    QStringList shown;
    for (QAction* a : menu->actions()) shown << a->text();
    EXPECT_EQ(shown, c.items);
    for (int i = 0; i < c.items.size(); ++i) {
      auto* item = window->findChild<QAction*>(QStringLiteral("chiCOM(%1)").arg(i));
      ASSERT_NE(item, nullptr) << i;
      EXPECT_EQ(item->text(), c.items[i]);
      EXPECT_TRUE(item->isEnabled());
      EXPECT_FALSE(item->isChecked());
    }
  }
}

TEST_F(FrmMainTest, StartUpPreparesEverythingBeforeTheFirstShowAndTick) {
  Make();
  // Before the window is shown: the caption, twipsPerPixel, label2, the grids and the receive
  // state are set, and nothing has ticked.
  EXPECT_EQ(window->objectName(), "frmmain");
  EXPECT_EQ(window->windowTitle(), "Tolvane");
  EXPECT_FALSE(window->windowIcon().pixmap(32, 32).isNull());
  EXPECT_EQ(window->twipsPerPixel(), 15);
  // Two spaces and the address written, two more put in front by the label.
  EXPECT_EQ(window->findChild<LabUser*>("label2")->Text(), "    https://tolvane.org");
  EXPECT_EQ(Grid("MSFlexGrid2", 1, 0), "ANGLE");
  EXPECT_EQ(Grid("MSFlexGrid1", 3, 1), "0");
  EXPECT_EQ(window->history().sampleIndex, 0);
  EXPECT_EQ(window->receiver().rowSpacing, 691);
  auto* timer = window->findChild<QTimer*>("Timer1");
  ASSERT_NE(timer, nullptr);
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(window->Picture6->frameCount(), 0u);

  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 50);
  EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);
  // Centred on the screen.
  const QRect screen = window->screen()->availableGeometry();
  EXPECT_LE(std::abs(window->frameGeometry().center().x() - screen.center().x()), 1);
}

// With a port open the first tick comes with the first show, not an interval later: what the
// port has brought by then is in the first frame. Timer1 is stopped before any event runs, so
// only that tick can show the stream. (Without a port the box shows its cleared start, see
// DrawingBoxHasACompatibilityContextAndClearsToBlack.)
TEST_F(FrmMainTest, FirstShowTicksWithoutWaitingForTimer1) {
  Make();
  OpenPort();
  port->Feed(SampleStream());
  now += 1000;
  window->show();
  window->Timer1->stop();
  EXPECT_EQ(Grid("MSFlexGrid2", 1, 1), "0");
  QCoreApplication::processEvents();
  EXPECT_EQ(Grid("MSFlexGrid2", 1, 1), "12.34");
  EXPECT_EQ(Caption("ChkX(0)"), "X: 1234");
  EXPECT_EQ(window->history().sampleIndex, 1);
  // Only the first show: showing again after a hide ticks no more.
  window->hide();
  port->Feed(SampleStream());
  window->show();
  window->Timer1->stop();
  QCoreApplication::processEvents();
  EXPECT_EQ(window->history().sampleIndex, 1);
}

// At a DPI high enough for the window to be larger than the screen, centring would put its
// top-left corner, and the menu bar with it, off the screen.
TEST_F(FrmMainTest, WindowLargerThanTheScreenKeepsItsMenuBarOnIt) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QSize minimum96 = MinimumClientSize(96);
  dotsPerInch = 96 * 1.25 *
                std::max(double(area.width()) / minimum96.width(),
                         double(area.height()) / minimum96.height());
  Make();
  ASSERT_GT(window->width(), area.width());
  ASSERT_GT(window->height(), area.height());
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->Timer1->stop();
  EXPECT_GE(window->frameGeometry().left(), area.left());
  EXPECT_GE(window->frameGeometry().top(), area.top());
  const QRect bar(window->menuBar()->mapToGlobal(QPoint(0, 0)), window->menuBar()->size());
  EXPECT_TRUE(area.contains(bar.topLeft()));
  QAction* port = window->menuBar()->actions().front();
  EXPECT_TRUE(area.contains(
      window->menuBar()->mapToGlobal(window->menuBar()->actionGeometry(port).center())));
  // At this DPI too the panel lies under the drawing box, not over it.
  EXPECT_GT(window->Picture1->y(), window->Picture6->geometry().bottom());
}

TEST_F(FrmMainTest, DrawingBoxHasACompatibilityContextAndClearsToBlack) {
  Make();
  Show();
  GlView* view = window->findChild<GlView*>("Picture6");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->isValid());
  EXPECT_NE(view->context()->format().profile(), QSurfaceFormat::CoreProfile);
  const QImage frame = view->grabFramebuffer();
  ASSERT_FALSE(frame.isNull());
  EXPECT_EQ(test::CountColor(frame, frame.rect(), Qt::black), frame.width() * frame.height());
  // The projection is set up for the box's design size, not for what the layout made of it.
  EXPECT_EQ(view->startUpSize(), ToPixels(kPicture6Place, 96).size());
}

// A window opened larger than its design size still sets the projection up for the design's
// drawing box, so that the picture has the same proportions on every screen.
TEST_F(FrmMainTest, ProjectionTakesTheDesignSizeOfTheDrawingBox) {
  Make();
  window->resize(1500, 950);
  Show();
  ASSERT_GT(window->Picture6->width(), ToPixels(kPicture6Place, 96).width());
  EXPECT_EQ(window->Picture6->startUpSize(), ToPixels(kPicture6Place, 96).size());
}

TEST_F(FrmMainTest, LayoutFollowsTheWindowAndKeepsEachMinimumOnItsOwn) {
  Make();
  Show();
  const int menuHeight = window->menuBar()->height();
  const QSize minimum = MinimumClientSize(96);
  struct Case {
    QSize asked;   // client area asked for
    QSize client;  // client area the window takes
  };
  for (const Case& c : {
           Case{{1300, 800}, {1300, 800}},
           Case{{200, 200}, minimum},
           Case{{1400, 300}, {1400, minimum.height()}},
           Case{{300, 750}, {minimum.width(), 750}},
           Case{minimum, minimum},
       }) {
    SCOPED_TRACE(testing::Message() << c.asked.width() << " x " << c.asked.height());
    ResizeWindow(c.asked.width(), c.asked.height() + menuHeight);
    EXPECT_EQ(window->centralWidget()->size(), c.client);
    const MainLayout expected = ExpectedLayout();
    EXPECT_EQ(window->Toolbar1->geometry(), expected.Toolbar1);
    EXPECT_EQ(window->Picture6->geometry(), expected.Picture6);
    EXPECT_EQ(window->Command2->geometry(), expected.Command2);
    EXPECT_EQ(window->label2->geometry(), expected.label2);
    EXPECT_EQ(window->Picture1->geometry(), expected.Picture1);
    EXPECT_EQ(window->Picture1->MSFlexGrid1->geometry(), expected.MSFlexGrid1);
    EXPECT_EQ(window->Picture1->MSFlexGrid2->geometry(), expected.MSFlexGrid2);
  }
  // At the minimum the drawing box is about 1028 x 441, and the panel lies under it.
  EXPECT_NEAR(window->Picture6->width(), 1028, 2);
  EXPECT_NEAR(window->Picture6->height(), 441, 2);
  EXPECT_NEAR(window->Picture1->y(), 490, 2);
  EXPECT_GT(window->Picture1->y(), window->Picture6->geometry().bottom());
}

TEST_F(FrmMainTest, MinimizedChangesNothingAndRestoringLaysOutAgain) {
  Make();
  Show();
  const QRect box = window->Picture6->geometry();
  const QRect panel = window->Picture1->geometry();
  window->setWindowState(Qt::WindowMinimized);
  ASSERT_TRUE(window->isMinimized());
  ResizeWindow(1300, 900);
  ASSERT_NE(window->centralWidget()->width(), box.width() + 16);
  EXPECT_EQ(window->Picture6->geometry(), box);
  EXPECT_EQ(window->Picture1->geometry(), panel);

  window->setWindowState(Qt::WindowNoState);
  QCoreApplication::processEvents();
  EXPECT_EQ(window->Picture6->geometry(), ExpectedLayout().Picture6);
  EXPECT_EQ(window->Picture1->geometry(), ExpectedLayout().Picture1);
}

TEST_F(FrmMainTest, TickWithAnOpenPortShowsTheStreamWithinOneTick) {
  Make();
  Show();
  OpenPort();
  port->Feed(SampleStream());
  now += 1000;
  const auto framesBefore = window->Picture6->frameCount();
  window->Tick();

  // The angles: raw in the captions, degrees in the grid, the heading moved into 0..360 and
  // copied into the Head cell.
  EXPECT_EQ(Caption("ChkX(0)"), "X: 1234");
  EXPECT_EQ(Caption("ChkY(0)"), "Y: -567");
  EXPECT_EQ(Caption("ChkZ(0)"), "Z: -3050");
  EXPECT_EQ(Grid("MSFlexGrid2", 1, 1), "12.34");
  EXPECT_EQ(Grid("MSFlexGrid2", 1, 2), "-5.67");
  EXPECT_EQ(Grid("MSFlexGrid2", 1, 3), "329.50");
  EXPECT_EQ(Grid("MSFlexGrid1", 3, 1), "329.50");
  EXPECT_EQ(Grid("MSFlexGrid1", 0, 1), "123.45");
  EXPECT_EQ(Grid("MSFlexGrid1", 1, 1), "101325");
  EXPECT_EQ(Grid("MSFlexGrid1", 2, 1), "25.3");
  EXPECT_EQ(Caption("ChkX(3)"), "X: 660");

  // Every widget shows exactly what the readouts model holds.
  const decode::Readouts& model = window->readouts();
  for (int r = 0; r < decode::Readouts::kGrid1Rows; ++r) {
    for (int c = 0; c < decode::Readouts::kGrid1Cols; ++c) {
      EXPECT_EQ(Grid("MSFlexGrid1", r, c).toStdString(), model.Grid1(r, c)) << r << "," << c;
    }
  }
  for (int r = 0; r < decode::Readouts::kGrid2Rows; ++r) {
    for (int c = 0; c < decode::Readouts::kGrid2Cols; ++c) {
      EXPECT_EQ(Grid("MSFlexGrid2", r, c).toStdString(), model.Grid2(r, c)) << r << "," << c;
    }
  }
  const char* axes[] = {"ChkX", "ChkY", "ChkZ"};
  for (int g = 0; g < 4; ++g) {
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(Caption(QStringLiteral("%1(%2)").arg(axes[a]).arg(g)).toStdString(),
                model.Caption(g, a));
    }
  }

  // More than 30 ms since the last redraw: the history moved on one row; then one redraw, and
  // its time kept.
  EXPECT_EQ(window->history().sampleIndex, 1);
  EXPECT_EQ(window->Picture6->frameCount(), framesBefore + 1);
  EXPECT_EQ(window->receiver().lastDrawTime, now);
}

TEST_F(FrmMainTest, TickWithAClosedPortOnlyRedraws) {
  Make();
  Show();
  port->Feed(SampleStream());  // waiting, but the port is closed
  now += 1000;
  const auto framesBefore = window->Picture6->frameCount();
  window->Tick();
  EXPECT_EQ(window->history().sampleIndex, 0);
  EXPECT_EQ(Caption("ChkX(0)"), "X:      0");
  EXPECT_EQ(Grid("MSFlexGrid2", 1, 1), "0");
  EXPECT_EQ(Grid("MSFlexGrid1", 3, 1), "0");
  EXPECT_EQ(window->Picture6->frameCount(), framesBefore + 1);
  EXPECT_EQ(window->receiver().lastDrawTime, now);

  // The bytes were left where they were: once the port opens, the next tick shows them.
  OpenPort();
  now += 1000;
  window->Tick();
  EXPECT_EQ(Caption("ChkX(0)"), "X: 1234");
}

TEST_F(FrmMainTest, CutFrameIsCompletedOnlyWhileThePortStaysOpen) {
  Make();
  Show();
  OpenPort();
  const auto first = sim::EncodeTriple(FrameType::Angle, 11, 22, 33);
  port->Feed(std::vector<std::uint8_t>(first.begin(), first.begin() + 6));
  window->Tick();
  port->Feed(std::vector<std::uint8_t>(first.begin() + 6, first.end()));
  window->Tick();
  EXPECT_EQ(Caption("ChkX(0)"), "X: 11");  // completed by the next read

  // The device goes away with half a frame read; a port opened later starts afresh.
  const auto second = sim::EncodeTriple(FrameType::Angle, 44, 55, 66);
  port->Feed(std::vector<std::uint8_t>(second.begin(), second.begin() + 6));
  window->Tick();
  port->Close();
  window->Tick();
  OpenPort();
  port->Feed(std::vector<std::uint8_t>(second.begin() + 6, second.end()));
  window->Tick();
  EXPECT_EQ(Caption("ChkX(0)"), "X: 11");
}

TEST_F(FrmMainTest, TickRunsPendingEventsBeforeReading) {
  Make();
  Show();
  OpenPort();
  // Bytes that arrive through the event loop (as a real port's read notifier delivers them)
  // are read by the same tick.
  QMetaObject::invokeMethod(
      window.get(), [this] { port->Feed(sim::EncodeTriple(FrameType::Angle, 100, 200, 300)); },
      Qt::QueuedConnection);
  window->Tick();
  EXPECT_EQ(Caption("ChkZ(0)"), "Z: 300");
}

TEST_F(FrmMainTest, TickCalledFromItsOwnEventPumpDoesNothing) {
  Make();
  Show();
  OpenPort();
  bool nestedCalled = false;
  QMetaObject::invokeMethod(
      window.get(),
      [this, &nestedCalled] {
        nestedCalled = true;
        port->Feed(sim::EncodeTriple(FrameType::Angle, 1, 2, 3));
        window->Tick();
      },
      Qt::QueuedConnection);
  const auto framesBefore = window->Picture6->frameCount();
  now += 1000;
  window->Tick();
  EXPECT_TRUE(nestedCalled);
  // One redraw and one row: the nested call returned at once, and the outer tick read the bytes
  // fed in its pump.
  EXPECT_EQ(window->Picture6->frameCount(), framesBefore + 1);
  EXPECT_EQ(window->history().sampleIndex, 1);
  EXPECT_EQ(Caption("ChkZ(0)"), "Z: 3");
}

TEST_F(FrmMainTest, AboutShowsTheAboutWindowModally) {
  Make();
  Show();
  window->Timer1->start();  // the tick runs on its own while the about window is open
  for (int round = 0; round < 2; ++round) {
    window->findChild<QAction*>("about")->trigger();
    ASSERT_TRUE(WaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 3000));
    QWidget* modal = QApplication::activeModalWidget();
    EXPECT_EQ(modal->objectName(), "frmabout");
    EXPECT_EQ(modal->windowTitle(), "关于");
    EXPECT_TRUE(modal->isModal());
    EXPECT_EQ(modal->size(), QSize(618, 338));
    // The main window keeps drawing behind it.
    const auto frames = window->Picture6->frameCount();
    EXPECT_TRUE(WaitFor([&] { return window->Picture6->frameCount() >= frames + 2; }, 3000));
    if (round == 0 && QTest::qWaitForWindowExposed(modal)) {
      // The about window as the X server shows it, beside the main window's picture.
      modal->screen()
          ->grabWindow(modal->winId())
          .save(QDir(TOLVANE_SCREENSHOT_DIR).filePath("frmabout.png"));
    }
    modal->close();
    EXPECT_TRUE(WaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 3000));
  }
  window->Timer1->stop();
  // Made on first use and kept.
  EXPECT_EQ(window->findChildren<AboutWindow*>().size(), 1);
}

/// The screen's pixels in `area` as another client of the X server reads them (a screenshot
/// tool, say), through a connection of its own; a null image when there is none. The toolkit's own
/// screen grab can read back what the window drew where the server shows black.
QImage ScreenOfAnotherClient(const QRect& area) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  QImage image;
  if (!xcb_connection_has_error(connection)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                      static_cast<std::int16_t>(area.x()), static_cast<std::int16_t>(area.y()),
                      static_cast<std::uint16_t>(area.width()),
                      static_cast<std::uint16_t>(area.height()), ~0u),
        nullptr);
    // A 24-bit screen sends 32 bits a pixel, as the image's RGB32.
    if (reply && reply->depth == 24 &&
        xcb_get_image_data_length(reply) == area.width() * area.height() * 4) {
      image = QImage(xcb_get_image_data(reply), area.width(), area.height(), QImage::Format_RGB32)
                  .copy();
    }
    std::free(reply);
  }
  xcb_disconnect(connection);
  return image;
}

/// Whether the X server has `window` (a top-level window) in its screen's default colormap, as
/// another client reads it.
bool HasScreenColormap(QWidget& window) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  bool screens = false;
  if (!xcb_connection_has_error(connection)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection,
        xcb_get_window_attributes(connection, static_cast<xcb_window_t>(window.winId())), nullptr);
    screens = attributes && attributes->colormap == screen->default_colormap;
    std::free(attributes);
  }
  xcb_disconnect(connection);
  return screens;
}

/// The share of `window`'s pixels that the X server shows as the window draws them itself.
double ShownShare(QWidget& window) {
  const QImage drawn = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage shown = ScreenOfAnotherClient(window.geometry());
  if (drawn.size() != shown.size() || drawn.isNull()) return 0;
  qint64 same = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) same += drawn.pixel(x, y) == shown.pixel(x, y);
  }
  return static_cast<double>(same) / (qint64{drawn.width()} * drawn.height());
}

// A window opened or raised while it lies wholly inside another of the viewer's windows: the
// screen shows what it draws, and it is in the screen's default colormap, as the main window and
// the window under it are, so that a screenshot tool reading each window through its colormap
// shows it too (in a colormap of the toolkit's own, shared by the windows, it came out black).
// The window under opens large where its settings remember it, the other inside it.
TEST_F(FrmMainTest, WindowOpenedInsideAnotherShowsWhatItDraws) {
  struct Case {
    const char* name;
    std::function<QWidget*(FrmMain&)> under;  // opens the window that lies under
    std::function<QWidget*(FrmMain&)> over;   // opens or raises the one inside it
  };
  // Places as the windows remember them: a large one, and one inside it.
  const QRect large =
      QGuiApplication::primaryScreen()->availableGeometry().adjusted(50, 50, -50, -50);
  const QRect inside(large.topLeft() + QPoint(100, 100), QSize(900, 640));
  const auto placeOf = [](const QRect& place) {
    QWidget widget;
    widget.setGeometry(place);
    return widget.saveGeometry();
  };
  const auto analysis = [](FrmMain& w) -> QWidget* {
    w.ShowAnalysis();
    return w.analysisWindow;
  };
  const auto magcal = [](FrmMain& w) -> QWidget* {
    w.ShowMagCal();
    return w.magcal;
  };
  const Case cases[] = {
      {"Mag calibration over Analysis", analysis, magcal},
      {"Console over Analysis", analysis,
       [&](FrmMain& w) -> QWidget* {
         w.ShowConsole();
         w.console->hide();
         w.console->setGeometry(inside);
         w.ShowConsole();
         return w.console;
       }},
      {"About over Analysis", analysis,
       [](FrmMain& w) -> QWidget* {
         w.ShowAbout();
         return w.frmabout;
       }},
      {"Mag calibration raised again over Analysis",
       [&](FrmMain& w) {
         magcal(w);
         return analysis(w);
       },
       magcal},
      {"a dialog of the Analysis window over it", analysis,
       [](FrmMain& w) -> QWidget* {
         auto* dialog = new QDialog(w.analysisWindow);
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         dialog->resize(400, 200);
         dialog->show();
         return dialog;
       }},
  };
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings =
        std::make_unique<Settings>(folder.filePath(QStringLiteral("%1.conf").arg(++round)));
    settings->SetWindowPlace(QStringLiteral("analysis"), placeOf(large));
    settings->SetWindowPlace(QStringLiteral("magcal"), placeOf(inside));
    settings->SetWindowPlace(QStringLiteral("about"),
                             placeOf(QRect(inside.topLeft(), QSize(618, 338))));
    Make({}, {}, std::move(settings));
    Show();
    QWidget* under = c.under(*window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(under));
    QWidget* over = c.over(*window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(over));
    ASSERT_TRUE(under->geometry().contains(over->geometry()));
    double share = 0;
    WaitFor([&] { return (share = ShownShare(*over)) >= 0.9; });
    EXPECT_GE(share, 0.9) << "of the window shown as it draws itself";
    // Screenshot tools read each window through its colormap: in the toolkit's own one, shared
    // by all the windows, one inside another came out black.
    for (QWidget* shown : {static_cast<QWidget*>(window.get()), under, over}) {
      EXPECT_TRUE(HasScreenColormap(*shown)) << shown->windowTitle().toStdString();
    }

    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    window.reset();
    QCoreApplication::processEvents();
  }
}

// Takes a picture of the whole window as the X server shows it, leaves it in the build folder
// (frmmain.png) and checks what must be visible in it.
TEST_F(FrmMainTest, ScreenshotShowsDrawingBoxPanelAndGrids) {
  Make();
  Show();
  ResizeWindow(100, 100);  // the minimum
  window->Tick();
  QCoreApplication::processEvents();
  const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
  ASSERT_FALSE(shot.isNull());
  shot.save(QDir(TOLVANE_SCREENSHOT_DIR).filePath("frmmain.png"));

  const QPoint client = window->centralWidget()->mapTo(window.get(), QPoint(0, 0));
  const auto at = [&](QWidget* w, QPoint p) { return shot.pixelColor(w->mapTo(window.get(), p)); };
  ASSERT_EQ(shot.size(), window->size());
  // The drawing box, away from the divider and the address, is black.
  EXPECT_EQ(shot.pixelColor(client + QPoint(100, 200)), QColor(Qt::black));
  EXPECT_EQ(shot.pixelColor(client + window->Picture6->geometry().bottomLeft() + QPoint(2, -2)),
            QColor(Qt::black));
  // The panel: dark, with its first separator line in white.
  ReadoutPanel* panel = window->Picture1;
  EXPECT_EQ(at(panel, QPoint(136, 60)), QColor(Qt::white));
  EXPECT_EQ(at(panel, QPoint(138, 60)), QColor(Qt::black));
  // The address label is drawn over the drawing box, in the toolkit's colours.
  EXPECT_NE(at(window->label2, QPoint(60, window->label2->height() - 4)), QColor(Qt::black));
  // The grids' empty cells in the window colour, inside the window.
  QTableWidget* grid = panel->MSFlexGrid1;
  const QRect cell = grid->visualItemRect(grid->item(3, 2));
  const QPoint inCell = grid->viewport()->mapTo(grid, cell.center());
  EXPECT_EQ(at(grid, inCell), grid->item(3, 2)->background().color());
  EXPECT_LE(panel->MSFlexGrid2->mapTo(window.get(), QPoint(panel->MSFlexGrid2->width(), 0)).x(),
            window->width());
}

}  // namespace
}  // namespace tolvane::app
