// The recording and replay controller: recording, replay and markers rules over the port switch.
#include "app/record/record_replay_controller.h"

#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/console/record_panel.h"
#include "args/raw_arguments.h"
#include "record/record_target.h"
#include "serial/port_switch.h"
#include "serial/qt_serial_port.h"
#include "serial/replay_place.h"
#include "serial/replay_port.h"
#include "serial/serial_link.h"

namespace tolvane::app {
namespace {

/// What the files of the capture being replayed are to the user.
constexpr const char* kReplayedCapture = "the capture being replayed";

/// Names tried after the dated one: "-2" to "-999".
constexpr int kMaxNameTries = 999;

/// "" when `folder` exists or was made, else the system's reason.
QString MakeFolder(const QString& folder) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), error);
  if (!error) return {};
  return QString::fromLocal8Bit(error.message().c_str());
}

/// "1:02.500" (minutes, seconds and milliseconds; hours in front where there are any).
QString MarkerClock(std::int64_t ns) {
  const bool negative = ns < 0;
  const std::uint64_t ms = (negative ? 0 - static_cast<std::uint64_t>(ns) : ns) / 1000000;
  const std::uint64_t s = ms / 1000, h = s / 3600, m = s / 60 % 60;
  char text[48];
  if (h > 0) {
    std::snprintf(text, sizeof text, "%s%llu:%02llu:%02llu.%03llu", negative ? "-" : "",
                  static_cast<unsigned long long>(h), static_cast<unsigned long long>(m),
                  static_cast<unsigned long long>(s % 60),
                  static_cast<unsigned long long>(ms % 1000));
  } else {
    std::snprintf(text, sizeof text, "%s%llu:%02llu.%03llu", negative ? "-" : "",
                  static_cast<unsigned long long>(m), static_cast<unsigned long long>(s % 60),
                  static_cast<unsigned long long>(ms % 1000));
  }
  return QString::fromLatin1(text);
}

QString Named(const record::Marker& marker) {
  return marker.text.empty()
             ? MarkerClock(marker.timeNs)
             : MarkerClock(marker.timeNs) + QLatin1Char(' ') + QString::fromStdString(marker.text);
}

}  // namespace

std::uint32_t LineRateOf(const std::string& settings) {
  const std::optional<std::int32_t> rate = serial::ParseSettings(settings);
  return rate ? static_cast<std::uint32_t>(*rate) : 0;
}

std::string RateSettings(std::size_t index) {
  if (index >= serial::kBaudRates.size()) return {};
  return std::string(serial::kBaudRates[index]) + ",n,8,1";
}

QString NumberedPath(const QString& path, int n) {
  if (n <= 1) return path;
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  const qsizetype at = dot > slash ? dot : path.size();
  return path.left(at) + QStringLiteral("-%1").arg(n) + path.mid(at);
}

RecordReplayController::RecordReplayController(RecordReplayLinks links)
    : links_(std::move(links)) {}

RecordReplayController::~RecordReplayController() = default;

std::uint32_t RecordReplayController::SinceStartMs() const {
  return static_cast<std::uint32_t>(links_.clock() - recordStartMs_);
}

bool RecordReplayController::StartRecording(const QString& path, bool overwrite) {
  if (!OpenRecording(path, overwrite ? Create::Overwrite : Create::RefuseNonEmpty)) return false;
  recordBase_ = path;
  recordPart_ = 1;
  return true;
}

void RecordReplayController::SplitRecordingAtJump() {
  if (!recorder_ || recorder_->BytesAccepted() == 0) return;  // nothing before the jump yet
  const QString before = recordFile_;
  if (recorder_->TimesPath().empty()) {
    StopRecording(
        QStringLiteral("The replay jumped: a recording into a pipe or a device ends "
                       "there, as it cannot go on in a new file."));
    return;
  }
  // A part never replaces a file: the next free number is taken.
  for (int n = recordPart_ + 1; n <= kMaxNameTries; ++n) {
    if (OpenRecording(NumberedPath(recordBase_, n), Create::Exclusive)) {
      recordPart_ = n;
      recordMessage_ = QStringLiteral(
                           "The replay jumped: the recording goes on in %1 (%2 holds "
                           "what came before).")
                           .arg(recordFile_, before);
      return;
    }
    // Refused for another reason than a name in use: the message says why.
    if (lastOpenFailure_ != record::CaptureWriter::OpenFailure::Exists) return;
  }
}

