// Frame rates and gaps of the live line.
#include "record/live_rates.h"

#include <numeric>

#include "record/capture_reader.h"

namespace tolvane::record {

void LiveRates::Reset() { *this = LiveRates(); }

std::uint64_t LiveRates::GapTotal() const {
  return std::accumulate(gaps_.begin(), gaps_.end(), std::uint64_t{0});
}

void LiveRates::AddRead(std::span<const std::uint8_t> bytes, std::int64_t timeNs,
                        std::uint32_t lineRate) {
  if (bytes.empty()) return;
  const CaptureBlock block{offset_, offset_ + bytes.size(), timeNs};
  const std::int64_t previous = any_ ? previousNs_ : timeNs;
  tally_.AddBlock(timeNs);
  joined_.assign(kept_.begin(), kept_.end());
  joined_.insert(joined_.end(), bytes.begin(), bytes.end());
  const std::size_t keptSize = kept_.size();
  kept_.clear();
  std::size_t pos = 0;
  while (pos < joined_.size()) {
    const decode::RecognitionResult r = decode::RecogniseFrame(joined_, pos);
    if (r.kind == decode::Recognition::Incomplete) {
      kept_.assign(joined_.begin() + static_cast<long>(pos), joined_.end());
      break;
    }
    if (r.kind == decode::Recognition::NotAFrame) {
      ++pos;
      continue;
    }
    const std::size_t end = pos + decode::FrameLength(r.type);
    // A cut frame's end lies in this read: its place on the line counts from the read's start.
    const std::uint64_t frameEnd = offset_ + (end - keptSize);
    const std::int64_t at = FrameTimeNs(block, previous, frameEnd, lineRate);
    const auto t = static_cast<std::size_t>(r.type);
    if (seen_[t] && rates_[t].gapThresholdNs > 0 && at - last_[t] > rates_[t].gapThresholdNs) {
      ++gaps_[t];
    }
    seen_[t] = true;
    last_[t] = at;
    tally_.AddFrame(r.type, at);
    pos = end;
  }
  offset_ += bytes.size();
  previousNs_ = timeNs;
  if (!any_ || timeNs - ratesAtNs_ >= kThresholdEveryNs) {
    rates_ = tally_.Rates();
    ratesAtNs_ = timeNs;
  }
  any_ = true;
}

}  // namespace tolvane::record
