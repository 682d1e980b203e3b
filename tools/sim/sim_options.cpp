// tolvane-sim's command line, parsed with QCommandLineParser.
#include "sim_options.h"

#include <QCommandLineParser>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "args/raw_arguments.h"
#include "still_options.h"
#include "tumble_options.h"
#include "version/version.h"

namespace tolvane::simtool {
namespace {

constexpr const char* kDescription =
    "Simulates the inertial measurement module: streams its binary frames, paced as on a\n"
    "serial line, until stopped (SIGINT or SIGTERM) or until --duration has passed.\n"
    "\n"
    "By default it creates a pseudo-terminal and prints its path on the first line of\n"
    "standard output; open that path in the viewer. The terminal then behaves like a real\n"
    "line: while the other side reads it at another rate than --baud, both directions\n"
    "carry what a UART at that rate would read, and no frame passes its check.\n"
    "\n"
    "Bytes received on the line are reported on standard error: the calibration commands\n"
    "D6 6D 10 10 (IMU) and D6 6D 11 11 (magnetometer) by name, anything else as hex.";

/// `message` names what was given as its bytes (see `args::ArgumentText`).
[[noreturn]] void BadOption(const QString& message) {
  std::fprintf(stderr, "tolvane-sim: %s (see --help)\n", args::ArgumentBytes(message).c_str());
  std::exit(2);
}

std::optional<unsigned long long> ParseUnsigned(const std::string& text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

std::optional<double> ParseSeconds(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(value >= 0.0) || value > 1e9) return std::nullopt;
  return value;
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
  QCommandLineParser parser;
  parser.setApplicationDescription(kDescription);
  // Only -h and --help: the toolkit's own options (a --help-all's subject) are not read here.
  const QCommandLineOption help({"h", "help"}, "Print the options and exit.");
  parser.addOption(help);
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption device(
      "device", "Write to an existing serial device or pseudo-terminal instead.", "PATH");
  const QCommandLineOption toStdout("stdout", "Write the frames to standard output instead.");
  const QCommandLineOption out(
      "out",
      "Write --duration seconds of the line at once, unpaced, to the capture FILE and its times "
      "file FILE.times, as the viewer records the line (a block every 50 ms).",
      "FILE");
  const QCommandLineOption link("link",
                                "Make PATH a symbolic link to the pseudo-terminal (an existing "
                                "link is replaced); it is removed at exit.",
                                "PATH");
  const QCommandLineOption baud(
      "baud", "Line rate in bit/s; output is paced at N/10 bytes per second (default 115200).",
      "N");
  const QCommandLineOption mix(
      "mix",
      "Frames per second of each type, as name=rate separated by commas; types not named are "
      "not sent. Names: combined, angle, gyro, acc, mag, presstemp, alt (default: "
      "angle=50,gyro=50,acc=50,mag=50, presstemp=10,alt=10).",
      "LIST");
  const QCommandLineOption replay(
      "replay",
      "Play the bytes of the capture FILE, paced at the line rate, instead of the motion "
      "model; ends at the end of the file.",
      "FILE");
  const QCommandLineOption seed("seed", "Seed of the readings' noise (default 1).", "N");
  const QCommandLineOption duration(
      "duration", "Stream this much time, then exit (default: until signalled).", "SECONDS");
  for (const QCommandLineOption* option :
       {&device, &toStdout, &out, &link, &baud, &mix, &replay, &seed, &duration})
    parser.addOption(*option);
  const TumbleOptions tumble;
  tumble.AddTo(parser);
  const StillOptions stillOptions;
  stillOptions.AddTo(parser);
  parser.addPositionalArgument("-", "The same as --stdout.", "[-]");

  // No QCoreApplication: it would take the number format from the environment's locale.
  // The arguments keep their bytes: a file's name is the system's, UTF-8 or not.
  const QStringList arguments = args::ArgumentList(argc, argv);
  if (!parser.parse(arguments)) {
    BadOption(parser.errorText().split('\n').first());
  }
  if (parser.isSet(help)) {
    QString text = parser.helpText();
    text.replace("<executable_name>", "tolvane-sim");
    std::fputs(qPrintable(text), stdout);
    std::exit(0);
  }
  if (parser.isSet(version)) {
    std::printf("tolvane-sim %s\n", tolvane::kVersion);
    std::exit(0);
  }

  Options options;
  int outputs = 0;
  QString lastOutput;
  for (const QString& name : parser.optionNames()) {
    if (name == "device" || name == "stdout" || name == "out") {
      ++outputs;
      lastOutput = "--" + name;
    }
  }
  for (const QString& positional : parser.positionalArguments()) {
    if (positional != "-") BadOption("unknown argument \"" + positional + "\"");
    ++outputs;
    lastOutput = "-";
  }
  if (outputs > 1) BadOption("more than one output given (" + lastOutput + ")");
  if (parser.isSet(toStdout) || parser.positionalArguments().contains("-")) {
    options.output = Output::Stdout;
  } else if (parser.isSet(out)) {
    options.output = Output::File;
    options.file = args::ArgumentBytes(parser.value(out));
    if (options.file.empty()) BadOption("--out needs a file");
  } else if (parser.isSet(device)) {
    options.output = Output::Device;
    options.device = args::ArgumentBytes(parser.value(device));
    if (options.device.empty()) BadOption("--device needs a path");
  }
  if (parser.isSet(link)) {
    options.link = args::ArgumentBytes(parser.value(link));
    if (options.link.empty()) BadOption("--link needs a path");
    if (options.output != Output::Pty)
      BadOption("--link names the pseudo-terminal; it does not go with " + lastOutput);
  }
  if (parser.isSet(baud)) {
    const std::string text = args::ArgumentBytes(parser.value(baud));
    const auto value = ParseUnsigned(text);
    if (!value || *value < 10 || *value > 100000000)
      BadOption(args::ArgumentText("--baud \"" + text + "\" is not a rate from 10 to 100000000"));
    options.baud = static_cast<unsigned long>(*value);
  }
  if (parser.isSet(mix)) {
    std::string error;
    const auto parsed = sim::ParseFrameMix(parser.value(mix).toStdString(), &error);
    if (!parsed) BadOption(args::ArgumentText("--mix: " + error));
    options.mix = *parsed;
  }
  if (parser.isSet(replay)) {
    options.replay = args::ArgumentBytes(parser.value(replay));
    if (options.replay.empty()) BadOption("--replay needs a file");
    if (parser.isSet(mix))
      BadOption("--mix chooses the motion model's frames; it does not go with --replay");
  }
  if (parser.isSet(seed)) {
    const std::string text = args::ArgumentBytes(parser.value(seed));
    const auto value = ParseUnsigned(text);
    if (!value)
      BadOption(args::ArgumentText("--seed \"" + text + "\" is not a non-negative integer"));
    options.seed = *value;
  }
  if (parser.isSet(duration)) {
    const std::string text = args::ArgumentBytes(parser.value(duration));
    const auto seconds = ParseSeconds(text);
    if (!seconds)
      BadOption(args::ArgumentText("--duration \"" + text + "\" is not a number of seconds"));
    options.duration = *seconds;
  }
  std::string tumbleError;
  options.tumble = tumble.Read(parser, tumbleError);
  if (!tumbleError.empty()) BadOption(args::ArgumentText(tumbleError));
  if (options.tumble && !options.replay.empty())
    BadOption("--tumble moves the simulated module; it does not go with --replay");
  stillOptions.Read(parser, options);
  if (options.tumble && options.still) BadOption("--tumble and --still are two modules; give one");
  if (options.output == Output::File) {
    if (!options.replay.empty())
      BadOption("--out writes the simulated module's line; it does not go with --replay");
    if (!options.duration) BadOption("--out needs --duration: a capture of a known length");
  }
  return options;
}

}  // namespace tolvane::simtool
