// The JSON channels: one per frame type, the MCAP export's messages and schemas.
#include "decode/link_counters.h"
#include "export/frame_json.h"
#include "serve/channel.h"

namespace tolvane::serve {

namespace {

class JsonFrameChannel final : public Channel {
 public:
  explicit JsonFrameChannel(decode::FrameType type) : type_(type) {
    const std::string label = decode::FrameTypeLabel(type);
    info_ = {"/frames/" + label, "json", "tolvane." + label, "jsonschema",
             mcap::FrameJsonSchema(type, true, true)};
  }
  const ChannelInfo& Info() const override { return info_; }
  bool Takes(decode::FrameType type) const override { return type == type_; }
  bool Take(const record::Frame& frame, std::uint64_t, bool wanted,
            std::vector<std::uint8_t>& out) override {
    if (!wanted) return false;
    text_.clear();
    mcap::AppendFrameJson(text_, frame.offset, frame.type, frame.bytes.data(), frame.timeNs);
    out.assign(text_.begin(), text_.end());
    return true;
  }

 private:
  decode::FrameType type_;
  ChannelInfo info_;
  std::string text_;
};

}  // namespace

std::vector<std::unique_ptr<Channel>> JsonFrameChannels() {
  std::vector<std::unique_ptr<Channel>> channels;
  for (std::size_t t = 0; t < decode::kFrameTypeCount; ++t) {
    channels.push_back(std::make_unique<JsonFrameChannel>(static_cast<decode::FrameType>(t)));
  }
  return channels;
}

}  // namespace tolvane::serve
