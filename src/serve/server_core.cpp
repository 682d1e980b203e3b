// The live server's protocol: channel table, subscriptions, queues and the JSON it speaks.
#include "serve/server_core.h"

#include <algorithm>
#include <chrono>

#include "serve/json_value.h"

namespace tolvane::serve {

namespace {

constexpr std::size_t kDataHeader = 1 + 4 + 8;  // opcode, subscription id, log time

void PutLe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t SubscriptionOf(const std::string& data) {
  std::uint32_t id = 0;
  for (int i = 0; i < 4; ++i)
    id |= std::uint32_t{static_cast<unsigned char>(data[1 + i])} << (8 * i);
  return id;
}

/// A client's text, shortened and kept to printable ASCII, to name it in a status.
std::string Quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text.substr(0, 40)) {
    out += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  if (text.size() > 40) out += "...";
  return out + "'";
}

}  // namespace

ServerCore::ServerCore(std::string name, QueueLimits limits)
    : name_(std::move(name)), limits_(limits) {
  sessionId_ = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
}

std::uint32_t ServerCore::AddChannel(std::unique_ptr<Channel> channel) {
  infos_.push_back(channel->Info());
  channels_.push_back(std::move(channel));
  subscribers_.push_back(0);
  const std::size_t index = channels_.size() - 1;
  for (auto& [id, client] : clients_) QueueText(client, AdvertiseJson(index));
  return static_cast<std::uint32_t>(channels_.size());
}

record::FrameTypes ServerCore::Types() const {
  // The channels between them take nearly every type; OnFrame passes over the others.
  return channels_.empty() ? record::FrameTypes{} : record::FrameTypes::All();
}

ServerCore::ClientId ServerCore::Connect(std::string peer, std::string subprotocol) {
  const ClientId id = nextClient_++;
  Client& client = clients_[id];
  client.peer = std::move(peer);
  client.subprotocol = std::move(subprotocol);
  QueueText(client, ServerInfoJson());
  if (!channels_.empty()) QueueText(client, AdvertiseJson(0));
  return id;
}

std::optional<ClientView> ServerCore::Disconnect(ClientId id) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return std::nullopt;
  const Client& c = it->second;
  const ClientView last{
      id,     c.peer,   c.subprotocol, c.subscriptions.size(), c.text.size() + c.data.size(),
      c.sent, c.dropped};
  for (const auto& [sub, channel] : it->second.subscriptions) --subscribers_[channel - 1];
  droppedGone_ += it->second.dropped;
  clients_.erase(it);
  return last;
}

std::string ServerCore::ServerInfoJson() const {
  std::string out = "{\"op\":\"serverInfo\",\"name\":";
  AppendJsonString(out, name_);
  out += ",\"capabilities\":[],\"supportedEncodings\":[],\"metadata\":{},\"sessionId\":";
  AppendJsonString(out, sessionId_);
  out += '}';
  return out;
}

