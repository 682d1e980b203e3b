// The Console in the real main window: opening it, the counters and the diagnosis as the line
// changes, the raw bytes, the send line, Find rate; on the in-memory port with the test's clock,
// and end to end against the module simulator on a pseudo-terminal.
#include "app/console/console_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <string>

#include "app/main/main_window.h"
#include "app/main/readout_panel.h"
#include "app/shell/settings.h"
#include "qt_environment.h"
#include "serial/fake_serial_port.h"
#include "serial/hex_line.h"
#include "serial/qt_serial_port.h"
#include "sim/frame_encoder.h"
#include "sim/stream_builder.h"
#include "support/sim_process.h"

namespace tolvane::app {
namespace {

using decode::FrameType;
using test::WaitFor;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kNoBytes = "no bytes arrive: is the module powered and on this port?";
constexpr const char* kWrongRate =
    "bytes arrive but no frame passes its check: the rate may be wrong";

/// Settings go to a folder of the test's own, never the user's.
void UseOwnConfigFolder() {
  static const QString folder = [] {
    const QString path = QDir::temp().filePath(
        QStringLiteral("tolvane-console-test-%1").arg(QCoreApplication::applicationPid()));
    QDir().mkpath(path);
    return path;
  }();
  ::setenv("XDG_CONFIG_HOME", folder.toLocal8Bit().constData(), 1);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

/// One tick's worth of a module at 100 frames a second: Angle, Gyro, Acc, Mag and PressTemp.
Bytes FiveFrames(std::int16_t v) {
  sim::RawReading r;
  for (int a = 0; a < 3; ++a) r.angle[a] = r.gyro[a] = r.acc[a] = r.mag[a] = v;
  r.temperature = 250;
  r.pressure = 101325;
  return Cat({sim::EncodeFrame(FrameType::Angle, r), sim::EncodeFrame(FrameType::Gyro, r),
              sim::EncodeFrame(FrameType::Acc, r), sim::EncodeFrame(FrameType::Mag, r),
              sim::EncodeFrame(FrameType::PressTemp, r)});
}

Bytes Noise(std::size_t n) {
  Bytes out;
  sim::AppendNoise(out, n, 99, /*avoidHeader=*/true);
  return out;
}

QString Cell(QTableWidget* table, int row, int col) { return table->item(row, col)->text(); }

/// The main window on the in-memory port; the test ticks with its own clock, 50 ms a tick, and
/// refreshes the Console every 250 ms as its timer would.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseOwnConfigFolder();
    auto fake = std::make_unique<serial::FakeSerialPort>();
    port = fake.get();
    FrmMainOptions options;
    options.port = std::move(fake);
    options.systemPorts.emplace();
    options.extraPortPaths = {QStringLiteral("/dev/pts/fake")};
    options.clock = [this] { return now; };
    options.settings = MakeSettings();
    window = std::make_unique<FrmMain>(std::move(options));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->Timer1->stop();
    window->ctl->trigger();
    console = window->console;
    ASSERT_NE(console, nullptr);
    console->refreshTimer->stop();  // the test refreshes
  }

  /// Opens the port; the Console's timer is taken to fire right then.
  void ChoosePort() {
    window->findChild<QAction*>("chiCOM(1)")->trigger();
    ASSERT_TRUE(port->PortOpen());
    console->Refresh();
  }

  /// Runs `ms` of the line: each tick feeds what `feed` gives for that tick.
  void Run(std::uint32_t ms, const std::function<Bytes(int)>& feed = {}) {
    for (std::uint32_t t = 0; t < ms; t += 50) {
      now += 50;
      if (feed && port->PortOpen()) port->Feed(feed(tick));
      window->Tick();
      ++tick;
      if (now % 250 == 0) console->Refresh();
    }
  }

  std::string Diagnosis() const { return console->diagnosis->text().toStdString(); }

  /// The window's remembered settings; none unless a test's fixture gives them.
  virtual std::unique_ptr<Settings> MakeSettings() { return nullptr; }

