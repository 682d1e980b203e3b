// The tolvane-sim executable end to end: stdout streaming, the pseudo-terminal with calibration
// commands coming back, signals, and option errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "decode/frame_format.h"
#include "record/capture_reader.h"
#include "sim/frame_encoder.h"
#include "sim/stream_builder.h"
#include "support/times_file.h"
#include "version/version.h"

#ifndef TOLVANE_SIM_PATH
#error "TOLVANE_SIM_PATH must name the tolvane-sim executable"
#endif

namespace tolvane::sim {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
// Upper bound on any wait: only reached when something is broken.
constexpr auto kPatience = std::chrono::seconds(20);

// A running tolvane-sim with its stdout and stderr on pipes.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
      std::vector<char*> argv;
      std::string path = TOLVANE_SIM_PATH;
      argv.push_back(path.data());
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
  }

  ~SimProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  bool started() const { return pid_ > 0; }
  /// Closes the reading end of the tool's standard output, as a reader that goes away does.
  void CloseOut() {
    if (out_ >= 0) close(out_);
    out_ = -1;
    outEof_ = true;
  }
  pid_t pid() const { return pid_; }
  const std::vector<std::uint8_t>& out() const { return outBytes_; }
  const std::string& err() const { return errText_; }

  // Reads both pipes until `done` holds, both reach end of file, or patience runs out.
  bool ReadUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + kPatience;
    while (!done()) {
      if (outEof_ && errEof_) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd fds[2] = {{outEof_ ? -1 : out_, POLLIN, 0}, {errEof_ ? -1 : err_, POLLIN, 0}};
      if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
      Drain(out_, outEof_,
            [&](const char* p, ssize_t n) { outBytes_.insert(outBytes_.end(), p, p + n); });
      Drain(err_, errEof_,
            [&](const char* p, ssize_t n) { errText_.append(p, static_cast<std::size_t>(n)); });
    }
    return true;
  }
  bool ReadToEnd() {
    return ReadUntil([] { return false; }) || (outEof_ && errEof_);
  }
  bool ErrContains(const std::string& text) {
    return ReadUntil([&] { return errText_.find(text) != std::string::npos; });
  }

  // Waits for the exit; returns the exit code, or -1 for death by signal or no exit in time.
  // With `repeat`, that signal is sent again every tenth of a second until it exits (one that
  // comes just before the tool starts to wait may find it not waiting yet).
  int Wait(int repeat = 0) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      if (repeat != 0) kill(pid_, repeat);
      int status = 0;
      const pid_t got = waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      // Keep the pipes flowing so the tool never blocks on a full one.
      pollfd fds[2] = {{outEof_ ? -1 : out_, POLLIN, 0}, {errEof_ ? -1 : err_, POLLIN, 0}};
      poll(fds, 2, repeat != 0 ? 100 : 20);
      Drain(out_, outEof_,
            [&](const char* p, ssize_t n) { outBytes_.insert(outBytes_.end(), p, p + n); });
      Drain(err_, errEof_,
            [&](const char* p, ssize_t n) { errText_.append(p, static_cast<std::size_t>(n)); });
    }
    return -1;
  }

 private:
  template <typename F>
  static void Drain(int fd, bool& eof, F&& take) {
    if (eof) return;
    char buffer[4096];
    while (true) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        take(buffer, n);
      } else {
        if (n == 0) eof = true;
        return;
      }
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool outEof_ = false, errEof_ = false, exited_ = false;
  std::vector<std::uint8_t> outBytes_;
  std::string errText_;
};

using Counts = std::array<int, decode::kFrameTypeCount>;

// Counts back-to-back intact frames; `end` is where the first non-frame or cut frame starts.
Counts CountFrames(const std::vector<std::uint8_t>& bytes, std::size_t& end) {
  Counts counts{};
  end = 0;
  while (end < bytes.size()) {
    const auto seen = decode::RecogniseFrame(bytes, end);
    if (seen.kind != decode::Recognition::Frame) break;
    ++counts[static_cast<std::size_t>(seen.type)];
    end += decode::FrameLength(seen.type);
  }
  return counts;
}

TEST(SimTool, StdoutCarriesTheLibrarysStreamAsIntactFrames) {
  struct Case {
    std::vector<std::string> args;
    std::string mix;  // as the tool should use it
    double seconds;
    Counts want;  // Combined, Angle, Gyro, Acc, Mag, PressTemp, Alt
  };
  const Case cases[] = {
      {{"--stdout", "--duration", "0.3", "--baud", "921600", "--seed", "7"},
       "angle=50,gyro=50,acc=50,mag=50,presstemp=10,alt=10",
       0.3,
       {0, 15, 15, 15, 15, 3, 3}},
      {{"-", "--duration=0.5", "--baud=921600", "--mix", "combined=20,alt=4", "--seed=7"},
       "combined=20,alt=4",
       0.5,
       {10, 0, 0, 0, 0, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mix);
    SimProcess sim(c.args);
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.ReadToEnd());
    EXPECT_EQ(sim.Wait(), 0) << sim.err();

    std::size_t end = 0;
    EXPECT_EQ(CountFrames(sim.out(), end), c.want);
    EXPECT_EQ(end, sim.out().size()) << "bytes that are not an intact frame";
    EXPECT_EQ(sim.out(), BuildStream(MotionModel(7), *ParseFrameMix(c.mix), c.seconds));
  }
}

