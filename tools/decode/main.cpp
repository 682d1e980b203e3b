// tolvane-decode: decodes a captured byte stream offline, replays it through the receive tick,
// or shows a live port's readouts in the terminal.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/frame_format.h"
#include "decode/link_counters.h"
#include "decode/readouts.h"
#include "decode/receive_tick.h"
#include "decode/sample_history.h"

#ifdef TOLVANE_HAVE_SERIAL
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "serial/qt_serial_port.h"
#endif

namespace {

using tolvane::decode::FormatGeneral;
using tolvane::decode::FrameLength;
using tolvane::decode::FrameType;
using tolvane::decode::Readouts;
using tolvane::decode::Receiver;
using tolvane::decode::SampleHistory;

constexpr const char* kUsage =
    "usage: tolvane-decode CAPTURE                 one CSV line per intact frame\n"
    "       tolvane-decode CAPTURE --ticks SIZES [--tick-ms MS] [--history ROWS]\n"
    "                                              replay through the receive tick, JSON lines\n"
    "       tolvane-decode --live PORT [--baud N]  show a live port's readouts\n"
    "CAPTURE is a file or - for standard input. SIZES is a read size in bytes or a\n"
    "comma-separated list used in turn (0 = a tick whose read gives no bytes).\n"
    "--stats, with any of these: at the end of the run, the link counters as one JSON line\n"
    "(a capture without --ticks is counted as one read).\n";

// One line on stderr and exit code 2: the form of every usage error.
[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "tolvane-decode: " << message << "\n";
  std::exit(2);
}

std::optional<long long> ParseInteger(std::string_view text) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::vector<std::uint8_t> ReadCapture(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (path == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return bytes;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot open '" + path + "': " + std::strerror(errno));
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) Fail("cannot read '" + path + "': " + std::strerror(errno));
  return bytes;
}

const char* TypeName(FrameType type) {
  constexpr const char* kNames[tolvane::decode::kFrameTypeCount] = {
      "Combined", "Angle", "Gyro", "Acc", "Mag", "PressTemp", "Alt"};
  return kNames[static_cast<std::size_t>(type)];
}

// CSV columns: every value any frame type carries, empty where a type carries none.
constexpr const char* kCsvHeader =
    "offset,type,gyro_x_dps,gyro_y_dps,gyro_z_dps,acc_x_g,acc_y_g,acc_z_g,"
    "angle_x_deg,angle_y_deg,angle_z_deg,mag_x_gauss,mag_y_gauss,mag_z_gauss,"
    "temperature_c,pressure_pa,altitude_m";
enum Column { kGyro = 0, kAcc = 3, kAngle = 6, kMag = 9, kTemp = 12, kPress = 13, kAlt = 14 };
constexpr int kValueColumns = 15;

void PrintFrames(const std::vector<std::uint8_t>& bytes) {
  std::cout << kCsvHeader << "\n";
  std::size_t pos = 0;
  std::string line;
  while (pos < bytes.size()) {
    const auto r = tolvane::decode::RecogniseFrame(bytes, pos);
    if (r.kind != tolvane::decode::Recognition::Frame) {
      ++pos;
      continue;
    }
    const std::uint8_t* f = bytes.data() + pos;
    std::optional<double> values[kValueColumns];
    auto triple = [&](int column, std::size_t offset, double divisor) {
      for (int a = 0; a < 3; ++a) {
        values[column + a] =
            tolvane::decode::DecodeInt16(f[offset + 2 * a], f[offset + 2 * a + 1]) / divisor;
      }
    };
    using namespace tolvane::decode;
    switch (r.type) {
      case FrameType::Combined:
        triple(kGyro, kCombinedGyroOffset, kGyroRawPerDps);
        triple(kAcc, kCombinedAccOffset, kAccRawPerG);
        triple(kAngle, kCombinedAngleOffset, kAngleRawPerDegree);
        break;
      case FrameType::Angle:
        triple(kAngle, kTripleOffset, kAngleRawPerDegree);
        break;
      case FrameType::Gyro:
        triple(kGyro, kTripleOffset, kGyroRawPerDps);
        break;
      case FrameType::Acc:
        triple(kAcc, kTripleOffset, kAccRawPerG);
        break;
      case FrameType::Mag:
        triple(kMag, kTripleOffset, kMagRawPerGauss);
        break;
      case FrameType::PressTemp: {
        const std::uint8_t* t = f + kTemperatureOffset;
        const std::uint8_t* p = f + kPressureOffset;
        values[kTemp] = DecodeInt16(t[0], t[1]) / kTemperatureRawPerDegree;
        values[kPress] = DecodeInt32(p[0], p[1], p[2], p[3]);
        break;
      }
      case FrameType::Alt: {
        const std::uint8_t* a = f + kAltitudeOffset;
        values[kAlt] = DecodeInt32(a[0], a[1], a[2], a[3]) / kAltitudeRawPerMetre;
        break;
      }
    }
    line = std::to_string(pos);
    line += ',';
    line += TypeName(r.type);
    for (const auto& v : values) {
      line += ',';
      if (v) line += FormatGeneral(*v, '.');
    }
    std::cout << line << "\n";
    pos += FrameLength(r.type);
  }
}

void AppendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
      out += buffer;
    } else {
      out += c;
    }
  }
  out += '"';
}