  serial::FakeSerialPort* port = nullptr;
  std::unique_ptr<FrmMain> window;
  ConsoleWindow* console = nullptr;
  std::uint32_t now = 10000;
  int tick = 0;
};

TEST_F(ConsoleTest, OpensBesideTheMainWindowAndComesToTheFront) {
  EXPECT_TRUE(console->isVisible());
  EXPECT_TRUE(console->windowFlags().testFlag(Qt::Tool));
  EXPECT_FALSE(console->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(console->windowTitle(), "Console");
  EXPECT_EQ(console->font().families(), SongTiFont(false).families());
  EXPECT_EQ(console->font().pointSize(), 9);
  // Opening it again brings the same window back, also after it was closed.
  window->ctl->trigger();
  EXPECT_EQ(window->console, console);
  console->close();
  EXPECT_FALSE(console->isVisible());
  window->ctl->trigger();
  EXPECT_TRUE(console->isVisible());
  EXPECT_EQ(window->findChildren<ConsoleWindow*>().size(), 1);
  // While it shows, the main window goes on: its menus work and the tick reads.
  ChoosePort();
  Run(100, [](int) { return FiveFrames(1234); });
  EXPECT_EQ(window->Picture1->ChkX[0]->text(), "X: 1234");
  // Its own timer refreshes at most 4 times a second, while it shows.
  EXPECT_GE(ConsoleWindow::kRefreshMs, 250);
  EXPECT_EQ(console->refreshTimer->interval(), ConsoleWindow::kRefreshMs);
}

TEST_F(ConsoleTest, CountersAndDiagnosisFollowTheLine) {
  console->Refresh();
  EXPECT_EQ(Diagnosis(), "no port open");
  EXPECT_EQ(console->portState->text(), "none chosen: closed");
  ChoosePort();
  Run(1900);
  EXPECT_EQ(Diagnosis(), "waiting for the first frame");
  Run(100);
  EXPECT_EQ(Diagnosis(), kNoBytes);
  EXPECT_EQ(console->portState->text(), "/dev/pts/fake at 115200,n,8,1: open");

  // Noise: bytes but no frame.
  Run(2000, [](int) { return Noise(60); });
  EXPECT_EQ(Diagnosis(), kWrongRate);
  EXPECT_EQ(Cell(console->lineCounters, 0, 0), "2400");    // bytes received
  EXPECT_EQ(Cell(console->lineCounters, 0, 1), "1200.0");  // per second
  EXPECT_EQ(Cell(console->lineCounters, 1, 0), "2400");    // in no frame

  // A module at 100 frames a second; the counters move, a tick alone shows nothing new.
  Run(1250, [](int t) { return FiveFrames(static_cast<std::int16_t>(t)); });
  EXPECT_EQ(Diagnosis(), "100 frames/s");
  const int angle = static_cast<int>(FrameType::Angle);
  EXPECT_EQ(Cell(console->frameCounters, angle, 0), "25");
  EXPECT_EQ(Cell(console->frameCounters, angle, 1), "20.0");
  EXPECT_EQ(Cell(console->frameCounters, 7, 0), "125");  // all frames
  EXPECT_EQ(Cell(console->frameCounters, 7, 1), "100.0");
  EXPECT_EQ(Cell(console->lineCounters, 1, 1), "0.0");  // no noise now
  const QString before = Cell(console->frameCounters, 7, 0);
  port->Feed(FiveFrames(7));
  now += 50;
  window->Tick();
  EXPECT_EQ(Cell(console->frameCounters, 7, 0), before);
  console->Refresh();
  EXPECT_EQ(Cell(console->frameCounters, 7, 0), "130");

  // One frame in 25 breaks.
  Run(1500, [](int t) {
    Bytes b = FiveFrames(3);
    if (t % 5 == 0) b[7] ^= 0x01;
    return b;
  });
  EXPECT_EQ(Diagnosis(), "the line drops or corrupts bytes");
  EXPECT_EQ(Cell(console->frameCounters, angle, 3), "4.0");

  // The port closes: nothing open.
  port->Vanish();
  Run(100);
  console->Refresh();
  EXPECT_EQ(Diagnosis(), "no port open");
}

TEST_F(ConsoleTest, RawBytesShowTheLastBytesNewestAtTheBottom) {
  ChoosePort();
  const Bytes angle = sim::EncodeTriple(FrameType::Angle, 1234, -100, 9000);
  Bytes broken = sim::EncodeTriple(FrameType::Gyro, 1, 2, 3);
  broken[8] ^= 0x20;
  port->Feed(Cat({Bytes{0x01, 0x02, 0x03}, angle, broken}));
  Run(50);
  console->Refresh();
  const QStringList lines = console->rawBytes->toPlainText().split('\n');
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], "00000000  01 02 03 A7 00 72 00 BE D2 04 9C FF 28 23 A7 00");
  EXPECT_EQ(lines[1].trimmed(), "00000010  70 00 00 01 00 02 20 03 00");
  // The header of the intact frame is marked in bold blue, the broken one in red, nothing else.
  const auto marks = [&](int row) {
    return console->rawBytes->document()->findBlockByNumber(row).layout()->formats();
  };
  const QList<QTextLayout::FormatRange> first = marks(0);
  ASSERT_EQ(first.size(), 2);
  EXPECT_EQ(first[0].start, 10 + 3 * 3);  // the byte at offset 3
  EXPECT_EQ(first[0].length, 2);
  EXPECT_EQ(first[0].format.foreground().color(), QColor("#0000c0"));
  EXPECT_EQ(first[0].format.fontWeight(), QFont::Bold);
  EXPECT_EQ(first[1].start, 10 + 3 * 14);  // offset 14
  EXPECT_EQ(first[1].format.foreground().color(), QColor("#c00000"));
  EXPECT_TRUE(marks(1).isEmpty());

