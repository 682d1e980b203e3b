// The MCAP export of a recorded capture (one hour of a module's line with its times): the ros2
// and json profiles, with zstd and without, as capture bytes in per second of wall time (and per
// second of the calling thread's processor time, the walk and the encoding), against the frame
// walk alone (the scan and the frames' clocks, which every export runs), zstd alone over the ros2
// export's chunks on one thread, and the fastest line's byte rate; and each file's size against
// the capture's.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "export/capture_mcap.h"
#include "record/capture_reader.h"
#include "sim/stream_builder.h"
#include "support/times_file.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
constexpr double kFastestLineBytesPerSecond = 921600.0 / 10.0;  // 8 data bits + start + stop
constexpr double kTargetBytesPerSecond = 100e6;
constexpr double kTargetSizeRatio = 1.5;

/// A temporary folder with the capture, removed at the end.
struct Capture {
  fs::path dir, path;
  std::uint64_t bytes = 0;
  Capture() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-mcap-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    path = dir / "hour.bin";
    // An hour of angles, rates and accelerations at 100 Hz, the field at 50 Hz, pressure and
    // altitude at 10 Hz, read every 50 ms as the viewer records it.
    tolvane::sim::FrameMix mix = tolvane::sim::FrameMix::None();
    using tolvane::decode::FrameType;
    mix[FrameType::Angle] = 100;
    mix[FrameType::Gyro] = 100;
    mix[FrameType::Acc] = 100;
    mix[FrameType::Mag] = 50;
    mix[FrameType::PressTemp] = 10;
    mix[FrameType::Alt] = 10;
    tolvane::sim::StreamBuilder builder(tolvane::sim::MotionModel(), mix);
    Bytes stream;
    std::vector<tolvane::testsupport::TimesRecord> records;
    for (int k = 1; k <= 3600 * 20; ++k) {
      builder.AppendUntil(k * 0.05, stream);
      records.push_back({stream.size(), k * 50'000'000LL + (k % 5) * 300'000LL});
    }
    tolvane::testsupport::WriteCapture(path.string(), stream, 921600, 1'767'225'600'000'000'000,
                                       records);
    bytes = stream.size();
  }
  ~Capture() { fs::remove_all(dir); }
};

const Capture& TheCapture() {
  static const Capture capture;
  return capture;
}

std::map<std::string, double> outputRatio;
std::uint64_t ros2Messages = 0;  ///< messages of a ros2 export of the capture

void BM_FrameWalk(benchmark::State& state) {
  const Capture& c = TheCapture();
  for (auto _ : state) {
    tolvane::record::CaptureReader reader;
    if (!reader.Open(c.path.string())) state.SkipWithError("cannot open the capture");
    std::uint64_t frames = 0;
    tolvane::record::WalkFrames(reader, [&](const tolvane::record::CaptureFrame&) {
      ++frames;
      return true;
    });
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}

void BM_Export(benchmark::State& state) {
  const Capture& c = TheCapture();
  tolvane::mcap::CaptureExportOptions options;
  options.profile = state.range(0) ? tolvane::mcap::Profile::Ros2 : tolvane::mcap::Profile::Json;
  options.compression =
      state.range(1) ? tolvane::mcap::Compression::Zstd : tolvane::mcap::Compression::None;
  const fs::path out = c.dir / "out.mcap";
  for (auto _ : state) {
    const auto result = tolvane::mcap::ExportCaptureToMcap(c.path.string(), out.string(), options);
    if (result.end != tolvane::mcap::CaptureExportResult::End::Done)
      state.SkipWithError(result.error.c_str());
    if (state.range(0)) ros2Messages = result.messages;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  const std::string name =
      std::string(state.range(0) ? "ros2" : "json") + " " + (state.range(1) ? "zstd" : "none");
  state.SetLabel(name);
  outputRatio[name] = static_cast<double>(fs::file_size(out)) / static_cast<double>(c.bytes);
  fs::remove(out);
}

// The ros2 profile with zstd over chunk sizes (KiB) and zstd levels: each one's speed and size.
void BM_Ros2Zstd(benchmark::State& state) {
  const Capture& c = TheCapture();
  tolvane::mcap::CaptureExportOptions options;
  options.profile = tolvane::mcap::Profile::Ros2;
  options.compression = tolvane::mcap::Compression::Zstd;
  options.chunkBytes = static_cast<std::size_t>(state.range(0)) << 10;
  options.zstdLevel = static_cast<int>(state.range(1));
  const fs::path out = c.dir / "sweep.mcap";
  for (auto _ : state) {
    const auto result = tolvane::mcap::ExportCaptureToMcap(c.path.string(), out.string(), options);
    if (result.end != tolvane::mcap::CaptureExportResult::End::Done)
      state.SkipWithError(result.error.c_str());
    ros2Messages = result.messages;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  const std::string name = "ros2 zstd " + std::to_string(state.range(1)) + " " +
                           std::to_string(state.range(0) >> 10) + " MiB";
  state.SetLabel(name);
  outputRatio[name] = static_cast<double>(fs::file_size(out)) / static_cast<double>(c.bytes);
  fs::remove(out);
}

// The ros2 profile with zstd (level 6, 4 MiB chunks) over the number of compression threads.
void BM_Ros2Threads(benchmark::State& state) {
  const Capture& c = TheCapture();
  tolvane::mcap::CaptureExportOptions options;
  options.profile = tolvane::mcap::Profile::Ros2;
  options.compression = tolvane::mcap::Compression::Zstd;
  options.compressionThreads = static_cast<unsigned>(state.range(0));
  const fs::path out = c.dir / "threads.mcap";
  for (auto _ : state) {
    const auto result = tolvane::mcap::ExportCaptureToMcap(c.path.string(), out.string(), options);
    if (result.end != tolvane::mcap::CaptureExportResult::End::Done)
      state.SkipWithError(result.error.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  const std::string name = "ros2 zstd, threads: " + std::to_string(state.range(0));
  state.SetLabel(name);
  outputRatio[name] = static_cast<double>(fs::file_size(out)) / static_cast<double>(c.bytes);
  fs::remove(out);
}

/// The records of each chunk of an uncompressed MCAP file (the chunks' uncompressed bytes).
std::vector<Bytes> ChunkRecords(const fs::path& mcap) {
  std::ifstream in(mcap, std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto u64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    std::memcpy(&v, file.data() + at, 8);
    return v;
  };
  std::vector<Bytes> chunks;
  for (std::size_t at = 8; at + 9 <= file.size();) {
    const std::uint64_t length = u64(at + 1);
    if (file[at] == 0x06) {
      // start, end, size (8 each), CRC (4), compression (a string, empty), records' size (8)
      const std::size_t records = at + 9 + 8 + 8 + 8 + 4 + 4 + 8;
      chunks.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(records),
                          file.begin() + static_cast<std::ptrdiff_t>(records + u64(records - 8)));
    }
    if (file[at] == 0x0F) break;  // the data section's end
    at += 9 + length;
  }
  return chunks;
}

// zstd alone at the export's level over the chunks of a ros2 export, on one thread: the
// compression's share of an export.
void BM_ZstdChunks(benchmark::State& state) {
  const Capture& c = TheCapture();
  tolvane::mcap::CaptureExportOptions options;
  options.profile = tolvane::mcap::Profile::Ros2;
  const fs::path out = c.dir / "chunks.mcap";
  if (tolvane::mcap::ExportCaptureToMcap(c.path.string(), out.string(), options).end !=
      tolvane::mcap::CaptureExportResult::End::Done)
    state.SkipWithError("the uncompressed export failed");
  const std::vector<Bytes> chunks = ChunkRecords(out);
  fs::remove(out);
  ZSTD_CCtx* zstd = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(zstd, ZSTD_c_compressionLevel, tolvane::mcap::McapWriter::kZstdLevel);
  Bytes compressed;
  for (auto _ : state) {
    std::size_t stored = 0;
    for (const Bytes& records : chunks) {
      compressed.resize(ZSTD_compressBound(records.size()));
      stored += ZSTD_compress2(zstd, compressed.data(), compressed.size(), records.data(),
                               records.size());
    }
    benchmark::DoNotOptimize(stored);
  }
  ZSTD_freeCCtx(zstd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  state.SetLabel("zstd alone");
}

// Keeps each run's bytes per second (of wall time) and the calling thread's processor seconds
// per iteration by its label, for the ratios after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rate, cpuSeconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      const std::string name = r.report_label.empty() ? "walk" : r.report_label;
      rate[name] = it->second;
      cpuSeconds[name] = r.cpu_accumulated_time / static_cast<double>(r.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

// Every figure per second of wall time: an export's compression runs on threads of its own.
BENCHMARK(BM_FrameWalk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Export)
    ->ArgsProduct({{1, 0}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_ZstdChunks)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Ros2Threads)
    ->DenseRange(1, 4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_Ros2Zstd)
    ->ArgsProduct({{1 << 10, 4 << 10, 16 << 10}, {1, 3, 6, 9, 12}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double capture = static_cast<double>(TheCapture().bytes);
  cpu_set_t cpus;
  const int processors = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  std::printf("\ncapture: %.1f MB (an hour of a module's line), on %d processors\n", capture / 1e6,
              processors);
  std::printf("%-22s %12s %13s %15s %13s %13s %13s\n", "export", "capture MB/s", "x target 100",
              "x 921,600 baud", "caller MB/s", "output/capt.", "x target 1.5");
  const auto rateOf = [&](const std::string& name) {
    return reporter.rate.count(name) ? reporter.rate[name] : 0.0;
  };
  // The calling thread's share: capture bytes per second of its processor time.
  const auto callerOf = [&](const std::string& name) {
    const double s = reporter.cpuSeconds.count(name) ? reporter.cpuSeconds[name] : 0.0;
    return s > 0 ? capture / s : 0.0;
  };
  for (const auto& [name, ratio] : outputRatio) {
    const double r = rateOf(name);
    std::printf("%-22s %12.1f %13.3f %15.0f %13.1f %13.3f %13.3f\n", name.c_str(), r / 1e6,
                r / kTargetBytesPerSecond, r / kFastestLineBytesPerSecond, callerOf(name) / 1e6,
                ratio, kTargetSizeRatio / ratio);
  }
  for (const auto& [name, what] : std::vector<std::pair<std::string, const char*>>{
           {"walk", "the frame walk alone: the ceiling of any export"},
           {"zstd alone", "zstd over the ros2 chunks on one thread"}}) {
    const double r = rateOf(name);
    std::printf("%-22s %12.1f %13.3f %15.0f   (%s)\n", name.c_str(), r / 1e6,
                r / kTargetBytesPerSecond, r / kFastestLineBytesPerSecond, what);
  }
  // Uncompressed beside the chunks: 16 bytes per message (log time, offset) in the message
  // indexes, which the readers need.
  std::printf("message indexes of the ros2 export: %llu messages x 16 bytes = %.3f x the capture\n",
              static_cast<unsigned long long>(ros2Messages),
              static_cast<double>(ros2Messages) * 16.0 / capture);
  std::printf(
      "Targets: ros2 zstd at least 1 x target 100 (100 MB/s of capture in) and 20 x 921,600 "
      "baud; its output/capture at most 1.5 (x target 1.5 at least 1).\n");
  return 0;
}
