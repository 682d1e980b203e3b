// The fitted clock of one frame type: the lower envelope of its arrivals, segment by segment.
#include "record/frame_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane::record {

namespace {

/// `a - b` for `a >= b`, exact for every pair of int64 values.
std::uint64_t Distance(std::int64_t a, std::int64_t b) {
  return static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b);
}

/// `v` rounded to a whole number in [0, hi]; 0 for NaN.
std::uint64_t RoundWithin(double v, std::uint64_t hi) {
  if (!(v > 0)) return 0;
  const double r = v + 0.5;
  // Below (double)hi the value fits: (double)hi is at most 2^64.
  if (r >= static_cast<double>(hi)) return hi;
  return std::min(static_cast<std::uint64_t>(r), hi);
}

constexpr std::uint64_t kInt64Max =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

}  // namespace

FrameClock::FrameClock() : window_(kWindowFrames) { hull_.reserve(kWindowFrames); }

void FrameClock::Restart() { *this = FrameClock(); }

double FrameClock::LineAt(std::uint64_t frame) const {
  return lineNs_ + slopeNs_ * (static_cast<double>(frame) - lineFrame_);
}

double FrameClock::JudgedAt(std::uint64_t frame) const {
  return judgedNs_ + judgedSlopeNs_ * (static_cast<double>(frame) - judgedFrame_);
}

double FrameClock::LimitNs() const {
  return std::max(kGapPeriods * judgedSlopeNs_, kLateFactor * judgedLatenessNs_);
}

void FrameClock::BeginSegment(std::int64_t arrivalNs) {
  anchorNs_ = arrivalNs;
  segmentFrames_ = 0;
  segmentReads_ = 0;
  intervalMeanNs_ = 0;
  intervalM2_ = 0;
  head_ = 0;
  count_ = 0;
  sinceRefit_ = 0;
  lineFrame_ = 0;
  lineNs_ = 0;
  slopeNs_ = 0;
  latenessNs_ = 0;
  judgedFrame_ = 0;
  judgedNs_ = 0;
  judgedSlopeNs_ = 0;
  judgedLatenessNs_ = 0;
  sinceFollow_ = 0;
  ++segments_;
}

void FrameClock::Append(Point p) {
  if (count_ == kWindowFrames) {
    head_ = (head_ + 1) % kWindowFrames;
    --count_;
  }
  window_[(head_ + count_) % kWindowFrames] = p;
  ++count_;
  constexpr auto kSpan = static_cast<std::uint64_t>(kWindowNs);
  while (count_ > kMinWindowFrames && p.afterNs - window_[head_].afterNs > kSpan) {
    head_ = (head_ + 1) % kWindowFrames;
    --count_;
  }
}

void FrameClock::Refit() {
  sinceRefit_ = 0;
  const bool settled = Settled();
  // The lower hull of the window's points (monotone chain: they come in order of frame).
  const auto at = [this](std::size_t k) -> const Point& {
    const std::size_t i = head_ + k;  // both below kWindowFrames
    return window_[i < kWindowFrames ? i : i - kWindowFrames];
  };
  const auto below = [](const Point& o, const Point& a, const Point& b) {
    // Cross product of (a - o) and (b - o); arrivals never fall within a segment, so every
    // difference taken is exact in unsigned arithmetic before it turns into a double.
    const double ax = static_cast<double>(a.frame - o.frame);
    const double ay = static_cast<double>(a.afterNs - o.afterNs);
    const double bx = static_cast<double>(b.frame - o.frame);
    const double by = static_cast<double>(b.afterNs - o.afterNs);
    return ax * by - ay * bx <= 0;  // `a` lies on or above the chord from `o` to `b`
  };
  hull_.clear();
  const std::uint64_t first = at(0).frame;
  double frameSum = 0;
  for (std::size_t k = 0; k < count_; ++k) {
    frameSum += static_cast<double>(at(k).frame - first);
    while (hull_.size() >= 2 && below(at(hull_[hull_.size() - 2]), at(hull_.back()), at(k))) {
      hull_.pop_back();
    }
    hull_.push_back(k);
  }
  // The line below every point that lies highest at the window's middle (least total lateness)
  // runs along the hull's edge over the middle.
  const double centre = static_cast<double>(first) + frameSum / static_cast<double>(count_);
  const auto slope = [&](std::size_t i) {
    const Point& a = at(hull_[i]);
    const Point& b = at(hull_[i + 1]);
    return static_cast<double>(b.afterNs - a.afterNs) / static_cast<double>(b.frame - a.frame);
  };
  const Point* through = &at(hull_.front());
  slopeNs_ = 0;
  if (hull_.size() >= 2) {
    std::size_t i = 0;
    while (i + 2 < hull_.size() && static_cast<double>(at(hull_[i + 1]).frame) < centre) ++i;
    const Point& end = at(hull_[i + 1]);
    if (static_cast<double>(end.frame) == centre && i + 2 < hull_.size()) {
      // The middle is a vertex: any slope between its edges' fits; take the one halfway.
      slopeNs_ = (slope(i) + slope(i + 1)) / 2;
      through = &end;
    } else {
      slopeNs_ = slope(i);
      through = &at(hull_[i]);
    }
  }
  lineFrame_ = static_cast<double>(through->frame);
  lineNs_ = static_cast<double>(through->afterNs);
  double late = 0;
  for (std::size_t k = 0; k < count_; ++k) {
    late += std::max(0.0, static_cast<double>(at(k).afterNs) - LineAt(at(k).frame));
  }
  latenessNs_ = late / static_cast<double>(count_);
  // The line frames are judged by follows the fit unless the fit left it at the newest frame
  // (a change of rate pulls the fit away).
  const std::uint64_t newest = at(count_ - 1).frame;
  if (!settled || segmentFrames_ <= kYoungFrames ||
      (sinceFollow_ >= kFollowFrames &&
       std::abs(LineAt(newest) - JudgedAt(newest)) <= LimitNs() / 2)) {
    sinceFollow_ = 0;
    judgedFrame_ = lineFrame_;
    judgedNs_ = lineNs_;
    judgedSlopeNs_ = slopeNs_;
    judgedLatenessNs_ = latenessNs_;
  }
}

