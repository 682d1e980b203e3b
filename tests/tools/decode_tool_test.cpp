// tolvane-decode as a user runs it: CSV of every frame, tick replay as JSON lines, bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/frame_encoder.h"
#include "version/version.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tolvane::decode::FrameType;
namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::vector<std::string> out, err;
};

std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DecodeTool : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("tolvane-decode-test-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  fs::path Capture(const Bytes& bytes) {
    const fs::path p = dir / "capture.bin";
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
  }

  // Runs the decoder with `args` (shell words); standard output goes to `to` when given.
  Result Run(const std::string& args, const std::string& to = "") {
    const std::string out = to.empty() ? (dir / "out").string() : to;
    const std::string cmd = std::string("'") + TOLVANE_DECODE_BIN + "' " + args + " >'" + out +
                            "' 2>'" + (dir / "err").string() + "'";
    const int raw = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (to.empty()) r.out = Lines(dir / "out");
    r.err = Lines(dir / "err");
    return r;
  }
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(DecodeTool, CsvListsEveryIntactFrameWithItsOffset) {
  tolvane::sim::RawReading reading;
  reading.temperature = 253;
  reading.pressure = 101325;
  reading.altitude = -5;
  Bytes broken = tolvane::sim::EncodeTriple(FrameType::Gyro, 1, 1, 1);
  broken[7] ^= 0x40;
  const Bytes stream =
      Cat({Bytes{0x00, 0xA7}, tolvane::sim::EncodeTriple(FrameType::Angle, 1234, -100, 9000),
           broken, tolvane::sim::EncodeTriple(FrameType::Angle, 1, 2, 3),
           tolvane::sim::EncodeFrame(FrameType::PressTemp, reading),
           tolvane::sim::EncodeFrame(FrameType::Alt, reading), Bytes{0xA7, 0x00}});
  const Result r = Run("'" + Capture(stream).string() + "'");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.out.size(), 5u);
  EXPECT_EQ(r.out[0].rfind("offset,type,", 0), 0u);
  // Columns: offset,type, gyro xyz, acc xyz, angle xyz, mag xyz, temperature, pressure, altitude.
  EXPECT_EQ(r.out[1], "2,Angle,,,,,,,12.34,-1,90,,,,,,");
  EXPECT_EQ(r.out[2], "24,Angle,,,,,,,0.01,0.02,0.03,,,,,,");  // both Angle frames: every frame
  EXPECT_EQ(r.out[3], "35,PressTemp,,,,,,,,,,,,,25.3,101325,");
  EXPECT_EQ(r.out[4], "46,Alt,,,,,,,,,,,,,,,-0.05");
}

TEST_F(DecodeTool, TicksReplayThroughTheReceiveTick) {
  const Bytes stream =
      Cat({Bytes{0x00, 0x01}, tolvane::sim::EncodeTriple(FrameType::Angle, 1234, -100, 9000),
           tolvane::sim::EncodeTriple(FrameType::Angle, 5, 5, 5)});
  // Tick 0 cuts the first frame after 5 bytes, tick 1 reads nothing, tick 2 reads the rest.
  const Result r = Run("'" + Capture(stream).string() + "' --ticks 5,0,100 --history 2");
  ASSERT_EQ(r.status, 0) << (r.err.empty() ? "" : r.err[0]);
  ASSERT_EQ(r.out.size(), 5u);
  const std::string start =
      R"("grid1":[["ALT","","m"],["Press","","Pa"],["Temp","","℃"],["Head","0",""]],)"
      R"("grid2":[["","     X","     Y","     Z","unit"],["ANGLE","0","0","0","Deg"],)"
      R"(["GYRO","0","0","0","DPS"],["ACC","0","0","0","g"],["MAG","","","","Ga"]],)";
  EXPECT_EQ(r.out[0],
            R"({"tick":0,"sampleIndex":0,)" + start +
                R"("captions":[["X:      0","Y:      0","Z:      0"],)"
                R"(["X:      0","Y:      0","Z:      0"],["X:      0","Y:      0","Z:      0"],)"
                R"(["X:      0","Y:      0","Z:      0"]]})");
  EXPECT_EQ(r.out[1].substr(0, 28), R"({"tick":1,"sampleIndex":1,"g)");
  EXPECT_NE(r.out[2].find(R"("sampleIndex":2)"), std::string::npos);
  EXPECT_NE(r.out[2].find(R"(["Head","90.00",""])"), std::string::npos);
  EXPECT_NE(r.out[2].find(R"(["ANGLE","12.34","-1.00","90.00","Deg"])"), std::string::npos);
  EXPECT_NE(r.out[2].find(R"("captions":[["X: 1234","Y: -100","Z: 9000"],)"), std::string::npos);
  EXPECT_EQ(r.out[3], R"({"row":0,"x":[0,0,0,0],"y":[0,0,0,0],"z":[0,0,0,0]})");
  EXPECT_EQ(r.out[4], R"({"row":1,"x":[1234,0,0,0],"y":[-100,0,0,0],"z":[9000,0,0,0]})");

  // The same capture from standard input, with a tick length that makes no time advance.
  const Result piped = Run("- --ticks 100 --tick-ms 30 < '" + (dir / "capture.bin").string() + "'");
  ASSERT_EQ(piped.status, 0);
  ASSERT_EQ(piped.out.size(), 1u);
  EXPECT_NE(piped.out[0].find(R"("sampleIndex":0)"), std::string::npos);
  EXPECT_NE(piped.out[0].find(R"("X: 1234")"), std::string::npos);
}

