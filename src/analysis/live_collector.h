// The analysis' live collector: every frame of the line from now on, taken from the line's
// frame stream, with each type's rate from its fitted clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "analysis/frame_series.h"
#include "record/frame_clock.h"
#include "record/frame_stream.h"

namespace tolvane::analysis {

/// A sink of the line's frame stream; a plain class on the frames' clock. In a replay the
/// frames carry the capture's times, so the rates are the capture's at any replay speed.
class LiveCollector {
 public:
  /// One frame of the line and its type clock's state in the same sink call
  /// (`FrameStream::Clock(type).State()`). A clock restarted (a replay's jump, another port) is
  /// told by its frame count not rising: no time is counted across it.
  void Take(const record::Frame& frame, const record::ClockState& clock);

  const FrameSeriesCollector& collector() const { return collector_; }
  /// Milliseconds the frames span on the line's clock: from the first frame's arrival to the
  /// last one's, less the jumps where the stream started afresh.
  std::uint64_t ElapsedMs() const { return static_cast<std::uint64_t>(elapsedNs_ / 1'000'000); }
  /// Frames per second of `series`: its type clock's rate, the fit of the segment of steady
  /// rate each frame lay in, over all frames (their number over the sum of their periods); a
  /// stall, which ends a segment, does not slow it down. Empty until the periods add up to a
  /// second.
  std::optional<double> RateHz(const FrameSeries& series) const;

  static constexpr std::uint64_t kMinSpanMs = 1000;

 private:
  /// One frame type's frames as taken so far.
  struct TypeSpan {
    bool any = false;
    std::uint64_t clockFrames = 0;  ///< the clock's frames as last seen
    std::uint64_t frames = 0;       ///< frames taken while their segment's rate was known
    double periodsNs = 0;           ///< the sum of those frames' segment periods
  };

  FrameSeriesCollector collector_;
  std::array<TypeSpan, decode::kFrameTypeCount> types_{};
  bool any_ = false;
  std::int64_t lastArrivalNs_ = 0;
  std::int64_t elapsedNs_ = 0;
};

}  // namespace tolvane::analysis
