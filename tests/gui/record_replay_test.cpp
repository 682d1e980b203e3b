// Recording, replay and their controls in the real window under Xvfb: the controls alone, the
// window over the in-memory port and over the module simulator, and the viewer program
// stopped by a signal while it records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "analysis/analysis.h"
#include "analysis/capture_series.h"
#include "app/analysis/analysis_window.h"
#include "app/console/record_panel.h"
#include "app/main/chart_controls.h"
#include "app/main/main_window.h"
#include "app/record/mcap_export.h"
#include "app/record/record_options.h"
#include "args/raw_arguments.h"
#include "decode/frame_format.h"
#include "qt_environment.h"
#include "record/markers.h"
#include "serial/fake_serial_port.h"
#include "serial/qt_serial_port.h"
#include "sim/frame_encoder.h"
#include "sim/motion_model.h"
#include "sim/still_model.h"
#include "sim/stream_builder.h"
#include "support/fifo_drain.h"
#include "support/file_size_limit.h"
#include "support/sim_process.h"

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using decode::FrameType;
using test::WaitFor;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const fs::path& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

/// The simulator's stream of `seconds` with the default mix.
Bytes SimStream(double seconds, std::uint64_t seed = 1) {
  return sim::BuildStream(sim::MotionModel(seed), sim::FrameMix(), seconds);
}

/// A temporary folder that is also the user's home and settings folder for the test.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-rec-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    qputenv("HOME", QByteArray::fromStdString(path_.string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((path_ / "config").string()));
  }
  ~TempHome() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

TEST(RecordPanel, TextsOfSizeTimeAndPosition) {
  const std::vector<std::pair<std::uint64_t, const char*>> sizes = {{0, "0 bytes"},
                                                                    {1023, "1023 bytes"},
                                                                    {1024, "1.0 KiB"},
                                                                    {12900000, "12.3 MiB"},
                                                                    {1610612736, "1.50 GiB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(RecordPanel::SizeText(bytes), text);
  const std::vector<std::pair<std::int64_t, const char*>> times = {
      {0, "0:00"}, {999, "0:00"}, {65000, "1:05"}, {3723000, "1:02:03"}, {-5, "0:00"}};
  for (const auto& [ms, text] : times) EXPECT_EQ(RecordPanel::ElapsedText(ms), text);
  EXPECT_EQ(RecordPanel::PositionText(1234, 5678), "1234 of 5678 bytes (21.7 %)");
  EXPECT_EQ(RecordPanel::PositionText(0, 0), "0 of 0 bytes (0.0 %)");
}

TEST(RecordPanel, ControlsReportTheUsersChoicesAndShowTheState) {
  RecordPanel panel;
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  auto* record = panel.findChild<QPushButton*>("Record");
  auto* pause = panel.findChild<QPushButton*>("ReplayPause");
  auto* speed = panel.findChild<QComboBox*>("ReplaySpeed");
  auto* slider = panel.findChild<QSlider*>("ReplaySlider");
  ASSERT_TRUE(record && pause && speed && slider);
  QSignalSpy recordSpy(&panel, &RecordPanel::recordClicked);
  QSignalSpy stopSpy(&panel, &RecordPanel::stopClicked);
  QSignalSpy pauseSpy(&panel, &RecordPanel::pauseClicked);
  QSignalSpy speedSpy(&panel, &RecordPanel::speedChosen);
  QSignalSpy seekSpy(&panel, &RecordPanel::seekRequested);

  // Record, then Stop while recording.
  EXPECT_EQ(record->text(), "Record");
  QTest::mouseClick(record, Qt::LeftButton);
  EXPECT_EQ(recordSpy.count(), 1);
  panel.ShowRecording({true, "/tmp/a.bin", 2048, 61000, {}});
  EXPECT_EQ(record->text(), "Stop");
  EXPECT_EQ(panel.findChild<QLabel*>("RecordFile")->text(), "/tmp/a.bin");
  EXPECT_EQ(panel.findChild<QLabel*>("RecordSize")->text(), "2.0 KiB");
  EXPECT_EQ(panel.findChild<QLabel*>("RecordTime")->text(), "1:01");
  QTest::mouseClick(record, Qt::LeftButton);
  EXPECT_EQ(stopSpy.count(), 1);
  EXPECT_EQ(recordSpy.count(), 1);

  // No replay: its controls take no input.
  EXPECT_FALSE(slider->isEnabled());
  QTest::mouseClick(pause, Qt::LeftButton);
  EXPECT_EQ(pauseSpy.count(), 0);

  ReplayView view;
  view.active = true;
  view.file = "/tmp/b.bin";
  view.position = 2500;
  view.size = 10000;
  view.speed = 4;
  panel.ShowReplay(view);
  EXPECT_EQ(panel.findChild<QLabel*>("ReplayPosition")->text(), "2500 of 10000 bytes (25.0 %)");
  EXPECT_EQ(slider->value(), RecordPanel::kSliderSteps / 4);
  EXPECT_EQ(speed->currentText(), QString::fromUtf8("\u00d74"));
  QTest::mouseClick(pause, Qt::LeftButton);
  ASSERT_EQ(pauseSpy.count(), 1);
  EXPECT_TRUE(pauseSpy.takeFirst().at(0).toBool());
  view.paused = true;
  panel.ShowReplay(view);
  EXPECT_EQ(pause->text(), "Resume");
  QTest::mouseClick(pause, Qt::LeftButton);
  ASSERT_EQ(pauseSpy.count(), 1);
  EXPECT_FALSE(pauseSpy.takeFirst().at(0).toBool());

  // The speeds in list order, the last as fast as the tick allows.
  for (int i = 0; i < 4; ++i) {
    speed->setCurrentIndex(i);
    emit speed->activated(i);
  }
  ASSERT_EQ(speedSpy.count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(speedSpy.at(i).at(0).toInt(), RecordPanel::kSpeeds[i]);

  // A key on the slider is a jump; the share it gives lies a page on.
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_End);
  ASSERT_EQ(seekSpy.count(), 1);
  EXPECT_DOUBLE_EQ(seekSpy.at(0).at(0).toDouble(), 1.0);

  // At the end: the message, and no pause for a replay that has ended.
  view.position = 10000;
  view.paused = false;
  view.ended = true;
  view.message = "End of the file: the replay stopped.";
  panel.ShowReplay(view);
  EXPECT_FALSE(pause->isEnabled());
  EXPECT_EQ(panel.findChild<QLabel*>("ReplayMessage")->text(),
            "End of the file: the replay stopped.");
}

TEST(RecordOptions, DefaultNamesAndSpeeds) {
  TempHome home;
  const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7));
  EXPECT_EQ(
      DefaultCapturePath(at),
      QString::fromStdString((home.Path() / "Documents" / "tolvane-20260304-050607.bin").string()));
  EXPECT_TRUE(DefaultExportPath(at).endsWith("/Documents/tolvane-20260304-050607.csv"));
  // clang-format off
  const std::vector<std::pair<const char*, std::optional<int>>> speeds = {
      {"1", 1}, {"4", 4}, {"16", 16}, {"8", 8}, {"1000", 1000}, {"max", 0},
      {"0", std::nullopt}, {"1001", std::nullopt}, {"", std::nullopt}, {"x4", std::nullopt},
      {"-4", std::nullopt}, {"+4", std::nullopt}, {"4.5", std::nullopt}};
  // clang-format on
  for (const auto& [text, speed] : speeds) EXPECT_EQ(ParseReplaySpeed(text), speed) << text;
}

