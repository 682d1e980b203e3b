// tolvane-decode --magfit: the magnetometer calibration of a capture as one JSON object.
#pragma once

#include <optional>
#include <string>

namespace tolvane::record {
class CaptureReader;
}

namespace tolvane::decodetool {

/// Feeds every intact Mag frame of the capture (read block by block, in constant memory) to a
/// calibration run and fits it. Returns the result's JSON object; nothing when no fit can be
/// made, with `error` one line saying why.
std::optional<std::string> MagFitJson(record::CaptureReader& reader, std::string& error);

}  // namespace tolvane::decodetool