TEST(SimTool, PtyReportsCalibrationCommandsAndStopsCleanly) {
  SimProcess sim({"--baud", "115200", "--seed", "3"});
  ASSERT_TRUE(sim.started());
  ASSERT_TRUE(sim.ReadUntil([&] {
    return std::find(sim.out().begin(), sim.out().end(), '\n') != sim.out().end();
  })) << sim.err();
  const std::string path(sim.out().begin(), std::find(sim.out().begin(), sim.out().end(), '\n'));
  ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;

  const int line = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(line, 0) << path << ": " << std::strerror(errno);

  // The stream is frame-aligned from its first byte.
  std::vector<std::uint8_t> received;
  const auto deadline = Clock::now() + kPatience;
  while (received.size() < 300 && Clock::now() < deadline) {
    pollfd fd{line, POLLIN, 0};
    if (poll(&fd, 1, 100) > 0) {
      std::uint8_t buffer[512];
      const ssize_t n = read(line, buffer, sizeof buffer);
      if (n > 0) received.insert(received.end(), buffer, buffer + n);
    }
  }
  std::size_t end = 0;
  const Counts counts = CountFrames(received, end);
  EXPECT_GE(end + decode::kMaxFrameLength, received.size()) << "only a cut frame may follow";
  EXPECT_GT(counts[static_cast<std::size_t>(decode::FrameType::Angle)], 0);

  const std::uint8_t imu[] = {0xD6, 0x6D, 0x10, 0x10};
  ASSERT_EQ(write(line, imu, sizeof imu), 4);
  EXPECT_TRUE(sim.ErrContains("calibration command: IMU (D6 6D 10 10)")) << sim.err();

  // A command split over two writes is still one command. The pause only makes it likely that
  // the tool reads the halves separately; the outcome must not depend on it.
  const std::uint8_t magStart[] = {0xD6, 0x6D}, magEnd[] = {0x11, 0x11};
  ASSERT_EQ(write(line, magStart, 2), 2);
  usleep(50000);
  ASSERT_EQ(write(line, magEnd, 2), 2);
  EXPECT_TRUE(sim.ErrContains("calibration command: magnetometer (D6 6D 11 11)")) << sim.err();

  const std::uint8_t other[] = {0x41, 0xD6, 0x00};
  ASSERT_EQ(write(line, other, sizeof other), 3);
  EXPECT_TRUE(sim.ErrContains("received: 41 D6 00")) << sim.err();

  ASSERT_EQ(kill(sim.pid(), SIGTERM), 0);
  EXPECT_EQ(sim.Wait(), 0) << sim.err();
  close(line);
}

// A scratch folder of its own, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-sim-test-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The first line of the simulator's stdout: its pseudo-terminal's path.
std::string PtyPath(SimProcess& sim) {
  auto newline = [&] { return std::find(sim.out().begin(), sim.out().end(), '\n'); };
  if (!sim.ReadUntil([&] { return newline() != sim.out().end(); })) return "";
  return std::string(sim.out().begin(), newline());
}

// The last line of stderr.
std::string LastLine(const std::string& text) {
  const std::size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const std::size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
}

// Intact frames at any position, whatever lies before them: more than any reader finds.
int IntactFramesAnywhere(const std::vector<std::uint8_t>& bytes) {
  int count = 0;
  for (std::size_t pos = 0; pos < bytes.size(); ++pos)
    if (decode::RecogniseFrame(bytes, pos).kind == decode::Recognition::Frame) ++count;
  return count;
}

