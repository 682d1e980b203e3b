// tolvane-decode over captures as files and streams: today's output kept byte for byte, a
// stream far larger than a block decoded as if read whole, and the times of a capture.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decode/csv.h"
#include "decode/link_counters.h"
#include "decode/receive_tick.h"
#include "sim/frame_encoder.h"
#include "support/bunched_capture.h"
#include "support/counted_receiver.h"
#include "support/frame_csv.h"
#include "support/times_file.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using tolvane::decode::FrameType;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

struct Result {
  int status = -1;
  std::string out, err;
};

class DecodeCapture : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolvane-decode-capture-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the decoder with `args` (shell words, may start with a pipe into it).
  Result Run(const std::string& args, const std::string& before = "") {
    const std::string cmd = before + "'" + TOLVANE_DECODE_BIN + "' " + args + " >'" +
                            (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
    const int raw = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadText(dir / "out");
    r.err = ReadText(dir / "err");
    return r;
  }
  std::string Quoted(const fs::path& p) const { return "'" + p.string() + "'"; }
};

// Today's output on a fixture of good, damaged, cut frames and noise, kept byte for byte (the
// expected files were written by the decoder that read the whole capture at once).
TEST_F(DecodeCapture, OutputOfTheFixturesIsUnchanged) {
  const fs::path data = TOLVANE_TEST_DATA;
  const fs::path capture = data / "decode-mixed.bin";
  const std::string csv = ReadText(data / "decode-mixed.csv");
  ASSERT_GT(csv.size(), 10000u);
  struct Case {
    std::string args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Quoted(capture), csv},
      {Quoted(capture) + " --stats", csv + ReadText(data / "decode-mixed.stats.json")},
      {Quoted(capture) + " --ticks 37,0,691,5000,1 --history 12 --stats",
       ReadText(data / "decode-mixed.ticks.jsonl")},
      {"- --stats < " + Quoted(capture), csv + ReadText(data / "decode-mixed.stats.json")},
      // The counters alone: the same line, without the frames before it.
      {Quoted(capture) + " --stats --no-rows", ReadText(data / "decode-mixed.stats.json")},
      {"- --no-rows --stats < " + Quoted(capture), ReadText(data / "decode-mixed.stats.json")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == c.expected)
        << "output differs; first line: " << r.out.substr(0, r.out.find('\n'));
  }
}

/// Megabytes of frames, damage and noise: pieces of random length from the fixture.
Bytes LongStream(std::size_t size) {
  const std::string fixture = ReadText(fs::path(TOLVANE_TEST_DATA) / "decode-mixed.bin");
  std::mt19937 random(17);
  Bytes out;
  out.reserve(size + 3000);
  while (out.size() < size) {
    const std::size_t from = random() % fixture.size();
    const std::size_t n = std::min<std::size_t>(1 + random() % 3000, fixture.size() - from);
    out.insert(out.end(), fixture.begin() + from, fixture.begin() + from + n);
  }
  return out;
}

// A stream fifty times the decoder's block, through a pipe: the frames and the counters of the
// capture read whole, and a tick replay's counters as the receive tick counts them.
TEST_F(DecodeCapture, AStreamMuchLargerThanTheBlockIsDecodedAsIfWhole) {
  const Bytes bytes = LongStream(50 << 16);
  const fs::path capture = dir / "long.bin";
  tolvane::testsupport::WriteFileBytes(capture.string(), bytes);
  const std::string pipe = "cat " + Quoted(capture) + " | ";

  std::string csv;
  tolvane::testsupport::WriteFrameCsv(bytes, [&](std::string_view line) {
    csv += line;
    csv += '\n';
    return true;
  });
  // The counters of one read, and of reads of 70,000 bytes at 50 ms: the tick's own sums.
  const auto counters = [&](std::size_t tick) {
    auto history = std::make_unique<tolvane::decode::SampleHistory>();
    tolvane::decode::Readouts readouts('.');
    tolvane::testsupport::CountedReceiver line(*history, readouts);
    std::uint32_t now = 0;
    for (std::size_t at = 0; at < bytes.size(); at += tick, now += 50) {
      line.Receive(std::span(bytes).subspan(at, std::min(tick, bytes.size() - at)), now);
      line.rx.MarkDrawn(now);
    }
    line.EndLine();
    return tolvane::decode::CountersJson(line.counters) + "\n";
  };

  const Result frames = Run("- --stats", pipe);
  ASSERT_EQ(frames.status, 0) << frames.err;
  EXPECT_EQ(frames.err, "");  // a stream has no times: nothing to say
  EXPECT_TRUE(frames.out == csv + counters(bytes.size())) << "frames or counters differ";

  const Result ticks = Run("- --ticks 70000 --stats", pipe);
  ASSERT_EQ(ticks.status, 0) << ticks.err;
  const std::vector<std::string> lines = SplitLines(ticks.out);
  ASSERT_EQ(lines.size(), (bytes.size() + 69999) / 70000 + 1);
  EXPECT_EQ(lines.back() + "\n", counters(70000));
}

