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
  /// Whether it takes frames of `type`.
  virtual bool Takes(decode::FrameType type) const = 0;
  /// Sees every frame of the types it takes, in stream order, subscribed or not (a message
  /// may carry the latest values of earlier frames). True, with the message in `out`
  /// (replaced), when the frame gives one; `logTimeNs` is its log time (ns since 1970, the
  /// frame's fitted time on the wall clock); `wanted` is false when no client subscribes, and
  /// then nothing need be encoded.
  virtual bool Take(const record::Frame& frame, std::uint64_t logTimeNs, bool wanted,
                    std::vector<std::uint8_t>& out) = 0;
};

/// The JSON channels of today's MCAP export, one per frame type: topic "/frames/<Type>",
/// encoding "json", schema "tolvane.<Type>" (jsonschema), each frame's message
/// {"offset":N,"time_s":S,...} with "time_s" the frame's fitted time from the line's start.
std::vector<std::unique_ptr<Channel>> JsonFrameChannels();

/// The ROS 2 channels, one per topic a frame gives (see `ros2::FrameMessages`: "/imu", "/tf",
/// "/imu/mag", "/pressure", "/temperature", "/altitude"): encoding "cdr", schema encoding
/// "ros2msg", header stamps the messages' log times. They share one `ros2::FrameMessages`, so
/// an Imu message carries the latest angles, rates and accelerations of the frames before it.
std::vector<std::unique_ptr<Channel>> Ros2Channels(const std::string& frameId = "imu");

}  // namespace tolvane::serve