// Everything that arrives on `fd` within `seconds`.
std::vector<std::uint8_t> ReadFor(int fd, double seconds) {
  std::vector<std::uint8_t> bytes;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      std::uint8_t buffer[1024];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    }
  }
  return bytes;
}

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The terminal as a real line: a reader at another rate gets bytes in which no frame passes
// its check, and sends bytes the module cannot read; back at the module's rate all is well.
TEST(SimTool, PtyPlaysTheRateTheOtherSideSet) {
  SimProcess sim({"--baud", "115200", "--seed", "3"});
  ASSERT_TRUE(sim.started());
  const std::string path = PtyPath(sim);
  ASSERT_FALSE(path.empty()) << sim.err();
  const int line = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(line, 0) << std::strerror(errno);
  termios tio{};
  ASSERT_EQ(tcgetattr(line, &tio), 0);
  cfmakeraw(&tio);
  ASSERT_EQ(tcsetattr(line, TCSANOW, &tio), 0);
  EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B115200)) << "set to the module's rate";

  // Before the reader sets a rate of its own, it reads at the module's.
  EXPECT_GT(IntactFramesAnywhere(ReadFor(line, 0.2)), 10);

  auto setRate = [&](speed_t speed) {
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    ASSERT_EQ(tcsetattr(line, TCSANOW, &tio), 0);
  };
  const std::string wrong = "the other side reads at 9600 baud, not at the module's 115200";
  const std::string right = "the other side reads at the module's rate again";
  setRate(B9600);
  ASSERT_TRUE(sim.ErrContains(wrong)) << sim.err();
  tcflush(line, TCIFLUSH);  // what went out before the change
  const std::vector<std::uint8_t> garbled = ReadFor(line, 0.5);
  EXPECT_GT(garbled.size(), 50u);  // about one byte read per twelve sent
  EXPECT_EQ(IntactFramesAnywhere(garbled), 0);

  // A command sent at the wrong rate does not reach the module as that command.
  const std::uint8_t imu[] = {0xD6, 0x6D, 0x10, 0x10};
  ASSERT_EQ(write(line, imu, sizeof imu), 4);
  EXPECT_TRUE(sim.ErrContains("received:")) << sim.err();

  setRate(B115200);
  ASSERT_TRUE(sim.ErrContains(right)) << sim.err();
  tcflush(line, TCIFLUSH);
  EXPECT_GT(IntactFramesAnywhere(ReadFor(line, 0.2)), 10);
  ASSERT_EQ(write(line, imu, sizeof imu), 4);
  EXPECT_TRUE(sim.ErrContains("calibration command: IMU")) << sim.err();

  ASSERT_EQ(kill(sim.pid(), SIGTERM), 0);
  EXPECT_EQ(sim.Wait(), 0);
  ASSERT_TRUE(sim.ReadToEnd());  // what was still in the pipe at the exit
  EXPECT_EQ(Occurrences(sim.err(), wrong), 1) << sim.err();
  EXPECT_EQ(Occurrences(sim.err(), right), 1) << sim.err();
  EXPECT_EQ(Occurrences(sim.err(), "calibration command"), 1) << sim.err();
  EXPECT_NE(LastLine(sim.err()).find("of them garbled by the other side's wrong rate"),
            std::string::npos)
      << sim.err();
  close(line);
}

// Where `piece` lies in `stream`, or npos.
std::size_t Find(const std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& piece) {
  const auto at = std::search(stream.begin(), stream.end(), piece.begin(), piece.end());
  return at == stream.end() ? std::string::npos : static_cast<std::size_t>(at - stream.begin());
}

// Like a real line, the terminal keeps nothing for a port that nobody has open: a program that
// opens it late, or again after another one left bytes unread, gets the frames of now.
TEST(SimTool, PtyKeepsNothingForAPortNobodyHasOpen) {
  SimProcess sim({"--seed", "5"});
  const std::string path = PtyPath(sim);
  ASSERT_FALSE(path.empty()) << sim.err();
  // The stream the simulator makes, and its bytes per second (the default mix).
  const std::vector<std::uint8_t> stream = BuildStream(MotionModel(5), FrameMix(), 6.0);
  const double perSecond = FrameMix().BytesPerSecond();
  const auto started = Clock::now();
  auto secondsOf = [&](std::size_t offset) { return static_cast<double>(offset) / perSecond; };
  auto openLine = [&] {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    return fd;
  };
  auto now = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };

  usleep(1000000);  // nobody has it open for a second
  int line = openLine();
  const double firstOpen = now();
  std::vector<std::uint8_t> first = ReadFor(line, 0.2);
  ASSERT_GE(first.size(), 100u);
  first.resize(100);
  const std::size_t at = Find(stream, first);
  ASSERT_NE(at, std::string::npos) << "not the model's stream";
  EXPECT_GT(secondsOf(at), firstOpen - 0.3) << "frames from before the terminal was opened";

  // Bytes left unread when the program closes do not wait for the next one.
  usleep(300000);
  close(line);
  usleep(500000);
  line = openLine();
  const double secondOpen = now();
  std::vector<std::uint8_t> second = ReadFor(line, 0.2);
  close(line);
  ASSERT_GE(second.size(), 100u);
  second.resize(100);
  const std::size_t again = Find(stream, second);
  ASSERT_NE(again, std::string::npos) << "not the model's stream";
  EXPECT_GT(secondsOf(again), secondOpen - 0.3) << "bytes the first program left unread";
}

