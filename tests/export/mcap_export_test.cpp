// The MCAP export read back by an independent reader (@mcap/core under Node): every frame with
// the values and time of tolvane-decode's CSV, the raw bytes whole, the channels and counts;
// and the export's refusals, write errors and cancel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "decode/frame_format.h"
#include "export/capture_mcap.h"
#include "record/capture_reader.h"
#include "ros2/messages.h"
#include "sim/frame_encoder.h"
#include "sim/stream_builder.h"
#include "support/fifo_drain.h"
#include "support/file_size_limit.h"
#include "support/times_file.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> SplitLines(const std::string& text, char separator = '\n') {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(separator, start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (separator != '\n' && !text.empty() && text.back() == separator) lines.push_back("");
  return lines;
}

/// A small JSON value and parser, enough for the reader's output lines.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  double number = 0;
  std::string text;  // a string's value, or a number's text
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;
  const Json& operator[](const std::string& key) const {
    static const Json kNone;
    for (const auto& [k, v] : members) {
      if (k == key) return v;
    }
    return kNone;
  }
  bool Has(const std::string& key) const {
    for (const auto& m : members) {
      if (m.first == key) return true;
    }
    return false;
  }
};

class JsonParser {
 public:
  explicit JsonParser(const std::string& s) : s_(s) {}
  Json Parse() {
    Json v = Value();
    Space();
    if (i_ != s_.size()) throw std::runtime_error("trailing text");
    return v;
  }

 private:
  void Space() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  char Next() {
    if (i_ >= s_.size()) throw std::runtime_error("unexpected end");
    return s_[i_++];
  }
  std::string Str() {
    std::string out;
    if (Next() != '"') throw std::runtime_error("string expected");
    for (char c; (c = Next()) != '"';) {
      if (c != '\\') {
        out += c;
        continue;
      }
      const char e = Next();
      if (e == 'u') {
        const unsigned code = std::stoul(s_.substr(i_, 4), nullptr, 16);
        i_ += 4;
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else if (code < 0x800) {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (code >> 12));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
      } else {
        const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
        out += to[from.find(e)];
      }
    }
    return out;
  }
  Json Value() {
    Space();
    Json v;
    const char c = s_.at(i_);
    if (c == '{') {
      v.kind = Json::Object;
      ++i_;
      Space();
      if (s_[i_] == '}') return ++i_, v;
      while (true) {
        Space();
        std::string key = Str();
        Space();
        if (Next() != ':') throw std::runtime_error(": expected");
        v.members.emplace_back(std::move(key), Value());
        Space();
        const char d = Next();
        if (d == '}') return v;
        if (d != ',') throw std::runtime_error(", expected");
      }
    }
    if (c == '[') {
      v.kind = Json::Array;
      ++i_;
      Space();
      if (s_[i_] == ']') return ++i_, v;
      while (true) {
        v.items.push_back(Value());
        Space();
        const char d = Next();
        if (d == ']') return v;
        if (d != ',') throw std::runtime_error(", expected");
      }
    }
    if (c == '"') {
      v.kind = Json::String;
      v.text = Str();
      return v;
    }
    for (const char* word : {"true", "false", "null"}) {
      if (s_.compare(i_, std::strlen(word), word) == 0) {
        i_ += std::strlen(word);
        v.kind = word[0] == 'n' ? Json::Null : Json::Bool;
        v.number = word[0] == 't';
        return v;
      }
    }
    const std::size_t start = i_;
    while (i_ < s_.size() && std::strchr("+-0123456789.eE", s_[i_])) ++i_;
    if (i_ == start) throw std::runtime_error("value expected");
    v.kind = Json::Number;
    v.text = s_.substr(start, i_ - start);
    v.number = std::stod(v.text);
    return v;
  }
  const std::string& s_;
  std::size_t i_ = 0;
};

Bytes FromBase64(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(digits.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return out;
}

/// "S.NNNNNNNNN" as nanoseconds, exactly.
std::int64_t ParseSecondsNs(const std::string& text) {
  // A frame sent before the recording's start (a backlog in the first read) has a negative time.
  const bool negative = text.starts_with('-');
  const std::string digits = negative ? text.substr(1) : text;
  const std::size_t dot = digits.find('.');
  const std::int64_t ns =
      std::stoll(digits.substr(0, dot)) * 1'000'000'000 + std::stoll(digits.substr(dot + 1));
  return negative ? -ns : ns;
}

class McapExport : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolvane-mcap-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir); }

  int Shell(const std::string& command, const fs::path& out) {
    const std::string cmd = command + " >'" + out.string() + "' 2>'" + (dir / "err").string() + "'";
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  /// Skips (with the reason) unless Node and the reader are there.
  bool HaveReader() {
    if (std::system("node --version >/dev/null 2>&1") != 0) return false;
    return fs::exists(fs::path(TOLVANE_MCAP_READER_DIR) / "node_modules/@mcap/core/package.json");
  }

  /// The reader's lines as text: the file's, then each message's.
  std::vector<std::string> ReadBackText(const fs::path& mcap) {
    const fs::path out = dir / "read.jsonl";
    const int status = Shell(std::string("node '") + TOLVANE_READ_MCAP + "' '" +
                                 TOLVANE_MCAP_READER_DIR + "' '" + mcap.string() + "'",
                             out);
    EXPECT_EQ(status, 0) << ReadText(dir / "err");
    return SplitLines(ReadText(out));
  }
  std::vector<Json> ReadBack(const fs::path& mcap) {
    std::vector<Json> lines;
    for (const std::string& line : ReadBackText(mcap)) {
      lines.push_back(JsonParser(line).Parse());
    }
    return lines;
  }

  /// The decoder's frame CSV of `capture`, by offset: the row's cells.
  std::map<std::uint64_t, std::vector<std::string>> CsvRows(const fs::path& capture,
                                                            std::vector<std::string>& header) {
    const fs::path out = dir / "frames.csv";
    EXPECT_EQ(Shell(std::string("'") + TOLVANE_DECODE_BIN + "' '" + capture.string() + "'", out),
              0);
    std::map<std::uint64_t, std::vector<std::string>> rows;
    const auto lines = SplitLines(ReadText(out));
    header = SplitLines(lines.at(0), ',');
    for (std::size_t k = 1; k < lines.size(); ++k) {
      auto cells = SplitLines(lines[k], ',');
      rows[std::stoull(cells[0])] = cells;
    }
    return rows;
  }
};

/// 3 s of the simulator's default mix, read in blocks every 50 ms, with damaged frames and
/// noise; the times of the blocks (in ns) in `records`.
Bytes RecordedStream(std::vector<tolvane::testsupport::TimesRecord>& records) {
  tolvane::sim::StreamBuilder builder;
  Bytes bytes;
  for (int k = 1; k <= 60; ++k) {
    builder.AppendUntil(k * 0.05, bytes);
    if (k % 7 == 0) bytes[bytes.size() - 3] ^= 0x44;                // a frame fails its check
    if (k % 11 == 0) tolvane::sim::AppendNoise(bytes, 5, k, true);  // bytes in no frame
    records.push_back({bytes.size(), k * 50'000'000LL + (k % 3) * 1'000'000LL});
  }
  return bytes;
}

