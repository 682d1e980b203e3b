// frmmain's live server: the line's frames, a replay's included, served to Foxglove clients,
// and the Console's Live server section.
#include <QTimer>
#include <chrono>

#include "app/console/serve_panel.h"
#include "app/main/main_window.h"
#include "record/capture_reader.h"
#include "serial/replay_port.h"
#include "serve/websocket_server.h"
#include "version/version.h"

namespace tolvane::app {

namespace {

std::int64_t WallNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void FrmMain::BuildServe() {
  // A section of the Console, which takes it over when it is made.
  servePanel = new ServePanel(this);
  servePanel->setObjectName(QStringLiteral("servePanel"));
  servePanel->hide();
  connect(servePanel, &ServePanel::switchedOn, this, [this](const QString& text) {
    std::string error;
    const auto address = serve::ParseListenAddress(text.trimmed().toStdString(), error);
    if (!address) {
      serveMessage_ = QStringLiteral("Not serving: ") + QString::fromStdString(error);
      ShowServe();
      return;
    }
    StartServing(*address);
  });
  connect(servePanel, &ServePanel::switchedOff, this, [this] { StopServing(); });
  connect(servePanel, &ServePanel::refreshWanted, this, &FrmMain::ShowServe);
}

bool FrmMain::StartServing(const serve::ListenAddress& address, QString* why) {
  StopServing();
  auto server = std::make_unique<serve::WebSocketServer>(std::string("tolvane ") + kVersion,
                                                         serve::QueueLimits{}, this);
  std::string error;
  if (!server->Listen(address, error)) {
    serveMessage_ = QStringLiteral("Not serving: ") + QString::fromStdString(error);
    if (why) *why = QString::fromStdString(error);
    ShowServe();
    return false;
  }
  server_ = server.release();
  serveMessage_.clear();
  serveLine_.clear();
  // Log times are wall-clock: a replay's from its recorded start (its recorded times), a live
  // line's (or a capture without times) from the moment its first frame came.
  serveSink_ = stream_.AddSink(record::FrameTypes::All(), [this](const record::Frame& frame) {
    const std::string line = port_->PortName() + "|" + port_->Settings();
    if (line != serveLine_) {
      serveLine_ = line;
      std::int64_t base = WallNowNs() - frame.arrivalNs;
      if (const serial::ReplayPort* replay = port_->Replay()) {
        record::CaptureReader reader;
        if (reader.Open(replay->PortName()) && reader.HasTimes()) base = reader.WallStartNs();
      }
      server_->Core().SetTimeBase(base);
    }
    server_->OnFrame(frame);
  });
  connect(server_, &serve::WebSocketServer::clientsChanged, this, &FrmMain::ShowServe);
  // The link's counters once a second by the tick's clock, looked at as often as the tick runs
  // (the timer goes with the server).
  auto* linkTimer = new QTimer(server_);
  linkTimer->setInterval(Timer1->interval());
  connect(linkTimer, &QTimer::timeout, this, [this, schedule = serve::LinkSchedule()]() mutable {
    if (schedule.Due(clock_())) ServeLink();
  });
  linkTimer->start();
  ShowServe();
  return true;
}

void FrmMain::ServeMarker(const QString& text) {
  if (!server_) return;
  // As the markers of a recording and a replay take it: a replay's place, a live line's newest
  // frame; nothing is marked without either.
  const serial::ReplayPort* replay = port_->Replay();
  if (!replay && !port_->PortOpen()) return;
  const std::int64_t frameNs = replay ? replay->PlayedNs() : server_->NewestFrameNs().value_or(0);
  server_->PublishMarker(frameNs, text.trimmed().toStdString());
}

void FrmMain::ServeLink() {
  if (!server_) return;
  // A replay's counters at its place on the recording's clock; a live line's now, on the wall
  // clock its frames are logged on (there may be no frame yet to give the time base).
  const serial::ReplayPort* replay = port_->Replay();
  const std::uint64_t logTime = replay ? server_->Core().LogTime(replay->PlayedNs())
                                       : static_cast<std::uint64_t>(WallNowNs());
  server_->PublishLink(counters_, logTime);
}

void FrmMain::StopServing() {
  if (!server_) return;
  stream_.RemoveSink(serveSink_);
  serveSink_ = 0;
  server_->disconnect(this);
  server_->Close();
  delete server_;
  server_ = nullptr;
  ShowServe();
}

void FrmMain::ShowServe() {
  ServeView view;
  view.message = serveMessage_;
  if (server_) {
    view.serving = true;
    view.url = QString::fromStdString(serve::WebSocketUrl(server_->Address()));
    view.address = view.url.mid(view.url.indexOf(QLatin1String("//")) + 2);
    view.clients = server_->Core().Clients();
    view.dropped = server_->Core().TotalDropped();
  }
  servePanel->Show(view);
}

}  // namespace tolvane::app
