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

FrameClock::FrameClock() : window_(kWindowFrames), suffixNext_(kWindowFrames) {
  hull_.reserve(kWindowFrames);
  rechain_.reserve(kWindowFrames);
  refitHull_.reserve(kWindowFrames);
}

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
  afterSum_ = 0;
  hull_.clear();
  splitFrame_ = 0;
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

const FrameClock::Point& FrameClock::At(std::size_t k) const {
  const std::size_t i = head_ + k;  // both below kWindowFrames
  return window_[i < kWindowFrames ? i : i - kWindowFrames];
}

bool FrameClock::Below(const Point& o, const Point& a, const Point& b) {
  // Cross product of (a - o) and (b - o); arrivals never fall within a segment, so every
  // difference taken is exact in unsigned arithmetic before it turns into a double.
  const double ax = static_cast<double>(a.frame - o.frame);
  const double ay = static_cast<double>(a.afterNs - o.afterNs);
  const double bx = static_cast<double>(b.frame - o.frame);
  const double by = static_cast<double>(b.afterNs - o.afterNs);
  return ax * by - ay * bx <= 0;  // `a` lies on or above the chord from `o` to `b`
}

std::size_t FrameClock::SlotOf(std::uint64_t frame) const {
  const std::size_t i = head_ + static_cast<std::size_t>(frame - window_[head_].frame);
  return i < kWindowFrames ? i : i - kWindowFrames;
}

void FrameClock::HullPushBack(std::vector<std::uint64_t>& chain, std::uint64_t frame) const {
  const Point& p = window_[SlotOf(frame)];
  while (chain.size() >= 2 &&
         Below(window_[SlotOf(chain[chain.size() - 2])], window_[SlotOf(chain.back())], p)) {
    chain.pop_back();
  }
  chain.push_back(frame);
}

void FrameClock::SplitWindow() {
  // The lower hull of every suffix of the window, by a monotone chain from the newest point
  // back: each point's next vertex is the chain's top when it joins, and the chain below a
  // point never changes while it is in it.
  const std::uint64_t first = window_[head_].frame;
  const std::uint64_t end = first + count_;
  rechain_.clear();
  for (std::uint64_t f = end; f-- > first;) {
    const Point& p = window_[SlotOf(f)];
    while (rechain_.size() >= 2 && Below(p, window_[SlotOf(rechain_.back())],
                                         window_[SlotOf(rechain_[rechain_.size() - 2])])) {
      rechain_.pop_back();
    }
    suffixNext_[SlotOf(f)] = rechain_.empty() ? end : rechain_.back();
    rechain_.push_back(f);
  }
  splitFrame_ = end;
  hull_.clear();
}

void FrameClock::DropOldest() {
  // The oldest point always lies in the front part: a window wholly in the back part is split
  // first.
  if (window_[head_].frame >= splitFrame_) SplitWindow();
  afterSum_ -= window_[head_].afterNs;
  head_ = head_ + 1 == kWindowFrames ? 0 : head_ + 1;
  --count_;
}

void FrameClock::Append(Point p) {
  if (count_ == kWindowFrames) DropOldest();
  window_[(head_ + count_) % kWindowFrames] = p;
  ++count_;
  afterSum_ += p.afterNs;
  HullPushBack(hull_, p.frame);  // the back part's hull
  constexpr auto kSpan = static_cast<std::uint64_t>(kWindowNs);
  while (count_ > kMinWindowFrames && p.afterNs - window_[head_].afterNs > kSpan) DropOldest();
}

void FrameClock::WindowHull(std::vector<std::uint64_t>& out) const {
  // The hull of both parts' vertices is the window's.
  out.clear();
  for (std::uint64_t f = window_[head_].frame; f < splitFrame_; f = suffixNext_[SlotOf(f)])
    HullPushBack(out, f);
  for (const std::uint64_t f : hull_) HullPushBack(out, f);
}

