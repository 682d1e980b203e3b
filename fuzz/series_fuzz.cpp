// Fuzz target: the analysis' frame series fed in parts of fuzzed sizes must hold every frame
// the frame CSV lists in the whole stream, and the analysis of any series, at any rate, must
// give JSON without a NaN.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/frame_series.h"
#include "analysis/report.h"
#include "decode/csv.h"
#include "decode/frame_format.h"
#include "fuzz_input.h"
#include "fuzz_stream.h"
#include "record/frame_stream.h"
#include "support/frame_csv.h"

using tolvane::fuzz::Check;
using tolvane::fuzz::Input;
using namespace tolvane::decode;
namespace analysis = tolvane::analysis;
namespace record = tolvane::record;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  std::vector<std::size_t> cuts;
  for (int k = in.Byte() % 8; k >= 0; --k) cuts.push_back(1 + in.Byte() % 200);
  const double rate = 1 + in.Byte();
  const std::vector<std::uint8_t> bytes = tolvane::fuzz::LineBytes(in);
  std::size_t rows = 0;
  std::size_t perType[kFrameTypeCount] = {};
  const char* kNames[kFrameTypeCount] = {",Combined,", ",Angle,",     ",Gyro,", ",Acc,",
                                         ",Mag,",      ",PressTemp,", ",Alt,"};
  tolvane::testsupport::WriteFrameCsv(bytes, [&](std::string_view line) {
    if (rows++ > 0)
      for (std::size_t t = 0; t < kFrameTypeCount; ++t)
        if (line.find(kNames[t]) != std::string_view::npos) ++perType[t];
    return true;
  });
  // The series as a sink of the frame stream, the stream fed in parts of fuzzed sizes.
  analysis::FrameSeriesCollector c;
  record::FrameStream stream;
  stream.AddSink(record::FrameTypes::All(), [&c](const record::Frame& frame) {
    c.Take(frame.type, frame.bytes, frame.offset);
  });
  for (std::size_t at = 0, k = 0; at < bytes.size(); ++k) {
    const std::size_t n = std::min(cuts[k % cuts.size()], bytes.size() - at);
    stream.Push(std::span<const std::uint8_t>(bytes.data() + at, n), 0);
    at += n;
  }
  stream.Finish();
  Check(c.FramesFound() == rows - 1, "the series found the frame CSV's frames");
  auto count = [&](analysis::Quantity q, FrameType t) {
    const analysis::FrameSeries* s = c.Find(q, t);
    return s ? s->size() : 0;
  };
  Check(count(analysis::Quantity::Gyro, FrameType::Gyro) == perType[2], "gyro frames");
  Check(count(analysis::Quantity::Acc, FrameType::Acc) == perType[3], "acc frames");
  Check(count(analysis::Quantity::Mag, FrameType::Mag) == perType[4], "mag frames");
  Check(count(analysis::Quantity::Angle, FrameType::Combined) == perType[0], "combined frames");
  std::vector<analysis::SeriesAnalysis> results;
  for (const analysis::FrameSeries* s : c.Series())
    results.push_back(analysis::Analyse(*s, rate, analysis::RateSource::Given));
  const std::string json = analysis::AnalysisJson(results);
  Check(json.find("nan") == std::string::npos && json.find("inf") == std::string::npos,
        "no NaN or infinity in the JSON");
  return 0;
}