std::uint64_t LittleEndian(const Bytes& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

/// A times file as docs/capture-format.md lays it out.
struct Times {
  std::string magic;
  std::uint32_t lineRate = 0;
  std::vector<std::pair<std::uint64_t, std::int64_t>> records;  // (end, ns)
};

Times ReadTimes(const fs::path& path) {
  const Bytes bytes = ReadFile(path);
  Times times;
  if (bytes.size() < 32) return times;
  times.magic.assign(bytes.begin(), bytes.begin() + 8);
  times.lineRate = static_cast<std::uint32_t>(LittleEndian(bytes, 12, 4));
  for (std::size_t at = 32; at + 16 <= bytes.size(); at += 16) {
    times.records.emplace_back(LittleEndian(bytes, at, 8),
                               static_cast<std::int64_t>(LittleEndian(bytes, at + 8, 8)));
  }
  return times;
}

class RecordReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = std::make_unique<serial::FakeSerialPort>();
    port = fake.get();
    FrmMainOptions options;
    options.port = std::move(fake);
    options.systemPorts = std::vector<serial::SystemPort>{{"COM1", "", ""}};
    options.clock = [this] { return now; };
    window = std::make_unique<FrmMain>(std::move(options));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->Timer1->stop();  // only the test's own calls tick
    QCoreApplication::processEvents();
  }
  void TearDown() override { window.reset(); }

  void OpenPort() {
    port->SetPortName("fake");
    ASSERT_TRUE(port->Open());
  }
  void Tick(std::uint32_t stepMs = 50) {
    now += stepMs;
    window->Tick();
  }
  QString Label(const char* name) const {
    return window->recordPanel->findChild<QLabel*>(name)->text();
  }
  fs::path Capture(const Bytes& bytes, const char* name = "capture.bin") {
    const fs::path path = home.Path() / name;
    WriteFile(path, bytes);
    return path;
  }

  TempHome home;
  serial::FakeSerialPort* port = nullptr;
  std::uint32_t now = 0;
  std::unique_ptr<FrmMain> window;
};

TEST_F(RecordReplayTest, RecordsEveryByteReadInOrderUntilStoppedOrThePortGoes) {
  window->chiCOM[0]->trigger();  // COM1
  ASSERT_TRUE(port->PortOpen());
  const Bytes stream = SimStream(4);
  const std::size_t third = stream.size() / 3;
  port->Feed(std::span(stream).first(100));
  Tick();  // read before the recording: not in the file

  // The Record button records into the documents folder under a dated name.
  QTest::mouseClick(window->recordPanel->findChild<QPushButton*>("Record"), Qt::LeftButton);
  ASSERT_TRUE(window->Recording()) << Label("RecordMessage").toStdString();
  const QString file = Label("RecordFile");
  EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(
                                     ".*/Documents/tolvane-[0-9]{8}-[0-9]{6}\\.bin"))
                  .match(file)
                  .hasMatch())
      << file.toStdString();
  port->Feed(std::span(stream).subspan(100, third - 100));
  Tick();
  Tick();  // a read of nothing
  port->Feed(std::span(stream).subspan(third, third));
  Tick(1000);
  EXPECT_EQ(Label("RecordTime"), "0:01");
  QTest::mouseClick(window->recordPanel->findChild<QPushButton*>("Record"), Qt::LeftButton);
  EXPECT_FALSE(window->Recording());
  EXPECT_EQ(ReadFile(file.toStdString()),
            Bytes(stream.begin() + 100, stream.begin() + static_cast<long>(2 * third)));
  EXPECT_EQ(Label("RecordSize"), RecordPanel::SizeText(2 * third - 100));
  EXPECT_EQ(Label("RecordMessage"), "Recording saved.");

  // Beside the bytes, the time of every read that brought some, from the recording's start.
  const Times times = ReadTimes(file.toStdString() + ".times");
  EXPECT_EQ(times.magic, "TLVTIMES");
  EXPECT_EQ(times.lineRate, 115200u);
  ASSERT_EQ(times.records.size(), 2u);
  EXPECT_EQ(times.records[0].first, third - 100);
  EXPECT_EQ(times.records[1].first, 2 * third - 100);
  EXPECT_LE(times.records[0].second, times.records[1].second);

  // The device goes away: what it sent last is still recorded, and the recording goes on (the
  // device may come back) until it is stopped.
  const fs::path second = home.Path() / "second.bin";
  ASSERT_TRUE(window->StartRecording(QString::fromStdString(second.string())));
  port->Feed(std::span(stream).subspan(2 * third));
  port->Vanish();
  Tick();
  Tick();
  EXPECT_TRUE(window->Recording());
  EXPECT_EQ(Label("RecordMessage"),
            "The port went away at 0:00; the recording goes on when it comes back.");
  window->StopRecording();
  EXPECT_EQ(ReadFile(second), Bytes(stream.begin() + static_cast<long>(2 * third), stream.end()));

  // Closing the window ends a recording with every byte read in the file.
  window->chiCOM[0]->trigger();
  const fs::path closed = home.Path() / "third.bin";
  ASSERT_TRUE(window->StartRecording(QString::fromStdString(closed.string())));
  port->Feed(std::span(stream).first(third));
  Tick();
  window.reset();
  EXPECT_EQ(ReadFile(closed), Bytes(stream.begin(), stream.begin() + static_cast<long>(third)));
}

// A live mark takes the fitted time of the line's newest frame, on the recording's clock: after
// 300 ms of silence it lies those 300 ms before the moment the key was pressed. Each mark is in
// the recording's markers file at once; a new recording starts with none.
TEST_F(RecordReplayTest, LiveMarksTakeTheNewestFramesTimeIntoTheRecordingsMarkers) {
  OpenPort();
  const Bytes stream = SimStream(3);
  const std::size_t perTick = stream.size() / 60;  // 50 ms of the line per tick
  std::size_t fed = 0;
  const auto feedTicks = [&](int ticks) {
    for (int k = 0; k < ticks; ++k) {
      port->Feed(std::span(stream).subspan(fed, perTick));
      fed += perTick;
      Tick();
    }
  };
  feedTicks(4);
  const fs::path path = home.Path() / "live.bin";
  ASSERT_TRUE(window->StartRecording(QString::fromStdString(path.string())));
  const std::uint32_t startMs = now;
  feedTicks(20);
  window->MarkNow(QStringLiteral("  flowing  "));
  const std::uint32_t flowingMs = now - startMs;
  for (int k = 0; k < 6; ++k) Tick();  // 300 ms without a byte
  window->MarkNow(QStringLiteral("silent"));
  const std::uint32_t silentMs = now - startMs;
  std::string error;
  const auto marks = record::ParseMarkers(ReadText(path.string() + ".markers"), "m", error);
  ASSERT_TRUE(marks) << error;
  ASSERT_EQ(marks->size(), 2u);
  EXPECT_EQ((*marks)[0].text, "flowing");  // blanks around the text dropped
  EXPECT_EQ((*marks)[1].text, "silent");
  const std::int64_t flowingNs = std::int64_t{flowingMs} * 1000000;
  const std::int64_t silentNs = std::int64_t{silentMs} * 1000000;
  EXPECT_LE((*marks)[0].timeNs, flowingNs);
  EXPECT_GT((*marks)[0].timeNs, flowingNs - 50'000'000);
  EXPECT_LE((*marks)[1].timeNs, silentNs - 300'000'000);
  EXPECT_GT((*marks)[1].timeNs, silentNs - 350'000'000);
  EXPECT_TRUE(Label("MarkMessage").endsWith(" silent in the recording."))
      << Label("MarkMessage").toStdString();

  const fs::path next = home.Path() / "next.bin";
  ASSERT_TRUE(window->StartRecording(QString::fromStdString(next.string())));
  feedTicks(2);
  window->MarkNow({});
  ASSERT_TRUE(record::ParseMarkers(ReadText(next.string() + ".markers"), "m", error));
  EXPECT_EQ(record::ParseMarkers(ReadText(next.string() + ".markers"), "m", error)->size(), 1u);
}

