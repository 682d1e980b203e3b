// tolvane-decode --analyse on captures of tolvane-sim --still: the chosen noise comes back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "sim/frame_encoder.h"
#include "sim/still_model.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out, err;
};

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AnalyseTool : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("tolvane-analyse-test-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  Result Run(const char* program, const std::string& args) {
    const std::string cmd = std::string("'") + program + "' " + args + " >'" +
                            (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
    const int raw = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Read(dir / "out");
    r.err = Read(dir / "err");
    return r;
  }
  // A still module's capture of `seconds`, written at once.
  std::string Still(const std::string& noise, double seconds, const std::string& name) {
    const Result r = Run(TOLVANE_SIM_BIN,
                         "--still --stdout --duration " + std::to_string(seconds) + " " + noise);
    EXPECT_EQ(r.status, 0) << r.err;
    fs::rename(dir / "out", dir / name);
    return "'" + (dir / name).string() + "'";
  }
  std::string File(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return "'" + (dir / name).string() + "'";
  }
};

// White noise density with the module's rounding to counts added (a quantum q has q²/12).
double WithRounding(double density, double countsPerUnit, double rateHz) {
  const double q = 1.0 / countsPerUnit;
  return std::sqrt(density * density + q * q / 12.0 / rateHz);
}

// Two hours at 100 frames/s: the gyro with white noise and a bias floor, the accelerometer with
// white noise and a random walk, so that each term shows clear of the others.
TEST_F(AnalyseTool, AStillModulesNoiseComesBack) {
  const double gyroN = 0.008, gyroB = 0.004, accN = 2e-4, accK = 4e-5;
  const std::string capture = Still(
      "--gyro-noise 0.008 --gyro-bias-instability 0.004 --gyro-random-walk 0 "
      "--acc-noise 2e-4 --acc-bias-instability 0 --acc-random-walk 4e-5 --seed 3",
      7200, "still.bin");
  const Result r = Run(TOLVANE_DECODE_BIN, capture + " --analyse --rate 100 --imu-yaml '" +
                                               (dir / "imu.yaml").string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  QJsonParseError error;
  const QJsonObject json =
      QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error).object();
  ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out;
  EXPECT_EQ(json["rate_hz"].toDouble(), 100.0);
  EXPECT_EQ(json["rate_source"].toString(), "given");
  const QJsonObject groups = json["groups"].toObject();
  EXPECT_EQ(groups.keys(), (QStringList{"acc", "angle", "gyro", "mag"}));
  for (const char* axis : {"x", "y", "z"}) {
    SCOPED_TRACE(axis);
    const QJsonObject g = groups["gyro"].toObject()[axis].toObject();
    const QJsonObject a = groups["acc"].toObject()[axis].toObject();
    const double n = WithRounding(gyroN, 16.4, 100);
    EXPECT_NEAR(g["white_noise_density"].toDouble(), n, 0.05 * n);
    EXPECT_NEAR(g["bias_instability"].toDouble(), gyroB, 0.3 * gyroB);
    EXPECT_NEAR(g["mean"].toDouble(), 0.0, 0.01);
    EXPECT_NEAR(g["std"].toDouble(), n * 10, 0.1 * n * 10);  // σ = N √f
    const double na = WithRounding(accN, 4096, 100);
    EXPECT_NEAR(a["white_noise_density"].toDouble(), na, 0.05 * na);
    ASSERT_TRUE(a["random_walk"].isDouble()) << "the walk shows within two hours";
    EXPECT_NEAR(a["random_walk"].toDouble(), accK, 0.3 * accK);
    const QJsonArray adev = g["adev"].toArray();
    ASSERT_GE(adev.size(), 15);
    EXPECT_DOUBLE_EQ(adev[0].toArray()[0].toDouble(), 0.01);
    // The fitted terms beside them, each with its uncertainty or its kind. The simulated floor
    // starts at 30 s and is lower before it, where white noise gives way: the fit reads it low.
    const QJsonObject gt = g["terms"].toObject(), at = a["terms"].toObject();
    const QJsonObject gn = gt["white_noise_density"].toObject();
    EXPECT_EQ(gn["kind"].toString(), "measured");
    EXPECT_EQ(gn["method"].toString(), "fit");
    EXPECT_NEAR(gn["value"].toDouble(), n, 0.02 * n);
    EXPECT_GT(gn["uncertainty"].toDouble(), 0.0);
    const QJsonObject gb = gt["bias_instability"].toObject();
    EXPECT_EQ(gb["kind"].toString(), "measured");
    EXPECT_NEAR(gb["value"].toDouble(), gyroB, 0.3 * gyroB);
    const QJsonObject gk = gt["random_walk"].toObject();
    EXPECT_EQ(gk["kind"].toString(), "not_reached") << "the gyro has no walk";
    EXPECT_TRUE(gk["uncertainty"].isNull());
    EXPECT_GT(gk["more_record_s"].toDouble(), 0.0);
    EXPECT_TRUE(gk["advice"].toString().startsWith("record at least "));
    const QJsonObject ak = at["random_walk"].toObject();
    EXPECT_EQ(ak["kind"].toString(), "measured");
    EXPECT_NEAR(ak["value"].toDouble(), accK, 3 * ak["uncertainty"].toDouble());
    EXPECT_EQ(at["bias_instability"].toObject()["kind"].toString(), "upper_bound")
        << "the walk has passed the floor's region";
    EXPECT_GT(g["fit"].toObject()["points"].toInt(), 10);
  }
  EXPECT_NEAR(groups["acc"].toObject()["z"].toObject()["mean"].toDouble(), 1.0, 1e-3);
  const std::string yaml = Read(dir / "imu.yaml");
  EXPECT_NE(yaml.find("update_rate: 100"), std::string::npos) << yaml;
  const auto at = yaml.find("gyroscope_noise_density: ");
  ASSERT_NE(at, std::string::npos);
  const double gyroSi = std::stod(yaml.substr(at + 25));
  EXPECT_NEAR(gyroSi, WithRounding(gyroN, 16.4, 100) * M_PI / 180, 0.06 * gyroN * M_PI / 180);
  // The comments follow the worst axis' own kind; each axis' fitted terms follow the old lines.
  EXPECT_NE(yaml.find("accelerometer_random_walk: "), std::string::npos);
  EXPECT_NE(yaml.find(": read on its +1/2 slope; the fit calls it measured\n"), std::string::npos)
      << yaml;
  for (const char* key : {"\nnoise_model:\n  accelerometer:\n    x:\n      noise_density: {value: ",
                          "\n  gyroscope:\n    x:\n", "      random_walk: {value: "})
    EXPECT_NE(yaml.find(key), std::string::npos) << key << " in " << yaml;

  const Result csv = Run(TOLVANE_DECODE_BIN, capture + " --analyse --rate 100 --csv --group acc");
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.rfind(
                "group,source,axis,curve,x,y,error,terms,x_unit,y_unit\nacc,Acc,x,adev,0.01,", 0),
            0u);
  EXPECT_EQ(csv.out.find("gyro,"), std::string::npos);
}

