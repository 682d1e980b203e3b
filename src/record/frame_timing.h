// Frame rates, segments and gaps from the fitted clocks: frames per second of each type over
// its time with data, its segments of steady rate, and the silences its clock judged gaps.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "decode/frame_format.h"
#include "record/capture_reader.h"
#include "record/frame_clock.h"

namespace tolvane::record {

/// Periods in nanoseconds counted in bins 0.1 % wide (from 1 µs to about 17 minutes), so that a
/// median needs constant memory however many periods there are.
class PeriodHistogram {
 public:
  PeriodHistogram();
  void Add(std::int64_t periodNs);
  std::uint64_t Count() const { return count_; }
  /// The median period in ns, to within 0.1 %; 0 when empty.
  std::int64_t MedianNs() const;

 private:
  std::vector<std::uint32_t> bins_;
  std::uint64_t count_ = 0;
};

/// The measured rate of one frame type, from its fitted clock (see `FrameClock`).
struct TypeRate {
  std::uint64_t frames = 0;
  /// Frames per second over the time with data, so that a stall does not lower it: the
  /// segments' frames over their time at their clocks' rates (Σ frames / Σ frames ÷ rate, over
  /// the segments of two frames or more with a rate); until a rate is known, (frames - 1 -
  /// gaps) / (last time - first time - the gaps' lengths). 0 with fewer than two frames or no
  /// span.
  double perSecond = 0;
  /// The standard deviation of the frames counted in each whole second of data from the type's
  /// first frame, in frames per second; 0 with fewer than two whole seconds. Counting starts
  /// again after a silence of more than `FrameClock::kGapPeriods` periods (by the period before
  /// it): the seconds of a stall, and the one it cut short, count not.
  double spreadPerSecond = 0;
  /// The median time between two fitted times of the type, in ns.
  std::int64_t medianPeriodNs = 0;
  /// A silence longer than this is a gap, in ns: `FrameClock::kGapPeriods` × the type's local
  /// period at its last frame, and never less than 3 × the median time between blocks (frames
  /// read in one block arrive bunched at its end). The clock's own judgement (the gaps of
  /// `RateTally::Gaps`) needs no threshold; this one is for callers that judge by one.
  std::int64_t gapThresholdNs = 0;
  std::int64_t firstNs = 0;  ///< time of the first frame
  std::int64_t lastNs = 0;   ///< time of the last frame
};

/// One segment of a type's steady rate, as its clock found it: from a re-anchoring (the first
/// frame, a gap, a change of rate) to the frame before the next.
struct RateSegment {
  std::int64_t startNs = 0;  ///< fitted time of its first frame
  std::int64_t endNs = 0;    ///< fitted time of its last frame
  std::uint64_t frames = 0;
  double perSecond = 0;  ///< the clock's rate over it, frames per second; 0 while not known
  /// The standard deviation of its fitted intervals as a rate: perSecond² × that deviation in
  /// seconds, frames per second.
  double spreadPerSecond = 0;
  bool operator==(const RateSegment&) const = default;
};

/// One gap: a silence of a type that its clock judged a gap (see `FrameClock`).
struct FrameGap {
  decode::FrameType type = decode::FrameType::Combined;
  std::int64_t startNs = 0;   ///< fitted time of the last frame before the silence
  std::int64_t lengthNs = 0;  ///< until the first frame after it was sent, by its fitted clock
  std::uint64_t offset = 0;   ///< byte offset of the frame that ends the silence
};

/// Rates, segments and gaps of a whole capture.
struct CaptureTiming {
  std::array<TypeRate, decode::kFrameTypeCount> rates{};
  /// Each type's segments of steady rate, in order.
  std::array<std::vector<RateSegment>, decode::kFrameTypeCount> segments{};
  std::vector<FrameGap> gaps;      ///< in the order they were judged
  std::int64_t medianBlockNs = 0;  ///< median time between two blocks
};

/// Rates, segments and gaps from the frames of each type in order, in one pass: each frame's
/// fitted time and its clock's state (the clock of a `FrameStream`, through `AddTimed`), or
/// its arrival alone (through `AddFrame`: the tally then fits it with a clock of its own).
/// Each frame costs O(1) amortised whatever the time between them, and no time of any value
/// makes it overflow. Memory: a clock and a period histogram per type, and the segments and
/// gaps found. For one thread; copyable.
class RateTally {
 public:
  /// A frame of `type` that arrived at `timeNs` (ns, never falling), timed by the tally's own
  /// clock of the type.
  void AddFrame(decode::FrameType type, std::int64_t timeNs);
  /// A frame timed by a stream's clock: `timeNs` its fitted time, `state` that clock's state
  /// with the frame in it, `offset` the frame's place in the stream (for the gaps).
  void AddTimed(decode::FrameType type, std::int64_t timeNs, std::uint64_t offset,
                const ClockState& state);
  /// A block's time, for the median time between blocks.
  void AddBlock(std::int64_t timeNs);
  /// The rates so far, with their gap thresholds.
  std::array<TypeRate, decode::kFrameTypeCount> Rates() const;
  std::int64_t MedianBlockNs() const { return blockPeriods_.MedianNs(); }
  /// The segments of `type` so far, the current one last.
  std::vector<RateSegment> Segments(decode::FrameType type) const;
  /// The gaps so far, in the order the clocks judged them.
  const std::vector<FrameGap>& Gaps() const { return gaps_; }

 private:
  struct PerType {
    FrameClock clock;  ///< for `AddFrame` only
    std::uint64_t frames = 0;
    std::int64_t first = 0, last = 0;
    PeriodHistogram periods;
    double periodNs = 0;  ///< the clock's local period at the last frame
    // Whole seconds of data: counted from `secondsFrom`, started again after a silence.
    std::int64_t secondsFrom = 0;
    std::int64_t window = 0;     ///< index of the current whole second from `secondsFrom`
    std::uint64_t inWindow = 0;  ///< frames counted in it
    std::uint64_t windows = 0;   ///< whole seconds closed (Welford's running mean and M2)
    double mean = 0, m2 = 0;
    // The clock's segments and gaps as seen so far.
    std::uint64_t segmentsSeen = 0;
    std::uint64_t gapsSeen = 0;
    std::uint64_t gaps = 0;
    std::uint64_t gapNs = 0;  ///< the gaps' lengths, summed (saturating)
    std::uint64_t anchorFrame = 0;
    std::uint64_t anchorOffset = 0;  ///< of the current segment's first frame
    std::vector<RateSegment> done;
    RateSegment current;
    void CloseWindow(std::uint64_t count);
    /// Closes `count` seconds without a frame, in O(1) however many.
    void CloseEmptyWindows(std::uint64_t count);
  };
  std::array<PerType, decode::kFrameTypeCount> types_{};
  std::vector<FrameGap> gaps_;
  PeriodHistogram blockPeriods_;
  bool anyBlock_ = false;
  std::int64_t lastBlock_ = 0;
};

/// Rates, segments and gaps of a capture with times, in one walk over its frames with their
/// fitted times (constant memory but for the segments and gaps found): of the frames with a
/// time, so where the times break (see `CaptureReader::TimesBreakNote`) only of the part before
/// the break. Nothing when the capture has no times, or the walk did not end `Done` (`end`
/// says how it ended). `progress` sees the walk: done of Size().
std::optional<CaptureTiming> MeasureTiming(CaptureReader& reader, WalkEnd& end,
                                           const WalkProgress& progress = {});

}  // namespace tolvane::record