// The line is the bottleneck here (the mix needs more than 9600 baud carries), so writes are
// cut to the pace; a stop must still leave whole frames.
TEST(SimTool, StopsCleanlyOnEitherSignal) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    SimProcess sim({"--stdout", "--baud", "9600", "--mix", "angle=500,combined=200"});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.ReadUntil([&] { return sim.out().size() >= 100; })) << sim.err();
    ASSERT_EQ(kill(sim.pid(), sig), 0);
    EXPECT_EQ(sim.Wait(), 0) << sim.err();
    std::size_t end = 0;
    CountFrames(sim.out(), end);
    EXPECT_EQ(end, sim.out().size()) << "the stream ends on a frame boundary";
  }
}

// Standard output that takes no more (here a pipe whose reader went away; a full disk alike)
// ends the tool at once with the system's reason, the live stream and a replay alike.
TEST(SimTool, StdoutWriteErrorEndsWithTheReasonAndExitOne) {
  ScratchDir dir;
  const fs::path capture = dir.path() / "capture.bin";
  {
    const std::vector<std::uint8_t> bytes = BuildStream(MotionModel(3), FrameMix(), 5.0);
    std::ofstream(capture, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  const std::vector<std::vector<std::string>> cases = {
      {"--stdout", "--baud", "115200"},
      {"--stdout", "--baud", "115200", "--replay", capture.string()},
      // A still module's capture of a known length, written at once.
      {"--still", "--stdout", "--duration", "100"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.back());
    SimProcess sim(args);
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.ReadUntil([&] { return sim.out().size() >= 100; })) << sim.err();
    sim.CloseOut();
    EXPECT_EQ(sim.Wait(), 1) << sim.err();
    EXPECT_NE(sim.err().find("tolvane-sim: cannot write to standard output: Broken pipe\n"),
              std::string::npos)
        << sim.err();
  }
}

// Frames that only found nobody reading are told apart from frames a too slow line lost.
TEST(SimTool, ExitLineSaysWhatWentOutAndWhatWasLost) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    double stopAfter;  // seconds until SIGTERM, 0 for none
    bool readOut;      // whether the test reads stdout (else nobody reads the terminal)
    std::string want;  // in the last line
    std::vector<std::string> never;
  };
  const Case cases[] = {
      {"all sent",
       {"--stdout", "--duration", "0.3", "--baud", "921600", "--seed", "7"},
       0,
       true,
       "tolvane-sim: sent 66 frames in 726 bytes",
       {"lost", "not sent", "garbled"}},
      {"a line too slow for the mix",
       {"--stdout", "--duration", "0.5", "--baud", "9600", "--mix", "angle=500,combined=200"},
       0,
       true,
       "frames lost: 9600 baud cannot carry the mix",
       {"not sent"}},
      {"nobody reads the terminal",
       {"--baud", "921600", "--mix", "combined=3800"},
       1.5,
       false,
       "frames were not sent while nothing read the terminal",
       {"lost"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(c.args);
    ASSERT_TRUE(sim.started());
    if (c.stopAfter > 0) {
      ASSERT_FALSE(PtyPath(sim).empty()) << sim.err();
      usleep(static_cast<useconds_t>(c.stopAfter * 1e6));
      ASSERT_EQ(kill(sim.pid(), SIGTERM), 0);
    }
    ASSERT_TRUE(sim.ReadToEnd());
    EXPECT_EQ(sim.Wait(), 0);
    const std::string last = LastLine(sim.err());
    EXPECT_NE(last.find(c.want), std::string::npos) << last;
    for (const std::string& word : c.never) EXPECT_EQ(last.find(word), std::string::npos) << last;
    if (c.readOut) {
      // "sent N frames" is what arrived.
      std::size_t end = 0;
      const Counts counts = CountFrames(sim.out(), end);
      int frames = 0;
      for (int k : counts) frames += k;
      EXPECT_EQ(last.rfind("tolvane-sim: sent " + std::to_string(frames) + " frames in " +
                               std::to_string(sim.out().size()) + " bytes",
                           0),
                0u)
          << last;
    }
  }
}

// A capture played back: exactly its bytes, at the line's pace, on stdout or the terminal, and
// the end of the file ends the run.
TEST(SimTool, ReplayPlaysACaptureByteForByte) {
  ScratchDir dir;
  // Frames, noise and a cut frame: the file is played as bytes, whatever they are.
  std::vector<std::uint8_t> capture = BuildStream(MotionModel(4), FrameMix(), 1.0);
  AppendNoise(capture, 3000, 9);
  const std::vector<std::uint8_t> frame = EncodeTriple(decode::FrameType::Angle, 1, 2, 3);
  capture.insert(capture.end(), frame.begin(), frame.begin() + 7);
  auto save = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = dir.path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  };
  const std::string big = save("capture.bin", capture);
  const std::vector<std::uint8_t> smallBytes(capture.begin(), capture.begin() + 480);
  const std::string small = save("small.bin", smallBytes);
  const std::string empty = save("empty.bin", {});
  // The system's name, bytes that are not UTF-8 and all.
  const std::string notUtf8 = save("capture-\xff\xfe.bin", smallBytes);

  struct Case {
    const char* name;
    std::string file;
    const std::vector<std::uint8_t>* want;
    std::vector<std::string> args;
    double atLeastSeconds;  // the line's pace: the bytes less one burst, at the byte rate
  };
  const std::vector<std::uint8_t> none;
  const Case cases[] = {
      {"stdout at 921600", big, &capture, {"--stdout", "--baud", "921600"}, 0.0},
      {"stdout at 9600", small, &smallBytes, {"-", "--baud=9600"}, (480.0 - 64.0) / 960.0 * 0.9},
      {"an empty file", empty, &none, {"--stdout"}, 0.0},
      {"a name that is not UTF-8", notUtf8, &smallBytes, {"--stdout", "--baud", "921600"}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--replay", c.file});
    const auto start = Clock::now();
    SimProcess sim(args);
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.ReadToEnd());
    EXPECT_EQ(sim.Wait(), 0) << sim.err();
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), c.atLeastSeconds);
    EXPECT_EQ(sim.out(), *c.want);
    EXPECT_EQ(LastLine(sim.err()), "tolvane-sim: played " + std::to_string(c.want->size()) +
                                       " bytes of '" + c.file + "', to its end");
  }

  // On the pseudo-terminal: every byte arrives before the simulator ends.
  SimProcess sim({"--replay", big, "--baud", "921600"});
  const std::string path = PtyPath(sim);
  ASSERT_FALSE(path.empty()) << sim.err();
  const int line = open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(line, 0) << std::strerror(errno);
  termios tio{};
  ASSERT_EQ(tcgetattr(line, &tio), 0);
  cfmakeraw(&tio);
  ASSERT_EQ(tcsetattr(line, TCSANOW, &tio), 0);
  std::vector<std::uint8_t> received;
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    pollfd p{line, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    std::uint8_t buffer[4096];
    const ssize_t n = read(line, buffer, sizeof buffer);
    if (n <= 0) break;  // the simulator closed its side
    received.insert(received.end(), buffer, buffer + n);
  }
  close(line);
  EXPECT_EQ(sim.Wait(), 0) << sim.err();
  EXPECT_EQ(received.size(), capture.size());
  EXPECT_TRUE(received == capture) << "the terminal carried other bytes";
}

