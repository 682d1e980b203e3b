// Frame rates and gaps of the live line: a sink of the line's frame stream that reads them from
// the stream's clocks, one per frame type.
#pragma once

#include <array>
#include <cstdint>

#include "decode/frame_format.h"
#include "record/frame_clock.h"
#include "record/frame_stream.h"

namespace tolvane::record {

/// One frame type's rate on the live line.
struct LiveRate {
  std::uint64_t frames = 0;  ///< frames taken since the last `Reset`
  /// Frames per second of the type clock's current segment (a replay: of the capture's
  /// times); 0 while not known. After a restart of the stream it stays until the new segment
  /// knows its own.
  double perSecond = 0;
  /// The standard deviation of the frames counted in each whole second of fitted time of the
  /// segment, frames per second; 0 before two whole seconds. It stays as `perSecond` does.
  double spreadPerSecond = 0;
  std::uint64_t gaps = 0;  ///< gaps the type's clock judged since the last `Reset`
};

/// The Console's measured rates: takes every frame of the line's `FrameStream` with its type
/// clock's state in the same sink call, and keeps what the clocks say beyond their restarts (a
/// replay's jump restarts the stream: the rates stay and the frames and gaps go on counting).
/// It finds no frames itself and keeps no bytes. Constant memory; for one thread.
class LiveRates {
 public:
  /// One frame and the state of its type's clock with it (`FrameStream::Clock(type).State()`
  /// inside the sink call). A clock restarted is told by its frame count not rising.
  void Take(const Frame& frame, const ClockState& clock);
  /// Registers `Take` with `stream` for every type; `stream` must outlive the registration.
  FrameStream::SinkId Attach(FrameStream& stream);
  /// Starts again (another port or rate).
  void Reset() { *this = LiveRates(); }

  /// Per type, in `FrameType` order.
  const std::array<LiveRate, decode::kFrameTypeCount>& Rates() const { return rates_; }
  /// Gaps of all types since the last `Reset`.
  std::uint64_t GapTotal() const;

 private:
  std::array<LiveRate, decode::kFrameTypeCount> rates_{};
  /// Each clock's frames, gaps and segments as last seen.
  std::array<std::uint64_t, decode::kFrameTypeCount> clockFrames_{}, clockGaps_{}, clockSegments_{};
  /// The whole seconds of each type's current segment: the one being counted (from its start,
  /// fitted ns) and the running mean and M2 of the counts of those done (Welford).
  struct Seconds {
    bool counting = false;
    std::int64_t startNs = 0;
    std::uint64_t count = 0;
    std::uint64_t done = 0;
    double mean = 0, m2 = 0;
  };
  std::array<Seconds, decode::kFrameTypeCount> seconds_{};
};

}  // namespace tolvane::record
