// The link counters taken from the frame stream.
#include "record/link_count.h"

namespace tolvane::record {

void LinkCount::Attach(FrameStream& stream) {
  Detach();
  stream_ = &stream;
  sink_ = stream.AddSink(FrameTypes::All(), [this](const Frame& frame) { Take(frame); });
  if (receiver_) rowsSeen_ = {receiver_->ByteCountRows(), receiver_->TimeRows()};
}

void LinkCount::Detach() {
  if (stream_) stream_->RemoveSink(sink_);
  stream_ = nullptr;
  reading_ = false;
  sink_ = 0;
}

void LinkCount::Take(const Frame& frame) {
  if (lineEnded_) return;
  ++counters_.framesIntact[static_cast<std::size_t>(frame.type)];
  counters_.frameBytes += frame.bytes.size();
  frameBytes_ += frame.bytes.size();
  intact_ = true;
}

void LinkCount::BeginRead(std::size_t size, std::uint32_t nowMs) {
  if (!stream_) return;
  lineEnded_ = false;
  reading_ = true;
  intact_ = false;
  nowMs_ = nowMs;
  size_ = size;
  frameBytes_ = 0;
  heldBefore_ = PendingBytes();
  counters_.bytesReceived += size;
  if (size > 0) counters_.lastBytesMs = nowMs;
  for (std::size_t t = 0; t < decode::kFrameTypeCount; ++t)
    failedBefore_[t] = stream_->FailedChecks(static_cast<decode::FrameType>(t));
}

void LinkCount::EndRead() {
  if (!reading_ || !stream_) return;
  reading_ = false;
  if (intact_) counters_.lastIntactMs = nowMs_;
  for (std::size_t t = 0; t < decode::kFrameTypeCount; ++t) {
    counters_.framesFailed[t] +=
        stream_->FailedChecks(static_cast<decode::FrameType>(t)) - failedBefore_[t];
  }
  // Every byte of the read, and every byte that waited before it, is now in an intact frame,
  // still waiting, or in no frame.
  counters_.noFrameBytes += heldBefore_ + size_ - frameBytes_ - PendingBytes();
  if (receiver_) {
    counters_.byteCountRows += receiver_->ByteCountRows() - rowsSeen_[0];
    counters_.timeRows += receiver_->TimeRows() - rowsSeen_[1];
    rowsSeen_ = {receiver_->ByteCountRows(), receiver_->TimeRows()};
  }
}

void LinkCount::EndLine() {
  if (!stream_ || lineEnded_) return;  // the waiting bytes are placed once
  EndRead();
  lineEnded_ = true;
  counters_.noFrameBytes += PendingBytes();
}

}  // namespace tolvane::record