#ifdef TOLVANE_DECODE_BIN
// A capture with times through tolvane-decode --mcap: the reader finds a channel per frame type
// of the CSV and one of raw bytes, the CSV's counts, every frame with its CSV values and time,
// and the capture's bytes whole, each block at its time.
TEST_F(McapExport, EveryFrameReadsBackWithItsValuesAndTime) {
  if (!HaveReader()) {
    GTEST_SKIP() << "no MCAP reader: needs node and @mcap/core in " << TOLVANE_MCAP_READER_DIR
                 << " (scripts/install-mcap-reader DIR installs it)";
  }
  std::vector<tolvane::testsupport::TimesRecord> records;
  const Bytes bytes = RecordedStream(records);
  const fs::path capture = dir / "rec.bin";
  constexpr std::int64_t kWallStart = 1'766'595'000'123'456'789;
  tolvane::testsupport::WriteCapture(capture.string(), bytes, 115200, kWallStart, records);
  const fs::path mcap = dir / "rec.mcap";
  ASSERT_EQ(Shell(std::string("'") + TOLVANE_DECODE_BIN + "' '" + capture.string() + "' --mcap '" +
                      mcap.string() + "'",
                  dir / "out"),
            0)
      << ReadText(dir / "err");
  EXPECT_EQ(ReadText(dir / "err"), "");

  std::vector<std::string> header;
  const auto rows = CsvRows(capture, header);
  ASSERT_EQ(header.at(1), "time_s");
  std::map<std::string, std::uint64_t> csvCounts;
  for (const auto& [offset, cells] : rows) ++csvCounts["/frames/" + cells[2]];
  ASSERT_GE(csvCounts.size(), 6u);

  const std::vector<Json> lines = ReadBack(mcap);
  ASSERT_FALSE(lines.empty());
  const Json& file = lines[0];
  // The channels: the CSV's frame types and the raw bytes, with their encodings and counts.
  std::map<std::string, std::uint64_t> counts;
  std::set<std::string> topics;
  for (const Json& c : file["channels"].items) {
    const std::string topic = c["topic"].text;
    topics.insert(topic);
    EXPECT_EQ(c["messageEncoding"].text, "json") << topic;
    EXPECT_EQ(c["schemaEncoding"].text, "jsonschema") << topic;
    EXPECT_EQ(c["schemaData"]["type"].text, "object") << topic;
    counts[topic] = static_cast<std::uint64_t>(file["channelMessageCounts"][c["id"].text].number);
  }
  std::map<std::string, std::uint64_t> expected = csvCounts;
  expected["/raw"] = records.size();
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(file["records"]["ChunkIndex"].number, file["chunks"].number);
  EXPECT_GE(file["records"]["MessageIndex"].number, file["chunks"].number);
  EXPECT_EQ(file["profile"].text, "");
  ASSERT_EQ(file["compressions"].members.size(), 1u) << "zstd by default";
  EXPECT_EQ(file["compressions"]["zstd"].number, file["chunks"].number);
  ASSERT_EQ(file["metadata"].items.size(), 1u);
  EXPECT_EQ(file["metadata"].items[0]["name"].text, "tolvane.time_source");
  EXPECT_EQ(file["metadata"].items[0]["metadata"]["source"].text, "times");

  // Every message: frames against their CSV rows, raw blocks against the bytes and times.
  std::set<std::uint64_t> seen;
  Bytes raw;
  std::size_t block = 0;
  std::uint64_t lastLogTime = 0;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const Json& m = lines[k];
    const std::string topic = m["topic"].text;
    const std::uint64_t logTime = std::stoull(m["logTime"].text);
    EXPECT_GE(logTime, lastLogTime);  // the summary's indexes give log-time order
    lastLogTime = logTime;
    EXPECT_EQ(m["publishTime"].text, m["logTime"].text);
    const Json& data = m["data"];
    if (topic == "/raw") {
      ASSERT_LT(block, records.size());
      EXPECT_EQ(static_cast<std::uint64_t>(data["offset"].number), raw.size());
      EXPECT_EQ(logTime, static_cast<std::uint64_t>(kWallStart + records[block].timeNs));
      const Bytes piece = FromBase64(data["data"].text);
      EXPECT_EQ(piece.size(), static_cast<std::size_t>(data["size"].number));
      raw.insert(raw.end(), piece.begin(), piece.end());
      ++block;
      continue;
    }
    const auto offset = static_cast<std::uint64_t>(data["offset"].number);
    const auto row = rows.find(offset);
    ASSERT_NE(row, rows.end()) << "a frame the CSV does not list, at " << offset;
    const std::vector<std::string>& cells = row->second;
    EXPECT_EQ(topic, "/frames/" + cells[2]);
    EXPECT_TRUE(seen.insert(offset).second) << "twice: " << offset;
    EXPECT_EQ(data["time_s"].number, std::stod(cells[1])) << offset;
    EXPECT_EQ(logTime, static_cast<std::uint64_t>(kWallStart + ParseSecondsNs(cells[1])));
    std::size_t values = 0;
    for (std::size_t c = 3; c < header.size(); ++c) {
      if (cells.size() <= c || cells[c].empty()) {
        EXPECT_FALSE(data.Has(header[c])) << header[c];
        continue;
      }
      ++values;
      ASSERT_TRUE(data.Has(header[c])) << header[c] << " at " << offset;
      EXPECT_EQ(data[header[c]].number, std::stod(cells[c])) << header[c] << " at " << offset;
    }
    EXPECT_EQ(data.members.size(), values + 2);  // the values, offset and time_s
  }
  EXPECT_EQ(seen.size(), rows.size());
  EXPECT_TRUE(raw == bytes) << "raw bytes differ";

  // The same export in chunks of 5,000 bytes: many chunks and indexes, the same messages.
  const fs::path chunked = dir / "chunked.mcap";
  tolvane::mcap::CaptureExportOptions options;
  options.chunkBytes = 5000;
  ASSERT_EQ(tolvane::mcap::ExportCaptureToMcap(capture.string(), chunked.string(), options).end,
            tolvane::mcap::CaptureExportResult::End::Done);
  const std::vector<std::string> whole = ReadBackText(mcap), pieces = ReadBackText(chunked);
  ASSERT_EQ(pieces.size(), whole.size());
  const Json piecesFile = JsonParser(pieces[0]).Parse();
  EXPECT_GT(piecesFile["chunks"].number, 20);
  ASSERT_EQ(piecesFile["compressions"].members.size(), 1u) << "none where not asked";
  EXPECT_EQ(piecesFile["compressions"][""].number, piecesFile["chunks"].number);
  EXPECT_TRUE(std::equal(whole.begin() + 1, whole.end(), pieces.begin() + 1));
}

/// A number cell of the frame CSV by its column name.
double Cell(const std::vector<std::string>& header, const std::vector<std::string>& cells,
            const std::string& name) {
  const auto at = std::find(header.begin(), header.end(), name);
  if (at == header.end()) throw std::runtime_error("no column " + name);
  return std::stod(cells.at(static_cast<std::size_t>(at - header.begin())));
}

/// `got` (an array of the reader's numbers) equals `want` within 1e-12 relative.
void ExpectNumbers(const Json& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.items.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got.items[i].number, want[i], 1e-12 * std::max(1.0, std::abs(want[i])))
        << what << "[" << i << "]";
  }
}
std::vector<double> Xyz(const Json& v) { return {v["x"].number, v["y"].number, v["z"].number}; }
Json Array(const std::vector<double>& values) {
  Json a;
  a.kind = Json::Array;
  for (const double v : values) {
    Json n;
    n.kind = Json::Number;
    n.number = v;
    a.items.push_back(n);
  }
  return a;
}

