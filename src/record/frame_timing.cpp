// Frame rates and gaps: period histograms, per-second counts and the silences past a threshold.
#include "record/frame_timing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane::record {

namespace {

constexpr double kBinRatio = 1.001;
constexpr double kFirstBinNs = 1000.0;  // periods below 1 µs share bin 0
constexpr double kLastBinNs = 1.0e12;   // and those above about 17 minutes the last
constexpr std::int64_t kSecondNs = 1'000'000'000;
const double kLogRatio = std::log(kBinRatio);
const std::size_t kBins =
    static_cast<std::size_t>(std::log(kLastBinNs / kFirstBinNs) / kLogRatio) + 2;

std::size_t BinOf(std::int64_t periodNs) {
  if (periodNs < kFirstBinNs) return 0;
  if (periodNs >= kLastBinNs) return kBins - 1;
  const auto bin = static_cast<std::size_t>(std::log(periodNs / kFirstBinNs) / kLogRatio) + 1;
  return std::min(bin, kBins - 1);
}

/// `a - b`, saturated at the ends of int64 (times from a file may be anything).
std::int64_t Minus(std::int64_t a, std::int64_t b) {
  std::int64_t d;
  if (!__builtin_sub_overflow(a, b, &d)) return d;
  return a < b ? std::numeric_limits<std::int64_t>::min()
               : std::numeric_limits<std::int64_t>::max();
}

/// The middle of a bin, in ns (geometric).
std::int64_t BinMiddleNs(std::size_t bin) {
  if (bin == 0) return 0;
  return std::llround(kFirstBinNs * std::pow(kBinRatio, static_cast<double>(bin - 1) + 0.5));
}

}  // namespace

PeriodHistogram::PeriodHistogram() : bins_(kBins, 0) {}

void PeriodHistogram::Add(std::int64_t periodNs) {
  ++bins_[BinOf(periodNs)];
  ++count_;
}

std::int64_t PeriodHistogram::MedianNs() const {
  if (count_ == 0) return 0;
  const std::uint64_t half = (count_ + 1) / 2;
  std::uint64_t seen = 0;
  for (std::size_t b = 0; b < bins_.size(); ++b) {
    seen += bins_[b];
    if (seen >= half) return BinMiddleNs(b);
  }
  return BinMiddleNs(bins_.size() - 1);
}

void RateTally::PerType::CloseWindow(std::uint64_t count) {
  ++windows;
  const double x = static_cast<double>(count);
  const double delta = x - mean;
  mean += delta / static_cast<double>(windows);
  m2 += delta * (x - mean);
}

void RateTally::PerType::CloseEmptyWindows(std::uint64_t count) {
  if (count == 0) return;
  if (count == 1) {
    CloseWindow(0);
    return;
  }
  // `count` seconds of 0 at once, as Welford's steps over them would give (Chan's merge of two
  // sets: this one, and `count` values of 0 with mean 0 and M2 0).
  const double n = static_cast<double>(windows), k = static_cast<double>(count);
  windows += count;
  const double total = static_cast<double>(windows);
  const double delta = -mean;
  mean += delta * k / total;
  m2 += delta * delta * n * k / total;
}

void RateTally::AddFrame(decode::FrameType type, std::int64_t timeNs) {
  PerType& t = types_[static_cast<std::size_t>(type)];
  const FrameTime fitted = t.clock.Add(timeNs);
  AddTimed(type, fitted.timeNs, 0, t.clock.State());
}

void RateTally::AddTimed(decode::FrameType type, std::int64_t timeNs, std::uint64_t offset,
                         const ClockState& state) {
  PerType& t = types_[static_cast<std::size_t>(type)];
  // Whole seconds of data: a silence longer than a gap's least length (by the period before
  // it) starts the count again, and the second it cut short counts not.
  const bool silence =
      t.frames > 0 && t.periodNs > 0 &&
      static_cast<double>(Minus(timeNs, t.last)) > FrameClock::kGapPeriods * t.periodNs;
  if (t.frames == 0) {
    t.first = t.last = timeNs;
  } else {
    t.periods.Add(Minus(timeNs, t.last));
    t.last = timeNs;
  }
  if (t.frames == 0 || silence) {
    t.secondsFrom = timeNs;
    t.window = 0;
    t.inWindow = 0;
  }
  ++t.frames;
  // A frame earlier than the first (out of order) counts in the current second.
  const std::int64_t window = std::max<std::int64_t>(Minus(timeNs, t.secondsFrom) / kSecondNs, 0);
  if (t.window < window) {
    // The current second closes, and the seconds without a frame after it count as 0: they lie
    // within the type's period (a slow type), or before its period was known.
    t.CloseWindow(t.inWindow);
    t.CloseEmptyWindows(static_cast<std::uint64_t>(window - t.window - 1));
    t.inWindow = 0;
    t.window = window;
  }
  ++t.inWindow;
  t.periodNs = state.periodNs;

  // The clock's segments: this frame began a new one when their count rose.
  if (state.segments != t.segmentsSeen) {
    if (t.segmentsSeen > 0) t.done.push_back(t.current);
    t.segmentsSeen = state.segments;
    t.anchorFrame = state.frames - 1;
    t.anchorOffset = offset;
  }
  t.current.startNs = state.segment.startNs;
  t.current.endNs = timeNs;
  t.current.frames = state.segment.frames;
  t.current.perSecond = state.segment.perSecond;
  t.current.spreadPerSecond =
      state.segment.perSecond * state.segment.perSecond * state.segment.spreadNs * 1e-9;
  // A gap is judged a few frames after the silence, which lies before the segment's first.
  if (state.gaps != t.gapsSeen) {
    t.gapsSeen = state.gaps;
    if (state.lastGap) {
      const ClockGap& g = *state.lastGap;
      gaps_.push_back(
          {type, g.startNs, g.lengthNs, g.frame == t.anchorFrame ? t.anchorOffset : offset});
      ++t.gaps;
      const auto length = static_cast<std::uint64_t>(std::max<std::int64_t>(g.lengthNs, 0));
      t.gapNs = length > std::numeric_limits<std::uint64_t>::max() - t.gapNs
                    ? std::numeric_limits<std::uint64_t>::max()
                    : t.gapNs + length;
    }
  }
}