void FrameClock::Refit() {
  sinceRefit_ = 0;
  const bool settled = Settled();
  // The lower hull of the window's points, from the hulls kept as they come and go.
  const auto at = [this](std::size_t k) -> const Point& { return At(k); };
  const std::uint64_t first = at(0).frame;
  WindowHull(refitHull_);
  const auto vertex = [&](std::size_t i) -> const Point& { return window_[SlotOf(refitHull_[i])]; };
  const std::size_t vertices = refitHull_.size();
  // The window's frames are numbered first, first + 1, ...: their sum is exact.
  const double frameSum = static_cast<double>(count_) * static_cast<double>(count_ - 1) / 2;
  // The line below every point that lies highest at the window's middle (least total lateness)
  // runs along the hull's edge over the middle.
  const double centre = static_cast<double>(first) + frameSum / static_cast<double>(count_);
  const auto slope = [&](std::size_t i) {
    const Point& a = vertex(i);
    const Point& b = vertex(i + 1);
    return static_cast<double>(b.afterNs - a.afterNs) / static_cast<double>(b.frame - a.frame);
  };
  const Point* through = &vertex(0);
  slopeNs_ = 0;
  if (vertices >= 2) {
    std::size_t i = 0;
    while (i + 2 < vertices && static_cast<double>(vertex(i + 1).frame) < centre) ++i;
    const Point& end = vertex(i + 1);
    if (static_cast<double>(end.frame) == centre && i + 2 < vertices) {
      // The middle is a vertex: any slope between its edges' fits; take the one halfway.
      slopeNs_ = (slope(i) + slope(i + 1)) / 2;
      through = &end;
    } else {
      slopeNs_ = slope(i);
      through = &vertex(i);
    }
  }
  lineFrame_ = static_cast<double>(through->frame);
  lineNs_ = static_cast<double>(through->afterNs);
  // The mean lateness over the window: every point lies on or above the line (it runs along
  // the lower hull), so it is the mean of the points less the line at their mean frame, taken
  // from the window's sums (exact in 128 bits) about the point the line runs through.
  // The sums about the point are signed: the wide type's wrap-around leaves their two's
  // complement, read back as signed.
  const auto n = static_cast<Wide>(count_);
  const auto signedOf = [](Wide v) {
    __extension__ using SignedWide = __int128;
    return static_cast<double>(static_cast<SignedWide>(v));
  };
  const double afterAbout = signedOf(afterSum_ - n * static_cast<Wide>(through->afterNs));
  const double framesAbout = signedOf(n * static_cast<Wide>(first) + n * (n - 1) / 2 -
                                      n * static_cast<Wide>(through->frame));
  latenessNs_ = std::max(0.0, (afterAbout - slopeNs_ * framesAbout) / static_cast<double>(count_));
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
  // A frame that came earlier than the judged line by more than half the limit is of another
  // rate building up against it (it re-anchors once past the limit): it must not pull the
  // segment's line, nor its rate, towards the new rate.
  const bool early = !out.anchored && Settled() &&
                     static_cast<double>(p.afterNs) - JudgedAt(p.frame) < -LimitNs() / 2;
  ++sinceRefit_;
  if (early) {
    // The line stays as the segment's frames made it.
  } else if (sinceRefit_ >= std::max<std::size_t>(1, count_ / kRefitDivisor)) {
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
  StateInto(s);
  return s;
}

void FrameClock::StateInto(ClockState& s, bool derived) const {
  s.frames = frames_;
  s.periodNs = slopeNs_;
  s.latenessNs = latenessNs_;
  s.segment.startNs = segmentStartNs_;
  s.segment.frames = segmentFrames_;
  if (derived) {
    s.segment.perSecond = slopeNs_ > 0 ? 1e9 / slopeNs_ : 0;
    s.segment.spreadNs =
        segmentFrames_ > 2 ? std::sqrt(intervalM2_ / static_cast<double>(segmentFrames_ - 2)) : 0;
  }
  s.segments = segments_;
  s.gaps = gaps_;
  s.lastGap = lastGap_;
  s.judging = judging_;
}

}  // namespace tolvane::record