// A capture that ends inside a Combined frame whose bytes hold a whole Angle frame: the frame
// CSV lists the Angle frame, the counters count those bytes as no frame's (the Combined frame
// never came whole), and the counters alone are those of the whole run.
TEST_F(DecodeCapture, TheCountersAloneAreThoseOfTheFullRunAtACutEnd) {
  const Bytes angle = tolvane::sim::EncodeTriple(FrameType::Angle, 1, 2, 3);
  Bytes bytes = angle;
  bytes.insert(bytes.end(), {tolvane::decode::kFrameHeader, 0x00,
                             tolvane::decode::TypeByte(FrameType::Combined)});
  bytes.insert(bytes.end(), angle.begin(), angle.end());
  bytes.insert(bytes.end(), {0x01, 0x02});
  const fs::path capture = dir / "cut.bin";
  tolvane::testsupport::WriteFileBytes(capture.string(), bytes);
  const Result full = Run(Quoted(capture) + " --stats");
  ASSERT_EQ(full.status, 0) << full.err;
  const std::vector<std::string> lines = SplitLines(full.out);
  ASSERT_EQ(lines.size(), 4u) << full.out;  // the header, two Angle frames, the counters
  EXPECT_EQ(lines[2].substr(0, 9), "14,Angle,");
  EXPECT_NE(lines[3].find(R"("bytes":27,"frameBytes":11,"noFrameBytes":16,)"), std::string::npos)
      << lines[3];
  const Result alone = Run(Quoted(capture) + " --stats --no-rows");
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.out, lines[3] + "\n");
}

// A capture with times: time_s in the frame CSV, rates and gaps in the stats, by either name.
TEST_F(DecodeCapture, TimesAddTheTimeColumnRatesAndGaps) {
  // Angle frames at 10 Hz read one a block for 5 s, with nothing read from 2.1 s to 3.0 s.
  Bytes bytes;
  std::vector<tolvane::testsupport::TimesRecord> records;
  for (int k = 1; k <= 50; ++k) {
    if (k > 20 && k <= 30) continue;
    const auto f = tolvane::sim::EncodeTriple(FrameType::Angle, static_cast<std::int16_t>(k), 0, 0);
    bytes.insert(bytes.end(), f.begin(), f.end());
    records.push_back({bytes.size(), k * 100'000'000LL});
  }
  const fs::path capture = dir / "timed.bin";
  tolvane::testsupport::WriteCapture(capture.string(), bytes, 115200, 1'766'000'000'000'000'000,
                                     records);
  for (const fs::path& given : {capture, fs::path(capture.string() + ".times")}) {
    SCOPED_TRACE(given.string());
    const Result r = Run(Quoted(given) + " --stats");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 1 + 40 + 1u);
    EXPECT_EQ(lines[0], tolvane::decode::FrameCsvHeader(true));
    EXPECT_EQ(lines[0].substr(0, 19), "offset,time_s,type,");
    EXPECT_EQ(lines[1], "0,0.100000000,Angle,,,,,,,0.01,0,0,,,,,,");
    EXPECT_EQ(lines[21], "220,3.100000000,Angle,,,,,,,0.31,0,0,,,,,,");
    const std::string& stats = lines.back();
    EXPECT_NE(stats.find(R"("intact":{"Combined":0,"Angle":40,)"), std::string::npos) << stats;
    // 10 a second over the 3.8 s with data, whole seconds of 10 each: the stall counts not.
    EXPECT_NE(
        stats.find(
            R"("frames_per_second":{"Combined":null,"Angle":{"mean":10.000,"spread":0.000,"frames":40},)"),
        std::string::npos)
        << stats;
    EXPECT_NE(stats.find(R"(,"Gyro":null,)"), std::string::npos);
    EXPECT_NE(stats.find(R"("segments":{"Combined":[],"Angle":[)"
                         R"({"start_s":0.100000000,"end_s":2.000000000,"frames":20,"rate":10.000,)"
                         R"("spread":0.000},)"
                         R"({"start_s":3.100000000,"end_s":5.000000000,"frames":20,"rate":10.000,)"
                         R"("spread":0.000}],"Gyro":[],)"),
              std::string::npos)
        << stats;
    EXPECT_EQ(
        stats.substr(stats.find(R"("gaps":)")),
        R"("gaps":[{"type":"Angle","time_s":2.000000000,"length_s":1.100000000,"offset":220}]})");
    const Result alone = Run(Quoted(given) + " --stats --no-rows");
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.err, "");
    EXPECT_EQ(alone.out, stats + "\n");
  }
}

