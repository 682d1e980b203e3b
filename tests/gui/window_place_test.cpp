// Remembered window places: the check against the screens, the main window's size, position
// and maximised state at the next start, and the Console's place when what was kept is absurd.
#include "app/shell/window_place.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <functional>
#include <memory>

#include "app/about/about_window.h"
#include "app/analysis/analysis_window.h"
#include "app/console/console_window.h"
#include "app/magcal/magcal_window.h"
#include "app/main/main_window.h"
#include "app/shell/settings.h"
#include "qt_environment.h"
#include "serial/fake_serial_port.h"

namespace tolvane::app {
namespace {

TEST(WindowPlace, ARememberedPlaceIsKeptMovedOntoAScreenOrRefused) {
  const QList<QRect> one = {QRect(0, 0, 1366, 740)};
  const QList<QRect> two = {QRect(0, 0, 1920, 1170), QRect(1920, 0, 1280, 1024)};
  const QSize minimum(400, 300);
  struct Case {
    const char* what;
    QRect remembered;
    QList<QRect> screens;
    std::optional<QRect> placed;
  };
  const std::vector<Case> cases = {
      {"on the screen", QRect(100, 50, 1000, 600), one, QRect(100, 50, 1000, 600)},
      {"on the second screen", QRect(2000, 100, 1000, 800), two, QRect(2000, 100, 1000, 800)},
      {"hanging off the right, the top still on", QRect(1000, 100, 1000, 600), one,
       QRect(1000, 100, 1000, 600)},
      {"off to the right of every screen", QRect(5000, 100, 1000, 600), one,
       QRect(366, 100, 1000, 600)},
      {"above the top", QRect(100, -500, 1000, 600), one, QRect(100, 0, 1000, 600)},
      {"title bar above the top", QRect(100, -20, 1000, 600), one, QRect(100, 0, 1000, 600)},
      {"the second screen unplugged", QRect(2000, 100, 1000, 600), one, QRect(366, 100, 1000, 600)},
      {"nearest of two, whole on it", QRect(3300, 900, 1000, 800), two,
       QRect(2200, 224, 1000, 800)},
      {"in the gap below the smaller screen", QRect(2000, 1100, 1000, 600), two,
       QRect(2000, 424, 1000, 600)},
      {"tiny", QRect(100, 100, 68, 68), one, std::nullopt},
      {"taller than every screen", QRect(0, 0, 1000, 5000), two, std::nullopt},
      {"huge", QRect(0, 0, 100000, 100000), one, std::nullopt},
      {"huge coordinates", QRect(1000000000, 1000000000, 800, 600), one, std::nullopt},
      {"negative huge coordinates", QRect(-40000, 0, 800, 600), one, std::nullopt},
      {"empty", QRect(), one, std::nullopt},
      {"no screen", QRect(0, 0, 800, 600), {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<QRect> placed = CheckedPlace(c.remembered, minimum, c.screens);
    ASSERT_EQ(placed.has_value(), c.placed.has_value());
    if (!placed) continue;
    EXPECT_EQ(*placed, *c.placed);
    // Whatever was moved lies whole on a screen, at its remembered size.
    EXPECT_EQ(placed->size(), c.remembered.size());
    if (*placed != c.remembered) {
      EXPECT_TRUE(std::any_of(c.screens.begin(), c.screens.end(),
                              [&](const QRect& area) { return area.contains(*placed); }));
    }
  }
}

/// The main window over the in-memory port with its settings in `file`.
std::unique_ptr<FrmMain> MakeWindow(const QString& file) {
  FrmMainOptions options;
  options.port = std::make_unique<serial::FakeSerialPort>();
  options.systemPorts.emplace();
  options.settings = std::make_unique<Settings>(file);
  auto window = std::make_unique<FrmMain>(std::move(options));
  window->Timer1->stop();
  return window;
}

/// Shows `window` and waits until the window system has placed it.
void ShowAndWait(FrmMain& window) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.Timer1->stop();
  QTest::qWait(50);
}

class MainWindowPlace : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.isValid()); }
  QString File() const { return folder.filePath(QStringLiteral("tolvane.conf")); }
  QTemporaryDir folder;
};