std::string ServerCore::AdvertiseJson(std::size_t first) const {
  std::string out = "{\"op\":\"advertise\",\"channels\":[";
  for (std::size_t i = first; i < infos_.size(); ++i) {
    const ChannelInfo& c = infos_[i];
    if (i > first) out += ',';
    out += "{\"id\":" + std::to_string(i + 1) + ",\"topic\":";
    AppendJsonString(out, c.topic);
    out += ",\"encoding\":";
    AppendJsonString(out, c.encoding);
    out += ",\"schemaName\":";
    AppendJsonString(out, c.schemaName);
    out += ",\"schema\":";
    AppendJsonString(out, c.schema);
    out += ",\"schemaEncoding\":";
    AppendJsonString(out, c.schemaEncoding);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string ServerCore::StatusJson(StatusLevel level, std::string_view message) {
  std::string out =
      "{\"op\":\"status\",\"level\":" + std::to_string(static_cast<int>(level)) + ",\"message\":";
  AppendJsonString(out, message);
  out += '}';
  return out;
}

void ServerCore::QueueText(Client& client, std::string text) {
  client.text.push_back(std::move(text));
  while (client.text.size() > std::max<std::size_t>(limits_.textMessages, 1)) {
    client.text.pop_front();
    ++client.dropped;
  }
}

void ServerCore::Status(Client& client, StatusLevel level, std::string_view message) {
  QueueText(client, StatusJson(level, message));
}

void ServerCore::QueueData(Client& client, std::uint32_t subscription, std::uint64_t logTimeNs,
                           std::span<const std::uint8_t> message) {
  std::string data;
  data.reserve(kDataHeader + message.size());
  data += '\x01';
  PutLe(data, subscription, 4);
  PutLe(data, logTimeNs, 8);
  data.append(reinterpret_cast<const char*>(message.data()), message.size());
  client.dataBytes += data.size();
  client.data.push_back(std::move(data));
  // The newest message always stays, even one larger than the bound by itself.
  while (client.data.size() > 1 &&
         (client.data.size() > limits_.messages || client.dataBytes > limits_.bytes)) {
    client.dataBytes -= client.data.front().size();
    client.data.pop_front();
    ++client.dropped;
  }
}

void ServerCore::HandleText(ClientId id, std::string_view text) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return;
  Client& client = it->second;
  std::string error;
  const std::optional<JsonValue> message = ParseJson(text, error);
  if (!message) {
    Status(client, StatusLevel::Error, "Ignored a message that is not JSON: " + error);
    return;
  }
  const JsonValue* op = message->Find("op");
  if (!op || op->kind != JsonValue::Kind::String) {
    Status(client, StatusLevel::Error, "Ignored a message without an \"op\" text");
    return;
  }
  if (op->text == "subscribe") {
    Subscribe(client, *message);
  } else if (op->text == "unsubscribe") {
    Unsubscribe(client, *message);
  } else {
    Status(client, StatusLevel::Error,
           "Ignored op " + Quoted(op->text) + ": this server takes only subscribe and unsubscribe");
  }
}

void ServerCore::HandleBinary(ClientId id, std::span<const std::uint8_t> data) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return;
  Status(it->second, StatusLevel::Error,
         "Ignored a binary message of " + std::to_string(data.size()) +
             " bytes: this server takes no client messages");
}

void ServerCore::Subscribe(Client& client, const JsonValue& message) {
  const JsonValue* list = message.Find("subscriptions");
  if (!list || list->kind != JsonValue::Kind::Array) {
    Status(client, StatusLevel::Error, "Ignored subscribe: it has no \"subscriptions\" array");
    return;
  }
  for (std::size_t i = 0; i < list->items.size(); ++i) {
    const JsonValue& item = list->items[i];
    const JsonValue* idValue = item.Find("id");
    const JsonValue* channelValue = item.Find("channelId");
    // Plain numbers, not optionals: GCC 12 takes an optional's value here for uninitialised.
    const std::optional<std::uint32_t> subValue = idValue ? idValue->AsId() : std::nullopt;
    const std::optional<std::uint32_t> channelId =
        channelValue ? channelValue->AsId() : std::nullopt;
    const std::string which = "subscription " + std::to_string(i + 1) + " of subscribe";
    if (!subValue || !channelId) {
      Status(client, StatusLevel::Error,
             "Ignored " + which + ": \"id\" and \"channelId\" must be whole numbers from 0");
      continue;
    }
    const std::uint32_t sub = subValue.value_or(0);
    const std::uint32_t channel = channelId.value_or(0);
    if (channel == 0 || channel > channels_.size()) {
      Status(client, StatusLevel::Error,
             "Ignored " + which + ": no channel has id " + std::to_string(channel));
      continue;
    }
    if (client.subscriptions.count(sub)) {
      Status(client, StatusLevel::Error,
             "Ignored " + which + ": subscription id " + std::to_string(sub) + " is in use");
      continue;
    }
    client.subscriptions[sub] = channel;
    ++subscribers_[channel - 1];
  }
}

