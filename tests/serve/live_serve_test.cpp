// tolvane-decode --live PORT --serve and --record end to end: a capture replayed into a
// pseudo-terminal, real Foxglove clients under Node (@foxglove/ws-protocol over ws, ROS 2
// messages decoded by @foxglove/rosmsg2-serialization) against the decoder's CSV of the same
// capture, a client that never reads, one that sends garbage, clients that leave mid-stream,
// and the recording made at the same time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serve/json_value.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tolvane::serve::JsonValue;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-serve-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

/// A child process with its standard input on a pipe and its output in files.
class Child {
 public:
  Child(std::vector<std::string> argv, const fs::path& out, const fs::path& err) {
    int in[2];
    if (::pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    stdin_ = in[1];
  }
  ~Child() {
    if (stdin_ >= 0) ::close(stdin_);
    Stop(SIGKILL);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  void Say(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ADD_FAILURE() << "cannot write to the child";
    }
  }
  /// Its exit code after `signal` (none: waits for it to end); -1 when it did not exit.
  int Stop(std::optional<int> signal = std::nullopt) {
    if (pid_ <= 0) return status_;
    if (signal) ::kill(pid_, *signal);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    pid_ = -1;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int status_ = -1;
};

/// Waits (at most 30 s: a hung program fails, a slow machine does not) until `ready`
/// holds for the text of `file`.
template <typename Ready>
bool WaitFor(const fs::path& file, Ready ready) {
  for (int i = 0; i < 600; ++i) {
    if (ready(ReadText(file))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

/// One CSV row of tolvane-decode: its type and its value columns (empty ones nothing).
struct Row {
  std::string type;
  std::uint64_t offset = 0;
  std::string time;                           ///< time_s, "" without times
  std::vector<std::optional<double>> values;  ///< the columns after the type
};

std::vector<Row> ReadCsv(const std::string& text) {
  std::vector<Row> rows;
  const auto lines = Lines(text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(lines[i]);
    while (std::getline(in, cell, ',')) cells.push_back(cell);
    if (lines[i].back() == ',') cells.push_back("");
    Row row;
    row.offset = std::stoull(cells.at(0));
    row.time = cells.at(1);
    row.type = cells.at(2);
    for (std::size_t c = 3; c < cells.size(); ++c) {
      row.values.push_back(cells[c].empty() ? std::nullopt
                                            : std::optional<double>(std::stod(cells[c])));
    }
    rows.push_back(row);
  }
  return rows;
}

// The CSV's value columns after the type: gyro 0-2 (deg/s), acc 3-5 (g), angle 6-8 (deg),
// mag 9-11 (gauss).
constexpr int kGyro = 0, kAcc = 3, kAngle = 6, kMag = 9;
constexpr double kPi = 3.14159265358979323846;

/// A recording's frames all have times, each type's never falling, and they are not all one.
void ExpectTimed(const std::vector<Row>& rows) {
  std::map<std::string, double> last;
  std::set<std::string> distinct;
  for (const Row& row : rows) {
    ASSERT_FALSE(row.time.empty()) << "frame at " << row.offset << " has no time";
    const double t = std::stod(row.time);
    if (last.count(row.type)) {
      EXPECT_GE(t, last[row.type]) << row.offset;
    }
    last[row.type] = t;
    distinct.insert(row.time);
  }
  EXPECT_GT(distinct.size(), 1u);
}

/// The attitude of roll x, pitch y, yaw z (degrees, fixed axes) as a quaternion
/// qz(yaw) qy(pitch) qx(roll): x, y, z, w.
std::array<double, 4> Quaternion(double roll, double pitch, double yaw) {
  const double r = roll * kPi / 360, p = pitch * kPi / 360, y = yaw * kPi / 360;
  const double cr = std::cos(r), sr = std::sin(r), cp = std::cos(p), sp = std::sin(p),
               cy = std::cos(y), sy = std::sin(y);
  return {sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy, cr * cp * sy - sr * sp * cy,
          cr * cp * cy + sr * sp * sy};
}

/// What the clients printed, by client and topic.
struct Received {
  std::map<std::string, std::map<std::string, std::vector<JsonValue>>> messages;
  std::map<std::string, std::vector<JsonValue>> statuses;
  std::map<std::string, int> localPort;
  std::vector<std::string> closed;
  std::vector<std::string> errors;
};

Received ReadClients(const std::string& text) {
  Received r;
  for (const std::string& line : Lines(text)) {
    std::string error;
    const auto v = tolvane::serve::ParseJson(line, error);
    if (!v) {
      r.errors.push_back("bad line: " + line);
      continue;
    }
    if (const JsonValue* c = v->Find("c")) {
      r.messages[c->text][v->Find("t")->text].push_back(*v);
    } else if (const JsonValue* s = v->Find("status")) {
      r.statuses[s->text].push_back(*v);
    } else if (const JsonValue* p = v->Find("port")) {
      r.localPort[p->text] = static_cast<int>(v->Find("local")->number);
    } else if (const JsonValue* c = v->Find("closed")) {
      r.closed.push_back(c->text);
    } else if (v->Find("error")) {
      r.errors.push_back(line);
    }
  }
  return r;
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

int Shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

/// "client 127.0.0.1:PORT left: S messages sent, D dropped" of the decoder's standard error.
struct Left {
  std::uint64_t sent = 0;
  std::uint64_t dropped = 0;
};
std::optional<Left> LeftLine(const std::string& err, int port) {
  const std::regex line("client [^ ]+:" + std::to_string(port) +
                        " left: ([0-9]+) messages sent, ([0-9]+) dropped");
  std::smatch m;
  if (!std::regex_search(err, m, line)) return std::nullopt;
  return Left{std::stoull(m[1]), std::stoull(m[2])};
}

/// The capture, its CSV, a pseudo-terminal with tolvane-decode reading it.
class LiveServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    if (!fs::exists(fs::path(TOLVANE_FOXGLOVE_CLIENT_DIR) /
                    "node_modules/@foxglove/ws-protocol/package.json")) {
      GTEST_SKIP() << "the Foxglove client is not installed in " << TOLVANE_FOXGLOVE_CLIENT_DIR
                   << " (scripts/install-foxglove-client needs the npm registry)";
    }
    // Four frame types at 1000 per second each: enough for a client that never reads to
    // overflow the socket's buffers and its queue within the capture.
    ASSERT_EQ(Shell(std::string(TOLVANE_SIM_BIN) + " --out " + Quote(dir_.path / "cap.bin") +
                    " --duration 6 --mix gyro=1000,acc=1000,angle=1000,mag=1000"),
              0);
    ASSERT_EQ(Shell(std::string(TOLVANE_DECODE_BIN) + " " + Quote(dir_.path / "cap.bin") + " >" +
                    Quote(dir_.path / "cap.csv") + " 2>/dev/null"),
              0);
    rows_ = ReadCsv(ReadText(dir_.path / "cap.csv"));
    ASSERT_GT(rows_.size(), 10000u);
    char path[256] = {};
    ASSERT_EQ(::openpty(&master_, &slave_, path, nullptr, nullptr), 0);
    pty_ = path;
  }
  void TearDown() override {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }

  /// Starts tolvane-decode on the terminal with `more` options; its port from its first line.
  std::unique_ptr<Child> StartDecoder(const std::vector<std::string>& more, int& port) {
    std::vector<std::string> argv{TOLVANE_DECODE_BIN, "--live", pty_, "--baud", "921600"};
    argv.insert(argv.end(), more.begin(), more.end());
    auto child = std::make_unique<Child>(argv, dir_.path / "decode.out", dir_.path / "decode.err");
    const std::regex serving("on ws://127\\.0\\.0\\.1:([0-9]+)");
    std::smatch m;
    EXPECT_TRUE(WaitFor(dir_.path / "decode.err", [&](const std::string& text) {
      return text.find("recording") != std::string::npos || std::regex_search(text, m, serving);
    })) << ReadText(dir_.path / "decode.err");
    const std::string err = ReadText(dir_.path / "decode.err");
    port = std::regex_search(err, m, serving) ? std::stoi(m[1]) : 0;
    return child;
  }

  /// Writes the capture into the terminal at about the line rate of 921,600 baud (50 ms
  /// pieces); blocking writes wait for the reader, so no byte is lost.
  void PlayCapture() {
    const std::string bytes = ReadText(dir_.path / "cap.bin");
    constexpr std::size_t kPiece = 4608;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
      std::size_t n = std::min(kPiece, bytes.size() - at);
      std::size_t done = 0;
      while (done < n) {
        const ssize_t w = ::write(master_, bytes.data() + at + done, n - done);
        ASSERT_GT(w, 0) << "write into the terminal failed";
        done += static_cast<std::size_t>(w);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::vector<const Row*> RowsOf(std::initializer_list<const char*> types) const {
    std::vector<const Row*> out;
    for (const Row& row : rows_) {
      for (const char* t : types) {
        if (row.type == t) out.push_back(&row);
      }
    }
    return out;
  }

  TempDir dir_;
  std::vector<Row> rows_;
  int master_ = -1;
  int slave_ = -1;
  std::string pty_;
};

/// Checks one full client's messages against the CSV: every Gyro frame as JSON, an Imu
/// message per Angle, Gyro and Acc frame with the latest of each in SI units, a MagneticField
/// per Mag frame in tesla; stamps equal to log times.
void ExpectEveryFrame(const std::string& name, std::map<std::string, std::vector<JsonValue>>& got,
                      const std::vector<const Row*>& gyro, const std::vector<const Row*>& imu,
                      const std::vector<const Row*>& mag, bool wantImu, bool wantMag) {
  SCOPED_TRACE("client " + name);
  const auto& json = got["/frames/Gyro"];
  ASSERT_EQ(json.size(), gyro.size());
  for (std::size_t k = 0; k < gyro.size(); ++k) {
    const JsonValue& v = *json[k].Find("v");
    ASSERT_EQ(v.Find("offset")->number, static_cast<double>(gyro[k]->offset)) << k;
    EXPECT_EQ(v.Find("gyro_x_dps")->number, *gyro[k]->values[kGyro]) << k;
    EXPECT_EQ(v.Find("gyro_y_dps")->number, *gyro[k]->values[kGyro + 1]) << k;
    EXPECT_EQ(v.Find("gyro_z_dps")->number, *gyro[k]->values[kGyro + 2]) << k;
    EXPECT_TRUE(v.Find("time_s")) << k;
  }
  if (wantImu) {
    const auto& msgs = got["/imu"];
    ASSERT_EQ(msgs.size(), imu.size());
    std::optional<std::array<double, 3>> rate, acc;
    std::optional<std::array<double, 4>> q;
    int bad = 0;
    for (std::size_t k = 0; k < imu.size() && bad < 5; ++k) {
      const Row& r = *imu[k];
      const auto& vals = r.values;
      if (r.type == "Gyro")
        rate = {
            {*vals[kGyro] * kPi / 180, *vals[kGyro + 1] * kPi / 180, *vals[kGyro + 2] * kPi / 180}};
      if (r.type == "Acc")
        acc = {{*vals[kAcc] * 9.80665, *vals[kAcc + 1] * 9.80665, *vals[kAcc + 2] * 9.80665}};
      if (r.type == "Angle") q = Quaternion(*vals[kAngle], *vals[kAngle + 1], *vals[kAngle + 2]);
      const auto& v = msgs[k].Find("v")->items;
      ASSERT_EQ(v.size(), 16u);
      const auto near = [&](std::size_t i, double want) {
        if (std::abs(v[i].number - want) > 1e-9) {
          ++bad;
          ADD_FAILURE() << "Imu message " << k << " (" << r.type << " at " << r.offset << ") value "
                        << i << ": " << v[i].number << " not " << want;
        }
      };
      if (q) {
        for (int i = 0; i < 4; ++i) near(i, (*q)[i]);
      }
      if (rate) {
        for (int i = 0; i < 3; ++i) near(4 + i, (*rate)[i]);
      }
      if (acc) {
        for (int i = 0; i < 3; ++i) near(7 + i, (*acc)[i]);
      }
      // REP 145: −1 in element 0 of a quantity no frame has given yet.
      near(13, q ? 0 : -1);
      near(14, rate ? 0 : -1);
      near(15, acc ? 0 : -1);
      EXPECT_EQ(v[12].text, "imu");
      const std::uint64_t logTime = std::stoull(msgs[k].Find("lt")->text);
      EXPECT_EQ(v[10].number, static_cast<double>(logTime / 1000000000)) << k;
      EXPECT_EQ(v[11].number, static_cast<double>(logTime % 1000000000)) << k;
    }
  }
  if (wantMag) {
    const auto& msgs = got["/imu/mag"];
    ASSERT_EQ(msgs.size(), mag.size());
    for (std::size_t k = 0; k < mag.size(); ++k) {
      const auto& v = msgs[k].Find("v")->items;
      for (int i = 0; i < 3; ++i) {
        ASSERT_NEAR(v[i].number, *mag[k]->values[kMag + i] * 1e-4, 1e-15) << k;
      }
    }
  }
}

TEST_F(LiveServeTest, ClientsGetEveryFrameInSiUnitsWhileOthersStallSendGarbageAndLeave) {
  int port = 0;
  auto decoder = StartDecoder({"--serve", "127.0.0.1:0", "--serve-queue", "64", "--record",
                               (dir_.path / "rec.bin").string()},
                              port);
  ASSERT_GT(port, 0) << ReadText(dir_.path / "decode.err");
  const auto gyro = RowsOf({"Gyro"});
  const auto mag = RowsOf({"Mag"});
  std::vector<const Row*> imu;
  for (const Row& row : rows_) {
    if (row.type == "Gyro" || row.type == "Acc" || row.type == "Angle") imu.push_back(&row);
  }
  const std::string all = R"(["/imu","/imu/mag","/frames/Gyro"])";
  const std::string v1 = "foxglove.websocket.v1", sdk = "foxglove.sdk.v1";
  std::ofstream(dir_.path / "clients.json")
      << "{\"url\":\"ws://127.0.0.1:" << port << "\",\"doneAfter\":{\"topic\":\"/frames/Gyro\","
      << "\"count\":" << gyro.size() << "},\"clients\":["
      << "{\"name\":\"A\",\"protocol\":\"" << v1 << "\",\"topics\":" << all << "},"
      << "{\"name\":\"B\",\"protocol\":\"" << sdk << "\",\"topics\":" << all << "},"
      << "{\"name\":\"C\",\"protocol\":\"" << v1 << "\",\"garbage\":true,"
      << "\"topics\":[\"/imu/mag\",\"/frames/Gyro\"]},"
      << "{\"name\":\"D\",\"protocol\":\"" << sdk << "\",\"topics\":[\"/frames/Gyro\"]},"
      << "{\"name\":\"S\",\"protocol\":\"" << v1 << "\",\"stall\":true,\"topics\":" << all << "},"
      << "{\"name\":\"L1\",\"protocol\":\"" << v1 << "\",\"leaveAfter\":200,"
      << "\"leaveHow\":\"close\",\"topics\":" << all << "},"
      << "{\"name\":\"L2\",\"protocol\":\"" << sdk << "\",\"leaveAfter\":300,"
      << "\"leaveHow\":\"terminate\",\"topics\":" << all << "}]}";
  const fs::path out = dir_.path / "clients.out";
  Child node({"node", TOLVANE_FOXGLOVE_CLIENTS, (dir_.path / "clients.json").string()}, out,
             dir_.path / "clients.err");
  ASSERT_TRUE(node.Started());
  // NODE_PATH is not needed: the script is run from the folder the packages are in.
  ASSERT_TRUE(WaitFor(out, [](const std::string& t) {
    return t.find("{\"ready\":true}") != std::string::npos;
  })) << ReadText(dir_.path / "clients.err");
  // The slave end is the decoder's now.
  ::close(slave_);
  slave_ = -1;

  PlayCapture();
  // The clients that read get every frame while the stalled one holds nothing up.
  ASSERT_TRUE(WaitFor(out,
                      [](const std::string& t) {
                        for (const char* name : {"A", "B", "C", "D"}) {
                          if (t.find(std::string("{\"done\":\"") + name + "\"}") ==
                              std::string::npos)
                            return false;
                        }
                        return true;
                      }))
      << ReadText(dir_.path / "clients.err") << ReadText(dir_.path / "decode.err");
  node.Say("resume");
  // The stalled client, reading again, ends with the newest message: its oldest were dropped.
  const std::string lastGyro = "\"offset\":" + std::to_string(gyro.back()->offset) + ",";
  EXPECT_TRUE(WaitFor(out, [&](const std::string& t) {
    for (const std::string& line : Lines(t)) {
      if (line.rfind("{\"c\":\"S\",\"t\":\"/frames/Gyro\"", 0) == 0 &&
          line.find(lastGyro) != std::string::npos)
        return true;
    }
    return false;
  }));
  node.Say("end");
  EXPECT_EQ(node.Stop(), 0);
  // The clients are gone; the decoder ends at SIGINT as at Ctrl+C, the recording saved.
  EXPECT_TRUE(WaitFor(dir_.path / "decode.err", [](const std::string& t) {
    std::size_t n = 0;
    for (std::size_t at = t.find(" left: "); at != std::string::npos;
         at = t.find(" left: ", at + 1))
      ++n;
    return n == 7;
  })) << ReadText(dir_.path / "decode.err");
  EXPECT_EQ(decoder->Stop(SIGINT), 0);
  const std::string err = ReadText(dir_.path / "decode.err");

  Received got = ReadClients(ReadText(out));
  EXPECT_TRUE(got.errors.empty()) << got.errors.front();
  EXPECT_TRUE(got.closed.empty()) << "the server closed " << got.closed.front();
  ExpectEveryFrame("A", got.messages["A"], gyro, imu, mag, true, true);
  ExpectEveryFrame("B", got.messages["B"], gyro, imu, mag, true, true);
  ExpectEveryFrame("C", got.messages["C"], gyro, imu, mag, false, true);
  ExpectEveryFrame("D", got.messages["D"], gyro, imu, mag, false, false);
  EXPECT_TRUE(got.messages["D"]["/imu"].empty());  // only what it subscribed to

  // The garbage: four statuses, each an error, and the client stayed (it has every frame).
  ASSERT_EQ(got.statuses["C"].size(), 4u);
  for (const JsonValue& s : got.statuses["C"]) EXPECT_EQ(s.Find("level")->number, 2);
  EXPECT_NE(got.statuses["C"][0].Find("message")->text.find("not JSON"), std::string::npos);
  EXPECT_NE(got.statuses["C"][1].Find("message")->text.find("binary"), std::string::npos);
  EXPECT_NE(got.statuses["C"][2].Find("message")->text.find("4242"), std::string::npos);
  EXPECT_NE(got.statuses["C"][3].Find("message")->text.find("frobnicate"), std::string::npos);
  for (const char* name : {"A", "B", "D"}) EXPECT_TRUE(got.statuses[name].empty()) << name;

  // Those that read lost nothing; the stalled one lost its oldest, counted, and every message
  // is either sent to it or counted as dropped.
  const std::uint64_t total = gyro.size() + imu.size() + mag.size();
  for (const char* name : {"A", "B", "C", "D"}) {
    const auto left = LeftLine(err, got.localPort[name]);
    ASSERT_TRUE(left) << name << "\n" << err;
    EXPECT_EQ(left->dropped, 0u) << name;
  }
  const auto stalled = LeftLine(err, got.localPort["S"]);
  ASSERT_TRUE(stalled) << err;
  RecordProperty("stalled_sent", std::to_string(stalled->sent));
  RecordProperty("stalled_dropped", std::to_string(stalled->dropped));
  EXPECT_GT(stalled->dropped, 0u);
  EXPECT_EQ(stalled->sent + stalled->dropped, total);
  std::size_t stalledGot = 0;
  for (const auto& [topic, list] : got.messages["S"]) stalledGot += list.size();
  EXPECT_LE(stalledGot, stalled->sent);
  EXPECT_LT(stalledGot, total);

  // The leavers went mid-stream, each after its count, and the stream went on.
  for (const auto& [name, after] : {std::pair{"L1", 200u}, std::pair{"L2", 300u}}) {
    std::size_t n = 0;
    for (const auto& [topic, list] : got.messages[name]) n += list.size();
    EXPECT_EQ(n, after) << name;
    const auto left = LeftLine(err, got.localPort[name]);
    ASSERT_TRUE(left) << name << "\n" << err;
    EXPECT_LT(left->sent, total) << name;
  }

  // The recording at the same time: every byte, with times the reader takes.
  EXPECT_EQ(ReadText(dir_.path / "rec.bin"), ReadText(dir_.path / "cap.bin"));
  ASSERT_EQ(Shell(std::string(TOLVANE_DECODE_BIN) + " " + Quote(dir_.path / "rec.bin") + " >" +
                  Quote(dir_.path / "rec.csv") + " 2>" + Quote(dir_.path / "rec.err")),
            0);
  EXPECT_EQ(ReadText(dir_.path / "rec.err"), "");  // no "no times" note
  const std::vector<Row> recorded = ReadCsv(ReadText(dir_.path / "rec.csv"));
  ASSERT_EQ(recorded.size(), rows_.size());
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    ASSERT_EQ(recorded[i].offset, rows_[i].offset);
    ASSERT_EQ(recorded[i].type, rows_[i].type);
  }
  ExpectTimed(recorded);
}

// "/link": the bridge's counters once a second, stamped with their log time, rising to the
// counts of the whole capture, which equal tolvane-decode --live --stats' own at the end.
TEST_F(LiveServeTest, LinkCountersAreServedUpToTheWholeCapture) {
  int port = 0;
  auto decoder = StartDecoder({"--serve", "127.0.0.1:0", "--stats"}, port);
  ASSERT_GT(port, 0) << ReadText(dir_.path / "decode.err");
  std::ofstream(dir_.path / "clients.json")
      << "{\"url\":\"ws://127.0.0.1:" << port << "\",\"clients\":["
      << "{\"name\":\"K\",\"protocol\":\"foxglove.sdk.v1\",\"topics\":[\"/link\"]}]}";
  const fs::path out = dir_.path / "clients.out";
  Child node({"node", TOLVANE_FOXGLOVE_CLIENTS, (dir_.path / "clients.json").string()}, out,
             dir_.path / "clients.err");
  ASSERT_TRUE(node.Started());
  ASSERT_TRUE(WaitFor(out, [](const std::string& t) {
    return t.find("{\"ready\":true}") != std::string::npos;
  })) << ReadText(dir_.path / "clients.err");
  ::close(slave_);
  slave_ = -1;
  PlayCapture();
  const std::uint64_t size = fs::file_size(dir_.path / "cap.bin");
  // Served until a message has every byte of the capture.
  const std::string whole = "\"t\":\"/link\",\"lt\":";
  ASSERT_TRUE(WaitFor(out,
                      [&](const std::string& t) {
                        for (const std::string& line : Lines(t)) {
                          if (line.find(whole) != std::string::npos &&
                              line.find("\"v\":[" + std::to_string(size) + ",") !=
                                  std::string::npos)
                            return true;
                        }
                        return false;
                      }))
      << ReadText(out) << ReadText(dir_.path / "decode.err");
  node.Say("end");
  EXPECT_EQ(node.Stop(), 0);
  EXPECT_EQ(decoder->Stop(SIGINT), 0);

  Received got = ReadClients(ReadText(out));
  EXPECT_TRUE(got.errors.empty()) << got.errors.front();
  const auto& links = got.messages["K"]["/link"];
  ASSERT_GE(links.size(), 2u);  // while the capture played, and after
  double lastBytes = -1;
  std::uint64_t lastTime = 0;
  for (const JsonValue& m : links) {
    const auto& v = m.Find("v")->items;
    ASSERT_EQ(v.size(), 8u);
    const std::uint64_t logTime = std::stoull(m.Find("lt")->text);
    EXPECT_EQ(v[5].number, static_cast<double>(logTime / 1000000000));
    EXPECT_EQ(v[6].number, static_cast<double>(logTime % 1000000000));
    EXPECT_EQ(v[7].text, "imu");
    EXPECT_GE(v[0].number, lastBytes);  // totals since the start: never falling
    EXPECT_GT(logTime, lastTime);
    lastBytes = v[0].number;
    lastTime = logTime;
  }
  // The last one: the whole capture, every frame intact, as the CSV and --stats count them.
  const auto& v = links.back().Find("v")->items;
  std::map<std::string, double> rows;
  for (const Row& row : rows_) ++rows[row.type];
  const char* types[] = {"Combined", "Angle", "Gyro", "Acc", "Mag", "PressTemp", "Alt"};
  const JsonValue stats = [&] {
    std::string error;
    return tolvane::serve::ParseJson(ReadText(dir_.path / "decode.out"), error)
        .value_or(JsonValue{});
  }();
  ASSERT_TRUE(stats.Find("intact")) << ReadText(dir_.path / "decode.out");
  EXPECT_EQ(v[0].number, static_cast<double>(size));
  EXPECT_EQ(v[0].number, stats.Find("bytes")->number);
  EXPECT_EQ(v[1].number, stats.Find("frameBytes")->number);
  EXPECT_EQ(v[2].number, stats.Find("noFrameBytes")->number);
  for (std::size_t t = 0; t < 7; ++t) {
    SCOPED_TRACE(types[t]);
    EXPECT_EQ(v[3].items.at(t).number, rows[types[t]]);
    EXPECT_EQ(v[3].items.at(t).number, stats.Find("intact")->Find(types[t])->number);
    EXPECT_EQ(v[4].items.at(t).number, stats.Find("failed")->Find(types[t])->number);
  }
}

TEST_F(LiveServeTest, RecordAloneWritesTheCaptureWithTimes) {
  int port = 0;
  auto decoder = StartDecoder({"--record", (dir_.path / "alone.bin").string()}, port);
  EXPECT_EQ(port, 0);  // nothing served
  ::close(slave_);
  slave_ = -1;
  PlayCapture();
  const auto size = fs::file_size(dir_.path / "cap.bin");
  // Stopped once every byte is recorded (the writer syncs at least once a second).
  EXPECT_TRUE(
      WaitFor(dir_.path / "alone.bin", [&](const std::string& t) { return t.size() == size; }));
  EXPECT_EQ(decoder->Stop(SIGTERM), 0);
  EXPECT_NE(ReadText(dir_.path / "decode.err").find("recorded " + std::to_string(size) + " bytes"),
            std::string::npos)
      << ReadText(dir_.path / "decode.err");
  EXPECT_EQ(ReadText(dir_.path / "alone.bin"), ReadText(dir_.path / "cap.bin"));
  ASSERT_EQ(Shell(std::string(TOLVANE_DECODE_BIN) + " " + Quote(dir_.path / "alone.bin") + " >" +
                  Quote(dir_.path / "alone.csv") + " 2>" + Quote(dir_.path / "alone.err")),
            0);
  EXPECT_EQ(ReadText(dir_.path / "alone.err"), "");
  const auto rec = ReadCsv(ReadText(dir_.path / "alone.csv"));
  ASSERT_EQ(rec.size(), rows_.size());
  for (std::size_t i = 0; i < rec.size(); ++i) {
    ASSERT_EQ(rec[i].offset, rows_[i].offset);
    ASSERT_EQ(rec[i].type, rows_[i].type);
  }
  ExpectTimed(rec);
}

}  // namespace

namespace {

TEST(LiveServeRefusals, BadServeAndRecordOptionsAreOneLineAndExitTwo) {
  TempDir dir;
  int master = -1, slave = -1;
  char path[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, path, nullptr, nullptr), 0);
  const std::string pty = path;
  std::ofstream(dir.path / "full.bin") << "bytes";
  struct Case {
    std::string arguments;
    const char* says;
  };
  const Case cases[] = {
      {"--serve 8765", "--serve and --record need --live PORT"},
      {"--record x.bin", "--serve and --record need --live PORT"},
      {"--live " + pty + " --serve-queue 5", "--serve-queue needs --serve"},
      {"--live " + pty + " --serve 70000", "--serve: '70000' has no port from 0 to 65535"},
      {"--live " + pty + " --serve 300.1.1.1:80", "cannot listen on 300.1.1.1: not an IP address"},
      {"--live " + pty + " --serve 0 --serve-queue 0", "bad value '0' for --serve-queue"},
      {"--live " + pty + " --record " + pty, "not recording: "},
      {"--live " + pty + " --record " + (dir.path / "full.bin").string(), "not recording: "},
      {"--live " + (dir.path / "none").string() + " --serve 0", "cannot open "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const fs::path err = dir.path / "err";
    EXPECT_EQ(
        Shell(std::string(TOLVANE_DECODE_BIN) + " " + c.arguments + " >/dev/null 2>" + Quote(err)),
        2);
    const std::string text = ReadText(err);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  EXPECT_EQ(ReadText(dir.path / "full.bin"), "bytes");  // a capture that holds bytes stays
  ::close(slave);
  ::close(master);
}

}  // namespace
