// The replay in the real window under Xvfb: pause and resume without a byte repeated, the
// replay's own state in the Console, the speed box and the position bar, the replay's message
// box, a file that grows, and the viewer program given a FIFO to replay.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "app/console/console_window.h"
#include "app/console/record_panel.h"
#include "app/main/main_window.h"
#include "app/record/mcap_export.h"
#include "qt_environment.h"
#include "record/markers.h"
#include "render/scene.h"
#include "serial/fake_serial_port.h"
#include "serial/replay_place.h"
#include "sim/frame_encoder.h"
#include "sim/motion_model.h"
#include "sim/stream_builder.h"
#include "support/times_file.h"

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::WaitFor;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const Bytes& bytes, bool append = false) {
  std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc))
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

/// The offset of the first byte where `a` and `b` differ (as cmp reports it), or -1.
long FirstDifference(const Bytes& a, const Bytes& b) {
  const auto [at, other] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return at == a.end() && other == b.end() ? -1 : static_cast<long>(at - a.begin());
}

Bytes SimStream(double seconds, std::uint64_t seed = 1) {
  return sim::BuildStream(sim::MotionModel(seed), sim::FrameMix(), seconds);
}

/// One block of a module at 100 frames a second: Angle, Gyro, Acc, Mag and PressTemp, every
/// reading `v`.
Bytes FiveFrames(std::int16_t v) {
  sim::RawReading r;
  for (int a = 0; a < 3; ++a) r.angle[a] = r.gyro[a] = r.acc[a] = r.mag[a] = v;
  r.temperature = v;
  r.pressure = 100000 + v;
  Bytes out;
  for (decode::FrameType type :
       {decode::FrameType::Angle, decode::FrameType::Gyro, decode::FrameType::Acc,
        decode::FrameType::Mag, decode::FrameType::PressTemp}) {
    const Bytes frame = sim::EncodeFrame(type, r);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

/// A 10 s capture with times, one block of `FiveFrames(k)` per read k (from 1): 100 reads
/// 10 ms apart in the first second, then 100 reads 90 ms apart, so that half its time is not
/// half its bytes. The block read at `time` is what a jump to it plays first.
struct TenSeconds {
  Bytes bytes;
  std::vector<testsupport::TimesRecord> records;
  std::int64_t TimeMs(int k) const { return k <= 100 ? 10 * k : 1000 + 90 * (k - 100); }

  explicit TenSeconds(const std::string& path) {
    for (int k = 1; k <= 200; ++k) {
      const Bytes block = FiveFrames(static_cast<std::int16_t>(k));
      bytes.insert(bytes.end(), block.begin(), block.end());
      records.push_back({bytes.size(), TimeMs(k) * 1000000});
    }
    testsupport::WriteCapture(path, bytes, 115200, 0, records);
  }
};

/// The readout texts (both grids, then the axis captions) that `tolvane-decode --ticks` shows
/// after reading bytes [from, to) of `capture` in one read, as a replay that jumped to `from`
/// reads them.
std::vector<std::string> DecoderTexts(const fs::path& capture, std::uint64_t from,
                                      std::uint64_t to) {
  const fs::path part = capture.string() + ".part";
  const Bytes bytes = ReadFile(capture);
  WriteFile(part,
            Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to)));
  const std::string command = std::string(TOLVANE_DECODE_BIN) + " '" + part.string() +
                              "' --ticks " + std::to_string(to - from);
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string last;
  char buffer[8192];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) last = buffer;
  if (pipe) ::pclose(pipe);
  std::vector<std::string> texts;
  const std::size_t grids = last.find("\"grid1\"");
  if (grids == std::string::npos) return texts;
  const std::string cells = last.substr(grids);
  static const QRegularExpression text(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
  for (auto it = text.globalMatch(QString::fromStdString(cells)); it.hasNext();) {
    const std::string t = it.next().captured(1).toStdString();
    if (t != "grid1" && t != "grid2" && t != "captions") texts.push_back(t);
  }
  return texts;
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

/// A temporary folder that is also the user's home and settings folder for the test.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-replay-XXXXXX").string();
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

class ReplayWindowTest : public ::testing::Test {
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
  bool Playing() const {
    return window->Replay() && window->Replay()->GetState() == serial::ReplayPort::State::Playing;
  }
  ConsoleWindow* Console() {
    window->ShowConsole();
    window->console->Refresh();
    return window->console;
  }

  TempHome home;
  serial::FakeSerialPort* port = nullptr;
  std::uint32_t now = 0;
  std::unique_ptr<FrmMain> window;
};

TEST_F(ReplayWindowTest, PausesDeliverEveryByteExactlyOnce) {
  const Bytes stream = SimStream(20, 5);
  const fs::path capture = Capture(stream);
  const fs::path out = home.Path() / "out.bin";
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  ASSERT_TRUE(window->StartRecording(QString::fromStdString(out.string())));
  // Twenty pauses at reads of uneven sizes, so that most of them fall inside a frame; time
  // passes while paused.
  for (int pause = 0; pause < 20; ++pause) {
    Tick(17 + 7 * static_cast<std::uint32_t>(pause));
    ASSERT_TRUE(Playing()) << "pause " << pause;
    window->PauseReplay(true);
    Tick();
    Tick(1000);
    window->PauseReplay(false);
  }
  for (int i = 0; i < 10000 && Playing(); ++i) Tick();
  ASSERT_EQ(window->Replay()->GetState(), serial::ReplayPort::State::Ended);
  window->StopRecording();
  EXPECT_EQ(FirstDifference(ReadFile(out), stream), -1);
  const decode::LinkCounters& counters = window->linkCounters();
  EXPECT_EQ(counters.FailedTotal(), 0u);
  EXPECT_EQ(counters.bytesReceived, stream.size());
  EXPECT_EQ(Console()->lineCounters->item(0, 0)->text(), QString::number(stream.size()));
}

TEST_F(ReplayWindowTest, TenSecondsWithTimesPlayInTenSecondsAndAJumpToFiveShowsFive) {
  const fs::path capture = home.Path() / "ten.bin";
  const TenSeconds ten(capture.string());
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  EXPECT_EQ(Label("ReplayPosition"), "00:00 of 00:10");
  EXPECT_FALSE(
      window->recordPanel->findChild<QLabel*>("ReplayPace")->isVisibleTo(window->recordPanel));
  // x1 by the window's clock: the last block comes 10 s after the start.
  const std::uint32_t start = now;
  for (int i = 0; i < 1000 && Playing(); ++i) Tick();
  ASSERT_EQ(window->Replay()->GetState(), serial::ReplayPort::State::Ended);
  EXPECT_NEAR(static_cast<double>(now - start), 10000.0, 200.0);
  EXPECT_EQ(Label("ReplayPosition"), "00:10 of 00:10");
  EXPECT_EQ(window->linkCounters().bytesReceived, ten.bytes.size());

  // Half the bar is 5 s, not half the bytes: the next block is the one read at 5.05 s.
  window->SeekReplay(0.0);
  for (int i = 0; i < 20; ++i) Tick();  // to 1 s
  window->SeekReplay(0.5);
  EXPECT_EQ(Label("ReplayPosition"), "00:05 of 00:10");
  const int block = 145;  // read at 1 s + 45 x 90 ms
  ASSERT_EQ(ten.TimeMs(block), 5050);
  const std::uint64_t begin = ten.records[block - 2].end, end = ten.records[block - 1].end;
  EXPECT_EQ(window->Replay()->Position(), begin);
  Tick();
  ASSERT_EQ(window->Replay()->Position(), end);
  const std::vector<std::string> decoded = DecoderTexts(capture, begin, end);
  ASSERT_FALSE(decoded.empty());
  EXPECT_EQ(WindowTexts(*window), decoded);
  EXPECT_NE(std::find(decoded.begin(), decoded.end(), "X: 145"), decoded.end())
      << "the texts show the readings of the block at 5.05 s";
}

TEST_F(ReplayWindowTest, PausedOrEndedReplayIsItsOwnStateInTheConsole) {
  const QString capture = QString::fromStdString((home.Path() / "ten.bin").string());
  const TenSeconds ten(capture.toStdString());
  const fs::path plain = Capture(SimStream(20));
  struct Case {
    QString file;
    QString paused;  // the Line section's text while paused
    QString ended;
  };
  const std::vector<Case> cases = {
      {capture, "replay paused at 00:03 of 00:10", "replay ended at 00:10 of 00:10"},
      {QString::fromStdString(plain.string()),
       QStringLiteral("replay paused at 34560 of %1 bytes").arg(fs::file_size(plain)),
       QStringLiteral("replay ended at %1 of %1 bytes").arg(fs::file_size(plain))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    ASSERT_TRUE(window->StartReplay(c.file));
    ConsoleWindow* console = Console();
    EXPECT_FALSE(console->findRate->isEnabled());
    EXPECT_FALSE(console->sendButton->isEnabled());
    EXPECT_TRUE(console->sendButton->toolTip().startsWith("A replay sends nothing"));
    EXPECT_TRUE(console->findRate->toolTip().startsWith("Find rate is for a live port"));
    EXPECT_TRUE(console->rateProgress->text().startsWith("Find rate is for a live port"));
    for (int i = 0; i < 60; ++i) Tick();  // 3 s
    window->PauseReplay(true);
    console->Refresh();
    EXPECT_EQ(console->portState->text().toStdString(), (c.file + ": " + c.paused).toStdString());
    EXPECT_EQ(console->diagnosis->text().toStdString(),
              "the replay is paused: nothing is read until it resumes");
    console->FindRate();
    EXPECT_TRUE(console->rateProgress->text().startsWith("Find rate is for a live port"));
    window->PauseReplay(false);
    for (int i = 0; i < 1000 && Playing(); ++i) Tick();
    console->Refresh();
    EXPECT_EQ(console->portState->text().toStdString(), (c.file + ": " + c.ended).toStdString());
  }
  // A port chosen again: Find rate and Send are the port's once more.
  window->chiCOM[0]->trigger();
  ConsoleWindow* console = Console();
  EXPECT_TRUE(console->findRate->isEnabled());
  EXPECT_TRUE(console->sendButton->isEnabled());
  EXPECT_FALSE(console->sendButton->toolTip().startsWith("A replay"));
  EXPECT_FALSE(console->rateProgress->text().startsWith("Find rate is for a live port"));
}

TEST_F(ReplayWindowTest, CaptureWithoutTimesSaysItIsPacedAtTheLineRate) {
  const fs::path capture = Capture(SimStream(2));
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  auto* pace = window->recordPanel->findChild<QLabel*>("ReplayPace");
  EXPECT_EQ(pace->text(), "no times: paced at the line rate");
  EXPECT_TRUE(pace->isVisibleTo(window->recordPanel));
  Tick();
  EXPECT_EQ(window->Replay()->Position(), 576u) << "115200 baud, x1, 50 ms";
  EXPECT_TRUE(Label("ReplayPosition").startsWith("576 of "));
  // A times file that is not one: the reason, and the same pace.
  testsupport::WriteFileBytes(capture.string() + ".times", std::string("not a times file"));
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  EXPECT_TRUE(pace->text().startsWith("no times: '")) << pace->text().toStdString();
  EXPECT_TRUE(pace->text().endsWith("; paced at the line rate")) << pace->text().toStdString();
}

// Times that break at 5.5 s (the records after it start again, as another capture's): the
// panel says where the times end, the length covers the rest at the line rate, a jump to the
// end of the bar reaches it, and every byte is played.
TEST_F(ReplayWindowTest, TimesThatBreakAreShownAndTheWholeCaptureIsPlayed) {
  const fs::path capture = home.Path() / "ten.bin";
  TenSeconds ten(capture.string());
  for (std::size_t k = 150; k < ten.records.size(); ++k) ten.records[k].timeNs -= 5'000'000'000;
  testsupport::WriteCapture(capture.string(), ten.bytes, 115200, 0, ten.records);
  const std::uint64_t at = ten.records[149].end, size = ten.bytes.size();
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  auto* pace = window->recordPanel->findChild<QLabel*>("ReplayPace");
  EXPECT_EQ(pace->text().toStdString(), "times end at byte " + std::to_string(at) + " of " +
                                            std::to_string(size) +
                                            " (a record goes back in time); the rest paced at "
                                            "the line rate");
  EXPECT_TRUE(pace->isVisibleTo(window->recordPanel));
  // 5.5 s with times, then the rest at 11,520 bytes a second.
  const std::int64_t length =
      5'500'000'000 + static_cast<std::int64_t>((size - at) * 10'000'000'000ull / 115200);
  EXPECT_EQ(Label("ReplayPosition").toStdString(), "00:00 of " + serial::ClockText(length));
  window->SeekReplay(1.0);
  EXPECT_EQ(Label("ReplayPosition").toStdString(),
            serial::ClockText(length) + " of " + serial::ClockText(length));
  window->SeekReplay(0.0);
  for (int i = 0; i < 1000 && Playing(); ++i) Tick();
  EXPECT_EQ(window->linkCounters().bytesReceived, size);
}

TEST_F(ReplayWindowTest, ConsoleShowsTheLiveLinesMeasuredRatesAndGaps) {
  window->chiCOM[0]->trigger();  // COM1
  ASSERT_TRUE(port->PortOpen());
  ConsoleWindow* console = Console();
  EXPECT_EQ(console->frameRates->text(), "Measured frames per second: none yet");
  // Five frames a tick: each type at 20 a second, steady for 5 s.
  for (int t = 0; t < 100; ++t) {
    port->Feed(FiveFrames(1));
    Tick();
  }
  console->Refresh();
  const std::string steady = console->frameRates->text().toStdString();
  // Frames bunched in a read are spread back over it at the line's byte rate, so that the
  // whole seconds counted may differ by one frame.
  for (const char* type : {"Angle", "Gyro", "Acc", "Mag", "PressTemp"}) {
    EXPECT_TRUE(
        QRegularExpression(QString::fromUtf8(type) + QStringLiteral(" 20\\.0 \u00b10\\.[0-5]/s"))
            .match(QString::fromStdString(steady))
            .hasMatch())
        << type << ": " << steady;
  }
  EXPECT_NE(steady.find("Gaps: 0"), std::string::npos) << steady;
  // A second of silence, then the module again: one gap of each type.
  for (int t = 0; t < 20; ++t) Tick();
  for (int t = 0; t < 40; ++t) {
    port->Feed(FiveFrames(1));
    Tick();
  }
  console->Refresh();
  EXPECT_NE(console->frameRates->text().toStdString().find("Gaps: 5"), std::string::npos)
      << console->frameRates->text().toStdString();
  // The counters' own texts are as they were.
  EXPECT_EQ(console->frameCounters->item(1, 0)->text(), "140");
}

TEST_F(ReplayWindowTest, ChartExportHasTheRowsTimesWhereTheReplayKnowsThem) {
  const fs::path capture = home.Path() / "ten.bin";
  const TenSeconds ten(capture.string());
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  for (int i = 0; i < 20; ++i) Tick();  // 1 s: a row a tick, each ended by a read
  const int rows = window->history().sampleIndex;
  ASSERT_GE(rows, 20);
  const fs::path csv = home.Path() / "chart.csv";
  ASSERT_TRUE(window->ExportChart(QString::fromStdString(csv.string())));
  std::ifstream in(csv);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(rows) + 1);
  EXPECT_EQ(lines[0].rfind("row,time_s,angle_x_deg,", 0), 0u) << lines[0];
  // The read at 50 ms ends with the block read at 50 ms; every later row a read later.
  EXPECT_EQ(lines[1].rfind("0,0.050000000,", 0), 0u) << lines[1];
  EXPECT_EQ(lines[20].rfind("19,1.000000000,", 0), 0u) << lines[20];
}

