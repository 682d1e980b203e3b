// The receive path's counters: totals, differences, their JSON and rates over the last second.
#include "decode/link_counters.h"

#include <cstring>
#include <numeric>

namespace tolvane::decode {

namespace {

void AppendTime(std::string& out, const char* name, const std::optional<std::uint32_t>& ms) {
  out += ",\"";
  out += name;
  out += "\":";
  out += ms ? std::to_string(*ms) : std::string("null");
}

void AppendPerType(std::string& out, const char* name,
                   const std::array<std::uint64_t, kFrameTypeCount>& counts) {
  out += ",\"";
  out += name;
  out += "\":{";
  for (std::size_t t = 0; t < kFrameTypeCount; ++t) {
    if (t) out += ',';
    out += '"';
    out += FrameTypeLabel(static_cast<FrameType>(t));
    out += "\":";
    out += std::to_string(counts[t]);
  }
  out += '}';
}

using Tally = FrameCounter::Tally;

std::size_t CountFrames(const std::uint8_t* data, std::size_t size, std::size_t i,
                        std::size_t limit, Tally& tally) {
  while (i < limit) {
    if (data[i] != kFrameHeader) {
      const void* hit = std::memchr(data + i, kFrameHeader, limit - i);
      const std::size_t next =
          hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data) : limit;
      tally.noFrameBytes += next - i;
      i = next;
      continue;
    }
    const std::size_t after = detail::DecideAt(data, size, i, tally);
    if (after == i) return i;
    i = after;
  }
  return i;
}

/// memcpy for `n` bytes that may be 0, where `from` may then be null (an empty read): memcpy
/// itself wants a valid pointer even for 0 bytes.
void CopyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n > 0) std::memcpy(to, from, n);
}

}  // namespace

std::size_t FrameCounter::Join(const std::uint8_t* read, std::size_t size, Tally& tally) {
  if (pendingSize_ == 0) return 0;
  // The pending start and enough of this read to finish any frame that starts in it.
  const std::size_t pending = pendingSize_;
  const std::size_t take = size < kMaxFrameLength ? size : kMaxFrameLength;
  CopyBytes(joined_.data() + pending, read, take);
  const std::size_t joinedSize = pending + take;
  const std::size_t stop = CountFrames(joined_.data(), joinedSize, 0, pending, tally);
  if (stop < pending) {
    // Still cut: only possible when this whole read is inside `joined_`.
    std::memmove(joined_.data(), joined_.data() + stop, joinedSize - stop);
    pendingSize_ = joinedSize - stop;
    return kNone;
  }
  pendingSize_ = 0;
  return stop - pending;
}

void FrameCounter::Add(const Tally& tally, std::uint32_t nowMs, LinkCounters& counters) const {
  bool any = false;
  for (std::size_t t = 0; t < kFrameTypeCount; ++t) {
    counters.framesIntact[t] += tally.intact[t];
    counters.framesFailed[t] += tally.failed[t];
    any = any || tally.intact[t] != 0;
  }
  counters.frameBytes += tally.frameBytes;
  counters.noFrameBytes += tally.noFrameBytes;
  if (any) counters.lastIntactMs = nowMs;
}

void FrameCounter::Count(const std::uint8_t* bytes, std::size_t size, std::uint32_t nowMs,
                         LinkCounters& counters) {
  Tally tally;
  const std::size_t at = Join(bytes, size, tally);
  if (at != kNone) {
    const std::size_t stop = CountFrames(bytes, size, at, size, tally);
    pendingSize_ = size - stop;
    CopyBytes(joined_.data(), bytes + stop, pendingSize_);
  }
  Add(tally, nowMs, counters);
}

void FrameCounter::Begin(const std::uint8_t* data, std::size_t size, std::size_t keptSize) {
  tally_ = {};
  data_ = data;
  size_ = size;
  cutAt_ = kNone;
  intactAt_ = kNone;
  const std::size_t at = Join(data + keptSize, size - keptSize, tally_);
  allPending_ = at == kNone;
  next_ = allPending_ ? size : keptSize + at;
}

