// A frame as the JSON message and JSON schema the MCAP export and the live server both carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "decode/frame_format.h"

namespace tolvane::mcap {

/// The JSON schema of a frame type's messages ("tolvane.<Type>"): "offset", with `timed` a
/// "time_s" (required with `timeRequired`), and the frame CSV's value columns of the type.
std::string FrameJsonSchema(decode::FrameType type, bool timed, bool timeRequired);

/// Appends the message of one frame to `out`: {"offset":N,"time_s":S,<the CSV's value columns
/// of its type>} in the CSV's units and number text; "time_s" only with `timeNs` (ns from the
/// recording's start). `frame` holds the whole frame of `type`.
void AppendFrameJson(std::string& out, std::uint64_t offset, decode::FrameType type,
                     const std::uint8_t* frame, std::optional<std::int64_t> timeNs);

}  // namespace tolvane::mcap