/// The simulator's Gyro and Acc pairs at `perSecond` (0: a silence).
tolvane::sim::FrameMix GyroAcc(double perSecond) {
  tolvane::sim::FrameMix mix = tolvane::sim::FrameMix::None();
  mix[FrameType::Gyro] = perSecond;
  mix[FrameType::Acc] = perSecond;
  return mix;
}

// The simulator's Gyro+Acc pairs at 100 Hz read every 50 ms, five pairs a read: the frame CSV's
// Gyro times are evenly spaced from the first frame on, not bunched at the reads, also where the
// first read takes a backlog (a port opened late) before the clock knows any period.
TEST_F(DecodeCapture, FrameTimesAreEvenThoughTheReadsBunchThem) {
  struct Case {
    const char* name;
    double seconds;
    double firstReadS;      // 0: after 50 ms, as every read
    double lateMs;          // how late a read is recorded, at most
    std::size_t firstRead;  // Gyro frames the first read holds
    std::size_t frames;     // Gyro frames in all (up to the last read)
  };
  for (const Case& c : {Case{"two minutes", 120, 0, 3, 5, 12000},
                        Case{"ten seconds, a first read of nine frames", 10, 0.085, 3, 9, 999},
                        Case{"the same, reads up to 8 ms late", 10, 0.085, 8, 9, 999}}) {
    SCOPED_TRACE(c.name);
    tolvane::testsupport::BunchedCapture capture;
    capture.Phase(GyroAcc(100), c.seconds, 0.05, c.lateMs, c.firstReadS);
    const fs::path path = dir / "bunched.bin";
    capture.Write(path.string());
    const Result r = Run(Quoted(path));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<double> times;
    for (const std::string& line : SplitLines(r.out)) {
      const std::size_t a = line.find(','), b = line.find(',', a + 1);
      if (line.compare(b + 1, 5, "Gyro,") == 0) {
        times.push_back(std::stod(line.substr(a + 1, b - a)));
      }
    }
    ASSERT_EQ(times.size(), c.frames);
    // The fixture's first read holds what it should.
    ASSERT_FALSE(capture.records.empty());
    EXPECT_EQ(capture.records[0].end, c.firstRead * 2 * 11);
    // Every interval, the first frame's included.
    double mean = 0, squares = 0;
    const double n = static_cast<double>(times.size() - 1);
    for (std::size_t k = 1; k < times.size(); ++k) mean += (times[k] - times[k - 1]) / n;
    for (std::size_t k = 1; k < times.size(); ++k) {
      const double d = times[k] - times[k - 1] - mean;
      squares += d * d;
    }
    EXPECT_LE(std::sqrt(squares / (n - 1)), 0.001);  // s
    EXPECT_NEAR(mean, 0.010, 0.001 * 0.010);
  }
}