TEST_F(ReplayWindowTest, McapExportOfTheReplayedCaptureRunsBesideTheWindowAndCancels) {
  const fs::path capture = home.Path() / "ten.bin";
  const TenSeconds ten(capture.string());
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  QTest::mouseClick(window->recordPanel->findChild<QPushButton*>("ExportMcap"), Qt::LeftButton);
  auto* dialog = window->findChild<QFileDialog*>("mcapSaveDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->selectedFiles().value(0).toStdString(), (home.Path() / "ten.mcap").string());
  const fs::path out = home.Path() / "out.mcap";
  dialog->selectFile(QString::fromStdString(out.string()));
  static_cast<QDialog*>(dialog)->accept();
  ASSERT_NE(window->findChild<McapExport*>("mcapExport"), nullptr);
  // The tick goes on while it runs.
  Tick();
  QMessageBox* result = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    result = window->findChild<QMessageBox*>("mcapResult");
    return result && result->isVisible();
  }));
  EXPECT_EQ(result->text().toStdString(),
            "Exported 1,200 messages to " + out.string() +
                " (Angle 200, Gyro 200, Acc 200, Mag 200, PressTemp 200, raw blocks 200).");
  EXPECT_GT(fs::file_size(out), 0u);
  EXPECT_TRUE(WaitFor([&] { return window->findChild<McapExport*>("mcapExport") == nullptr; }));

  // Cancelled: nothing kept, and said so.
  Bytes big;
  for (int k = 0; k < 40000; ++k) {
    const Bytes block = FiveFrames(static_cast<std::int16_t>(k));
    big.insert(big.end(), block.begin(), block.end());
  }
  const fs::path large = Capture(big, "large.bin");
  const fs::path cancelled = home.Path() / "cancelled.mcap";
  auto* job = new McapExport(QString::fromStdString(large.string()),
                             QString::fromStdString(cancelled.string()), 115200, window.get());
  std::optional<mcap::CaptureExportResult> cancelledResult;
  QObject::connect(
      job, &McapExport::Finished,
      [&](const mcap::CaptureExportResult& r, const QString&) { cancelledResult = r; });
  EXPECT_TRUE(job->Progress()->isVisible());
  emit job->Progress()->canceled();  // as its Cancel button does
  ASSERT_TRUE(WaitFor([&] { return cancelledResult.has_value(); }, 10000));
  const mcap::CaptureExportResult ended = *cancelledResult;
  EXPECT_EQ(ended.end, mcap::CaptureExportResult::End::Cancelled);
  EXPECT_EQ(McapExport::ResultText(ended, {}), "The export was cancelled; nothing was kept.");
  EXPECT_FALSE(fs::exists(cancelled));

  // A cancel that comes once the file is written whole cannot unwrite it: the result says it
  // was exported. (The UI thread waits here without taking the export's end.)
  const fs::path late = home.Path() / "late.mcap";
  auto* written = new McapExport(QString::fromStdString(capture.string()),
                                 QString::fromStdString(late.string()), 115200, window.get());
  std::optional<mcap::CaptureExportResult> lateResult;
  QObject::connect(written, &McapExport::Finished,
                   [&](const mcap::CaptureExportResult& r, const QString&) { lateResult = r; });
  for (int i = 0; i < 60000 && !fs::exists(late); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(fs::exists(late));
  written->Cancel();
  ASSERT_TRUE(WaitFor([&] { return lateResult.has_value(); }, 10000));
  EXPECT_EQ(lateResult->end, mcap::CaptureExportResult::End::Done);
  EXPECT_TRUE(McapExport::ResultText(*lateResult, {}).startsWith("Exported 1,200 messages"));
  EXPECT_GT(fs::file_size(late), 0u);

  // A capture that cannot be read: the reason.
  mcap::CaptureExportResult failed;
  failed.error = "cannot open 'x.bin': No such file or directory";
  EXPECT_EQ(McapExport::ResultText(failed, {}),
            "Cannot export: cannot open 'x.bin': No such file or directory");
}