  // Paused, the view stays; going on shows the newest bytes, at the bottom, in view.
  console->pauseRaw->click();
  const QString paused = console->rawBytes->toPlainText();
  port->Feed(Noise(5000));
  Run(50);
  console->Refresh();
  EXPECT_EQ(console->rawBytes->toPlainText(), paused);
  console->pauseRaw->click();
  const QStringList last = console->rawBytes->toPlainText().split('\n');
  // 4096 of the 5025 bytes: from stream offset 929 (0x3A1, in row 0x3A0) to 5024 (0x13A0).
  EXPECT_EQ(last.size(), 257);
  EXPECT_TRUE(last.front().startsWith("000003A0"));
  EXPECT_TRUE(last.back().startsWith("000013A0"));
  const QScrollBar* bar = console->rawBytes->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(ConsoleTest, SendLineWritesHexBytesInOneWrite) {
  const auto send = [&](const QString& text) {
    console->sendLine->setEditText(text);
    console->sendButton->click();
    return console->sendStatus->text().toStdString();
  };
  // No port open: the button waits for a port, and Return in the line sends nothing.
  console->Refresh();
  EXPECT_FALSE(console->sendButton->isEnabled());
  console->sendLine->setEditText("D6 6D 10 10");
  QTest::keyClick(console->sendLine->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(console->sendStatus->text(), "Not sent: no port is open (choose one in the Port menu)");
  EXPECT_TRUE(port->Writes().empty());
  ChoosePort();
  console->Refresh();
  EXPECT_TRUE(console->sendButton->isEnabled());
  EXPECT_EQ(send("d66d 1010"), "Sent 4 bytes: D6 6D 10 10");
  ASSERT_EQ(port->Writes().size(), 1u);
  EXPECT_EQ(port->Writes()[0], (Bytes{0xD6, 0x6D, 0x10, 0x10}));
  EXPECT_EQ(console->sendLine->currentText(), "");
  // Bad hex is refused with the reason, and nothing is written.
  EXPECT_EQ(send("D6 6G"), "Not sent: \"G\" at column 5 is not a hex digit (0-9, A-F)");
  EXPECT_EQ(console->sendLine->currentText(), "D6 6G");  // left to correct
  EXPECT_EQ(send("A7 0"),
            "Not sent: \"0\" at column 4 has an odd number of digits: each byte "
            "takes two");
  EXPECT_EQ(port->Writes().size(), 1u);
  // Return in the line sends too.
  console->sendLine->setEditText("01");
  QTest::keyClick(console->sendLine->lineEdit(), Qt::Key_Return);
  ASSERT_EQ(port->Writes().size(), 2u);
  EXPECT_EQ(port->Writes()[1], Bytes{0x01});

  // The last 20 lines, newest first, each once.
  for (int k = 0; k < 25; ++k) send(QStringLiteral("%1").arg(k, 2, 16, QLatin1Char('0')));
  ASSERT_EQ(console->sendLine->count(), 20);
  EXPECT_EQ(console->sendLine->itemText(0), "18");
  EXPECT_EQ(console->sendLine->itemText(19), "05");
  send("0a");
  EXPECT_EQ(console->sendLine->count(), 20);
  EXPECT_EQ(console->sendLine->itemText(0), "0A");
  EXPECT_EQ(console->sendLine->itemText(1), "18");
  EXPECT_EQ(console->sendLine->findText("0A"), 0);
}

// A line that commands the module sends what was typed, never a completion from its history;
// the history comes back through Down and Up.
TEST_F(ConsoleTest, SendLineSendsWhatWasTypedAndRecallsByKeys) {
  ChoosePort();
  QLineEdit* edit = console->sendLine->lineEdit();
  console->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(console));
  edit->setFocus();
  const auto type = [&](const QString& text) {
    console->sendLine->clearEditText();
    QTest::keyClicks(edit, text);
  };
  type("D6 6D 10 10");
  QTest::keyClick(edit, Qt::Key_Return);
  type("01 02");
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_EQ(port->Writes().size(), 2u);

  // Typing the start of an earlier line leaves the line as typed.
  type("D6 6");
  EXPECT_EQ(edit->text().toStdString(), "D6 6");
  EXPECT_FALSE(edit->hasSelectedText());
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(port->Writes().size(), 2u);  // an odd digit: refused, nothing sent
  type("D6 6D");
  EXPECT_EQ(edit->text().toStdString(), "D6 6D");
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_EQ(port->Writes().size(), 3u);
  EXPECT_EQ(port->Writes()[2], (Bytes{0xD6, 0x6D}));

  // Down walks back through the lines sent, newest first; Up comes forward again.
  struct Step {
    Qt::Key key;
    const char* line;
  };
  console->sendLine->clearEditText();
  const std::vector<Step> steps{{Qt::Key_Down, "D6 6D"},
                                {Qt::Key_Down, "01 02"},
                                {Qt::Key_Down, "D6 6D 10 10"},
                                {Qt::Key_Up, "01 02"}};
  for (const Step& step : steps) {
    QTest::keyClick(console->sendLine, step.key);
    EXPECT_EQ(edit->text().toStdString(), step.line);
  }
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_EQ(port->Writes().size(), 4u);
  EXPECT_EQ(port->Writes()[3], (Bytes{0x01, 0x02}));
}

// A long line goes out in one write; the status and the history keep the window's width.
TEST_F(ConsoleTest, LongSendKeepsTheLayout) {
  ChoosePort();
  const int widthBefore = console->width();
  Bytes bytes(1667);
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k % 251);
  console->sendLine->setEditText(QString::fromStdString(serial::FormatHexLine(bytes)));
  console->sendButton->click();
  ASSERT_EQ(port->Writes().size(), 1u);
  EXPECT_EQ(port->Writes()[0], bytes);
  EXPECT_EQ(console->sendStatus->text(),
            QStringLiteral("Sent 1,667 bytes: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F "
                           "\u2026"));
  QCoreApplication::processEvents();
  EXPECT_EQ(console->width(), widthBefore);
  EXPECT_LT(console->sendLine->sizeHint().width(), widthBefore);
  EXPECT_LT(console->sendStatus->sizeHint().width(), widthBefore);
  // Recalled from the history, it is the same line again.
  QTest::keyClick(console->sendLine, Qt::Key_Down);
  console->sendButton->click();
  ASSERT_EQ(port->Writes().size(), 2u);
  EXPECT_EQ(port->Writes()[1], bytes);
}