void ServerCore::Unsubscribe(Client& client, const JsonValue& message) {
  const JsonValue* list = message.Find("subscriptionIds");
  if (!list || list->kind != JsonValue::Kind::Array) {
    Status(client, StatusLevel::Error, "Ignored unsubscribe: it has no \"subscriptionIds\" array");
    return;
  }
  for (const JsonValue& item : list->items) {
    const auto sub = item.AsId();
    const auto it = sub ? client.subscriptions.find(*sub) : client.subscriptions.end();
    if (it == client.subscriptions.end()) {
      Status(client, StatusLevel::Warning,
             "Ignored unsubscribe of " +
                 (sub ? "subscription " + std::to_string(*sub) : std::string("a non-id")) +
                 ": no such subscription");
      continue;
    }
    --subscribers_[it->second - 1];
    client.subscriptions.erase(it);
    // What waits for it is not sent: the client no longer knows the id.
    std::erase_if(client.data, [&](const std::string& d) {
      if (SubscriptionOf(d) != *sub) return false;
      client.dataBytes -= d.size();
      return true;
    });
  }
}

std::uint64_t ServerCore::LogTime(std::int64_t frameNs) const {
  std::int64_t t;
  if (__builtin_add_overflow(timeBase_, frameNs, &t)) return frameNs > 0 ? INT64_MAX : 0;
  return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

void ServerCore::OnFrame(const record::Frame& frame) {
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    if (!channels_[i]->Takes(frame.type)) continue;
    const std::uint64_t logTime = LogTime(frame.timeNs);
    if (!channels_[i]->Take(frame, logTime, subscribers_[i] > 0, message_) || subscribers_[i] == 0)
      continue;
    const auto channelId = static_cast<std::uint32_t>(i + 1);
    for (auto& [id, client] : clients_) {
      for (const auto& [sub, channel] : client.subscriptions) {
        if (channel == channelId) QueueData(client, sub, logTime, message_);
      }
    }
  }
}

void ServerCore::Publish(std::uint32_t channelId, std::uint64_t logTimeNs,
                         std::span<const std::uint8_t> message) {
  if (!Subscribed(channelId)) return;
  for (auto& [id, client] : clients_) {
    for (const auto& [sub, channel] : client.subscriptions) {
      if (channel == channelId) QueueData(client, sub, logTimeNs, message);
    }
  }
}

bool ServerCore::Subscribed(std::uint32_t channelId) const {
  return channelId >= 1 && channelId <= subscribers_.size() && subscribers_[channelId - 1] > 0;
}

bool ServerCore::Take(ClientId id, OutMessage& out) {
  const auto it = clients_.find(id);
  if (it == clients_.end()) return false;
  Client& client = it->second;
  if (!client.text.empty()) {
    out.binary = false;
    out.data = std::move(client.text.front());
    client.text.pop_front();
    return true;
  }
  if (client.data.empty()) return false;
  out.binary = true;
  out.data = std::move(client.data.front());
  client.dataBytes -= out.data.size();
  client.data.pop_front();
  ++client.sent;
  return true;
}

std::size_t ServerCore::Pending(ClientId id) const {
  const auto it = clients_.find(id);
  return it == clients_.end() ? 0 : it->second.text.size() + it->second.data.size();
}

std::vector<ClientView> ServerCore::Clients() const {
  std::vector<ClientView> views;
  for (const auto& [id, c] : clients_) {
    views.push_back({id, c.peer, c.subprotocol, c.subscriptions.size(),
                     c.text.size() + c.data.size(), c.sent, c.dropped});
  }
  return views;
}

std::uint64_t ServerCore::DroppedNow() const {
  std::uint64_t sum = 0;
  for (const auto& [id, c] : clients_) sum += c.dropped;
  return sum;
}

}  // namespace tolvane::serve
