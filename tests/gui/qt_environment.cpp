// The QApplication of the window tests, made once per test process, and shared helpers.
#include "qt_environment.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <memory>

namespace tolvane::test {

namespace {

/// Made in SetUp rather than at start so that listing the tests needs no display. Fixes the
/// conditions the expected numbers assume: 96 logical dots per inch, no scaling, '.' as the
/// decimal separator.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Settings go to a folder of this test process, never the user's.
    ASSERT_TRUE(configHome_.isValid());
    qputenv("XDG_CONFIG_HOME", configHome_.path().toLocal8Bit());
    qputenv("QT_FONT_DPI", "96");
    qputenv("QT_SCALE_FACTOR", "1");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // No session bus to start: without one, the toolkit's accessibility bridge would have
    // libdbus fork and exec dbus-launch, and under the sanitizers that child can hang before
    // its exec while the viewer's start-up threads run (the parent then waits on it for ever).
    // An address that is not there fails at once; the viewers the tests start inherit it.
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty())
      qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tolvane-test-no-session-bus");
    QLocale::setDefault(QLocale::c());
    static int argc = 1;
    static char name[] = "app_gui_test";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { application_.reset(); }

 private:
  QTemporaryDir configHome_;
  std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  return QTest::qWaitFor(done, timeoutMs);
}

int CountColor(const QImage& image, const QRect& area, QColor color) {
  return CountNear(image, area, color, 0);
}

int CountNear(const QImage& image, const QRect& area, QColor color, int tolerance) {
  int count = 0;
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - color.red()) <= tolerance &&
          std::abs(c.green() - color.green()) <= tolerance &&
          std::abs(c.blue() - color.blue()) <= tolerance) {
        ++count;
      }
    }
  }
  return count;
}

QString ProposedFile(QWidget* window, QAbstractButton* button, const char* name) {
  QString proposed = QStringLiteral("no dialog");
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      proposed = QStringLiteral("nested: ") + d->selectedFiles().value(0);
      d->reject();
    }
  });
  watchdog.start(3000);
  button->click();
  if (auto* d = window->findChild<QFileDialog*>(QString::fromLatin1(name))) {
    EXPECT_TRUE(d->isVisible());
    proposed = d->acceptMode() == QFileDialog::AcceptSave ? d->selectedFiles().value(0)
                                                          : d->directory().path();
    d->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return proposed;
}

}  // namespace tolvane::test