TEST_F(ConsoleTest, FindRateLandsWhereTheModuleIsAndCancelGoesBack) {
  ChoosePort();
  // A module at 9600: intact frames only while the port is open at that rate.
  const auto module = [&](int t) {
    return port->OpenedSettings() == "9600,n,8,1" ? FiveFrames(static_cast<std::int16_t>(t))
                                                  : Noise(40);
  };
  Run(2000, module);
  EXPECT_EQ(Diagnosis(), kWrongRate);
  EXPECT_TRUE(window->bx[8]->isChecked());

  console->findRate->click();
  EXPECT_FALSE(console->findRate->isEnabled());
  EXPECT_TRUE(console->cancelRate->isEnabled());
  EXPECT_EQ(console->rateProgress->text(), "trying 1200 (1 of 13)");
  EXPECT_TRUE(window->bx[0]->isChecked());
  for (int k = 0; k < 200 && window->rateSearch().Running(); ++k) {
    Run(50, module);
    console->PollSearch();
  }
  ASSERT_FALSE(window->rateSearch().Running());
  EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(
                                     "found 9600: [0-9]+ frames passed their check"))
                  .match(console->rateProgress->text())
                  .hasMatch())
      << console->rateProgress->text().toStdString();
  for (std::size_t i = 0; i < window->bx.size(); ++i) EXPECT_EQ(window->bx[i]->isChecked(), i == 3);
  EXPECT_EQ(port->OpenedSettings(), "9600,n,8,1");
  EXPECT_TRUE(window->chiCOM[1]->isChecked());
  // The readouts move again and the diagnosis says so.
  Run(1250, module);
  EXPECT_EQ(Diagnosis(), "100 frames/s");
  EXPECT_EQ(window->Picture1->ChkX[0]->text(), QStringLiteral("X: %1").arg(tick - 1));
  EXPECT_TRUE(console->findRate->isEnabled());

  // Cancel puts the rate in use back: 9600 again.
  console->findRate->click();
  for (int k = 0; k < 8; ++k) {
    Run(50, module);
    console->PollSearch();
  }
  EXPECT_TRUE(window->bx[1]->isChecked());
  console->cancelRate->click();
  EXPECT_EQ(console->rateProgress->text(), "cancelled: back at 9600");
  EXPECT_TRUE(window->bx[3]->isChecked());
  EXPECT_FALSE(window->bx[1]->isChecked());
  EXPECT_EQ(port->OpenedSettings(), "9600,n,8,1");
  EXPECT_FALSE(console->cancelRate->isEnabled());
}

