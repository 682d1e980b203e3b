// The noise analysis on ten hours of a still module at 100 frames/s (six axes × 3.6 M
// samples): overlapping Allan deviation on octaves and at ten points a decade, against the
// same sums in a plain loop; the noise model's fit of those curves; reading and collecting the
// capture from a file, against the receive tick's scan of the same bytes; and the heap the whole
// analysis holds at its peak. Then 24 hours of every type (21 axes × 8.64 M samples) analysed on
// one thread and on more, held in memory and moved to disk: the time ÷ one thread's, the heap
// the analysis adds and the process' peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "analysis/allan.h"
#include "analysis/analysis.h"
#include "analysis/capture_series.h"
#include "decode/receive_tick.h"
#include "record/frame_stream.h"
#include "sim/still_model.h"
#include "support/times_file.h"

// Heap accounting for the memory figure: live bytes and their peak.
namespace {
std::atomic<std::size_t> gLive{0}, gPeak{0};
void Count(std::size_t n) {
  const std::size_t now = gLive += n;
  std::size_t peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

// Kept out of line: inlined into the library's containers, the compiler would pair this new with
// the free() below and warn of a mismatch that is not there.
[[gnu::noinline]] void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  Count(n);
  return static_cast<char*>(p) + 16;
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  gLive -= *reinterpret_cast<std::size_t*>(base);
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace tolvane;
namespace fs = std::filesystem;

constexpr double kSeconds = 36000.0;  // ten hours
constexpr double kOctaveBudgetS = 0.5, kDecadeBudgetS = 1.5;

struct Capture {
  fs::path dir, file, timedFile;
  std::vector<std::uint8_t> bytes;
  analysis::FrameSeriesCollector series;
  Capture() {
    char name[] = "/tmp/tolvane-analysis-bench-XXXXXX";
    dir = ::mkdtemp(name);
    file = dir / "still.bin";
    timedFile = dir / "still-timed.bin";
    sim::FrameMix mix = sim::FrameMix::None();
    mix[decode::FrameType::Gyro] = 100;
    mix[decode::FrameType::Acc] = 100;
    sim::StillStream stream({}, mix, 1);
    stream.AppendUntil(kSeconds, bytes);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // The same bytes with times, as the viewer records them: a read every 50 ms (ten frames),
    // each up to 1.2 ms late.
    std::vector<testsupport::TimesRecord> records;
    std::uint64_t framesSeen = 0;
    record::FrameStream frames;
    frames.AddSink(record::FrameTypes::All(), [&](const record::Frame& frame) {
      series.Take(frame.type, frame.bytes, frame.offset);
      if (++framesSeen % 10 == 0) {
        const auto k = static_cast<std::int64_t>(records.size()) + 1;
        records.push_back({frame.offset + frame.bytes.size(), k * 50'000'000 + (k % 5) * 300'000});
      }
    });
    frames.Push(bytes, 0);
    frames.Finish();
    testsupport::WriteCapture(timedFile.string(), bytes, 115200, 0, records);
  }
  ~Capture() { fs::remove_all(dir); }
  std::vector<const analysis::FrameSeries*> Axes() const {
    return {series.Find(analysis::Quantity::Gyro, decode::FrameType::Gyro),
            series.Find(analysis::Quantity::Acc, decode::FrameType::Acc)};
  }
};

Capture& TheCapture() {
  static Capture capture;
  return capture;
}

// The same second differences summed one after another, with no vector reduction.
double PlainAdevSum(const std::vector<double>& x, std::size_t m) {
  double sum = 0;
  for (std::size_t i = 0; i + 2 * m < x.size(); ++i) {
    const double d = x[i + 2 * m] - 2.0 * x[i + m] + x[i];
    sum += d * d;
  }
  return sum;
}

// Six axes: values, phase and the whole curve of each.
void Adev(benchmark::State& state, bool plain) {
  const Capture& c = TheCapture();
  const analysis::TauSpacing spacing{static_cast<int>(state.range(0))};
  std::vector<double> values, phase;
  std::size_t samples = 0;
  for (auto _ : state) {
    for (const analysis::FrameSeries* s : c.Axes()) {
      const auto taus = analysis::TauSamples(s->size(), spacing);
      for (int a = 0; a < 3; ++a) {
        values.resize(s->size());
        for (std::size_t i = 0; i < s->size(); ++i) values[i] = s->Value(a, i);
        analysis::PhaseOf(values, phase);
        if (plain) {
          double total = 0;
          for (std::size_t m : taus) total += std::sqrt(PlainAdevSum(phase, m));
          benchmark::DoNotOptimize(total);
        } else {
          benchmark::DoNotOptimize(analysis::OverlappingAdev(phase, 0.01, taus));
        }
        samples += s->size();
      }
    }
  }
  state.counters["samples"] = static_cast<double>(samples / state.iterations());
}
void BM_Adev(benchmark::State& state) { Adev(state, false); }

// The same six curves summed straight from the counts in integers, as the analysis does.
void BM_AdevFromCounts(benchmark::State& state) {
  const Capture& c = TheCapture();
  const analysis::TauSpacing spacing{static_cast<int>(state.range(0))};
  for (auto _ : state) {
    for (const analysis::FrameSeries* s : c.Axes()) {
      const auto taus = analysis::TauSamples(s->size(), spacing);
      const analysis::SampleRange whole{0, s->size()};
      for (int a = 0; a < 3; ++a)
        benchmark::DoNotOptimize(analysis::OverlappingAdevOfCounts(
            s->raw[static_cast<std::size_t>(a)], analysis::RawPerUnit(s->quantity), 0.01, taus,
            std::span<const analysis::SampleRange>(&whole, 1)));
    }
  }
}
void BM_AdevPlainLoop(benchmark::State& state) { Adev(state, true); }

// The noise model fitted to each axis' octave curve (the curves made once, outside the loop):
// the fit's share of the analysis beside the Allan sums above.
void BM_FitNoiseModel(benchmark::State& state) {
  const Capture& c = TheCapture();
  std::vector<std::vector<analysis::AdevPoint>> curves;
  std::vector<double> values, phase;
  for (const analysis::FrameSeries* s : c.Axes()) {
    const auto taus = analysis::TauSamples(s->size(), {});
    for (int a = 0; a < 3; ++a) {
      values.resize(s->size());
      for (std::size_t i = 0; i < s->size(); ++i) values[i] = s->Value(a, i);
      analysis::PhaseOf(values, phase);
      curves.push_back(analysis::OverlappingAdev(phase, 0.01, taus));
    }
  }
  for (auto _ : state)
    for (const auto& curve : curves)
      benchmark::DoNotOptimize(
          analysis::FitNoiseModel(curve, 36000.0, analysis::ReadNoiseTerms(curve)));
  state.counters["curves"] = static_cast<double>(curves.size());
}

// The capture file read in blocks and every frame collected.
void BM_CollectFile(benchmark::State& state) {
  const Capture& c = TheCapture();
  for (auto _ : state) {
    analysis::FrameSeriesCollector collector;
    std::string error;
    if (!analysis::CollectCapture(c.file.string(), collector, error))
      state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(collector.FramesFound());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes.size()));
}

// The same with its times file: every frame through the timed walk (its type's clock, the
// frames held for their settled line).
void BM_CollectTimedFile(benchmark::State& state) {
  const Capture& c = TheCapture();
  for (auto _ : state) {
    analysis::FrameSeriesCollector collector;
    std::string error;
    if (!analysis::CollectCapture(c.timedFile.string(), collector, error))
      state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(collector.FramesFound());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes.size()));
}

// The receive tick's scan of the same bytes, read by read as the file reader's blocks.
void BM_ReceiveScan(benchmark::State& state) {
  const Capture& c = TheCapture();
  auto history = std::make_unique<decode::SampleHistory>();
  decode::Readouts readouts;
  decode::Receiver rx(*history, readouts);
  for (auto _ : state) {
    for (std::size_t at = 0; at < c.bytes.size(); at += analysis::kReadBlock) {
      const std::size_t n = std::min(analysis::kReadBlock, c.bytes.size() - at);
      rx.Receive(std::span<const std::uint8_t>(c.bytes.data() + at, n), rx.lastDrawTime);
    }
    benchmark::DoNotOptimize(history->sampleIndex);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes.size()));
}

// Peak heap of reading the file and analysing both series, per sample of the six axes.
void BM_AnalysisMemory(benchmark::State& state) {
  const Capture& c = TheCapture();
  double perSample = 0;
  for (auto _ : state) {
    const std::size_t before = gLive.load();
    gPeak = before;
    {
      analysis::FrameSeriesCollector collector;
      std::string error;
      analysis::CollectCapture(c.file.string(), collector, error);
      std::size_t samples = 0;
      for (const analysis::FrameSeries* s : analysis::SeriesToAnalyse(collector)) {
        benchmark::DoNotOptimize(analysis::Analyse(*s, 100.0, analysis::RateSource::Given));
        samples += 3 * s->size();
      }
      perSample = static_cast<double>(gPeak.load() - before) / static_cast<double>(samples);
    }
  }
  state.counters["bytes_per_sample"] = perSample;
}

// 24 hours of the still module sending every type at 100 frames/s: Combined (gyro, acc, angle),
// angle, gyro, acc and mag, seven series; collected as the stream comes, once all in memory and
// once over the collectors' default budget (most counts moved to disk).
constexpr double kDaySeconds = 86400.0;
struct Day {
  analysis::FrameSeriesCollector held, onDisk;
  std::vector<analysis::SeriesAtRate> heldJobs, onDiskJobs;
  std::size_t samples = 0;  // of every axis
  Day() {
    held.SetMemoryBudget(SIZE_MAX);
    sim::FrameMix mix = sim::FrameMix::None();
    for (const auto type :
         {decode::FrameType::Combined, decode::FrameType::Angle, decode::FrameType::Gyro,
          decode::FrameType::Acc, decode::FrameType::Mag})
      mix[type] = 100;
    sim::StillStream stream({}, mix, 3);
    record::FrameStream frames;
    frames.AddSink(record::FrameTypes::All(), [this](const record::Frame& frame) {
      held.Take(frame.type, frame.bytes, frame.offset);
      onDisk.Take(frame.type, frame.bytes, frame.offset);
    });
    std::vector<std::uint8_t> bytes;
    for (double t = 60; t <= kDaySeconds; t += 60) {  // a minute at a time
      bytes.clear();
      stream.AppendUntil(t, bytes);
      frames.Push(bytes, 0);
    }
    frames.Finish();
    for (const analysis::FrameSeries* s : held.Series()) {
      heldJobs.push_back({s, 100.0, analysis::RateSource::Given, nullptr});
      samples += 3 * s->size();
    }
    for (const analysis::FrameSeries* s : onDisk.Series())
      onDiskJobs.push_back({s, 100.0, analysis::RateSource::Given, nullptr});
  }
};

Day& TheDay() {
  static Day day;
  return day;
}

double MaxRssBytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;  // kilobytes on Linux
}