// The ros2 profile read back with @mcap/core, fzstd and the ROS 2 CDR decoder: every frame of
// tolvane-decode's CSV is in its messages, in SI units, stamped with its time; the Imu follows
// the angular rates and carries the latest acceleration and attitude; the link totals count the
// capture's frames, the damaged ones too; the markers are ROS 2 messages stamped at their time.
TEST_F(McapExport, Ros2ProfileCarriesEveryFrameInSiUnitsAtItsTime) {
  if (!HaveReader()) {
    GTEST_SKIP() << "no MCAP reader: needs node and @mcap/core in " << TOLVANE_MCAP_READER_DIR
                 << " (scripts/install-mcap-reader DIR installs it)";
  }
  std::vector<tolvane::testsupport::TimesRecord> records;
  // Acc and Angle frames before the first Gyro frame give Imu messages of their own.
  Bytes bytes = tolvane::sim::EncodeTriple(tolvane::decode::FrameType::Acc, 100, -200, 4096);
  const Bytes angle = tolvane::sim::EncodeTriple(tolvane::decode::FrameType::Angle, 4500, -900, 0);
  bytes.insert(bytes.end(), angle.begin(), angle.end());
  records.push_back({bytes.size(), 10'000'000});
  std::vector<tolvane::testsupport::TimesRecord> more;
  const Bytes rest = RecordedStream(more);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  for (const auto& r : more) records.push_back({r.end + records[0].end, r.timeNs + 20'000'000});
  const fs::path capture = dir / "rec.bin";
  constexpr std::int64_t kWallStart = 1'766'595'000'123'456'789;
  tolvane::testsupport::WriteCapture(capture.string(), bytes, 115200, kWallStart, records);
  std::ofstream(capture.string() + ".markers")
      << "tolvane-markers 1\n2750000000\tmotor \"on\" \xC3\xBC\n1250000000\t\n";
  const fs::path mcap = dir / "rec.mcap";
  ASSERT_EQ(Shell(std::string("'") + TOLVANE_DECODE_BIN + "' '" + capture.string() + "' --mcap '" +
                      mcap.string() + "' --profile ros2 --frame-id imu_link",
                  dir / "out"),
            0)
      << ReadText(dir / "err");
  EXPECT_EQ(ReadText(dir / "err"), "");
  std::vector<std::string> header;
  const auto rows = CsvRows(capture, header);
  ASSERT_EQ(header.at(1), "time_s");

  // What the CSV says each topic must carry, in stream order.
  struct Want {
    std::uint64_t offset, logTime;
    std::vector<double> values;
  };
  std::map<std::string, std::vector<Want>> want;
  std::vector<double> gyro = {0, 0, 0}, acc = {0, 0, 0}, quaternion = {0, 0, 0, 1};
  std::vector<bool> given = {false, false, false};  // gyro, acc, orientation
  bool gyroSeen = false;
  std::array<std::uint64_t, tolvane::decode::kFrameTypeCount> intact{};
  const double kDeg = M_PI / 180;
  for (const auto& [offset, cells] : rows) {
    const std::string type = cells.at(2);
    const auto logTime = static_cast<std::uint64_t>(kWallStart + ParseSecondsNs(cells.at(1)));
    const auto c = [&](const std::string& name) { return Cell(header, cells, name); };
    const auto t = tolvane::decode::FrameTypeFromByte(bytes.at(offset + 2));
    ASSERT_TRUE(t.has_value());
    ++intact[static_cast<std::size_t>(*t)];
    const bool hasGyro = type == "Gyro" || type == "Combined";
    const bool hasAcc = type == "Acc" || type == "Combined";
    const bool hasAngle = type == "Angle" || type == "Combined";
    if (hasGyro) {
      gyro = {c("gyro_x_dps") * kDeg, c("gyro_y_dps") * kDeg, c("gyro_z_dps") * kDeg};
      given[0] = gyroSeen = true;
    }
    if (hasAcc) {
      acc = {c("acc_x_g") * 9.80665, c("acc_y_g") * 9.80665, c("acc_z_g") * 9.80665};
      given[1] = true;
    }
    if (hasAngle) {
      const auto q = tolvane::ros2::QuaternionFromRollPitchYaw(c("angle_x_deg"), c("angle_y_deg"),
                                                               c("angle_z_deg"));
      quaternion = {q.x, q.y, q.z, q.w};
      given[2] = true;
      want["/tf"].push_back({offset, logTime, quaternion});
    }
    if (hasGyro || (!gyroSeen && (hasAcc || hasAngle))) {
      std::vector<double> v = quaternion;
      v.insert(v.end(), gyro.begin(), gyro.end());
      v.insert(v.end(), acc.begin(), acc.end());
      for (const bool g : given) v.push_back(g ? 0 : -1);  // element 0 of each covariance
      want["/imu"].push_back({offset, logTime, v});
    }
    if (type == "Mag") {
      want["/imu/mag"].push_back(
          {offset,
           logTime,
           {c("mag_x_gauss") * 1e-4, c("mag_y_gauss") * 1e-4, c("mag_z_gauss") * 1e-4}});
    }
    if (type == "PressTemp") {
      want["/pressure"].push_back({offset, logTime, {c("pressure_pa")}});
      want["/temperature"].push_back({offset, logTime, {c("temperature_c")}});
    }
    if (type == "Alt") want["/altitude"].push_back({offset, logTime, {c("altitude_m")}});
  }
  ASSERT_EQ(want.size(), 6u) << "the capture has every kind of frame";
  ASSERT_EQ(rows.begin()->second.at(2), "Acc");

  const std::vector<Json> lines = ReadBack(mcap);
  ASSERT_FALSE(lines.empty());
  const Json& file = lines[0];
  EXPECT_EQ(file["profile"].text, "ros2");
  EXPECT_EQ(file["compressions"]["zstd"].number, file["chunks"].number);
  const std::map<std::string, std::string> schemas = {
      {"/imu", "sensor_msgs/msg/Imu"},
      {"/tf", "tf2_msgs/msg/TFMessage"},
      {"/imu/mag", "sensor_msgs/msg/MagneticField"},
      {"/pressure", "sensor_msgs/msg/FluidPressure"},
      {"/temperature", "sensor_msgs/msg/Temperature"},
      {"/altitude", "tolvane_msgs/msg/Altitude"},
      {"/link", "tolvane_msgs/msg/LinkStatus"},
      {"/markers", "tolvane_msgs/msg/Marker"}};
  std::map<std::string, std::string> found;
  for (const Json& c : file["channels"].items) {
    found[c["topic"].text] = c["schema"].text;
    EXPECT_EQ(c["messageEncoding"].text, "cdr");
    EXPECT_EQ(c["schemaEncoding"].text, "ros2msg");
  }
  EXPECT_EQ(found, schemas) << "no /raw channel in the ros2 profile";
  ASSERT_EQ(file["metadata"].items.size(), 2u);  // and ros2 bag's "rosbag2"
  EXPECT_EQ(file["metadata"].items[0]["name"].text, "tolvane.time_source");
  EXPECT_EQ(file["metadata"].items[0]["metadata"]["source"].text, "times");

  // The messages of each topic in the order written (their sequence numbers).
  std::map<std::string, std::map<std::uint64_t, const Json*>> got;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const Json& m = lines[k];
    got[m["topic"].text][static_cast<std::uint64_t>(m["sequence"].number)] = &m;
    EXPECT_EQ(m["publishTime"].text, m["logTime"].text);
    const std::uint64_t logTime = std::stoull(m["logTime"].text);
    const Json& data = m["data"];
    const Json& h =
        m["topic"].text == "/tf" ? data["transforms"].items.at(0)["header"] : data["header"];
    EXPECT_EQ(static_cast<std::uint64_t>(h["stamp"]["sec"].number), logTime / 1'000'000'000);
    EXPECT_EQ(static_cast<std::uint64_t>(h["stamp"]["nanosec"].number), logTime % 1'000'000'000);
    EXPECT_EQ(h["frame_id"].text, m["topic"].text == "/tf" ? "world" : "imu_link");
  }
  for (const auto& [topic, wanted] : want) {
    SCOPED_TRACE(topic);
    const auto& messages = got[topic];
    ASSERT_EQ(messages.size(), wanted.size());
    std::size_t k = 0;
    for (const auto& [sequence, m] : messages) {
      const Want& w = wanted[k++];
      SCOPED_TRACE("frame at " + std::to_string(w.offset));
      EXPECT_EQ(std::stoull((*m)["logTime"].text), w.logTime);
      const Json& d = (*m)["data"];
      if (topic == "/imu") {
        const Json& o = d["orientation"];
        std::vector<double> v = {o["x"].number, o["y"].number, o["z"].number, o["w"].number};
        for (const char* field : {"angular_velocity", "linear_acceleration"}) {
          const auto xyz = Xyz(d[field]);
          v.insert(v.end(), xyz.begin(), xyz.end());
        }
        for (const char* cov : {"angular_velocity_covariance", "linear_acceleration_covariance",
                                "orientation_covariance"}) {
          ASSERT_EQ(d[cov].items.size(), 9u) << cov;
        }
        v.push_back(d["angular_velocity_covariance"].items[0].number);
        v.push_back(d["linear_acceleration_covariance"].items[0].number);
        v.push_back(d["orientation_covariance"].items[0].number);
        ExpectNumbers(Array(v), w.values, "imu");
      } else if (topic == "/tf") {
        const Json& t = d["transforms"].items.at(0);
        EXPECT_EQ(t["child_frame_id"].text, "imu_link");
        ExpectNumbers(Array(Xyz(t["transform"]["translation"])), {0, 0, 0}, "translation");
        const Json& r = t["transform"]["rotation"];
        ExpectNumbers(Array({r["x"].number, r["y"].number, r["z"].number, r["w"].number}), w.values,
                      "rotation");
      } else if (topic == "/imu/mag") {
        ExpectNumbers(Array(Xyz(d["magnetic_field"])), w.values, "field");
      } else {
        const std::string field = topic == "/pressure"      ? "fluid_pressure"
                                  : topic == "/temperature" ? "temperature"
                                                            : "altitude";
        ExpectNumbers(Array({d[field].number}), w.values, field);
      }
    }
  }
  // The markers in time order, at the wall-clock start plus their time.
  std::vector<std::pair<std::string, std::string>> marks;
  for (const auto& [sequence, m] : got["/markers"])
    marks.emplace_back((*m)["logTime"].text, (*m)["data"]["text"].text);
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, std::string>>{
                       {std::to_string(kWallStart + 1'250'000'000), ""},
                       {std::to_string(kWallStart + 2'750'000'000), "motor \"on\" \xC3\xBC"}}));
  // The link totals: every byte, the CSV's frames and the damaged ones, at the last frame's time.
  ASSERT_EQ(got["/link"].size(), 1u);
  const Json& link = *got["/link"].begin()->second;
  EXPECT_EQ(link["logTime"].text, std::to_string(want["/imu"].back().logTime));
  EXPECT_EQ(link["data"]["bytes_received"].text, std::to_string(bytes.size()));
  std::vector<std::string> intactTexts;
  for (const auto n : intact) intactTexts.push_back(std::to_string(n));
  std::vector<std::string> linkIntact;
  for (const Json& n : link["data"]["frames_intact"].items) linkIntact.push_back(n.text);
  EXPECT_EQ(linkIntact, intactTexts);
  std::uint64_t failed = 0;
  for (const Json& n : link["data"]["frames_failed"].items) failed += std::stoull(n.text);
  EXPECT_GE(failed, 8u) << "the stream has a damaged frame in every seventh block";
}

// Without times: frames at their position on the line at --baud, no time_s, the raw bytes in
// pieces; an empty capture is a valid file with the raw channel alone.
TEST_F(McapExport, WithoutTimesMessagesAreTimedByTheLineRate) {
  if (!HaveReader()) {
    GTEST_SKIP() << "no MCAP reader: needs node and @mcap/core in " << TOLVANE_MCAP_READER_DIR
                 << " (scripts/install-mcap-reader DIR installs it)";
  }
  std::vector<tolvane::testsupport::TimesRecord> unused;
  const Bytes bytes = RecordedStream(unused);
  const fs::path capture = dir / "plain.bin";
  tolvane::testsupport::WriteFileBytes(capture.string(), bytes);
  const fs::path mcap = dir / "plain.mcap";
  ASSERT_EQ(Shell(std::string("'") + TOLVANE_DECODE_BIN + "' '" + capture.string() +
                      "' --baud 9600 --mcap '" + mcap.string() + "'",
                  dir / "out"),
            0);
  EXPECT_EQ(ReadText(dir / "err"),
            "tolvane-decode: no times: log times are the frames' places on a 9600 baud line from "
            "0 s, not when they came; record with the viewer to have a times file\n");
  std::vector<std::string> header;
  const auto rows = CsvRows(capture, header);
  const std::vector<Json> lines = ReadBack(mcap);
  ASSERT_EQ(lines.size(), 1 + rows.size() + (bytes.size() + 4095) / 4096);
  // The file says where its times come from; they start at the capture's first frame, 0 s.
  ASSERT_EQ(lines[0]["metadata"].items.size(), 1u);
  const Json& source = lines[0]["metadata"].items[0];
  EXPECT_EQ(source["name"].text, "tolvane.time_source");
  EXPECT_EQ(source["metadata"]["source"].text, "line-rate");
  EXPECT_EQ(source["metadata"]["line_rate_baud"].text, "9600");
  EXPECT_EQ(lines[0]["metadataCount"].number, 1);
  const auto firstFrame = tolvane::decode::FrameTypeFromByte(bytes.at(2));
  ASSERT_TRUE(firstFrame.has_value());  // the stream starts with a frame
  EXPECT_EQ(std::stoull(lines[0]["messageStartTime"].text),
            static_cast<std::uint64_t>(
                tolvane::record::LineTimeNs(tolvane::decode::FrameLength(*firstFrame), 9600)));
  std::size_t frames = 0;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const Json& m = lines[k];
    const Json& data = m["data"];
    const auto offset = static_cast<std::uint64_t>(data["offset"].number);
    const std::uint64_t logTime = std::stoull(m["logTime"].text);
    if (m["topic"].text == "/raw") {
      const auto size = static_cast<std::uint64_t>(data["size"].number);
      EXPECT_EQ(logTime,
                static_cast<std::uint64_t>(tolvane::record::LineTimeNs(offset + size, 9600)));
      continue;
    }
    ++frames;
    EXPECT_FALSE(data.Has("time_s"));
    const auto type = tolvane::decode::FrameTypeFromByte(bytes.at(offset + 2));
    ASSERT_TRUE(type.has_value());
    EXPECT_EQ(logTime, static_cast<std::uint64_t>(tolvane::record::LineTimeNs(
                           offset + tolvane::decode::FrameLength(*type), 9600)));
  }
  EXPECT_EQ(frames, rows.size());

  const fs::path empty = dir / "empty.bin";
  tolvane::testsupport::WriteFileBytes(empty.string(), Bytes{});
  ASSERT_EQ(Shell(std::string("'") + TOLVANE_DECODE_BIN + "' '" + empty.string() + "' --mcap '" +
                      (dir / "empty.mcap").string() + "'",
                  dir / "out"),
            0);
  const std::vector<Json> nothing = ReadBack(dir / "empty.mcap");
  ASSERT_EQ(nothing.size(), 1u);
  EXPECT_EQ(nothing[0]["channels"].items.size(), 1u);
  EXPECT_EQ(nothing[0]["messageCount"].number, 0);
}

// The ros2 profile as ros2 bag, PlotJuggler and Foxglove read it, in many chunks: header profile
// "ros2", cdr channels with ros2msg schemas and the profile's "offered_qos_profiles", ros2 bag's
// "rosbag2" metadata record with ROS_DISTRO, a message index per channel of each chunk, a chunk
// index per chunk, the statistics and the summary offsets; the indexed reader (which finds the
// messages only through the message indexes) reads back every message the statistics count.
TEST_F(McapExport, Ros2ProfileHasTheRecordsRos2BagAndPlotJugglerRead) {
  if (!HaveReader()) {
    GTEST_SKIP() << "no MCAP reader: needs node and @mcap/core in " << TOLVANE_MCAP_READER_DIR
                 << " (scripts/install-mcap-reader DIR installs it)";
  }
  std::vector<tolvane::testsupport::TimesRecord> records;
  const Bytes bytes = RecordedStream(records);
  const fs::path capture = dir / "rec.bin";
  tolvane::testsupport::WriteCapture(capture.string(), bytes, 115200, 1'766'595'000'000'000'000,
                                     records);
  tolvane::mcap::CaptureExportOptions options;
  options.profile = tolvane::mcap::Profile::Ros2;
  options.compression = tolvane::mcap::Compression::Zstd;
  options.chunkBytes = 8192;
  const fs::path mcap = dir / "rec.mcap";
  const auto result = tolvane::mcap::ExportCaptureToMcap(capture.string(), mcap.string(), options);
  ASSERT_EQ(result.end, tolvane::mcap::CaptureExportResult::End::Done) << result.error;

  const std::vector<Json> lines = ReadBack(mcap);
  ASSERT_FALSE(lines.empty());
  const Json& file = lines[0];
  EXPECT_EQ(file["profile"].text, "ros2");
  const auto chunks = static_cast<std::uint64_t>(file["chunks"].number);
  ASSERT_GT(chunks, 3u);
  EXPECT_EQ(file["compressions"]["zstd"].number, file["chunks"].number);
  std::map<double, std::string> topicOf;  // by channel id
  for (const Json& c : file["channels"].items) {
    SCOPED_TRACE(c["topic"].text);
    topicOf[c["id"].number] = c["topic"].text;
    EXPECT_EQ(c["messageEncoding"].text, "cdr");
    EXPECT_EQ(c["schemaEncoding"].text, "ros2msg");
    EXPECT_EQ(c["schema"].text.rfind("sensor_msgs/msg/", 0) == 0 ||
                  c["schema"].text.rfind("tf2_msgs/msg/", 0) == 0 ||
                  c["schema"].text.rfind("tolvane_msgs/msg/", 0) == 0,
              true)
        << c["schema"].text;
    ASSERT_TRUE(c["metadata"].Has("offered_qos_profiles"));
    EXPECT_EQ(c["metadata"]["offered_qos_profiles"].kind, Json::String);
  }
  bool distro = false;
  for (const Json& m : file["metadata"].items) {
    if (m["name"].text != "rosbag2") continue;
    distro = true;
    EXPECT_EQ(m["metadata"]["ROS_DISTRO"].text, "humble");
  }
  EXPECT_TRUE(distro) << "no metadata record \"rosbag2\"";
  EXPECT_EQ(file["metadataCount"].number, 2);

  // The records of a linear pass over the whole file.
  const Json& kinds = file["records"];
  EXPECT_EQ(kinds["Header"].number, 1);
  EXPECT_EQ(kinds["DataEnd"].number, 1);
  EXPECT_EQ(kinds["Footer"].number, 1);
  EXPECT_EQ(kinds["Statistics"].number, 1);
  EXPECT_EQ(kinds["ChunkIndex"].number, static_cast<double>(chunks));
  EXPECT_GE(kinds["MessageIndex"].number, static_cast<double>(chunks));
  EXPECT_EQ(kinds["MetadataIndex"].number, 2);
  // One per group of the summary: schemas, channels, statistics, chunk and metadata indexes.
  EXPECT_EQ(kinds["SummaryOffset"].number, 5);
  const double messages = static_cast<double>(result.messages);
  EXPECT_EQ(kinds["Message"].number, messages);
  EXPECT_EQ(file["messageCount"].number, messages);

  // Through the indexes: every message, in log-time order, as many per channel as counted.
  std::map<std::string, double> perTopic;
  std::uint64_t lastTime = 0;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    ++perTopic[lines[k]["topic"].text];
    const std::uint64_t t = std::stoull(lines[k]["logTime"].text);
    EXPECT_GE(t, lastTime) << k;
    lastTime = t;
  }
  EXPECT_EQ(static_cast<double>(lines.size() - 1), messages);
  for (const auto& [id, count] : file["channelMessageCounts"].members) {
    EXPECT_EQ(perTopic[topicOf[std::stod(id)]], count.number) << topicOf[std::stod(id)];
  }
}

// The ros2 profile of a capture without times: the frames' messages at their line-rate
// positions from 0 s, in the header stamps too, and the time source says so.
TEST_F(McapExport, Ros2ProfileWithoutTimesStampsByTheLineRate) {
  if (!HaveReader()) {
    GTEST_SKIP() << "no MCAP reader: needs node and @mcap/core in " << TOLVANE_MCAP_READER_DIR
                 << " (scripts/install-mcap-reader DIR installs it)";
  }
  std::vector<tolvane::testsupport::TimesRecord> unused;
  const Bytes bytes = RecordedStream(unused);
  const fs::path capture = dir / "plain.bin";
  tolvane::testsupport::WriteFileBytes(capture.string(), bytes);
  const fs::path mcap = dir / "plain.mcap";
  ASSERT_EQ(
      Shell(std::string("'") + TOLVANE_DECODE_BIN + "' '" + capture.string() +
                "' --baud 9600 --profile ros2 --compression none --mcap '" + mcap.string() + "'",
            dir / "out"),
      0)
      << ReadText(dir / "err");
  std::vector<std::string> header;
  const auto rows = CsvRows(capture, header);
  std::vector<std::uint64_t> magEnds;
  for (const auto& [offset, cells] : rows) {
    if (cells.at(1) == "Mag") magEnds.push_back(offset + 11);
  }
  ASSERT_GT(magEnds.size(), 10u);
  const std::vector<Json> lines = ReadBack(mcap);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]["compressions"][""].number, lines[0]["chunks"].number);
  EXPECT_EQ(lines[0]["metadata"].items.at(0)["metadata"]["source"].text, "line-rate");
  std::map<std::uint64_t, std::uint64_t> magTimes;  // by sequence
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const Json& m = lines[k];
    if (m["topic"].text != "/imu/mag") continue;
    const std::uint64_t logTime = std::stoull(m["logTime"].text);
    const Json& stamp = m["data"]["header"]["stamp"];
    EXPECT_EQ(static_cast<std::uint64_t>(stamp["sec"].number) * 1'000'000'000 +
                  static_cast<std::uint64_t>(stamp["nanosec"].number),
              logTime);
    magTimes[static_cast<std::uint64_t>(m["sequence"].number)] = logTime;
  }
  ASSERT_EQ(magTimes.size(), magEnds.size());
  std::size_t k = 0;
  for (const auto& [sequence, logTime] : magTimes) {
    EXPECT_EQ(logTime, static_cast<std::uint64_t>(tolvane::record::LineTimeNs(magEnds[k++], 9600)))
        << "Mag frame " << k;
  }
}

/// 20 s of a module without times: a Gyro and an Acc frame every 10 ms, an Angle and a Mag
/// frame every 100 ms, and now and then bytes in no frame.
Bytes MixedRatesStream() {
  using tolvane::decode::FrameType;
  Bytes bytes;
  for (int k = 0; k < 2000; ++k) {
    tolvane::sim::EncodeFrame(FrameType::Gyro, tolvane::sim::RawReading{}, bytes);
    tolvane::sim::EncodeFrame(FrameType::Acc, tolvane::sim::RawReading{}, bytes);
    if (k % 10 == 9) {
      tolvane::sim::EncodeFrame(FrameType::Angle, tolvane::sim::RawReading{}, bytes);
      tolvane::sim::EncodeFrame(FrameType::Mag, tolvane::sim::RawReading{}, bytes);
    }
    if (k % 97 == 0) tolvane::sim::AppendNoise(bytes, 7, static_cast<std::uint64_t>(k), true);
  }
  return bytes;
}

// Without times, rates given in any form time each type by its own rate from 0 s: the k-th
// Gyro and Acc frame at k × 10 ms, the k-th Angle and Mag frame at k × 100 ms, whichever type's
// rate was given; the time source says the rates and where each came from, the raw blocks
// take the latest frame they complete and never go back. With times, --rate is not used.
TEST_F(McapExport, WithoutTimesTheRatesGivenTimeEachTypeFromZero) {
  if (!HaveReader()) {
    GTEST_SKIP() << "no MCAP reader: needs node and @mcap/core in " << TOLVANE_MCAP_READER_DIR
                 << " (scripts/install-mcap-reader DIR installs it)";
  }
  const Bytes bytes = MixedRatesStream();
  const fs::path capture = dir / "plain.bin";
  tolvane::testsupport::WriteFileBytes(capture.string(), bytes);
  struct Case {
    std::string rate;
    std::string sources;  // the metadata's rate_sources
    std::string said;     // the line on standard error after "log times from 0 s at "
  };
  const std::vector<Case> cases{
      {"100", R"({"Angle":"counts","Gyro":"given","Acc":"counts","Mag":"counts"})",
       "Angle 10 Hz (from its frame count), Gyro 100 Hz (given), Acc 100 Hz (from its frame "
       "count), Mag 10 Hz (from its frame count)"},
      {"mag=10", R"({"Angle":"counts","Gyro":"counts","Acc":"counts","Mag":"given"})",
       "Angle 10 Hz (from its frame count), Gyro 100 Hz (from its frame count), Acc 100 Hz (from "
       "its frame count), Mag 10 Hz (given)"},
      {"gyro=100,angle=10", R"({"Angle":"given","Gyro":"given","Acc":"counts","Mag":"counts"})",
       "Angle 10 Hz (given), Gyro 100 Hz (given), Acc 100 Hz (from its frame count), Mag 10 Hz "
       "(from its frame count)"},
  };
  const std::map<std::string, std::uint64_t> periodNs{{"/frames/Gyro", 10'000'000},
                                                      {"/frames/Acc", 10'000'000},
                                                      {"/frames/Angle", 100'000'000},
                                                      {"/frames/Mag", 100'000'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const fs::path mcap = dir / "rated.mcap";
    ASSERT_EQ(Shell(std::string("'") + TOLVANE_DECODE_BIN + "' '" + capture.string() +
                        "' --mcap '" + mcap.string() + "' --rate '" + c.rate + "'",
                    dir / "out"),
              0)
        << ReadText(dir / "err");
    EXPECT_EQ(ReadText(dir / "err"),
              "tolvane-decode: no times: log times from 0 s at " + c.said + "\n");
    const std::vector<Json> lines = ReadBack(mcap);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines[0]["metadata"].items.size(), 1u);
    const Json& source = lines[0]["metadata"].items[0]["metadata"];
    EXPECT_EQ(source["source"].text, "given-rates");
    EXPECT_EQ(source["rates_hz"].text, R"({"Angle":10,"Gyro":100,"Acc":100,"Mag":10})");
    EXPECT_EQ(source["rate_sources"].text, c.sources);
    EXPECT_EQ(lines[0]["messageStartTime"].text, "0");

    std::map<std::string, std::uint64_t> count;
    // The frames' ends in byte order with their log times, for the raw blocks.
    std::map<std::uint64_t, std::uint64_t> frameEnds;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> raw;  // offset + size, log time
    for (std::size_t k = 1; k < lines.size(); ++k) {
      const Json& m = lines[k];
      const std::string topic = m["topic"].text;
      const std::uint64_t logTime = std::stoull(m["logTime"].text);
      EXPECT_EQ(m["publishTime"].text, m["logTime"].text);
      const Json& data = m["data"];
      const auto offset = static_cast<std::uint64_t>(data["offset"].number);
      if (topic == "/raw") {
        raw.emplace_back(offset + static_cast<std::uint64_t>(data["size"].number), logTime);
        continue;
      }
      ASSERT_EQ(periodNs.count(topic), 1u) << topic;
      EXPECT_FALSE(data.Has("time_s"));
      // In log-time order a type's frames come in their order: the k-th at k periods.
      EXPECT_EQ(logTime, count[topic]++ * periodNs.at(topic)) << topic << " at " << offset;
      frameEnds[offset + 11] = std::max(frameEnds[offset + 11], logTime);
    }
    EXPECT_EQ(count, (std::map<std::string, std::uint64_t>{{"/frames/Gyro", 2000},
                                                           {"/frames/Acc", 2000},
                                                           {"/frames/Angle", 200},
                                                           {"/frames/Mag", 200}}));
    ASSERT_EQ(raw.size(), (bytes.size() + 4095) / 4096);
    std::sort(raw.begin(), raw.end());
    std::uint64_t latest = 0, before = 0;
    auto frame = frameEnds.begin();
    for (const auto& [end, logTime] : raw) {
      for (; frame != frameEnds.end() && frame->first <= end; ++frame)
        latest = std::max(latest, frame->second);
      EXPECT_EQ(logTime, latest) << "the block ending at " << end;
      EXPECT_GE(logTime, before);
      before = logTime;
    }
    EXPECT_EQ(raw.back().second, 1999 * 10'000'000ull);
  }

  // Through the library, a type without a rate (or with one of 0) keeps its line-rate place.
  {
    using tolvane::decode::FrameType;
    tolvane::mcap::CaptureExportOptions options;
    options.rates[static_cast<std::size_t>(FrameType::Gyro)] = {{100, "given"}};
    options.rates[static_cast<std::size_t>(FrameType::Mag)] = {{0, "given"}};
    const fs::path partial = dir / "partial.mcap";
    ASSERT_EQ(tolvane::mcap::ExportCaptureToMcap(capture.string(), partial.string(), options).end,
              tolvane::mcap::CaptureExportResult::End::Done);
    const std::vector<Json> lines = ReadBack(partial);
    const Json& source = lines.at(0)["metadata"].items.at(0)["metadata"];
    EXPECT_EQ(source["source"].text, "given-rates");
    EXPECT_EQ(source["rates_hz"].text, R"({"Gyro":100})");
    EXPECT_EQ(source["rate_sources"].text, R"({"Gyro":"given"})");
    std::uint64_t gyro = 0;
    for (std::size_t k = 1; k < lines.size(); ++k) {
      const Json& m = lines[k];
      const std::string topic = m["topic"].text;
      if (topic == "/raw") continue;
      const auto offset = static_cast<std::uint64_t>(m["data"]["offset"].number);
      const std::uint64_t expected =
          topic == "/frames/Gyro"
              ? gyro++ * 10'000'000
              : static_cast<std::uint64_t>(tolvane::record::LineTimeNs(offset + 11, 115200));
      EXPECT_EQ(std::stoull(m["logTime"].text), expected) << topic << " at " << offset;
    }
    EXPECT_EQ(gyro, 2000u);
  }

  // A capture with times keeps them: --rate is not used, and says so.
  std::vector<tolvane::testsupport::TimesRecord> records;
  const Bytes recorded = RecordedStream(records);
  const fs::path timed = dir / "rec.bin";
  tolvane::testsupport::WriteCapture(timed.string(), recorded, 115200, 0, records);
  const fs::path mcap = dir / "timed.mcap";
  ASSERT_EQ(Shell(std::string("'") + TOLVANE_DECODE_BIN + "' '" + timed.string() + "' --mcap '" +
                      mcap.string() + "' --rate 100",
                  dir / "out"),
            0);
  EXPECT_EQ(ReadText(dir / "err"), "tolvane-decode: '" + timed.string() +
                                       "' has times: the log times come from them, --rate is "
                                       "not used\n");
  const std::vector<Json> lines = ReadBack(mcap);
  EXPECT_EQ(lines.at(0)["metadata"].items.at(0)["metadata"]["source"].text, "times");
}
#endif

#ifdef TOLVANE_DECODE_BIN
// The capture's markers on "/markers", logged at the wall-clock start plus their time, read back
// by the independent reader; a broken markers file leaves them out, says why, and the frames are
// exported all the same.
TEST_F(McapExport, MarkersReadBackOnTheirTopicAtTheirTimes) {
  if (!HaveReader()) {
    GTEST_SKIP() << "no MCAP reader: needs node and @mcap/core in " << TOLVANE_MCAP_READER_DIR
                 << " (scripts/install-mcap-reader DIR installs it)";
  }
  std::vector<tolvane::testsupport::TimesRecord> records;
  const Bytes bytes = RecordedStream(records);
  const fs::path capture = dir / "rec.bin";
  constexpr std::int64_t kWallStart = 1'766'595'000'123'456'789;
  tolvane::testsupport::WriteCapture(capture.string(), bytes, 115200, kWallStart, records);
  // Out of order in the file: the reader sorts them.
  std::ofstream(dir / "rec.bin.markers")
      << "tolvane-markers 1\n2750000000\tmotor \"on\" \xC3\xBC\n1250000000\t\n";
  const fs::path mcap = dir / "rec.mcap";
  const std::string command = std::string("'") + TOLVANE_DECODE_BIN + "' '" + capture.string() +
                              "' --mcap '" + mcap.string() + "'";
  ASSERT_EQ(Shell(command, dir / "out"), 0) << ReadText(dir / "err");
  EXPECT_EQ(ReadText(dir / "err"), "");
  const std::vector<Json> lines = ReadBack(mcap);
  ASSERT_FALSE(lines.empty());
  std::optional<double> markerChannel;
  for (const Json& c : lines[0]["channels"].items) {
    if (c["topic"].text != "/markers") continue;
    markerChannel = c["id"].number;
    EXPECT_EQ(c["messageEncoding"].text, "json");
    EXPECT_EQ(c["schema"].text, "tolvane.Marker");
    EXPECT_EQ(c["schemaEncoding"].text, "jsonschema");
    EXPECT_EQ(c["schemaData"]["required"].items.size(), 2u);
  }
  ASSERT_TRUE(markerChannel);
  std::vector<std::tuple<std::string, std::string, std::string>> markers;
  for (const Json& m : lines) {
    if (m["kind"].text != "message" || m["topic"].text != "/markers") continue;
    EXPECT_EQ(m["logTime"].text, m["publishTime"].text);
    markers.emplace_back(m["logTime"].text, m["data"]["time_s"].text, m["data"]["text"].text);
  }
  EXPECT_EQ(markers,
            (std::vector<std::tuple<std::string, std::string, std::string>>{
                {std::to_string(kWallStart + 1'250'000'000), "1.25", ""},
                {std::to_string(kWallStart + 2'750'000'000), "2.75", "motor \"on\" \xC3\xBC"}}));

  // Broken: left out, and said; the rest of the export is as before.
  std::ofstream(dir / "rec.bin.markers") << "tolvane-markers 1\n2750000000 no tab\n";
  ASSERT_EQ(Shell(command, dir / "out"), 0) << ReadText(dir / "err");
  EXPECT_EQ(ReadText(dir / "err"), "tolvane-decode: markers left out: '" + capture.string() +
                                       ".markers' line 2: no tab between the time and the text\n");
  const std::vector<Json> without = ReadBack(mcap);
  ASSERT_FALSE(without.empty());
  for (const Json& c : without[0]["channels"].items) EXPECT_NE(c["topic"].text, "/markers");
  EXPECT_EQ(without.size(), lines.size() - 2);
}
#endif

// Times that break at 2 s: the frames before carry their time, those after none, placed after
// the last time at the line rate; a wall start near the top of int64 stops there (no overflow).
TEST_F(McapExport, AfterABreakFramesFollowTheLastTimeAtTheLineRate) {
  if (!HaveReader()) {
    GTEST_SKIP() << "no MCAP reader: needs node and @mcap/core in " << TOLVANE_MCAP_READER_DIR;
  }
  // 30 Angle frames of 11 bytes, one a block every 100 ms; the record of the 21st goes back.
  Bytes bytes;
  std::vector<tolvane::testsupport::TimesRecord> records;
  for (int k = 1; k <= 30; ++k) {
    tolvane::sim::EncodeFrame(tolvane::decode::FrameType::Angle, tolvane::sim::RawReading{}, bytes);
    records.push_back({bytes.size(), (k == 21 ? 1 : k) * 100'000'000LL});
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::int64_t wallStart;
  };
  for (const Case& c : {Case{"a wall start in 2025", 1'766'595'000'123'456'789},
                        Case{"a wall start near the top of int64", kMax - 1'000'000'000}}) {
    SCOPED_TRACE(c.name);
    const fs::path capture = dir / "broken.bin";
    tolvane::testsupport::WriteCapture(capture.string(), bytes, 115200, c.wallStart, records);
    const fs::path mcap = dir / "broken.mcap";
    const auto result = tolvane::mcap::ExportCaptureToMcap(capture.string(), mcap.string());
    ASSERT_EQ(result.end, tolvane::mcap::CaptureExportResult::End::Done) << result.error;
    EXPECT_EQ(result.note, "times end at byte 220 of 330 (a record goes back in time)");
    const std::vector<Json> lines = ReadBack(mcap);
    const Json& source = lines.at(0)["metadata"].items.at(0)["metadata"];
    EXPECT_EQ(source["source"].text, "times");
    EXPECT_EQ(source["times_end_byte"].text, "220");
    EXPECT_EQ(source["after_times_end"].text, "line-rate");
    ASSERT_EQ(lines.size(), 1 + 30 + 20 + 1u);  // frames, the timed blocks, the rest in one piece
    for (const Json& ch : lines[0]["channels"].items) {
      if (ch["topic"].text != "/frames/Angle") continue;
      EXPECT_TRUE(ch["schemaData"]["properties"].Has("time_s"));
      for (const Json& r : ch["schemaData"]["required"].items) EXPECT_NE(r.text, "time_s");
    }
    std::uint64_t last = 0;
    for (std::size_t k = 1; k < lines.size(); ++k) {
      const Json& m = lines[k];
      const std::uint64_t logTime = std::stoull(m["logTime"].text);
      EXPECT_GE(logTime, last);
      last = logTime;
      if (m["topic"].text == "/raw") continue;
      const auto offset = static_cast<std::uint64_t>(m["data"]["offset"].number);
      // Before the break a frame ends its block; after it, the bytes since the break at
      // 115200 baud (10 bits a byte) follow the last time, 2 s.
      const std::int64_t ns =
          offset < 220 ? static_cast<std::int64_t>(offset / 11 + 1) * 100'000'000
                       : 2'000'000'000 + static_cast<std::int64_t>((offset + 11 - 220) *
                                                                   10'000'000'000ull / 115200);
      EXPECT_EQ(m["data"].Has("time_s"), offset < 220) << offset;
      const std::int64_t expected = c.wallStart > kMax - ns ? kMax : c.wallStart + ns;
      EXPECT_EQ(logTime, static_cast<std::uint64_t>(expected)) << offset;
    }
  }
}

// The export never overwrites its own capture (by any name, standard input's file included) nor
// writes into what is no regular file, says why it cannot write, and neither a cancel nor a
// write error touches the file that was there.
TEST_F(McapExport, RefusesItsCaptureReportsErrorsAndCancels) {
  std::vector<tolvane::testsupport::TimesRecord> records;
  const Bytes bytes = RecordedStream(records);
  const fs::path capture = dir / "rec.bin";
  tolvane::testsupport::WriteCapture(capture.string(), bytes, 115200, 0, records);
  const std::string times = capture.string() + ".times";
  fs::create_symlink(capture, dir / "link.bin");
  ASSERT_EQ(::mkfifo((dir / "fifo.mcap").c_str(), 0600), 0);
  // A wrong open or write of the FIFO neither blocks the test nor goes unseen.
  tolvane::testsupport::FifoDrain fifoDrain((dir / "fifo.mcap").string());
  ASSERT_TRUE(fifoDrain.Ok());
  std::ofstream(dir / "replayed.bin") << "another capture in use";
  tolvane::mcap::CaptureExportOptions inUse;
  inUse.inputsInUse = {
      tolvane::record::InputNamed((dir / "replayed.bin").string(), "the capture being replayed")};
  using End = tolvane::mcap::CaptureExportResult::End;
  struct Case {
    std::string out;
    std::string error;
  };
  const std::string ownCapture = "is the capture being exported: choose another name";
  for (const auto& c : std::vector<Case>{
           {capture.string(), ownCapture},
           {times, ownCapture},
           {(dir / "link.bin").string(), ownCapture},
           {(dir / "replayed.bin").string(), "is the capture being replayed: choose another name"},
           {(dir / "fifo.mcap").string(), "is a FIFO, not a regular file"},
           {(dir / "no-such-folder" / "x.mcap").string(), "No such file or directory"},
       }) {
    SCOPED_TRACE(c.out);
    const auto r = tolvane::mcap::ExportCaptureToMcap(capture.string(), c.out, inUse);
    EXPECT_EQ(r.end, End::Failed);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
  EXPECT_TRUE(ReadText(capture) == std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(fs::file_size(times), 32 + 16 * records.size());
  EXPECT_EQ(ReadText(dir / "replayed.bin"), "another capture in use");
  EXPECT_EQ(fifoDrain.Bytes(), 0u) << "bytes were written into the FIFO";

  // Progress over the capture's bytes; a cancel half way leaves the earlier export as it was.
  const fs::path out = dir / "x.mcap";
  std::vector<std::uint64_t> done;
  tolvane::mcap::CaptureExportResult r = tolvane::mcap::ExportCaptureToMcap(
      capture.string(), out.string(), {}, [&](std::uint64_t at, std::uint64_t total) {
        EXPECT_EQ(total, bytes.size());
        done.push_back(at);
        return true;
      });
  EXPECT_EQ(r.end, End::Done);
  EXPECT_EQ(done.size(), records.size() + 1);
  EXPECT_EQ(done.back(), bytes.size());
  EXPECT_EQ(r.rawMessages, records.size());
  const std::string whole = ReadText(out);
  EXPECT_GT(whole.size(), bytes.size());
  r = tolvane::mcap::ExportCaptureToMcap(
      capture.string(), out.string(), {},
      [&](std::uint64_t at, std::uint64_t total) { return at < total / 2; });
  EXPECT_EQ(r.end, End::Cancelled);
  EXPECT_TRUE(ReadText(out) == whole);
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  };
  const std::set<std::string> kept = {"rec.bin",   "rec.bin.times", "link.bin",
                                      "fifo.mcap", "replayed.bin",  "x.mcap"};
  EXPECT_EQ(names(), kept);

#ifdef TOLVANE_DECODE_BIN
  const std::string decode = std::string("'") + TOLVANE_DECODE_BIN + "'";
  // A file size limit makes the writes fail: the error names the file and the reason, exit 1,
  // and the file that was there is whole; no part of the new one is left.
  int status = Shell("trap '' XFSZ; ulimit -f 40; " + decode + " '" + capture.string() +
                         "' --mcap '" + out.string() + "'",
                     dir / "out");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ReadText(dir / "err"),
            "tolvane-decode: cannot write '" + out.string() + "': File too large\n");
  EXPECT_TRUE(ReadText(out) == whole);
  std::set<std::string> withShell = kept;
  withShell.insert({"out", "err"});
  EXPECT_EQ(names(), withShell);

  // The capture as standard input, the output its own file: found by device and inode. A FIFO
  // as the output is refused at once, not waited on (the watchdog would end a wait).
  for (const auto& [command, error] : std::vector<std::pair<std::string, std::string>>{
           {decode + " - --mcap '" + capture.string() + "' <'" + capture.string() + "'",
            "'" + capture.string() + "' is the capture being exported: choose another name"},
           {"timeout -s KILL 20 " + decode + " '" + capture.string() + "' --mcap '" +
                (dir / "fifo.mcap").string() + "'",
            "'" + (dir / "fifo.mcap").string() + "' is a FIFO, not a regular file"},
       }) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Shell(command, dir / "out"), 1);
    EXPECT_EQ(ReadText(dir / "err"), "tolvane-decode: " + error + "\n");
  }
  EXPECT_TRUE(ReadText(capture) == std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(names(), withShell);
  EXPECT_EQ(fifoDrain.Bytes(), 0u) << "bytes were written into the FIFO";
#endif
}

// Chunks compressed on several threads at once are written in their order: the file is the one
// one thread writes, byte for byte, and the reader finds in it every message, the same as in the
// file without compression (small chunks, so that each thread has many).
TEST_F(McapExport, ChunksCompressedOnSeveralThreadsMakeTheFileOfOne) {
  if (!HaveReader()) GTEST_SKIP() << "Node or @mcap/core is not installed";
  std::vector<tolvane::testsupport::TimesRecord> records;
  const Bytes bytes = RecordedStream(records);
  const fs::path capture = dir / "rec.bin";
  tolvane::testsupport::WriteCapture(capture.string(), bytes, 115200, 1'767'225'600'000'000'000,
                                     records);
  using tolvane::mcap::Compression;
  using tolvane::mcap::Profile;
  for (const Profile profile : {Profile::Ros2, Profile::Json}) {
    SCOPED_TRACE(profile == Profile::Ros2 ? "ros2" : "json");
    std::map<Compression, std::vector<std::string>> messages;  // the reader's message lines
    for (const Compression compression : {Compression::None, Compression::Zstd}) {
      SCOPED_TRACE(compression == Compression::Zstd ? "zstd" : "none");
      tolvane::mcap::CaptureExportOptions options;
      options.profile = profile;
      options.compression = compression;
      options.chunkBytes = 2048;
      std::string one;
      tolvane::mcap::CaptureExportResult r;
      fs::path out;
      for (const unsigned threads : {1u, 2u, 4u}) {
        options.compressionThreads = threads;
        out = dir / ("threads-" + std::to_string(threads) + ".mcap");
        r = tolvane::mcap::ExportCaptureToMcap(capture.string(), out.string(), options);
        ASSERT_EQ(r.end, tolvane::mcap::CaptureExportResult::End::Done) << r.error;
        const std::string file = ReadText(out);
        if (threads == 1) one = file;
        EXPECT_TRUE(file == one) << "the file written on " << threads << " threads differs";
      }
      // The file of four threads, read back.
      const std::vector<std::string> text = ReadBackText(out);
      ASSERT_FALSE(text.empty());
      const Json file = JsonParser(text[0]).Parse();
      EXPECT_GT(file["chunks"].number, 4 * 4);
      EXPECT_EQ(file["messageCount"].number, static_cast<double>(r.messages));
      EXPECT_EQ(text.size() - 1, r.messages);
      std::map<std::string, std::set<double>> sequences;
      for (std::size_t k = 1; k < text.size(); ++k) {
        const Json m = JsonParser(text[k]).Parse();
        sequences[m["topic"].text].insert(m["sequence"].number);
      }
      for (const auto& [topic, seen] : sequences) {
        SCOPED_TRACE(topic);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(*seen.begin(), 0);
        EXPECT_EQ(*seen.rbegin(), static_cast<double>(seen.size() - 1)) << "a message is missing";
      }
      messages[compression].assign(text.begin() + 1, text.end());
    }
    EXPECT_TRUE(messages[Compression::Zstd] == messages[Compression::None]);
  }
}

// With chunks on their way on several threads, a write error mid-file ends the export with its
// reason, and a cancel half way ends it; either way the file that was there stays as it was and
// nothing of the new one is left.
TEST_F(McapExport, AnErrorOrCancelWithChunksOnTheirWayLeavesTheFileThatWasThere) {
  std::vector<tolvane::testsupport::TimesRecord> records;
  const Bytes bytes = RecordedStream(records);
  const fs::path capture = dir / "rec.bin";
  tolvane::testsupport::WriteCapture(capture.string(), bytes, 115200, 0, records);
  const fs::path out = dir / "x.mcap";
  std::ofstream(out) << "the export before";
  using End = tolvane::mcap::CaptureExportResult::End;
  using tolvane::mcap::Profile;
  struct Case {
    const char* name;
    Profile profile;
    bool cancel;  // else the file may grow to 16 KiB only
    End end;
    std::string error;
  };
  const std::string tooLarge = "cannot write '" + out.string() + "': File too large";
  for (const Case& c : std::vector<Case>{
           {"json, a write error", Profile::Json, false, End::Failed, tooLarge},
           {"ros2, a write error", Profile::Ros2, false, End::Failed, tooLarge},
           {"json, a cancel half way", Profile::Json, true, End::Cancelled, ""},
       }) {
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      tolvane::mcap::CaptureExportOptions options;
      options.profile = c.profile;
      options.compression = tolvane::mcap::Compression::Zstd;
      options.chunkBytes = 2048;
      options.compressionThreads = threads;
      std::optional<tolvane::testsupport::FileSizeLimit> limit;
      if (!c.cancel) {
        limit.emplace(16 << 10);
        ASSERT_TRUE(limit->Ok());
      }
      const auto r = tolvane::mcap::ExportCaptureToMcap(
          capture.string(), out.string(), options,
          [&](std::uint64_t at, std::uint64_t total) { return !c.cancel || at < total / 2; });
      limit.reset();
      EXPECT_EQ(r.end, c.end);
      EXPECT_EQ(r.error, c.error);
      EXPECT_EQ(ReadText(out), "the export before");
      std::set<std::string> names;
      for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
      }
      EXPECT_EQ(names, (std::set<std::string>{"rec.bin", "rec.bin.times", "x.mcap"}));
    }
  }
}

}  // namespace