/// The Console over a main window with its settings in a file of the test's own folder, which
/// starts remembering 115200 baud.
class ConsoleSettingsTest : public ConsoleTest {
 protected:
  std::unique_ptr<Settings> MakeSettings() override {
    EXPECT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("tolvane.conf"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[line]\nrate=115200\n");
    file.close();
    return std::make_unique<Settings>(path);
  }

  /// The rate the file remembers now, as the next start would read it.
  std::optional<std::size_t> RememberedRate() const { return Settings(path).RateIndex(); }

  QTemporaryDir dir;
  QString path;
};

// Find rate remembers only the rate it lands on: every rate it tries on the way, a search that
// is cancelled and one cut short leave the remembered rate as it was.
TEST_F(ConsoleSettingsTest, FindRateRemembersOnlyTheRateItLandsOn) {
  ChoosePort();
  const auto module = [&](int t) {
    return port->OpenedSettings() == "9600,n,8,1" ? FiveFrames(static_cast<std::int16_t>(t))
                                                  : Noise(40);
  };
  const std::optional<std::size_t> k115200 = 8, k9600 = 3;
  ASSERT_EQ(RememberedRate(), k115200);
  const auto search = [&](int polls) {
    console->Refresh();
    console->findRate->click();
    console->searchTimer->stop();  // the test polls, on its own clock
    ASSERT_TRUE(window->rateSearch().Running()) << console->rateProgress->text().toStdString();
    for (int k = 0; k < polls && window->rateSearch().Running(); ++k) {
      Run(50, module);
      console->PollSearch();
      if (window->rateSearch().Running()) {
        ASSERT_EQ(RememberedRate(), k115200) << "poll " << k;
      }
    }
  };
  // Cancelled after trying two rates (the module's, 9600, is the fourth).
  search(12);
  ASSERT_TRUE(window->rateSearch().Running());
  EXPECT_GE(window->rateSearch().Trials().size(), 2u);
  console->cancelRate->click();
  EXPECT_EQ(RememberedRate(), k115200);
  // Cut short: the port closes mid-search.
  search(8);
  ASSERT_TRUE(window->rateSearch().Running());
  port->Close();
  Run(100, module);
  console->PollSearch();
  EXPECT_FALSE(window->rateSearch().Running());
  EXPECT_EQ(RememberedRate(), k115200);
  // Landing on 9600 remembers it.
  ChoosePort();
  search(200);
  ASSERT_EQ(window->rateSearch().FoundIndex(), k9600);
  EXPECT_EQ(RememberedRate(), k9600);
}

/// The same with the settings file a link to a FIFO in the test's own folder.
class ConsoleLinkedSettingsTest : public ConsoleSettingsTest {
 protected:
  std::unique_ptr<Settings> MakeSettings() override {
    EXPECT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("tolvane.conf"));
    EXPECT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    EXPECT_TRUE(QFile::link(dir.filePath("fifo"), path));
    return std::make_unique<Settings>(path);
  }
};