// Appends `value` as `bytes` little-endian bytes.
void Put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A still module's capture with a times file beside it, as the viewer records one: a block
// every 50 ms holding the frames of that tick, read at its end, on a 115200 baud line.
TEST_F(AnalyseTool, TheRateComesFromTheCapturesTimes) {
  tolvane::sim::FrameMix mix = tolvane::sim::FrameMix::None();
  mix[tolvane::decode::FrameType::Gyro] = 100;
  mix[tolvane::decode::FrameType::Acc] = 50;
  tolvane::sim::StillStream stream({}, mix, 2);
  std::vector<std::uint8_t> bytes;
  std::string times = "TLVTIMES";
  Put(times, 1, 4);
  Put(times, 115200, 4);
  Put(times, 1766597400000000000ULL, 8);
  Put(times, 0, 8);
  for (int tick = 1; tick <= 12000; ++tick) {  // ten minutes
    stream.AppendUntil(tick * 0.05, bytes);
    Put(times, bytes.size(), 8);
    Put(times, static_cast<std::uint64_t>(tick) * 50'000'000ULL + 3'000'000ULL, 8);
  }
  const std::string capture = File(bytes, "timed.bin");
  std::ofstream(dir / "timed.bin.times", std::ios::binary) << times;
  for (const std::string& name : {capture, "'" + (dir / "timed.bin.times").string() + "'"}) {
    const Result r = Run(TOLVANE_DECODE_BIN, name + " --analyse");
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    EXPECT_EQ(json["rate_source"].toString(), "times");
    const QJsonObject groups = json["groups"].toObject();
    EXPECT_NEAR(groups["gyro"].toObject()["rate_hz"].toDouble(), 100.0, 0.1);
    EXPECT_NEAR(groups["acc"].toObject()["rate_hz"].toDouble(), 50.0, 0.05);
    const double rate = groups["gyro"].toObject()["rate_hz"].toDouble();
    const double firstTau =
        groups["gyro"].toObject()["x"].toObject()["adev"].toArray()[0].toArray()[0].toDouble();
    EXPECT_NEAR(firstTau, 1.0 / rate, 1e-9);
  }
  // A rate given wins over the times, and says so.
  const Result given = Run(TOLVANE_DECODE_BIN, capture + " --analyse --rate 200");
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_NE(given.out.find("\"rate_hz\":200,\"rate_source\":\"given\""), std::string::npos);
  // A times file that is not one: no times, so the rate must be given.
  std::ofstream(dir / "timed.bin.times", std::ios::binary)
      << "NOTTIMES and more bytes than a header";
  const Result bad = Run(TOLVANE_DECODE_BIN, capture + " --analyse");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("has no times: give its sample rate with --rate HZ"), std::string::npos)
      << bad.err;
}

