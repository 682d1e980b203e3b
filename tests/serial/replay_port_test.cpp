// The replay port over real files and a hand-driven clock: pacing by rate and speed, the end of
// the file, pause, jumps, files that cannot be read; and the switch between it and the live port.
#include "serial/replay_port.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>

#include "serial/fake_serial_port.h"
#include "serial/port_switch.h"
#include "serial/replay_place.h"
#include "support/times_file.h"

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
      // A FIFO with no writer: refused at once, never waited on.
      {dir_ / "fifo", ReplayPort::kNotAFile},
  };
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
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

TEST_F(ReplayFixture, FileThatGrowsIsPlayedOnAndOneThatShrankEndsWithANote) {
  // 576 bytes a read at 115200 baud.
  auto port = Opened(1000, "115200,n,8,1", 1);
  const std::string path = port->PortName();
  now_ += 50;
  ASSERT_EQ(port->ReadInput(), Slice(0, 576));
  const Bytes first = content_;
  File(1500);  // the same bytes and 500 more, as a recording still being written adds them
  now_ += 50;
  EXPECT_EQ(port->ReadInput(), Slice(576, 576));
  now_ += 50;
  EXPECT_EQ(port->ReadInput(), Slice(1152, 348));
  EXPECT_EQ(port->GetState(), ReplayPort::State::Ended);
  EXPECT_EQ(port->EndReason(), ReplayPort::kEndOfFile);

  port->Seek(0);
  now_ += 50;
  ASSERT_EQ(port->ReadInput().size(), 576u);
  fs::resize_file(path, 300);
  now_ += 50;
  EXPECT_TRUE(port->ReadInput().empty());
  EXPECT_EQ(port->GetState(), ReplayPort::State::Ended);
  EXPECT_EQ(port->EndReason(),
            "the file shrank to 300 bytes while it played; played up to byte 576");
}

/// A capture with times: `blocks` blocks of `blockBytes` bytes, block k (from 1) read at
/// k * `periodMs`, plus `stall` ms more for blocks after `stallAfter`.
struct TimedCapture {
  int blocks = 200;
  std::size_t blockBytes = 100;
  std::int64_t periodMs = 50;
  int stallAfter = 0;
  std::int64_t stallMs = 0;
  /// Blocks after `breakAfter` (0: none) are timed from `breakToNs` on, a period apart.
  int breakAfter = 0;
  std::int64_t breakToNs = 0;
};

class TimedReplay : public ReplayFixture {
 protected:
  std::unique_ptr<ReplayPort> OpenTimed(const TimedCapture& c, int speed,
                                        const char* openAs = "timed.bin") {
    const std::string path = File(static_cast<std::size_t>(c.blocks) * c.blockBytes, "timed.bin");
    std::vector<testsupport::TimesRecord> records;
    for (int k = 1; k <= c.blocks; ++k) {
      const std::int64_t ms = k * c.periodMs + (c.stallAfter && k > c.stallAfter ? c.stallMs : 0);
      const std::int64_t ns = c.breakAfter && k > c.breakAfter
                                  ? c.breakToNs + (k - c.breakAfter) * c.periodMs * 1000000
                                  : ms * 1000000;
      records.push_back({static_cast<std::uint64_t>(k) * c.blockBytes, ns});
    }
    testsupport::WriteFileBytes(path + ".times", testsupport::TimesFileBytes(115200, 0, records));
    auto port = std::make_unique<ReplayPort>([this] { return now_; });
    port->SetPortName((dir_ / openAs).string());
    port->SetSpeed(speed);
    EXPECT_TRUE(port->Open()) << port->LastError();
    EXPECT_TRUE(port->HasTimes());
    return port;
  }

  /// Reads every `stepMs` until the replay ends; the clock's time from the open to the end,
  /// in ms, and every byte read in order.
  std::pair<std::uint32_t, Bytes> PlayToEnd(ReplayPort& port, std::uint32_t stepMs) {
    const std::uint32_t start = now_;
    Bytes read;
    for (int i = 0; i < 100000 && port.GetState() == ReplayPort::State::Playing; ++i) {
      now_ += stepMs;
      const Bytes got = port.ReadInput();
      read.insert(read.end(), got.begin(), got.end());
    }
    return {now_ - start, read};
  }
};

