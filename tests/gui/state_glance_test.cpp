// The state at a glance: its words for each state, and the main window's toolbar saying them
// as the replay, the recording and a lost device come and go, with the buttons left in place.
#include "app/main/state_glance.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <memory>

#include "app/main/chart_controls.h"
#include "app/main/main_window.h"
#include "app/shell/elided_label.h"
#include "qt_environment.h"
#include "serial/fake_serial_port.h"
#include "sim/frame_encoder.h"

namespace tolvane::app {
namespace {

using Replay = GlanceState::Replay;

TEST(GlanceText, SaysEachStateInAFewWords) {
  const QString file = QStringLiteral("/home/user/Documents/capture.bin");
  struct Case {
    GlanceState state;
    QString text;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{false, 0, Replay::Playing, file, 4, 420, 1000, {}}, "Replaying capture.bin \u00d74, 42 %"},
      {{false, 0, Replay::Playing, file, 0, 0, 0, {}}, "Replaying capture.bin fastest, 0 %"},
      {{false, 0, Replay::Paused, file, 1, 999, 1000, {}}, "Replay paused at 99 % of capture.bin"},
      // With times, the share of the time: 00:30 of 01:09 is 43 %, whatever the bytes say.
      {{false, 0, Replay::Playing, file, 16, 500, 1000, {}, 30'000'000'000, 69'000'000'000},
       "Replaying capture.bin \u00d716, 43 %"},
      {{false, 0, Replay::Paused, file, 1, 999, 1000, {}, 0, 69'000'000'000},
       "Replay paused at 0 % of capture.bin"},
      {{false, 0, Replay::Ended, file, 1, 1000, 1000, {}}, "Replay at the end of capture.bin"},
      {{true, 65000, Replay::None, {}, 1, 0, 0, {}}, "Recording 1:05"},
      {{false, 0, Replay::None, {}, 1, 0, 0, "/dev/ttyUSB0"},
       "Waiting for /dev/ttyUSB0 to come back"},
      {{true, 3723000, Replay::None, {}, 1, 0, 0, "/dev/ttyUSB0"},
       "Recording 1:02:03 \u00b7 Waiting for /dev/ttyUSB0 to come back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(GlanceText(c.state), c.text);
  }
}

TEST(StateGlance, TheToolbarSaysWhatTheViewerIsDoing) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  auto fake = std::make_unique<serial::FakeSerialPort>();
  serial::FakeSerialPort* port = fake.get();
  FrmMainOptions options;
  options.port = std::move(fake);
  options.systemPorts.emplace();
  options.extraPortPaths = {QStringLiteral("/dev/pts/fake")};
  options.pathExists = [](const std::string&) { return false; };
  std::uint32_t now = 0;
  options.clock = [&now] { return now; };
  FrmMain window(std::move(options));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.Timer1->stop();
  auto* glance = window.Toolbar1->findChild<ElidedLabel*>(QStringLiteral("stateGlance"));
  ASSERT_NE(glance, nullptr);
  ASSERT_EQ(glance, window.stateGlance);
  const auto tick = [&] {
    now += 50;
    window.Tick();
    QCoreApplication::processEvents();
  };
  std::vector<QRect> buttons;
  for (int i = 1; i <= chart::kToolbarButtonCount; ++i) {
    buttons.push_back(window.chartControls()->ToolbarItem(i)->geometry());
  }
  tick();
  EXPECT_EQ(glance->text(), "");

  // Recording the open port, then the device goes away: the recording goes on (the same device
  // coming back continues it), the port is looked for.
  window.findChild<QAction*>("chiCOM(1)")->trigger();
  ASSERT_TRUE(window.StartRecording(folder.filePath("a.bin")));
  tick();
  EXPECT_EQ(glance->text(), "Recording 0:00");
  port->Vanish();
  tick();
  EXPECT_EQ(glance->text(), "Recording 0:00 \u00b7 Waiting for /dev/pts/fake to come back");
  window.StopRecording();
  tick();
  EXPECT_EQ(glance->text(), "Waiting for /dev/pts/fake to come back");

  // A replay in its place; paused; at its end.
  const QString capture = folder.filePath("capture.bin");
  {
    QFile file(capture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const std::vector<std::uint8_t> frame = sim::EncodeTriple(decode::FrameType::Angle, 1, 2, 3);
    for (int i = 0; i < 500; ++i) {
      file.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    }
  }
  ASSERT_TRUE(window.StartReplay(capture));
  tick();
  EXPECT_TRUE(glance->text().startsWith("Replaying capture.bin \u00d71, "))
      << glance->text().toStdString();
  window.PauseReplay(true);
  tick();
  EXPECT_TRUE(glance->text().startsWith("Replay paused at ")) << glance->text().toStdString();
  EXPECT_TRUE(glance->text().endsWith(" % of capture.bin")) << glance->text().toStdString();
  window.SetReplaySpeed(0);
  window.PauseReplay(false);
  for (int i = 0; i < 200 && !glance->text().startsWith("Replay at the end"); ++i) tick();
  EXPECT_EQ(glance->text(), "Replay at the end of capture.bin");
  EXPECT_TRUE(glance->isVisible());
  EXPECT_FALSE(glance->ShownText().isEmpty()) << "there is room to show it";
  window.EndReplay();
  tick();
  EXPECT_EQ(glance->text(), "");

  // The buttons are where they were, and none went into an overflow menu.
  for (int i = 1; i <= chart::kToolbarButtonCount; ++i) {
    EXPECT_EQ(window.chartControls()->ToolbarItem(i)->geometry(),
              buttons[static_cast<std::size_t>(i - 1)])
        << i;
    EXPECT_TRUE(window.chartControls()->ToolbarItem(i)->isVisible()) << i;
  }
}

// A capture with times and an 8 s stall: the toolbar's share of a replay counts time, as the
// position bar does, not bytes (00:30 of 01:09 is 43 %; its bytes are 36 % of the file's).
TEST(StateGlance, TheReplaysShareCountsTimeWhereTheCaptureHasTimes) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  FrmMainOptions options;
  options.port = std::make_unique<serial::FakeSerialPort>();
  options.systemPorts.emplace();
  std::uint32_t now = 0;
  options.clock = [&now] { return now; };
  FrmMain window(std::move(options));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.Timer1->stop();

  // Five Angle frames a read every 50 ms over 69 s, none from 20 s to 28 s.
  QByteArray bytes, times("TLVTIMES");
  const auto put = [&times](std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) times.append(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(1, 4);
  put(115200, 4);
  put(0, 8);
  put(0, 8);
  const std::vector<std::uint8_t> frame = sim::EncodeTriple(decode::FrameType::Angle, 1, 2, 3);
  for (int read = 1; read <= 69 * 20; ++read) {
    if (read > 20 * 20 && read <= 28 * 20) continue;
    for (int i = 0; i < 5; ++i) {
      bytes.append(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    }
    put(static_cast<std::uint64_t>(bytes.size()), 8);
    put(static_cast<std::uint64_t>(read) * 50'000'000ULL, 8);
  }
  const QString capture = folder.filePath("stall.bin");
  for (const auto& [name, data] : {std::pair{capture, bytes}, {capture + ".times", times}}) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
  }
  ASSERT_TRUE(window.StartReplay(capture));
  window.PauseReplay(true);
  window.SeekReplay(30.0 / 69.0);
  now += 50;
  window.Tick();
  ASSERT_NEAR(static_cast<double>(window.Replay()->Position()) / bytes.size(), 22.0 / 61.0, 0.01);
  EXPECT_EQ(window.stateGlance->text(), "Replay paused at 43 % of stall.bin");
}

}  // namespace
}  // namespace tolvane::app
