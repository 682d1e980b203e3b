// tolvane-decode's text output as the program makes it, on one realistic capture held in
// memory, as bytes of capture per second and as ratios to a memchr walk of the same buffer
// (from one header byte to the next): the frame CSV, --stats (the CSV and the counters, as it
// has always printed) and --stats --no-rows (the counters alone); and the number form of the
// CSV against snprintf's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "decode/csv.h"
#include "decode/frame_format.h"
#include "decode/link_counters.h"
#include "decode/readouts.h"
#include "decode/receive_tick.h"
#include "realistic_stream.h"
#include "record/capture_reader.h"
#include "record/frame_stream.h"
#include "record/link_count.h"
#include "text/number_text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kStreamBytes = 8u << 20;
// The program reads and writes in blocks of this size.
constexpr std::size_t kBlockBytes = 1 << 16;

// Every type at rates a module is commonly set to, unused bytes varying.
const Bytes& Stream() {
  static const Bytes bytes = tolvane::bench::RealisticStream(kStreamBytes);
  return bytes;
}

// Standard output as the program holds it: lines gathered, handed on in blocks (here: dropped).
struct HeldOutput {
  std::string held;
  std::size_t written = 0;
  void Line(std::string_view text) {
    held += text;
    held += '\n';
    if (held.size() >= kBlockBytes) Flush();
  }
  void Flush() {
    written += held.size();
    benchmark::DoNotOptimize(held.data());
    held.clear();
  }
};

// The capture's run as tolvane-decode makes it from a capture without times: with `rows` a CSV
// line per frame, with `stats` the counters of the whole capture as one read.
std::size_t DecodeRun(const Bytes& bytes, bool rows, bool stats) {
  HeldOutput out;
  if (rows) out.Line(tolvane::decode::FrameCsvHeader(false));
  auto history = std::make_unique<tolvane::decode::SampleHistory>();
  tolvane::decode::Readouts readouts('.');
  tolvane::decode::Receiver rx(*history, readouts);
  tolvane::decode::LinkCounters counters;
  tolvane::record::FrameScanner scanner(nullptr);
  tolvane::record::FrameStream alone;
  alone.SetUnclockedFrom(0);
  tolvane::record::LinkCount count(counters, &rx);
  if (stats) count.Attach(rows ? scanner.Frames() : alone);
  std::string line;
  tolvane::decode::FrameCsvLines lines;
  const tolvane::record::FrameVisitor visit = [&](const tolvane::record::CaptureFrame& f) {
    line.clear();
    lines.Append(line, f.offset, f.type, f.bytes.data(), f.timeNs, false);
    out.Line(line);
    return true;
  };
  for (std::size_t at = 0; at < bytes.size(); at += kBlockBytes) {
    const std::span<const std::uint8_t> part(bytes.data() + at,
                                             std::min(kBlockBytes, bytes.size() - at));
    const bool last = at + part.size() == bytes.size();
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
  if (stats) count.EndLine();
  if (rows) scanner.Push({}, true, visit);
  if (stats) out.Line(tolvane::decode::CountersJson(counters));
  out.Flush();
  return out.written;
}

void BM_Csv(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DecodeRun(Stream(), true, false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Stream().size()));
}

void BM_Stats(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DecodeRun(Stream(), true, true));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Stream().size()));
}

void BM_StatsNoRows(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DecodeRun(Stream(), false, true));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Stream().size()));
}

// A memchr walk of the same buffer: from each header byte (0xA7) to the next, every place a
// frame may start visited, the least any decoder of the capture does.
void BM_MemchrWalk(benchmark::State& state) {
  const Bytes& bytes = Stream();
  for (auto _ : state) {
    std::size_t found = 0;
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* end = p + bytes.size();
    while (const void* hit =
               std::memchr(p, tolvane::decode::kFrameHeader, static_cast<std::size_t>(end - p))) {
      ++found;
      p = static_cast<const std::uint8_t*>(hit) + 1;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// A frame value's text, 15 digits as the CSV has them: the formatter, and snprintf's "%.15G".
const std::vector<double>& Values() {
  static const std::vector<double> values = [] {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> raw(-32768, 32767);
    std::vector<double> v(4096);
    for (double& x : v) x = raw(rng) / tolvane::decode::kGyroRawPerDps;
    return v;
  }();
  return values;
}

void BM_NumberFormatter(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const double v : Values()) tolvane::decode::AppendGeneral(out, v, '.');
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Values().size()));
}

void BM_NumberSnprintf(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const double v : Values()) {
      char buffer[32];
      const int n = std::snprintf(buffer, sizeof buffer, "%.15G", v);
      out.append(buffer, static_cast<std::size_t>(n));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Values().size()));
}

BENCHMARK(BM_MemchrWalk)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Csv)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Stats)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_StatsNoRows)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_NumberFormatter)->MinTime(0.5);
BENCHMARK(BM_NumberSnprintf)->MinTime(0.5);

// Collects the measured rates so the ratios can be printed from the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      for (const char* name : {"bytes_per_second", "items_per_second"}) {
        const auto it = run.counters.find(name);
        if (it != run.counters.end()) rates[run.run_name.function_name] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Rate(const std::string& name) const {
    const auto it = rates.find(name);
    return it == rates.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Stream();  // built before timing
  Values();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double memchr = reporter.Rate("BM_MemchrWalk");
  std::printf("\nmemchr walk from header to header: %.4g bytes/s\n", memchr);
  std::printf("%-26s %16s %10s %8s\n", "output", "capture bytes/s", "x memchr", "goal");
  const struct {
    const char* label;
    const char* name;
    double goal;
  } rows[] = {{"frame CSV", "BM_Csv", 0.03},
              {"--stats", "BM_Stats", 0.0},
              {"--stats --no-rows", "BM_StatsNoRows", 0.2}};
  for (const auto& row : rows) {
    const double rate = reporter.Rate(row.name);
    if (rate <= 0) continue;
    char goal[16] = "";
    if (row.goal > 0) std::snprintf(goal, sizeof goal, ">= %.2f", row.goal);
    std::printf("%-26s %16.4g %10.3f %8s\n", row.label, rate, memchr > 0 ? rate / memchr : 0.0,
                goal);
  }
  const double formatter = reporter.Rate("BM_NumberFormatter");
  const double snprintf = reporter.Rate("BM_NumberSnprintf");
  if (formatter > 0 && snprintf > 0) {
    std::printf("number texts (15 digits): %.4g/s, %.2f x snprintf's \"%%.15G\"\n", formatter,
                formatter / snprintf);
  }
  return 0;
}
