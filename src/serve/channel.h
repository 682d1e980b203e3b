// A channel of the live server: what it advertises, which frames it takes and how it makes a
// message of one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "record/frame_stream.h"

namespace tolvane::serve {

/// What a channel advertises to the clients.
struct ChannelInfo {
  std::string topic;           ///< "/frames/Gyro", "/imu"
  std::string encoding;        ///< the messages' encoding: "json", "cdr"
  std::string schemaName;      ///< "tolvane.Gyro", "sensor_msgs/msg/Imu"
  std::string schemaEncoding;  ///< "jsonschema", "ros2msg"
  std::string schema;          ///< the schema's text
};

/// One channel: a topic whose messages are made from the frames of the stream. For the
/// server's one thread.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual const ChannelInfo& Info() const = 0;
  /// The frame types it makes messages of.
  virtual record::FrameTypes Types() const = 0;
  /// Sees every frame of `Types()` in stream order, subscribed or not (a message may need
  /// the latest frame of another type). True, with the message in `out` (replaced), when the
  /// frame gives one; `wanted` is false when no client subscribes, and then nothing need be
  /// encoded.
  virtual bool Take(const record::Frame& frame, bool wanted, std::vector<std::uint8_t>& out) = 0;
};

/// The JSON channels of today's MCAP export, one per frame type: topic "/frames/<Type>",
/// encoding "json", schema "tolvane.<Type>" (jsonschema), each frame's message
/// {"offset":N,"time_s":S,...} with "time_s" the frame's fitted time from the line's start.
std::vector<std::unique_ptr<Channel>> JsonFrameChannels();

}  // namespace tolvane::serve
