// Frame recognition and the check byte.
#include "decode/frame_format.h"

namespace tolvane::decode {

std::optional<FrameType> FrameTypeFromByte(std::uint8_t typeByte) {
  const std::uint8_t entry = kFrameTypeTable[typeByte];
  if (entry == 0) return std::nullopt;
  return static_cast<FrameType>(entry - 1);
}

std::uint8_t CheckByte(const std::uint8_t* frame, std::size_t length) {
  std::uint8_t x = 0;
  for (std::size_t k = kPayloadOffset; k < length; ++k) x ^= frame[k];
  return x;
}

RecognitionResult RecogniseFrame(std::span<const std::uint8_t> bytes, std::size_t pos) {
  RecognitionResult result;
  if (pos >= bytes.size() || bytes[pos] != kFrameHeader) return result;
  if (pos + kTypeOffset >= bytes.size()) {
    result.kind = Recognition::Incomplete;
    return result;
  }
  const auto type = FrameTypeFromByte(bytes[pos + kTypeOffset]);
  if (!type) return result;
  result.type = *type;
  const std::size_t length = FrameLength(*type);
  if (bytes.size() - pos < length) {
    result.kind = Recognition::Incomplete;
    return result;
  }
  const std::uint8_t* frame = bytes.data() + pos;
  result.kind =
      CheckByte(frame, length) == frame[kCheckOffset] ? Recognition::Frame : Recognition::NotAFrame;
  return result;
}

}  // namespace tolvane::decode
