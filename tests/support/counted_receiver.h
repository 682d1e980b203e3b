// The receive tick with the link counters, as the viewer counts a read: the receiver, the
// line's frame stream beside it, and the counters the stream's sink.
#pragma once

#include <cstdint>
#include <span>

#include "decode/link_counters.h"
#include "decode/readouts.h"
#include "decode/receive_tick.h"
#include "decode/sample_history.h"
#include "record/frame_stream.h"
#include "record/link_count.h"

namespace tolvane::testsupport {

struct CountedReceiver {
  CountedReceiver(decode::SampleHistory& history, decode::Readouts& readouts)
      : rx(history, readouts) {
    count.Attach(stream);
  }

  /// One tick's read at `nowMs`, to the receiver and, as its arrival, to the stream.
  void Receive(std::span<const std::uint8_t> bytes, std::uint32_t nowMs) {
    rx.Receive(bytes, nowMs);
    Count(bytes, nowMs);
  }
  /// A part of one read (see `Receiver::ReceivePart`).
  void ReceivePart(std::span<const std::uint8_t> bytes, bool last, std::uint32_t nowMs) {
    rx.ReceivePart(bytes, last, nowMs);
    Count(bytes, nowMs);
  }
  /// The port closes or changes, as the viewer ends its line.
  void EndLine() {
    rx.DropKeptBytes();
    count.EndLine();
    stream.Finish();
    stream.Restart();
  }

  decode::Receiver rx;
  decode::LinkCounters counters;
  record::FrameStream stream;
  record::LinkCount count{counters, &rx};

 private:
  void Count(std::span<const std::uint8_t> bytes, std::uint32_t nowMs) {
    count.BeginRead(bytes.size(), nowMs);
    stream.Push(bytes, std::int64_t{nowMs} * 1'000'000);
    count.EndRead();
  }
};

}  // namespace tolvane::testsupport