// A capture without times given one rate: every type's own rate follows from its frame count
// (the still module sends gyro and acc at 100 Hz, angle and mag at 10 Hz), and each group says
// where its rate came from; the Allan curve of a 10 Hz type starts at 0.1 s.
TEST_F(AnalyseTool, EachTypeGetsItsOwnRateFromTheRatesGiven) {
  const std::string still = Still("--seed 4", 60, "still.bin");
  struct Case {
    std::string rate;
    std::map<std::string, std::pair<double, std::string>> groups;  // rate_hz, rate_source
    std::string against;                                           // rate_counted_against
  };
  const std::vector<Case> cases{
      {"100",
       {{"gyro", {100, "given"}},
        {"acc", {100, "counts"}},
        {"angle", {10, "counts"}},
        {"mag", {10, "counts"}}},
       "gyro"},
      {"mag=10",
       {{"gyro", {100, "counts"}},
        {"acc", {100, "counts"}},
        {"angle", {10, "counts"}},
        {"mag", {10, "given"}}},
       "mag"},
      {"gyro=100,mag=10",
       {{"gyro", {100, "given"}},
        {"acc", {100, "counts"}},
        {"angle", {10, "counts"}},
        {"mag", {10, "given"}}},
       "gyro"},
      {"' acc = 200 , angle=20'",
       {{"gyro", {200, "counts"}},
        {"acc", {200, "given"}},
        {"angle", {20, "given"}},
        {"mag", {20, "counts"}}},
       "acc"},
  };
  for (const Case& c : cases) {
    const Result r = Run(TOLVANE_DECODE_BIN, still + " --analyse --rate " + c.rate);
    ASSERT_EQ(r.status, 0) << c.rate << "\n" << r.err;
    const QJsonObject groups =
        QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object()["groups"].toObject();
    for (const auto& [name, expected] : c.groups) {
      const QJsonObject g = groups[QString::fromStdString(name)].toObject();
      EXPECT_NEAR(g["rate_hz"].toDouble(), expected.first, expected.first * 1e-3)
          << c.rate << " " << name;
      EXPECT_EQ(g["rate_source"].toString().toStdString(), expected.second) << c.rate << name;
      if (expected.second == "counts") {
        EXPECT_EQ(g["rate_counted_against"].toString().toStdString(), c.against) << c.rate;
      }
      const QJsonArray adev = g["x"].toObject()["adev"].toArray();
      ASSERT_FALSE(adev.isEmpty()) << c.rate << " " << name;
      EXPECT_NEAR(adev[0].toArray()[0].toDouble(), 1.0 / expected.first, 1e-3 / expected.first);
      // Without times: one segment over the capture, no gaps.
      ASSERT_EQ(g["segments"].toArray().size(), 1) << c.rate << " " << name;
      EXPECT_NEAR(g["segments"].toArray()[0].toObject()["end_s"].toDouble(),
                  (g["samples"].toDouble() - 1) / expected.first, 1e-3)
          << c.rate << " " << name;
      EXPECT_TRUE(g["gaps"].toArray().isEmpty());
    }
  }
}

