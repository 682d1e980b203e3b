// The main window's keys: each does what its control does, Space only where no text field or
// button takes it, and each control's tool tip names its key.
#include "app/main/shortcuts.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

#include "app/console/console_window.h"
#include "app/console/record_panel.h"
#include "app/main/chart_controls.h"
#include "app/main/main_window.h"
#include "qt_environment.h"
#include "serial/fake_serial_port.h"
#include "serial/replay_port.h"
#include "sim/frame_encoder.h"

namespace tolvane::app {
namespace {

using State = serial::ReplayPort::State;

class ShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    // Recordings go to the documents folder of a home of the test's own.
    savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    FrmMainOptions options;
    options.port = std::make_unique<serial::FakeSerialPort>();
    options.systemPorts.emplace();
    options.extraPortPaths = {QStringLiteral("/dev/pts/fake")};
    options.clock = [this] { return now; };
    window = std::make_unique<FrmMain>(std::move(options));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->Timer1->stop();
    Activate(window.get());
  }
  void TearDown() override {
    window.reset();
    qputenv("HOME", savedHome);
  }

  /// Makes `w` the active window, and waits until it is and stays so.
  static void Activate(QWidget* w) {
    QTest::qWait(50);  // activations still under way land first
    w->activateWindow();
    ASSERT_TRUE(test::WaitFor([w] { return QApplication::activeWindow() == w; }));
    QTest::qWait(50);
    ASSERT_EQ(QApplication::activeWindow(), w);
  }
  /// A key pressed where the keyboard focus is, as a user presses it.
  static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    if (!target) target = QApplication::activeWindow();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key, modifiers);
  }
  /// A capture of `frames` angle frames to replay.
  QString Capture(int frames) {
    const QString path = home.filePath(QStringLiteral("capture.bin"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    const std::vector<std::uint8_t> frame = sim::EncodeTriple(decode::FrameType::Angle, 1, 2, 3);
    for (int i = 0; i < frames; ++i) {
      file.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    }
    return path;
  }
  State ReplayState() const {
    return window->Replay() ? window->Replay()->GetState() : State::Closed;
  }

  QTemporaryDir home;
  QByteArray savedHome;
  std::uint32_t now = 0;
  std::unique_ptr<FrmMain> window;
};

TEST_F(ShortcutsTest, EachKeyDoesWhatItsControlDoes) {
  // Ctrl+O and Ctrl+S open the dialogs of toolbar buttons 1 and 2.
  struct Dialog {
    Qt::Key key;
    const char* name;
  };
  for (const Dialog& d : {Dialog{Qt::Key_O, "replayDialog"}, Dialog{Qt::Key_S, "exportDialog"}}) {
    SCOPED_TRACE(d.name);
    Press(d.key, Qt::ControlModifier);
    auto* dialog = window->findChild<QFileDialog*>(QLatin1String(d.name));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
    QCoreApplication::processEvents();
    Activate(window.get());
  }

  // Ctrl+R starts a recording and stops it, with a port open.
  window->findChild<QAction*>("chiCOM(1)")->trigger();
  ASSERT_TRUE(window->port().PortOpen());
  Press(Qt::Key_R, Qt::ControlModifier);
  EXPECT_TRUE(window->Recording()) << window->RecordMessage().toStdString();
  Press(Qt::Key_R, Qt::ControlModifier);
  EXPECT_FALSE(window->Recording());
  EXPECT_TRUE(QDir(home.filePath("Documents")).entryList({"tolvane-*.bin"}).size() == 1);

  // Ctrl+K opens the Console, and the keys work from there too.
  ASSERT_EQ(window->console, nullptr);
  Press(Qt::Key_K, Qt::ControlModifier);
  ASSERT_NE(window->console, nullptr);
  EXPECT_TRUE(window->console->isVisible());
  Activate(window->console);
  window->console->findChild<QPushButton*>("pauseRaw")->setFocus();
  Press(Qt::Key_R, Qt::ControlModifier);
  EXPECT_TRUE(window->Recording());
  Press(Qt::Key_R, Qt::ControlModifier);
  EXPECT_FALSE(window->Recording());

  // Ctrl+Q closes the main window, from the Console as well.
  Press(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(ShortcutsTest, SpacePausesAndResumesAReplayUnlessAFieldOrButtonTakesIt) {
  // No replay: Space is the focused control's, here a check box of the panel.
  auto* box = qobject_cast<QCheckBox*>(QApplication::focusWidget());
  ASSERT_NE(box, nullptr);
  const bool ticked = box->isChecked();
  Press(Qt::Key_Space);
  EXPECT_EQ(box->isChecked(), !ticked);
  EXPECT_EQ(window->Replay(), nullptr);
  ASSERT_TRUE(window->StartReplay(Capture(2000)));
  ASSERT_EQ(ReplayState(), State::Playing);
  window->Tick();
  Press(Qt::Key_Space);
  EXPECT_EQ(ReplayState(), State::Paused);
  Press(Qt::Key_Space);
  EXPECT_EQ(ReplayState(), State::Playing);

  // In the Console, Space types a blank in the send line and presses a focused button.
  window->ShowConsole();
  ConsoleWindow* console = window->console;
  Activate(console);
  QLineEdit* line = console->sendLine->lineEdit();
  line->setFocus();
  Press(Qt::Key_D);
  Press(Qt::Key_Space);
  EXPECT_EQ(line->text(), "d ");
  EXPECT_EQ(ReplayState(), State::Playing);
  auto* pauseRaw = console->findChild<QPushButton*>("pauseRaw");
  pauseRaw->setFocus();
  Press(Qt::Key_Space);
  EXPECT_TRUE(pauseRaw->isChecked());
  EXPECT_EQ(ReplayState(), State::Playing);

  // Back in the main window it pauses again; a replay at its end is left alone.
  Activate(window.get());
  Press(Qt::Key_Space);
  EXPECT_EQ(ReplayState(), State::Paused);
  window->Replay()->Seek(window->Replay()->Size());
  window->PauseReplay(false);
  for (int i = 0; i < 5 && ReplayState() != State::Ended; ++i) {
    now += 50;
    window->Tick();
  }
  ASSERT_EQ(ReplayState(), State::Ended);
  Press(Qt::Key_Space);
  EXPECT_EQ(ReplayState(), State::Ended);
}

TEST_F(ShortcutsTest, ToolTipsNameTheKeys) {
  window->ShowConsole();
  struct Case {
    QWidget* control;
    const char* key;
  };
  const std::vector<Case> cases = {
      {window->chartControls()->Button(1), "Ctrl+O"},
      {window->chartControls()->Button(2), "Ctrl+S"},
      {window->recordPanel->findChild<QPushButton*>("Record"), "Ctrl+R"},
      {window->recordPanel->findChild<QPushButton*>("ReplayPause"), "Space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_NE(c.control, nullptr);
    EXPECT_TRUE(c.control->toolTip().contains(QLatin1String(c.key)))
        << c.control->toolTip().toStdString();
  }
  EXPECT_TRUE(window->ctl->toolTip().contains("Ctrl+K")) << window->ctl->toolTip().toStdString();
}

}  // namespace
}  // namespace tolvane::app
