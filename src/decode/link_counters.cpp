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

struct Tally {
  std::array<std::uint32_t, kFrameTypeCount> intact{}, failed{};
  std::uint64_t frameBytes = 0;
  std::uint64_t noFrameBytes = 0;
};

/// Counts the positions from `i` up to `limit` of `data[0, size)`; a frame that starts before
/// `limit` may run past it. Returns where counting stopped: at or past `limit`, or at a header
/// whose frame is not yet complete in `data`.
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
    if (i + kTypeOffset >= size) return i;
    if (const std::uint8_t entry = kFrameTypeTable[data[i + kTypeOffset]]; entry != 0) {
      const std::size_t length = FrameLength(static_cast<FrameType>(entry - 1));
      if (i + length > size) return i;
      if (CheckByte(data + i, length) == data[i + kCheckOffset]) {
        ++tally.intact[entry - 1];
        tally.frameBytes += length;
        i += length;
        continue;
      }
      ++tally.failed[entry - 1];
    }
    ++tally.noFrameBytes;
    ++i;
  }
  return i;
}

}  // namespace

void FrameCounter::Count(const std::uint8_t* bytes, std::size_t size, std::uint32_t nowMs,
                         LinkCounters& counters) {
  Tally tally;
  std::size_t at = 0;  // where counting goes on in `bytes`
  if (pendingSize_ != 0) {
    // The pending start and enough of this read to finish any frame that starts in it.
    const std::size_t pending = pendingSize_;
    const std::size_t take = size < kMaxFrameLength ? size : kMaxFrameLength;
    std::memcpy(joined_.data() + pending, bytes, take);
    const std::size_t joinedSize = pending + take;
    const std::size_t stop = CountFrames(joined_.data(), joinedSize, 0, pending, tally);
    if (stop < pending) {
      // Still cut: only possible when this whole read is inside `joined_`.
      std::memmove(joined_.data(), joined_.data() + stop, joinedSize - stop);
      pendingSize_ = joinedSize - stop;
      at = size;
    } else {
      pendingSize_ = 0;
      at = stop - pending;
    }
  }
  if (at < size) {
    const std::size_t stop = CountFrames(bytes, size, at, size, tally);
    pendingSize_ = size - stop;
    std::memcpy(joined_.data(), bytes + stop, pendingSize_);
  }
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