// A FIFO stopped by a signal while the replay waits for its bytes: the last line says what was
// played and that a signal stopped it, never that it reached the end, and a writer that holds
// the FIFO open does not keep the tool waiting.
TEST(SimTool, ReplayOfAFifoStoppedBySignalSaysSoWithWhatItPlayed) {
  ScratchDir dir;
  const fs::path fifo = dir.path() / "cap.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const bool writer : {false, true}) {
    SCOPED_TRACE(writer ? "a writer that sends nothing" : "no writer yet");
    // Read and write, so that opening never waits; the tool is then one more reader.
    const int held = writer ? open(fifo.c_str(), O_RDWR | O_NONBLOCK) : -1;
    if (writer) {
      ASSERT_GE(held, 0) << std::strerror(errno);
    }
    SimProcess sim({"--stdout", "--baud", "921600", "--replay", fifo.string()});
    ASSERT_TRUE(sim.started());
    // The note on the missing times comes once the tool has opened the FIFO.
    ASSERT_TRUE(sim.ErrContains("paced at the line rate")) << sim.err();
    EXPECT_EQ(sim.Wait(SIGTERM), 0) << sim.err();
    EXPECT_EQ(LastLine(sim.err()),
              "tolvane-sim: played 0 bytes of '" + fifo.string() + "'; stopped by SIGTERM");
    EXPECT_TRUE(sim.out().empty());
    if (held >= 0) close(held);
  }
}

