// What the line delivers, as the receive tick's scan sees it: bytes, frames per type, rows.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include "decode/frame_format.h"

namespace tolvane::decode {

/// Running totals of the receive path, filled by a `Receiver` that is given them. Frames are
/// counted over the byte stream as one sequence, so the totals do not depend on how the bytes
/// were split into reads:
/// - at every byte not inside a counted frame, a header and a known type byte start a frame;
///   once all its bytes have arrived it passed its check when its check byte is right (its bytes
///   are frame bytes, and headers inside it start no frame), and failed it otherwise;
/// - every other byte belongs to no frame;
/// - bytes that may start a frame still being read are pending (`FrameCounter::PendingBytes`),
///   and belong to no frame when the line changes before the frame is complete.
/// So `bytesReceived` = `frameBytes` + `noFrameBytes` + the pending bytes. Rows are counted as
/// the scan ends them.
struct LinkCounters {
  std::uint64_t bytesReceived = 0;                            ///< bytes of every read, in bytes
  std::array<std::uint64_t, kFrameTypeCount> framesIntact{};  ///< by `FrameType`
  std::array<std::uint64_t, kFrameTypeCount> framesFailed{};  ///< by `FrameType`
  std::uint64_t frameBytes = 0;     ///< bytes inside frames that passed their check
  std::uint64_t noFrameBytes = 0;   ///< bytes that belong to no frame that passed its check
  std::uint64_t byteCountRows = 0;  ///< rows ended by the byte-count advance
  std::uint64_t timeRows = 0;       ///< rows ended by the time advance
  /// Millisecond count of the latest read that held bytes, and of the latest read in which a
  /// frame passed its check (the tick's clock, wrapping at 2^32); none before the first.
  std::optional<std::uint32_t> lastBytesMs;
  std::optional<std::uint32_t> lastIntactMs;

  std::uint64_t IntactTotal() const;
  std::uint64_t FailedTotal() const;

  friend bool operator==(const LinkCounters&, const LinkCounters&) = default;
};

/// What one read adds to the frame counts.
struct CountTally {
  std::array<std::uint32_t, kFrameTypeCount> intact{}, failed{};
  std::uint64_t frameBytes = 0;
  std::uint64_t noFrameBytes = 0;
};

namespace detail {

/// The check over a frame's payload as `CheckByte` computes it, for the two frame lengths, in a
/// few wide loads.
inline std::uint8_t PayloadXor(const std::uint8_t* frame, std::size_t length) {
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

/// What starts at the header `data[i]`: the position after it once decided (a frame that passed
/// its check is passed over whole), or `i` itself when the frame is not complete in `data`.
inline std::size_t DecideAt(const std::uint8_t* data, std::size_t size, std::size_t i,
                            CountTally& tally) {
  if (i + kTypeOffset >= size) return i;
  if (const std::uint8_t entry = kFrameTypeTable[data[i + kTypeOffset]]; entry != 0) {
    const std::size_t length = FrameLength(static_cast<FrameType>(entry - 1));
    if (i + length > size) return i;
    if (PayloadXor(data + i, length) == data[i + kCheckOffset]) {
      ++tally.intact[entry - 1];
      tally.frameBytes += length;
      return i + length;
    }
    ++tally.failed[entry - 1];
  }
  ++tally.noFrameBytes;
  return i + 1;
}

}  // namespace detail

/// Counts the frames of a byte stream read by read into `LinkCounters` (see there), whatever the
/// split: it keeps the start of a frame cut by the end of a read, at most 23 bytes, until the
/// next read completes it. Reads are given either alone (`Count`) or alongside the receive
/// tick's scan (`Begin`, `AtHeader`, `Skipped`, `End`), which then walks the bytes once for both.
class FrameCounter {
 public:
  /// Counts `bytes`, the next read of the stream, at the tick's clock `nowMs` (for
  /// `lastIntactMs`). Does not add to `bytesReceived` (the receiver does that).
  void Count(const std::uint8_t* bytes, std::size_t size, std::uint32_t nowMs,
             LinkCounters& counters);