// Every axis of the day analysed on range(0) threads (0: one per core); range(1) 1: the series
// moved to disk. Counters: threads run, the heap the analysis adds at its peak (beyond the
// series), the process' peak resident memory so far (the day's series held in memory among it).
void BM_AnalyseDay(benchmark::State& state) {
  const Day& day = TheDay();
  const auto& jobs = state.range(1) ? day.onDiskJobs : day.heldJobs;
  analysis::AnalysisOptions options;
  options.threads = static_cast<unsigned>(state.range(0));
  double heap = 0;
  for (auto _ : state) {
    const std::size_t before = gLive.load();
    gPeak = before;
    benchmark::DoNotOptimize(analysis::AnalyseAll(jobs, options));
    heap = static_cast<double>(gPeak.load() - before);
  }
  std::size_t axisBytes = 0;
  for (const auto& j : jobs)
    if (j.series->spill) axisBytes = std::max(axisBytes, j.series->size() * sizeof(std::int16_t));
  state.counters["threads"] = analysis::AnalysisThreads(options, 3 * jobs.size(), axisBytes);
  state.counters["analysis_heap_mb"] = heap / 1e6;
  state.counters["maxrss_mb"] = MaxRssBytes() / 1e6;
  state.counters["samples"] = static_cast<double>(day.samples);
}

