// The markers' channel of an MCAP export.
#include "export/markers_mcap.h"

#include <span>
#include <string>

namespace tolvane::mcap {

namespace {

constexpr const char* kMarkerSchema =
    R"({"title":"tolvane.Marker","description":"A moment the user marked in the recording",)"
    R"("type":"object","properties":{"time_s":{"type":"number","description":)"
    R"("seconds from the recording's start"},"text":{"type":"string","description":)"
    R"("what the user wrote, may be empty"}},"required":["time_s","text"]})";

}  // namespace

const char* MarkerJsonSchema() { return kMarkerSchema; }

bool WriteMarkersChannel(McapWriter& writer, const std::vector<record::Marker>& markers,
                         const std::function<std::uint64_t(std::int64_t)>& logTime) {
  if (markers.empty()) return writer.IsOpen();
  const std::uint16_t channel = writer.AddChannel(
      writer.AddSchema("tolvane.Marker", "jsonschema", MarkerJsonSchema()), kMarkersTopic, "json");
  for (const record::Marker& marker : markers) {
    const std::string json = record::MarkerJson(marker);
    const std::uint64_t t = logTime(marker.timeNs);
    if (!writer.WriteMessage(
            channel, t, t,
            std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()))) {
      return false;
    }
  }
  return true;
}

}  // namespace tolvane::mcap