void FrameCounter::CatchUp(std::size_t to) {
  const std::size_t stop = CountFrames(data_, size_, next_, to, tally_);
  if (stop < to) {
    cutAt_ = stop;
    next_ = size_;
  } else {
    next_ = stop;
  }
}

void FrameCounter::End(std::uint32_t nowMs, LinkCounters& counters) {
  if (!allPending_) {
    if (cutAt_ == kNone) cutAt_ = CountFrames(data_, size_, next_, size_, tally_);
    pendingSize_ = size_ - cutAt_;
    CopyBytes(joined_.data(), data_ + cutAt_, pendingSize_);
  }
  Add(tally_, nowMs, counters);
  data_ = nullptr;
  next_ = kNone;
}

void FrameCounter::Drop(LinkCounters& counters) {
  counters.noFrameBytes += pendingSize_;
  pendingSize_ = 0;
}

std::uint64_t LinkCounters::IntactTotal() const {
  return std::accumulate(framesIntact.begin(), framesIntact.end(), std::uint64_t{0});
}

std::uint64_t LinkCounters::FailedTotal() const {
  return std::accumulate(framesFailed.begin(), framesFailed.end(), std::uint64_t{0});
}

LinkCounters Difference(const LinkCounters& now, const LinkCounters& before) {
  LinkCounters d = now;
  d.bytesReceived -= before.bytesReceived;
  for (std::size_t t = 0; t < kFrameTypeCount; ++t) {
    d.framesIntact[t] -= before.framesIntact[t];
    d.framesFailed[t] -= before.framesFailed[t];
  }
  d.frameBytes -= before.frameBytes;
  d.noFrameBytes -= before.noFrameBytes;
  d.byteCountRows -= before.byteCountRows;
  d.timeRows -= before.timeRows;
  return d;
}

std::string CountersJson(const LinkCounters& c) {
  std::string out = "{\"bytes\":" + std::to_string(c.bytesReceived);
  out += ",\"frameBytes\":" + std::to_string(c.frameBytes);
  out += ",\"noFrameBytes\":" + std::to_string(c.noFrameBytes);
  AppendPerType(out, "intact", c.framesIntact);
  AppendPerType(out, "failed", c.framesFailed);
  out += ",\"byteCountRows\":" + std::to_string(c.byteCountRows);
  out += ",\"timeRows\":" + std::to_string(c.timeRows);
  AppendTime(out, "lastBytesMs", c.lastBytesMs);
  AppendTime(out, "lastIntactMs", c.lastIntactMs);
  out += '}';
  return out;
}

const char* FrameTypeLabel(FrameType type) {
  constexpr const char* kLabels[kFrameTypeCount] = {"Combined", "Angle",     "Gyro", "Acc",
                                                    "Mag",      "PressTemp", "Alt"};
  return kLabels[static_cast<std::size_t>(type)];
}

void CounterWindow::Add(std::uint32_t nowMs, const LinkCounters& counters) {
  samples_.push_back({nowMs, counters});
  // Keep the newest snapshot that is at least a second old, and everything after it.
  while (samples_.size() >= 2 && static_cast<std::uint32_t>(nowMs - samples_[1].ms) >= kSpanMs) {
    samples_.pop_front();
  }
}

LinkCounters CounterWindow::Delta() const {
  if (samples_.size() < 2) return {};
  return Difference(samples_.back().counters, samples_.front().counters);
}

std::uint32_t CounterWindow::DeltaMs() const {
  if (samples_.size() < 2) return 0;
  return samples_.back().ms - samples_.front().ms;
}

double CounterWindow::PerSecond(std::uint64_t count) const {
  const std::uint32_t ms = DeltaMs();
  return ms == 0 ? 0.0 : static_cast<double>(count) * 1000.0 / ms;
}

}  // namespace tolvane::decode
