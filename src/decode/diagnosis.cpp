// The diagnosis line: which trouble the counters show first, and its sentence.
#include "decode/diagnosis.h"

#include <cmath>
#include <optional>

namespace tolvane::decode {

namespace {

/// Milliseconds from the later of the opening and `event` (when that came after the opening)
/// to now; all times on the wrapping 32-bit clock.
std::uint32_t QuietFor(const LineState& line, const std::optional<std::uint32_t>& event) {
  std::uint32_t since = line.openedMs;
  if (event && static_cast<std::int32_t>(*event - line.openedMs) >= 0) since = *event;
  return line.nowMs - since;
}

}  // namespace

Diagnosis Diagnose(const LineState& line) {
  if (!line.portOpen) return {DiagnosisKind::NoPort, "no port open"};
  if (QuietFor(line, line.totals.lastBytesMs) >= kSilenceMs) {
    return {DiagnosisKind::NoBytes, "no bytes arrive: is the module powered and on this port?"};
  }
  if (QuietFor(line, line.totals.lastIntactMs) >= kSilenceMs) {
    return {DiagnosisKind::NoFrames,
            "bytes arrive but no frame passes its check: the rate may be wrong"};
  }
  const double intact = static_cast<double>(line.lastSecond.IntactTotal());
  const double failed = static_cast<double>(line.lastSecond.FailedTotal());
  if (failed > kFailedShare * (intact + failed)) {
    return {DiagnosisKind::Corrupt, "the line drops or corrupts bytes"};
  }
  const bool frameSinceOpening =
      line.totals.lastIntactMs &&
      static_cast<std::int32_t>(*line.totals.lastIntactMs - line.openedMs) >= 0;
  if (!frameSinceOpening) return {DiagnosisKind::Listening, "waiting for the first frame"};
  const double perSecond = line.lastSecondMs == 0 ? 0.0 : intact * 1000.0 / line.lastSecondMs;
  return {DiagnosisKind::Ok,
          std::to_string(static_cast<long long>(std::llround(perSecond))) + " frames/s"};
}

}  // namespace tolvane::decode