// The save dialog's file type chooses the messages and the compression; the default is JSON
// messages in zstd chunks, and any other type (All files) the same.
TEST_F(ReplayWindowTest, McapExportTakesTheProfileAndCompressionFromTheFileType) {
  const QStringList filters = McapFilters();
  ASSERT_EQ(filters.size(), 5);
  struct Case {
    int filter;
    mcap::Profile profile;
    mcap::Compression compression;
  };
  const std::vector<Case> cases = {
      {0, mcap::Profile::Json, mcap::Compression::Zstd},
      {1, mcap::Profile::Ros2, mcap::Compression::Zstd},
      {2, mcap::Profile::Json, mcap::Compression::None},
      {3, mcap::Profile::Ros2, mcap::Compression::None},
      {4, mcap::Profile::Json, mcap::Compression::Zstd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(filters[c.filter].toStdString());
    const McapChoice choice = McapChoiceOf(filters[c.filter]);
    EXPECT_EQ(choice.profile, c.profile);
    EXPECT_EQ(choice.compression, c.compression);
  }

  // Through the dialog: ROS 2 messages, zstd chunks.
  const fs::path capture = home.Path() / "ten.bin";
  const TenSeconds ten(capture.string());
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  QTest::mouseClick(window->recordPanel->findChild<QPushButton*>("ExportMcap"), Qt::LeftButton);
  auto* dialog = window->findChild<QFileDialog*>("mcapSaveDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->selectedNameFilter(), filters[0]);
  const fs::path out = home.Path() / "ros2.mcap";
  dialog->selectNameFilter(filters[1]);
  dialog->selectFile(QString::fromStdString(out.string()));
  static_cast<QDialog*>(dialog)->accept();
  QMessageBox* result = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    result = window->findChild<QMessageBox*>("mcapResult");
    return result && result->isVisible();
  }));
  // An Imu for the first Angle frame, then one per Gyro frame; /tf per Angle frame, Mag,
  // pressure and temperature per frame, and the link totals: 201 + 4 × 200 + 1.
  EXPECT_EQ(result->text().toStdString(),
            "Exported 1,002 ROS 2 messages to " + out.string() +
                " (Angle 200, Gyro 200, Acc 200, Mag 200, PressTemp 200).");
  const Bytes bytes = ReadFile(out);
  const std::string file(bytes.begin(), bytes.end());
  EXPECT_NE(file.find("sensor_msgs/msg/Imu"), std::string::npos);
  EXPECT_NE(file.find("zstd"), std::string::npos);
  EXPECT_EQ(file.find("/raw"), std::string::npos);
}