// --stats of captures read every 50 ms: a stall of 8 s in a 50/s stream is one gap and keeps
// 50/s; a change from 100 to 2 Hz is two segments and no gap.
TEST_F(DecodeCapture, StatsListSegmentsAndOnlyTrueGaps) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> phases;  // (pairs per second, seconds)
    double rate;  // the Gyro's frames_per_second mean, within 0.1 %; 0: any
    std::size_t segments;
    std::size_t gaps;  // of each type
  };
  const std::vector<Case> cases = {
      {"an 8 s stall at 50/s", {{50, 20}, {0, 8}, {50, 20}}, 50.0, 2, 1},
      {"100 -> 2 Hz", {{100, 20}, {2, 60}}, 0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tolvane::testsupport::BunchedCapture capture;
    for (const auto& [perSecond, seconds] : c.phases) capture.Phase(GyroAcc(perSecond), seconds);
    const fs::path path = dir / "phases.bin";
    capture.Write(path.string());
    const Result r = Run(Quoted(path) + " --stats");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string stats = SplitLines(r.out).back();
    const auto member = [&](const std::string& name) {
      const std::size_t at = stats.find("\"" + name + "\":");
      return at == std::string::npos ? std::string() : stats.substr(at);
    };
    const std::string rates = member("frames_per_second");
    const std::size_t mean = rates.find(R"("Gyro":{"mean":)");
    ASSERT_NE(mean, std::string::npos) << stats;
    if (c.rate > 0) {
      EXPECT_NEAR(std::stod(rates.substr(mean + 15)), c.rate, 0.001 * c.rate);
    }
    // The Gyro's segments: each one object with a rate.
    const std::string segments = member("segments");
    const std::string gyro = segments.substr(segments.find(R"("Gyro":[)"));
    std::size_t count = 0;
    for (std::size_t at = 0; (at = gyro.find("\"rate\":", at)) < gyro.find(']'); ++at) ++count;
    EXPECT_EQ(count, c.segments) << gyro;
    std::size_t gyroGaps = 0, accGaps = 0;
    const std::string gaps = member("gaps");
    for (std::size_t at = 0; (at = gaps.find(R"("type":"Gyro")", at)) != std::string::npos; ++at)
      ++gyroGaps;
    for (std::size_t at = 0; (at = gaps.find(R"("type":"Acc")", at)) != std::string::npos; ++at)
      ++accGaps;
    EXPECT_EQ(gyroGaps, c.gaps) << gaps;
    EXPECT_EQ(accGaps, c.gaps) << gaps;
  }
}

