// The live server's socket side: Qt WebSockets around the protocol's core, fed by the frame
// stream.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "record/frame_stream.h"
#include "serve/listen_address.h"
#include "serve/live_events.h"
#include "serve/server_core.h"

class QWebSocket;
class QWebSocketServer;

namespace tolvane::serve {

/// A Foxglove WebSocket server on one thread (the tick's): it listens on an address, agrees on
/// one of `kSubprotocols` with each client (a client offering neither is closed), and sends each
/// the messages the core queues for it. A socket gets at most `socketBytes` not yet written at a
/// time; the rest waits in the client's bounded queue, so a client that does not read loses its
/// oldest messages and never holds the tick, the stream or the other clients.
class WebSocketServer final : public QObject {
  Q_OBJECT

 public:
  /// A server named `name` with the ROS 2 channels, then the JSON channels of every frame type,
  /// then the markers' and the link's (see `LiveEvents`).
  explicit WebSocketServer(std::string name, QueueLimits limits = {}, QObject* parent = nullptr);
  ~WebSocketServer() override;

  /// Starts listening; false with one line in `error` ("cannot listen on 127.0.0.1:8765: The
  /// bound address is already in use").
  bool Listen(const ListenAddress& address, std::string& error);
  /// Closes every client and stops listening; the channels stay for a next `Listen`.
  void Close();
  bool IsListening() const;
  /// The address listened on, with the port the system gave for port 0.
  ListenAddress Address() const;

  /// Takes the frames of `stream` from now on (until `Detach` or the end of the server); the
  /// stream must outlive the attachment.
  void Attach(record::FrameStream& stream);
  void Detach();
  /// One frame: to the core, and to the clients' sockets as far as each takes it now.
  void OnFrame(const record::Frame& frame);
  /// Gives every socket what it takes now.
  void Flush();
  /// A marker made at `frameNs` on the stream's clock, to the clients of the markers' channels
  /// (see `LiveEvents::Marker`).
  void PublishMarker(std::int64_t frameNs, std::string_view text);
  /// The link's counters to the clients of "/link", logged at `logTimeNs` (ns since 1970).
  void PublishLink(const decode::LinkCounters& counters, std::uint64_t logTimeNs);

  /// The fitted time of the newest frame given to `OnFrame` (the stream's clock), clients or
  /// none; nothing before the first.
  std::optional<std::int64_t> NewestFrameNs() const { return newestFrameNs_; }

  ServerCore& Core() { return core_; }
  const ServerCore& Core() const { return core_; }
  /// The most bytes handed to one socket and not yet written.
  static constexpr qint64 kSocketBytes = 256 * 1024;
  /// The largest message a client may send, in bytes; a larger one closes its connection.
  static constexpr quint64 kMaxClientMessage = 1 << 20;

 signals:
  /// A client came or went.
  void clientsChanged();
  /// A client came, as it is then; and a client went, as it was at the end.
  void clientCame(const tolvane::serve::ClientView& client);
  void clientLeft(const tolvane::serve::ClientView& client);

 private:
  struct Peer {
    ServerCore::ClientId id = 0;
    qint64 inFlight = 0;  ///< bytes handed to the socket, frames' heads included, not yet written
  };
  void OnConnection();
  void Fill(QWebSocket* socket, Peer& peer);
  void Gone(QWebSocket* socket);

  ServerCore core_;
  LiveEvents events_;
  QWebSocketServer* server_ = nullptr;
  std::map<QWebSocket*, Peer> peers_;
  record::FrameStream* stream_ = nullptr;
  record::FrameStream::SinkId sink_ = 0;
  ListenAddress address_;
  std::optional<std::int64_t> newestFrameNs_;
};

}  // namespace tolvane::serve