// The same 20 minutes of gyro and acc frames at 100 Hz, recorded once straight through and
// once with the module silent for 10 minutes half way: the stall is a gap, the rate stays
// 100 Hz, and the noise terms agree, since no Allan cluster spans the gap.
TEST_F(AnalyseTool, AStallIsAGapAndLeavesTheNoiseAsItIs) {
  tolvane::sim::FrameMix mix = tolvane::sim::FrameMix::None();
  mix[tolvane::decode::FrameType::Gyro] = 100;
  mix[tolvane::decode::FrameType::Acc] = 100;
  tolvane::sim::StillParameters p;
  p.gyro = {0.008, 0.0, 30.0, 0.0};
  p.acc = {2e-4, 0.0, 30.0, 0.0};
  tolvane::sim::StillStream stream(p, mix, 6);
  constexpr int kTicks = 24000;                       // 20 minutes of 50 ms blocks
  constexpr std::int64_t kStallNs = 600'000'000'000;  // 10 minutes
  std::vector<std::uint8_t> bytes;
  std::string times[2];
  for (std::string& t : times) {
    t = "TLVTIMES";
    Put(t, 1, 4);
    Put(t, 115200, 4);
    Put(t, 0, 8);
    Put(t, 0, 8);
  }
  for (int tick = 1; tick <= kTicks; ++tick) {
    stream.AppendUntil(tick * 0.05, bytes);
    const std::int64_t at = static_cast<std::int64_t>(tick) * 50'000'000 + 2'000'000;
    Put(times[0], bytes.size(), 8);
    Put(times[0], static_cast<std::uint64_t>(at), 8);
    Put(times[1], bytes.size(), 8);
    Put(times[1], static_cast<std::uint64_t>(tick > kTicks / 2 ? at + kStallNs : at), 8);
  }
  QJsonObject groups[2];
  for (int k = 0; k < 2; ++k) {
    const std::string name = k ? "stalled.bin" : "straight.bin";
    const std::string capture = File(bytes, name);
    std::ofstream(dir / (name + ".times"), std::ios::binary) << times[k];
    const Result r = Run(TOLVANE_DECODE_BIN, capture + " --analyse");
    ASSERT_EQ(r.status, 0) << r.err;
    groups[k] =
        QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object()["groups"].toObject();
  }
  for (const char* group : {"gyro", "acc"}) {
    const QJsonObject straight = groups[0][group].toObject(), stalled = groups[1][group].toObject();
    for (const char* axis : {"x", "y", "z"}) {
      const double n0 = straight[axis].toObject()["white_noise_density"].toDouble();
      const double n1 = stalled[axis].toObject()["white_noise_density"].toDouble();
      ASSERT_GT(n0, 0) << group << axis;
      EXPECT_NEAR(n1 / n0, 1.0, 0.02) << group << " " << axis << ": " << n1 << " vs " << n0;
      const QJsonArray adev = stalled[axis].toObject()["adev"].toArray();
      EXPECT_NEAR(adev[0].toArray()[0].toDouble(), 0.01, 1e-5) << group << axis;
    }
    EXPECT_NEAR(stalled["rate_hz"].toDouble(), 100.0, 0.1) << group;
    EXPECT_EQ(stalled["rate_source"].toString(), "times");
    EXPECT_EQ(straight["segments"].toArray().size(), 1) << group;
    EXPECT_TRUE(straight["gaps"].toArray().isEmpty()) << group;
    const QJsonArray gaps = stalled["gaps"].toArray(), segments = stalled["segments"].toArray();
    ASSERT_EQ(gaps.size(), 1) << group;
    EXPECT_NEAR(gaps[0].toObject()["start_s"].toDouble(), 600.0, 0.1) << group;
    EXPECT_NEAR(gaps[0].toObject()["length_s"].toDouble(), 600.0, 0.1) << group;
    ASSERT_EQ(segments.size(), 2) << group;
    double samples = 0;
    for (const QJsonValue& s : segments) {
      samples += s.toObject()["samples"].toDouble();
      EXPECT_NEAR(s.toObject()["rate_hz"].toDouble(), 100.0, 0.1) << group;
    }
    EXPECT_EQ(samples, stalled["samples"].toDouble()) << group;
    EXPECT_NEAR(segments[1].toObject()["start_s"].toDouble(), 1200.0, 0.1) << group;
    EXPECT_NEAR(segments[1].toObject()["end_s"].toDouble(), 1800.0, 0.1) << group;
  }
}

