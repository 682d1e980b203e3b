// The receive tick's work over one read: the frame scan, the frame actions and the advances.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "decode/frame_format.h"
#include "decode/readouts.h"
#include "decode/sample_history.h"

namespace tolvane::decode {

/// The receive state that lasts for the life of the program, and the scan over each read.
/// Holds references to the history and readouts it writes; both must outlive it.
class Receiver {
 public:
  static constexpr std::int32_t kRowSpacing = 691;     ///< bytes per byte-count advance
  static constexpr std::uint32_t kTimeAdvanceMs = 30;  ///< time advance when more has passed

  Receiver(SampleHistory& history, Readouts& readouts) : history_(history), readouts_(readouts) {}

  std::int32_t rowSpacing = kRowSpacing;
  std::uint32_t lastDrawTime = 0;  ///< millisecond count at the end of the last redraw
  std::uint32_t scanEndTime = 0;   ///< millisecond count right after the latest scan

  /// The tick's work while the port is open: scans `bytes` (after any bytes kept from the
  /// previous read), sets `scanEndTime` to `nowMs`, then makes the time advance when more than
  /// 30 ms lie between `lastDrawTime` and `scanEndTime` (32-bit wrap-safe).
  void Receive(std::span<const std::uint8_t> bytes, std::uint32_t nowMs);

  /// One read given in parts (for a read too large to hold at once): the same scan, frames and
  /// rows as `Receive` of the parts joined, the time advance after the `last` part.
  /// Between parts up to 23 bytes wait in the kept bytes.
  void ReceivePart(std::span<const std::uint8_t> bytes, bool last, std::uint32_t nowMs);

  /// Marks the end of a redraw at `nowMs`.
  void MarkDrawn(std::uint32_t nowMs) { lastDrawTime = nowMs; }

  /// Drops bytes kept from a cut frame; call whenever the port is closed or changed.
  void DropKeptBytes();
  /// Bytes kept from the end of the last read (a cut frame's start), at most 23.
  std::span<const std::uint8_t> KeptBytes() const { return kept_; }

  /// Rows the scan has ended since the receiver was made: by the byte-count advance and by the
  /// time advance (the link counters take them from here; see `record::LinkCount`).
  std::uint64_t ByteCountRows() const { return byteCountRows_; }
  std::uint64_t TimeRows() const { return timeRows_; }

 private:
  /// Scans one buffer; returns the index where the scan stopped on a cut frame, or size.
  /// Positions from `end` on are left for the next part (the scan may end past `end` inside a
  /// frame that began before).
  std::size_t Scan(const std::uint8_t* data, std::size_t size, std::size_t end);
  void Accept(FrameType type, const std::uint8_t* frame);
  void StoreGroup(SampleGroup group, const std::uint8_t* fields);

  SampleHistory& history_;
  Readouts& readouts_;
  FrameSeen frameSeen_{};
  std::vector<std::uint8_t> kept_;
  std::vector<std::uint8_t> joined_;  ///< kept bytes + the new read; reused between ticks
  std::uint64_t byteCountRows_ = 0;
  std::uint64_t timeRows_ = 0;
  /// Bytes of the current read settled by its earlier parts (the index of `kept_[0]` in it).
  std::uint64_t partOffset_ = 0;
};

}  // namespace tolvane::decode