bool RecordReplayController::RecordToNewFile(const QString& folder, const QString& datedPath) {
  // The documents folder may not exist yet on a new account.
  if (const QString why = MakeFolder(folder); !why.isEmpty()) {
    StopRecording();
    recordFile_.clear();
    recordMessage_ = QStringLiteral("Not recording: cannot make the folder ") + folder +
                     QStringLiteral(": ") + why;
    return false;
  }
  // A name in use (an earlier recording within the same second, another viewer) is never
  // replaced: the next free one is taken.
  for (int n = 1; n <= kMaxNameTries; ++n) {
    if (OpenRecording(NumberedPath(datedPath, n), Create::Exclusive)) {
      recordBase_ = recordFile_;
      recordPart_ = 1;
      return true;
    }
    if (lastOpenFailure_ != record::CaptureWriter::OpenFailure::Exists) return false;
  }
  return false;
}

bool RecordReplayController::OpenRecording(const QString& path, Create create) {
  StopRecording();
  recordFile_ = path;
  recordElapsedMs_ = 0;
  recordBytes_ = 0;
  recordGapStartMs_.reset();
  recordWaitShown_ = false;
  lastOpenFailure_ = record::CaptureWriter::OpenFailure::None;
  const auto refuse = [this](const QString& reason) {
    recordMessage_ = QStringLiteral("Not recording: ") + reason;
    return false;
  };
  // Never into what is being read: the capture being replayed (either of its files), the
  // analysed one, the magnetometer's, an export's, or the port.
  std::vector<record::InputFile> inUse = InputsInUse();
  serial::SerialPort& live = links_.port->Live();
  if (live.PortOpen()) inUse.push_back(record::InputNamed(live.PortName(), "the open port"));
  if (const std::string why = record::RefuseTarget(args::ArgumentBytes(path), inUse);
      !why.empty()) {
    return refuse(args::ArgumentText(why));
  }

  record::CaptureWriter::Options options;
  options.create = create;
  options.lineRate = LineRateOf(links_.port->Settings());
  auto writer =
      std::make_unique<record::CaptureWriter>(args::ArgumentBytes(path), std::move(options));
  if (!writer->IsOpen()) {
    lastOpenFailure_ = writer->Failure();
    QString reason = args::ArgumentText(writer->OpenError());
    if (writer->Failure() == record::CaptureWriter::OpenFailure::Exists &&
        create == Create::RefuseNonEmpty) {
      reason += QStringLiteral(" (--overwrite replaces it)");
    }
    return refuse(reason);
  }
  recorder_ = std::move(writer);
  recordStartMs_ = links_.clock();
  MarkersOfRecording();
  recordMessage_.clear();
  return true;
}

void RecordReplayController::StopRecording(const QString& why) {
  if (!recorder_) return;
  recorder_->Stop();
  recordElapsedMs_ = SinceStartMs();
  if (const std::optional<std::string> error = recorder_->TakeError()) {
    recordMessage_ =
        QStringLiteral("Recording stopped: ") + QString::fromStdString(*error) + QLatin1Char('.');
    // With the file's folder gone there is nothing left to keep.
    if (!recorder_->FileRemoved()) {
      recordMessage_ += QStringLiteral(" The bytes written before it are kept.");
    }
  } else {
    recordMessage_ = why.isEmpty() ? QStringLiteral("Recording saved.")
                                   : QStringLiteral("Recording saved. ") + why;
  }
  recordBytes_ = recorder_->BytesWritten();
  recorder_.reset();
  recordGapStartMs_.reset();
}

void RecordReplayController::Record(const std::vector<std::uint8_t>& bytes) {
  if (recorder_ && !bytes.empty()) recorder_->Write(bytes);
}

void RecordReplayController::PortLost() {
  if (!recorder_) return;
  // The recording goes on: a device that comes back through the replug watch is the same line,
  // and the times show the gap.
  recordGapStartMs_ = links_.clock();
  recordMessage_ = QStringLiteral(
                       "The port went away at %1; the recording goes on when it "
                       "comes back.")
                       .arg(RecordPanel::ElapsedText(*recordGapStartMs_ - recordStartMs_));
}