// Settings that cannot be saved are said once, in the Console, with the reason.
TEST_F(ConsoleLinkedSettingsTest, SettingsNotSavedAreSaidOnceWithTheReason) {
  console->Refresh();
  ASSERT_TRUE(console->settingsNotice->isVisible());
  const QString notice = console->settingsNotice->text();
  EXPECT_TRUE(notice.startsWith("Settings are not being saved: " + path + " is a symbolic link"))
      << notice.toStdString();
  ChoosePort();
  window->bx[3]->trigger();
  Run(500);
  EXPECT_EQ(console->settingsNotice->text(), notice);
  EXPECT_EQ(window->settings()->RateIndex(), std::optional<std::size_t>(3));
  EXPECT_EQ(QFileInfo(dir.filePath("fifo")).isSymLink(), false);
  EXPECT_TRUE(QFileInfo(path).isSymLink());
}

// With settings that are saved, the Console says nothing about them.
TEST_F(ConsoleSettingsTest, SettingsSavedAreNotMentioned) {
  console->Refresh();
  EXPECT_FALSE(console->settingsNotice->isVisible());
  EXPECT_EQ(console->settingsNotice->text(), "");
}

TEST_F(ConsoleTest, SectionsAddedStackBelowTheOthers) {
  auto* panel = new QLabel(QStringLiteral("recording controls"));
  console->AddSection(QStringLiteral("Recording"), panel);
  auto* sections = console->findChild<QWidget*>(QStringLiteral("sections"));
  ASSERT_NE(sections, nullptr);
  const QList<QGroupBox*> boxes = sections->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly);
  QStringList titles;
  for (QGroupBox* box : boxes) titles << box->title();
  EXPECT_EQ(titles, (QStringList{"Line", "Counters", "Raw bytes", "Send", "Recording and replay",
                                 "Live server", "Recording"}));
  EXPECT_EQ(panel->parentWidget(), boxes.back());
  auto* layout = qobject_cast<QVBoxLayout*>(sections->layout());
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->indexOf(boxes.back()), layout->count() - 1);
}

// The window's place goes to whatever store it is given, and comes back from it at the first show;
// a place the store cannot give back leaves the window beside the main window.
TEST_F(ConsoleTest, PlaceGoesToItsStoreAndComesBack) {
  const auto make = [&] {
    ConsoleLinks links;
    links.port = &window->port();
    links.counters = &window->linkCounters();
    links.rawBytes = &window->rawBytes();
    links.rateSearch = &window->rateSearch();
    links.clock = [this] { return now; };
    return std::make_unique<ConsoleWindow>(std::move(links), window.get());
  };
  QByteArray stored;
  auto first = make();
  first->SetPlaceStore([] { return QByteArray(); }, [&](const QByteArray& p) { stored = p; });
  first->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(first.get()));
  first->move(321, 234);
  ASSERT_TRUE(WaitFor([&] { return first->pos() == QPoint(321, 234); }));
  first->close();
  ASSERT_FALSE(stored.isEmpty());

  auto second = make();
  second->SetPlaceStore([&] { return stored; }, [](const QByteArray&) {});
  second->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(second.get()));
  EXPECT_TRUE(WaitFor([&] { return second->pos() == QPoint(321, 234); })) << second->pos().x();

  // A window of the same make with no stored place shows where a bad place must leave it.
  auto fresh = make();
  fresh->SetPlaceStore([] { return QByteArray(); }, [](const QByteArray&) {});
  fresh->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fresh.get()));
  const QPoint firstPlace = fresh->pos();
  fresh->hide();

  auto third = make();
  third->SetPlaceStore([] { return QByteArray("not a place"); }, [](const QByteArray&) {});
  third->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(third.get()));
  EXPECT_EQ(third->pos(), firstPlace);
}

