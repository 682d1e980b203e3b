// The simulator's captures with times: the capture writer fed on the module's own clock.
#include "timed_capture.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "record/capture_reader.h"
#include "record/capture_writer.h"
#include "record/output_file.h"

namespace tolvane::simtool {
namespace {

/// Bytes the writer's thread may have still to write before the generator waits for it: the
/// generator runs far faster than a disk, and the writer's queue is bounded.
constexpr std::uint64_t kMostWaiting = 4u << 20;

int Fail(const std::string& message) {
  std::fprintf(stderr, "tolvane-sim: %s\n", message.c_str());
  return 1;
}

}  // namespace

int WriteTimedCapture(const std::string& path, unsigned long baud, double seconds,
                      const AppendUntil& append) {
  const std::string timesPath = record::TimesNameFor(path);
  for (const std::string& target : {path, timesPath}) {
    if (const std::string why = record::RefuseOutput(target, {}); !why.empty()) return Fail(why);
  }
  // An empty temporary beside `path`, which the writer (refusing a file that holds bytes)
  // takes as its capture.
  std::string error;
  const std::string temporary = record::MakeTemporaryBeside(path, error);
  if (temporary.empty()) return Fail(error);
  const std::string temporaryTimes = record::TimesNameFor(temporary);
  const auto removeBoth = [&] {
    unlink(temporary.c_str());
    unlink(temporaryTimes.c_str());
  };

  std::int64_t nowNs = 0;  // the module's clock, read by the writer as each block is handed over
  record::CaptureWriter::Options options;
  options.create = record::CaptureWriter::Create::RefuseNonEmpty;
  options.lineRate = static_cast<std::uint32_t>(baud);
  options.monotonicNs = [&nowNs] { return nowNs; };
  // Blocks wait on the module's clock, which runs far ahead of the disk's: no age limit that
  // clock could pass.
  options.queueLimitAge = std::chrono::hours(24 * 365 * 100);
  record::CaptureWriter writer(temporary, options);
  if (!writer.IsOpen()) {
    removeBoth();
    return Fail(writer.OpenError());
  }

  const auto reads = static_cast<std::uint64_t>(std::ceil(seconds / kReadEverySeconds));
  std::vector<std::uint8_t> block;
  for (std::uint64_t k = 1; k <= reads; ++k) {
    const double t = std::min(seconds, static_cast<double>(k) * kReadEverySeconds);
    block.clear();
    append(t, block);
    if (block.empty()) continue;  // a read that gives no bytes writes no record
    nowNs = static_cast<std::int64_t>(std::llround(t * 1e9));
    writer.Write(std::move(block));
    block = {};
    while (writer.IsOpen() && writer.BytesAccepted() - writer.BytesWritten() > kMostWaiting)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!writer.IsOpen()) break;
  }
  writer.Stop();
  if (const auto why = writer.TakeError()) {
    removeBoth();
    return Fail(*why);
  }
  // The times file last, and where it cannot follow, no times file of an earlier capture stays
  // beside the new bytes.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int e = errno;
    removeBoth();
    return Fail("cannot write '" + path + "': " + std::strerror(e));
  }
  if (std::rename(temporaryTimes.c_str(), timesPath.c_str()) != 0) {
    const int e = errno;
    unlink(temporaryTimes.c_str());
    unlink(timesPath.c_str());
    return Fail("cannot write '" + timesPath + "': " + std::strerror(e) + " ('" + path +
                "' has no times)");
  }
  return 0;
}

}  // namespace tolvane::simtool