std::optional<ClockGap> FrameClock::Judge() {
  judging_ = false;
  // When the first frame after the silence was sent, by the new segment's line (at most its
  // arrival), ns before that arrival.
  const double sentBeforeNs = -std::min(0.0, LineAt(0));
  // The silence, at least: from the arrival of the last frame before it (sent no later). Its
  // fitted time may lie further back when the rate had already changed.
  const double silenceNs =
      static_cast<double>(Distance(anchorNs_, silenceArrivalNs_)) - sentBeforeNs;
  const double periodNs = std::max(slopeNs_, periodBeforeNs_);
  if (!(silenceNs > kGapPeriods * periodNs)) return std::nullopt;
  ClockGap gap;
  gap.startNs = silenceFromNs_;
  gap.lengthNs = static_cast<std::int64_t>(RoundWithin(
      static_cast<double>(Distance(anchorNs_, silenceFromNs_)) - sentBeforeNs, kInt64Max));
  gap.frame = silenceFrame_;
  ++gaps_;
  lastGap_ = gap;
  return gap;
}

FrameTime FrameClock::Add(std::int64_t arrivalNs) {
  FrameTime out;
  out.arrivalNs = arrivalNs;
  const std::int64_t arrival = any_ ? std::max(arrivalNs, lastArrivalNs_) : arrivalNs;
  if (!any_) {
    BeginSegment(arrival);
    out.anchored = true;
  } else if (Settled()) {
    const double offNs =
        static_cast<double>(Distance(arrival, anchorNs_)) - JudgedAt(segmentFrames_);
    if (std::abs(offNs) > LimitNs()) {
      judging_ = true;
      silenceFromNs_ = lastTimeNs_;
      silenceArrivalNs_ = lastArrivalNs_;
      periodBeforeNs_ = slopeNs_;
      silenceFrame_ = frames_;
      BeginSegment(arrival);
      out.anchored = true;
    }
  }

  const Point p{segmentFrames_, Distance(arrival, anchorNs_)};
  Append(p);
  if (segmentFrames_ == 0 || arrival != lastArrivalNs_) ++segmentReads_;
  ++segmentFrames_;
  ++sinceFollow_;
  if (++sinceRefit_ >= std::max<std::size_t>(1, count_ / kRefitDivisor)) {
    Refit();
  } else if (const double offNs = static_cast<double>(p.afterNs) - LineAt(p.frame); offNs < 0) {
    // Earlier than the line: lower it under this frame until the next refit.
    lineNs_ += offNs;
  }

  const std::uint64_t lateNs =
      RoundWithin(static_cast<double>(p.afterNs) - LineAt(p.frame), p.afterNs);
  std::int64_t timeNs = static_cast<std::int64_t>(static_cast<std::uint64_t>(arrival) - lateNs);
  if (any_) timeNs = std::max(timeNs, lastTimeNs_);

  if (segmentFrames_ == 1) {
    segmentStartNs_ = timeNs;
  } else {
    // Welford's running mean and M2 over the segment's intervals.
    const double intervalNs = static_cast<double>(Distance(timeNs, lastTimeNs_));
    const double n = static_cast<double>(segmentFrames_ - 1);
    const double delta = intervalNs - intervalMeanNs_;
    intervalMeanNs_ += delta / n;
    intervalM2_ += delta * (intervalNs - intervalMeanNs_);
  }
  if (judging_ && Settled()) out.gap = Judge();

  any_ = true;
  ++frames_;
  lastArrivalNs_ = arrival;
  lastTimeNs_ = timeNs;
  out.timeNs = timeNs;
  return out;
}

ClockState FrameClock::State() const {
  ClockState s;
  s.frames = frames_;
  s.periodNs = slopeNs_;
  s.latenessNs = latenessNs_;
  s.segment.startNs = segmentStartNs_;
  s.segment.frames = segmentFrames_;
  s.segment.perSecond = slopeNs_ > 0 ? 1e9 / slopeNs_ : 0;
  s.segment.spreadNs =
      segmentFrames_ > 2 ? std::sqrt(intervalM2_ / static_cast<double>(segmentFrames_ - 2)) : 0;
  s.segments = segments_;
  s.gaps = gaps_;
  s.lastGap = lastGap_;
  s.judging = judging_;
  return s;
}

ClockLine FrameClock::Line() const {
  ClockLine line;
  if (!any_) return line;
  line.segments = segments_;
  line.anchorNs = anchorNs_;
  line.frame = lineFrame_;
  line.ns = lineNs_;
  line.slopeNs = slopeNs_;
  return line;
}

}  // namespace tolvane::record