TEST_F(MainWindowPlace, SizePositionAndMaximisedComeBackAtTheNextStart) {
  const QRect place(120, 90, 1100, 720);
  {
    auto window = MakeWindow(File());
    ShowAndWait(*window);
    window->setGeometry(place);
    ASSERT_TRUE(test::WaitFor([&] { return window->geometry() == place; }));
    window->close();
  }
  {
    auto window = MakeWindow(File());
    EXPECT_EQ(window->geometry(), place) << "placed before it shows";
    ShowAndWait(*window);
    EXPECT_EQ(window->geometry(), place);
    EXPECT_FALSE(window->isMaximized());
    window->showMaximized();
    ASSERT_TRUE(test::WaitFor([&] { return window->isMaximized(); }));
    window->close();
  }
  auto window = MakeWindow(File());
  EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
  ShowAndWait(*window);
  EXPECT_TRUE(window->isMaximized());
  EXPECT_EQ(window->normalGeometry(), place) << "the size it had before it was maximised";
}

TEST_F(MainWindowPlace, AnAbsurdPlaceGivesTheDesignSizeAndOneOffTheScreensIsMovedOnto) {
  const QRect design = MakeWindow(File())->geometry();  // nothing remembered yet
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* what;
    QStringList values;  ///< x, y, width, height as written in the file
    bool designSize;
  };
  const std::vector<Case> cases = {
      {"huge coordinates", {"2000000000", "2000000000", "1000", "700"}, true},
      {"tiny", {"10", "10", "68", "68"}, true},
      {"huge size", {"0", "0", "60000", "60000"}, true},
      {"not a number", {"x", "10", "1000", "700"}, true},
      {"a part missing", {"10", "10", "1000", ""}, true},
      {"off every screen", {"9000", "8000", "1200", "700"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      QSettings raw(File(), QSettings::IniFormat);
      raw.clear();
      const char* keys[] = {"window/x", "window/y", "window/width", "window/height"};
      for (int i = 0; i < 4; ++i) {
        if (!c.values[i].isEmpty()) raw.setValue(QLatin1String(keys[i]), c.values[i]);
      }
    }
    auto window = MakeWindow(File());
    ShowAndWait(*window);
    if (c.designSize) {
      EXPECT_EQ(window->geometry(), design);
    } else {
      EXPECT_EQ(window->size(), QSize(1200, 700));
      EXPECT_TRUE(screen.contains(window->geometry())) << window->x() << "," << window->y();
    }
    EXPECT_GE(window->width(), window->minimumSizeHint().width());
    EXPECT_GE(window->height(), window->minimumSizeHint().height());
  }
}

/// A place as QWidget::saveGeometry writes it (format 3.0) with the given rectangles, on the
/// primary screen (the toolkit refuses a place saved on a screen of another width).
QByteArray SavedPlace(const QRect& frame, const QRect& geometry) {
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  stream.setVersion(QDataStream::Qt_4_0);
  stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << geometry << qint32(0)
         << quint8(0) << quint8(0) << qint32(QGuiApplication::primaryScreen()->geometry().width())
         << geometry;
  return bytes;
}

