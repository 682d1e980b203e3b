// The link counters as a sink of the line's frame stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "decode/frame_format.h"
#include "decode/link_counters.h"
#include "decode/receive_tick.h"
#include "record/frame_stream.h"

namespace tolvane::record {

/// Fills `decode::LinkCounters` (see there for the rules) from the frames one `FrameStream`
/// hands on and from what its scan found: the intact frames are this sink's, the failed checks
/// and the bytes waiting for the rest of a frame are the stream's (`FailedChecks`,
/// `HeldBytes`), every other byte belongs to no frame; the rows are the receive tick's. Counts
/// add to what `counters` holds (the owner may clear it between reads).
///
/// Each read of the line goes to the stream between `BeginRead` and `EndRead` (in one push or
/// several, as a replay's timed pieces); the counters are whole after `EndRead`. Attach it to a
/// stream that has had no bytes yet, and count every push. Not copyable: the stream holds it.
class LinkCount {
 public:
  /// Counts into `counters`; with `receiver`, the rows it ends from `Attach` on, read at each
  /// `EndRead` (both must outlive the counting).
  explicit LinkCount(decode::LinkCounters& counters, const decode::Receiver* receiver = nullptr)
      : counters_(counters), receiver_(receiver) {}
  LinkCount(const LinkCount&) = delete;
  LinkCount& operator=(const LinkCount&) = delete;
  ~LinkCount() { Detach(); }

  /// Takes the frames of `stream` from now on (`stream` must outlive it, or `Detach` first).
  /// Not attached, it counts nothing.
  void Attach(FrameStream& stream);
  void Detach();

  /// A read of `size` bytes at the tick's millisecond count `nowMs` goes to the stream next.
  void BeginRead(std::size_t size, std::uint32_t nowMs);
  /// The read is in the stream: the counters take its frames, failed checks and rows.
  void EndRead();
  /// The line ends (the port closed or changed): the bytes waiting for the rest of a frame
  /// belong to no frame, and the frames the stream's `Finish` finds after a cut frame's start
  /// are not counted, as that frame's bytes never came whole. Call it before the stream's
  /// `Finish` or `Restart`; said again before the next read, it does nothing.
  void EndLine();

  /// Bytes counted as received that wait for the rest of a frame, at most 23.
  std::size_t PendingBytes() const { return stream_ ? stream_->HeldBytes() : 0; }

 private:
  void Take(const Frame& frame);

  decode::LinkCounters& counters_;
  const decode::Receiver* receiver_;
  FrameStream* stream_ = nullptr;
  FrameStream::SinkId sink_ = 0;
  bool reading_ = false;    ///< between `BeginRead` and `EndRead`
  bool intact_ = false;     ///< a frame passed its check in the current read
  bool lineEnded_ = false;  ///< since `EndLine`, until the next read
  std::uint32_t nowMs_ = 0;
  std::size_t size_ = 0;          ///< of the current read
  std::size_t heldBefore_ = 0;    ///< bytes waiting in the stream before it
  std::uint64_t frameBytes_ = 0;  ///< in the intact frames it brought
  std::array<std::uint64_t, decode::kFrameTypeCount> failedBefore_{};  ///< at `BeginRead`
  std::array<std::uint64_t, 2> rowsSeen_{};  ///< the receiver's rows at the last `EndRead`
};

}  // namespace tolvane::record
