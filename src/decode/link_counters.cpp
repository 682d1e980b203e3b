// The receive path's counters: totals, differences, their JSON and rates over the last second.
#include "decode/link_counters.h"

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

}  // namespace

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