TEST_F(RecordReplayTest, WriteErrorStopsTheRecordingWithTheReasonAndTheViewerGoesOn) {
  OpenPort();
  ASSERT_TRUE(window->StartRecording("/dev/full"));
  const Bytes stream = SimStream(2);
  port->Feed(stream);
  Tick();
  ASSERT_TRUE(WaitFor(
      [&] {
        Tick();
        return !window->Recording();
      },
      3000));
  EXPECT_EQ(Label("RecordMessage"),
            "Recording stopped: /dev/full: No space left on device. The bytes written before it "
            "are kept.");
  // Told at once, also with the controls closed.
  ASSERT_NE(window->recordError, nullptr);
  EXPECT_TRUE(window->recordError->isVisible());
  EXPECT_EQ(window->recordError->informativeText(), Label("RecordMessage"));
  // The line is still read.
  const int before = window->history().sampleIndex;
  port->Feed(stream);
  Tick();
  EXPECT_GT(window->history().sampleIndex, before);

  // A file that cannot be created starts nothing and says why.
  EXPECT_FALSE(window->StartRecording(QString::fromStdString(home.Path().string())));
  EXPECT_FALSE(window->Recording());
  EXPECT_TRUE(Label("RecordMessage").endsWith(": Is a directory"))
      << Label("RecordMessage").toStdString();
}

TEST_F(RecordReplayTest, TargetThatIsTheReplayedCaptureOrTheOpenPortIsRefusedUntouched) {
  // The live port's device, by a path of its own and by a link.
  const fs::path device = Capture({1, 2, 3}, "ttyFAKE0");
  fs::create_symlink(device, home.Path() / "module");
  port->SetPortName(device.string());
  ASSERT_TRUE(port->Open());
  const QString link = QString::fromStdString((home.Path() / "module").string());
  EXPECT_FALSE(window->StartRecording(link, /*overwrite=*/true));
  EXPECT_EQ(Label("RecordMessage"), "Not recording: " + link + " is the open port (" +
                                        QString::fromStdString(device.string()) + ")");
  EXPECT_TRUE(port->Written().empty()) << "the port was written to";
  EXPECT_EQ(ReadFile(device), (Bytes{1, 2, 3}));

  const Bytes stream = SimStream(2);
  const fs::path capture = Capture(stream);
  fs::create_symlink(capture, home.Path() / "same.bin");
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  const std::string c = capture.string();
  const std::vector<std::pair<std::string, std::string>> refused = {
      {c, c + " is the capture being replayed"},
      {(home.Path() / "same.bin").string(),
       (home.Path() / "same.bin").string() + " is the capture being replayed (" + c + ")"},
      {c + ".times", c + ".times is the capture being replayed"},
  };
  for (const auto& [target, reason] : refused) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(window->StartRecording(QString::fromStdString(target), /*overwrite=*/true));
    EXPECT_FALSE(window->Recording());
    EXPECT_EQ(Label("RecordMessage").toStdString(), "Not recording: " + reason);
  }
  EXPECT_EQ(ReadFile(capture), stream);
  EXPECT_FALSE(fs::exists(c + ".times"));
  // Another file records the replay as usual.
  EXPECT_TRUE(window->StartRecording(QString::fromStdString((home.Path() / "copy.bin").string())));
}

TEST_F(RecordReplayTest, RecordButtonNeverReplacesAFileAndTakesTheNextFreeName) {
  window->chiCOM[0]->trigger();
  auto* record = window->recordPanel->findChild<QPushButton*>("Record");
  const Bytes stream = SimStream(1);
  // Two recordings within the same second (and a third, with the names of this second and the
  // next already taken by another viewer's bytes and times).
  std::vector<QString> files;
  for (int i = 0; i < 3; ++i) {
    if (i == 2) {
      const QDateTime now = QDateTime::currentDateTime();
      for (const QDateTime& at : {now, now.addSecs(1)}) {
        const std::string taken = DefaultCapturePath(at).toStdString();
        if (!fs::exists(taken)) WriteFile(taken + ".times", {9});
      }
    }
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(window->Recording()) << Label("RecordMessage").toStdString();
    files.push_back(Label("RecordFile"));
    port->Feed(std::span(stream).subspan(static_cast<std::size_t>(i) * 100, 100));
    Tick();
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_FALSE(window->Recording());
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(
                                       ".*/Documents/tolvane-[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.bin"))
                    .match(files[static_cast<std::size_t>(i)])
                    .hasMatch())
        << files[static_cast<std::size_t>(i)].toStdString();
    for (int j = 0; j < i; ++j)
      EXPECT_NE(files[static_cast<std::size_t>(i)], files[static_cast<std::size_t>(j)]);
    const std::string file = files[static_cast<std::size_t>(i)].toStdString();
    EXPECT_EQ(ReadFile(file), Bytes(stream.begin() + i * 100, stream.begin() + i * 100 + 100));
    EXPECT_EQ(ReadTimes(file + ".times").records.size(), 1u);
  }
}

TEST_F(RecordReplayTest, ClosingTheWindowTakesTheLastBytesIntoTheRecording) {
  OpenPort();
  const Bytes stream = SimStream(2);
  const fs::path file = home.Path() / "last.bin";
  ASSERT_TRUE(window->StartRecording(QString::fromStdString(file.string())));
  port->Feed(std::span(stream).first(1000));
  Tick();
  // Delivered after the last tick, as an end signal or a click on the close box finds them.
  port->Feed(std::span(stream).subspan(1000));
  window->close();
  EXPECT_FALSE(window->Recording());
  EXPECT_EQ(ReadFile(file), stream);
  const Times times = ReadTimes(file.string() + ".times");
  ASSERT_EQ(times.records.size(), 2u);
  EXPECT_EQ(times.records[1].first, stream.size());
}

// The recording's texts are the controller's (app_record_test); here the Record button follows
// the port.
TEST_F(RecordReplayTest, RecordIsDisabledAndSaysWhyWithoutAPort) {
  // No port: Record is disabled and says why; once a port is open it records.
  window->ShowConsole();
  Tick();
  auto* record = window->recordPanel->findChild<QPushButton*>("Record");
  EXPECT_FALSE(record->isEnabled());
  EXPECT_EQ(record->toolTip(),
            "No port is open: choose one in the Port menu (or replay a capture) to record it.");
  window->chiCOM[0]->trigger();
  Tick();
  EXPECT_TRUE(record->isEnabled());
  EXPECT_TRUE(record->toolTip().isEmpty());
}