// Gyro frames at 100 Hz for 60 s, ten a block every 100 ms, 110 bytes a block.
Bytes GyroMinute(std::vector<tolvane::testsupport::TimesRecord>& records) {
  Bytes bytes;
  for (int k = 1; k <= 600; ++k) {
    for (int f = 0; f < 10; ++f) {
      const auto frame = tolvane::sim::EncodeTriple(FrameType::Gyro, 164, 328, 492);
      bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    records.push_back({bytes.size(), k * 100'000'000LL});
  }
  return bytes;
}

// Times that break half way (records going back in time, as another capture's would) or that
// jump by 9e18 ns: the note once on standard error in every mode that uses times, the frames
// after the break without a time, and the rates of the part before it.
TEST_F(DecodeCapture, TimesThatBreakAreSaidOnceAndTheRestHasNoTime) {
  std::vector<tolvane::testsupport::TimesRecord> records;
  const Bytes bytes = GyroMinute(records);
  struct Fixture {
    const char* name;
    std::size_t at;       // the first record that breaks
    std::int64_t timeNs;  // its time, and of every record after it
    std::string reason;
  };
  for (const Fixture& fx :
       {Fixture{"another capture's times", 300, 100'000'000, "a record goes back in time"},
        Fixture{"a jump by 9e18 ns", 300, 9'000'000'000'000'000'000,
                "a time beyond any recording's length"}}) {
    SCOPED_TRACE(fx.name);
    std::vector<tolvane::testsupport::TimesRecord> written = records;
    for (std::size_t k = fx.at; k < written.size(); ++k)
      written[k].timeNs = fx.timeNs + static_cast<std::int64_t>(k - fx.at) * 100'000'000;
    const fs::path capture = dir / "broken.bin";
    tolvane::testsupport::WriteCapture(capture.string(), bytes, 115200, 0, written);
    const std::string note = "tolvane-decode: times end at byte 33000 of 66000 (" + fx.reason + ")";
    struct Mode {
      std::string args;
      std::string err;  // exactly
    };
    const fs::path mcap = dir / "broken.mcap";
    const std::vector<Mode> modes = {
        {"", note + "\n"},
        {" --stats", note + "\n"},
        {" --ticks 1000 --stats", note + "\n"},
        {" --ticks 1000", ""},
        {" --mcap " + Quoted(mcap), note + "\n"},
        {" --analyse", note + "; the rates come from the frames before it\n"},
        {" --analyse --rate 100", ""},
    };
    for (const Mode& m : modes) {
      SCOPED_TRACE(m.args);
      const Result r = Run(Quoted(capture) + m.args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, m.err);
      if (m.args == " --stats") {
        const std::vector<std::string> lines = SplitLines(r.out);
        ASSERT_EQ(lines.size(), 1 + 6000 + 1u);
        // The last frame with a time ends byte 33000 at 30 s; the next has none.
        EXPECT_EQ(lines[3000], "32989,30.000000000,Gyro,10,20,30,,,,,,,,,,,,");
        EXPECT_EQ(lines[3001], "33000,,Gyro,10,20,30,,,,,,,,,,,,");
        EXPECT_EQ(lines[6000], "65989,,Gyro,10,20,30,,,,,,,,,,,,");
        // 3000 frames with a time, over the first 30 s.
        EXPECT_NE(lines.back().find(R"("Gyro":{"mean":100.)"), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find(R"("frames":3000})"), std::string::npos) << lines.back();
      }
      if (m.args == " --analyse") {
        // The reads hold ten frames sent 10 ms apart: the rate is 100/s, all but exactly.
        const std::size_t rate = r.out.find(R"("rate_hz":)");
        ASSERT_NE(rate, std::string::npos) << r.out.substr(0, 400);
        EXPECT_NEAR(std::stod(r.out.substr(rate + 10)), 100.0, 0.001 * 100.0);
      }
    }
  }
}

// Without times the output is today's; the note says why, once, on standard error.
TEST_F(DecodeCapture, NoTimesIsANoteNotAnError) {
  const Bytes bytes = tolvane::sim::EncodeTriple(FrameType::Angle, 1, 2, 3);
  const fs::path capture = dir / "plain.bin";
  tolvane::testsupport::WriteFileBytes(capture.string(), bytes);
  const std::string today =
      "offset,type,gyro_x_dps,gyro_y_dps,gyro_z_dps,acc_x_g,acc_y_g,"
      "acc_z_g,angle_x_deg,angle_y_deg,angle_z_deg,mag_x_gauss,mag_y_gauss,"
      "mag_z_gauss,temperature_c,pressure_pa,altitude_m\n"
      "0,Angle,,,,,,,0.01,0.02,0.03,,,,,,\n";
  struct Case {
    const char* name;
    std::string times;  // "-": none
    std::string args;
    std::string err;
  };
  const std::string timesPath = capture.string() + ".times";
  const std::vector<Case> cases = {
      {"missing", "-", "", "tolvane-decode: no times\n"},
      {"wrong magic", "NOTTIMES" + std::string(24, '\0'), "",
       "tolvane-decode: no times: '" + timesPath + "' is not a times file (wrong magic)\n"},
      {"ticks do not use times", "-", " --ticks 5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(timesPath);
    if (c.times != "-") tolvane::testsupport::WriteFileBytes(timesPath, c.times);
    const Result r = Run(Quoted(capture) + c.args);
    ASSERT_EQ(r.status, 0);
    if (c.args.empty()) {
      EXPECT_EQ(r.out, today);
    }
    EXPECT_EQ(r.err, c.err);
  }
}

// --stats lists the markers beside the capture, sorted by time, as the stats line's last member;
// a markers file that breaks its format is left out with one line on standard error that names
// the file and the line, and the rest of the output is as without markers.
TEST_F(DecodeCapture, StatsListTheMarkersAndABrokenMarkersFileIsSaidAndLeftOut) {
  const fs::path data = TOLVANE_TEST_DATA;
  const fs::path capture = dir / "mixed.bin";
  fs::copy_file(data / "decode-mixed.bin", capture);
  const std::string csv = ReadText(data / "decode-mixed.csv");
  std::string stats = ReadText(data / "decode-mixed.stats.json");
  ASSERT_EQ(stats.substr(stats.size() - 2), "}\n");
  struct Case {
    std::string markers;
    std::string member;  // added to the stats line
    std::string err;
  };
  const std::vector<Case> cases = {
      {"tolvane-markers 1\n3000000000\tsecond \\\\ \"b\"\n-1\tfirst\\tone\n",
       R"(,"markers":[{"time_s":-0.000000001,"text":"first\u0009one"},)"
       R"({"time_s":3.000000000,"text":"second \\ \"b\""}])",
       "tolvane-decode: no times\n"},
      {"tolvane-markers 1\n", R"(,"markers":[])", "tolvane-decode: no times\n"},
      {"tolvane-markers 1\n12\tok\nbad\n", "",
       "tolvane-decode: markers left out: '" + capture.string() +
           ".markers' line 3: no tab between the time and the text\ntolvane-decode: no times\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markers);
    std::ofstream(capture.string() + ".markers", std::ios::binary | std::ios::trunc) << c.markers;
    const Result r = Run(Quoted(capture) + " --stats");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, csv + stats.substr(0, stats.size() - 2) + c.member + "}\n");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