TEST_F(AnalyseTool, BadInputsSayWhatIsWrong) {
  const std::string still = Still("", 20, "still.bin");
  std::vector<std::uint8_t> few;
  for (int i = 0; i < 5; ++i) {
    const auto f = tolvane::sim::EncodeTriple(tolvane::decode::FrameType::Gyro, 1, 2, 3);
    few.insert(few.end(), f.begin(), f.end());
  }
  const std::string fewFrames = File(few, "few.bin"), empty = File({}, "empty.bin");
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases{
      {still + " --analyse", 2, "has no times: give its sample rate with --rate HZ"},
      {still + " --analyse --rate 0", 2, "bad value '0' for --rate"},
      {still + " --analyse --rate -5", 2, "bad value '-5' for --rate"},
      {still + " --analyse --rate 1e7", 2, "bad value '1e7' for --rate"},
      {still + " --analyse --rate mag=", 2, "bad value 'mag=' for --rate (a rate in Hz"},
      {still + " --analyse --rate =10", 2, "bad value '=10' for --rate (a group before '='"},
      {still + " --analyse --rate temp=10", 2, "bad value 'temp=10' for --rate (unknown group"},
      {still + " --analyse --rate gyro=100,gyro=50", 2, "(the rate of gyro given twice)"},
      {still + " --analyse --rate 100,mag=10", 2, "(a rate without a group stands alone"},
      {still + " --analyse --rate gyro=100,", 2, "bad value 'gyro=100,' for --rate"},
      {still + " --analyse --rate 10Hz", 2, "bad value '10Hz' for --rate"},
      {still + " --analyse --rate mag=0", 2, "bad value 'mag=0' for --rate"},
      {fewFrames + " --analyse --rate mag=10", 1, "no mag frames for the rate given to them in"},
      {still + " --analyse --rate 100 --group temp", 2, "unknown group 'temp'"},
      {still + " --analyse --rate 100 --per-decade 0", 2, "bad value '0' for --per-decade"},
      {still + " --rate 100", 2, "--rate needs --analyse"},
      {empty + " --analyse --rate 100", 1, "no gyro, acc, angle or mag frames in"},
      {fewFrames + " --analyse --rate 100 --group acc", 1, "no acc frames in"},
      {fewFrames + " --analyse --rate 100", 1, "nothing to analyse in"},
      {"'" + (dir / "missing.bin").string() + "' --analyse --rate 100", 1, "cannot open"},
  };
  for (const Case& c : cases) {
    const Result r = Run(TOLVANE_DECODE_BIN, c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << c.args;
    EXPECT_EQ(r.err.find("nan"), std::string::npos);
  }
  // Too few frames: said once per group, with the count.
  const Result r = Run(TOLVANE_DECODE_BIN, fewFrames + " --analyse --rate 100");
  EXPECT_NE(r.err.find("gyro: too few samples (5; at least 8 needed)"), std::string::npos) << r.err;
}

// --imu-yaml never replaces what is read (the capture by any name, its times, standard input's
// file) nor writes into a FIFO, and a write that fails leaves the file that was there whole.
TEST_F(AnalyseTool, ImuYamlRefusesItsInputsAndAFullDiskKeepsTheOldFile) {
  const std::string still = Still("", 20, "still.bin");
  const fs::path capture = dir / "still.bin";
  const std::string bytes = Read(capture);
  std::ofstream(dir / "still.bin.times") << "not a times file";
  fs::create_symlink(capture, dir / "link.bin");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string own = "is the capture being analysed: choose another name";
  const std::vector<std::pair<std::string, std::string>> cases{
      {still + " --analyse --rate 100 --imu-yaml " + still, own},
      {still + " --analyse --rate 100 --imu-yaml '" + capture.string() + ".times'", own},
      {still + " --analyse --rate 100 --imu-yaml '" + (dir / "link.bin").string() + "'", own},
      {"- --analyse --rate 100 --imu-yaml " + still + " <" + still, own},
      {still + " --analyse --rate 100 --imu-yaml '" + (dir / "fifo").string() + "'",
       "is a FIFO, not a regular file"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args);
    // The watchdog ends a wait on the FIFO, which fails the case.
    const Result r = Run("timeout", "-s KILL 60 '" + std::string(TOLVANE_DECODE_BIN) + "' " + args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(Read(capture) == bytes);
  }
  EXPECT_EQ(Read(dir / "still.bin.times"), "not a times file");

  // A file-size limit: the error names the file and the reason; the old file stays whole and
  // nothing of the new one is left.
  std::ofstream(dir / "imu.yaml") << "precious\n";
  // The messages go through a pipe: the limit would stop them in the file too.
  const Result r = Run("bash", "-c \"set -o pipefail; (trap '' XFSZ; ulimit -f 0; exec '" +
                                   std::string(TOLVANE_DECODE_BIN) + "' " + still +
                                   " --analyse --rate 100 --imu-yaml '" +
                                   (dir / "imu.yaml").string() + "') 2>&1 | cat >&2\"");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err,
            "tolvane-decode: cannot write '" + (dir / "imu.yaml").string() + "': File too large\n");
  EXPECT_EQ(Read(dir / "imu.yaml"), "precious\n");
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_NE(entry.path().filename().string().rfind(".imu.yaml.", 0), 0u) << entry.path();
  }
}

TEST_F(AnalyseTool, StillOptionsAreChecked) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"--gyro-noise 0.01 --stdout --duration 1", "--gyro-noise needs --still"},
      {"--still --gyro-noise -1 --stdout --duration 1", "--gyro-noise \"-1\" is not a number"},
      {"--still --acc-random-walk x --stdout --duration 1", "--acc-random-walk \"x\""},
      {"--still --bias-tau 0 --stdout --duration 1", "--bias-tau \"0\""},
      {"--still --replay '" + (dir / "x").string() + "'", "--still does not go with --replay"},
  };
  for (const auto& [args, message] : cases) {
    const Result r = Run(TOLVANE_SIM_BIN, args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find(message), std::string::npos) << args << "\n" << r.err;
  }
  // The default still mix, at once: gyro and acc at 100 Hz, angle and mag at 10 Hz, all level.
  const Result r = Run(TOLVANE_SIM_BIN, "--still --stdout --duration 10");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), (1000u + 1000u + 100u + 100u) * 11u);
}

}  // namespace
