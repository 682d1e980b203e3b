// tolvane-decode --magfit: the magnetometer calibration of a capture as one JSON object.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tolvane::decodetool {

/// Feeds every intact Mag frame of `bytes` to a calibration run and fits it. Returns the
/// result's JSON object; nothing when no fit can be made, with `error` one line saying why.
std::optional<std::string> MagFitJson(std::span<const std::uint8_t> bytes, std::string& error);

}  // namespace tolvane::decodetool
