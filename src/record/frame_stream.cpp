// The one scan of the line's bytes, the frames' times and their sinks.
#include "record/frame_stream.h"

#include <algorithm>
#include <cstring>

namespace tolvane::record {

namespace {

/// `decode::CheckByte` of the frame at `frame` for its two lengths, in a few wide loads.
inline std::uint8_t PayloadCheck(const std::uint8_t* frame, std::size_t length) {
  std::uint64_t x = 0;
  if (length == 11) {  // bytes 5..10
    std::uint32_t a;
    std::uint16_t b;
    std::memcpy(&a, frame + 5, sizeof a);
    std::memcpy(&b, frame + 9, sizeof b);
    x = a ^ b;
  } else {  // Combined: bytes 5..23
    std::uint64_t a, b;
    std::uint16_t c;
    std::memcpy(&a, frame + 5, sizeof a);
    std::memcpy(&b, frame + 13, sizeof b);
    std::memcpy(&c, frame + 21, sizeof c);
    x = a ^ b ^ c ^ frame[23];
  }
  x ^= x >> 32;
  x ^= x >> 16;
  x ^= x >> 8;
  return static_cast<std::uint8_t>(x);
}

}  // namespace

FrameStream::SinkId FrameStream::AddSink(FrameTypes types, Sink sink) {
  const SinkId id = nextId_++;
  // During a call the list is being walked: the sink joins it after the call.
  (dispatching_ ? added_ : sinks_).push_back(Entry{id, types, std::move(sink)});
  return id;
}

void FrameStream::RemoveSink(SinkId id) {
  if (id == 0) return;
  const auto match = [id](const Entry& e) { return e.id == id; };
  std::erase_if(added_, match);
  const auto it = std::find_if(sinks_.begin(), sinks_.end(), match);
  if (it == sinks_.end()) return;
  if (dispatching_) {
    // It may be the sink being called: mark it, and erase it after the call.
    it->id = 0;
    removed_ = true;
  } else {
    sinks_.erase(it);
  }
}

void FrameStream::ApplySinkChanges() {
  if (removed_) std::erase_if(sinks_, [](const Entry& e) { return e.id == 0; });
  removed_ = false;
  for (Entry& e : added_) sinks_.push_back(std::move(e));
  added_.clear();
}

void FrameStream::Hand(const Frame& frame) {
  dispatching_ = true;
  for (const Entry& e : sinks_) {
    if (e.id != 0 && e.types.Has(frame.type)) e.sink(frame);
  }
  dispatching_ = false;
  if (removed_ || !added_.empty()) ApplySinkChanges();
}

std::int64_t FrameStream::ArrivalOf(std::uint64_t offset) {
  for (const auto& [end, arrivalNs] : blocks_) {
    if (offset < end) return arrivalNs;
  }
  return blocks_.empty() ? 0 : blocks_.back().second;
}

std::optional<std::size_t> FrameStream::Scan(std::span<const std::uint8_t> view, bool end) {
  const std::size_t size = view.size();
  std::size_t pos = 0;
  while (pos < size) {
    if (view[pos] != decode::kFrameHeader) {
      // Only a header can start a frame: go to the next one.
      const void* hit = std::memchr(view.data() + pos, decode::kFrameHeader, size - pos);
      pos = hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - view.data())
                : size;
      continue;
    }
    // What lies at the header: as `decode::RecogniseFrame` says, checked in place.
    if (pos + decode::kTypeOffset >= size) {
      if (!end) return pos;  // waits for its type byte
      ++pos;
      continue;
    }
    const std::uint8_t entry = decode::kFrameTypeTable[view[pos + decode::kTypeOffset]];
    if (entry == 0) {
      ++pos;
      continue;
    }
    const auto type = static_cast<decode::FrameType>(entry - 1);
    const std::size_t length = decode::FrameLength(type);
    if (size - pos < length) {
      if (!end) return pos;  // waits for the rest of the frame
      ++pos;
      continue;
    }
    if (PayloadCheck(view.data() + pos, length) != view[pos + decode::kCheckOffset]) {
      ++failed_[entry - 1];
      ++pos;
      continue;
    }
    Frame frame;
    frame.type = type;
    frame.offset = base_ + pos;
    frame.bytes = view.subspan(pos, length);
    frame.arrivalNs = ArrivalOf(frame.offset + length - 1);
    frame.timeNs = frame.offset + length > unclockedFrom_
                       ? frame.arrivalNs
                       : clocks_[entry - 1].Add(frame.arrivalNs).timeNs;
    Hand(frame);
    if (stopped_) return std::nullopt;
    pos += length;
  }
  return size;
}

bool FrameStream::Push(std::span<const std::uint8_t> bytes, std::int64_t arrivalNs) {
  if (dispatching_) return false;  // not from a sink
  if (bytes.empty()) return true;
  const std::uint64_t next = NextOffset() + bytes.size();
  blocks_.emplace_back(next, arrivalNs);
  const bool joined = !held_.empty();
  if (joined) held_.insert(held_.end(), bytes.begin(), bytes.end());
  const std::span<const std::uint8_t> view = joined ? std::span<const std::uint8_t>(held_) : bytes;
  const std::optional<std::size_t> done = Scan(view, false);
  if (!done) {
    Restart(next);
    return false;
  }
  if (joined) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(*done));
  } else {
    held_.assign(view.begin() + static_cast<std::ptrdiff_t>(*done), view.end());
  }
  base_ = next - held_.size();
  // Blocks wholly settled are no longer asked for.
  const auto settled = std::find_if(blocks_.begin(), blocks_.end(),
                                    [this](const auto& b) { return b.first > base_; });
  blocks_.erase(blocks_.begin(), settled);
  return true;
}

bool FrameStream::Finish() {
  if (dispatching_) return false;  // not from a sink
  const std::uint64_t next = NextOffset();
  const std::optional<std::size_t> done = Scan(held_, true);
  if (!done) {
    Restart(next);
    return false;
  }
  held_.clear();
  blocks_.clear();
  base_ = next;
  return true;
}

void FrameStream::Restart(std::optional<std::uint64_t> nextOffset) {
  if (dispatching_) return;  // not from a sink: `Stop` ends a call
  base_ = nextOffset.value_or(NextOffset());
  held_.clear();
  blocks_.clear();
  stopped_ = false;
  for (FrameClock& clock : clocks_) clock.Restart();
}

}  // namespace tolvane::record
