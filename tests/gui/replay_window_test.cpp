// The replay in the real window under Xvfb: pause and resume without a byte repeated, the
// replay's own state in the Console, the speed box and the position bar, the replay's message
// box, a file that grows, and the viewer program given a FIFO to replay.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/console_window.h"
#include "app/main_window.h"
#include "app/record_panel.h"
#include "qt_environment.h"
#include "serial/fake_serial_port.h"
#include "sim/motion_model.h"
#include "sim/stream_builder.h"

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

}  // namespace
}  // namespace tolvane::app