// Appends `rows` JSON arrays of `cols` texts each, as one array.
template <typename Text>
void AppendTextRows(std::string& out, int rows, int cols, Text text) {
  out += '[';
  for (int row = 0; row < rows; ++row) {
    out += row ? ",[" : "[";
    for (int col = 0; col < cols; ++col) {
      if (col) out += ',';
      AppendJsonString(out, text(row, col));
    }
    out += ']';
  }
  out += ']';
}

std::string TickJson(long long tick, const SampleHistory& history, const Readouts& r) {
  std::string out = "{\"tick\":" + std::to_string(tick) +
                    ",\"sampleIndex\":" + std::to_string(history.sampleIndex) + ",\"grid1\":";
  AppendTextRows(out, Readouts::kGrid1Rows, Readouts::kGrid1Cols,
                 [&](int row, int col) { return r.Grid1(row, col); });
  out += ",\"grid2\":";
  AppendTextRows(out, Readouts::kGrid2Rows, Readouts::kGrid2Cols,
                 [&](int row, int col) { return r.Grid2(row, col); });
  out += ",\"captions\":";
  AppendTextRows(out, Readouts::kGroups, Readouts::kAxes,
                 [&](int group, int axis) { return r.Caption(group, axis); });
  out += '}';
  return out;
}

std::string HistoryJson(int row, const SampleHistory& history) {
  std::string out = "{\"row\":" + std::to_string(row);
  const tolvane::decode::HistoryTable* tables[3] = {&history.histX, &history.histY, &history.histZ};
  const char* names[3] = {"x", "y", "z"};
  for (int t = 0; t < 3; ++t) {
    out += ",\"";
    out += names[t];
    out += "\":[";
    for (int g = 0; g < tolvane::decode::kGroupCount; ++g) {
      if (g) out += ',';
      out += FormatGeneral((*tables[t])(g, row), '.');
    }
    out += ']';
  }
  out += '}';
  return out;
}

std::vector<std::size_t> ParseSizes(const std::string& text) {
  std::vector<std::size_t> sizes;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item(text.data() + start,
                                (comma == std::string::npos ? text.size() : comma) - start);
    const auto value = ParseInteger(item);
    if (!value || *value < 0 || *value > (1LL << 30)) {
      Fail("bad read size '" + std::string(item) + "' in --ticks " + text);
    }
    sizes.push_back(static_cast<std::size_t>(*value));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  bool anyBytes = false;
  for (std::size_t s : sizes) anyBytes = anyBytes || s > 0;
  if (!anyBytes) Fail("--ticks needs at least one read size above 0");
  return sizes;
}

// The link counters' JSON line at the end of a run; the bytes still kept belong to no frame.
void PrintStats(Receiver& rx, const tolvane::decode::LinkCounters& counters) {
  rx.DropKeptBytes();
  std::cout << tolvane::decode::CountersJson(counters) << "\n";
}

// The counters of the whole capture as one read, as the tick after a long stall sees it.
void PrintCaptureStats(const std::vector<std::uint8_t>& bytes) {
  auto history = std::make_unique<SampleHistory>();
  Readouts readouts('.');
  Receiver rx(*history, readouts);
  tolvane::decode::LinkCounters counters;
  rx.SetCounters(&counters);
  rx.Receive(bytes, 0);
  PrintStats(rx, counters);
}

void ReplayTicks(const std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& sizes,
                 long long tickMs, long long historyRows, bool stats) {
  auto history = std::make_unique<SampleHistory>();
  Readouts readouts('.');
  Receiver rx(*history, readouts);
  tolvane::decode::LinkCounters counters;
  if (stats) rx.SetCounters(&counters);
  std::size_t at = 0;
  for (long long tick = 0; at < bytes.size(); ++tick) {
    const std::size_t n =
        std::min(sizes[static_cast<std::size_t>(tick) % sizes.size()], bytes.size() - at);
    const auto now = static_cast<std::uint32_t>(static_cast<unsigned long long>(tick * tickMs));
    rx.Receive(std::span<const std::uint8_t>(bytes.data() + at, n), now);
    at += n;
    rx.MarkDrawn(now);
    std::cout << TickJson(tick, *history, readouts) << "\n";
  }
  for (int row = 0; row < historyRows; ++row) std::cout << HistoryJson(row, *history) << "\n";
  if (stats) PrintStats(rx, counters);
}