// --stats adds one line at the end and changes no other: the counters of the run.
TEST_F(DecodeTool, StatsEndTheRunWithTheCounters) {
  Bytes broken = tolvane::sim::EncodeTriple(FrameType::Gyro, 1, 1, 1);
  broken[7] ^= 0x40;
  const Bytes stream =
      Cat({Bytes{0x00, 0x01}, tolvane::sim::EncodeTriple(FrameType::Angle, 1, 2, 3), broken,
           tolvane::sim::EncodeTriple(FrameType::Angle, 5, 5, 5), Bytes{0xA7, 0x00}});
  const std::string capture = "'" + Capture(stream).string() + "'";
  const auto stats = [](const char* lastBytes, const char* lastIntact, int timeRows) {
    return std::string(R"({"bytes":37,"frameBytes":22,"noFrameBytes":15,)") +
           R"("intact":{"Combined":0,"Angle":2,"Gyro":0,"Acc":0,"Mag":0,"PressTemp":0,"Alt":0},)" +
           R"("failed":{"Combined":0,"Angle":0,"Gyro":1,"Acc":0,"Mag":0,"PressTemp":0,"Alt":0},)" +
           R"("byteCountRows":0,"timeRows":)" + std::to_string(timeRows) + R"(,"lastBytesMs":)" +
           lastBytes + R"(,"lastIntactMs":)" + lastIntact + "}";
  };
  struct Case {
    std::string args;
    std::string last;
  };
  // Ticks of 7 bytes at 0, 50, .. 250 ms: the first Angle frame is whole at 50 ms, the second
  // at 200; each tick after the first is a time advance; the trailing header is never a frame.
  for (const Case& c :
       {Case{"", stats("0", "0", 0)}, Case{" --ticks 7 --history 1", stats("250", "200", 5)}}) {
    SCOPED_TRACE(c.args);
    const Result plain = Run(capture + c.args);
    const Result counted = Run(capture + c.args + " --stats");
    ASSERT_EQ(counted.status, 0) << (counted.err.empty() ? "" : counted.err[0]);
    ASSERT_EQ(counted.out.size(), plain.out.size() + 1);
    EXPECT_TRUE(std::equal(plain.out.begin(), plain.out.end(), counted.out.begin()));
    EXPECT_EQ(counted.out.back(), c.last);
  }
}

TEST_F(DecodeTool, BadInputGivesOneLineAndExitTwo) {
  const std::string capture = "'" + Capture(Bytes{1, 2, 3}).string() + "'";
  for (const std::string& args :
       {std::string(""), std::string("'") + (dir / "missing.bin").string() + "'",
        capture + " --ticks x", capture + " --ticks 5,-1", capture + " --ticks 0,0",
        capture + " --ticks", capture + " --ticks 5 --tick-ms abc",
        capture + " --ticks 5 --history 48002", capture + " --frobnicate", capture + " " + capture,
        capture + " --history 3", capture + " --no-rows", capture + " --ticks 5 --stats --no-rows",
        capture + " --mcap '" + (dir / "out.mcap").string() + "' --ticks 5",
        capture + " --mcap '" + (dir / "out.mcap").string() + "' --stats",
        "--live x --mcap '" + (dir / "out.mcap").string() + "'", capture + " --mcap"}) {
    const Result r = Run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.err.size(), 1u) << args;
    EXPECT_TRUE(r.out.empty()) << args;
  }
}

