// The replay port over real files and a hand-driven clock: pacing by rate and speed, the end of
// the file, pause, jumps, files that cannot be read; and the switch between it and the live port.
#include "serial/replay_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>

#include "serial/fake_serial_port.h"
#include "serial/port_switch.h"

namespace tolvane::serial {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class ReplayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolvane-replay-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  /// A file of `size` bytes, byte k = k * 7 + k / 256 (every value, no short period).
  std::string File(std::size_t size, const char* name = "capture.bin") {
    content_.resize(size);
    for (std::size_t k = 0; k < size; ++k) content_[k] = static_cast<std::uint8_t>(k * 7 + k / 256);
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content_.data()), static_cast<long>(size));
    return path.string();
  }

  std::unique_ptr<ReplayPort> Opened(std::size_t size, const std::string& settings, int speed) {
    auto port = std::make_unique<ReplayPort>([this] { return now_; });
    port->SetPortName(File(size));
    EXPECT_TRUE(port->SetSettings(settings));
    port->SetSpeed(speed);
    EXPECT_TRUE(port->Open()) << port->LastError();
    return port;
  }

  Bytes Slice(std::uint64_t from, std::size_t count) const {
    return Bytes(content_.begin() + static_cast<long>(from),
                 content_.begin() + static_cast<long>(from + count));
  }

  fs::path dir_;
  Bytes content_;
  std::uint32_t now_ = 1000;
};

TEST_F(ReplayFixture, EachReadGivesWhatTheLineWouldHaveCarriedTimesTheSpeed) {
  struct Case {
    const char* settings;
    int speed;
    std::uint32_t stepMs;
    std::vector<std::size_t> sizes;  // of the reads, one step apart
  };
  const std::vector<Case> cases = {
      {"115200,n,8,1", 1, 50, {576, 576, 576}},
      {"9600,n,8,1", 1, 50, {48, 48}},
      {"921600,n,8,1", 4, 50, {18432}},
      {"921600,n,8,1", 16, 50, {73728}},
      // 0.84 bytes a step: the fractions add up, nothing is lost or made up.
      {"1200,n,8,1", 1, 7, {0, 1, 1, 1, 1, 1, 0, 1, 1, 1}},
      {"115200,n,8,1", 1, 0, {0, 0}},
      // As fast as the tick allows: the largest block, whatever the time.
      {"9600,n,8,1", ReplayPort::kFastest, 0, {ReplayPort::kMaxBlockBytes}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " x" + std::to_string(c.speed));
    auto port = Opened(600 * 1024, c.settings, c.speed);
    std::uint64_t position = 0;
    for (std::size_t expected : c.sizes) {
      now_ += c.stepMs;
      const Bytes got = port->ReadInput();
      ASSERT_EQ(got.size(), expected);
      EXPECT_EQ(got, Slice(position, expected));
      position += expected;
      EXPECT_EQ(port->Position(), position);
    }
    EXPECT_TRUE(port->PortOpen());
  }
}

TEST_F(ReplayFixture, StalledProgramGetsOneBlockAndThenTheLinePaceAgain) {
  auto port = Opened(2 * 1024 * 1024, "921600,n,8,1", 16);
  now_ += 60000;
  EXPECT_EQ(port->ReadInput().size(), ReplayPort::kMaxBlockBytes);
  now_ += 50;
  EXPECT_EQ(port->ReadInput().size(), 73728u);
}

TEST_F(ReplayFixture, ClockWrapIsOneStepOn) {
  now_ = 0xFFFFFFF0u;
  auto port = Opened(1000, "9600,n,8,1", 1);
  now_ += 100;  // past the wrap
  EXPECT_EQ(port->ReadInput().size(), 96u);
}

TEST_F(ReplayFixture, EndOfFileEndsTheReplayOnceAndDoesNotLoop) {
  auto port = Opened(1000, "115200,n,8,1", 1);
  now_ += 50;
  EXPECT_EQ(port->ReadInput(), Slice(0, 576));
  EXPECT_EQ(port->GetState(), ReplayPort::State::Playing);
  now_ += 50;
  // The read that reaches the end still hands over the last bytes.
  EXPECT_EQ(port->ReadInput(), Slice(576, 424));
  EXPECT_EQ(port->GetState(), ReplayPort::State::Ended);
  EXPECT_FALSE(port->PortOpen());
  EXPECT_EQ(port->EndReason(), ReplayPort::kEndOfFile);
  EXPECT_EQ(port->LastError(), "");
  for (int i = 0; i < 3; ++i) {
    now_ += 50;
    EXPECT_TRUE(port->ReadInput().empty());
  }
  EXPECT_EQ(port->Position(), 1000u);
  // Resume does not restart an ended replay; a jump back does.
  port->Resume();
  EXPECT_FALSE(port->PortOpen());
  port->Seek(900);
  EXPECT_TRUE(port->PortOpen());
  EXPECT_EQ(port->EndReason(), "");
  now_ += 50;
  EXPECT_EQ(port->ReadInput(), Slice(900, 100));
  EXPECT_EQ(port->GetState(), ReplayPort::State::Ended);
}

