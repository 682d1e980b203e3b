// What the line delivers, as the receive tick's scan sees it: bytes, frames per type, rows.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "decode/frame_format.h"

namespace tolvane::decode {

/// Running totals of the receive path, filled by a `Receiver` that is given them. Counting
/// follows the scan over each read (kept bytes and the new bytes as one buffer):
/// - a frame passes its check when it is decoded, or when it is a later frame of a type already
///   seen in its stretch that lies wholly in the read and whose check byte is right (the scan
///   passes over it without decoding it);
/// - a frame fails its check when a header and a known type byte start a frame that lies wholly
///   in the read and its check byte is wrong;
/// - bytes inside a frame that passed its check are frame bytes; a header inside one is not
///   counted as a frame again unless the scan decodes it;
/// - every other byte belongs to no frame; bytes kept from a cut frame are counted once the
///   frame is complete, or as no frame when they are dropped.
/// So `bytesReceived` = `frameBytes` + `noFrameBytes` + the receiver's kept bytes.
struct LinkCounters {
  std::uint64_t bytesReceived = 0;                            ///< bytes of every read, in bytes
  std::array<std::uint64_t, kFrameTypeCount> framesIntact{};  ///< by `FrameType`
  std::array<std::uint64_t, kFrameTypeCount> framesFailed{};  ///< by `FrameType`
  std::uint64_t frameBytes = 0;     ///< bytes inside frames that passed their check
  std::uint64_t noFrameBytes = 0;   ///< bytes that belong to no frame that passed its check
  std::uint64_t byteCountRows = 0;  ///< rows ended by the byte-count advance
  std::uint64_t timeRows = 0;       ///< rows ended by the time advance
  /// Millisecond count of the latest read that held bytes, and of the latest read in which a
  /// frame passed its check (the tick's clock, wrapping at 2^32); none before the first.
  std::optional<std::uint32_t> lastBytesMs;
  std::optional<std::uint32_t> lastIntactMs;

  std::uint64_t IntactTotal() const;
  std::uint64_t FailedTotal() const;

  friend bool operator==(const LinkCounters&, const LinkCounters&) = default;
};

/// `now` minus `before`, count by count (the times are those of `now`).
LinkCounters Difference(const LinkCounters& now, const LinkCounters& before);

/// The counters as one JSON object on one line:
/// {"bytes":N,"frameBytes":N,"noFrameBytes":N,"intact":{"Combined":N,...},
///  "failed":{"Combined":N,...},"byteCountRows":N,"timeRows":N,"lastBytesMs":N|null,
///  "lastIntactMs":N|null}; the types in `FrameType` order.
std::string CountersJson(const LinkCounters& counters);

/// The name of a frame type as the counters' texts spell it: "Combined", "Angle", "Gyro",
/// "Acc", "Mag", "PressTemp", "Alt".
const char* FrameTypeLabel(FrameType type);

/// Rates per second over about the last second, from snapshots of the counters taken now and
/// then (a few times a second).
class CounterWindow {
 public:
  static constexpr std::uint32_t kSpanMs = 1000;

  /// Records the counters as they stand at `nowMs`; snapshots older than needed are dropped.
  void Add(std::uint32_t nowMs, const LinkCounters& counters);
  /// Forgets every snapshot (the line changed).
  void Clear() { samples_.clear(); }

  /// What happened between the newest snapshot at least one second older than the latest one
  /// (or the oldest, when none is that old) and the latest.
  LinkCounters Delta() const;
  /// The time `Delta` covers, in milliseconds; 0 with fewer than two snapshots.
  std::uint32_t DeltaMs() const;
  /// `count` per second over `DeltaMs`; 0 when that is 0.
  double PerSecond(std::uint64_t count) const;

 private:
  struct Sample {
    std::uint32_t ms;
    LinkCounters counters;
  };
  std::deque<Sample> samples_;
};

}  // namespace tolvane::decode
