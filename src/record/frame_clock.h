// The fitted clock of one frame type: each frame's time from the arrivals of its type's frames,
// re-anchored after gaps and changes of rate, with the type's rate, segment and gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tolvane::record {

/// A silence of a frame type that its clock judged a gap.
struct ClockGap {
  std::int64_t startNs = 0;   ///< fitted time of the last frame before the silence
  std::int64_t lengthNs = 0;  ///< from then to the estimated sending of the first frame after
  std::uint64_t frame = 0;    ///< number of the first frame after it (0 = first since Restart)
  bool operator==(const ClockGap&) const = default;
};

/// What the clock made of one frame.
struct FrameTime {
  std::int64_t arrivalNs = 0;  ///< as given, unchanged
  std::int64_t timeNs = 0;     ///< fitted: never after the arrival, never before the last one
  bool anchored = false;       ///< this frame began a new segment (first frame, gap, new rate)
  /// A gap judged with this frame. The silence lies before the frame that began the current
  /// segment, which may be a few frames back: a silence is judged once the frames after it tell
  /// their own period.
  std::optional<ClockGap> gap;
};

/// The current segment: frames of one steady rate since the last re-anchoring.
struct ClockSegment {
  std::int64_t startNs = 0;  ///< fitted time of its first frame
  std::uint64_t frames = 0;
  double perSecond = 0;  ///< frames per second of the fit; 0 while not known
  double spreadNs = 0;   ///< standard deviation of its fitted intervals, ns
};

/// The clock's state for rates and the Console.
struct ClockState {
  std::uint64_t frames = 0;  ///< since the last Restart
  double periodNs = 0;       ///< the local period, ns per frame; 0 while not known
  /// The time a frame arrives after its fitted time, on average over the window, ns: how much
  /// the reads bunch the frames.
  double latenessNs = 0;
  ClockSegment segment;
  std::uint64_t segments = 0;  ///< segments begun since the last Restart
  std::uint64_t gaps = 0;      ///< gaps judged since the last Restart
  std::optional<ClockGap> lastGap;
  bool judging = false;  ///< a silence waits for its judgement (see `FrameTime::gap`)
};

/// The line a clock fits to its current segment, kept as a value: a reader that gives times
/// later than online (the capture reader) asks it for a frame of the segment after more frames
/// have come, and keeps it for the segment's frames it still holds when the clock re-anchors.
struct ClockLine {
  std::uint64_t segments = 0;  ///< `ClockState::segments` of its segment (0: no frame yet)
  std::int64_t anchorNs = 0;   ///< the arrival of the segment's first frame
  double frame = 0;            ///< the line runs through (frame, ns) ...
  double ns = 0;               ///< ... ns after `anchorNs` ...
  double slopeNs = 0;          ///< ... with this many ns per frame (0 while not known)

  /// The line at frame `frame` of the segment (0 is its first), ns after `anchorNs`.
  double At(std::uint64_t frameInSegment) const {
    return ns + slopeNs * (static_cast<double>(frameInSegment) - frame);
  }
};

