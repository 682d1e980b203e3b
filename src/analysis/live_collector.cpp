// Live frames and their rates from their type clocks.
#include "analysis/live_collector.h"

namespace tolvane::analysis {

void LiveCollector::Take(const record::Frame& frame, const record::ClockState& clock) {
  TypeSpan& span = types_[static_cast<std::size_t>(frame.type)];
  const bool restarted = span.any && clock.frames <= span.clockFrames;
  if (any_ && !restarted && frame.arrivalNs > lastArrivalNs_) {
    elapsedNs_ += frame.arrivalNs - lastArrivalNs_;
  }
  any_ = true;
  lastArrivalNs_ = frame.arrivalNs;
  // Each frame of a segment whose rate the clock knows adds the segment's period: the clock's
  // fit over its window, which neither a segment's first reads (bunched at their arrival) nor
  // a silence (after which a segment begins) nor a restart can skew.
  if (clock.segment.perSecond > 0) {
    span.periodsNs += 1e9 / clock.segment.perSecond;
    ++span.frames;
  }
  span.any = true;
  span.clockFrames = clock.frames;
  collector_.Take(frame.type, frame.bytes, frame.offset);
}

std::optional<double> LiveCollector::RateHz(const FrameSeries& series) const {
  const TypeSpan& span = types_[static_cast<std::size_t>(series.source)];
  if (span.frames == 0 || span.periodsNs < static_cast<double>(kMinSpanMs) * 1e6) {
    return std::nullopt;
  }
  return static_cast<double>(span.frames) * 1e9 / span.periodsNs;
}

}  // namespace tolvane::analysis