TEST_F(ReplayFixture, EmptyFileEndsAtTheFirstRead) {
  auto port = Opened(0, "115200,n,8,1", 1);
  now_ += 50;
  EXPECT_TRUE(port->ReadInput().empty());
  EXPECT_EQ(port->GetState(), ReplayPort::State::Ended);
}

TEST_F(ReplayFixture, PauseHoldsThePlaceAndNoTimePassesForIt) {
  auto port = Opened(100000, "115200,n,8,1", 1);
  now_ += 50;
  ASSERT_EQ(port->ReadInput().size(), 576u);
  now_ += 20;  // part of a tick's line time, then the pause
  port->Pause();
  EXPECT_FALSE(port->PortOpen());
  EXPECT_EQ(port->GetState(), ReplayPort::State::Paused);
  now_ += 5000;
  EXPECT_TRUE(port->ReadInput().empty());
  EXPECT_EQ(port->Position(), 576u);
  // A jump while paused moves the place and stays paused.
  port->Seek(2000);
  EXPECT_EQ(port->GetState(), ReplayPort::State::Paused);
  EXPECT_TRUE(port->ReadInput().empty());
  port->Resume();
  EXPECT_TRUE(port->PortOpen());
  now_ += 50;
  EXPECT_EQ(port->ReadInput(), Slice(2000, 576));
}

TEST_F(ReplayFixture, SeekJumpsAndStaysInsideTheFile) {
  auto port = Opened(10000, "115200,n,8,1", 1);
  port->Seek(9000);
  now_ += 50;
  EXPECT_EQ(port->ReadInput(), Slice(9000, 576));
  port->Seek(123456);  // beyond the end: at the end
  EXPECT_EQ(port->Position(), 10000u);
  now_ += 50;
  EXPECT_TRUE(port->ReadInput().empty());
  EXPECT_EQ(port->GetState(), ReplayPort::State::Ended);
}

TEST_F(ReplayFixture, FileThatCannotBeReadGivesTheSystemsReason) {
  struct Case {
    fs::path path;
    const char* reason;
  };
  const fs::path unreadable = dir_ / "locked.bin";
  std::ofstream(unreadable) << "x";
  fs::permissions(unreadable, fs::perms::none);
  std::vector<Case> cases = {
      {dir_ / "missing.bin", "No such file or directory"},
      {dir_, "Is a directory"},
  };
  if (::geteuid() != 0) cases.push_back({unreadable, "Permission denied"});  // root reads all
  for (const Case& c : cases) {
    ReplayPort port([this] { return now_; });
    port.SetPortName(c.path.string());
    EXPECT_FALSE(port.Open());
    EXPECT_FALSE(port.PortOpen());
    EXPECT_EQ(port.GetState(), ReplayPort::State::Closed);
    EXPECT_EQ(port.LastError(), c.reason);
    EXPECT_TRUE(port.ReadInput().empty());
  }
}

TEST_F(ReplayFixture, SendsNothing) {
  auto port = Opened(10, "115200,n,8,1", 1);
  const Bytes command{0xD6, 0x6D, 0x10, 0x10};
  EXPECT_FALSE(port->WriteOutput(command));
  EXPECT_NE(port->LastError(), "");
}

TEST_F(ReplayFixture, SwitchPutsTheReplayInPlaceOfTheLivePortUntilAPortIsChosen) {
  auto fake = std::make_unique<FakeSerialPort>();
  FakeSerialPort& live = *fake;
  PortSwitch line(std::move(fake));
  line.SetPortName("/dev/ttyUSB0");
  ASSERT_TRUE(line.SetSettings("9600,n,8,1"));
  ASSERT_TRUE(line.Open());
  live.Feed(Bytes{1, 2, 3});
  EXPECT_EQ(line.ReadInput(), (Bytes{1, 2, 3}));

  auto replay = std::make_unique<ReplayPort>([this] { return now_; });
  replay->SetPortName(File(1000));
  line.StartReplay(std::move(replay));
  EXPECT_FALSE(live.PortOpen()) << "the live port is closed for the replay";
  EXPECT_EQ(line.Replay()->Settings(), "9600,n,8,1");
  ASSERT_TRUE(line.Open());
  EXPECT_EQ(line.PortName(), (dir_ / "capture.bin").string());
  live.Feed(Bytes{4, 5});
  now_ += 50;
  EXPECT_EQ(line.ReadInput(), Slice(0, 48));
  // Rates reach both ports; the replay follows the rate the menu shows.
  ASSERT_TRUE(line.SetSettings("19200,n,8,1"));
  EXPECT_EQ(line.Replay()->Settings(), "19200,n,8,1");
  EXPECT_EQ(live.Settings(), "19200,n,8,1");
  EXPECT_FALSE(line.SetSettings("fast"));

  // Choosing a port by name ends the replay.
  line.Close();
  line.SetPortName("/dev/ttyUSB1");
  EXPECT_EQ(line.Replay(), nullptr);
  ASSERT_TRUE(line.Open());
  EXPECT_EQ(live.OpenedPortName(), "/dev/ttyUSB1");
  EXPECT_EQ(line.ReadInput(), (Bytes{4, 5}));
}

}  // namespace
}  // namespace tolvane::serial