void RecordReplayController::PortBack() {
  if (!recorder_ || !recordGapStartMs_) return;
  const std::uint32_t now = links_.clock();
  recordMessage_ = QStringLiteral("The port was away from %1 to %2; the recording went on.")
                       .arg(RecordPanel::ElapsedText(*recordGapStartMs_ - recordStartMs_),
                            RecordPanel::ElapsedText(now - recordStartMs_));
  recordGapStartMs_.reset();
}

void RecordReplayController::FinishAtEnd() {
  if (!recorder_) return;
  // Bytes the port delivered after the last tick belong in the file too.
  if (links_.port->PortOpen()) Record(links_.port->ReadInput());
  StopRecording();
}

QString RecordReplayController::CaptureInView() const {
  if (const serial::ReplayPort* replay = links_.port->Replay()) {
    return args::ArgumentText(replay->PortName());
  }
  return recorder_ ? QString() : recordFile_;
}

bool RecordReplayController::Follow() {
  bool failed = false;
  if (recorder_) {
    recordElapsedMs_ = SinceStartMs();
    if (recorder_->WaitingForReader() != recordWaitShown_) {
      recordWaitShown_ = !recordWaitShown_;
      recordMessage_ = recordWaitShown_ ? QStringLiteral(
                                              "Waiting for a program to read the pipe; the bytes "
                                              "wait for it (at most 30 s).")
                                        : QString();
    }
    if (!recorder_->IsOpen()) {
      // A write error: the recording ends.
      StopRecording();
      failed = true;
    }
  }
  if (const serial::ReplayPort* replay = links_.port->Replay();
      replay && replay->GetState() == serial::ReplayPort::State::Ended && !replayEndShown_) {
    replayEndShown_ = true;
    replayMessage_ =
        replay->EndReason() == serial::ReplayPort::kEndOfFile
            ? QStringLiteral("End of the file: the replay stopped.")
            : QStringLiteral("The replay stopped: ") + QString::fromStdString(replay->EndReason());
  }
  return failed;
}

QString RecordReplayController::StartReplay(const QString& path) {
  auto replay = std::make_unique<serial::ReplayPort>(links_.clock);
  // The file as the system names it: the bytes given, UTF-8 or not.
  replay->SetPortName(args::ArgumentBytes(path));
  replay->SetSpeed(replaySpeed_);
  if (!replay->Open()) {
    return QStringLiteral("Cannot replay %1: %2")
        .arg(path, QString::fromStdString(replay->LastError()));
  }
  EndReplay();
  links_.leaveLivePort();
  links_.dropKeptBytes();
  links_.port->StartReplay(std::move(replay));
  replayEndShown_ = false;
  replayMessage_.clear();
  MarkersOfReplay(path);
  return {};
}

bool RecordReplayController::EndReplay() {
  if (!links_.port->Replay()) return false;
  links_.port->EndReplay();
  MarkersOfReplay({});
  links_.dropKeptBytes();
  replayMessage_.clear();
  return true;
}

bool RecordReplayController::ChooseReplayRate(std::size_t index) {
  serial::ReplayPort* replay = links_.port->Replay();
  if (!replay || index >= serial::kBaudRates.size()) return false;
  replay->SetSettings(RateSettings(index));
  return true;
}

void RecordReplayController::PauseReplay(bool pause) {
  serial::ReplayPort* replay = links_.port->Replay();
  if (!replay) return;
  if (pause) {
    // Not a port change: the receiver keeps the start of a cut frame, and the replay resumes
    // at the byte after the last one it delivered, so every byte arrives once.
    replay->Pause();
  } else {
    replay->Resume();
  }
}

bool RecordReplayController::ReplayPaused() const {
  const serial::ReplayPort* replay = links_.port->Replay();
  return replay && replay->GetState() == serial::ReplayPort::State::Paused;
}

void RecordReplayController::SetReplaySpeed(int speed) {
  replaySpeed_ = speed;
  if (serial::ReplayPort* replay = links_.port->Replay()) replay->SetSpeed(speed);
}