TEST_F(TimedReplay, TenSecondsOfCapturePlayInTenSecondsAtTheRecordedPace) {
  struct Case {
    int speed;
    std::uint32_t stepMs;
    std::uint32_t expectMs;
    std::uint32_t toleranceMs;
  };
  const std::vector<Case> cases = {
      {1, 50, 10000, 200},
      {1, 33, 10000, 200},
      {1, 250, 10000, 250},
      {4, 50, 2500, 50},
      {16, 50, 625, 50},
      // As fast as the tick allows: the 20,000 bytes in the first read.
      {ReplayPort::kFastest, 50, 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("x" + std::to_string(c.speed) + " every " + std::to_string(c.stepMs) + " ms");
    auto port = OpenTimed({}, c.speed);
    EXPECT_EQ(port->DurationNs(), 10'000'000'000);
    const auto [ms, read] = PlayToEnd(*port, c.stepMs);
    EXPECT_NEAR(ms, c.expectMs, c.toleranceMs);
    EXPECT_EQ(read, content_) << "every byte once, in order";
    EXPECT_EQ(port->EndReason(), ReplayPort::kEndOfFile);
    EXPECT_EQ(port->PlayedNs(), port->DurationNs());
  }
}

// Times that break half way (another capture's times, or a jump by 9e18 ns): the length is the
// timed 5 s plus the 10,000 bytes after the break at 115200 baud, the whole file plays in that
// time, and every second of it can be reached.
TEST_F(TimedReplay, TimesThatBreakGiveTheRestItsTimeAtTheLineRate) {
  struct Case {
    const char* name;
    std::int64_t breakToNs;
    const char* reason;
  };
  const std::int64_t length = 5'000'000'000 + 868'055'555;  // 10,000 bytes: 0.868 s
  for (const Case& c : {Case{"another capture's times", 0, "a record goes back in time"},
                        Case{"a jump by 9e18 ns", 9'000'000'000'000'000'000,
                             "a time beyond any recording's length"}}) {
    SCOPED_TRACE(c.name);
    auto port = OpenTimed({.breakAfter = 100, .breakToNs = c.breakToNs}, 1);
    ASSERT_TRUE(port->SetSettings("115200,n,8,1"));
    EXPECT_EQ(port->TimesNote(),
              std::string("times end at byte 10000 of 20000 (") + c.reason + ")");
    EXPECT_EQ(ReplayPaceText(*port), port->TimesNote() + "; the rest paced at the line rate");
    EXPECT_EQ(port->DurationNs(), length);
    EXPECT_EQ(ReplayPlaceText(*port), "00:00 of 00:05");
    // Every second reachable: the time played is the one asked for, the place after the break
    // where the line rate has reached.
    for (std::int64_t second = 0; second <= 5; ++second) {
      port->SeekTime(second * 1'000'000'000);
      EXPECT_EQ(port->PlayedNs(), second * 1'000'000'000);
    }
    port->SeekTime(5'500'000'000);
    EXPECT_EQ(port->PlayedNs(), 5'500'000'000);
    EXPECT_EQ(port->Position(), 10000u + 5760u);  // 0.5 s at 11,520 bytes a second
    EXPECT_EQ(port->LastByteTimeNs(), 5'500'000'000);
    port->Seek(0);
    const auto [ms, read] = PlayToEnd(*port, 50);
    EXPECT_NEAR(ms, length / 1'000'000, 100);
    EXPECT_EQ(read, content_) << "every byte once, in order";
    EXPECT_EQ(port->PlayedNs(), port->DurationNs());
  }
}

TEST_F(TimedReplay, EachBlockComesAtItsTimeAndAStallIsReplayedAsAStall) {
  // Blocks every 50 ms for a second, then nothing for 4 s.
  auto port = OpenTimed({.blocks = 40, .stallAfter = 20, .stallMs = 4000}, 1);
  now_ += 49;
  EXPECT_TRUE(port->ReadInput().empty()) << "the first block is read at 50 ms";
  now_ += 1;
  EXPECT_EQ(port->ReadInput(), Slice(0, 100));
  now_ += 125;  // 175 ms: the blocks of 100 and 150 ms
  EXPECT_EQ(port->ReadInput(), Slice(100, 200));
  now_ += 825;  // 1 s: the last block before the stall
  EXPECT_EQ(port->ReadInput(), Slice(300, 1700));
  for (int i = 0; i < 79; ++i) {  // up to 4.95 s
    now_ += 50;
    EXPECT_TRUE(port->ReadInput().empty());
  }
  now_ += 100;  // 5.05 s: the block of 5.05 s
  EXPECT_EQ(port->ReadInput(), Slice(2000, 100));
  EXPECT_EQ(port->PlayedNs(), 5'050'000'000);
}

// The bytes of a read cut where the capture has them arrive, for the frame stream: at each
// block's recorded time, and bytes without a time at the line rate's time in 50 ms pieces
// (576 bytes at 115200 baud), from the start or from the times' end.
TEST_F(TimedReplay, TimesOfAReadAreTheCapturesOwn) {
  using Pieces = std::vector<std::pair<std::size_t, std::int64_t>>;
  const auto pieces = [](const ReplayPort& port, std::uint64_t from, std::uint64_t to) {
    Pieces out;
    for (const auto& p : port.TimesOf(from, to)) out.emplace_back(p.end, p.timeNs);
    return out;
  };
  constexpr std::int64_t kMs = 1'000'000;
  // Blocks of 100 bytes every 50 ms: bytes 150 .. 420 lie in the blocks of 100 .. 250 ms.
  auto timed = OpenTimed({}, 16);
  EXPECT_EQ(pieces(*timed, 150, 420),
            (Pieces{{50, 100 * kMs}, {150, 150 * kMs}, {250, 200 * kMs}, {270, 250 * kMs}}));
  EXPECT_EQ(pieces(*timed, 0, 100), (Pieces{{100, 50 * kMs}}));
  EXPECT_TRUE(pieces(*timed, 420, 420).empty());
  // Times that break after 10,000 bytes (5 s): the rest from the times' end at the line rate.
  auto broken = OpenTimed({.breakAfter = 100, .breakToNs = 0}, 1);
  ASSERT_TRUE(broken->SetSettings("115200,n,8,1"));
  EXPECT_EQ(pieces(*broken, 9950, 11150),
            (Pieces{{50, 5000 * kMs},
                    {626, 5000 * kMs + record::LineTimeNs(576, 115200)},
                    {1200, 5000 * kMs + record::LineTimeNs(1150, 115200)}}));
  // Without times: the line rate's time from the file's start.
  auto untimed = Opened(2000, "115200,n,8,1", 16);
  EXPECT_EQ(pieces(*untimed, 0, 1200), (Pieces{{576, record::LineTimeNs(576, 115200)},
                                               {1152, record::LineTimeNs(1152, 115200)},
                                               {1200, record::LineTimeNs(1200, 115200)}}));
}

TEST_F(TimedReplay, PauseHoldsTheCapturesTimeAndAJumpGoesToATime) {
  auto port = OpenTimed({}, 1, "timed.bin.times");  // opened by the times file's name
  EXPECT_EQ(port->PortName(), (dir_ / "timed.bin.times").string());
  now_ += 3000;
  EXPECT_EQ(port->ReadInput().size(), 6000u);
  port->Pause();
  now_ += 60000;
  EXPECT_TRUE(port->ReadInput().empty());
  port->Resume();
  EXPECT_EQ(port->PlayedNs(), 3'000'000'000);
  now_ += 50;
  EXPECT_EQ(port->ReadInput(), Slice(6000, 100));

  // To 5 s: the next bytes are the block read at 5 s; paused stays paused.
  port->Pause();
  port->SeekTime(5'000'000'000);
  EXPECT_EQ(port->GetState(), ReplayPort::State::Paused);
  EXPECT_EQ(port->Position(), 9900u);
  EXPECT_EQ(port->PlayedNs(), 5'000'000'000);
  port->Resume();
  now_ += 1;
  EXPECT_EQ(port->ReadInput(), Slice(9900, 100));
  now_ += 49;
  EXPECT_EQ(port->ReadInput(), Slice(10000, 100));
  // Beyond the end: at the end; a jump back plays an ended replay again.
  port->SeekTime(60'000'000'000);
  EXPECT_EQ(port->PlayedNs(), 10'000'000'000);
  now_ += 50;
  port->ReadInput();
  EXPECT_EQ(port->GetState(), ReplayPort::State::Ended);
  port->SeekTime(9'950'000'000);
  EXPECT_TRUE(port->PortOpen());
  EXPECT_EQ(port->Position(), 19800u);
  // A jump by byte lands on the time of the block before it.
  port->Seek(250);
  EXPECT_EQ(port->PlayedNs(), 100'000'000);
  now_ += 50;
  EXPECT_EQ(port->ReadInput(), Slice(250, 50));
}

TEST_F(ReplayFixture, CaptureWithoutUsableTimesIsPacedAtTheLineRate) {
  struct Case {
    const char* what;
    std::string times;  // the times file's bytes; none for "missing"
    const char* note;
  };
  const std::vector<Case> cases = {
      {"missing", "", "no times"},
      {"no block yet", testsupport::TimesFileBytes(115200, 0, {}),
       "no times: the times file holds no block yet"},
      {"a wrong magic", testsupport::TimesFileBytes(115200, 0, {{10, 5}}, "NOTTIMES"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = File(10000, "plain.bin");
    fs::remove(path + ".times");
    if (!c.times.empty()) testsupport::WriteFileBytes(path + ".times", c.times);
    ReplayPort port([this] { return now_; });
    port.SetPortName(path);
    ASSERT_TRUE(port.Open());
    EXPECT_FALSE(port.HasTimes());
    EXPECT_EQ(port.TimesNote().rfind(c.note, 0), 0u) << port.TimesNote();
    EXPECT_FALSE(port.TimesNote().empty());
    EXPECT_EQ(port.DurationNs(), 0);
    now_ += 50;
    EXPECT_EQ(port.ReadInput(), Slice(0, 576));
    port.SeekTime(1'000'000'000);  // no times: nothing to jump to
    EXPECT_EQ(port.Position(), 576u);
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
