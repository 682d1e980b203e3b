// Scan throughput of the receive tick on three streams, as bytes/s and as ratios to the
// fastest line rate and to one memchr pass over the same buffer; and the same scan with the
// line's frame stream beside it, with and without the link counters as its sink.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decode/link_counters.h"
#include "decode/receive_tick.h"
#include "realistic_stream.h"
#include "record/frame_stream.h"
#include "record/link_count.h"
#include "sim/stream_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kStreamBytes = 8u << 20;
constexpr double kFastestLineBytesPerSecond = 921600.0 / 10.0;  // 8 data bits + start + stop

Bytes NoiseStream() {
  Bytes out;
  tolvane::sim::AppendNoise(out, kStreamBytes, 12345);
  return out;
}

Bytes HeaderStream() { return Bytes(kStreamBytes, 0xA7); }

const Bytes& Stream(int which) {
  static const std::array<Bytes, 3> streams{tolvane::bench::RealisticStream(kStreamBytes),
                                            NoiseStream(), HeaderStream()};
  return streams[static_cast<std::size_t>(which)];
}
const char* kNames[3] = {"realistic", "noise", "all_0xA7"};

// The whole buffer as one read, as a tick after a long stall would see it.
void BM_Scan(benchmark::State& state) {
  const Bytes& bytes = Stream(static_cast<int>(state.range(0)));
  auto history = std::make_unique<tolvane::decode::SampleHistory>();
  tolvane::decode::Readouts readouts;
  tolvane::decode::Receiver rx(*history, readouts);
  for (auto _ : state) {
    rx.Receive(bytes, rx.lastDrawTime);
    benchmark::DoNotOptimize(history->sampleIndex);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetLabel(kNames[state.range(0)]);
}

// The same, with the line's frame stream beside it as the viewer's tick feeds it (its clocks
// running), and with `count` the link counters its sink.
void ScanWithStream(benchmark::State& state, bool count) {
  const Bytes& bytes = Stream(static_cast<int>(state.range(0)));
  auto history = std::make_unique<tolvane::decode::SampleHistory>();
  tolvane::decode::Readouts readouts;
  tolvane::decode::Receiver rx(*history, readouts);
  tolvane::decode::LinkCounters counters;
  tolvane::record::FrameStream stream;
  tolvane::record::LinkCount counting(counters, &rx);
  if (count) counting.Attach(stream);
  std::int64_t arrivalNs = 0;
  for (auto _ : state) {
    rx.Receive(bytes, rx.lastDrawTime);
    counting.BeginRead(bytes.size(), rx.lastDrawTime);
    stream.Push(bytes, arrivalNs += 50'000'000);
    counting.EndRead();
    benchmark::DoNotOptimize(history->sampleIndex);
    benchmark::DoNotOptimize(counters.noFrameBytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetLabel(kNames[state.range(0)]);
}
void BM_ScanStream(benchmark::State& state) { ScanWithStream(state, false); }
void BM_ScanCounted(benchmark::State& state) { ScanWithStream(state, true); }

// One memchr pass over the same buffer: the byte it looks for is the stream's rarest value,
// and every occurrence is counted, so the whole buffer is read.
void BM_Memchr(benchmark::State& state) {
  const Bytes& bytes = Stream(static_cast<int>(state.range(0)));
  std::array<std::size_t, 256> counts{};
  for (std::uint8_t b : bytes) ++counts[b];
  int rarest = 0;
  for (int v = 1; v < 256; ++v) {
    if (counts[v] < counts[rarest]) rarest = v;
  }
  for (auto _ : state) {
    std::size_t found = 0;
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* end = p + bytes.size();
    while (const void* hit = std::memchr(p, rarest, static_cast<std::size_t>(end - p))) {
      ++found;
      p = static_cast<const std::uint8_t*>(hit) + 1;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetLabel(kNames[state.range(0)]);
}

BENCHMARK(BM_Scan)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ScanStream)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ScanCounted)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Memchr)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Collects the measured rates so the ratios can be printed from the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (int k = 0; k < 3; ++k) Stream(k);  // build the streams before timing
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-10s %16s %18s %14s %20s %20s\n", "stream", "scan bytes/s", "x fastest line",
              "x memchr", "counted/plain time", "counted/stream time");
  for (int k = 0; k < 3; ++k) {
    char arg[32];
    std::snprintf(arg, sizeof arg, "/%d/min_time:0.500", k);
    const auto scan = reporter.rates.find(std::string("BM_Scan") + arg);
    const auto mem = reporter.rates.find(std::string("BM_Memchr") + arg);
    const auto counted = reporter.rates.find(std::string("BM_ScanCounted") + arg);
    const auto streamed = reporter.rates.find(std::string("BM_ScanStream") + arg);
    if (scan == reporter.rates.end()) continue;
    const double memRate = mem == reporter.rates.end() ? 0.0 : mem->second;
    // Time per byte with counters over time per byte without: 1.05 is 5 % slower.
    const double countedCost = counted == reporter.rates.end() || counted->second <= 0
                                   ? 0.0
                                   : scan->second / counted->second;
    // The counters' own share: the tick with the stream and the counters over the tick with the
    // stream alone.
    const double counterCost =
        counted == reporter.rates.end() || counted->second <= 0 || streamed == reporter.rates.end()
            ? 0.0
            : streamed->second / counted->second;
    std::printf("%-10s %16.4g %18.0f %14.3f %20.3f %20.3f\n", kNames[k], scan->second,
                scan->second / kFastestLineBytesPerSecond,
                memRate > 0 ? scan->second / memRate : 0.0, countedCost, counterCost);
    if (counted != reporter.rates.end()) {
      std::printf("%-10s %16.4g %18.0f   (with counters)\n", "", counted->second,
                  counted->second / kFastestLineBytesPerSecond);
    }
  }
  std::printf(
      "(fastest line: 921600 baud = %.0f bytes/s; goal on the realistic stream: "
      ">= 10000 x; the counters at most 1.05 x the time of the tick with the frame stream)\n",
      kFastestLineBytesPerSecond);
  return 0;
}