/// A window over the in-memory port on a path the replug watch looks for.
TEST(RecordReplug, RecordingGoesOnWhenTheSameDeviceComesBack) {
  TempHome home;
  auto fake = std::make_unique<serial::FakeSerialPort>();
  serial::FakeSerialPort* port = fake.get();
  std::atomic<bool> there{true};
  std::uint32_t now = 0;
  FrmMainOptions options;
  options.port = std::move(fake);
  options.systemPorts = std::vector<serial::SystemPort>{};
  options.extraPortPaths = {"/dev/pts/77"};
  options.pathExists = [&](const std::string&) { return there.load(); };
  options.clock = [&] { return now; };
  auto window = std::make_unique<FrmMain>(std::move(options));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->Timer1->stop();
  window->chiCOM[1]->trigger();
  ASSERT_TRUE(port->PortOpen());

  const fs::path file = home.Path() / "replug.bin";
  ASSERT_TRUE(window->StartRecording(QString::fromStdString(file.string())));
  const Bytes stream = SimStream(2);
  const std::size_t half = stream.size() / 2;
  port->Feed(std::span(stream).first(half));
  port->Vanish();
  now += 50;
  window->Tick();
  ASSERT_FALSE(port->PortOpen());
  EXPECT_TRUE(window->Recording());
  const auto message = [&] {
    return window->recordPanel->findChild<QLabel*>("RecordMessage")->text();
  };
  EXPECT_EQ(message(), "The port went away at 0:00; the recording goes on when it comes back.");
  EXPECT_EQ(window->recordPanel->findChild<QPushButton*>("Record")->text(), "Stop");

  // The device is back a few seconds later: the watch reopens it and the same file goes on.
  now += 3000;
  ASSERT_TRUE(WaitFor([&] { return port->PortOpen(); }, 5000));
  EXPECT_EQ(message(), "The port was away from 0:00 to 0:03; the recording went on.");
  port->Feed(std::span(stream).subspan(half));
  now += 50;
  window->Tick();
  ASSERT_TRUE(window->Recording());
  window->StopRecording();
  EXPECT_EQ(ReadFile(file), stream);
  // The times show the gap: the block after it came at least the watch's look (1 s) later.
  const Times times = ReadTimes(file.string() + ".times");
  ASSERT_EQ(times.records.size(), 2u);
  EXPECT_EQ(times.records[0].first, half);
  EXPECT_EQ(times.records[1].first, stream.size());
  EXPECT_GE(times.records[1].second - times.records[0].second, 900'000'000);
}

/// The texts `tolvane-decode --ticks SIZE` shows after its last tick, in the order grid1,
/// grid2, captions, and the last sampleIndex.
std::pair<std::vector<std::string>, int> DecoderEnd(const fs::path& capture, int size) {
  const std::string command = std::string(TOLVANE_DECODE_BIN) + " '" + capture.string() +
                              "' --ticks " + std::to_string(size);
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string last, line;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      last = line;
      line.clear();
    }
  }
  if (pipe) ::pclose(pipe);
  std::vector<std::string> texts;
  const std::string cells = last.substr(last.find("\"grid1\""));
  const QRegularExpression text(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
  for (auto it = text.globalMatch(QString::fromStdString(cells)); it.hasNext();) {
    const std::string t = it.next().captured(1).toStdString();
    if (t != "grid1" && t != "grid2" && t != "captions") texts.push_back(t);
  }
  const std::size_t at = last.find("\"sampleIndex\":");
  return {texts, at == std::string::npos ? -1 : std::stoi(last.substr(at + 14))};
}

std::vector<std::string> WindowTexts(const FrmMain& window) {
  std::vector<std::string> texts;
  const auto grid = [&](const char* name, int rows, int cols) {
    const auto* table = window.findChild<QTableWidget*>(name);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const QTableWidgetItem* item = table->item(r, c);
        texts.push_back(item ? item->text().toStdString() : "");
      }
    }
  };
  grid("MSFlexGrid1", decode::Readouts::kGrid1Rows, decode::Readouts::kGrid1Cols);
  grid("MSFlexGrid2", decode::Readouts::kGrid2Rows, decode::Readouts::kGrid2Cols);
  for (int g = 0; g < decode::Readouts::kGroups; ++g) {
    for (const char* axis : {"ChkX", "ChkY", "ChkZ"}) {
      const QString name = QStringLiteral("%1(%2)").arg(QLatin1String(axis)).arg(g);
      texts.push_back(window.findChild<QCheckBox*>(name)->text().toStdString());
    }
  }
  return texts;
}

TEST_F(RecordReplayTest, ReplayAtSixteenEndsShowingWhatTheDecoderShows) {
  Bytes stream = SimStream(20, 3);
  sim::AppendNoise(stream, 3000, 9);
  const Bytes tail = SimStream(3, 4);
  stream.insert(stream.end(), tail.begin(), tail.end());
  const fs::path capture = Capture(stream);

  // The replay starts one tick before the decoder's first tick at time 0, so that both read
  // the same sizes at the same times: 16 x 115200 baud over 50 ms is 9216 bytes a tick.
  now = 0u - 50u;
  window->SetReplaySpeed(16);
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  now = 0;
  window->Tick();
  for (int i = 0; i < 100 && window->Replay()->GetState() == serial::ReplayPort::State::Playing;
       ++i) {
    Tick();
  }
  ASSERT_EQ(window->Replay()->GetState(), serial::ReplayPort::State::Ended);
  const auto [texts, sampleIndex] = DecoderEnd(capture, 9216);
  ASSERT_EQ(texts.size(), WindowTexts(*window).size());
  EXPECT_EQ(WindowTexts(*window), texts);
  EXPECT_EQ(window->history().sampleIndex, sampleIndex);

  // It stopped and says so; the history holds still; the Port menu still shows the replay.
  EXPECT_EQ(Label("ReplayMessage"), "End of the file: the replay stopped.");
  Tick();
  Tick();
  EXPECT_EQ(window->history().sampleIndex, sampleIndex);
  EXPECT_TRUE(window->mnucom->actions().contains(window->replayItem));
  EXPECT_TRUE(window->replayItem->isChecked());
  EXPECT_EQ(window->replayItem->text(), "replay: " + QString::fromStdString(capture.string()));
}

