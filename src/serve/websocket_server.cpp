// The socket side of the live server, on Qt WebSockets.
#include "serve/websocket_server.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QWebSocket>
#include <QWebSocketServer>

namespace tolvane::serve {

namespace {

/// Bytes a server's (unmasked) frame of `payload` bytes takes on the wire.
qint64 WireBytes(qint64 payload) {
  return payload + (payload < 126 ? 2 : payload < 65536 ? 4 : 10);
}

/// `core` with the ROS 2 channels, then the JSON channels of every frame type.
ServerCore& WithFrameChannels(ServerCore& core) {
  for (auto& channel : Ros2Channels()) core.AddChannel(std::move(channel));
  for (auto& channel : JsonFrameChannels()) core.AddChannel(std::move(channel));
  return core;
}

}  // namespace

WebSocketServer::WebSocketServer(std::string name, QueueLimits limits, QObject* parent)
    : QObject(parent),
      core_(std::move(name), limits),
      // The frames' channels first: their ids stay as they were.
      events_(WithFrameChannels(core_)) {}

WebSocketServer::~WebSocketServer() {
  // Its owner may be going too: nothing is told of the clients closed now.
  blockSignals(true);
  Detach();
  Close();
}

bool WebSocketServer::Listen(const ListenAddress& address, std::string& error) {
  Close();
  QHostAddress host;
  if (!host.setAddress(QString::fromStdString(address.host))) {
    error = "cannot listen on " + address.host + ": not an IP address";
    return false;
  }
  server_ = new QWebSocketServer(QStringLiteral("tolvane"), QWebSocketServer::NonSecureMode, this);
  QStringList protocols;
  for (const char* p : kSubprotocols) protocols << QString::fromLatin1(p);
  server_->setSupportedSubprotocols(protocols);
  if (!server_->listen(host, address.port)) {
    error = "cannot listen on " + address.host + ":" + std::to_string(address.port) + ": " +
            server_->errorString().toStdString();
    delete server_;
    server_ = nullptr;
    return false;
  }
  address_ = address;
  address_.port = server_->serverPort();
  connect(server_, &QWebSocketServer::newConnection, this, &WebSocketServer::OnConnection);
  return true;
}

void WebSocketServer::Close() {
  if (!server_) return;
  for (auto& [socket, peer] : peers_) {
    if (const std::optional<ClientView> last = core_.Disconnect(peer.id)) emit clientLeft(*last);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
  }
  peers_.clear();
  server_->close();
  delete server_;
  server_ = nullptr;
  emit clientsChanged();
}

bool WebSocketServer::IsListening() const { return server_ && server_->isListening(); }

ListenAddress WebSocketServer::Address() const { return address_; }

void WebSocketServer::Attach(record::FrameStream& stream) {
  Detach();
  stream_ = &stream;
  sink_ = stream.AddSink(record::FrameTypes::All(),
                         [this](const record::Frame& frame) { OnFrame(frame); });
}

void WebSocketServer::Detach() {
  if (stream_) stream_->RemoveSink(sink_);
  stream_ = nullptr;
  sink_ = 0;
}

void WebSocketServer::OnFrame(const record::Frame& frame) {
  newestFrameNs_ = frame.timeNs;
  if (peers_.empty()) return;
  core_.OnFrame(frame);
  // Each socket takes its share at once (the socket buffers it, nothing waits); only what it
  // cannot take now waits in the client's bounded queue.
  for (auto& [socket, peer] : peers_) Fill(socket, peer);
}

void WebSocketServer::Flush() {
  for (auto& [socket, peer] : peers_) Fill(socket, peer);
}

void WebSocketServer::PublishMarker(std::int64_t frameNs, std::string_view text) {
  events_.Marker(frameNs, text);
  Flush();
}

void WebSocketServer::PublishLink(const decode::LinkCounters& counters, std::uint64_t logTimeNs) {
  events_.Link(counters, logTimeNs);
  Flush();
}

void WebSocketServer::Fill(QWebSocket* socket, Peer& peer) {
  OutMessage message;
  while (peer.inFlight < kSocketBytes && core_.Take(peer.id, message)) {
    if (message.binary) {
      socket->sendBinaryMessage(QByteArray(message.data.data(), qsizetype(message.data.size())));
    } else {
      socket->sendTextMessage(
          QString::fromUtf8(message.data.data(), qsizetype(message.data.size())));
    }
    peer.inFlight += WireBytes(static_cast<qint64>(message.data.size()));
  }
}

void WebSocketServer::OnConnection() {
  while (QWebSocket* socket = server_->nextPendingConnection()) {
    socket->setParent(this);
    if (socket->subprotocol().isEmpty()) {
      // The protocol needs one of the two; a plain WebSocket client would not understand it.
      socket->close(QWebSocketProtocol::CloseCodeProtocolError,
                    QStringLiteral("subprotocol foxglove.websocket.v1 or foxglove.sdk.v1 needed"));
      connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
      continue;
    }
    const QString peerName =
        socket->peerAddress().toString() + QLatin1Char(':') + QString::number(socket->peerPort());
    Peer peer;
    peer.id = core_.Connect(peerName.toStdString(), socket->subprotocol().toStdString());
    peers_[socket] = peer;
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
      const auto it = peers_.find(socket);
      if (it == peers_.end()) return;
      core_.HandleText(it->second.id, text.toStdString());
      Fill(socket, it->second);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, socket](const QByteArray& data) {
              const auto it = peers_.find(socket);
              if (it == peers_.end()) return;
              core_.HandleBinary(it->second.id,
                                 std::span(reinterpret_cast<const std::uint8_t*>(data.data()),
                                           static_cast<std::size_t>(data.size())));
              Fill(socket, it->second);
            });
    connect(socket, &QWebSocket::bytesWritten, this, [this, socket](qint64 bytes) {
      const auto it = peers_.find(socket);
      if (it == peers_.end()) return;
      // Control frames (pongs, the close) are written too: the count never goes below 0.
      it->second.inFlight = std::max<qint64>(0, it->second.inFlight - bytes);
      Fill(socket, it->second);
    });
    // Queued: a socket may report its end from inside a send, while the peers are walked.
    connect(
        socket, &QWebSocket::disconnected, this, [this, socket] { Gone(socket); },
        Qt::QueuedConnection);
    Fill(socket, peers_[socket]);
    for (const ClientView& view : core_.Clients()) {
      if (view.id == peer.id) emit clientCame(view);
    }
    emit clientsChanged();
  }
}

void WebSocketServer::Gone(QWebSocket* socket) {
  const auto it = peers_.find(socket);
  if (it == peers_.end()) return;
  const std::optional<ClientView> last = core_.Disconnect(it->second.id);
  peers_.erase(it);
  socket->deleteLater();
  if (last) emit clientLeft(*last);
  emit clientsChanged();
}

}  // namespace tolvane::serve
