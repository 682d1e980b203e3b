// The ROS 2 channels: the frames as CDR messages, one channel per topic.
#include <memory>

#include "ros2/frame_messages.h"
#include "ros2/messages.h"
#include "serve/channel.h"

namespace tolvane::serve {

namespace {

/// The frames to messages state every ROS 2 channel shares.
struct Ros2Source {
  explicit Ros2Source(ros2::FrameMessageOptions options) : messages(std::move(options)) {}
  ros2::FrameMessages messages;
};

class Ros2Channel final : public Channel {
 public:
  Ros2Channel(ros2::TopicId topic, std::shared_ptr<Ros2Source> source)
      : topic_(topic), source_(std::move(source)) {
    const ros2::Topic& t = ros2::TopicOf(topic);
    info_ = {std::string(t.name), std::string(ros2::kMessageEncoding), std::string(t.schemaName),
             std::string(ros2::kSchemaEncoding), std::string(t.schemaText)};
  }
  const ChannelInfo& Info() const override { return info_; }
  bool Takes(decode::FrameType type) const override {
    for (const ros2::TopicId t : ros2::FrameMessages::TopicsOf(type)) {
      if (t == topic_) return true;
    }
    return false;
  }
  bool Take(const record::Frame& frame, std::uint64_t logTimeNs, bool wanted,
            std::vector<std::uint8_t>& out) override {
    // Every channel of the frame's topics takes it into the shared state: taking a frame twice
    // leaves the state as taking it once.
    source_->messages.Take(frame.type, frame.bytes.data());
    if (!wanted) return false;
    out.clear();
    source_->messages.Encode(topic_, static_cast<std::int64_t>(logTimeNs), out);
    return true;
  }

 private:
  ros2::TopicId topic_;
  std::shared_ptr<Ros2Source> source_;
  ChannelInfo info_;
};

}  // namespace

std::vector<std::unique_ptr<Channel>> Ros2Channels(const std::string& frameId) {
  ros2::FrameMessageOptions options;
  options.frameId = frameId;
  auto source = std::make_shared<Ros2Source>(std::move(options));
  std::vector<std::unique_ptr<Channel>> channels;
  for (std::size_t i = 0; i < ros2::kTopicCount; ++i) {
    const auto topic = static_cast<ros2::TopicId>(i);
    // The link's counters come from no frame: that topic is not served.
    bool fromFrames = false;
    for (std::size_t t = 0; t < decode::kFrameTypeCount; ++t) {
      for (const ros2::TopicId of :
           ros2::FrameMessages::TopicsOf(static_cast<decode::FrameType>(t))) {
        fromFrames = fromFrames || of == topic;
      }
    }
    if (fromFrames) channels.push_back(std::make_unique<Ros2Channel>(topic, source));
  }
  return channels;
}

}  // namespace tolvane::serve
