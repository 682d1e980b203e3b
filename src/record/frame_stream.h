// The one scan of the line's bytes: every intact frame found once, timed by its type's fitted
// clock, and handed to the sinks that asked for its type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "decode/frame_format.h"
#include "record/frame_clock.h"

namespace tolvane::record {

/// One intact frame of the stream, as a sink sees it.
struct Frame {
  decode::FrameType type = decode::FrameType::Combined;
  std::uint64_t offset = 0;             ///< of its header byte in the stream (see `Restart`)
  std::span<const std::uint8_t> bytes;  ///< the whole frame; valid during the sink call only
  std::int64_t arrivalNs = 0;           ///< arrival of the block that held its last byte
  std::int64_t timeNs = 0;              ///< fitted by its type's clock (see `FrameClock`)
};
// A sink for rates or gaps reads the type's clock (`FrameStream::Clock(type).State()`) in its
// call: the state includes the frame being handed on, and `gaps` rises with the frame that
// judged one.

/// A set of frame types, for a sink to say which frames it takes.
class FrameTypes {
 public:
  constexpr FrameTypes() = default;
  constexpr FrameTypes(std::initializer_list<decode::FrameType> types) {
    for (const decode::FrameType t : types) mask_ |= Bit(t);
  }
  static constexpr FrameTypes All() {
    FrameTypes all;
    all.mask_ = (1u << decode::kFrameTypeCount) - 1;
    return all;
  }
  constexpr bool Has(decode::FrameType type) const { return (mask_ & Bit(type)) != 0; }
  constexpr bool operator==(const FrameTypes&) const = default;

 private:
  static constexpr unsigned Bit(decode::FrameType t) { return 1u << static_cast<unsigned>(t); }
  unsigned mask_ = 0;
};

/// Finds every intact frame once in the blocks of bytes pushed to it, each block with its
/// arrival time, and hands each frame, with its arrival and its type clock's fitted time, to
/// every sink registered for its type, in the order the sinks were added. For the receive tick
/// (a live line or a replay: each read is a block) and the capture reader (each block of the
/// capture with its time) alike; counters, rates, the analysis' collector, the magnetometer
/// session and the writers register as sinks.
///
/// The frames: at each position a frame of a known type with a right check is taken and the
/// scan goes on after it; any other byte is passed over (the frames of the frame CSV). They do
/// not depend on how the bytes are cut into blocks: a frame is handed on in the `Push` that
/// brings its last byte (none is held back once whole), and a cut frame's start (at most 23
/// bytes, with what follows it) waits for the next block. `Finish` ends the input; `Restart`
/// drops what waits and starts the clocks afresh (a seek, another port). Memory: a cut frame's
/// start and the seven clocks. For one thread; not copyable (sinks may hold on to it).
class FrameStream {
 public:
  /// Takes one frame. It may call `Stop`, `AddSink` and `RemoveSink`, not `Push`, `Finish` or
  /// `Restart`.
  using Sink = std::function<void(const Frame& frame)>;
  using SinkId = std::uint64_t;

  FrameStream() = default;
  FrameStream(const FrameStream&) = delete;
  FrameStream& operator=(const FrameStream&) = delete;

  /// Adds a sink for the frames of `types`; it is called from the next frame on. Returns its id
  /// for `RemoveSink` (never 0).
  SinkId AddSink(FrameTypes types, Sink sink);
  /// Removes a sink: it is called no more, also not for the rest of the frame being handed on.
  /// An unknown id does nothing.
  void RemoveSink(SinkId id);

  /// The next block of the stream, `bytes` arrived at `arrivalNs` (ns of a monotonic clock,
  /// never falling: see `FrameClock`). Hands on every frame whose last byte it brings. False
  /// when a sink called `Stop`.
  bool Push(std::span<const std::uint8_t> bytes, std::int64_t arrivalNs);
  /// The end of the input: a cut frame waiting is no frame, and the frames after its start are
  /// handed on now. The stream can go on afterwards (as after a cut line). False when a sink
  /// called `Stop`.
  bool Finish();
  /// Starts afresh: drops the bytes waiting and restarts every clock (no silence before the next
  /// frame, nor any ordering of times across it). The next byte pushed has offset `nextOffset`,
  /// or, without it, follows the bytes pushed so far.
  void Restart(std::optional<std::uint64_t> nextOffset = std::nullopt);
  /// Frames that end after stream offset `offset` are not given to the clocks: their `timeNs`
  /// is their arrival, and the clocks go on as if they had not come. For bytes whose arrival
  /// means nothing (a capture without times, or after a break in its times), so that no clock
  /// works for frames whose time nobody reads. Without it every frame is clocked.
  void SetUnclockedFrom(std::uint64_t offset) { unclockedFrom_ = offset; }
  /// From a sink: ends the `Push` or `Finish` under way after the current frame's sink calls
  /// (the sinks after the caller still get it). The rest of that block is not scanned, and the
  /// stream starts afresh as after `Restart()`.
  void Stop() { stopped_ = true; }

  /// The clock of a type: its rate, segment and gaps (see `ClockState`).
  const FrameClock& Clock(decode::FrameType type) const {
    return clocks_[static_cast<std::size_t>(type)];
  }
  /// The offset the next byte pushed will have.
  std::uint64_t NextOffset() const { return base_ + held_.size(); }
  /// Bytes waiting for the next block (a cut frame's start and what follows it).
  std::size_t HeldBytes() const { return held_.size(); }
  /// Frames of `type` whose check failed, since the stream was made (a `Restart` keeps them):
  /// a header and a known type byte, at a place the scan looked at (not inside an intact
  /// frame), with all the type's bytes there and a wrong check byte. A property of the scan,
  /// not of the frames handed on, so it is counted here, for the link counters.
  std::uint64_t FailedChecks(decode::FrameType type) const {
    return failed_[static_cast<std::size_t>(type)];
  }

 private:
  struct Entry {
    SinkId id = 0;
    FrameTypes types;
    Sink sink;
  };
  /// Scans `view` (starting at stream offset `base_`); with `end` a frame cut at its end is no
  /// frame. Returns where the scan stopped (the first byte that must wait), or nothing when a
  /// sink stopped it.
  std::optional<std::size_t> Scan(std::span<const std::uint8_t> view, bool end);
  /// The arrival of the block that holds stream offset `offset`.
  std::int64_t ArrivalOf(std::uint64_t offset);
  void Hand(const Frame& frame);
  void ApplySinkChanges();

  std::array<FrameClock, decode::kFrameTypeCount> clocks_{};
  std::array<std::uint64_t, decode::kFrameTypeCount> failed_{};
  std::vector<Entry> sinks_;
  std::vector<Entry> added_;  ///< sinks added during a call, joined after it
  SinkId nextId_ = 1;
  bool dispatching_ = false;
  bool removed_ = false;  ///< a sink was removed during a call
  bool stopped_ = false;
  std::vector<std::uint8_t> held_;  ///< bytes waiting, from stream offset `base_`
  std::uint64_t base_ = 0;
  std::uint64_t unclockedFrom_ = UINT64_MAX;  ///< frames ending after it go by the clocks
  /// Blocks the waiting bytes (and the block being scanned) came in: (end offset, arrival).
  std::vector<std::pair<std::uint64_t, std::int64_t>> blocks_;
};

}  // namespace tolvane::record
