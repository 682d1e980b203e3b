// The markers' and the link's channels of the live server.
#include "serve/live_events.h"

#include <memory>

#include "export/markers_mcap.h"
#include "record/markers.h"
#include "ros2/frame_messages.h"
#include "serve/channel.h"

namespace tolvane::serve {

namespace {

/// A channel fed by its owner, not by the frames.
class EventChannel final : public Channel {
 public:
  explicit EventChannel(ChannelInfo info) : info_(std::move(info)) {}
  const ChannelInfo& Info() const override { return info_; }
  bool Takes(decode::FrameType) const override { return false; }
  bool Take(const record::Frame&, std::uint64_t, bool, std::vector<std::uint8_t>&) override {
    return false;
  }

 private:
  ChannelInfo info_;
};

std::unique_ptr<Channel> Ros2EventChannel(ros2::TopicId id) {
  const ros2::Topic& t = ros2::TopicOf(id);
  return std::make_unique<EventChannel>(ChannelInfo{
      std::string(t.name), std::string(ros2::kMessageEncoding), std::string(t.schemaName),
      std::string(ros2::kSchemaEncoding), std::string(t.schemaText)});
}

}  // namespace

bool LinkSchedule::Due(std::uint32_t nowMs) {
  // Differences on the wrapping clock, read as signed: "not yet" is negative.
  if (nextMs_ && static_cast<std::int32_t>(nowMs - *nextMs_) < 0) return false;
  const bool late = nextMs_ && static_cast<std::int32_t>(nowMs - *nextMs_) >=
                                   static_cast<std::int32_t>(kPeriodMs);
  nextMs_ = (nextMs_ && !late ? *nextMs_ : nowMs) + kPeriodMs;
  return true;
}

LiveEvents::LiveEvents(ServerCore& core, std::string frameId)
    : core_(core), frameId_(std::move(frameId)) {
  markers_ = core_.AddChannel(Ros2EventChannel(ros2::TopicId::Marker));
  markersJson_ = core_.AddChannel(std::make_unique<EventChannel>(ChannelInfo{
      kMarkersJsonTopic, "json", "tolvane.Marker", "jsonschema", mcap::MarkerJsonSchema()}));
  link_ = core_.AddChannel(Ros2EventChannel(ros2::TopicId::LinkStatus));
}

void LiveEvents::Marker(std::int64_t frameNs, std::string_view text) {
  const std::uint64_t logTime = core_.LogTime(frameNs);
  if (core_.Subscribed(markers_)) {
    message_.clear();
    ros2::EncodeMarker({{ros2::TimeFromNs(static_cast<std::int64_t>(logTime)), frameId_}, text},
                       message_);
    core_.Publish(markers_, logTime, message_);
  }
  if (core_.Subscribed(markersJson_)) {
    const std::string json = record::MarkerJson({frameNs, std::string(text)});
    core_.Publish(markersJson_, logTime,
                  std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  }
}

void LiveEvents::Link(const decode::LinkCounters& counters, std::uint64_t logTimeNs) {
  if (!core_.Subscribed(link_)) return;
  message_.clear();
  ros2::EncodeLinkCounters(counters, static_cast<std::int64_t>(logTimeNs), frameId_, message_);
  core_.Publish(link_, logTimeNs, message_);
}

}  // namespace tolvane::serve