TEST_F(RecordReplayTest, PauseHoldsTheHistoryAndAJumpDropsKeptBytes) {
  // Noise, then an Angle frame that the first read at x1 (576 bytes) cuts 6 bytes in.
  Bytes stream;
  sim::AppendNoise(stream, 570, 5, /*avoidHeader=*/true);
  const Bytes cut = sim::EncodeTriple(decode::FrameType::Angle, 12345, 2, 3);
  stream.insert(stream.end(), cut.begin(), cut.end());
  for (int i = 0; i < 3000; ++i) {
    const Bytes frame =
        sim::EncodeTriple(decode::FrameType::Angle, static_cast<std::int16_t>(i % 100), 2, 3);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  const fs::path capture = Capture(stream);
  const auto captionX = [&] { return window->findChild<QCheckBox*>("ChkX(0)")->text(); };
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  Tick();
  ASSERT_EQ(window->Replay()->Position(), 576u);
  ASSERT_EQ(window->receiver().KeptBytes().size(), 6u);

  // Pause: nothing moves while time passes; the receiver keeps the cut frame's start and the
  // replay goes on after the last byte it gave, so the frame is not lost to the pause.
  QTest::mouseClick(window->recordPanel->findChild<QPushButton*>("ReplayPause"), Qt::LeftButton);
  EXPECT_EQ(window->Replay()->GetState(), serial::ReplayPort::State::Paused);
  EXPECT_EQ(window->Replay()->Position(), 576u);
  const int held = window->history().sampleIndex;
  const QString caption = captionX();
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_EQ(window->receiver().KeptBytes().size(), 6u);
  EXPECT_EQ(window->history().sampleIndex, held);
  EXPECT_EQ(captionX(), caption);
  QTest::mouseClick(window->recordPanel->findChild<QPushButton*>("ReplayPause"), Qt::LeftButton);
  Tick();
  EXPECT_GT(window->history().sampleIndex, held);
  EXPECT_EQ(captionX(), "X: 12345");

  // A jump: the kept bytes go, and the replay plays on from the new place.
  window->SeekReplay(0.0);
  Tick();
  ASSERT_EQ(window->receiver().KeptBytes().size(), 6u);
  window->SeekReplay(0.5);
  EXPECT_TRUE(window->receiver().KeptBytes().empty());
  EXPECT_EQ(window->Replay()->Position(), stream.size() / 2);
  Tick();
  EXPECT_EQ(window->Replay()->Position(), stream.size() / 2 + 576);
}

// Names as the system holds them, UTF-8 or not (as the command line gives them): the replay
// opens that file and the recording writes under that name, never under U+FFFD's bytes.
TEST_F(RecordReplayTest, FileNamesThatAreNotUtf8AreTheFilesOwn) {
  const Bytes stream = SimStream(2);
  const fs::path capture = Capture(stream, "cap\xff.bin");
  ASSERT_TRUE(window->StartReplay(args::ArgumentText(capture.string())))
      << window->replayError->informativeText().toStdString();
  const fs::path recording = home.Path() / "rec\xfe.bin";
  ASSERT_TRUE(window->StartRecording(args::ArgumentText(recording.string())))
      << Label("RecordMessage").toStdString();
  Tick();
  ASSERT_GT(window->Replay()->Position(), 0u);
  window->StopRecording();
  EXPECT_EQ(ReadFile(recording), Bytes(stream.begin(), stream.begin() + 576));
  EXPECT_TRUE(fs::is_regular_file(recording.string() + ".times"));
  EXPECT_FALSE(fs::exists(home.Path() / "rec\xef\xbf\xbd.bin"));
}

/// The intact frames of each type in `bytes` scanned as one stream from its start, every frame
/// skipped whole; a frame cut by the end is no frame, and what lies after its start is scanned.
std::array<std::uint64_t, decode::kFrameTypeCount> FramesIn(std::span<const std::uint8_t> bytes) {
  std::array<std::uint64_t, decode::kFrameTypeCount> frames{};
  for (std::size_t pos = 0; pos < bytes.size();) {
    const decode::RecognitionResult r = decode::RecogniseFrame(bytes, pos);
    if (r.kind != decode::Recognition::Frame) {
      ++pos;
      continue;
    }
    ++frames[static_cast<std::size_t>(r.type)];
    pos += decode::FrameLength(r.type);
  }
  return frames;
}

// A storm of jumps: every sink of the line's frame stream (the Console's rates, the Analysis
// window's collector) takes exactly the frames of each unbroken stretch, never one made of the
// start of a frame before a jump and the end of another after it.
TEST_F(RecordReplayTest, AJumpStartsTheLinesFrameStreamAfresh) {
  const Bytes stream = SimStream(30, 7);
  const fs::path capture = Capture(stream);
  window->ana->trigger();
  ASSERT_NE(window->analysisWindow, nullptr);
  window->analysisWindow->StartCollecting();
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  std::mt19937 random(11);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  std::array<std::uint64_t, decode::kFrameTypeCount> frames{};
  std::uint64_t from = 0;
  const auto stretchEnds = [&] {
    const std::uint64_t to = window->Replay()->Position();
    const auto found = FramesIn(std::span(stream).subspan(from, to - from));
    for (std::size_t t = 0; t < frames.size(); ++t) frames[t] += found[t];
  };
  Tick();
  for (int jump = 0; jump < 500; ++jump) {
    stretchEnds();
    window->SeekReplay(share(random));
    from = window->Replay()->Position();
    Tick();
  }
  stretchEnds();
  const auto& live = window->liveRates().Rates();
  std::uint64_t total = 0;
  for (std::size_t t = 0; t < frames.size(); ++t) {
    SCOPED_TRACE(decode::FrameTypeLabel(static_cast<decode::FrameType>(t)));
    EXPECT_EQ(live[t].frames, frames[t]);
    total += frames[t];
  }
  EXPECT_EQ(window->analysisWindow->Live().collector().FramesFound(), total);
}

/// A still module's capture of `seconds` with the times a recording's reads every 50 ms give.
fs::path StillCaptureWithTimes(const fs::path& path, double seconds) {
  sim::StillStream still({}, sim::StillStream::DefaultMix(), 3);
  Bytes bytes, times;
  const auto put = [&times](std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) times.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  for (const char c : std::string("TLVTIMES")) times.push_back(static_cast<std::uint8_t>(c));
  put(1, 4);       // version
  put(115200, 4);  // line rate
  put(0, 8);       // the start's wall-clock time
  put(0, 8);       // reserved
  for (int read = 1; read <= static_cast<int>(seconds * 20); ++read) {
    still.AppendUntil(read * 0.05, bytes);
    put(bytes.size(), 8);
    put(static_cast<std::uint64_t>(read) * 50'000'000ULL, 8);
  }
  WriteFile(path, bytes);
  WriteFile(path.string() + ".times", times);
  return path;
}

// A fast replay measures the capture, not its own pace: at x16 and as fast as the tick allows,
// the Console's Gyro rate is the file's 100/s, and an analysis collected from the replay gives
// the rate and the white noise N of the same file analysed directly.
TEST_F(RecordReplayTest, AFastReplayMeasuresTheCapturesRatesNotItsPace) {
  const fs::path capture = StillCaptureWithTimes(home.Path() / "still.bin", 120);
  analysis::FrameSeriesCollector file;
  analysis::CaptureRates fileRates;
  std::string error;
  ASSERT_TRUE(analysis::CollectCapture(capture.string(), file, error, {}, nullptr, &fileRates))
      << error;
  const analysis::FrameSeries* fileGyro = file.Find(analysis::Quantity::Gyro, FrameType::Gyro);
  ASSERT_TRUE(fileGyro && fileRates.Of(*fileGyro));
  const double fileRate = *fileRates.Of(*fileGyro);
  ASSERT_NEAR(fileRate, 100.0, 0.1);
  const analysis::SeriesAnalysis fileAnalysis =
      analysis::Analyse(*fileGyro, fileRate, analysis::RateSource::Times);

  window->ana->trigger();
  AnalysisWindow* analysisWindow = window->analysisWindow;
  ASSERT_NE(analysisWindow, nullptr);
  analysisWindow->source->setCurrentIndex(AnalysisWindow::kLive);
  analysisWindow->rateField->clear();
  for (const int speed : {16, serial::ReplayPort::kFastest}) {
    SCOPED_TRACE(speed == 0 ? "fastest" : "x16");
    analysisWindow->StartCollecting();
    ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
    window->SetReplaySpeed(speed);
    for (int tick = 0; tick < 1000 && window->Replay() &&
                       window->Replay()->GetState() == serial::ReplayPort::State::Playing;
         ++tick) {
      Tick();
    }
    ASSERT_EQ(window->Replay()->GetState(), serial::ReplayPort::State::Ended);
    const auto& gyro = window->liveRates().Rates()[static_cast<std::size_t>(FrameType::Gyro)];
    EXPECT_NEAR(gyro.perSecond, fileRate, 0.01 * fileRate);
    EXPECT_EQ(window->liveRates().GapTotal(), 0u);

    analysisWindow->StopCollecting();
    const analysis::FrameSeries* live =
        analysisWindow->Live().collector().Find(analysis::Quantity::Gyro, FrameType::Gyro);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->size(), fileGyro->size()) << "every frame collected";
    QSignalSpy done(analysisWindow, &AnalysisWindow::AnalysisDone);
    ASSERT_TRUE(analysisWindow->Analyse()) << analysisWindow->status->text().toStdString();
    ASSERT_TRUE(WaitFor([&] { return done.count() > 0; }, 60000));
    const auto& results = analysisWindow->Results();
    const auto result = std::find_if(results.begin(), results.end(), [](const auto& r) {
      return r.quantity == analysis::Quantity::Gyro && r.source == FrameType::Gyro;
    });
    ASSERT_NE(result, results.end());
    EXPECT_NEAR(result->rateHz, fileRate, 0.01 * fileRate);
    for (int axis = 0; axis < 3; ++axis) {
      SCOPED_TRACE(axis);
      const auto& n = result->axes[static_cast<std::size_t>(axis)].terms.whiteNoise;
      const auto& fileN = fileAnalysis.axes[static_cast<std::size_t>(axis)].terms.whiteNoise;
      ASSERT_TRUE(n && fileN);
      EXPECT_NEAR(*n, *fileN, 0.01 * *fileN);
    }
    window->EndReplay();
  }
}