#ifdef TOLVANE_HAVE_SERIAL
// Prints both grids and the captions, redrawn in place once per tick.
void PrintConsole(const Readouts& r, const std::string& port, long long sampleIndex) {
  std::string out = "\x1b[H\x1b[2J";
  out += "Tolvane live readouts on " + port + "   row " + std::to_string(sampleIndex) + "\n\n";
  char line[256];
  for (int row = 0; row < Readouts::kGrid2Rows; ++row) {
    std::snprintf(line, sizeof line, "  %-7s%12s%12s%12s   %s\n", r.Grid2(row, 0).c_str(),
                  r.Grid2(row, 1).c_str(), r.Grid2(row, 2).c_str(), r.Grid2(row, 3).c_str(),
                  r.Grid2(row, 4).c_str());
    out += line;
  }
  out += "\n";
  for (int row = 0; row < Readouts::kGrid1Rows; ++row) {
    std::snprintf(line, sizeof line, "  %-7s%12s %s\n", r.Grid1(row, 0).c_str(),
                  r.Grid1(row, 1).c_str(), r.Grid1(row, 2).c_str());
    out += line;
  }
  out += "\n";
  const char* groups[4] = {"IMU", "GYRO", "ACC", "MAG"};
  for (int g = 0; g < Readouts::kGroups; ++g) {
    std::snprintf(line, sizeof line, "  %-5s %-16s %-16s %-16s\n", groups[g],
                  r.Caption(g, 0).c_str(), r.Caption(g, 1).c_str(), r.Caption(g, 2).c_str());
    out += line;
  }
  out += "\n  Ctrl+C ends.\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

int RunLive(int argc, char** argv, const std::string& port, long long baud, bool stats) {
  QCoreApplication app(argc, argv);
  tolvane::serial::QtSerialPort serial;
  serial.SetPortName(port);
  if (!serial.SetSettings(std::to_string(baud) + ",n,8,1")) {
    Fail("unsupported baud rate " + std::to_string(baud));
  }
  if (!serial.Open()) {
    std::cerr << "tolvane-decode: cannot open " << port << ": " << serial.LastError() << "\n";
    return 1;
  }
  auto history = std::make_unique<SampleHistory>();
  Readouts readouts('.');
  Receiver rx(*history, readouts);
  tolvane::decode::LinkCounters counters;
  if (stats) rx.SetCounters(&counters);
  QElapsedTimer clock;
  clock.start();
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  int status = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (!serial.PortOpen()) {
      std::cerr << "tolvane-decode: " << port << " closed: " << serial.LastError() << "\n";
      status = 1;
      app.quit();
      return;
    }
    rx.Receive(serial.ReadInput(), static_cast<std::uint32_t>(clock.elapsed()));
    PrintConsole(readouts, port, history->sampleIndex);
    rx.MarkDrawn(static_cast<std::uint32_t>(clock.elapsed()));
  });
  timer.start(50);
  app.exec();
  if (stats) PrintStats(rx, counters);
  return status;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) Fail("no capture given (try --help)");
  std::string capture, sizesText, live;
  long long tickMs = 50, historyRows = 0, baud = 115200;
  bool haveTicks = false, haveLive = false, stats = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    auto value = [&]() -> const std::string& {
      if (k + 1 >= args.size()) Fail("option " + a + " needs a value");
      return args[++k];
    };
    auto number = [&](long long low, long long high) {
      const std::string& text = value();
      const auto v = ParseInteger(text);
      if (!v || *v < low || *v > high) {
        Fail("bad value '" + text + "' for " + a + " (" + std::to_string(low) + " to " +
             std::to_string(high) + ")");
      }
      return *v;
    };
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--ticks") {
      sizesText = value();
      haveTicks = true;
    } else if (a == "--tick-ms") {
      tickMs = number(0, 1000000);
    } else if (a == "--history") {
      historyRows = number(0, tolvane::decode::HistoryTable::kRows);
    } else if (a == "--live") {
      live = value();
      haveLive = true;
    } else if (a == "--stats") {
      stats = true;
    } else if (a == "--baud") {
      baud = number(1, 100000000);
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      Fail("unknown option " + a);
    } else if (capture.empty()) {
      capture = a;
    } else {
      Fail("more than one capture given: " + capture + ", " + a);
    }
  }
  if (haveLive) {
    if (!capture.empty() || haveTicks) Fail("--live takes a port, not a capture");
#ifdef TOLVANE_HAVE_SERIAL
    return RunLive(argc, argv, live, baud, stats);
#else
    (void)baud;
    Fail("--live is not available in this build (built without Qt)");
#endif
  }
  if (capture.empty()) Fail("no capture given (try --help)");
  if (!haveTicks && historyRows > 0) Fail("--history needs --ticks");
  const std::vector<std::size_t> sizes =
      haveTicks ? ParseSizes(sizesText) : std::vector<std::size_t>{};
  const std::vector<std::uint8_t> bytes = ReadCapture(capture);
  if (haveTicks) {
    ReplayTicks(bytes, sizes, tickMs, historyRows, stats);
  } else {
    PrintFrames(bytes);
    if (stats) PrintCaptureStats(bytes);
  }
  std::cout.flush();
  return std::cout.good() ? 0 : 1;
}
