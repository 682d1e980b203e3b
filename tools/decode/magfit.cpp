// Every Mag frame of a capture through the calibration's point buffer, then one fit.
#include "magfit.h"

#include "decode/frame_format.h"
#include "magcal/mag_session.h"

namespace tolvane::decodetool {

std::optional<std::string> MagFitJson(std::span<const std::uint8_t> bytes, std::string& error) {
  using decode::FrameType;
  magcal::MagSession session;
  std::size_t frames = 0;
  for (std::size_t p = 0; p < bytes.size();) {
    if (bytes[p] != decode::kFrameHeader) {
      ++p;
      continue;
    }
    const auto r = decode::RecogniseFrame(bytes, p);
    if (r.kind != decode::Recognition::Frame) {
      ++p;
      continue;
    }
    if (r.type == FrameType::Mag) {
      const std::uint8_t* f = bytes.data() + p + decode::kTripleOffset;
      session.AddRaw(static_cast<std::int16_t>(decode::DecodeInt16(f[0], f[1])),
                     static_cast<std::int16_t>(decode::DecodeInt16(f[2], f[3])),
                     static_cast<std::int16_t>(decode::DecodeInt16(f[4], f[5])));
      ++frames;
    }
    p += decode::FrameLength(r.type);
  }
  if (frames == 0) {
    error = "no magnetometer frames in the capture";
    return std::nullopt;
  }
  const magcal::MagResult& result = session.Refit();
  if (!result.ok) {
    error =
        "no calibration from " + std::to_string(frames) + " magnetometer frames: " + result.error;
    return std::nullopt;
  }
  return magcal::ResultJson(result);
}

}  // namespace tolvane::decodetool
