// tolvane-decode: decodes a captured byte stream offline, replays it through the receive tick,
// or shows a live port's readouts in the terminal.
#include <QCommandLineParser>
#include <QStringList>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyse_command.h"
#include "args/raw_arguments.h"
#include "decode/csv.h"
#include "decode/frame_format.h"
#include "decode/link_counters.h"
#include "decode/readouts.h"
#include "decode/receive_tick.h"
#include "decode/sample_history.h"
#include "decode_io.h"
#include "export/capture_mcap.h"
#include "magfit.h"
#include "mcap_rates.h"
#include "record/capture_reader.h"
#include "record/frame_stream.h"
#include "record/frame_timing.h"
#include "record/link_count.h"
#include "record/markers.h"
#include "text/number_text.h"
#include "version/version.h"

#ifdef TOLVANE_HAVE_SERIAL
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "live_bridge.h"
#include "serial/qt_serial_port.h"
#include "serve/listen_address.h"
#endif

namespace {

using tolvane::decode::FormatGeneral;
using tolvane::decode::Readouts;
using tolvane::decode::Receiver;
using tolvane::decode::SampleHistory;
using tolvane::decodetool::Output;

/// An argument's bytes as given (see `args::ArgumentText`).
std::string Bytes(const QString& text) { return tolvane::args::ArgumentBytes(text); }

constexpr const char* kDescription =
    "Decodes a captured byte stream of the module offline, or shows a live port's readouts.\n"
    "\n"
    "  tolvane-decode CAPTURE [--stats [--no-rows]]\n"
    "                                         one CSV line per intact frame\n"
    "  tolvane-decode CAPTURE --ticks SIZES [--tick-ms MS] [--history ROWS]\n"
    "                                         replay through the receive tick, JSON lines\n"
    "  tolvane-decode --live PORT [--baud N]  show a live port's readouts\n"
    "  tolvane-decode --live PORT [--serve [ADDRESS:]PORT] [--record FILE]\n"
    "                                         serve it to Foxglove clients and/or record it,\n"
    "                                         no display\n"
    "  tolvane-decode CAPTURE --analyse [--rate HZ] [--csv] [--imu-yaml OUT]\n"
    "                                         the noise analysis, one JSON object\n"
    "  tolvane-decode CAPTURE --mcap OUT [--profile ros2|json] [--compression zstd|none]\n"
    "                 [--frame-id ID] [--rate HZ]\n"
    "                                         write the capture as an MCAP file\n"
    "  tolvane-decode --magfit CAPTURE        the magnetometer calibration, one JSON object\n"
    "\n"
    "CAPTURE is a file (NAME or NAME.times) or - for standard input. SIZES is a\n"
    "read size in bytes or a comma-separated list used in turn (0 = a tick whose\n"
    "read gives no bytes).";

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

using tolvane::decodetool::CaptureInput;
using tolvane::record::CaptureReader;

CaptureReader OpenCapture(const std::string& path) {
  CaptureReader reader;
  if (!reader.Open(path)) Fail(reader.Error());
  return reader;
}

// Appends `rows` JSON arrays of `cols` texts each, as one array.
template <typename Text>
void AppendTextRows(std::string& out, int rows, int cols, Text text) {
  out += '[';
  for (int row = 0; row < rows; ++row) {
    out += row ? ",[" : "[";
    for (int col = 0; col < cols; ++col) {
      if (col) out += ',';
      out += tolvane::record::JsonString(text(row, col));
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
std::string StatsJson(tolvane::record::LinkCount& count,
                      const tolvane::decode::LinkCounters& counters) {
  count.EndLine();  // the end of the input: a cut frame's bytes belong to no frame
  return tolvane::decode::CountersJson(counters);
}

// The link counters of a line that only the receiver reads: a frame stream of their own (its
// frames' times unused) with the counters as its sink, each read counted as the tick counts it.
struct CountedLine {
  explicit CountedLine(const Receiver& rx) : count(counters, &rx) {
    stream.SetUnclockedFrom(0);
    count.Attach(stream);
  }
  void Read(std::span<const std::uint8_t> bytes, std::uint32_t nowMs) {
    count.BeginRead(bytes.size(), nowMs);
    stream.Push(bytes, 0);
    count.EndRead();
  }
  tolvane::decode::LinkCounters counters;
  tolvane::record::FrameStream stream;
  tolvane::record::LinkCount count;
};

// Seconds with nine decimals, as a JSON number.
std::string SecondsJson(std::int64_t ns) { return tolvane::decode::FormatSeconds(ns); }

// The capture's frame rates, segments and gaps as JSON members to add to the stats line:
// "frames_per_second":{"Combined":null|{"mean":N,"spread":N,"frames":N},...},
// "segments":{"Combined":[],"Angle":[{"start_s":N,"end_s":N,"frames":N,"rate":N,"spread":N}],...},
// "gaps":[{"type":"Angle","time_s":N,"length_s":N,"offset":N},...].
std::string TimingJson(const tolvane::record::CaptureTiming& timing) {
  using tolvane::decode::FormatFixed;
  std::string out = ",\"frames_per_second\":{";
  for (std::size_t t = 0; t < tolvane::decode::kFrameTypeCount; ++t) {
    const auto& r = timing.rates[t];
    if (t) out += ',';
    out += '"';
    out += tolvane::decode::FrameTypeLabel(static_cast<tolvane::decode::FrameType>(t));
    out += "\":";
    if (r.frames < 2 || r.perSecond <= 0) {
      out += "null";
      continue;
    }
    out += "{\"mean\":";
    tolvane::text::AppendFixed(out, r.perSecond, 3);
    out += ",\"spread\":";
    tolvane::text::AppendFixed(out, r.spreadPerSecond, 3);
    out += ",\"frames\":";
    tolvane::text::AppendInteger(out, r.frames);
    out += '}';
  }
  out += "},\"segments\":{";
  for (std::size_t t = 0; t < tolvane::decode::kFrameTypeCount; ++t) {
    if (t) out += ',';
    out += '"';
    out += tolvane::decode::FrameTypeLabel(static_cast<tolvane::decode::FrameType>(t));
    out += "\":[";
    const auto& segments = timing.segments[t];
    for (std::size_t k = 0; k < segments.size(); ++k) {
      const auto& g = segments[k];
      if (k) out += ',';
      out += "{\"start_s\":" + SecondsJson(g.startNs) + ",\"end_s\":" + SecondsJson(g.endNs) +
             ",\"frames\":" + std::to_string(g.frames) +
             ",\"rate\":" + FormatFixed(g.perSecond, 3, '.') +
             ",\"spread\":" + FormatFixed(g.spreadPerSecond, 3, '.') + "}";
    }
    out += ']';
  }
  out += "},\"gaps\":[";
  for (std::size_t k = 0; k < timing.gaps.size(); ++k) {
    const auto& g = timing.gaps[k];
    if (k) out += ',';
    out += "{\"type\":\"";
    out += tolvane::decode::FrameTypeLabel(g.type);
    out += "\",\"time_s\":" + SecondsJson(g.startNs) + ",\"length_s\":" + SecondsJson(g.lengthNs) +
           ",\"offset\":" + std::to_string(g.offset) + "}";
  }
  out += ']';
  return out;
}

// The stats line, with the capture's rates and gaps where it has times.
std::string CaptureStats(tolvane::record::LinkCount& count,
                         const tolvane::decode::LinkCounters& counters, CaptureReader& reader) {
  std::string line = StatsJson(count, counters);
  if (reader.HasTimes()) {
    tolvane::record::WalkEnd end;
    const auto timing = tolvane::record::MeasureTiming(reader, end);
    if (end == tolvane::record::WalkEnd::ReadError) Fail(reader.Error());
    if (timing) line.insert(line.size() - 1, TimingJson(*timing));
  }
  // The markers beside the capture, where there is a markers file: "markers":[{...},...].
  if (!reader.IsStream()) {
    const auto markers =
        tolvane::record::ReadMarkersFile(tolvane::record::MarkersPathOf(reader.BytesPath()));
    if (!markers.error.empty()) {
      std::cerr << "tolvane-decode: markers left out: " << markers.error << "\n";
    } else if (markers.found) {
      std::string list = ",\"markers\":[";
      for (std::size_t k = 0; k < markers.markers.size(); ++k) {
        if (k) list += ',';
        list += tolvane::record::MarkerJson(markers.markers[k]);
      }
      line.insert(line.size() - 1, list + "]");
    }
  }
  return line;
}

// Every intact frame as a CSV line (with its time where the capture has times), and with
// `stats` the counters of the whole capture as one read, as the tick after a long stall sees
// it: one pass over the capture in blocks, the counters a sink of the frame walk's stream. With
// `rows` false, the counters alone, from a stream of their own (no frame waits for a time).
void PrintFrames(CaptureReader& reader, bool stats, bool rows, Output& out) {
  const bool timed = reader.HasTimes();
  if (rows) out.Line(tolvane::decode::FrameCsvHeader(timed));
  auto history = std::make_unique<SampleHistory>();
  Readouts readouts('.');
  Receiver rx(*history, readouts);  // its rows for the counters
  tolvane::decode::LinkCounters counters;
  tolvane::record::FrameScanner scanner(&reader);
  tolvane::record::FrameStream alone;
  alone.SetUnclockedFrom(0);
  tolvane::record::LinkCount count(counters, &rx);
  if (stats) count.Attach(rows ? scanner.Frames() : alone);
  std::string line;
  tolvane::decode::FrameCsvLines lines;
  const tolvane::record::FrameVisitor visit = [&](const tolvane::record::CaptureFrame& f) {
    line.clear();
    lines.Append(line, f.offset, f.type, f.bytes.data(), f.timeNs, timed);
    out.Line(line);
    return true;
  };
  CaptureInput input(reader);
  std::vector<std::uint8_t> part;
  bool last = false;
  while (!last) {
    input.Take(part, CaptureInput::kBlockBytes);
    last = input.AtEnd();
    if (stats) {
      rx.ReceivePart(part, last, 0);
      count.BeginRead(part.size(), 0);
    }
    if (rows) {
      scanner.Push(part, false, visit);
    } else if (stats) {
      alone.Push(part, 0);
    }
    if (stats) count.EndRead();
  }
  // The end of the capture: the counters first, as the frames found after a cut frame's start
  // there are no frames of the line's.
  if (stats) count.EndLine();
  if (rows) scanner.Push({}, true, visit);
  if (stats) out.Line(CaptureStats(count, counters, reader));
}

void ReplayTicks(CaptureReader& reader, const std::vector<std::size_t>& sizes, long long tickMs,
                 long long historyRows, bool stats, Output& out) {
  auto history = std::make_unique<SampleHistory>();
  Readouts readouts('.');
  Receiver rx(*history, readouts);
  CountedLine line(rx);
  CaptureInput input(reader);
  std::vector<std::uint8_t> part;
  for (long long tick = 0; !input.AtEnd(); ++tick) {
    const std::size_t n = sizes[static_cast<std::size_t>(tick) % sizes.size()];
    const auto now = static_cast<std::uint32_t>(static_cast<unsigned long long>(tick * tickMs));
    // One tick's read, given to the receiver in blocks: a read of any size in constant memory.
    std::size_t remaining = n;
    bool last = false;
    while (!last) {
      remaining -= input.Take(part, std::min(remaining, CaptureInput::kBlockBytes));
      last = remaining == 0 || input.AtEnd();
      rx.ReceivePart(part, last, now);
      if (stats) line.Read(part, now);
    }
    rx.MarkDrawn(now);
    out.Line(TickJson(tick, *history, readouts));
  }
  for (int row = 0; row < historyRows; ++row) out.Line(HistoryJson(row, *history));
  if (stats) out.Line(CaptureStats(line.count, line.counters, reader));
}

// The capture as an MCAP file; a failure to write is one line on standard error and exit 1.
// With rates given, a capture without times is counted first (its frames per type) for each
// type's rate; a capture with times keeps them, and says that the rates are not used.
int WriteMcap(const std::string& capture, const std::string& path, long long baud,
              const std::optional<std::vector<tolvane::analysis::GivenRate>>& given,
              tolvane::mcap::CaptureExportOptions options) {
  CaptureReader reader = OpenCapture(capture);  // a capture that cannot be read: exit 2
  const bool timed = reader.HasTimes();
  options.lineRate = static_cast<std::uint32_t>(baud);
  if (given && !timed) {
    if (reader.IsStream())
      Fail("--rate with --mcap counts the frames first: give a capture file, not a stream");
    tolvane::decodetool::TypeCounts counts{};
    const auto end =
        tolvane::record::WalkFrames(reader, [&](const tolvane::record::CaptureFrame& f) {
          ++counts[static_cast<std::size_t>(f.type)];
          return true;
        });
    if (end == tolvane::record::WalkEnd::ReadError) Fail(reader.Error());
    std::string error;
    if (!tolvane::decodetool::FrameTypeRates(counts, *given, options.rates, error)) {
      std::cerr << "tolvane-decode: " << error << " in '" << capture << "'\n";
      return 1;
    }
  }
  reader.Close();
  const auto result = tolvane::mcap::ExportCaptureToMcap(capture, path, options);
  if (result.end != tolvane::mcap::CaptureExportResult::End::Done) {
    std::cerr << "tolvane-decode: " << result.error << "\n";
    return 1;
  }
  if (given && timed) {
    std::cerr << "tolvane-decode: '" << capture
              << "' has times: the log times come from them, --rate is not used\n";
  } else if (given) {
    std::cerr << "tolvane-decode: " << result.note << ": log times from 0 s at "
              << tolvane::decodetool::RatesText(options.rates) << "\n";
  }
  if (!result.note.empty() && capture != "-" && (!given || timed)) {
    // Without times, say what the log times are and how to have real ones, on the same line.
    std::cerr << "tolvane-decode: " << result.note;
    if (!timed) {
      std::cerr << ": log times are the frames' places on a " << baud
                << " baud line from 0 s, not when they came; record with the viewer to have a "
                   "times file";
    }
    std::cerr << "\n";
  }
  if (!result.markersNote.empty()) std::cerr << "tolvane-decode: " << result.markersNote << "\n";
  return 0;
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
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "tolvane-decode: cannot write to standard output: %s\n",
                 std::strerror(errno));
    std::exit(1);
  }
}

int RunLive(int argc, char** argv, const std::string& port, long long baud, bool stats) {
  QCoreApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");  // the application takes it from the environment
  tolvane::serial::QtSerialPort serial;
  serial.SetPortName(port);
  if (!serial.SetSettings(std::to_string(baud) + ",n,8,1")) {
    Fail("unsupported baud rate " + std::to_string(baud));
  }
  if (!serial.Open()) Fail("cannot open " + port + ": " + serial.LastError());
  auto history = std::make_unique<SampleHistory>();
  Readouts readouts('.');
  Receiver rx(*history, readouts);
  CountedLine line(rx);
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
    const std::vector<std::uint8_t> read = serial.ReadInput();
    const auto now = static_cast<std::uint32_t>(clock.elapsed());
    rx.Receive(read, now);
    if (stats) line.Read(read, now);
    PrintConsole(readouts, port, history->sampleIndex);
    rx.MarkDrawn(static_cast<std::uint32_t>(clock.elapsed()));
  });
  timer.start(50);
  app.exec();
  if (stats) std::cout << StatsJson(line.count, line.counters) << "\n";
  return status;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (`| head`) is a write error like any other: one line, exit 1.
  std::signal(SIGPIPE, SIG_IGN);
  QCommandLineParser parser;
  parser.setApplicationDescription(kDescription);
  // Only -h and --help: the toolkit's own options (a --help-all's subject) are not read here.
  const QCommandLineOption help({"h", "help"}, "Print the command line's summary and exit.");
  parser.addOption(help);
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption ticksOption(
      "ticks", "Replay the capture through the receive tick, reading SIZES bytes per tick.",
      "SIZES");
  const QCommandLineOption tickMsOption("tick-ms", "Tick k happens at k * MS ms (default 50).",
                                        "MS");
  const QCommandLineOption historyOption(
      "history", "After the last tick, print history rows 0 to ROWS-1 (with --ticks).", "ROWS");
  const QCommandLineOption liveOption("live", "Show the readouts of the port PORT live.", "PORT");
  const QCommandLineOption baudOption(
      "baud",
      "The live port's rate; with --mcap, the line rate of a capture without times (default "
      "115200).",
      "N");
  const QCommandLineOption statsOption(
      "stats",
      "At the end of the run, the link counters as one JSON line (a capture without --ticks is "
      "counted as one read).");
  const QCommandLineOption noRowsOption(
      "no-rows", "With --stats, print the counters' line alone, without a CSV line per frame.");
  const QCommandLineOption magfitOption(
      "magfit",
      "Fit the magnetometer's calibration to every Mag frame of the capture; print offset, "
      "matrix, field, the quality figures and the verdict as one JSON object.");
  for (const QCommandLineOption* option : {&ticksOption, &tickMsOption, &historyOption, &liveOption,
                                           &baudOption, &statsOption, &noRowsOption})
    parser.addOption(*option);
  const tolvane::decodetool::AnalyseCommand analyse;
  analyse.AddTo(parser);
  const QCommandLineOption mcapOption(
      "mcap",
      "Write the capture to OUT as an MCAP file: ROS 2 messages, or a channel per frame type "
      "with the decoded values as JSON and the raw bytes (see --profile).",
      "OUT");
  const QCommandLineOption profileOption(
      "profile",
      "With --mcap: ros2 for ROS 2 messages (cdr, ros2msg: Imu, MagneticField, FluidPressure, "
      "Temperature, TFMessage, altitude, link counters in SI units), json for the frames' "
      "values as JSON and the raw bytes (default json).",
      "ros2|json");
  const QCommandLineOption compressionOption(
      "compression", "With --mcap: the chunks compressed with zstd, or none (default zstd).",
      "zstd|none");
  const QCommandLineOption frameIdOption(
      "frame-id", "With --mcap --profile ros2: the messages' frame_id (default imu).", "ID");
  parser.addOption(mcapOption);
  parser.addOption(profileOption);
  parser.addOption(compressionOption);
  parser.addOption(frameIdOption);
  parser.addOption(magfitOption);
  const QCommandLineOption serveOption(
      "serve",
      "With --live: serve the frames to Foxglove WebSocket clients (ws://ADDRESS:PORT; the "
      "address is 127.0.0.1 unless given). The protocol has no authentication: an address other "
      "than 127.0.0.1 shares the data with everyone who can reach it.",
      "[ADDRESS:]PORT");
  const QCommandLineOption recordOption(
      "record",
      "With --live: record the port's bytes into FILE and their times into FILE.times, as the "
      "viewer records (a FILE that holds bytes is refused).",
      "FILE");
  const QCommandLineOption serveQueueOption(
      "serve-queue",
      "With --serve: the most messages that wait for one client (default 4096); a client that "
      "reads slower loses its oldest.",
      "N");
  parser.addOption(serveOption);
  parser.addOption(serveQueueOption);
  parser.addOption(recordOption);
  parser.addPositionalArgument("CAPTURE", "A captured byte stream, or - for standard input.");