// A recording of a replay ends its file at each jump and goes on in the next part's file, so
// every file holds one unbroken stretch of the line, with its times; a jump before any byte of
// the part changes nothing, and a part never replaces a file.
TEST_F(RecordReplayTest, AJumpGoesOnRecordingInTheNextPart) {
  const Bytes stream = SimStream(10);
  const fs::path capture = Capture(stream);
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  const fs::path first = home.Path() / "rec.bin";
  WriteFile(home.Path() / "rec-3.bin", Bytes{1, 2, 3});  // in the way: kept, and passed over
  ASSERT_TRUE(window->StartRecording(QString::fromStdString(first.string())));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches;  // [from, to) of the capture
  std::uint64_t from = 0;
  const auto jump = [&](double share) {
    stretches.emplace_back(from, window->Replay()->Position());
    window->SeekReplay(share);
    from = window->Replay()->Position();
  };
  Tick();
  Tick();
  jump(0.5);
  EXPECT_EQ(Label("RecordFile").toStdString(), (home.Path() / "rec-2.bin").string());
  EXPECT_EQ(Label("RecordMessage").toStdString(), "The replay jumped: the recording goes on in " +
                                                      (home.Path() / "rec-2.bin").string() + " (" +
                                                      first.string() + " holds what came before).");
  window->SeekReplay(0.25);  // nothing recorded yet in this part: it stays the part
  from = window->Replay()->Position();
  EXPECT_EQ(Label("RecordFile").toStdString(), (home.Path() / "rec-2.bin").string());
  Tick();
  jump(0.75);
  EXPECT_EQ(Label("RecordFile").toStdString(), (home.Path() / "rec-4.bin").string());
  Tick();
  Tick();
  window->StopRecording();
  stretches.emplace_back(from, window->Replay()->Position());

  const std::vector<fs::path> parts = {first, home.Path() / "rec-2.bin", home.Path() / "rec-4.bin"};
  ASSERT_EQ(stretches.size(), parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(parts[i].string());
    const auto [begin, end] = stretches[i];
    ASSERT_LT(begin, end);
    EXPECT_EQ(ReadFile(parts[i]), Bytes(stream.begin() + static_cast<long>(begin),
                                        stream.begin() + static_cast<long>(end)));
    const Times times = ReadTimes(parts[i].string() + ".times");
    EXPECT_EQ(times.magic, "TLVTIMES");
    ASSERT_FALSE(times.records.empty());
    EXPECT_EQ(times.records.back().first, end - begin);
  }
  EXPECT_EQ(ReadFile(home.Path() / "rec-3.bin"), (Bytes{1, 2, 3}));
  EXPECT_FALSE(fs::exists(home.Path() / "rec-5.bin"));
}

TEST_F(RecordReplayTest, ChoosingAPortEndsTheReplayAndRatesPaceIt) {
  OpenPort();
  const fs::path capture = Capture(SimStream(5));
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  EXPECT_FALSE(port->PortOpen()) << "the live port closes for the replay";
  // The BaudRate menu paces the replay and shows its rate.
  window->bx[3]->trigger();  // 9600
  EXPECT_TRUE(window->bx[3]->isChecked());
  Tick();
  EXPECT_EQ(window->Replay()->Position(), 48u);
  EXPECT_EQ(port->Settings(), "115200,n,8,1") << "the live port keeps its rate";

  window->chiCOM[0]->trigger();  // COM1
  EXPECT_EQ(window->Replay(), nullptr);
  EXPECT_FALSE(window->mnucom->actions().contains(window->replayItem));
  EXPECT_TRUE(window->chiCOM[0]->isChecked());
  EXPECT_TRUE(port->PortOpen());
  EXPECT_EQ(port->PortName(), "COM1");
  EXPECT_TRUE(window->bx[8]->isChecked());
  EXPECT_FALSE(window->recordPanel->findChild<QSlider*>("ReplaySlider")->isEnabled());
}

TEST_F(RecordReplayTest, FileThatCannotBeReadGivesTheReplaysMessageAndKeepsTheLivePort) {
  OpenPort();
  const fs::path missing = home.Path() / "missing.bin";
  const fs::path fifo = home.Path() / "fifo.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::pair<fs::path, QString>> cases = {
      {missing, "No such file or directory"},
      {home.Path(), "Is a directory"},
      {fifo, serial::ReplayPort::kNotAFile},  // at once, with no writer at its other end
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path.string());
    EXPECT_FALSE(window->StartReplay(QString::fromStdString(path.string())));
    ASSERT_NE(window->replayError, nullptr);
    EXPECT_TRUE(window->replayError->isVisible());
    EXPECT_EQ(window->replayError->windowTitle(), "Replay");
    EXPECT_EQ(window->replayError->text(),
              "Cannot replay " + QString::fromStdString(path.string()) + ": " + reason);
    // The port's box is for the port menu only.
    EXPECT_TRUE(window->portError == nullptr || !window->portError->isVisible());
    EXPECT_EQ(window->Replay(), nullptr);
    EXPECT_TRUE(port->PortOpen());
    window->replayError->hide();
  }
}

