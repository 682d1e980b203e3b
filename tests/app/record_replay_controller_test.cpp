// The recording and replay controller without a window: starting and stopping a recording and
// its texts, replug, the Record button's names, a replay's start, end, rate, jumps and end of
// file, markers kept and lost, and the views the controls are given. The clock is the test's.
#include "app/record/record_replay_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

#include "record/markers.h"
#include "record/record_target.h"
#include "serial/fake_serial_port.h"
#include "serial/port_switch.h"
#include "serial/replay_port.h"
#include "serial/serial_link.h"
#include "support/fifo_drain.h"
#include "support/times_file.h"

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes Counting(std::size_t n, std::uint8_t from = 0) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(from + i);
  return bytes;
}

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

class RecordReplayControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolvane-controller-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    auto fake = std::make_unique<serial::FakeSerialPort>();
    live = fake.get();
    port = std::make_unique<serial::PortSwitch>(std::move(fake));
    RecordReplayLinks links;
    links.port = port.get();
    links.clock = [this] { return now; };
    links.otherInputs = [this] { return others; };
    links.dropKeptBytes = [this] { ++drops; };
    links.leaveLivePort = [this] {
      ++leaves;
      if (live->PortOpen()) live->Close();
    };
    links.lineNowNs = [this] { return lineNowNs; };
    controller = std::make_unique<RecordReplayController>(std::move(links));
  }
  void TearDown() override {
    controller.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  void OpenLive(const std::string& name = "fake") {
    live->SetPortName(name);
    ASSERT_TRUE(live->Open());
  }
  /// A capture of `blocks` blocks of 100 bytes, one every 500 ms from 0, with its times.
  fs::path TimedCapture(const char* name, int blocks = 5) {
    const fs::path path = dir / name;
    std::vector<testsupport::TimesRecord> records;
    for (int b = 0; b < blocks; ++b) {
      records.push_back({static_cast<std::uint64_t>(b + 1) * 100, std::int64_t{b} * 500'000'000});
    }
    testsupport::WriteCapture(path.string(), Counting(static_cast<std::size_t>(blocks) * 100),
                              115200, 0, records);
    return path;
  }
  fs::path Untimed(const char* name, std::size_t size = 1000) {
    const fs::path path = dir / name;
    testsupport::WriteFileBytes(path.string(), Counting(size));
    return path;
  }
  /// Reads the replay at its fastest until it ends (bounded), as the tick would.
  Bytes PlayToTheEnd() {
    Bytes played;
    for (int i = 0; i < 100 && port->Replay()->GetState() != serial::ReplayPort::State::Ended;
         ++i) {
      now += 50;
      const Bytes got = port->ReadInput();
      played.insert(played.end(), got.begin(), got.end());
    }
    return played;
  }

  fs::path dir;
  serial::FakeSerialPort* live = nullptr;
  std::unique_ptr<serial::PortSwitch> port;
  std::unique_ptr<RecordReplayController> controller;
  std::uint32_t now = 1000;
  std::vector<record::InputFile> others;
  int drops = 0;
  int leaves = 0;
  std::int64_t lineNowNs = 0;
};

TEST(RecordReplayRates, OneLineRateFunctionAndNumberedParts) {
  const std::vector<std::pair<std::string, std::uint32_t>> rates = {
      {"115200,n,8,1", 115200}, {"9600,n,8,1", 9600}, {"4800", 0}, {"", 0}, {"x,n,8,1", 0}};
  for (const auto& [settings, rate] : rates) EXPECT_EQ(LineRateOf(settings), rate) << settings;
  for (std::size_t i = 0; i < serial::kBaudRates.size(); ++i) {
    EXPECT_EQ(LineRateOf(RateSettings(i)), std::stoul(serial::kBaudRates[i])) << i;
  }
  EXPECT_EQ(RateSettings(serial::kBaudRates.size()), "");

  const std::vector<std::tuple<const char*, int, const char*>> parts = {
      {"/a/x.bin", 1, "/a/x.bin"},
      {"/a/x.bin", 2, "/a/x-2.bin"},
      {"/a/x.y.bin", 3, "/a/x.y-3.bin"},
      {"/a.b/x", 2, "/a.b/x-2"},
      {"x", 12, "x-12"},
  };
  for (const auto& [path, n, numbered] : parts) {
    EXPECT_EQ(NumberedPath(QString::fromLatin1(path), n), QString::fromLatin1(numbered)) << path;
  }
}

