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
  if (t.frames == 0) {
    t.first = t.last = timeNs;
  } else {
    t.periods.Add(Minus(timeNs, t.last));
    t.last = timeNs;
  }
  ++t.frames;
  // A frame earlier than the first (out of order) counts in the current second.
  const std::int64_t window = std::max<std::int64_t>(Minus(timeNs, t.first) / kSecondNs, 0);
  if (t.window < window) {
    // The current second closes, and the seconds without a frame after it count as 0.
    t.CloseWindow(t.inWindow);
    t.CloseEmptyWindows(static_cast<std::uint64_t>(window - t.window - 1));
    t.inWindow = 0;
    t.window = window;
  }
  ++t.inWindow;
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
    if (t.frames >= 2 && t.last > t.first) {
      // The span exactly (it fits in 64 bits unsigned), then as a double.
      const std::uint64_t span =
          static_cast<std::uint64_t>(t.last) - static_cast<std::uint64_t>(t.first);
      r.perSecond = static_cast<double>(t.frames - 1) * 1e9 / static_cast<double>(span);
    }
    if (t.windows >= 2) r.spreadPerSecond = std::sqrt(t.m2 / static_cast<double>(t.windows - 1));
    r.medianPeriodNs = t.periods.MedianNs();
    r.gapThresholdNs = std::max(3 * r.medianPeriodNs, blockFloor);
  }
  return rates;
}

GapFinder::GapFinder(const std::array<TypeRate, decode::kFrameTypeCount>& rates) {
  for (std::size_t k = 0; k < rates.size(); ++k) threshold_[k] = rates[k].gapThresholdNs;
}

void GapFinder::AddFrame(decode::FrameType type, std::int64_t timeNs, std::uint64_t offset) {
  const auto k = static_cast<std::size_t>(type);
  const std::int64_t silence = Minus(timeNs, last_[k]);
  if (seen_[k] && threshold_[k] > 0 && silence > threshold_[k]) {
    gaps_.push_back({type, last_[k], silence, offset});
  }
  seen_[k] = true;
  last_[k] = timeNs;
}

std::optional<CaptureTiming> MeasureTiming(CaptureReader& reader, WalkEnd& end,
                                           const WalkProgress& progress) {
  end = WalkEnd::Done;
  if (!reader.HasTimes()) return std::nullopt;
  const std::uint64_t size = reader.Size();
  RateTally tally;
  for (std::size_t i = 0; i < reader.BlockCount(); ++i) tally.AddBlock(reader.Block(i).timeNs);
  WalkProgress first, second;
  if (progress) {
    first = [&](std::uint64_t done, std::uint64_t) { return progress(done, 2 * size); };
    second = [&](std::uint64_t done, std::uint64_t) { return progress(size + done, 2 * size); };
  }
  end = WalkFrames(
      reader,
      [&](const CaptureFrame& f) {
        if (f.timeNs) tally.AddFrame(f.type, *f.timeNs);  // none after the times break
        return true;
      },
      first);
  if (end != WalkEnd::Done) return std::nullopt;
  CaptureTiming timing;
  timing.rates = tally.Rates();
  timing.medianBlockNs = tally.MedianBlockNs();
  GapFinder finder(timing.rates);
  end = WalkFrames(
      reader,
      [&](const CaptureFrame& f) {
        if (f.timeNs) finder.AddFrame(f.type, *f.timeNs, f.offset);
        return true;
      },
      second);
  if (end != WalkEnd::Done) return std::nullopt;
  timing.gaps = finder.Gaps();
  return timing;
}

}  // namespace tolvane::record