TEST_F(RecordReplayTest, OpenButtonReplaysTheChosenFile) {
  const fs::path capture = Capture(SimStream(2));
  QTest::mouseClick(window->chartControls()->Button(1), Qt::LeftButton);
  auto* dialog = window->findChild<QFileDialog*>("replayDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  dialog->selectFile(QString::fromStdString(capture.string()));
  static_cast<QDialog*>(dialog)->accept();  // as the dialog's Open button does
  ASSERT_NE(window->Replay(), nullptr);
  EXPECT_EQ(window->Replay()->PortName(), capture.string());
  Tick();
  EXPECT_GT(window->history().sampleIndex, 0);
}

std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(RecordReplayTest, SaveButtonExportsTheRowsWrittenInTheReadoutsUnits) {
  // A ramp, one row a tick: row k holds angles (k, -k, -k/2 as a heading), rates 10k dps,
  // accelerations k/8 g and a field of k gauss.
  window->chiCOM[0]->trigger();
  constexpr int kRows = 20;
  for (int k = 0; k < kRows; ++k) {
    const auto raw = [k](int perUnit) { return static_cast<std::int16_t>(k * perUnit); };
    for (const Bytes& frame :
         {sim::EncodeTriple(decode::FrameType::Angle, raw(100), raw(-100), raw(-50)),
          sim::EncodeTriple(decode::FrameType::Gyro, raw(164), raw(164), raw(164)),
          sim::EncodeTriple(decode::FrameType::Acc, raw(512), raw(512), raw(512)),
          sim::EncodeTriple(decode::FrameType::Mag, raw(660), raw(660), raw(660))}) {
      port->Feed(frame);
    }
    Tick();
  }
  ASSERT_EQ(window->history().sampleIndex, kRows);

  const fs::path csv = home.Path() / "chart.csv";
  QTest::mouseClick(window->chartControls()->Button(2), Qt::LeftButton);
  auto* dialog = window->findChild<QFileDialog*>("exportDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(
                                     ".*/Documents/tolvane-[0-9]{8}-[0-9]{6}\\.csv"))
                  .match(dialog->selectedFiles().value(0))
                  .hasMatch())
      << dialog->selectedFiles().value(0).toStdString();
  dialog->selectFile(QString::fromStdString(csv.string()));
  static_cast<QDialog*>(dialog)->accept();

  std::vector<std::string> lines = Lines(csv);
  ASSERT_EQ(lines.size(), 1u + kRows);
  EXPECT_EQ(lines[0].rfind("row,angle_x_deg,", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "0,0,0,0,0,0,0,0,0,0,0,0,0");
  EXPECT_EQ(lines[4], "3,3,-3,358.5,30,30,30,0.375,0.375,0.375,3,3,3");
  EXPECT_EQ(lines[20], "19,19,-19,350.5,190,190,190,2.375,2.375,2.375,19,19,19");

  // Once the ring has gone round: all 48,000 rows, oldest (the next to be written) first.
  window->history().sampleIndex = 7;
  window->history().wrapped = true;
  ASSERT_TRUE(window->ExportChart(QString::fromStdString(csv.string())));
  lines = Lines(csv);
  ASSERT_EQ(lines.size(), 1u + 48000u);
  EXPECT_EQ(lines[1].substr(0, 4), "7,7,");
  EXPECT_EQ(lines[13], "19,19,-19,350.5,190,190,190,2.375,2.375,2.375,19,19,19");
  EXPECT_EQ(lines[14], "20,0,0,0,0,0,0,0,0,0,0,0,0");
  EXPECT_EQ(lines[47994].substr(0, 2), "0,");
  EXPECT_EQ(lines[48000].substr(0, 4), "6,6,");

  // A write error: the reason in a message box; the file that was there stays whole, and
  // nothing of the new one is left.
  const std::vector<std::string> before = Lines(csv);
  {
    testsupport::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Ok());
    EXPECT_FALSE(window->ExportChart(QString::fromStdString(csv.string())));
  }
  ASSERT_NE(window->exportError, nullptr);
  EXPECT_TRUE(window->exportError->isVisible());
  EXPECT_EQ(window->exportError->informativeText().toStdString(),
            "cannot write '" + csv.string() + "': File too large");
  EXPECT_EQ(Lines(csv), before);
  for (const auto& entry : fs::directory_iterator(home.Path())) {
    EXPECT_NE(entry.path().filename().string().rfind(".chart.csv.", 0), 0u) << entry.path();
  }
  EXPECT_FALSE(
      window->ExportChart(QString::fromStdString((home.Path() / "no" / "x.csv").string())));
  EXPECT_TRUE(window->exportError->informativeText().endsWith(": No such file or directory"));
}

// No output of the window replaces the capture being replayed (by any name) or writes into a
// FIFO: the chart export and the MCAP export are refused at once, saying why, and the capture
// and the FIFO are untouched; the recording refuses the other files in use too.
TEST_F(RecordReplayTest, OutputsRefuseTheReplayedCaptureAndFifosWithoutBlocking) {
  const Bytes stream = SimStream(2);
  const fs::path capture = Capture(stream);
  fs::create_symlink(capture, home.Path() / "same.bin");
  const fs::path fifo = home.Path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A wrong open or write of the FIFO neither blocks the test nor goes unseen.
  testsupport::FifoDrain fifoDrain(fifo.string());
  ASSERT_TRUE(fifoDrain.Ok());
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  Tick();
  const std::string c = capture.string(), same = (home.Path() / "same.bin").string();
  const std::vector<std::pair<std::string, std::string>> refused = {
      {c, "'" + c + "' is the capture being replayed: choose another name"},
      {same, "'" + same + "' is the capture being replayed: choose another name"},
      {c + ".times", "'" + c + ".times' is the capture being replayed: choose another name"},
      {fifo.string(), "'" + fifo.string() + "' is a FIFO, not a regular file"},
  };
  for (const auto& [target, reason] : refused) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(window->ExportChart(QString::fromStdString(target)));
    ASSERT_NE(window->exportError, nullptr);
    EXPECT_EQ(window->exportError->informativeText().toStdString(), reason);
  }
  // The MCAP export of the replayed capture, aimed at it and at the FIFO.
  for (const auto& [target, reason] : std::vector<std::pair<std::string, std::string>>{
           {c, "'" + c + "' is the capture being exported: choose another name"},
           {fifo.string(), "'" + fifo.string() + "' is a FIFO, not a regular file"}}) {
    SCOPED_TRACE(target);
    emit window->recordPanel->exportMcapClicked();
    auto* dialog = window->findChild<QFileDialog*>("mcapSaveDialog");
    ASSERT_NE(dialog, nullptr);
    // Chosen as if the dialog's "replace?" question had been answered yes.
    emit dialog->fileSelected(QString::fromStdString(target));
    dialog->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QMessageBox* result = nullptr;
    ASSERT_TRUE(WaitFor([&] {
      result = window->findChild<QMessageBox*>("mcapResult");
      return result && result->isVisible() && !window->findChild<McapExport*>();
    }));
    EXPECT_EQ(result->text().toStdString(), "Cannot export: " + reason);
    result->hide();
  }
  EXPECT_EQ(ReadFile(capture), stream);
  EXPECT_FALSE(fs::exists(c + ".times"));
  EXPECT_EQ(fifoDrain.Bytes(), 0u) << "bytes were written into the FIFO";

  // The Analysis window's capture is in use for the recording as well.
  window->ShowAnalysis();
  const fs::path analysed = Capture(stream, "analysed.bin");
  window->analysisWindow->source->setCurrentIndex(AnalysisWindow::kFile);
  window->analysisWindow->filePath->setText(QString::fromStdString(analysed.string()));
  window->analysisWindow->rateField->setText("100");
  QSignalSpy done(window->analysisWindow, &AnalysisWindow::AnalysisDone);
  ASSERT_TRUE(window->analysisWindow->Analyse());
  ASSERT_TRUE(WaitFor([&] { return done.count() > 0; }, 60000));
  EXPECT_FALSE(window->StartRecording(QString::fromStdString(analysed.string()), true));
  EXPECT_EQ(Label("RecordMessage").toStdString(),
            "Not recording: " + analysed.string() + " is the capture being analysed");
  EXPECT_EQ(ReadFile(analysed), stream);
}

/// The live port with a copy of every read, to compare the recording with what the tick read.
class TeePort final : public serial::SerialPort {
 public:
  explicit TeePort(std::unique_ptr<serial::SerialPort> port) : port_(std::move(port)) {}
  bool PortOpen() const override { return port_->PortOpen(); }
  void Close() override { port_->Close(); }
  bool Open() override { return port_->Open(); }
  void SetPortName(const std::string& name) override { port_->SetPortName(name); }
  std::string PortName() const override { return port_->PortName(); }
  bool SetSettings(const std::string& s) override { return port_->SetSettings(s); }
  std::string Settings() const override { return port_->Settings(); }
  std::vector<std::uint8_t> ReadInput() override {
    std::vector<std::uint8_t> bytes = port_->ReadInput();
    read.insert(read.end(), bytes.begin(), bytes.end());
    return bytes;
  }
  bool WriteOutput(std::span<const std::uint8_t> bytes) override {
    return port_->WriteOutput(bytes);
  }
  std::string LastError() const override { return port_->LastError(); }

  Bytes read;