/// The stats line's "markers" member that `tolvane-decode --stats` prints for `capture`, or "".
std::string DecoderMarkers(const fs::path& capture) {
  const std::string command =
      std::string(TOLVANE_DECODE_BIN) + " '" + capture.string() + "' --stats 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string last;
  char buffer[1 << 16];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) last = buffer;
  if (pipe) ::pclose(pipe);
  const std::size_t at = last.find("\"markers\":");
  return at == std::string::npos ? std::string() : last.substr(at, last.rfind(']') + 1 - at);
}

std::string ReadText(const fs::path& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Marks made while replaying and recording the replay: the recording's markers file has them at
// once at the recording's time; the capture's only once saved, at the replay's position; a
// replay of it shows them on the position bar with their texts as tool tips, and the decoder
// lists both files' markers.
TEST_F(ReplayWindowTest, MarkersRoundTripThroughRecordingSavingReplayAndTheDecoder) {
  const fs::path capture = home.Path() / "ten.bin";
  const TenSeconds ten(capture.string());
  const fs::path recording = home.Path() / "rec.bin";
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  now = 1000;  // the recording starts at 1 s of the viewer's clock
  ASSERT_TRUE(window->StartRecording(QString::fromStdString(recording.string())));
  auto* text = window->recordPanel->findChild<QLineEdit*>("MarkText");
  auto* save = window->recordPanel->findChild<QPushButton*>("SaveMarkers");
  ASSERT_TRUE(text && save);
  EXPECT_FALSE(save->isEnabled());
  for (int k = 0; k < 30; ++k) Tick();  // 1.5 s of the replay
  const std::int64_t firstAt = window->Replay()->PlayedNs();
  ASSERT_GT(firstAt, 0);
  // The text field's Enter marks with its text; M elsewhere marks without one.
  text->setFocus();
  QTest::keyClicks(text, QStringLiteral("tapped \"it\" "));
  text->insert(QString::fromUtf8("\u00fc"));  // typed text beyond ASCII
  QTest::keyClick(text, Qt::Key_Return);
  EXPECT_TRUE(text->text().isEmpty());
  EXPECT_EQ(Label("MarkMessage").toStdString(),
            "Marked 0:01.500 tapped \"it\" \u00fc in the recording. Marked " +
                QStringLiteral("0:%1")
                    .arg(firstAt / 1000000 / 1000.0, 6, 'f', 3, QChar('0'))
                    .toStdString() +
                " tapped \"it\" \u00fc in the replay: Save markers keeps it beside the capture.");
  for (int k = 0; k < 20; ++k) Tick();
  const std::int64_t secondAt = window->Replay()->PlayedNs();
  // In the field M is a letter of the text; elsewhere it marks.
  QTest::keyClick(text, Qt::Key_M);
  EXPECT_EQ(text->text(), "m");
  text->clear();
  text->clearFocus();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_M);
  EXPECT_EQ(window->ReplayMarkers().size(), 2u);
  EXPECT_EQ(ReadText(recording.string() + ".markers"),
            "tolvane-markers 1\n1500000000\ttapped \"it\" \xC3\xBC\n2500000000\t\n");
  EXPECT_FALSE(fs::exists(capture.string() + ".markers"));  // not before it is saved
  EXPECT_TRUE(save->isEnabled());
  EXPECT_EQ(save->text(), "Save markers (2)");

  QTest::mouseClick(save, Qt::LeftButton);
  const std::string saved = "tolvane-markers 1\n" + std::to_string(firstAt) +
                            "\ttapped \"it\" \xC3\xBC\n" + std::to_string(secondAt) + "\t\n";
  EXPECT_EQ(ReadText(capture.string() + ".markers"), saved);
  EXPECT_FALSE(save->isEnabled());
  window->StopRecording();

  // A new replay of the capture: its markers on the position bar, each with its tool tip.
  window->EndReplay();
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  Tick();
  const auto& ticks = window->recordPanel->MarkerTicks();
  ASSERT_EQ(ticks.size(), 2u);
  const double length = static_cast<double>(window->Replay()->DurationNs());
  EXPECT_DOUBLE_EQ(ticks[0].first, static_cast<double>(firstAt) / length);
  EXPECT_DOUBLE_EQ(ticks[1].first, static_cast<double>(secondAt) / length);
  EXPECT_TRUE(ticks[0].second.endsWith(QString::fromUtf8(" tapped \"it\" \u00fc")));
  auto* slider = window->recordPanel->findChild<QSlider*>("ReplaySlider");
  ASSERT_NE(slider, nullptr);
  window->ShowConsole();
  ASSERT_TRUE(WaitFor([&] { return slider->isVisible(); }));
  QStringList tips;
  for (int x = 0; x < slider->width(); ++x) {
    QHelpEvent help(QEvent::ToolTip, QPoint(x, slider->height() / 2),
                    slider->mapToGlobal(QPoint(x, slider->height() / 2)));
    QCoreApplication::sendEvent(slider, &help);
    if (QToolTip::isVisible() && !tips.contains(QToolTip::text())) tips << QToolTip::text();
  }
  EXPECT_EQ(tips, (QStringList{ticks[0].second, ticks[1].second}));
  EXPECT_EQ(Label("MarkMessage"), "2 marker(s) in the capture.");
  // On the chart too, each at the row its replayed time reaches (after the rows that the marks
  // made before put there).
  const std::size_t before = window->CurrentSceneInput().markerRows.size();
  EXPECT_EQ(before, 2u);
  std::vector<std::int64_t> reachedAt;
  for (int k = 0; k < 80; ++k) {
    Tick();
    const auto rows = window->CurrentSceneInput().markerRows;
    if (rows.size() > before + reachedAt.size()) {
      EXPECT_EQ(rows.back(), window->history().sampleIndex - 1);
      reachedAt.push_back(window->Replay()->LastByteTimeNs().value_or(-1));
    }
  }
  ASSERT_EQ(reachedAt.size(), 2u);
  // The first read whose time reaches the marker's (after 1 s the capture's reads are 90 ms apart).
  EXPECT_GE(reachedAt[0], firstAt);
  EXPECT_LT(reachedAt[0], firstAt + 90'000'000);
  EXPECT_GE(reachedAt[1], secondAt);
  EXPECT_LT(reachedAt[1], secondAt + 90'000'000);

  // Every program reads them: the decoder lists both files' markers.
  EXPECT_EQ(DecoderMarkers(recording), R"("markers":[{"time_s":1.500000000,"text":"tapped \"it\" )"
                                       "\xC3\xBC"
                                       R"("},{"time_s":2.500000000,"text":""}])");
  EXPECT_EQ(DecoderMarkers(capture), "\"markers\":[" +
                                         record::MarkerJson({firstAt, "tapped \"it\" \xC3\xBC"}) +
                                         "," + record::MarkerJson({secondAt, ""}) + "]");

  // The viewer's MCAP export counts them.
  mcap::CaptureExportResult exported =
      mcap::ExportCaptureToMcap(capture.string(), (home.Path() / "ten.mcap").string());
  EXPECT_EQ(exported.markers, 2u);
  EXPECT_TRUE(McapExport::ResultText(exported, QStringLiteral("ten.mcap"))
                  .endsWith(QStringLiteral(", raw blocks 200, markers 2).")))
      << McapExport::ResultText(exported, QStringLiteral("ten.mcap")).toStdString();

  // A broken markers file is said, and no tick is drawn.
  WriteFile(capture.string() + ".markers", Bytes{'x', '\n'});
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  EXPECT_TRUE(window->recordPanel->MarkerTicks().empty());
  EXPECT_EQ(Label("MarkMessage").toStdString(),
            "Markers not shown: '" + capture.string() +
                ".markers' is not a markers file (its first line is not 'tolvane-markers 1').");
  exported = mcap::ExportCaptureToMcap(capture.string(), (home.Path() / "ten.mcap").string());
  EXPECT_EQ(exported.markers, 0u);
  EXPECT_TRUE(McapExport::ResultText(exported, QStringLiteral("ten.mcap"))
                  .endsWith(QStringLiteral(" Markers left out: '") +
                            QString::fromStdString(capture.string()) +
                            QStringLiteral(".markers' is not a markers file (its first line is not "
                                           "'tolvane-markers 1').")));
}

