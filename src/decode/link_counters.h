// What the line delivers: bytes, frames per type as the frame stream finds them, rows.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "decode/frame_format.h"

namespace tolvane::decode {

/// Running totals of the receive path, filled by a `record::LinkCount`: a sink of the line's one
/// frame stream (`record::FrameStream`). Frames are counted over the byte stream as one
/// sequence, so the totals do not depend on how the bytes were split into reads:
/// - at every byte not inside a counted frame, a header and a known type byte start a frame;
///   once all its bytes have arrived it passed its check when its check byte is right (its bytes
///   are frame bytes, and headers inside it start no frame), and failed it otherwise;
/// - every other byte belongs to no frame;
/// - bytes that may start a frame still being read are pending (see `record::LinkCount`), and
///   belong to no frame when the line ends before the frame is complete.
/// So `bytesReceived` = `frameBytes` + `noFrameBytes` + the pending bytes. Rows are the
/// receive tick's (`Receiver::ByteCountRows`, `TimeRows`).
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