// A capture with times is played at its recorded pace: each block once its time has come,
// though the line could carry it at once; without times it goes at the line's rate, with a note.
TEST(SimTool, ReplayPacesACaptureByItsTimes) {
  ScratchDir dir;
  std::vector<std::uint8_t> capture = BuildStream(MotionModel(6), FrameMix(), 0.3);
  capture.resize(3000);
  const std::string path = (dir.path() / "timed.bin").string();
  // Three blocks of 1,000 bytes read at 0.1 s, 1.1 s and 2.1 s.
  testsupport::WriteCapture(path, capture, 921600, 0,
                            {{1000, 100'000'000}, {2000, 1'100'000'000}, {3000, 2'100'000'000}});
  for (const std::string& given : {path, path + ".times"}) {
    SCOPED_TRACE(given);
    const auto start = Clock::now();
    SimProcess sim({"--stdout", "--baud", "921600", "--replay", given});
    ASSERT_TRUE(sim.started());
    // When the output first held more than each block's end.
    std::vector<double> arrived;
    const auto seconds = [&] {
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    ASSERT_TRUE(sim.ReadUntil([&] {
      while (arrived.size() < 3 && sim.out().size() > 1000 * arrived.size()) {
        arrived.push_back(seconds());
      }
      return sim.out().size() == capture.size();
    }));
    EXPECT_EQ(sim.Wait(), 0) << sim.err();
    EXPECT_TRUE(sim.out() == capture);
    ASSERT_EQ(arrived.size(), 3u);
    // No block before its time; each well before the next one's (the line takes 1,000 bytes
    // in 11 ms).
    EXPECT_GE(arrived[0], 0.1);
    EXPECT_GE(arrived[1], 1.1);
    EXPECT_GE(arrived[2], 2.1);
    EXPECT_LT(arrived[0], 1.1);
    EXPECT_LT(arrived[1], 2.1);
    EXPECT_EQ(sim.err().find("no times"), std::string::npos) << sim.err();
  }

  // Without its times file the same bytes go at the line's rate, and the simulator says so.
  std::filesystem::remove(path + ".times");
  const auto start = Clock::now();
  SimProcess sim({"--stdout", "--baud", "921600", "--replay", path});
  ASSERT_TRUE(sim.ReadToEnd());
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_TRUE(sim.out() == capture);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.1);
  EXPECT_EQ(sim.err().substr(0, sim.err().find('\n')),
            "tolvane-sim: no times: paced at the line rate");
}

// Times that break (a jump by 9e18 ns, or a record that goes back): the timed part at its
// pace, the rest as soon as the last time has come, at the line's rate; the replay ends, and
// the simulator says once where the times end.
TEST(SimTool, ReplayWithTimesThatBreakPlaysToTheEnd) {
  ScratchDir dir;
  std::vector<std::uint8_t> capture = BuildStream(MotionModel(6), FrameMix(), 0.3);
  capture.resize(3000);
  const std::string path = (dir.path() / "broken.bin").string();
  struct Case {
    const char* name;
    std::int64_t secondTime;
    std::string reason;
  };
  for (const Case& c : {Case{"a jump by 9e18 ns", 9'000'000'000'000'000'000,
                             "a time beyond any recording's length"},
                        Case{"back in time", 50'000'000, "a record goes back in time"}}) {
    SCOPED_TRACE(c.name);
    testsupport::WriteCapture(path, capture, 921600, 0,
                              {{1000, 100'000'000}, {2000, c.secondTime}, {3000, 200'000'000}});
    SimProcess sim({"--stdout", "--baud", "921600", "--replay", path});
    ASSERT_TRUE(sim.ReadToEnd()) << "the replay did not end";
    EXPECT_EQ(sim.Wait(), 0) << sim.err();
    EXPECT_TRUE(sim.out() == capture);
    EXPECT_EQ(sim.err().substr(0, sim.err().find('\n')),
              "tolvane-sim: times end at byte 1000 of 3000 (" + c.reason +
                  "); the rest paced at the line rate");
    EXPECT_EQ(sim.err().find("times end", sim.err().find("times end") + 1), std::string::npos)
        << "said more than once";
  }
}

