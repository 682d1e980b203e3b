// --analyse: the capture's frame series, their Allan deviation, noise terms and statistics.
#include "analyse_command.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "analysis/analysis_request.h"
#include "analysis/capture_series.h"
#include "analysis/report.h"
#include "args/raw_arguments.h"
#include "decode_io.h"
#include "record/capture_reader.h"
#include "record/output_file.h"

namespace tolvane::decodetool {
namespace {

using namespace tolvane::analysis;

enum { kAnalyse, kRate, kCsv, kImuYaml, kGroup, kPerDecade, kSegment };

[[noreturn]] void Fail(const std::string& message, int code = 2) {
  std::cerr << "tolvane-decode: " << message << "\n";
  std::exit(code);
}

double Number(const QCommandLineParser& parser, const QCommandLineOption& option, double low,
              double high, bool whole) {
  const std::string text = args::ArgumentBytes(parser.value(option));
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  const bool ok = !text.empty() && errno == 0 && *end == '\0' && std::isfinite(v) && v > low &&
                  v <= high && (!whole || v == std::floor(v));
  if (!ok)
    Fail("bad value '" + text + "' for --" + option.names().first().toStdString() + " (" +
         (whole ? "a whole number" : "a number") + " above " + FormatNumber(low, 6) + " up to " +
         FormatNumber(high, 6) + ")");
  return v;
}

}  // namespace

AnalyseCommand::AnalyseCommand() {
  options_.emplace_back(
      QStringList{"analyse"},
      "Analyse the capture's noise: Allan deviation, noise terms and statistics of every "
      "group it carries, as one JSON object.");
  options_.emplace_back(
      QStringList{"rate"},
      "With --analyse: the sample rate, HZ for the fastest frame type's, GROUP=HZ for one "
      "group's (gyro, acc, angle, mag), or several as gyro=100,mag=10; the other types' rates "
      "follow from their frame counts. Without it, each type's rate from the capture's times. "
      "With --mcap, the same rates time the frames of a capture without times.",
      "HZ");
  options_.emplace_back(QStringList{"csv"},
                        "With --analyse: the curves (Allan deviation and spectrum) as CSV "
                        "instead of the JSON.");
  options_.emplace_back(QStringList{"imu-yaml"},
                        "With --analyse: also write the gyro and acc noise model as imu.yaml "
                        "(SI units) to OUT.",
                        "OUT");
  options_.emplace_back(QStringList{"group"},
                        "With --analyse: only this group: gyro, acc, angle or mag.", "NAME");
  options_.emplace_back(
      QStringList{"per-decade"},
      "With --analyse: K averaging times per decade instead of octaves (1 to 100).", "K");
  options_.emplace_back(
      QStringList{"segment"},
      "With --analyse: the spectrum's segment length in samples, a power of two is used "
      "(default 1024).",
      "N");
}

void AnalyseCommand::AddTo(QCommandLineParser& parser) const {
  for (const QCommandLineOption& o : options_) parser.addOption(o);
}

bool AnalyseCommand::Requested(const QCommandLineParser& parser) const {
  return parser.isSet(options_[kAnalyse]);
}

void AnalyseCommand::CheckUnused(const QCommandLineParser& parser, bool forMcap) const {
  for (std::size_t i = kRate; i < options_.size(); ++i)
    if (parser.isSet(options_[i]) && !(forMcap && i == kRate))
      Fail("--" + options_[i].names().first().toStdString() +
           (i == kRate ? " needs --analyse or --mcap" : " needs --analyse"));
}

std::optional<std::vector<GivenRate>> AnalyseCommand::GivenRates(
    const QCommandLineParser& parser) const {
  if (!parser.isSet(options_[kRate])) return std::nullopt;
  const std::string text = args::ArgumentBytes(parser.value(options_[kRate]));
  std::string why;
  auto given = ParseRates(text, why);
  if (!given) Fail("bad value '" + text + "' for --rate (" + why + ")");
  return given;
}

int AnalyseCommand::Run(const QCommandLineParser& parser, const std::string& capture) const {
  const std::optional<std::vector<GivenRate>> given = GivenRates(parser);
  std::optional<Quantity> only;
  if (parser.isSet(options_[kGroup])) {
    const std::string name = args::ArgumentBytes(parser.value(options_[kGroup]));
    only = ParseQuantity(name);
    if (!only) Fail("unknown group '" + name + "' for --group (gyro, acc, angle or mag)");
  }
  AnalysisOptions analysisOptions;
  if (parser.isSet(options_[kPerDecade]))
    analysisOptions.spacing.perDecade =
        static_cast<int>(Number(parser, options_[kPerDecade], 0, 100, true));
  if (parser.isSet(options_[kSegment]))
    analysisOptions.segment =
        static_cast<std::size_t>(Number(parser, options_[kSegment], 3, 1 << 24, true));
  // The output may not replace what is read (the capture, standard input's file, its times):
  // refused before the analysis, and checked again when it is written.
  std::vector<record::InputFile> inputs;
  const bool yaml = parser.isSet(options_[kImuYaml]);
  const std::string yamlPath = yaml ? args::ArgumentBytes(parser.value(options_[kImuYaml])) : "";
  if (yaml) {
    record::CaptureReader reader;
    if (reader.Open(capture)) inputs = reader.FilesInUse("the capture being analysed");
    if (const std::string why = record::RefuseOutput(yamlPath, inputs); !why.empty()) Fail(why, 1);
  }
  // The rate: as given, else from the capture's times.
  if (!given && NeedsGivenRate(capture))
    Fail("'" + capture + "' has no times: give its sample rate with --rate HZ");

  const CaptureAnalysis run = AnalyseCapture({capture, given, only, analysisOptions});
  if (run.failure == CaptureAnalysis::Failure::Read) Fail(run.error, 1);
  // Rates from times that break come from the part before the break: say so once.
  if (!run.timesNote.empty())
    std::cerr << "tolvane-decode: " << run.timesNote
              << "; the rates come from the frames before it\n";
  if (run.end != CaptureAnalysis::End::Done) {
    Fail(run.failure == CaptureAnalysis::Failure::GivenRate ? run.error + " in '" + capture + "'"
                                                            : run.error,
         1);
  }
  const std::vector<SeriesAnalysis>& analyses = run.analyses;
  bool any = false;
  for (const SeriesAnalysis& a : analyses) {
    if (a.note.empty()) {
      any = true;
    } else {
      std::cerr << "tolvane-decode: " << QuantityName(a.quantity) << ": " << a.note << "\n";
    }
  }
  if (!any) Fail("nothing to analyse in '" + capture + "'", 1);
  if (yaml) {
    const ImuYamlSources sources = ImuYamlSourcesOf(analyses);
    if (!sources.Any()) Fail("imu.yaml needs gyro or acc frames in '" + capture + "'", 1);
    std::string error;
    if (!record::WriteWholeFile(yamlPath, ImuYaml(sources.gyro, sources.acc), inputs, error))
      Fail(error, 1);
  }
  Output out;
  if (parser.isSet(options_[kCsv])) {
    std::string csv = CurvesCsv(analyses);
    if (!csv.empty() && csv.back() == '\n') csv.pop_back();
    out.Line(csv);
  } else {
    out.Line(AnalysisJson(analyses));
  }
  out.Flush();
  return 0;
}

}  // namespace tolvane::decodetool