void RateTally::AddBlock(std::int64_t timeNs) {
  if (anyBlock_) blockPeriods_.Add(Minus(timeNs, lastBlock_));
  anyBlock_ = true;
  lastBlock_ = timeNs;
}

std::array<TypeRate, decode::kFrameTypeCount> RateTally::Rates() const {
  std::array<TypeRate, decode::kFrameTypeCount> rates{};
  const std::int64_t blockFloor = 3 * blockPeriods_.MedianNs();
  for (std::size_t k = 0; k < types_.size(); ++k) {
    const PerType& t = types_[k];
    TypeRate& r = rates[k];
    r.frames = t.frames;
    r.firstNs = t.first;
    r.lastNs = t.last;
    // The time with data: each segment's frames at its clock's rate (the fit is not misled by
    // a segment's first read, bunched at its arrival, nor by the silence before it).
    double framesWithRate = 0, seconds = 0;
    const auto add = [&](const RateSegment& g) {
      if (g.perSecond <= 0 || g.frames < 2) return;
      framesWithRate += static_cast<double>(g.frames);
      seconds += static_cast<double>(g.frames) / g.perSecond;
    };
    for (const RateSegment& g : t.done) add(g);
    if (t.frames > 0) add(t.current);
    if (seconds > 0 && std::isfinite(framesWithRate / seconds)) {
      r.perSecond = framesWithRate / seconds;
    } else if (t.frames >= 2 && t.last > t.first) {
      // No segment's rate known yet: over the span, exactly (it fits in 64 bits unsigned), less
      // the gaps, then as a double.
      const std::uint64_t span =
          static_cast<std::uint64_t>(t.last) - static_cast<std::uint64_t>(t.first);
      const std::uint64_t intervals = t.frames - 1;
      if (t.gaps < intervals && t.gapNs < span) {
        r.perSecond =
            static_cast<double>(intervals - t.gaps) * 1e9 / static_cast<double>(span - t.gapNs);
      } else {
        r.perSecond = static_cast<double>(intervals) * 1e9 / static_cast<double>(span);
      }
    }
    if (t.windows >= 2) r.spreadPerSecond = std::sqrt(t.m2 / static_cast<double>(t.windows - 1));
    r.medianPeriodNs = t.periods.MedianNs();
    const double threshold = FrameClock::kGapPeriods * t.periodNs;
    r.gapThresholdNs = std::max(threshold < 9.0e18 ? static_cast<std::int64_t>(threshold)
                                                   : std::int64_t{9'000'000'000'000'000'000},
                                blockFloor);
  }
  return rates;
}

std::vector<RateSegment> RateTally::Segments(decode::FrameType type) const {
  const PerType& t = types_[static_cast<std::size_t>(type)];
  std::vector<RateSegment> segments = t.done;
  if (t.frames > 0) segments.push_back(t.current);
  return segments;
}

std::optional<CaptureTiming> MeasureTiming(CaptureReader& reader, WalkEnd& end,
                                           const WalkProgress& progress) {
  end = WalkEnd::Done;
  if (!reader.HasTimes()) return std::nullopt;
  RateTally tally;
  for (std::size_t i = 0; i < reader.BlockCount(); ++i) tally.AddBlock(reader.Block(i).timeNs);
  FrameScanner scanner(&reader);
  end = WalkFrames(
      reader, scanner,
      [&](const CaptureFrame& f) {
        // None after the times break.
        if (f.timeNs) {
          tally.AddTimed(f.type, *f.timeNs, f.offset, scanner.Stream().Clock(f.type).State());
        }
        return true;
      },
      progress);
  if (end != WalkEnd::Done) return std::nullopt;
  CaptureTiming timing;
  timing.rates = tally.Rates();
  for (std::size_t k = 0; k < decode::kFrameTypeCount; ++k) {
    timing.segments[k] = tally.Segments(static_cast<decode::FrameType>(k));
  }
  timing.gaps = tally.Gaps();
  timing.medianBlockNs = tally.MedianBlockNs();
  return timing;
}

}  // namespace tolvane::record