// --out writes the module's line at once as the viewer records it: the bytes --stdout gives,
// a block every 50 ms of the module's clock with its time, the line rate in the header; the
// files replace what was there whole, and a FIFO is refused without waiting for a reader.
TEST(SimTool, OutWritesACaptureWithItsTimes) {
  const fs::path dir = fs::path(testing::TempDir()) / ("sim-out-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Case {
    std::vector<std::string> module;
    const char* baud;
    bool sameAsStdout;  // the unpaced --stdout of the same module gives the same bytes
  };
  const Case cases[] = {
      {{"--still"}, "115200", true},
      {{"--tumble", "all"}, "921600", true},
      {{"--seed", "3"}, "115200", false},  // the table's motion: --stdout paces it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module[0]);
    const std::string capture = (dir / "cap.bin").string();
    // An earlier capture there, with a times file of its own, is replaced whole.
    tolvane::testsupport::WriteCapture(capture, std::vector<std::uint8_t>(7, 0x55), 9600, 0,
                                       {{7, 1}});
    std::vector<std::string> args = c.module;
    for (const char* a : {"--out", capture.c_str(), "--duration", "20", "--baud", c.baud})
      args.push_back(a);
    SimProcess sim(args);
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.ReadToEnd());
    ASSERT_EQ(sim.Wait(), 0) << sim.err();
    EXPECT_TRUE(sim.out().empty());

    std::ifstream in(capture, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::size_t end = 0;
    const Counts counts = CountFrames(bytes, end);
    EXPECT_EQ(end, bytes.size());  // frames from the first byte to the last
    EXPECT_GT(counts[static_cast<std::size_t>(decode::FrameType::Mag)], 150);
    if (c.sameAsStdout) {
      std::vector<std::string> stdoutArgs = c.module;
      for (const char* a : {"--stdout", "--duration", "20", "--baud", c.baud})
        stdoutArgs.push_back(a);
      SimProcess plain(stdoutArgs);
      ASSERT_TRUE(plain.ReadToEnd());
      ASSERT_EQ(plain.Wait(), 0) << plain.err();
      EXPECT_EQ(bytes, plain.out());
    }

    record::CaptureReader reader;
    ASSERT_TRUE(reader.Open(capture));
    ASSERT_TRUE(reader.HasTimes()) << reader.TimesNote();
    EXPECT_FALSE(reader.TimesBroken()) << reader.TimesBreakNote();
    EXPECT_EQ(reader.LineRate(), std::stoul(c.baud));
    ASSERT_EQ(reader.BlockCount(), 400u);  // every 50 ms read of 20 s brings bytes
    EXPECT_EQ(reader.Block(399).end, bytes.size());
    for (std::size_t k = 0; k < reader.BlockCount(); ++k) {
      ASSERT_EQ(reader.Block(k).timeNs, static_cast<std::int64_t>(k + 1) * 50'000'000) << k;
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "cap.bin" || name == "cap.bin.times") << name;
    }
  }

  const std::string fifo = (dir / "fifo.bin").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  SimProcess sim({"--still", "--out", fifo, "--duration", "1"});
  ASSERT_TRUE(sim.started());
  ASSERT_TRUE(sim.ReadToEnd());
  EXPECT_EQ(sim.Wait(), 1);
  EXPECT_NE(sim.err().find("is a FIFO"), std::string::npos) << sim.err();
  EXPECT_FALSE(fs::exists(fifo + ".times"));
  fs::remove_all(dir);
}

TEST(SimTool, BadOptionsGiveOneLineAndExitCodeTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--baud", "fast"},
      {"--baud", "0"},
      {"--baud"},
      {"--mix", "foo=1"},
      {"--mix", "angle"},
      {"--mix", "angle=-5"},
      {"--seed", "-1"},
      {"--seed", "x"},
      {"--duration", "-1"},
      {"--duration", "soon"},
      {"--bogus"},
      {"stray"},
      {"--stdout", "--device", "/dev/null"},
      {"--help=yes"},
      // Not offered: the simulator has no toolkit options to list.
      {"--help-all"},
      {"--link"},
      {"--stdout", "--link", "/tmp/x"},
      {"--device", "/dev/null", "--link", "/tmp/x"},
      {"--link", ""},
      {"--replay"},
      {"--replay", "/no/such/capture"},
      {"--replay", "/"},
      {"--replay", "/dev/null", "--mix", "angle=1"},
      {"--out"},
      {"--out", "/nonexistent/x.bin"},
      {"--out", "/nonexistent/x.bin", "--duration", "1", "--replay", "/nonexistent/c.bin"},
      {"--stdout", "--out", "/nonexistent/x.bin", "--duration", "1"},
      {"--out", "/nonexistent/x.bin", "--duration", "1", "--link", "/nonexistent/l"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    SimProcess sim(args);
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.ReadToEnd());
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_TRUE(sim.out().empty());
    ASSERT_FALSE(sim.err().empty());
    EXPECT_EQ(sim.err().find('\n'), sim.err().size() - 1) << sim.err();
  }
}

TEST(SimTool, HelpDescribesTheOptionsAndVersionNamesTheProgram) {
  {
    SimProcess sim({"--help"});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.ReadToEnd());
    EXPECT_EQ(sim.Wait(), 0);
    const std::string text(sim.out().begin(), sim.out().end());
    EXPECT_EQ(text.rfind("Usage: tolvane-sim ", 0), 0u) << text;
    for (const char* option :
         {"--device", "--stdout", "--link", "--baud", "--mix", "--seed", "--duration", "--version"})
      EXPECT_NE(text.find(option), std::string::npos) << option;
    EXPECT_EQ(text.find("--help-all"), std::string::npos) << text;
  }
  SimProcess sim({"--version"});
  ASSERT_TRUE(sim.started());
  ASSERT_TRUE(sim.ReadToEnd());
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_EQ(std::string(sim.out().begin(), sim.out().end()),
            std::string("tolvane-sim ") + tolvane::kVersion + "\n");
  EXPECT_EQ(sim.err(), "");
}

