// Every Mag frame of a capture through the calibration's point buffer, then one fit.
#include "magfit.h"

#include "magcal/mag_session.h"

namespace tolvane::decodetool {

std::optional<std::string> MagFitJson(std::span<const std::uint8_t> bytes, std::string& error) {
  magcal::MagSession session;
  std::uint64_t frames = 0;
  session.AddMagFrames(bytes, frames);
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
