// A frame's JSON message and schema, from the frame CSV's columns.
#include "export/frame_json.h"

#include <array>
#include <vector>

#include "decode/csv.h"
#include "decode/link_counters.h"
#include "decode/readouts.h"

namespace tolvane::mcap {

namespace {

/// The value columns a frame of `type` carries.
std::vector<std::size_t> ColumnsOf(decode::FrameType type) {
  std::array<std::uint8_t, decode::kMaxFrameLength> zeros{};
  const decode::FrameValues values = decode::DecodeFrameValues(type, zeros.data());
  std::vector<std::size_t> columns;
  for (std::size_t c = 0; c < values.size(); ++c) {
    if (values[c]) columns.push_back(c);
  }
  return columns;
}

}  // namespace

std::string FrameJsonSchema(decode::FrameType type, bool timed, bool timeRequired) {
  const char* const* names = decode::FrameValueNames();
  std::string s =
      std::string(R"({"title":"tolvane.)") + decode::FrameTypeLabel(type) +
      R"(","description":"One )" + decode::FrameTypeLabel(type) +
      R"( frame of the module, its values in the readouts' units (the unit ends each name))"
      R"(","type":"object","properties":{"offset":{"type":"integer",)"
      R"("description":"byte offset of the frame's header in the capture"})";
  std::string required = R"("offset")";
  if (timed) {
    s += R"(,"time_s":{"type":"number","description":"seconds from the recording's start"})";
    if (timeRequired) required += R"(,"time_s")";
  }
  for (const std::size_t c : ColumnsOf(type)) {
    s += std::string(",\"") + names[c] + R"(":{"type":"number"})";
    required += std::string(",\"") + names[c] + "\"";
  }
  s += "},\"required\":[" + required + "]}";
  return s;
}

void AppendFrameJson(std::string& out, std::uint64_t offset, decode::FrameType type,
                     const std::uint8_t* frame, std::optional<std::int64_t> timeNs) {
  const char* const* names = decode::FrameValueNames();
  out += "{\"offset\":" + std::to_string(offset);
  if (timeNs) out += ",\"time_s\":" + decode::FormatSeconds(*timeNs);
  const decode::FrameValues values = decode::DecodeFrameValues(type, frame);
  for (std::size_t c = 0; c < values.size(); ++c) {
    if (!values[c]) continue;
    out += ",\"";
    out += names[c];
    out += "\":";
    decode::AppendGeneral(out, *values[c], '.');
  }
  out += '}';
}

}  // namespace tolvane::mcap
