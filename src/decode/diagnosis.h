// What the line is doing, in plain words: a pure function of the link counters and the time.
#pragma once

#include <cstdint>
#include <string>

#include "decode/link_counters.h"

namespace tolvane::decode {

/// The kinds of diagnosis, from the first that applies to the last.
enum class DiagnosisKind {
  NoPort,     ///< no port open
  NoBytes,    ///< the port is open but nothing arrived for 2 s
  NoFrames,   ///< bytes arrive but no frame passed its check for 2 s
  Corrupt,    ///< more than 1 % of the frames of the last second failed their check
  Listening,  ///< opened less than 2 s ago, no frame yet
  Ok,         ///< frames arrive
};

struct Diagnosis {
  DiagnosisKind kind = DiagnosisKind::NoPort;
  std::string sentence;
};

/// What the diagnosis looks at.
struct LineState {
  bool portOpen = false;
  std::uint32_t nowMs = 0;     ///< the tick's clock now (wrapping at 2^32)
  std::uint32_t openedMs = 0;  ///< when the port was opened at its present rate
  LinkCounters totals;         ///< the counters as they stand now
  LinkCounters lastSecond;     ///< what happened over the last `lastSecondMs`
  std::uint32_t lastSecondMs = 0;
};

/// How long the line may stay silent, or without an intact frame, before it is named (ms).
inline constexpr std::uint32_t kSilenceMs = 2000;
/// The share of failed frames above which the line is said to corrupt bytes.
inline constexpr double kFailedShare = 0.01;

/// The first that applies: "no port open"; "no bytes arrive: is the module powered and on this
/// port?" after 2 s without a byte; "bytes arrive but no frame passes its check: the rate may be
/// wrong" after 2 s without an intact frame; "the line drops or corrupts bytes" when more than
/// 1 % of the frames of the last second failed their check; "waiting for the first frame" in
/// the first 2 s; otherwise "N frames/s", the intact frames per second of the last second.
/// Silence counts from the port's opening when nothing came since.
Diagnosis Diagnose(const LineState& line);

}  // namespace tolvane::decode