// The Mark button is there only with something to mark, and what a mark lost says is shown; the
// texts of every case are the controller's (app_record_test).
TEST_F(ReplayWindowTest, MarksThatAreNotKeptAreSaid) {
  auto* mark = window->recordPanel->findChild<QPushButton*>("Mark");
  ASSERT_NE(mark, nullptr);
  EXPECT_FALSE(mark->isEnabled());  // nothing open
  const fs::path capture = home.Path() / "ten.bin";
  const TenSeconds ten(capture.string());
  ASSERT_TRUE(window->StartReplay(QString::fromStdString(capture.string())));
  Tick();
  EXPECT_TRUE(mark->isEnabled());
  QTest::mouseClick(mark, Qt::LeftButton);
  window->EndReplay();
  EXPECT_EQ(Label("MarkMessage"), "The replay ended: 1 marker(s) not saved were dropped.");
  EXPECT_FALSE(fs::exists(capture.string() + ".markers"));
}

TEST(ReplayControls, SpeedBoxShowsTheSpeedInForceAndAClickInTheGrooveJumpsThere) {
  RecordPanel panel;
  panel.resize(800, 200);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  auto* speed = panel.findChild<QComboBox*>("ReplaySpeed");
  auto* slider = panel.findChild<QSlider*>("ReplaySlider");
  ReplayView view;
  view.active = true;
  view.file = "/tmp/b.bin";
  view.size = 10000;
  // Every speed in force shows, one the list does not offer too (--speed 7), and the list
  // goes back to its own four once it is no longer in force.
  const std::vector<std::pair<int, QString>> speeds = {{7, QString::fromUtf8("\u00d77")},
                                                       {4, QString::fromUtf8("\u00d74")},
                                                       {1000, QString::fromUtf8("\u00d71000")},
                                                       {0, "fastest"},
                                                       {16, QString::fromUtf8("\u00d716")}};
  for (const auto& [value, text] : speeds) {
    view.speed = value;
    panel.ShowReplay(view);
    EXPECT_EQ(speed->currentText(), text);
    const bool listed = value == 4 || value == 0 || value == 16;
    EXPECT_EQ(speed->count(), listed ? 4 : 5);
  }
  QSignalSpy speedSpy(&panel, &RecordPanel::speedChosen);
  view.speed = 7;
  panel.ShowReplay(view);
  emit speed->activated(speed->currentIndex());
  ASSERT_EQ(speedSpy.count(), 1);
  EXPECT_EQ(speedSpy.at(0).at(0).toInt(), 7);

  // A click in the groove at three quarters: one jump, to three quarters (not a page on).
  QSignalSpy seekSpy(&panel, &RecordPanel::seekRequested);
  QStyleOptionSlider option;
  option.initFrom(slider);
  const QPoint at(slider->width() * 3 / 4, slider->height() / 2);
  QTest::mouseClick(slider, Qt::LeftButton, {}, at);
  ASSERT_EQ(seekSpy.count(), 1);
  EXPECT_NEAR(seekSpy.at(0).at(0).toDouble(), 0.75, 0.03);

  // With times the bar and its text are in time.
  view.hasTimes = true;
  view.playedNs = 192'000'000'000;
  view.durationNs = 600'000'000'000;
  panel.ShowReplay(view);
  EXPECT_EQ(panel.findChild<QLabel*>("ReplayPosition")->text(), "03:12 of 10:00");
  EXPECT_EQ(slider->value(), RecordPanel::kSliderSteps * 32 / 100);
}

