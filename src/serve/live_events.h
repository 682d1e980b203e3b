// The live server's channels of what comes from no frame: the markers made while serving, and
// the link's counters once a second.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/link_counters.h"
#include "ros2/messages.h"
#include "serve/server_core.h"

namespace tolvane::serve {

/// The JSON twin of the markers' ROS 2 topic "/markers" (a topic carries one encoding).
inline constexpr const char* kMarkersJsonTopic = "/markers/json";

/// When the link's counters are due on "/link": at the first look, then once a period on a
/// millisecond clock that wraps at 2^32. After a pause longer than a period it is due at once
/// and then a period later, never several times to catch up. A plain class for its owner's tick.
class LinkSchedule {
 public:
  static constexpr std::uint32_t kPeriodMs = 1000;
  /// True when the counters are due at `nowMs`.
  bool Due(std::uint32_t nowMs);

 private:
  std::optional<std::uint32_t> nextMs_;
};

/// The markers' and the link's channels of one server: "/markers" (tolvane_msgs/msg/Marker,
/// cdr), `kMarkersJsonTopic` (tolvane.Marker, json: {"time_s":S,"text":"..."}) and "/link"
/// (tolvane_msgs/msg/LinkStatus, cdr), added after the channels already there. For the server's
/// one thread.
class LiveEvents {
 public:
  /// Adds the three channels to `core`, which must outlive this; `frameId` is the frame id of
  /// the messages' headers.
  explicit LiveEvents(ServerCore& core, std::string frameId = std::string(ros2::kDefaultFrameId));

  /// A marker made at `frameNs`, the moment on the stream's clock (the newest frame's fitted
  /// time live, the place in a replay), with the user's `text` (UTF-8, may be empty): on both
  /// markers channels, logged at `core.LogTime(frameNs)`; the cdr message is stamped with the
  /// log time, the JSON's "time_s" is `frameNs` in seconds like the frames' "time_s".
  void Marker(std::int64_t frameNs, std::string_view text);
  /// The link's `counters` on "/link", logged and stamped at `logTimeNs` (ns since 1970).
  void Link(const decode::LinkCounters& counters, std::uint64_t logTimeNs);

  std::uint32_t MarkersChannel() const { return markers_; }
  std::uint32_t MarkersJsonChannel() const { return markersJson_; }
  std::uint32_t LinkChannel() const { return link_; }

 private:
  ServerCore& core_;
  std::string frameId_;
  std::uint32_t markers_ = 0, markersJson_ = 0, link_ = 0;
  std::vector<std::uint8_t> message_;
};

}  // namespace tolvane::serve
