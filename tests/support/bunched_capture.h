// Captures as a port reads them: the simulator's frames, sent at their rates, taken in reads
// every few tens of milliseconds, each read one times record at its (slightly late) time.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "sim/stream_builder.h"
#include "support/times_file.h"

namespace tolvane::testsupport {

/// A capture being built phase by phase: in each, a mix of rates for some seconds, read in
/// blocks. A silence is a phase whose mix is `sim::FrameMix::None()`.
struct BunchedCapture {
  std::vector<std::uint8_t> bytes;
  std::vector<TimesRecord> records;
  double seconds = 0;  ///< built so far
  std::mt19937_64 random{29};

  /// `length` seconds of `mix`, sent from the phase's start (the n-th frame of a type at
  /// n / rate), read every `readS` seconds; each read is recorded up to `lateMs` ms after the
  /// last byte it holds was sent. `firstReadS` (when above 0) puts the phase's first read there
  /// instead of at `readS`: a port opened late takes a backlog in its first read.
  void Phase(const sim::FrameMix& mix, double length, double readS = 0.05, double lateMs = 3,
             double firstReadS = 0) {
    sim::StreamBuilder builder(sim::MotionModel(), mix);
    std::uniform_real_distribution<double> late(0.0, lateMs * 1e6);
    const double start = seconds;
    for (double at = firstReadS > 0 ? firstReadS : readS; at <= length + 1e-9; at += readS) {
      const std::size_t before = bytes.size();
      builder.AppendUntil(at, bytes);
      if (bytes.size() == before) continue;  // a read with nothing is no record
      const double sentNs = (start + at) * 1e9;
      records.push_back({bytes.size(), static_cast<std::int64_t>(sentNs + late(random))});
    }
    seconds = start + length;
  }

  void Write(const std::string& path, std::uint32_t baud = 115200) const {
    WriteCapture(path, bytes, baud, 0, records);
  }
};

}  // namespace tolvane::testsupport
