// The frame types' rates for the MCAP log times of a capture without times, from --rate.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/capture_series.h"
#include "decode/frame_format.h"
#include "export/capture_mcap.h"

namespace tolvane::decodetool {

/// Frames per frame type, indexed by `decode::FrameType`.
using TypeCounts = std::array<std::uint64_t, decode::kFrameTypeCount>;
/// A rate per frame type, indexed by `decode::FrameType`.
using TypeRates = std::array<std::optional<mcap::FrameRate>, decode::kFrameTypeCount>;

/// Each frame type's rate from the rates given and the frame counts, the rates read as the
/// analysis reads them for its groups: a rate without a group goes to the type with the most
/// gyro, acc, angle or mag frames (the most frames of any type where there are none of these);
/// "gyro" to the Gyro frames, or the Combined frames where there are none; "gyro_combined" to
/// the Combined frames beside Gyro frames (acc and angle alike; Combined frames carry no mag).
/// Those are "given"; every other type with frames has its count against the given type with
/// the most frames ("counts": a capture is one recording, so every type spans its duration).
/// False with one line in `error` where a group given has no frames, or two groups given
/// different rates are the same frame type's.
bool FrameTypeRates(const TypeCounts& counts, const std::vector<analysis::GivenRate>& given,
                    TypeRates& out, std::string& error);

/// "Gyro 100 Hz (given), Mag 10 Hz (from its frame count)": the rates set (6 significant
/// digits), in frame type order.
std::string RatesText(const TypeRates& rates);

}  // namespace tolvane::decodetool