// --rate goes with --mcap as with --analyse: bad text is one line and exit 2 before anything
// is read or written, a group the capture lacks (or two groups' rates for one frame type) one
// line and exit 1 with no file, a stream is refused (its frames are counted first), and a
// capture without times says the rate of each type.
TEST_F(DecodeTool, McapTakesTheRatesOfACaptureWithoutTimes) {
  Bytes plain, combined;
  for (int k = 0; k < 20; ++k) {
    tolvane::sim::EncodeFrame(FrameType::Gyro, tolvane::sim::RawReading{}, plain);
    if (k % 10 == 0) tolvane::sim::EncodeFrame(FrameType::Mag, tolvane::sim::RawReading{}, plain);
    tolvane::sim::EncodeFrame(FrameType::Combined, tolvane::sim::RawReading{}, combined);
  }
  const std::string capture = "'" + Capture(plain).string() + "'";
  const fs::path combinedPath = dir / "combined.bin";
  std::ofstream(combinedPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(combined.data()),
             static_cast<std::streamsize>(combined.size()));
  const fs::path mcap = dir / "out.mcap";
  const std::string out = " --mcap '" + mcap.string() + "'";
  const std::string form = "as 100, mag=10 or gyro=100,mag=10";
  struct Case {
    std::string args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases{
      {capture + " --rate 100", 2, "--rate needs --analyse or --mcap"},
      {capture + out + " --rate x=1", 2,
       "bad value 'x=1' for --rate (unknown group 'x' (gyro, acc, angle, mag, or one of them "
       "with _combined))"},
      {capture + out + " --rate 0", 2,
       "bad value '0' for --rate (a rate in Hz above 0 up to 1e+06, " + form + ")"},
      {capture + out + " --rate 100,mag=10", 2,
       "bad value '100,mag=10' for --rate (a rate without a group stands alone; name each of "
       "several, " +
           form + ")"},
      {capture + out + " --rate acc=50", 1,
       "no acc frames for the rate given to them in '" + Capture(plain).string() + "'"},
      {"'" + combinedPath.string() + "'" + out + " --rate gyro=100,acc=50", 1,
       "the rates of gyro and acc differ, but both are the Combined frames' in '" +
           combinedPath.string() + "'"},
      {capture + out + " --rate 100", 0,
       "no times: log times from 0 s at Gyro 100 Hz (given), Mag 10 Hz (from its frame count)"},
      {capture + out + " --rate mag=5", 0,
       "no times: log times from 0 s at Gyro 50 Hz (from its frame count), Mag 5 Hz (given)"},
      {"'" + combinedPath.string() + "'" + out + " --rate acc=20,gyro=20", 0,
       "no times: log times from 0 s at Combined 20 Hz (given)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove(mcap);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, std::vector<std::string>{"tolvane-decode: " + c.err});
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(fs::exists(mcap), c.status == 0);
  }
  // Standard input from a file is read twice like one; a pipe is refused.
  for (const auto& [command, status, err] : std::vector<Case>{
           {"'" + std::string(TOLVANE_DECODE_BIN) + "' -" + out + " --rate 100 <" + capture, 0,
            "no times: log times from 0 s at Gyro 100 Hz (given), Mag 10 Hz (from its frame "
            "count)"},
           {"cat " + capture + " | '" + TOLVANE_DECODE_BIN + "' -" + out + " --rate 100", 2,
            "--rate with --mcap counts the frames first: give a capture file, not a stream"},
       }) {
    SCOPED_TRACE(command);
    fs::remove(mcap);
    const int raw = std::system((command + " 2>'" + (dir / "err").string() + "'").c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, status);
    EXPECT_EQ(Lines(dir / "err"), std::vector<std::string>{"tolvane-decode: " + err});
    EXPECT_EQ(fs::exists(mcap), status == 0);
  }
}

// --profile, --compression and --frame-id: checked before anything is read or written, one
// line and exit 2 for a bad value or without --mcap; good ones write the file.
TEST_F(DecodeTool, McapProfileAndCompressionChoices) {
  Bytes bytes;
  tolvane::sim::EncodeFrame(FrameType::Gyro, tolvane::sim::RawReading{}, bytes);
  const std::string capture = "'" + Capture(bytes).string() + "'";
  const fs::path mcap = dir / "out.mcap";
  const std::string out = " --mcap '" + mcap.string() + "'";
  struct Case {
    std::string args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases{
      {capture + out + " --profile ros1", 2, "bad value 'ros1' for --profile (ros2 or json)"},
      {capture + out + " --profile ''", 2, "bad value '' for --profile (ros2 or json)"},
      {capture + out + " --compression lz4", 2, "bad value 'lz4' for --compression (zstd or none)"},
      {capture + out + " --frame-id imu", 2, "--frame-id needs --profile ros2"},
      {capture + out + " --profile ros2 --frame-id 'a b'", 2,
       "bad value 'a b' for --frame-id (a name without spaces)"},
      {capture + out + " --profile ros2 --frame-id ''", 2,
       "bad value '' for --frame-id (a name without spaces)"},
      {capture + " --profile ros2", 2, "--profile needs --mcap"},
      {capture + " --compression none", 2, "--compression needs --mcap"},
      {capture + " --frame-id x", 2, "--frame-id needs --mcap"},
      {capture + out + " --profile ros2 --compression none --frame-id base_imu", 0, ""},
      {capture + out + " --profile json --compression zstd", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove(mcap);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 0) {
      EXPECT_EQ(r.err, std::vector<std::string>{"tolvane-decode: " + c.err});
    }
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(fs::exists(mcap), c.status == 0);
  }
}

// A capture that opens but cannot be read, in every form: one line naming it and the system's
// reason, exit code 2, and no output (not even the CSV header).
TEST_F(DecodeTool, ReadErrorsNameTheFileAndTheReason) {
  const std::string folder = dir.string();
  struct Case {
    std::string args, want;
  };
  const Case cases[] = {
      {"'" + folder + "'", "cannot read '" + folder + "': Is a directory"},
      {"'" + folder + "' --ticks 5", "cannot read '" + folder + "': Is a directory"},
      {"- < '" + folder + "'", "cannot read standard input: Is a directory"},
      {"- --ticks 5 < '" + folder + "'", "cannot read standard input: Is a directory"},
      // Reading a process's memory from address 0 fails: a device that opens but cannot be read.
      {"/proc/self/mem", "cannot read '/proc/self/mem': Input/output error"},
      {"'" + folder + "/missing.bin'",
       "cannot open '" + folder + "/missing.bin': No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(r.err.size(), 1u);
    EXPECT_EQ(r.err[0], "tolvane-decode: " + c.want);
    EXPECT_TRUE(r.out.empty());
  }
}

TEST_F(DecodeTool, AWriteErrorOnStandardOutputIsSaid) {
  const std::string capture =
      "'" + Capture(tolvane::sim::EncodeTriple(FrameType::Angle, 1, 2, 3)).string() + "'";
  for (const std::string& args : {capture, capture + " --ticks 5 --history 10"}) {
    SCOPED_TRACE(args);
    const Result r = Run(args, "/dev/full");
    EXPECT_NE(r.status, 0);
    ASSERT_EQ(r.err.size(), 1u);
    EXPECT_EQ(r.err[0], "tolvane-decode: cannot write to standard output: No space left on device");
  }
}

// A reader that leaves (`| head -c 10`) before the output ends: the same one line as any write
// error and exit 1, not death by SIGPIPE.
TEST_F(DecodeTool, AReaderThatLeavesIsAWriteErrorNotASignal) {
  Bytes stream;
  for (int i = 0; i < 60000; ++i) {
    const Bytes frame =
        tolvane::sim::EncodeTriple(FrameType::Angle, static_cast<std::int16_t>(i), 2, 3);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  const std::string capture = "'" + Capture(stream).string() + "'";
  for (const std::string& args : {capture, capture + " --ticks 64"}) {
    SCOPED_TRACE(args);
    // The decoder's own exit status, from inside the pipeline.
    const std::string cmd = "{ '" + std::string(TOLVANE_DECODE_BIN) + "' " + args + " 2>'" +
                            (dir / "err").string() + "'; echo $? >'" + (dir / "status").string() +
                            "'; } | head -c 10 >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(Lines(dir / "status"), std::vector<std::string>{"1"}) << "141: killed by SIGPIPE";
    EXPECT_EQ(Lines(dir / "err"),
              std::vector<std::string>{"tolvane-decode: cannot write to standard output: Broken "
                                       "pipe"});
  }
}

// Names are the system's bytes, UTF-8 or not: a capture so named is read, an output so named is
// written under that name, and the messages give the bytes as they were given.
TEST_F(DecodeTool, FileNamesThatAreNotUtf8AreTheSystemsBytes) {
  const fs::path capture = dir / "cap\xff.bin";
  {
    const Bytes frame = tolvane::sim::EncodeTriple(FrameType::Angle, 1, 2, 3);
    std::ofstream(capture, std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.data()), static_cast<long>(frame.size()));
  }
  const std::string quoted = "'" + capture.string() + "'";
  const Result csv = Run(quoted);
  EXPECT_EQ(csv.status, 0);
  ASSERT_EQ(csv.out.size(), 2u);
  EXPECT_EQ(csv.out[1], "0,Angle,,,,,,,0.01,0.02,0.03,,,,,,");

  const fs::path mcap = dir / "out\xfe.mcap";
  EXPECT_EQ(Run(quoted + " --mcap '" + mcap.string() + "'").status, 0);
  EXPECT_TRUE(fs::is_regular_file(mcap)) << "written under the name given";
  EXPECT_FALSE(fs::exists(dir / "out\xef\xbf\xbd.mcap"));

  struct Case {
    std::string args, want;
  };
  const fs::path missing = dir / "nope\xff.bin";
  const Case cases[] = {
      {"'" + missing.string() + "'",
       "cannot open '" + missing.string() + "': No such file or directory"},
      {quoted + " --analyse", "'" + capture.string() +
                                  "' has no times: give its sample rate with "
                                  "--rate HZ"},
      {quoted + " '" + missing.string() + "'",
       "more than one capture given: " + capture.string() + ", " + missing.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::vector<std::string>{"tolvane-decode: " + c.want});
  }
}

TEST_F(DecodeTool, LiveOnAPortThatCannotBeOpenedGivesTheReason) {
  for (const fs::path& port : {dir / "no-such-port", dir}) {
    SCOPED_TRACE(port.string());
    const Result r = Run("--live '" + port.string() + "'");
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(r.err.size(), 1u);
    EXPECT_EQ(r.err[0].rfind("tolvane-decode: cannot open " + port.string() + ": ", 0), 0u)
        << r.err[0];
    EXPECT_GT(r.err[0].size(), ("tolvane-decode: cannot open " + port.string() + ": ").size())
        << "a reason";
    EXPECT_TRUE(r.out.empty());
  }
}

TEST_F(DecodeTool, HelpListsTheOptionsAndVersionNamesTheProgram) {
  const Result help = Run("--help");
  EXPECT_EQ(help.status, 0);
  ASSERT_FALSE(help.out.empty());
  EXPECT_EQ(help.out[0].rfind("Usage: tolvane-decode ", 0), 0u) << help.out[0];
  std::string text;
  for (const std::string& line : help.out) text += line + "\n";
  for (const char* option : {"--ticks", "--tick-ms", "--history", "--live", "--baud", "--version"})
    EXPECT_NE(text.find(option), std::string::npos) << option;
  // Not offered, and not taken for a capture's decode either.
  EXPECT_EQ(text.find("--help-all"), std::string::npos) << text;
  const Result all = Run("--help-all /dev/null");
  EXPECT_EQ(all.status, 2);
  EXPECT_TRUE(all.out.empty());
  ASSERT_EQ(all.err.size(), 1u);
  EXPECT_EQ(all.err[0], "tolvane-decode: Unknown option 'help-all'.");

  const Result version = Run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out,
            std::vector<std::string>{std::string("tolvane-decode ") + tolvane::kVersion});
  EXPECT_TRUE(version.err.empty());
}

}  // namespace
