// A capture's markers in an MCAP file: the "/markers" topic, one JSON message per marker.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "export/mcap_writer.h"
#include "record/markers.h"

namespace tolvane::mcap {

/// The topic of the markers.
inline constexpr const char* kMarkersTopic = "/markers";

/// The JSON schema (jsonschema) of a marker's message, schema name "tolvane.Marker".
const char* MarkerJsonSchema();

/// Adds the channel "/markers" (message encoding "json", schema "tolvane.Marker" in
/// "jsonschema") to `writer` and writes each of `markers` on it as {"time_s":S,"text":"..."},
/// logged and published at `logTime(marker.timeNs)`. Writes nothing, not even the channel,
/// without markers. False on a write error (`writer.Error()` says why).
bool WriteMarkersChannel(McapWriter& writer, const std::vector<record::Marker>& markers,
                         const std::function<std::uint64_t(std::int64_t)>& logTime);

}  // namespace tolvane::mcap
