// The viewer's recording and replay options and default file names.
#include "app/record/record_options.h"

#include <sys/stat.h>

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "app/main/main_window.h"
#include "args/raw_arguments.h"
#include "record/capture_format.h"
#include "record/record_target.h"

namespace tolvane::app {
namespace {

const QString kRecord = QStringLiteral("record");
const QString kReplay = QStringLiteral("replay");
const QString kSpeed = QStringLiteral("speed");
const QString kOverwrite = QStringLiteral("overwrite");

QString StampedPath(const QDateTime& now, const char* suffix) {
  return QDir(DocumentsFolder())
      .filePath(QStringLiteral("tolvane-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                QLatin1String(suffix));
}

}  // namespace

QString DocumentsFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return documents.isEmpty() ? QDir::homePath() : documents;
}

QString DialogFolder() {
  const QString documents = DocumentsFolder();
  return QDir(documents).exists() ? documents : QDir::homePath();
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
  parser.addOption({kRecord,
                    QStringLiteral("Record every byte read from the port into FILE, and "
                                   "when each block was read into FILE.times."),
                    QStringLiteral("FILE")});
  parser.addOption({kOverwrite, QStringLiteral("With --record: replace FILE and FILE.times when "
                                               "they hold bytes (else such a FILE is refused).")});
  parser.addOption({kReplay, QStringLiteral("Play the capture FILE in place of a port."),
                    QStringLiteral("FILE")});
  parser.addOption({kSpeed,
                    QStringLiteral("Replay speed: N times the recorded pace, or the line rate "
                                   "where the capture has no times (1, 4, 16, any whole "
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
  if (parser.isSet(kOverwrite) && !parser.isSet(kRecord)) {
    return QStringLiteral("--overwrite needs --record");
  }
  for (const QString& name : {kRecord, kReplay}) {
    if (parser.isSet(name) && parser.value(name).isEmpty()) {
      return QStringLiteral("--%1 needs a file name").arg(name);
    }
  }
  // What the recording would destroy is refused here, before any window system is touched (and
  // again when it starts, for what changed meanwhile). Nothing is opened.
  if (parser.isSet(kRecord)) {
    const std::string target = args::ArgumentBytes(parser.value(kRecord));
    std::vector<record::InputFile> guarded;
    if (parser.isSet(kReplay)) {
      guarded = record::CaptureInputs(args::ArgumentBytes(parser.value(kReplay)),
                                      "the capture being replayed");
    }
    if (parser.isSet(QStringLiteral("port"))) {
      guarded.push_back(record::InputNamed(
          args::ArgumentBytes(parser.value(QStringLiteral("port"))), "the port to open"));
    }
    if (const std::string why = record::RefuseTarget(target, guarded); !why.empty()) {
      return QStringLiteral("Not recording: ") + args::ArgumentText(why);
    }
    if (!parser.isSet(kOverwrite)) {
      for (const std::string& name : {target, record::TimesNameFor(target)}) {
        struct stat st {};
        if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
          return QStringLiteral("Not recording: ") + args::ArgumentText(name) +
                 QStringLiteral(": the file exists and holds bytes (--overwrite replaces it)");
        }
      }
    }
  }
  return {};
}

QString RecordOption(const QCommandLineParser& parser) {
  return parser.isSet(kRecord) ? parser.value(kRecord) : QString();
}

QString ReplayOption(const QCommandLineParser& parser) {
  return parser.isSet(kReplay) ? parser.value(kReplay) : QString();
}

std::optional<int> SpeedOption(const QCommandLineParser& parser) {
  if (!parser.isSet(kSpeed)) return std::nullopt;
  return ParseReplaySpeed(parser.value(kSpeed));
}

bool OverwriteOption(const QCommandLineParser& parser) { return parser.isSet(kOverwrite); }

QString ApplyRecordOptions(const QString& record, const QString& replay, std::optional<int> speed,
                           FrmMain& window, bool overwrite) {
  if (speed) window.SetReplaySpeed(*speed);
  if (!replay.isEmpty()) window.StartReplay(replay);
  if (!record.isEmpty() && !window.StartRecording(record, overwrite)) {
    return window.RecordMessage();
  }
  return {};
}

}  // namespace tolvane::app