/// One frame type's clock. The module sends each type at a near-constant period, and a frame
/// never arrives before it was sent; frames read in one block all carry the block's arrival.
/// The clock takes each frame's arrival, in order, and gives it a fitted time at once (online,
/// with no delay and no later revision): the line of the lower envelope of (frame number,
/// arrival) over a sliding window of the segment's recent frames, evaluated at the new frame.
/// The line is the one below every point of the window that lies highest at the window's
/// middle (the least total lateness), so it runs through the frames that arrived soonest after
/// they were sent; its slope is the local period.
///
/// Rules, for any int64 input:
/// - the fitted time is never after the frame's arrival and never before the previous frame's
///   fitted time. An arrival earlier than the previous one is taken as the previous one (the
///   arrival clock must not go back; give `Restart` when it starts again);
/// - a frame that arrives much later than the segment's line says (more than `kGapPeriods`
///   periods and more than `kLateFactor` times the window's mean lateness), or as much earlier,
///   ends the segment: the clock re-anchors at it, keeps nothing of the old segment but its last
///   frame and period, and fits the new segment from its own frames. The line a frame is judged
///   by follows every fit of the segment's first `kYoungFrames` frames, then at most every
///   `kFollowFrames` frames and only while the fit stays within half that distance of it: a
///   slow drift is followed, and a gap or a change of rate (100 -> 50 Hz, -> 2 Hz,
///   50 -> 100 Hz) re-anchors within a few reads. A frame more than half the limit early (a
///   faster rate building up to it) is fitted by the line as it stands and leaves the line
///   and its rate as they are;
/// - the silence before a re-anchoring is judged once the new segment is settled
///   (`kSettleFrames` frames in `kSettleReads` reads): a gap when the first frame after it was
///   sent, by the new segment's line, more than `kGapPeriods` periods of the rate before and of
///   the rate after it later than the last frame before it arrived (so a slower rate is no gap);
/// - until a segment has frames in two reads its period is not known and its frames take their
///   arrival (the first read of a segment stays bunched). A steady stream converges within a few
///   reads. A reader that can wait for later frames (the capture reader) times them by `Line`
///   instead.
///
/// Cost: O(1) amortised per frame (the window's lower hull kept as frames come and go, a refit
/// from it every window/`kRefitDivisor` frames with the lateness from the window's running
/// sums, the line extended in between) and fixed memory. For one thread; copyable.
class FrameClock {
 public:
  /// Wide enough for exact sums over a window of any `Point`s.
  __extension__ using Wide = unsigned __int128;

  /// The window: at most `kWindowFrames` frames, and the frames of the last `kWindowNs` of
  /// arrivals once it holds more than `kMinWindowFrames`.
  static constexpr std::size_t kWindowFrames = 1024;
  static constexpr std::size_t kMinWindowFrames = 16;
  static constexpr std::int64_t kWindowNs = 5'000'000'000;
  /// The line is fitted again after window size / this many frames.
  static constexpr std::size_t kRefitDivisor = 16;
  /// A silence of more than this many periods is a gap; a frame this many periods off the line
  /// (and off by more than `kLateFactor` mean latenesses) re-anchors.
  static constexpr double kGapPeriods = 4.0;
  static constexpr double kLateFactor = 4.0;
  /// The line frames are judged by follows every fit of a segment's first `kYoungFrames`
  /// frames, then at most once in `kFollowFrames` frames, so that a change of rate builds up
  /// against it.
  static constexpr std::uint64_t kYoungFrames = 32;
  static constexpr std::uint64_t kFollowFrames = 16;
  /// Frames, and reads they came in (distinct arrivals), that a segment needs before it
  /// re-anchors or judges the silence before it.
  static constexpr std::uint64_t kSettleFrames = 4;
  static constexpr std::uint64_t kSettleReads = 3;

  FrameClock();

  /// The next frame of the type arrived at `arrivalNs` (ns of any monotonic clock).
  FrameTime Add(std::int64_t arrivalNs);
  /// Starts afresh (a seek, another port): the next frame begins a new segment with no silence
  /// before it; counts and gaps start again. Times after it may lie before those before it.
  void Restart();

  ClockState State() const;
  /// `State()` written into `out`; without `derived`, `out.segment.perSecond` and
  /// `out.segment.spreadNs` (which follow from the rest) are left as they were.
  void StateInto(ClockState& out, bool derived = true) const;
  /// `State().segments`.
  std::uint64_t Segments() const { return segments_; }
  /// The line of the current segment as it stands after the frames so far, which the fitted
  /// times of the frames to come follow (the frame just added is number
  /// `State().segment.frames - 1` of it). Evaluated at an earlier frame of the segment it gives
  /// that frame's time by all the segment's frames up to now, not only those before it.
  ClockLine Line() const;

 private:
  /// A frame of the window: its number in the segment and its arrival after the segment's
  /// first, ns.
  struct Point {
    std::uint64_t frame = 0;
    std::uint64_t afterNs = 0;
  };