void RecordReplayController::SeekReplay(double share) {
  serial::ReplayPort* replay = links_.port->Replay();
  if (!replay) return;
  const double clamped = share < 0 ? 0 : (share > 1 ? 1 : share);
  // What was recorded so far ends at the jump.
  SplitRecordingAtJump();
  if (replay->HasTimes()) {
    replay->SeekTime(
        static_cast<std::int64_t>(clamped * static_cast<double>(replay->DurationNs())));
  } else {
    replay->Seek(static_cast<std::uint64_t>(clamped * static_cast<double>(replay->Size())));
  }
  // The bytes after the jump do not continue those before it.
  links_.dropKeptBytes();
  replayEndShown_ = false;
  replayMessage_.clear();
}

std::vector<record::InputFile> RecordReplayController::InputsInUse() const {
  std::vector<record::InputFile> inputs;
  if (const serial::ReplayPort* replay = links_.port->Replay()) {
    inputs = record::CaptureInputs(replay->PortName(), kReplayedCapture);
  }
  const std::vector<record::InputFile> others = links_.otherInputs();
  inputs.insert(inputs.end(), others.begin(), others.end());
  return inputs;
}

void RecordReplayController::LineRestarted() {
  newestFrameNs_.reset();
  markedUpToNs_.reset();
}

void RecordReplayController::MarkersOfRecording() {
  recordMarkers_.clear();
  recordMarkersPath_ =
      recorder_->TimesPath().empty() ? std::string() : record::MarkersPathOf(recorder_->Path());
}

void RecordReplayController::MarkersOfReplay(const QString& capture) {
  if (capture.isEmpty()) {
    if (replayMarkersUnsaved_ > 0) {
      markMessage_ = QStringLiteral("The replay ended: %1 marker(s) not saved were dropped.")
                         .arg(replayMarkersUnsaved_);
    }
    replayMarkers_.clear();
    replayMarkersPath_.clear();
    replayMarkersUnsaved_ = 0;
    return;
  }
  replayMarkersPath_ = record::MarkersPathOf(args::ArgumentBytes(capture));
  replayMarkersUnsaved_ = 0;
  const record::MarkersRead read = record::ReadMarkersFile(replayMarkersPath_);
  replayMarkers_ = read.markers;
  if (!read.error.empty()) {
    markMessage_ = QStringLiteral("Markers not shown: %1.").arg(args::ArgumentText(read.error));
  } else if (read.found) {
    markMessage_ = QStringLiteral("%1 marker(s) in the capture.").arg(replayMarkers_.size());
  }
}

void RecordReplayController::MarkNow(const QString& text, std::int32_t sampleIndex) {
  const serial::ReplayPort* replay = links_.port->Replay();
  if (!replay && !links_.port->PortOpen()) {
    markMessage_ = QStringLiteral("Nothing to mark: no port or replay is open.");
    return;
  }
  const std::string words = text.trimmed().toStdString();
  QStringList done;
  if (recorder_) {
    // The recording's clock: its elapsed time less the newest frame's age on the line (a
    // replay's frames carry the capture's times, so there the moment is now).
    std::int64_t ageNs = 0;
    if (!replay && newestFrameNs_) {
      ageNs = std::max<std::int64_t>(0, links_.lineNowNs() - *newestFrameNs_);
    }
    const std::int64_t elapsedNs = std::int64_t{SinceStartMs()} * 1000000;
    const record::Marker marker{std::max<std::int64_t>(0, elapsedNs - ageNs), words};
    recordMarkers_.push_back(marker);
    if (recordMarkersPath_.empty()) {
      done << QStringLiteral("Marked %1; a recording into a pipe or a device keeps no markers.")
                  .arg(Named(marker));
    } else if (std::string error; !record::WriteMarkersFile(recordMarkersPath_, recordMarkers_,
                                                            InputsInUse(), error)) {
      done << QStringLiteral("Marked %1, but not written: %2.")
                  .arg(Named(marker), args::ArgumentText(error));
    } else {
      done << QStringLiteral("Marked %1 in the recording.").arg(Named(marker));
    }
  }
  // On the chart at the newest row.
  markerRows_.push_back(std::max(0, sampleIndex - 1));
  if (replay) {
    const record::Marker marker{replay->PlayedNs(), words};
    replayMarkers_.push_back(marker);
    std::stable_sort(
        replayMarkers_.begin(), replayMarkers_.end(),
        [](const record::Marker& a, const record::Marker& b) { return a.timeNs < b.timeNs; });
    ++replayMarkersUnsaved_;
    // On the chart already: the rows that follow do not put it there again.
    if (!markedUpToNs_ || *markedUpToNs_ < marker.timeNs) markedUpToNs_ = marker.timeNs;
    done << QStringLiteral("Marked %1 in the replay: Save markers keeps it beside the capture.")
                .arg(Named(marker));
  }
  if (done.isEmpty()) {
    done << QStringLiteral(
        "Not kept: markers are kept with a recording (Record) or a replayed "
        "capture.");
  }
  markMessage_ = done.join(QLatin1Char(' '));
}

