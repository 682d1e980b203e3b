// A capture's export to MCAP: the frame walk's frames and the raw blocks as JSON messages.
#include "export/capture_mcap.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "decode/csv.h"
#include "decode/link_counters.h"
#include "decode/readouts.h"
#include "export/frame_json.h"
#include "export/markers_mcap.h"
#include "export/mcap_writer.h"
#include "record/capture_reader.h"
#include "record/link_count.h"
#include "version/version.h"

namespace tolvane::mcap {

namespace {

using decode::FrameType;

constexpr std::size_t kPieceBytes = 1 << 16;

std::string Base64(std::span<const std::uint8_t> data) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < data.size()) {
    const bool two = i + 1 < data.size();
    const std::uint32_t v = (data[i] << 16) | (two ? data[i + 1] << 8 : 0);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += two ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

constexpr const char* kRawSchema =
    R"({"title":"tolvane.RawBlock","description":"Bytes as read from the line, in order",)"
    R"("type":"object","properties":{"offset":{"type":"integer","description":)"
    R"("byte offset of the block's first byte in the capture"},"size":{"type":"integer",)"
    R"("description":"bytes in the block"},"data":{"type":"string","contentEncoding":"base64"}},)"
    R"("required":["offset","size","data"]})";

/// The log time of a type's frame `index` (from 0) at `hz`, in ns from 0 s; saturates at the
/// top of int64.
std::uint64_t RateTimeNs(std::uint64_t index, double hz) {
  const double ns = static_cast<double>(index) * 1e9 / hz;
  constexpr double kTop = 9.2e18;  // below 2^63 − 1, which a double does not hold exactly
  return ns < kTop ? static_cast<std::uint64_t>(std::llround(ns)) : INT64_MAX;
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

CaptureExportResult ExportCaptureToMcap(const std::string& capturePath, const std::string& mcapPath,
                                        const CaptureExportOptions& options,
                                        const ExportProgress& progress) {
  CaptureExportResult result;
  result.profile = options.profile;
  record::CaptureReader reader;
  if (!reader.Open(capturePath)) {
    result.error = reader.Error();
    return result;
  }
  if (!reader.HasTimes()) result.note = reader.TimesNote();
  if (reader.TimesBroken()) result.note = reader.TimesBreakNote();
  // The markers beside the capture; a broken markers file is left out, and said.
  const record::MarkersRead markers =
      record::ReadMarkersFile(record::MarkersPathOf(reader.BytesPath()));
  if (!markers.error.empty()) result.markersNote = "markers left out: " + markers.error;
  // Compared by device and inode of what is open: standard input's file is found too.
  std::vector<record::InputFile> inputs = reader.FilesInUse("the capture being exported");
  inputs.insert(inputs.end(), options.inputsInUse.begin(), options.inputsInUse.end());
  const bool ros2 = options.profile == Profile::Ros2;
  McapWriter writer;
  writer.SetZstdLevel(options.zstdLevel);
  writer.SetCompressionThreads(options.compressionThreads);
  if (!writer.Open(mcapPath, ros2 ? "ros2" : "", std::string("tolvane ") + kVersion,
                   options.chunkBytes, inputs, options.compression)) {
    result.error = writer.Error();
    return result;
  }
  const bool timed = reader.HasTimes();
  const bool broken = reader.TimesBroken();
  // Without times, frames at the rates given where there are any (a rate must be above 0).
  std::array<std::optional<double>, decode::kFrameTypeCount> rateHz{};
  bool rated = false;
  for (std::size_t i = 0; i < decode::kFrameTypeCount; ++i) {
    const auto& rate = options.rates[i];
    if (timed || !rate || !(rate->hz > 0) || !std::isfinite(rate->hz)) continue;
    rateHz[i] = rate->hz;
    rated = true;
  }
  // Where the log times come from, for a reader to tell a recording's clock from line-rate
  // positions.
  std::map<std::string, std::string> source;
  if (timed) {
    source = {{"source", "times"},
              {"log_time", "the recording's wall-clock start plus each frame's fitted time"}};
    if (broken) {
      source["times_end_byte"] = std::to_string(reader.TimesEndByte());
      source["after_times_end"] = "line-rate";
    }
  } else if (rated) {
    std::string hz, from;
    for (std::size_t i = 0; i < decode::kFrameTypeCount; ++i) {
      const auto& rate = options.rates[i];
      if (!rateHz[i]) continue;
      const std::string label = decode::FrameTypeLabel(static_cast<FrameType>(i));
      hz += (hz.empty() ? "{\"" : ",\"") + label + "\":" + decode::FormatGeneral(rate->hz, '.');
      from += (from.empty() ? "{\"" : ",\"") + label + "\":\"" + rate->source + "\"";
    }
    source = {{"source", "given-rates"},
              {"rates_hz", hz + "}"},
              {"rate_sources", from + "}"},
              {"line_rate_baud", std::to_string(options.lineRate)},
              {"log_time",
               "from 0 s: a frame type's k-th frame (k from 0) at k / its rate, a raw block at the "
               "latest frame it completes, a type without a rate at its place on a line without "
               "pauses; not a wall-clock time"}};
  } else {
    source = {{"source", "line-rate"},
              {"line_rate_baud", std::to_string(options.lineRate)},
              {"log_time",
               "from 0 s at the capture's first byte: each message's end on a line without pauses, "
               "not a wall-clock time"}};
  }
  writer.AddMetadata(kTimeSourceMetadata, source);
  if (ros2) writer.AddMetadata(kRosbag2Metadata, {{"ROS_DISTRO", kRosDistro}});
  const std::int64_t wallStart = timed ? reader.WallStartNs() : 0;
  // The wall start from the file may be anything: the sum saturates, and before 1970 is 0.
  const auto logTime = [&](std::int64_t ns) -> std::uint64_t {
    std::int64_t t;
    if (__builtin_add_overflow(wallStart, ns, &t)) return ns > 0 ? INT64_MAX : 0;
    return static_cast<std::uint64_t>(t < 0 ? 0 : t);
  };
  // After a break, bytes without a time follow the last time at the line rate.
  const std::uint64_t timesEnd = reader.TimesEndByte();
  const std::int64_t timesEndNs = reader.DurationNs();
  const std::uint32_t afterRate = reader.LineRate() ? reader.LineRate() : options.lineRate;
  const auto afterTime = [&](std::uint64_t end) -> std::uint64_t {
    const std::int64_t more = record::LineTimeNs(end > timesEnd ? end - timesEnd : 0, afterRate);
    std::int64_t ns;
    if (__builtin_add_overflow(timesEndNs, more, &ns)) ns = INT64_MAX;
    return logTime(ns);
  };
  const std::uint16_t rawChannel =
      ros2
          ? 0
          : writer.AddChannel(
                writer.AddSchema("tolvane.RawBlock", "jsonschema", kRawSchema), "/raw", "json",
                {{"line_rate_baud", std::to_string(timed ? reader.LineRate() : options.lineRate)}});
  ros2::FrameMessages messages(options.ros2);
  std::array<std::optional<std::uint16_t>, ros2::kTopicCount> topics{};
  const auto topicChannel = [&](ros2::TopicId id) {
    auto& channel = topics[static_cast<std::size_t>(id)];
    if (!channel) {
      const ros2::Topic& topic = ros2::TopicOf(id);
      channel = writer.AddChannel(
          writer.AddSchema(std::string(topic.schemaName), std::string(ros2::kSchemaEncoding),
                           std::string(topic.schemaText)),
          std::string(topic.name), std::string(ros2::kMessageEncoding),
          {{kOfferedQosProfilesKey, ""}});
    }
    return *channel;
  };
  // The ros2 profile's messages of a frame, stamped with its log time.
  const auto writeRos2 = [&](const record::CaptureFrame& f, std::uint64_t t) {
    for (const ros2::TopicId id : messages.Take(f.type, f.bytes.data())) {
      if (!writer.WriteMessageWith(topicChannel(id), t, t, [&](std::vector<std::uint8_t>& c) {
            messages.Encode(id, static_cast<std::int64_t>(t), c);
          }))
        return false;
    }
    return true;
  };
  // The ros2 profile's "/link" totals.
  decode::LinkCounters counters;
  std::array<std::optional<std::uint16_t>, decode::kFrameTypeCount> channels{};
  std::string json;
  // The latest log time of a frame so far: a raw message's log time where frames are rated.
  std::uint64_t latestFrame = 0;
  const auto onFrame = [&](const record::CaptureFrame& f) {
    const std::uint64_t end = f.offset + f.bytes.size();
    std::uint64_t& index = result.frames[static_cast<std::size_t>(f.type)];
    const auto& hz = rateHz[static_cast<std::size_t>(f.type)];
    const std::uint64_t t =
        f.timeNs ? logTime(*f.timeNs)
        : timed  ? afterTime(end)
        : hz     ? RateTimeNs(index, *hz)
                 : static_cast<std::uint64_t>(record::LineTimeNs(end, options.lineRate));
    ++index;
    latestFrame = std::max(latestFrame, t);
    if (ros2) return writeRos2(f, t);
    auto& channel = channels[static_cast<std::size_t>(f.type)];
    if (!channel) {
      const std::string label = decode::FrameTypeLabel(f.type);
      channel =
          writer.AddChannel(writer.AddSchema("tolvane." + label, "jsonschema",
                                             FrameJsonSchema(f.type, timed, timed && !broken)),
                            "/frames/" + label, "json");
    }
    json.clear();
    AppendFrameJson(json, f.offset, f.type, f.bytes.data(), f.timeNs);
    return writer.WriteMessage(*channel, t, t, Bytes(json));
  };

  record::FrameScanner scanner(&reader);
  record::LinkCount link(counters);  // the "/link" totals: a sink of the scanner's frame stream
  if (ros2) link.Attach(scanner.Frames());
  std::vector<std::uint8_t> piece(std::max<std::size_t>(kPieceBytes, options.rawBytes));
  std::uint64_t at = 0;
  const std::uint64_t total = reader.Size();
  const auto fail = [&](const std::string& error) {
    writer.Discard();
    result.error = error;
    result.end = CaptureExportResult::End::Failed;
    return result;
  };
  // Reads [at, at + want) (less at the end), writes it as one raw message at `timeNs` and scans
  // it; 0 at the end of the bytes.
  const auto emit = [&](std::size_t want, bool hasTime, std::int64_t timeNs) -> std::size_t {
    std::size_t got = 0;
    while (got < want) {
      const std::size_t n = reader.Read(at + got, std::span(piece.data() + got, want - got));
      if (n == 0) break;
      got += n;
    }
    if (got == 0) return 0;
    const std::span<const std::uint8_t> bytes(piece.data(), got);
    if (ros2) {
      at += got;
      link.BeginRead(got, 0);
      const bool going = scanner.Push(bytes, false, onFrame);
      link.EndRead();
      return going ? got : 0;
    }
    // Rated frames are found first: the raw message takes the latest of their times.
    if (rated && !scanner.Push(bytes, false, onFrame)) return 0;
    const std::uint64_t t =
        hasTime ? logTime(timeNs)
        : timed ? afterTime(at + got)
        : rated ? latestFrame
                : static_cast<std::uint64_t>(record::LineTimeNs(at + got, options.lineRate));
    const std::string raw = "{\"offset\":" + std::to_string(at) +
                            ",\"size\":" + std::to_string(got) + ",\"data\":\"" + Base64(bytes) +
                            "\"}";
    if (!writer.WriteMessage(rawChannel, t, t, Bytes(raw))) return 0;
    ++result.rawMessages;
    at += got;
    if (!rated && !scanner.Push(bytes, false, onFrame)) return 0;
    return got;
  };
  const auto checkAfter = [&]() -> std::optional<CaptureExportResult> {
    if (!reader.Error().empty()) return fail(reader.Error());
    if (!writer.IsOpen()) return fail(writer.Error());
    if (progress && !progress(at, total)) {
      writer.Discard();
      result.end = CaptureExportResult::End::Cancelled;
      return result;
    }
    return std::nullopt;
  };

  if (timed && ros2 && reader.BlockCount() > 0) {
    // No raw messages: the pieces run across the blocks, up to the last block's end.
    const std::uint64_t end = reader.Block(reader.BlockCount() - 1).end;
    while (at < end) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, end - at));
      if (emit(want, true, 0) == 0) {
        if (auto r = checkAfter()) return *r;
        return fail("'" + reader.BytesPath() + "' ended before its times did");
      }
      if (auto r = checkAfter()) return *r;
    }
  } else if (timed) {
    for (std::size_t i = 0; i < reader.BlockCount(); ++i) {
      const record::CaptureBlock block = reader.Block(i);
      while (at < block.end) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, block.end - at));
        if (emit(want, true, block.timeNs) == 0) {
          if (auto r = checkAfter()) return *r;
          return fail("'" + reader.BytesPath() + "' ended before its times did");
        }
        if (auto r = checkAfter()) return *r;
      }
    }
  }
  // Bytes after the last block take its time, unless the times break: then, as without times,
  // pieces timed by the line rate (after the last time).
  const std::int64_t tailTime = timed ? reader.DurationNs() : 0;
  const bool tailTimed = timed && !broken;
  // (The ros2 profile has no raw messages to size the pieces.)
  const std::size_t tailPiece =
      tailTimed || ros2 ? kPieceBytes : std::max<std::size_t>(options.rawBytes, 1);
  while (emit(tailPiece, tailTimed, tailTime) > 0) {
    if (auto r = checkAfter()) return *r;
  }
  if (auto r = checkAfter()) return *r;
  // Bytes that wait for the rest of a frame at the end never became one.
  if (ros2) link.EndLine();
  scanner.Push({}, true, onFrame);
  if (ros2) {
    const std::uint16_t link = topicChannel(ros2::TopicId::LinkStatus);
    writer.WriteMessageWith(link, latestFrame, latestFrame, [&](std::vector<std::uint8_t>& c) {
      ros2::EncodeLinkCounters(counters, static_cast<std::int64_t>(latestFrame),
                               options.ros2.frameId, c);
    });
    for (const record::Marker& marker : markers.markers) {
      const std::uint64_t t = logTime(marker.timeNs);
      const ros2::MarkerMessage m{
          {ros2::TimeFromNs(static_cast<std::int64_t>(t)), options.ros2.frameId}, marker.text};
      writer.WriteMessageWith(topicChannel(ros2::TopicId::Marker), t, t,
                              [&](std::vector<std::uint8_t>& c) { ros2::EncodeMarker(m, c); });
    }
    if (!writer.IsOpen()) return fail(writer.Error());
  } else if (!WriteMarkersChannel(writer, markers.markers, logTime)) {
    return fail(writer.Error());
  }
  result.markers = markers.markers.size();
  if (!writer.Close()) return fail(writer.Error());
  result.messages = writer.MessageCount();
  result.end = CaptureExportResult::End::Done;
  return result;
}

}  // namespace tolvane::mcap