  /// Starts counting the next read alongside a scan of `data[0, size)`: the `keptSize` bytes
  /// the scan kept from the previous read (counted already), then the read. `data` must stay
  /// as it is until `End`.
  void Begin(const std::uint8_t* data, std::size_t size, std::size_t keptSize);
  /// The scan looks at the header at `data[i]`; called for every header it looks at, in order.
  void AtHeader(std::size_t i) {
    if (i >= next_) Decide(i);
  }
  /// The scan jumped over a frame's bytes and goes on at `to`: headers it passed over are
  /// looked at here.
  void Skipped(std::size_t to) {
    if (next_ < to) CatchUp(to);
  }
  /// True when the latest header looked at, `data[i]`, starts a frame that passed its check.
  bool IntactAt(std::size_t i) const { return intactAt_ == i; }
  /// The scan is over: settles the rest of the buffer and adds what was counted, at `nowMs`.
  void End(std::uint32_t nowMs, LinkCounters& counters);

  /// The line changed: the pending bytes never became a frame.
  void Drop(LinkCounters& counters);
  /// Forgets the pending bytes without counting them.
  void Reset() { pendingSize_ = 0; }
  /// Bytes counted into `bytesReceived` that wait for the rest of a frame, at most 23.
  std::size_t PendingBytes() const { return pendingSize_; }

  using Tally = CountTally;

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};
  /// Handles the pending bytes with the start of `read`; returns where counting goes on in
  /// `read`, or `kNone` when the whole read is pending too.
  std::size_t Join(const std::uint8_t* read, std::size_t size, Tally& tally);
  void Decide(std::size_t i) {
    tally_.noFrameBytes += i - next_;
    const std::uint64_t frameBytes = tally_.frameBytes;
    const std::size_t after = detail::DecideAt(data_, size_, i, tally_);
    if (after == i) {  // cut by the end of the buffer: nothing more to decide here
      cutAt_ = i;
      next_ = size_;
    } else {
      next_ = after;
      if (tally_.frameBytes != frameBytes) intactAt_ = i;
    }
  }
  void CatchUp(std::size_t to);
  void Add(const Tally& tally, std::uint32_t nowMs, LinkCounters& counters) const;

  std::array<std::uint8_t, 2 * kMaxFrameLength> joined_{};
  std::size_t pendingSize_ = 0;  ///< the pending bytes are `joined_[0, pendingSize_)`
  // Counting alongside a scan: the buffer, the first position not yet settled, and where a
  // frame cut by the buffer's end starts (`kNone` while there is none).
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t next_ = kNone;
  std::size_t cutAt_ = kNone;
  bool allPending_ = false;
  std::size_t intactAt_ = kNone;  ///< where the latest frame that passed its check starts
  Tally tally_;
};

/// `now` minus `before`, count by count (the times are those of `now`).
LinkCounters Difference(const LinkCounters& now, const LinkCounters& before);

/// The counters as one JSON object on one line:
/// {"bytes":N,"frameBytes":N,"noFrameBytes":N,"intact":{"Combined":N,...},
///  "failed":{"Combined":N,...},"byteCountRows":N,"timeRows":N,"lastBytesMs":N|null,
///  "lastIntactMs":N|null}; the types in `FrameType` order.
std::string CountersJson(const LinkCounters& counters);

/// The name of a frame type as the counters' texts spell it: "Combined", "Angle", "Gyro",
/// "Acc", "Mag", "PressTemp", "Alt".
const char* FrameTypeLabel(FrameType type);

/// Rates per second over about the last second, from snapshots of the counters taken now and
/// then (a few times a second).
class CounterWindow {
 public:
  static constexpr std::uint32_t kSpanMs = 1000;

  /// Records the counters as they stand at `nowMs`; snapshots older than needed are dropped.
  void Add(std::uint32_t nowMs, const LinkCounters& counters);
  /// Forgets every snapshot (the line changed).
  void Clear() { samples_.clear(); }

  /// What happened between the newest snapshot at least one second older than the latest one
  /// (or the oldest, when none is that old) and the latest.
  LinkCounters Delta() const;
  /// The time `Delta` covers, in milliseconds; 0 with fewer than two snapshots.
  std::uint32_t DeltaMs() const;
  /// `count` per second over `DeltaMs`; 0 when that is 0.
  double PerSecond(std::uint64_t count) const;

 private:
  struct Sample {
    std::uint32_t ms;
    LinkCounters counters;
  };
  std::deque<Sample> samples_;
};

}  // namespace tolvane::decode
