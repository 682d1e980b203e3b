// Frame rates and gaps of the live line: each read's frames timed as a capture's are, measured
// as the line goes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "decode/frame_format.h"
#include "record/frame_timing.h"

namespace tolvane::record {

/// The live counterpart of `MeasureTiming`: every read of the line is a block read at its time,
/// each intact frame in it is timed by `FrameTimeNs` (its block's time less the bytes after it
/// at the line's byte rate), and the rates come from a `RateTally` over every frame since the
/// last `Reset`. A gap is a silence of a type longer than its threshold (3 x its median period,
/// see `TypeRate`), counted when the type's next frame ends it; the thresholds are those of the
/// rates as they stood at most one second before. Frames cut by a read are completed by the
/// next one. Constant memory; for one thread.
class LiveRates {
 public:
  /// How often the gap thresholds follow the rates, in ns.
  static constexpr std::int64_t kThresholdEveryNs = 1'000'000'000;

  /// One read: `bytes` read at `timeNs` (any monotonic clock, in ns, never falling) on a line
  /// of `lineRate` baud (0: not known, the frames take the read's time).
  void AddRead(std::span<const std::uint8_t> bytes, std::int64_t timeNs, std::uint32_t lineRate);
  /// Starts again (another port or rate).
  void Reset();
  /// The line goes on from elsewhere (a replay's jump): a frame's start cut by the last read is
  /// not completed by the next one. The rates and gaps stay.
  void DropKeptBytes() { kept_.clear(); }

  /// The rates of each type over every frame since the last `Reset`, in `FrameType` order (see
  /// `TypeRate`).
  std::array<TypeRate, decode::kFrameTypeCount> Rates() const { return tally_.Rates(); }
  /// Gaps of each type, and of all types, counted since the last `Reset`.
  const std::array<std::uint64_t, decode::kFrameTypeCount>& Gaps() const { return gaps_; }
  std::uint64_t GapTotal() const;

 private:
  RateTally tally_;
  std::array<TypeRate, decode::kFrameTypeCount> rates_{};  ///< whose thresholds find gaps
  std::array<std::uint64_t, decode::kFrameTypeCount> gaps_{};
  std::array<bool, decode::kFrameTypeCount> seen_{};
  std::array<std::int64_t, decode::kFrameTypeCount> last_{};
  std::vector<std::uint8_t> kept_;    ///< a frame's start cut by the last read
  std::vector<std::uint8_t> joined_;  ///< kept bytes + the read; reused
  std::uint64_t offset_ = 0;          ///< bytes of the line before this read
  std::int64_t previousNs_ = 0;       ///< the previous read's time
  std::int64_t ratesAtNs_ = 0;        ///< when `rates_` was last taken
  bool any_ = false;
};

}  // namespace tolvane::record
