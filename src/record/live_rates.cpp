// Frame rates and gaps of the live line, from the frame stream's clocks.
#include "record/live_rates.h"

#include <cmath>

namespace tolvane::record {

std::uint64_t LiveRates::GapTotal() const {
  std::uint64_t total = 0;
  for (const LiveRate& r : rates_) total += r.gaps;
  return total;
}

void LiveRates::Take(const Frame& frame, const ClockState& clock) {
  constexpr std::int64_t kSecondNs = 1'000'000'000;
  const auto t = static_cast<std::size_t>(frame.type);
  LiveRate& rate = rates_[t];
  Seconds& seconds = seconds_[t];
  if (clock.frames <= clockFrames_[t]) {  // the clock started afresh
    clockGaps_[t] = 0;
    clockSegments_[t] = 0;
  }
  ++rate.frames;
  if (clock.gaps > clockGaps_[t]) rate.gaps += clock.gaps - clockGaps_[t];
  // A new segment (after a gap or a change of rate) counts its own seconds.
  if (clock.segments != clockSegments_[t] || frame.timeNs < seconds.startNs) seconds = {};
  clockFrames_[t] = clock.frames;
  clockGaps_[t] = clock.gaps;
  clockSegments_[t] = clock.segments;
  if (clock.segment.perSecond <= 0) return;
  rate.perSecond = clock.segment.perSecond;
  if (!seconds.counting) {
    seconds.counting = true;
    seconds.startNs = frame.timeNs;
  }
  while (frame.timeNs - seconds.startNs >= kSecondNs) {
    ++seconds.done;
    const double delta = static_cast<double>(seconds.count) - seconds.mean;
    seconds.mean += delta / static_cast<double>(seconds.done);
    seconds.m2 += delta * (static_cast<double>(seconds.count) - seconds.mean);
    seconds.count = 0;
    seconds.startNs += kSecondNs;
  }
  ++seconds.count;
  rate.spreadPerSecond =
      seconds.done < 2 ? 0.0 : std::sqrt(seconds.m2 / static_cast<double>(seconds.done - 1));
}

FrameStream::SinkId LiveRates::Attach(FrameStream& stream) {
  return stream.AddSink(FrameTypes::All(), [this, &stream](const Frame& frame) {
    Take(frame, stream.Clock(frame.type).State());
  });
}

}  // namespace tolvane::record