/// The viewer on the simulator's pseudo-terminal, with its own timers and the real clock.
class ConsoleSimTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> simArguments) {
    UseOwnConfigFolder();
    sim = std::make_unique<test::SimProcess>(std::move(simArguments));
    ASSERT_FALSE(sim->Path().empty()) << "the simulator printed no port";
    FrmMainOptions options;
    options.port = std::make_unique<serial::QtSerialPort>();
    options.systemPorts = std::vector<serial::SystemPort>{};
    options.extraPortPaths = {QString::fromStdString(sim->Path())};
    window = std::make_unique<FrmMain>(std::move(options));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->findChild<QAction*>("chiCOM(1)")->trigger();
    ASSERT_TRUE(window->chiCOM[1]->isChecked());
    window->ctl->trigger();
    console = window->console;
    ASSERT_NE(console, nullptr);
  }
  std::string Diagnosis() const { return console->diagnosis->text().toStdString(); }
  bool FramesPerSecond() const {
    return QRegularExpression(QRegularExpression::anchoredPattern("[1-9][0-9]* frames/s"))
        .match(console->diagnosis->text())
        .hasMatch();
  }

  std::unique_ptr<test::SimProcess> sim;
  std::unique_ptr<FrmMain> window;
  ConsoleWindow* console = nullptr;
};

TEST_F(ConsoleSimTest, CountersMoveAndASentLineArrivesByteForByte) {
  Start({});
  ASSERT_TRUE(WaitFor([&] { return FramesPerSecond(); }, 5000)) << Diagnosis();
  const auto allPassed = [&] { return Cell(console->frameCounters, 7, 0).toLongLong(); };
  const long long passed = allPassed();
  EXPECT_TRUE(WaitFor([&] { return allPassed() > passed + 50; }, 3000));
  EXPECT_EQ(Cell(console->frameCounters, 7, 2), "0");  // nothing failed

  console->sendLine->setEditText("01 02 a7 ff 00");
  console->sendButton->click();
  EXPECT_EQ(console->sendStatus->text(), "Sent 5 bytes: 01 02 A7 FF 00");
  EXPECT_TRUE(WaitFor(
      [&] { return sim->Log().find("received: 01 02 A7 FF 00\n") != std::string::npos; }, 3000))
      << sim->Log();
  // Bad hex reaches nothing.
  console->sendLine->setEditText("zz");
  console->sendButton->click();
  EXPECT_TRUE(console->sendStatus->text().startsWith("Not sent: \"z\" at column 1"));
  QTest::qWait(300);
  EXPECT_EQ(sim->Log().find("received:"), sim->Log().rfind("received:")) << sim->Log();
}

// Pictures of the window before and after Find rate are left in the build folder
// (console-wrong-rate.png, console-found.png).
TEST_F(ConsoleSimTest, WrongRateIsNamedAndFindRateLandsOnTheModulesRate) {
  Start({"--baud", "9600"});
  const auto picture = [&](const char* name) {
    console->grab().save(QDir(QStringLiteral(TOLVANE_SCREENSHOT_DIR)).filePath(name));
  };
  ASSERT_TRUE(WaitFor([&] { return Diagnosis() == kWrongRate; }, 5000)) << Diagnosis();
  picture("console-wrong-rate.png");
  const int rowBefore = window->history().sampleIndex;
  const QString captionBefore = window->Picture1->ChkX[0]->text();
  console->findRate->click();
  ASSERT_TRUE(WaitFor([&] { return !window->rateSearch().Running(); }, 8000))
      << console->rateProgress->text().toStdString();
  EXPECT_TRUE(console->rateProgress->text().startsWith("found 9600: "))
      << console->rateProgress->text().toStdString();
  EXPECT_TRUE(window->bx[3]->isChecked());
  EXPECT_FALSE(window->bx[8]->isChecked());
  EXPECT_TRUE(WaitFor([&] { return window->Picture1->ChkX[0]->text() != captionBefore; }, 3000));
  EXPECT_GT(window->history().sampleIndex, rowBefore);
  EXPECT_TRUE(WaitFor([&] { return FramesPerSecond(); }, 4000)) << Diagnosis();
  picture("console-found.png");
}

}  // namespace
}  // namespace tolvane::app