TEST(ReplayRealWindow, TimesAreKeptByTheRealClockAndTimer) {
  // The window as the program makes it: its own monotonic clock, Timer1 ticking by itself.
  TempHome home;
  const fs::path capture = home.Path() / "two.bin";
  Bytes bytes;
  std::vector<testsupport::TimesRecord> records;
  for (int k = 1; k <= 40; ++k) {  // a block every 50 ms for 2 s
    const Bytes block = FiveFrames(static_cast<std::int16_t>(k));
    bytes.insert(bytes.end(), block.begin(), block.end());
    records.push_back({bytes.size(), std::int64_t{k} * 50'000'000});
  }
  testsupport::WriteCapture(capture.string(), bytes, 115200, 0, records);
  FrmMainOptions options;
  options.port = std::make_unique<serial::FakeSerialPort>();
  options.systemPorts = std::vector<serial::SystemPort>{};
  FrmMain window(std::move(options));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.StartReplay(QString::fromStdString(capture.string())));
  ASSERT_TRUE(WaitFor(
      [&] { return window.Replay()->GetState() == serial::ReplayPort::State::Ended; }, 10000));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("ms", static_cast<int>(seconds * 1000));
  // Never before the last block's time; late by at most a few ticks on a busy machine.
  EXPECT_GE(seconds, 2.0);
  EXPECT_LT(seconds, 2.5);
  EXPECT_EQ(window.linkCounters().bytesReceived, bytes.size());
}

TEST(ReplayViewer, FifoWithNoWriterNeitherHoldsTheStartNorTheEndSignal) {
  TempHome home;
  const fs::path fifo = home.Path() / "fifo.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> args = {TOLVANE_VIEWER_PATH, "--replay", fifo.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // Time to start and show the replay's message box; an open that waited for a writer would
  // still be waiting, deaf to SIGTERM.
  QTest::qWait(1500);
  ::kill(pid, SIGTERM);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) QTest::qWait(50);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "the viewer did not end on SIGTERM";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tolvane::app
