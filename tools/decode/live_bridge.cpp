// The headless bridge: the port through one frame stream to the live server, and into a
// capture.
#include "live_bridge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <clocale>
#include <csignal>
#include <iostream>
#include <memory>

#include "decode/link_counters.h"
#include "decode/readouts.h"
#include "decode/receive_tick.h"
#include "decode/sample_history.h"
#include "record/capture_writer.h"
#include "record/frame_stream.h"
#include "record/link_count.h"
#include "record/record_target.h"
#include "serial/qt_serial_port.h"
#include "serve/websocket_server.h"
#include "version/version.h"

namespace tolvane::decodetool {

namespace {

volatile std::sig_atomic_t endSignal = 0;

void OnEndSignal(int signal) { endSignal = signal; }

std::int64_t WallNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int RunLiveBridge(int argc, char** argv, const BridgeOptions& options) {
  QCoreApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");  // the application takes it from the environment
  const auto fail = [](const std::string& message, int code) {
    std::cerr << "tolvane-decode: " << message << "\n";
    return code;
  };

  serial::QtSerialPort serial;
  serial.SetPortName(options.port);
  if (!serial.SetSettings(std::to_string(options.baud) + ",n,8,1")) {
    return fail("unsupported baud rate " + std::to_string(options.baud), 2);
  }
  // The recording is refused before anything opens: never into the port itself.
  if (!options.record.empty()) {
    const std::string why = record::RefuseTarget(
        options.record, {record::InputNamed(options.port, "the port being read")});
    if (!why.empty()) return fail("not recording: " + why, 2);
  }
  if (!serial.Open()) return fail("cannot open " + options.port + ": " + serial.LastError(), 2);

  record::FrameStream stream;
  std::unique_ptr<serve::WebSocketServer> server;
  if (options.serve) {
    serve::QueueLimits limits;
    limits.messages = options.serveQueue;
    server =
        std::make_unique<serve::WebSocketServer>(std::string("tolvane-decode ") + kVersion, limits);
    // Clients come and go on standard error, each with what it was sent and what it lost.
    QObject::connect(
        server.get(), &serve::WebSocketServer::clientCame, [](const serve::ClientView& c) {
          std::cerr << "tolvane-decode: client " << c.peer << " (" << c.subprotocol << ") came\n";
        });
    QObject::connect(server.get(), &serve::WebSocketServer::clientLeft,
                     [](const serve::ClientView& c) {
                       std::cerr << "tolvane-decode: client " << c.peer << " left: " << c.sent
                                 << " messages sent, " << c.dropped
                                 << " dropped as it did not read them in time\n";
                     });
    std::string error;
    if (!server->Listen(*options.serve, error)) return fail(error, 2);
    // Log times are wall-clock: the line's time 0 is now.
    server->Core().SetTimeBase(WallNowNs());
    server->Attach(stream);
    std::cerr << "tolvane-decode: serving " << options.port << " on "
              << serve::WebSocketUrl(server->Address())
              << " (Foxglove WebSocket; no authentication: whoever reaches the address sees the "
                 "data)\n";
  }
  std::unique_ptr<record::CaptureWriter> recorder;
  if (!options.record.empty()) {
    record::CaptureWriter::Options writerOptions;
    writerOptions.create = record::CaptureWriter::Create::RefuseNonEmpty;
    writerOptions.lineRate = static_cast<std::uint32_t>(options.baud);
    recorder = std::make_unique<record::CaptureWriter>(options.record, std::move(writerOptions));
    if (!recorder->IsOpen()) return fail("not recording: " + recorder->OpenError(), 2);
    std::cerr << "tolvane-decode: recording " << options.port << " into " << options.record << "\n";
  }

  auto history = std::make_unique<decode::SampleHistory>();
  decode::Readouts readouts('.');
  decode::Receiver rx(*history, readouts);
  // The counters for --stats and for the server's "/link".
  decode::LinkCounters counters;
  const bool counting = options.stats || server != nullptr;
  record::LinkCount link(counters, &rx);  // a sink of the one frame stream
  if (counting) link.Attach(stream);
  serve::LinkSchedule linkSchedule;

  for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, OnEndSignal);
  QElapsedTimer clock;
  clock.start();
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  int status = 0;
  const auto take = [&] {
    std::vector<std::uint8_t> bytes = serial.ReadInput();
    if (bytes.empty()) return;
    const auto nowMs = static_cast<std::uint32_t>(clock.elapsed());
    if (options.stats) rx.Receive(bytes, nowMs);
    link.BeginRead(bytes.size(), nowMs);
    stream.Push(bytes, clock.nsecsElapsed());
    link.EndRead();
    if (recorder) recorder->Write(std::move(bytes));
  };
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (endSignal) {
      take();  // what the port holds belongs in the recording too
      app.quit();
      return;
    }
    if (!serial.PortOpen()) {
      std::cerr << "tolvane-decode: " << options.port << " closed: " << serial.LastError() << "\n";
      status = 1;
      app.quit();
      return;
    }
    take();
    // Logged on the frames' clock: the time base plus the line's time now.
    if (server && linkSchedule.Due(static_cast<std::uint32_t>(clock.elapsed()))) {
      server->PublishLink(counters, server->Core().LogTime(clock.nsecsElapsed()));
    }
    if (recorder && !recorder->IsOpen()) {
      std::cerr << "tolvane-decode: the recording stopped: " << recorder->TakeError().value_or("")
                << "; the bytes written before it are kept\n";
      status = 1;
      app.quit();
    }
  });
  timer.start(50);
  app.exec();
  link.EndLine();  // the bytes of a cut frame at the end belong to no frame
  stream.Finish();
  if (server) server->Close();
  if (recorder) {
    recorder->Stop();
    if (const auto error = recorder->TakeError()) {
      std::cerr << "tolvane-decode: the recording stopped: " << *error << "\n";
      status = 1;
    } else {
      std::cerr << "tolvane-decode: recorded " << recorder->BytesWritten() << " bytes into "
                << options.record << "\n";
    }
  }
  if (options.stats) {
    std::cout << decode::CountersJson(counters) << "\n";
  }
  return status;
}

}  // namespace tolvane::decodetool