TEST_F(MainWindowPlace, TheConsoleNeverOpensTinyFromAnAbsurdPlace) {
  auto window = MakeWindow(QString());
  ShowAndWait(*window);
  const auto make = [&](QByteArray stored) {
    ConsoleLinks links;
    links.port = &window->port();
    links.counters = &window->linkCounters();
    links.rawBytes = &window->rawBytes();
    links.rateSearch = &window->rateSearch();
    links.clock = [] { return 0u; };
    auto console = std::make_unique<ConsoleWindow>(std::move(links), window.get());
    console->SetPlaceStore([stored] { return stored; }, [](const QByteArray&) {});
    return console;
  };
  auto fresh = make({});
  const QSize design = fresh->size();
  fresh->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fresh.get()));
  const QPoint designPlace = fresh->pos();
  fresh->hide();

  // The format is the toolkit's own: a good place written this way comes back.
  const QRect good(200, 150, design.width(), 500);
  {
    auto console = make(SavedPlace(good, good));
    console->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(console.get()));
    EXPECT_TRUE(test::WaitFor([&] { return console->geometry() == good; }))
        << console->x() << "," << console->y() << " " << console->width() << "x"
        << console->height();
  }
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  for (const QRect& bad : {QRect(1000000000, 1000000000, 700, 500), QRect(50, 50, 68, 68),
                           QRect(-2000000000, 0, 700, 500), QRect(0, 0, 90000, 90000)}) {
    SCOPED_TRACE(std::to_string(bad.x()) + "," + std::to_string(bad.y()) + " " +
                 std::to_string(bad.width()) + "x" + std::to_string(bad.height()));
    auto console = make(SavedPlace(bad, bad));
    console->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(console.get()));
    QTest::qWait(50);
    EXPECT_EQ(console->width(), design.width());
    EXPECT_GE(console->height(), std::min(design.height(), screen.height() - 40));
    EXPECT_EQ(console->pos(), designPlace);
  }
}

// Each window the main window opens: where the placement rule puts it on this screen at its
// first show, and at the next start where it was moved to.
TEST_F(MainWindowPlace, EveryWindowOpensWhereTheRuleSaysAndComesBackWhereItWasLeft) {
  struct Case {
    const char* what;
    std::function<QWidget*(FrmMain&)> open;
    QSize minimum;
    bool fixedSize;
  };
  const std::vector<Case> cases = {
      {"Analysis",
       [](FrmMain& w) -> QWidget* {
         w.ShowAnalysis();
         return w.analysisWindow;
       },
       AnalysisWindow::kMinimumSize, false},
      {"Mag calibration",
       [](FrmMain& w) -> QWidget* {
         w.ShowMagCal();
         return w.magcal;
       },
       QSize(480, 320), false},
      {"About",
       [](FrmMain& w) -> QWidget* {
         w.ShowAbout();
         return w.frmabout;
       },
       QSize(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(File());
    QRect moved;
    {
      auto window = MakeWindow(File());
      ShowAndWait(*window);
      // What the rule gives for the window's own size beside the main window as it is now.
      QWidget* probe = c.open(*window);
      ASSERT_NE(probe, nullptr);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(probe));
      const QRect clear(
          QPoint(window->frameGeometry().left(), window->frameGeometry().top()),
          QPoint(window->frameGeometry().right(),
                 window->Toolbar1->mapToGlobal(QPoint(0, 0)).y() + window->Toolbar1->height() - 1));
      const QSize minimum = c.fixedSize ? probe->size() : c.minimum;
      const QRect expected = PlaceBeside(probe->frameGeometry().size(), minimum,
                                         window->frameGeometry(), clear, ScreenAreas());
      EXPECT_TRUE(test::WaitFor([&] { return probe->frameGeometry() == expected; }))
          << probe->x() << "," << probe->y() << " " << probe->width() << "x" << probe->height()
          << " against " << expected.x() << "," << expected.y() << " " << expected.width() << "x"
          << expected.height();
      EXPECT_FALSE(probe->frameGeometry().intersects(clear)) << "over the toolbar";
      // Moved by the user, then the viewer ends.
      moved = QRect(QPoint(40, 300), probe->size());
      probe->move(moved.topLeft());
      ASSERT_TRUE(test::WaitFor([&] { return probe->pos() == moved.topLeft(); }));
      // The viewer ends with the window still open.
      window->close();
    }
    auto window = MakeWindow(File());
    ShowAndWait(*window);
    QWidget* again = c.open(*window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(again));
    EXPECT_TRUE(test::WaitFor([&] { return again->geometry() == moved; }))
        << again->x() << "," << again->y() << " " << again->width() << "x" << again->height();
    again->close();
  }
}

}  // namespace
}  // namespace tolvane::app