bool IsSymlink(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// --link names the pseudo-terminal while the simulator runs, over whatever link an earlier run
// left there, and is gone however the simulator ends.
TEST(SimTool, LinkNamesThePtyWhileItRunsAndGoesAtExit) {
  enum class Before { Nothing, DanglingLink, LinkToAFile };
  enum class End { Sigint, Sigterm, Duration };
  struct Case {
    const char* name;
    Before before;
    End end;
  };
  const Case cases[] = {
      {"fresh path, SIGTERM", Before::Nothing, End::Sigterm},
      {"stale dangling link, SIGINT", Before::DanglingLink, End::Sigint},
      {"link to a file, end of --duration", Before::LinkToAFile, End::Duration},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path link = dir.path() / "imu";
    const fs::path file = dir.path() / "kept.txt";
    std::ofstream(file) << "keep me";
    if (c.before == Before::DanglingLink) fs::create_symlink("/dev/pts/no-such-pty", link);
    if (c.before == Before::LinkToAFile) fs::create_symlink(file, link);

    std::vector<std::string> args = {"--link", link.string()};
    if (c.end == End::Duration) args.insert(args.end(), {"--duration", "0.5"});
    SimProcess sim(args);
    ASSERT_TRUE(sim.started());
    const std::string pty = PtyPath(sim);
    ASSERT_EQ(pty.rfind("/dev/", 0), 0u) << pty << sim.err();
    ASSERT_TRUE(IsSymlink(link));
    EXPECT_EQ(fs::read_symlink(link).string(), pty);

    // The link opens the terminal and carries the stream.
    const int line = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0) << std::strerror(errno);
    std::vector<std::uint8_t> received;
    const auto deadline = Clock::now() + kPatience;
    while (received.size() < 50 && Clock::now() < deadline) {
      pollfd fd{line, POLLIN, 0};
      std::uint8_t buffer[256];
      if (poll(&fd, 1, 100) > 0) {
        const ssize_t n = read(line, buffer, sizeof buffer);
        if (n > 0) received.insert(received.end(), buffer, buffer + n);
      }
    }
    std::size_t end = 0;
    CountFrames(received, end);
    EXPECT_GT(end, 0u) << "intact frames through the link";
    close(line);

    if (c.end != End::Duration) {
      ASSERT_EQ(kill(sim.pid(), c.end == End::Sigint ? SIGINT : SIGTERM), 0);
    }
    EXPECT_EQ(sim.Wait(), 0) << sim.err();
    EXPECT_FALSE(IsSymlink(link)) << "the link outlived the simulator";
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    std::string kept;
    std::getline(std::ifstream(file), kept);
    EXPECT_EQ(kept, "keep me") << "the old link's target is never touched";
    fs::remove(file);
    EXPECT_EQ(fs::directory_iterator(dir.path()), fs::directory_iterator())
        << "nothing left but the kept file";
  }
}

TEST(SimTool, LinkNeverReplacesAFileOrAFolder) {
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder" : "file");
    ScratchDir dir;
    const fs::path path = dir.path() / "imu";
    if (folder) {
      fs::create_directory(path);
    } else {
      std::ofstream(path) << "data";
    }
    SimProcess sim({"--link", path.string()});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(sim.ReadToEnd());
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_TRUE(sim.out().empty()) << "no pseudo-terminal offered";
    EXPECT_EQ(sim.err().find('\n'), sim.err().size() - 1) << sim.err();
    EXPECT_NE(sim.err().find(path.string()), std::string::npos) << sim.err();
    EXPECT_NE(sim.err().find("not a symbolic link"), std::string::npos) << sim.err();
    EXPECT_FALSE(IsSymlink(path));
    if (folder) {
      EXPECT_TRUE(fs::is_directory(path));
    } else {
      std::string data;
      std::getline(std::ifstream(path), data);
      EXPECT_EQ(data, "data");
    }
  }
}

// Restarting the simulator with the same --link before the old one has gone: the old one's
// end must not take away the new one's link.
TEST(SimTool, AnEarlierRunsEndLeavesALaterRunsLink) {
  ScratchDir dir;
  const fs::path link = dir.path() / "imu";
  SimProcess first({"--link", link.string()});
  const std::string firstPty = PtyPath(first);
  ASSERT_FALSE(firstPty.empty()) << first.err();
  SimProcess second({"--link", link.string()});
  const std::string secondPty = PtyPath(second);
  ASSERT_FALSE(secondPty.empty()) << second.err();
  ASSERT_NE(firstPty, secondPty);
  EXPECT_EQ(fs::read_symlink(link).string(), secondPty);

  ASSERT_EQ(kill(first.pid(), SIGTERM), 0);
  EXPECT_EQ(first.Wait(), 0);
  ASSERT_TRUE(IsSymlink(link));
  EXPECT_EQ(fs::read_symlink(link).string(), secondPty);

  ASSERT_EQ(kill(second.pid(), SIGTERM), 0);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_FALSE(IsSymlink(link));
}

}  // namespace
}  // namespace tolvane::sim