 private:
  std::unique_ptr<serial::SerialPort> port_;
};

TEST(RecordSimulator, RecordingHoldsExactlyWhatTheViewerReadFromTheSimulator) {
  TempHome home;
  test::SimProcess sim({"--seed", "7"});
  ASSERT_FALSE(sim.Path().empty());
  auto tee = std::make_unique<TeePort>(std::make_unique<serial::QtSerialPort>());
  TeePort* line = tee.get();
  FrmMainOptions options;
  options.port = std::move(tee);
  options.systemPorts = std::vector<serial::SystemPort>{};
  options.extraPortPaths = {QString::fromStdString(sim.Path())};
  FrmMain window(std::move(options));
  window.show();  // Timer1 ticks on its own
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  const fs::path file = home.Path() / "sim.bin";
  ASSERT_TRUE(window.StartRecording(QString::fromStdString(file.string())));
  window.chiCOM[1]->trigger();  // after NoPort
  ASSERT_TRUE(window.chiCOM[1]->isChecked());
  ASSERT_TRUE(WaitFor([&] { return line->read.size() > 3000; }, 5000));
  // The module goes away; the recording waits for it until it is stopped.
  EXPECT_EQ(sim.Stop(), 0);
  ASSERT_TRUE(WaitFor([&] { return !window.chiCOM[1]->isChecked(); }, 3000));
  EXPECT_TRUE(window.Recording());
  window.StopRecording();
  const Bytes recorded = ReadFile(file);
  EXPECT_EQ(recorded, line->read);
  // Every read has its record, the last one ending the file; the reads came a tick (50 ms)
  // apart, as the simulator's steady stream filled each of them.
  const Times times = ReadTimes(file.string() + ".times");
  ASSERT_GE(times.records.size(), 3u);
  EXPECT_EQ(times.records.back().first, recorded.size());
  std::vector<std::int64_t> spacings;
  for (std::size_t i = 1; i < times.records.size(); ++i) {
    EXPECT_GT(times.records[i].first, times.records[i - 1].first);
    EXPECT_GE(times.records[i].second, times.records[i - 1].second);
    spacings.push_back(times.records[i].second - times.records[i - 1].second);
  }
  std::nth_element(spacings.begin(), spacings.begin() + spacings.size() / 2, spacings.end());
  const std::int64_t median = spacings[spacings.size() / 2];
  EXPECT_GT(median, 30'000'000);
  EXPECT_LT(median, 70'000'000);
  // And that is one unbroken stretch of the simulator's stream of that seed: it sends nothing
  // while no program has its terminal open, so the stretch starts where the viewer opened it.
  const Bytes stream = SimStream(10, 7);
  ASSERT_GE(recorded.size(), 64u);
  const auto start =
      std::search(stream.begin(), stream.end(), recorded.begin(), recorded.begin() + 64);
  ASSERT_NE(start, stream.end());
  ASSERT_LE(recorded.size(), static_cast<std::size_t>(stream.end() - start));
  EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), start));
}

/// Runs the viewer with `arguments` to its end; its exit code and its standard error.
std::pair<int, std::string> RunViewer(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), TOLVANE_VIEWER_PATH);
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  int err[2];
  if (::pipe(err) != 0) return {-1, ""};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  std::string text;
  char chunk[256];
  // A viewer that starts where it should have refused is ended after a while, so that the
  // fault shows as a failure rather than a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (spawned == 0) {
    pollfd in{err[0], POLLIN, 0};
    if (::poll(&in, 1, 100) == 0) {
      if (std::chrono::steady_clock::now() < deadline) continue;
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(err[0], chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return {-1, text};
  return {WEXITSTATUS(status), text};
}

TEST(RecordViewer, BadOptionsGiveOneLineAndExitCode2) {
  TempHome home;
  const std::string noFolder = (home.Path() / "no-folder" / "x.bin").string();
  const Bytes stream = SimStream(1);
  const std::string capture = (home.Path() / "capture.bin").string();
  WriteFile(capture, stream);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--replay", "x.bin", "--speed", "3x"},
       "tolvane: --speed \"3x\" is not a whole factor from 1 to 1000, or max\n"},
      {{"--speed", "4"}, "tolvane: --speed needs --replay\n"},
      {{"--record"}, "tolvane: Missing value after '--record'.\n"},
      {{"--record", noFolder},
       "tolvane: Not recording: " + noFolder + ": No such file or directory\n"},
      {{"--overwrite"}, "tolvane: --overwrite needs --record\n"},
      {{"--record", capture},
       "tolvane: Not recording: " + capture +
           ": the file exists and holds bytes (--overwrite replaces it)\n"},
      {{"--replay", capture, "--record", capture, "--overwrite"},
       "tolvane: Not recording: " + capture + " is the capture being replayed\n"},
  };
  for (const auto& [arguments, line] : cases) {
    SCOPED_TRACE(arguments.front());
    const auto [code, text] = RunViewer(arguments);
    EXPECT_EQ(code, 2);
    // Qt may add its own notes (such as the runtime folder); ours is the last line.
    EXPECT_TRUE(text.size() >= line.size() && text.substr(text.size() - line.size()) == line)
        << text;
  }
  // A refused file is left as it was, with nothing beside it.
  EXPECT_EQ(ReadFile(capture), stream);
  EXPECT_FALSE(fs::exists(capture + ".times"));
}

TEST(RecordViewer, PipeTargetsNeverHoldTheViewer) {
  // Nobody reads the pipe, or a reader holds it open and reads nothing: the viewer starts, and
  // an end signal ends it soon (the writer gives the reader a second).
  for (const bool withReader : {false, true}) {
    SCOPED_TRACE(withReader ? "a reader that reads nothing" : "no reader");
    TempHome home;
    const Bytes stream = SimStream(60);
    const fs::path capture = home.Path() / "capture.bin";
    WriteFile(capture, stream);
    const fs::path fifo = home.Path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = withReader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    std::vector<std::string> args = {TOLVANE_VIEWER_PATH, "--replay", capture.string(),
                                     "--speed",           "16",       "--record",
                                     fifo.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // Long enough to fill the pipe at x16 (184 KB/s) and to be stuck if it were to be.
    QTest::qWait(2000);
    ::kill(pid, SIGTERM);
    int status = 0;
    const bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 8000);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "the viewer did not end on SIGTERM";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (reader >= 0) {
      // What the pipe took is the start of the capture.
      Bytes got(1 << 20);
      const ssize_t n = ::read(reader, got.data(), got.size());
      ASSERT_GT(n, 0);
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, stream.begin()));
      ::close(reader);
    }
  }
}

TEST(RecordViewer, SigtermMidRecordingLeavesTheFileEndingOnWhatWasRead) {
  TempHome home;
  const Bytes stream = SimStream(120);
  const fs::path capture = home.Path() / "capture.bin";
  WriteFile(capture, stream);
  const fs::path out = home.Path() / "out.bin";
  std::vector<std::string> args = {TOLVANE_VIEWER_PATH, "--replay", capture.string(), "--record",
                                   out.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // At x1 and 115200 baud the replay brings 11520 bytes a second.
  const bool grew = WaitFor(
      [&] {
        std::error_code ec;
        return fs::file_size(out, ec) > 5000 && !ec;
      },
      10000);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(grew);
  ASSERT_TRUE(WIFEXITED(status)) << "the viewer did not end by itself";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const Bytes recorded = ReadFile(out);
  ASSERT_GT(recorded.size(), 5000u);
  ASSERT_LT(recorded.size(), stream.size());
  EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), stream.begin()));
}

}  // namespace
}  // namespace tolvane::app
