// The frame CSV of a whole byte sequence, found by the plainest walk there is: the reference
// the frame stream, the capture reader and the analysis' series are checked against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/csv.h"
#include "decode/frame_format.h"

namespace tolvane::testsupport {

/// A header line, then one line per intact frame in `bytes` (`decode::FrameCsvLine`): at each
/// position a frame of a known type with a right check is taken and the walk goes on after it;
/// any other byte is passed over. Returns false when `sink` stopped it.
inline bool WriteFrameCsv(std::span<const std::uint8_t> bytes, const decode::CsvLineSink& sink) {
  if (!sink(decode::FrameCsvHeader())) return false;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const decode::RecognitionResult r = decode::RecogniseFrame(bytes, pos);
    if (r.kind != decode::Recognition::Frame) {
      ++pos;
      continue;
    }
    if (!sink(decode::FrameCsvLine(pos, r.type, bytes.data() + pos))) return false;
    pos += decode::FrameLength(r.type);
  }
  return true;
}

}  // namespace tolvane::testsupport
