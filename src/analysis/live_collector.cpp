// Live frames and their measured rates.
#include "analysis/live_collector.h"

namespace tolvane::analysis {

int LiveCollector::Index(const FrameSeries& s) { return SeriesIndex(s); }

void LiveCollector::Feed(std::span<const std::uint8_t> bytes, std::uint32_t nowMs) {
  if (fed_) elapsedMs_ += static_cast<std::uint32_t>(nowMs - lastNowMs_);  // wraps cleanly
  fed_ = true;
  lastNowMs_ = nowMs;
  collector_.Feed(bytes);
  for (const FrameSeries* s : collector_.Series()) {
    Span& span = spans_[static_cast<std::size_t>(Index(*s))];
    if (!span.started) {
      span = {true, elapsedMs_, elapsedMs_, s->size(), s->size()};
    } else if (s->size() > span.lastCount) {
      span.lastMs = elapsedMs_;
      span.lastCount = s->size();
    }
  }
}

std::optional<double> LiveCollector::RateHz(const FrameSeries& series) const {
  const Span& span = spans_[static_cast<std::size_t>(Index(series))];
  if (!span.started || span.lastMs - span.firstMs < kMinSpanMs) return std::nullopt;
  return static_cast<double>(span.lastCount - span.firstCount) * 1000.0 /
         static_cast<double>(span.lastMs - span.firstMs);
}

}  // namespace tolvane::analysis