BENCHMARK(BM_Adev)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_AdevFromCounts)
    ->Arg(0)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_AdevPlainLoop)
    ->Arg(0)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(BM_FitNoiseModel)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_CollectFile)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_CollectTimedFile)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_ReceiveScan)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_AnalysisMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AnalyseDay)
    ->ArgsProduct({{1, 2, 4, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      seconds[run.benchmark_name()] = run.GetAdjustedRealTime() / 1e3;  // ms → s
      for (const auto& [name, counter] : run.counters)
        counters[run.benchmark_name() + ":" + name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds, counters;
  // The first entry whose key starts with `prefix` and ends with `suffix`.
  static double Find(const std::map<std::string, double>& m, const std::string& prefix,
                     const std::string& suffix = "") {
    for (const auto& [k, v] : m)
      if (k.rfind(prefix, 0) == 0 && k.size() >= suffix.size() &&
          k.compare(k.size() - suffix.size(), suffix.size(), suffix) == 0)
        return v;
    return std::nan("");
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TheCapture();  // built before timing
  FigureReporter r;
  benchmark::RunSpecifiedBenchmarks(&r);
  const double octave = r.Find(r.seconds, "BM_Adev/0"), decade = r.Find(r.seconds, "BM_Adev/10");
  const double plainOctave = r.Find(r.seconds, "BM_AdevPlainLoop/0");
  const double plainDecade = r.Find(r.seconds, "BM_AdevPlainLoop/10");
  const double collect = r.Find(r.counters, "BM_CollectFile", ":bytes_per_second");
  const double collectTimed = r.Find(r.counters, "BM_CollectTimedFile", ":bytes_per_second");
  const double scan = r.Find(r.counters, "BM_ReceiveScan", ":bytes_per_second");
  const double memory = r.Find(r.counters, "BM_AnalysisMemory", ":bytes_per_sample");
  const double fit = r.Find(r.seconds, "BM_FitNoiseModel");
  std::printf("\nsix axes x %.0f samples, one core\n", kSeconds * 100);
  std::printf("  octave ADEV        %7.3f s  (budget %.1f s, x plain loop %.2f)\n", octave,
              kOctaveBudgetS, octave / plainOctave);
  std::printf("  10 per decade ADEV %7.3f s  (budget %.1f s, x plain loop %.2f)\n", decade,
              kDecadeBudgetS, decade / plainDecade);
  std::printf(
      "  from the counts    %7.3f s octaves, %.3f s 10 per decade (x the phase in doubles "
      "%.2f, %.2f)\n",
      r.Find(r.seconds, "BM_AdevFromCounts/0"), r.Find(r.seconds, "BM_AdevFromCounts/10"),
      r.Find(r.seconds, "BM_AdevFromCounts/0") / octave,
      r.Find(r.seconds, "BM_AdevFromCounts/10") / decade);
  std::printf(
      "  read and collect   %7.1f MB/s = %.2f x the receive scan (%.1f MB/s; at least "
      "0.5)\n",
      collect / 1e6, collect / scan, scan / 1e6);
  std::printf(
      "  with its times     %7.1f MB/s = %.2f x without (the timed walk: at least 300 MB/s)\n",
      collectTimed / 1e6, collectTimed / collect);
  std::printf("  analysis memory    %7.2f bytes a sample (at most 16)\n", memory);
  std::printf("  noise-model fit    %7.3f ms for the six curves = %.4f x the octave ADEV\n",
              fit * 1e3, fit / octave);
  // The day of every type: each thread count's time ÷ one thread's.
  if (!std::isnan(r.Find(r.seconds, "BM_AnalyseDay/1/0"))) {
    std::printf("\n24 h of every type: %.0f samples (21 axes), the whole analysis\n",
                r.Find(r.counters, "BM_AnalyseDay/1/0", ":samples"));
    for (const int disk : {0, 1}) {
      const std::string tail = "/" + std::to_string(disk);
      const double one = r.Find(r.seconds, "BM_AnalyseDay/1" + tail);
      std::printf("  %s\n",
                  disk ? "series moved to disk (the default budget)" : "series in memory");
      for (const int t : {1, 2, 4, 0}) {
        const std::string name = "BM_AnalyseDay/" + std::to_string(t) + tail;
        const double secs = r.Find(r.seconds, name);
        if (std::isnan(secs)) continue;
        std::printf(
            "    %2.0f threads %7.2f s = %.3f x one thread; analysis heap %7.1f MB, process peak "
            "%7.1f MB\n",
            r.Find(r.counters, name, ":threads"), secs, secs / one,
            r.Find(r.counters, name, ":analysis_heap_mb"), r.Find(r.counters, name, ":maxrss_mb"));
      }
    }
  }
  return 0;
}