  // No QCoreApplication here: it would take the number format from the environment's locale.
  // The arguments keep their bytes: a capture's name is the system's, UTF-8 or not.
  const QStringList arguments = tolvane::args::ArgumentList(argc, argv);
  if (argc < 2) Fail("no capture given (try --help)");
  if (!parser.parse(arguments)) Fail(Bytes(parser.errorText().split('\n').first()));
  if (parser.isSet(help)) {
    QString text = parser.helpText();
    text.replace("<executable_name>", "tolvane-decode");
    std::cout << text.toStdString();
    return 0;
  }
  if (parser.isSet(version)) {
    std::cout << "tolvane-decode " << tolvane::kVersion << "\n";
    return 0;
  }

  auto number = [&](const QCommandLineOption& option, long long low, long long high) {
    const std::string text = Bytes(parser.value(option));
    const auto v = ParseInteger(text);
    if (!v || *v < low || *v > high) {
      Fail("bad value '" + text + "' for --" + option.names().first().toStdString() + " (" +
           std::to_string(low) + " to " + std::to_string(high) + ")");
    }
    return *v;
  };
  const QStringList captures = parser.positionalArguments();
  if (captures.size() > 1) {
    Fail("more than one capture given: " + Bytes(captures[0]) + ", " + Bytes(captures[1]));
  }
  const std::string capture = captures.isEmpty() ? "" : Bytes(captures[0]);
  const bool haveTicks = parser.isSet(ticksOption), haveLive = parser.isSet(liveOption);
  const bool stats = parser.isSet(statsOption);
  const bool noRows = parser.isSet(noRowsOption);
  if (noRows && (!stats || haveTicks || haveLive)) {
    Fail("--no-rows goes with --stats on a capture, without --ticks");
  }
  const long long tickMs = parser.isSet(tickMsOption) ? number(tickMsOption, 0, 1000000) : 50;
  const long long historyRows = parser.isSet(historyOption)
                                    ? number(historyOption, 0, tolvane::decode::HistoryTable::kRows)
                                    : 0;
  const long long baud = parser.isSet(baudOption) ? number(baudOption, 1, 100000000) : 115200;
  if (!haveLive && (parser.isSet(serveOption) || parser.isSet(recordOption))) {
    Fail("--serve and --record need --live PORT");
  }
  if (parser.isSet(serveQueueOption) && !parser.isSet(serveOption)) {
    Fail("--serve-queue needs --serve");
  }
  if (haveLive) {
    if (!capture.empty() || haveTicks || parser.isSet(mcapOption)) {
      Fail("--live takes a port, not a capture");
    }
#ifdef TOLVANE_HAVE_SERIAL
    if (parser.isSet(serveOption) || parser.isSet(recordOption)) {
      tolvane::decodetool::BridgeOptions bridge;
      bridge.port = Bytes(parser.value(liveOption));
      bridge.baud = baud;
      bridge.stats = stats;
      if (parser.isSet(serveOption)) {
        std::string error;
        bridge.serve = tolvane::serve::ParseListenAddress(Bytes(parser.value(serveOption)), error);
        if (!bridge.serve) Fail("--serve: " + error);
        if (parser.isSet(serveQueueOption))
          bridge.serveQueue = static_cast<std::size_t>(number(serveQueueOption, 1, 1 << 24));
      }
      if (parser.isSet(recordOption)) {
        bridge.record = Bytes(parser.value(recordOption));
        if (bridge.record.empty()) Fail("--record needs a file name");
      }
      return tolvane::decodetool::RunLiveBridge(argc, argv, bridge);
    }
    return RunLive(argc, argv, Bytes(parser.value(liveOption)), baud, stats);
#else
    (void)baud;
    Fail("--live is not available in this build (built without Qt)");
#endif
  }
  if (capture.empty()) Fail("no capture given (try --help)");
  if (analyse.Requested(parser)) {
    if (haveTicks || stats || parser.isSet(mcapOption))
      Fail("--analyse goes with neither --ticks, --stats nor --mcap");
    return analyse.Run(parser, capture);
  }
  analyse.CheckUnused(parser, parser.isSet(mcapOption));
  if (!haveTicks && historyRows > 0) Fail("--history needs --ticks");
  if (!parser.isSet(mcapOption)) {
    for (const QCommandLineOption* option : {&profileOption, &compressionOption, &frameIdOption})
      if (parser.isSet(*option))
        Fail("--" + option->names().first().toStdString() + " needs --mcap");
  }
  if (parser.isSet(mcapOption)) {
    if (haveTicks || stats) Fail("--mcap goes with neither --ticks nor --stats");
    tolvane::mcap::CaptureExportOptions options;
    const std::string profile =
        parser.isSet(profileOption) ? Bytes(parser.value(profileOption)) : "json";
    if (profile == "ros2") {
      options.profile = tolvane::mcap::Profile::Ros2;
    } else if (profile != "json") {
      Fail("bad value '" + profile + "' for --profile (ros2 or json)");
    }
    const std::string compression =
        parser.isSet(compressionOption) ? Bytes(parser.value(compressionOption)) : "zstd";
    if (compression == "zstd") {
      options.compression = tolvane::mcap::Compression::Zstd;
    } else if (compression != "none") {
      Fail("bad value '" + compression + "' for --compression (zstd or none)");
    }
    if (parser.isSet(frameIdOption)) {
      if (options.profile != tolvane::mcap::Profile::Ros2) Fail("--frame-id needs --profile ros2");
      options.ros2.frameId = Bytes(parser.value(frameIdOption));
      // A frame id is a name: no NUL (it ends a CDR string), no white space, not empty.
      if (options.ros2.frameId.empty() ||
          options.ros2.frameId.find_first_of(std::string(" \t\n\r\0", 5)) != std::string::npos)
        Fail("bad value '" + options.ros2.frameId + "' for --frame-id (a name without spaces)");
    }
    return WriteMcap(capture, Bytes(parser.value(mcapOption)), baud, analyse.GivenRates(parser),
                     options);
  }
  const std::vector<std::size_t> sizes =
      haveTicks ? ParseSizes(Bytes(parser.value(ticksOption))) : std::vector<std::size_t>{};
  const bool magfit = parser.isSet(magfitOption);
  if (magfit && (haveTicks || stats)) Fail("--magfit goes alone with a capture");
  CaptureReader reader = OpenCapture(capture);
  Output out;
  if (magfit) {
    std::string error;
    const auto json = tolvane::decodetool::MagFitJson(reader, error);
    if (!json) Fail(error);
    out.Line(*json);
    return 0;
  }
  if (haveTicks) {
    ReplayTicks(reader, sizes, tickMs, historyRows, stats, out);
  } else {
    PrintFrames(reader, stats, !noRows, out);
  }
  out.Flush();
  // A capture from a file may have times; where they would be used, say once after the output
  // that it has none (a stream never has), or where they end.
  if ((!haveTicks || stats) && !reader.HasTimes() && !reader.IsStream()) {
    std::cerr << "tolvane-decode: " << reader.TimesNote() << "\n";
  } else if ((!haveTicks || stats) && reader.TimesBroken()) {
    std::cerr << "tolvane-decode: " << reader.TimesBreakNote() << "\n";
  }
  return 0;
}
