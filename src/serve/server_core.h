// The live server's protocol without sockets: the channel table, each client's subscriptions
// and bounded queue, the text messages it sends and the ones it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "record/frame_stream.h"
#include "serve/channel.h"
#include "serve/json_value.h"

namespace tolvane::serve {

/// The two subprotocols a client may ask for; both speak the same messages.
inline constexpr const char* kSubprotocols[] = {"foxglove.websocket.v1", "foxglove.sdk.v1"};

/// The status levels of the protocol's "status" message.
enum class StatusLevel { Info = 0, Warning = 1, Error = 2 };

/// How much may wait for one client. Messages of the channels (binary messageData) beyond
/// either bound drop the oldest of them (the newest always stays); the server's own text messages
/// wait in a queue of their own of `textMessages`, which drops its oldest the same way.
struct QueueLimits {
  std::size_t messages = 4096;
  std::size_t bytes = 4u << 20;
  std::size_t textMessages = 256;
};

/// A message for one client: a text (JSON) or a binary WebSocket message.
struct OutMessage {
  bool binary = false;
  std::string data;
};

/// One client as the Console shows it.
struct ClientView {
  std::uint64_t id = 0;
  std::string peer;         ///< "127.0.0.1:40212"
  std::string subprotocol;  ///< the one agreed on
  std::size_t subscriptions = 0;
  std::size_t queued = 0;     ///< messages waiting, text and binary
  std::uint64_t sent = 0;     ///< channel messages taken for the socket
  std::uint64_t dropped = 0;  ///< messages dropped from the queue's front, over its bounds
};

/// The server's side of the protocol for any number of clients, all on one thread: a client
/// is told the server's info and the channels when it connects, subscribes and unsubscribes
/// with JSON messages, and gets a binary message (opcode 1, subscription id u32, log time u64
/// in ns since 1970, the channel's message; little-endian) for each message of a channel it
/// subscribed to. What it says that is not understood gets a "status" message back and changes
/// nothing else. Sending is the owner's: it takes each client's messages with `Take` as fast
/// as that client's socket takes them, so a slow client only loses its own oldest messages.
class ServerCore {
 public:
  using ClientId = std::uint64_t;

  /// `name` is the serverInfo's name ("tolvane 1.1.0").
  explicit ServerCore(std::string name, QueueLimits limits = {});
  ServerCore(const ServerCore&) = delete;
  ServerCore& operator=(const ServerCore&) = delete;

  /// Adds a channel; ids are given from 1 in the order added. A client connected before it
  /// is told of it with an "advertise" message.
  std::uint32_t AddChannel(std::unique_ptr<Channel> channel);
  /// The frame types to ask the frame stream for: every type while there is a channel.
  record::FrameTypes Types() const;
  /// The wall-clock time (ns since 1970) of a frame time of 0: a frame's log time is this
  /// plus its `timeNs`, kept inside 0 .. 2^63 − 1. 0 until set.
  void SetTimeBase(std::int64_t wallNsAtZero) { timeBase_ = wallNsAtZero; }

  /// A client came, with the subprotocol agreed on; its queue gets serverInfo and advertise.
  ClientId Connect(std::string peer, std::string subprotocol);
  /// A client went: its queue and subscriptions go (its drops stay in `TotalDropped`). Returns
  /// what it was at the end; nothing for an unknown client.
  std::optional<ClientView> Disconnect(ClientId client);
  /// A text message from `client`: subscribe and unsubscribe are done; anything else, and any
  /// fault in them, gets a status message. An unknown client is ignored.
  void HandleText(ClientId client, std::string_view text);
  /// A binary message from `client`: this server takes none, and says so in a status.
  void HandleBinary(ClientId client, std::span<const std::uint8_t> data);

  /// One frame of the stream: every channel of its type sees it, and its message, if any,
  /// goes to the queue of every subscription to that channel.
  void OnFrame(const record::Frame& frame);
  /// A message that comes from no frame (a marker, the link's counters) on channel
  /// `channelId`, logged at `logTimeNs` (ns since 1970): to the queue of every subscription to
  /// that channel. Nothing for an unknown channel.
  void Publish(std::uint32_t channelId, std::uint64_t logTimeNs,
               std::span<const std::uint8_t> message);
  /// Whether any client subscribes to channel `channelId`.
  bool Subscribed(std::uint32_t channelId) const;
  /// The log time of a frame time `frameNs` (the stream's clock): the time base plus it, kept
  /// inside 0 .. 2^63 − 1.
  std::uint64_t LogTime(std::int64_t frameNs) const;

  /// Moves `client`'s next message into `out`: its text messages first, then the channels'
  /// in order. False when none waits (or no such client).
  bool Take(ClientId client, OutMessage& out);
  /// Messages waiting for `client`.
  std::size_t Pending(ClientId client) const;

  std::vector<ClientView> Clients() const;
  std::size_t ClientCount() const { return clients_.size(); }
  /// Messages dropped for every client since start, those that went included.
  std::uint64_t TotalDropped() const { return droppedGone_ + DroppedNow(); }
  const std::vector<ChannelInfo>& ChannelInfos() const { return infos_; }

  /// The JSON texts the server sends (exposed for tests).
  std::string ServerInfoJson() const;
  std::string AdvertiseJson(std::size_t firstChannel) const;
  static std::string StatusJson(StatusLevel level, std::string_view message);

 private:
  struct Client {
    std::string peer;
    std::string subprotocol;
    std::map<std::uint32_t, std::uint32_t> subscriptions;  ///< subscription id → channel id
    std::deque<std::string> text;
    std::deque<std::string> data;
    std::size_t dataBytes = 0;
    std::uint64_t sent = 0;
    std::uint64_t dropped = 0;
  };

  void QueueText(Client& client, std::string text);
  void QueueData(Client& client, std::uint32_t subscription, std::uint64_t logTimeNs,
                 std::span<const std::uint8_t> message);
  void Status(Client& client, StatusLevel level, std::string_view message);
  void Subscribe(Client& client, const JsonValue& message);
  void Unsubscribe(Client& client, const JsonValue& message);
  std::uint64_t DroppedNow() const;

  std::string name_;
  QueueLimits limits_;
  std::vector<std::unique_ptr<Channel>> channels_;  ///< channel id k + 1 at index k
  std::vector<ChannelInfo> infos_;
  std::vector<std::size_t> subscribers_;  ///< subscriptions per channel, by index
  std::map<ClientId, Client> clients_;
  ClientId nextClient_ = 1;
  std::int64_t timeBase_ = 0;
  std::uint64_t droppedGone_ = 0;
  std::string sessionId_;
  std::vector<std::uint8_t> message_;
};

}  // namespace tolvane::serve