  bool Settled() const {
    return segmentFrames_ >= kSettleFrames && segmentReads_ >= kSettleReads && slopeNs_ > 0;
  }
  /// The line at frame `frame` of the segment, ns after the segment's first arrival.
  double LineAt(std::uint64_t frame) const;
  /// The same for the line the frames are judged by.
  double JudgedAt(std::uint64_t frame) const;
  /// How far off that line a frame re-anchors, ns.
  double LimitNs() const;
  void BeginSegment(std::int64_t arrivalNs);
  /// Point `k` of the window (0 is the oldest).
  const Point& At(std::size_t k) const;
  /// True when `a` lies on or above the chord from `o` to `b` (`a` is no hull vertex).
  static bool Below(const Point& o, const Point& a, const Point& b);
  /// The ring slot of the window's point of `frame`.
  std::size_t SlotOf(std::uint64_t frame) const;
  /// Joins the window's point of `frame` to the end of the lower chain `chain` (frames).
  void HullPushBack(std::vector<std::uint64_t>& chain, std::uint64_t frame) const;
  /// Makes the whole window the front part (see `hull_`).
  void SplitWindow();
  /// Drops the window's oldest point.
  void DropOldest();
  /// The lower hull of the window's points, as frame numbers, oldest first.
  void WindowHull(std::vector<std::uint64_t>& out) const;
  void Append(Point p);
  void Refit();
  std::optional<ClockGap> Judge();

  // The whole clock.
  bool any_ = false;
  std::uint64_t frames_ = 0;
  std::int64_t lastArrivalNs_ = 0;  ///< effective: never falling
  std::int64_t lastTimeNs_ = 0;
  std::uint64_t segments_ = 0;
  std::uint64_t gaps_ = 0;
  std::optional<ClockGap> lastGap_;
  // A silence before the current segment, waiting for its judgement.
  bool judging_ = false;
  std::int64_t silenceFromNs_ = 0;     ///< fitted time of the last frame before it
  std::int64_t silenceArrivalNs_ = 0;  ///< and its arrival
  double periodBeforeNs_ = 0;          ///< period of the segment before it
  std::uint64_t silenceFrame_ = 0;

  // The current segment.
  std::int64_t anchorNs_ = 0;  ///< arrival of its first frame
  std::int64_t segmentStartNs_ = 0;
  std::uint64_t segmentFrames_ = 0;
  std::uint64_t segmentReads_ = 0;
  double intervalMeanNs_ = 0;  ///< running mean and M2 of its fitted intervals (Welford)
  double intervalM2_ = 0;
  // The window: a ring of points, oldest at `head_`.
  std::vector<Point> window_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  Wide afterSum_ = 0;  ///< of the window's `afterNs`, exact
  /// The window's lower hull, kept in two parts as points come and go: the frames before
  /// `splitFrame_` (the front part) each know the next vertex of the hull of the front part
  /// from it on (`suffixNext_`, by ring slot), made once when the part was split off; the
  /// frames from `splitFrame_` on (the back part) have their hull in `hull_` (frame numbers),
  /// joined as each comes. A refit chains the two hulls' vertices into the window's.
  std::vector<std::uint64_t> suffixNext_;
  std::uint64_t splitFrame_ = 0;
  std::vector<std::uint64_t> hull_;
  std::vector<std::uint64_t> rechain_;    ///< scratch for `SplitWindow`
  std::vector<std::uint64_t> refitHull_;  ///< scratch for `Refit`
  std::size_t sinceRefit_ = 0;
  // The line: through (lineFrame_, lineNs_) with slope `slopeNs_` ns per frame, lowered under
  // frames that came early between refits.
  double lineFrame_ = 0;
  double lineNs_ = 0;
  double slopeNs_ = 0;
  double latenessNs_ = 0;  ///< mean lateness over the window at the last refit
  // The line new frames are judged by, and its mean lateness: the fit, as long as the newest
  // frame lay within half the limit of the line before.
  double judgedFrame_ = 0;
  double judgedNs_ = 0;
  double judgedSlopeNs_ = 0;
  double judgedLatenessNs_ = 0;
  std::uint64_t sinceFollow_ = 0;  ///< frames since the judged line last followed the fit
};

inline ClockLine FrameClock::Line() const {
  // Inline: the walk asks for it with every frame.
  if (!any_) return ClockLine{};
  return ClockLine{segments_, anchorNs_, lineFrame_, lineNs_, slopeNs_};
}

}  // namespace tolvane::record
