// Every Mag frame of a capture through the calibration's point buffer, then one robust fit.
#include "magfit.h"

#include <algorithm>

#include "decode/frame_format.h"
#include "magcal/mag_session.h"
#include "record/capture_reader.h"

namespace tolvane::decodetool {

std::optional<std::string> MagFitJson(record::CaptureReader& reader, std::string& error) {
  magcal::MagSession session;
  std::uint64_t frames = 0;
  double time = 0.0;  // seconds
  const record::WalkEnd end = record::WalkFrames(reader, [&](const record::CaptureFrame& frame) {
    if (frame.type != decode::FrameType::Mag) return true;
    const std::uint8_t* f = frame.bytes.data() + decode::kTripleOffset;
    // The halves of the session go by the frames' fitted times where the capture has them,
    // else by the order of the frames (which is also theirs where the times stop).
    if (frame.timeNs) {
      time = std::max(time, static_cast<double>(*frame.timeNs) * 1e-9);
    } else {
      time += 1e-9;
    }
    session.AddRaw(static_cast<std::int16_t>(decode::DecodeInt16(f[0], f[1])),
                   static_cast<std::int16_t>(decode::DecodeInt16(f[2], f[3])),
                   static_cast<std::int16_t>(decode::DecodeInt16(f[4], f[5])), time);
    ++frames;
    return true;
  });
  if (end == record::WalkEnd::ReadError) {
    error = reader.Error();
    return std::nullopt;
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
