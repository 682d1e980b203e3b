// A line's bytes made from a fuzzer's input: raw runs mixed with frames whose check is right,
// some of them cut, so that the fuzz targets reach the decode paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/frame_format.h"
#include "fuzz_input.h"

namespace tolvane::fuzz {

/// Reads `in` to its end (or until `limit` bytes are made): each step is a raw run of bytes or
/// a frame of a chosen type with its check byte computed, left whole or cut short.
inline std::vector<std::uint8_t> LineBytes(Input& in, std::size_t limit = 20000) {
  using namespace tolvane::decode;
  std::vector<std::uint8_t> bytes;
  while (!in.Done() && bytes.size() < limit) {
    const std::uint8_t op = in.Byte();
    if (op % 3 == 0) {
      for (std::size_t n = in.Byte(); n > 0 && !in.Done(); --n) bytes.push_back(in.Byte());
    } else {
      const auto type = static_cast<FrameType>(in.Byte() % kFrameTypeCount);
      const std::size_t length = FrameLength(type);
      std::vector<std::uint8_t> frame(length);
      frame[0] = kFrameHeader;
      frame[1] = in.Byte();
      frame[2] = TypeByte(type);
      frame[3] = in.Byte();
      for (std::size_t k = kPayloadOffset; k < length; ++k) frame[k] = in.Byte();
      frame[kCheckOffset] = CheckByte(frame.data(), length);
      if (op % 3 == 2) frame.resize(in.Byte() % length);  // a cut frame
      bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
  }
  return bytes;
}

}  // namespace tolvane::fuzz