// Which targets a recording takes, and the one-line reason of each it refuses; a refused one is
// left as it was.
TEST_F(RecordReplayControllerTest, StartTakesWhatCanBeWrittenAndRefusesWithTheReason) {
  OpenLive((dir / "ttyFAKE0").string());
  testsupport::WriteFileBytes((dir / "ttyFAKE0").string(), Bytes{7});
  testsupport::WriteFileBytes((dir / "held.bin").string(), Bytes{1, 2, 3});
  testsupport::WriteFileBytes((dir / "empty.bin").string(), Bytes{});
  testsupport::WriteFileBytes((dir / "analysed.bin").string(), Bytes{4});
  others = record::CaptureInputs((dir / "analysed.bin").string(), "the capture being analysed");
  const std::string d = dir.string();
  struct Case {
    std::string target;
    bool overwrite;
    bool starts;
    std::string message;  ///< the whole message, or its end after "..."
  };
  const std::vector<Case> cases = {
      {d + "/new.bin", false, true, ""},
      {d + "/empty.bin", false, true, ""},
      {d + "/held.bin", false, false,
       "Not recording: " + d +
           "/held.bin: the file exists and holds bytes (--overwrite replaces it)"},
      {d + "/held.bin", true, true, ""},
      {d, true, false, "...: Is a directory"},
      {d + "/ttyFAKE0", true, false, "Not recording: " + d + "/ttyFAKE0 is the open port"},
      {d + "/analysed.bin.times", true, false,
       "Not recording: " + d + "/analysed.bin.times is the capture being analysed"},
      {d + "/none/x.bin", false, false, "...No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    testsupport::WriteFileBytes((dir / "held.bin").string(), Bytes{1, 2, 3});
    EXPECT_EQ(controller->StartRecording(QString::fromStdString(c.target), c.overwrite), c.starts);
    EXPECT_EQ(controller->Recording(), c.starts);
    const std::string message = controller->RecordMessage().toStdString();
    if (c.message.starts_with("...")) {
      EXPECT_TRUE(message.ends_with(c.message.substr(3))) << message;
      EXPECT_TRUE(message.starts_with("Not recording: ")) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
    const RecordingView view = controller->RecordingState();
    EXPECT_EQ(view.active, c.starts);
    EXPECT_EQ(view.file.toStdString(), c.target);
    controller->StopRecording();
    // Refused, a file is left as it was; replaced, it holds only what was recorded (nothing).
    if (c.target == d + "/held.bin") {
      EXPECT_EQ(ReadFile(dir / "held.bin"), c.starts ? Bytes{} : (Bytes{1, 2, 3}));
    }
  }
  EXPECT_EQ(ReadFile(dir / "ttyFAKE0"), Bytes{7});
  EXPECT_EQ(ReadFile(dir / "analysed.bin"), Bytes{4});
  EXPECT_TRUE(live->Written().empty());
}

// Stop: every byte handed over is in the file, the message says how it ended, and the view
// keeps the file, its size and the time it ran on the controller's clock.
TEST_F(RecordReplayControllerTest, StopKeepsTheFileWithItsTextsSizeAndTime) {
  OpenLive();
  const struct {
    QString why;
    std::uint32_t runMs;
    const char* message;
    const char* shownTime;  ///< the elapsed time as the panel writes it
  } cases[] = {
      {{}, 65'000, "Recording saved.", "1:05"},
      {QStringLiteral("Because."), 500, "Recording saved. Because.", "0:00"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const fs::path file = dir / ("stop" + std::to_string(++n) + ".bin");
    ASSERT_TRUE(controller->StartRecording(Q(file)));
    controller->Record(Counting(300));
    controller->Record({});
    controller->Record(Counting(20, 9));
    now += c.runMs / 2;
    EXPECT_FALSE(controller->Follow());
    EXPECT_EQ(controller->RecordElapsedMs(), c.runMs / 2);
    now += c.runMs - c.runMs / 2;
    controller->StopRecording(c.why);
    EXPECT_FALSE(controller->Recording());
    EXPECT_EQ(controller->RecordMessage(), c.message);
    Bytes expected = Counting(300);
    const Bytes tail = Counting(20, 9);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(ReadFile(file), expected);
    const RecordingView view = controller->RecordingState();
    EXPECT_FALSE(view.active);
    EXPECT_EQ(view.file, Q(file));
    EXPECT_EQ(view.bytes, 320u);
    EXPECT_EQ(view.elapsedMs, c.runMs);
    // The last recording is the capture an export takes, once it has ended.
    EXPECT_EQ(controller->CaptureInView(), Q(file));
  }
  // A second stop changes nothing.
  controller->StopRecording(QStringLiteral("again"));
  EXPECT_EQ(controller->RecordMessage(), "Recording saved. Because.");
}

// A write error ends the recording at the next tick's look, which says so once; with the
// folder gone nothing is said to be kept.
TEST_F(RecordReplayControllerTest, AWriteErrorEndsTheRecordingOnceWithTheReason) {
  OpenLive();
  fs::create_directory(dir / "session");
  const fs::path file = dir / "session" / "x.bin";
  ASSERT_TRUE(controller->StartRecording(Q(file)));
  EXPECT_TRUE(controller->CaptureInView().isEmpty()) << "a recording in progress is no export's";
  controller->Record(Counting(100));
  fs::remove_all(dir / "session");
  bool failed = false;
  for (int i = 0; i < 400 && !failed; ++i) {
    controller->Record(Counting(100));
    failed = controller->Follow();
    if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(failed) << "the writer never failed";
  EXPECT_FALSE(controller->Recording());
  EXPECT_EQ(controller->RecordMessage().toStdString(),
            "Recording stopped: " + file.string() +
                ": No such file or directory (the file or its folder was removed).");
  EXPECT_FALSE(controller->Follow());
}

// The port goes away and comes back while recording: the same file goes on, and the message
// tells when, on the recording's clock.
TEST_F(RecordReplayControllerTest, ReplugKeepsTheRecordingAndSaysWhen) {
  const struct {
    std::uint32_t lostAfterMs;
    std::uint32_t backAfterMs;
    const char* lost;
    const char* back;
  } cases[] = {
      {0, 3000, "The port went away at 0:00; the recording goes on when it comes back.",
       "The port was away from 0:00 to 0:03; the recording went on."},
      {61'000, 3'600'000, "The port went away at 1:01; the recording goes on when it comes back.",
       "The port was away from 1:01 to 1:01:01; the recording went on."},
  };
  // Across the clock's wrap too.
  now = 0xFFFFF000u;
  OpenLive();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lost);
    const fs::path file = dir / ("replug" + std::to_string(++n) + ".bin");
    ASSERT_TRUE(controller->StartRecording(Q(file)));
    controller->Record(Counting(50));
    now += c.lostAfterMs;
    controller->PortLost();
    EXPECT_EQ(controller->RecordMessage(), c.lost);
    EXPECT_TRUE(controller->Recording());
    now += c.backAfterMs;
    controller->PortBack();
    EXPECT_EQ(controller->RecordMessage(), c.back);
    // Only one return per loss.
    controller->PortBack();
    EXPECT_EQ(controller->RecordMessage(), c.back);
    controller->Record(Counting(50, 50));
    controller->StopRecording();
    EXPECT_EQ(ReadFile(file), Counting(100));
  }
  // Without a recording there is nothing to say.
  controller->PortLost();
  controller->PortBack();
  EXPECT_EQ(controller->RecordMessage(), "Recording saved.");
}

// The Record button never replaces a file: a dated name in use (either of its files) gives the
// next free number; a folder that cannot be made is named with the reason.
TEST_F(RecordReplayControllerTest, RecordButtonTakesTheNextFreeNameInItsFolder) {
  OpenLive();
  const fs::path folder = dir / "Documents";
  const QString dated = Q(folder / "tolvane-20270103-215200.bin");
  const struct {
    std::vector<std::string> taken;  ///< files there before the click, in the folder
    const char* chosen;
  } cases[] = {
      {{}, "tolvane-20270103-215200.bin"},
      {{"tolvane-20270103-215200.bin"}, "tolvane-20270103-215200-2.bin"},
      {{"tolvane-20270103-215200.bin.times", "tolvane-20270103-215200-2.bin"},
       "tolvane-20270103-215200-3.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    fs::remove_all(folder);
    if (!c.taken.empty()) fs::create_directory(folder);
    for (const std::string& name : c.taken) {
      testsupport::WriteFileBytes((folder / name).string(), Bytes{9});
    }
    ASSERT_TRUE(controller->RecordToNewFile(Q(folder), dated))
        << controller->RecordMessage().toStdString();
    EXPECT_EQ(controller->RecordingState().file, Q(folder / c.chosen));
    controller->StopRecording();
    for (const std::string& name : c.taken) EXPECT_EQ(ReadFile(folder / name), Bytes{9}) << name;
  }

  fs::remove_all(folder);
  testsupport::WriteFileBytes(folder.string(), Bytes{1});
  ASSERT_TRUE(controller->StartRecording(Q(dir / "going.bin")));
  EXPECT_FALSE(controller->RecordToNewFile(Q(folder), dated));
  // The recording in progress ended first.
  EXPECT_FALSE(controller->Recording());
  EXPECT_EQ(controller->RecordMessage().toStdString(),
            "Not recording: cannot make the folder " + folder.string() + ": Not a directory");
  EXPECT_TRUE(controller->RecordingState().file.isEmpty());
}

// A replay takes the live port's place only when its file can be read; a replay in place ends
// for a new one, and ending it gives the live port back, closed.
TEST_F(RecordReplayControllerTest, ReplayStartsOnlyFromAReadableFileAndEnds) {
  OpenLive();
  const fs::path fifo = dir / "pipe.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    fs::path path;
    std::string error;  ///< "" when it starts; else the end of "Cannot replay PATH: ..."
  } refused[] = {
      {dir / "none.bin", "No such file or directory"},
      {fifo, serial::ReplayPort::kNotAFile},
      {dir, "Is a directory"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    const std::string error = controller->StartReplay(Q(c.path)).toStdString();
    EXPECT_TRUE(error.starts_with("Cannot replay " + c.path.string() + ": ")) << error;
    EXPECT_TRUE(error.ends_with(c.error)) << error;
    EXPECT_EQ(port->Replay(), nullptr);
    EXPECT_TRUE(live->PortOpen()) << "the live port was left";
  }
  EXPECT_EQ(leaves, 0);
  EXPECT_EQ(drops, 0);
  EXPECT_FALSE(controller->EndReplay());

  const fs::path first = Untimed("first.bin");
  EXPECT_EQ(controller->StartReplay(Q(first)), "");
  EXPECT_FALSE(live->PortOpen());
  EXPECT_EQ(leaves, 1);
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(controller->ReplayState().file, Q(first));
  EXPECT_EQ(controller->CaptureInView(), Q(first));
  // The replayed capture is an input in use, by both names, before the others.
  others = {record::InputNamed((dir / "other").string(), "another")};
  const std::vector<record::InputFile> inUse = controller->InputsInUse();
  ASSERT_EQ(inUse.size(), 3u);
  EXPECT_EQ(inUse.back().path, (dir / "other").string());

  const fs::path second = TimedCapture("second.bin");
  EXPECT_EQ(controller->StartReplay(Q(second)), "");
  EXPECT_EQ(drops, 3) << "the first replay's end and the second's start";
  EXPECT_EQ(controller->ReplayState().file, Q(second));
  EXPECT_TRUE(controller->EndReplay());
  EXPECT_EQ(drops, 4);
  EXPECT_EQ(port->Replay(), nullptr);
  EXPECT_FALSE(controller->ReplayState().active);
  EXPECT_EQ(controller->InputsInUse().size(), 1u);
}

// The replay's rules: its rate, pause, speed (kept for the next replay), jumps and the end of
// its file as the controls see them.
TEST_F(RecordReplayControllerTest, ReplayRateSpeedPauseJumpAndEnd) {
  EXPECT_FALSE(controller->ChooseReplayRate(0));
  controller->SetReplaySpeed(16);
  EXPECT_EQ(controller->ReplayState().speed, 16);
  const fs::path untimed = Untimed("untimed.bin", 1000);
  ASSERT_EQ(controller->StartReplay(Q(untimed)), "");
  EXPECT_EQ(port->Replay()->Speed(), 16);
  EXPECT_EQ(controller->ReplayState().pace, "no times: paced at the line rate");
  EXPECT_FALSE(controller->ChooseReplayRate(serial::kBaudRates.size()));
  ASSERT_TRUE(controller->ChooseReplayRate(0));
  EXPECT_EQ(port->Replay()->Settings(), RateSettings(0));
  EXPECT_EQ(live->Settings(), "115200,n,8,1") << "the live port keeps its rate";

  controller->PauseReplay(true);
  EXPECT_TRUE(controller->ReplayPaused());
  EXPECT_TRUE(controller->ReplayState().paused);
  controller->PauseReplay(false);
  EXPECT_FALSE(controller->ReplayPaused());

  // Jumps without times go by bytes; a share outside 0 to 1 is clamped.
  const std::vector<std::pair<double, std::uint64_t>> jumps = {
      {0.5, 500}, {-3, 0}, {0.25, 250}, {7, 1000}};
  for (const auto& [share, position] : jumps) {
    SCOPED_TRACE(share);
    const int before = drops;
    controller->SeekReplay(share);
    EXPECT_EQ(controller->ReplayState().position, position);
    EXPECT_EQ(drops, before + 1);
  }

  // The end of the file is said once, and a jump plays again without the message.
  controller->SetReplaySpeed(serial::ReplayPort::kFastest);
  controller->SeekReplay(0);
  EXPECT_EQ(PlayToTheEnd(), Counting(1000));
  EXPECT_FALSE(controller->Follow());
  ReplayView view = controller->ReplayState();
  EXPECT_TRUE(view.ended);
  EXPECT_EQ(view.message, "End of the file: the replay stopped.");
  EXPECT_EQ(view.speed, serial::ReplayPort::kFastest);
  controller->SeekReplay(0.5);
  view = controller->ReplayState();
  EXPECT_FALSE(view.ended);
  EXPECT_EQ(view.message, "");
  const Bytes all = Counting(1000);
  EXPECT_EQ(PlayToTheEnd(), Bytes(all.begin() + 500, all.end()));
  controller->Follow();
  EXPECT_EQ(controller->ReplayState().message, "End of the file: the replay stopped.");

  // With times, jumps go by time.
  ASSERT_EQ(controller->StartReplay(Q(TimedCapture("timed.bin", 5))), "");
  EXPECT_EQ(controller->ReplayState().message, "") << "a new replay starts without the old end";
  controller->SeekReplay(0.5);
  view = controller->ReplayState();
  EXPECT_TRUE(view.hasTimes);
  EXPECT_EQ(view.durationNs, 2'000'000'000);
  EXPECT_EQ(view.playedNs, 1'000'000'000);
  EXPECT_EQ(view.position, 200u);
  EXPECT_EQ(view.pace, "");
}

// A jump while recording a replay: the recording goes on in the next free part's file, so that
// each holds one unbroken stretch; one into a pipe ends there; one without bytes yet goes on.
TEST_F(RecordReplayControllerTest, AJumpGoesOnRecordingInTheNextPartOrEndsAPipe) {
  ASSERT_EQ(controller->StartReplay(Q(Untimed("played.bin", 1000))), "");
  const fs::path base = dir / "copy.bin";
  ASSERT_TRUE(controller->StartRecording(Q(base)));
  controller->SeekReplay(0.1);
  EXPECT_EQ(controller->RecordingState().file, Q(base)) << "nothing recorded before the jump";

  controller->Record(Counting(10));
  testsupport::WriteFileBytes((dir / "copy-2.bin").string(), Bytes{9});  // taken
  controller->SeekReplay(0.2);
  ASSERT_TRUE(controller->Recording());
  EXPECT_EQ(controller->RecordingState().file, Q(dir / "copy-3.bin"));
  EXPECT_EQ(controller->RecordMessage().toStdString(),
            "The replay jumped: the recording goes on in " + (dir / "copy-3.bin").string() + " (" +
                base.string() + " holds what came before).");
  controller->Record(Counting(5, 10));
  controller->SeekReplay(0.3);
  EXPECT_EQ(controller->RecordingState().file, Q(dir / "copy-4.bin"));
  controller->Record(Counting(5, 15));
  controller->StopRecording();
  EXPECT_EQ(ReadFile(base), Counting(10));
  EXPECT_EQ(ReadFile(dir / "copy-2.bin"), Bytes{9});
  EXPECT_EQ(ReadFile(dir / "copy-3.bin"), Counting(5, 10));
  EXPECT_EQ(ReadFile(dir / "copy-4.bin"), Counting(5, 15));

  // Into a pipe: no part can follow, the recording ends at the jump.
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testsupport::FifoDrain drain(fifo.string());
  ASSERT_TRUE(drain.Ok());
  ASSERT_TRUE(controller->StartRecording(Q(fifo)));
  controller->Record(Counting(10));
  controller->SeekReplay(0.5);
  EXPECT_FALSE(controller->Recording());
  EXPECT_EQ(controller->RecordMessage(),
            "Recording saved. The replay jumped: a recording into a pipe or a device ends there, "
            "as it cannot go on in a new file.");
}

// Marks: where each is kept, and what is said, with a port, a recording, a replay or none.
TEST_F(RecordReplayControllerTest, MarksAreKeptWithARecordingOrAReplayAndSaidWhereNot) {
  // Nothing open: nothing marked.
  controller->MarkNow(QStringLiteral("x"), 10);
  EXPECT_EQ(controller->MarkersState().message, "Nothing to mark: no port or replay is open.");
  EXPECT_FALSE(controller->MarkersState().canMark);
  EXPECT_TRUE(controller->MarkerRows().empty());

  // A live port without a recording: on the chart, but not kept.
  OpenLive();
  controller->MarkNow({}, 10);
  EXPECT_EQ(controller->MarkersState().message,
            "Not kept: markers are kept with a recording (Record) or a replayed capture.");
  EXPECT_EQ(controller->MarkerRows(), std::vector<std::int32_t>{9});

  // Recording: the moment is the newest frame's, on the recording's clock (its elapsed time
  // less the frame's age on the line), written at once beside the capture.
  const fs::path file = dir / "marked.bin";
  ASSERT_TRUE(controller->StartRecording(Q(file)));
  const struct {
    std::uint32_t afterMs;
    std::optional<std::int64_t> frameAgeNs;  ///< none: no frame since the line restarted
    const char* text;
    record::Marker kept;
    const char* message;
  } marks[] = {
      {1500,
       std::nullopt,
       "  tapped ",
       {1'500'000'000, "tapped"},
       "Marked 0:01.500 tapped in the recording."},
      {1000, 300'000'000, "", {2'200'000'000, ""}, "Marked 0:02.200 in the recording."},
      {0, 9'000'000'000, "late", {0, "late"}, "Marked 0:00.000 late in the recording."},
  };
  std::vector<record::Marker> kept;
  for (const auto& m : marks) {
    SCOPED_TRACE(m.message);
    now += m.afterMs;
    lineNowNs += std::int64_t{m.afterMs} * 1'000'000;
    controller->LineRestarted();
    if (m.frameAgeNs) controller->NoteFrame(lineNowNs - *m.frameAgeNs);
    controller->MarkNow(QString::fromLatin1(m.text), 20);
    EXPECT_EQ(controller->MarkersState().message, m.message);
    // The file holds them in time order.
    kept.push_back(m.kept);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.timeNs < b.timeNs; });
    const record::MarkersRead read = record::ReadMarkersFile(file.string() + ".markers");
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.markers, kept);
  }
  controller->StopRecording();
  // A new recording starts with no markers.
  ASSERT_TRUE(controller->StartRecording(Q(dir / "next.bin")));
  controller->MarkNow(QStringLiteral("one"), 1);
  EXPECT_EQ(record::ReadMarkersFile((dir / "next.bin.markers").string()).markers.size(), 1u);
  controller->StopRecording();

  // Into a pipe: marked, and said not to be kept.
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testsupport::FifoDrain drain(fifo.string());
  ASSERT_TRUE(controller->StartRecording(Q(fifo)));
  controller->MarkNow(QStringLiteral("p"), 1);
  EXPECT_TRUE(controller->MarkersState().message.endsWith(
      "; a recording into a pipe or a device keeps no markers."))
      << controller->MarkersState().message.toStdString();
  controller->StopRecording();
}

// A replay's markers: those beside the capture are shown; added ones are kept only when saved,
// and the end of the replay says what it dropped.
TEST_F(RecordReplayControllerTest, ReplayMarkersAreSavedOrDroppedAndSaid) {
  const fs::path capture = TimedCapture("replayed.bin", 5);  // 2 s long
  const std::string markers = capture.string() + ".markers";
  std::string error;
  ASSERT_TRUE(
      record::WriteMarkersFile(markers, {{500'000'000, "a"}, {1'500'000'000, ""}}, {}, error))
      << error;
  ASSERT_EQ(controller->StartReplay(Q(capture)), "");
  MarkersView view = controller->MarkersState();
  EXPECT_EQ(view.message, "2 marker(s) in the capture.");
  EXPECT_TRUE(view.canMark);
  ASSERT_EQ(view.ticks.size(), 2u);
  EXPECT_DOUBLE_EQ(view.ticks[0].first, 0.25);
  EXPECT_EQ(view.ticks[0].second, "0:00.500 a");
  EXPECT_DOUBLE_EQ(view.ticks[1].first, 0.75);
  EXPECT_EQ(view.ticks[1].second, "0:01.500");

  const struct {
    bool save;
    const char* endMessage;
    std::size_t keptAfter;  ///< markers in the file after the replay ended
  } cases[] = {
      {false, "The replay ended: 1 marker(s) not saved were dropped.", 2},
      {true, "3 marker(s) saved in ", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endMessage);
    ASSERT_EQ(controller->StartReplay(Q(capture)), "");
    controller->SeekReplay(0.5);
    controller->MarkNow(QStringLiteral("mid"), 30);
    EXPECT_EQ(controller->MarkersState().message,
              "Marked 0:01.000 mid in the replay: Save markers keeps it beside the capture.");
    EXPECT_EQ(controller->MarkersState().unsaved, 1u);
    // In time order among the others.
    ASSERT_EQ(controller->ReplayMarkers().size(), 3u);
    EXPECT_EQ(controller->ReplayMarkers()[1], (record::Marker{1'000'000'000, "mid"}));
    if (c.save) {
      ASSERT_TRUE(controller->SaveReplayMarkers());
      EXPECT_EQ(controller->MarkersState().message.toStdString(),
                "3 marker(s) saved in " + markers + ".");
      EXPECT_EQ(controller->MarkersState().unsaved, 0u);
    }
    ASSERT_TRUE(controller->EndReplay());
    EXPECT_TRUE(controller->MarkersState().message.startsWith(c.endMessage))
        << controller->MarkersState().message.toStdString();
    EXPECT_TRUE(controller->ReplayMarkers().empty());
    EXPECT_EQ(record::ReadMarkersFile(markers).markers.size(), c.keptAfter);
  }
  EXPECT_FALSE(controller->SaveReplayMarkers()) << "no replay, nothing to save";

  // A markers file that breaks the format is said and shows none.
  testsupport::WriteFileBytes(markers, std::string("not markers\n"));
  ASSERT_EQ(controller->StartReplay(Q(capture)), "");
  EXPECT_TRUE(controller->MarkersState().message.startsWith("Markers not shown: "))
      << controller->MarkersState().message.toStdString();
  EXPECT_TRUE(controller->MarkersState().ticks.empty());
}

// A replay's markers go on the chart at the row whose read reached their time: after a start or
// a jump only those of the last tick's stretch, each once; a history that starts again drops
// the rows.
TEST_F(RecordReplayControllerTest, ReplayMarkersArePutOnTheChartAtTheirRowsOnce) {
  const fs::path capture = TimedCapture("rows.bin", 5);
  std::string error;
  ASSERT_TRUE(record::WriteMarkersFile(capture.string() + ".markers",
                                       {{400'000'000, ""}, {950'000'000, ""}, {1'500'000'000, ""}},
                                       {}, error));
  // Live reads put nothing there.
  controller->MarkRows(5, 1'000'000'000);
  EXPECT_TRUE(controller->MarkerRows().empty());
  ASSERT_EQ(controller->StartReplay(Q(capture)), "");
  const struct {
    std::int32_t sampleIndex;
    std::optional<std::int64_t> timeNs;
    bool restarted;  ///< the line's stream started afresh before the read (a jump)
    std::vector<std::int32_t> rows;
  } reads[] = {
      {10, 1'000'000'000, false, {9}},  // from 0.9 s: the one at 0.95 s
      {12, std::nullopt, false, {9}},   // a read without a time
      {20, 1'600'000'000, false, {9, 19}},
      {25, 1'600'000'000, false, {9, 19}},     // the same time again: not twice
      {30, 1'550'000'000, true, {9, 19, 29}},  // after a jump, from 1.45 s
      {4, 400'000'000, false, {}},             // the history went round
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.sampleIndex);
    if (r.restarted) controller->LineRestarted();
    controller->MarkRows(r.sampleIndex, r.timeNs);
    EXPECT_EQ(controller->MarkerRows(), r.rows);
  }
}

// What the controls are given: Record needs an open port or a replay; a replay's view carries
// its file, size and place.
TEST_F(RecordReplayControllerTest, ViewsFollowThePortAndTheReplay) {
  EXPECT_FALSE(controller->RecordingState().portOpen);
  EXPECT_FALSE(controller->ReplayState().active);
  OpenLive();
  EXPECT_TRUE(controller->RecordingState().portOpen);
  const fs::path capture = Untimed("view.bin", 1000);
  ASSERT_EQ(controller->StartReplay(Q(capture)), "");
  EXPECT_TRUE(controller->RecordingState().portOpen) << "a replay is there to record";
  controller->PauseReplay(true);
  EXPECT_TRUE(controller->RecordingState().portOpen) << "also paused";
  const ReplayView view = controller->ReplayState();
  EXPECT_TRUE(view.active);
  EXPECT_EQ(view.file, Q(capture));
  EXPECT_EQ(view.size, 1000u);
  EXPECT_EQ(view.position, 0u);
  EXPECT_FALSE(view.hasTimes);
  controller->EndReplay();
  EXPECT_FALSE(controller->RecordingState().portOpen) << "the live port stays closed";
}

// The end: the port's last bytes go into the recording, which ends.
TEST_F(RecordReplayControllerTest, TheEndTakesThePortsLastBytesIntoTheRecording) {
  OpenLive();
  const fs::path file = dir / "last.bin";
  ASSERT_TRUE(controller->StartRecording(Q(file)));
  controller->Record(Counting(10));
  live->Feed(Counting(7, 10));
  controller->FinishAtEnd();
  EXPECT_FALSE(controller->Recording());
  EXPECT_EQ(ReadFile(file), Counting(17));
  controller->FinishAtEnd();  // nothing more to do
  EXPECT_EQ(controller->RecordMessage(), "Recording saved.");
}

}  // namespace
}  // namespace tolvane::app
