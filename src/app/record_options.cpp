// The viewer's recording and replay options, default file names, and the quit on signals.
#include "app/record_options.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <csignal>

#include "app/main_window.h"

namespace tolvane::app {
namespace {

const QString kRecord = QStringLiteral("record");
const QString kReplay = QStringLiteral("replay");
const QString kSpeed = QStringLiteral("speed");

QString StampedPath(const QDateTime& now, const char* suffix) {
  return QDir(DocumentsFolder())
      .filePath(QStringLiteral("tolvane-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                QLatin1String(suffix));
}

int signalPipe[2] = {-1, -1};

void OnQuitSignal(int) {
  const char byte = 1;
  // Only async-signal-safe work here: the event loop does the rest.
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

QString DocumentsFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return documents.isEmpty() ? QDir::homePath() : documents;
}

QString DefaultCapturePath(const QDateTime& now) { return StampedPath(now, ".bin"); }

QString DefaultExportPath(const QDateTime& now) { return StampedPath(now, ".csv"); }

std::optional<int> ParseReplaySpeed(const QString& text) {
  if (text == QLatin1String("max")) return 0;
  for (const QChar c : text) {
    if (!c.isDigit()) return std::nullopt;
  }
  bool ok = false;
  const int speed = text.toInt(&ok);
  if (!ok || speed < 1 || speed > kMaxReplaySpeed) return std::nullopt;
  return speed;
}

void AddRecordOptions(QCommandLineParser& parser) {
  parser.addOption({kRecord, QStringLiteral("Record every byte read from the port into FILE."),
                    QStringLiteral("FILE")});
  parser.addOption({kReplay, QStringLiteral("Play the capture FILE in place of a port."),
                    QStringLiteral("FILE")});
  parser.addOption({kSpeed,
                    QStringLiteral("Replay speed: N times the line rate (1, 4, 16, any whole "
                                   "factor up to 1000), or max for as fast as the viewer takes "
                                   "it (default 1)."),
                    QStringLiteral("N")});
}

QString CheckRecordOptions(const QCommandLineParser& parser) {
  if (parser.isSet(kSpeed) && !ParseReplaySpeed(parser.value(kSpeed))) {
    return QStringLiteral("--speed \"%1\" is not a whole factor from 1 to %2, or max")
        .arg(parser.value(kSpeed))
        .arg(kMaxReplaySpeed);
  }
  if (parser.isSet(kSpeed) && !parser.isSet(kReplay)) {
    return QStringLiteral("--speed needs --replay");
  }
  for (const QString& name : {kRecord, kReplay}) {
    if (parser.isSet(name) && parser.value(name).isEmpty()) {
      return QStringLiteral("--%1 needs a file name").arg(name);
    }
  }
  return {};
}

QString ApplyRecordOptions(const QCommandLineParser& parser, FrmMain& window) {
  if (parser.isSet(kSpeed)) window.SetReplaySpeed(*ParseReplaySpeed(parser.value(kSpeed)));
  if (parser.isSet(kReplay)) window.StartReplay(parser.value(kReplay));
  if (parser.isSet(kRecord) && !window.StartRecording(parser.value(kRecord))) {
    return window.RecordMessage();
  }
  return {};
}

void QuitOnSignals() {
  if (signalPipe[0] >= 0) return;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  auto* notifier =
      new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char byte;
    [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
}

}  // namespace tolvane::app