void RecordReplayController::MarkRows(std::int32_t sampleIndex,
                                      std::optional<std::int64_t> timeNs) {
  // The ring went round, or the history started again: the rows marked are other rows now.
  if (sampleIndex < markedUpToRow_) markerRows_.clear();
  markedUpToRow_ = sampleIndex;
  if (!links_.port->Replay() || !timeNs) return;
  // After a jump (or at the start) only the markers of this read's last tick are due.
  const std::int64_t from = markedUpToNs_ ? *markedUpToNs_ : *timeNs - 100'000'000;
  for (const record::Marker& marker : replayMarkers_) {
    if (marker.timeNs > from && marker.timeNs <= *timeNs) {
      markerRows_.push_back(std::max(0, sampleIndex - 1));
    }
  }
  markedUpToNs_ = timeNs;
}

bool RecordReplayController::SaveReplayMarkers() {
  if (replayMarkersPath_.empty()) return false;
  std::string error;
  // The markers file is read only when a replay starts: it is no input in use.
  if (!record::WriteMarkersFile(replayMarkersPath_, replayMarkers_, InputsInUse(), error)) {
    markMessage_ = QStringLiteral("Markers not saved: %1.").arg(args::ArgumentText(error));
    return false;
  }
  markMessage_ = QStringLiteral("%1 marker(s) saved in %2.")
                     .arg(replayMarkers_.size())
                     .arg(args::ArgumentText(replayMarkersPath_));
  replayMarkersUnsaved_ = 0;
  return true;
}

RecordingView RecordReplayController::RecordingState() const {
  RecordingView view;
  view.active = recorder_ != nullptr;
  view.file = recordFile_;
  view.bytes = recorder_ ? recorder_->BytesWritten() : recordBytes_;
  view.elapsedMs = recordElapsedMs_;
  view.message = recordMessage_;
  view.portOpen = links_.port->PortOpen() || links_.port->Replay() != nullptr;
  return view;
}

ReplayView RecordReplayController::ReplayState() const {
  const serial::ReplayPort* replay = links_.port->Replay();
  ReplayView view;
  view.speed = replay ? replay->Speed() : replaySpeed_;
  if (!replay) return view;
  view.active = true;
  view.file = args::ArgumentText(replay->PortName());
  view.position = replay->Position();
  view.size = replay->Size();
  view.paused = replay->GetState() == serial::ReplayPort::State::Paused;
  view.ended = replay->GetState() == serial::ReplayPort::State::Ended;
  view.message = replayMessage_;
  view.hasTimes = replay->HasTimes();
  view.playedNs = replay->PlayedNs();
  view.durationNs = replay->DurationNs();
  view.pace = QString::fromStdString(serial::ReplayPaceText(*replay));
  return view;
}

MarkersView RecordReplayController::MarkersState() const {
  MarkersView view;
  const serial::ReplayPort* replay = links_.port->Replay();
  view.canMark = replay != nullptr || links_.port->PortOpen();
  view.message = markMessage_;
  view.unsaved = replayMarkersUnsaved_;
  if (replay && replay->HasTimes() && replay->DurationNs() > 0) {
    for (const record::Marker& marker : replayMarkers_) {
      view.ticks.emplace_back(
          static_cast<double>(marker.timeNs) / static_cast<double>(replay->DurationNs()),
          Named(marker));
    }
  }
  return view;
}

}  // namespace tolvane::app
