// frmmain: recording the line, the export of the chart's data and the replay of a capture file.
#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string_view>

#include "app/analysis_window.h"
#include "app/chart_controls.h"
#include "app/magcal_window.h"
#include "app/main_window.h"
#include "app/mcap_export.h"
#include "app/record_options.h"
#include "app/record_panel.h"
#include "args/raw_arguments.h"
#include "decode/csv.h"
#include "decode/row_times.h"
#include "record/capture_writer.h"
#include "record/record_target.h"
#include "serial/port_watch.h"
#include "serial/replay_place.h"

namespace tolvane::app {
namespace {

/// What the files of the capture being replayed are to the user.
constexpr const char* kReplayedCapture = "the capture being replayed";

/// Names tried after the dated one: "-2" to "-999".
constexpr int kMaxNameTries = 999;

/// Tells of the window's close before the window acts on it.
class CloseWatch final : public QObject {
 public:
  CloseWatch(std::function<void()> closing, QObject* parent)
      : QObject(parent), closing_(std::move(closing)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Close) closing_();
    return false;
  }

 private:
  std::function<void()> closing_;
};

/// "" when `folder` exists or was made, else the system's reason.
QString MakeFolder(const QString& folder) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), error);
  if (!error) return {};
  return QString::fromLocal8Bit(error.message().c_str());
}

/// "x.bin" for 1, then "x-2.bin", "x-3.bin"...
QString NumberedPath(const QString& path, int n) {
  if (n <= 1) return path;
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  const qsizetype at = dot > slash ? dot : path.size();
  return path.left(at) + QStringLiteral("-%1").arg(n) + path.mid(at);
}

/// The baud of settings such as "115200,n,8,1"; 0 when they name none.
std::uint32_t LineRateOf(const std::string& settings) {
  bool ok = false;
  const unsigned rate =
      QString::fromStdString(settings).section(QLatin1Char(','), 0, 0).toUInt(&ok);
  return ok ? rate : 0;
}

}  // namespace

void FrmMain::BuildRecordReplay() {
  // The controls are a section of the Console window, which takes them over when it is made;
  // until then they are a hidden child of the window.
  recordPanel = new RecordPanel(this);
  recordPanel->setObjectName(QStringLiteral("recordPanel"));
  recordPanel->hide();

  connect(recordPanel, &RecordPanel::recordClicked, this, &FrmMain::RecordToNewFile);
  // Closing the window (also on an end signal) takes the port's last bytes into the recording.
  installEventFilter(new CloseWatch([this] { FinishRecordingAtEnd(); }, this));
  connect(recordPanel, &RecordPanel::stopClicked, this, [this] { StopRecording(); });
  connect(recordPanel, &RecordPanel::exportClicked, this, &FrmMain::OpenExportDialog);
  connect(recordPanel, &RecordPanel::pauseClicked, this, &FrmMain::PauseReplay);
  connect(recordPanel, &RecordPanel::speedChosen, this, &FrmMain::SetReplaySpeed);
  connect(recordPanel, &RecordPanel::seekRequested, this, &FrmMain::SeekReplay);
  connect(recordPanel, &RecordPanel::exportMcapClicked, this, [this] {
    // The capture in view: the one replayed, else the last recording once it has ended.
    QString capture;
    if (const serial::ReplayPort* replay = port_->Replay()) {
      capture = args::ArgumentText(replay->PortName());
    } else if (!recorder_) {
      capture = recordFile_;
    }
    ChooseMcapExport(this, capture, static_cast<std::uint32_t>(std::atoi(kBaudRates[baudIndex_])),
                     [this] { return InputsInUse(); });
  });

  replayItem = new QAction(this);
  replayItem->setObjectName(QStringLiteral("replayItem"));
  replayItem->setCheckable(true);
  // The item is the record of the replay in use: a click keeps it checked.
  connect(replayItem, &QAction::triggered, this, [this] { ShowRecordReplay(); });

  // Toolbar buttons 1 (open) and 2 (save).
  connect(chartControls_->Button(1), &QToolButton::clicked, this, &FrmMain::OpenReplayDialog);
  connect(chartControls_->Button(2), &QToolButton::clicked, this, &FrmMain::OpenExportDialog);
  ShowRecordReplay();
}

bool FrmMain::StartRecording(const QString& path, bool overwrite) {
  using Create = record::CaptureWriter::Create;
  if (!OpenRecording(path,
                     static_cast<int>(overwrite ? Create::Overwrite : Create::RefuseNonEmpty))) {
    return false;
  }
  recordBase_ = path;
  recordPart_ = 1;
  return true;
}

void FrmMain::SplitRecordingAtJump() {
  using Create = record::CaptureWriter::Create;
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
    if (OpenRecording(NumberedPath(recordBase_, n), static_cast<int>(Create::Exclusive))) {
      recordPart_ = n;
      recordMessage_ = QStringLiteral(
                           "The replay jumped: the recording goes on in %1 (%2 holds "
                           "what came before).")
                           .arg(recordFile_, before);
      ShowRecordReplay();
      return;
    }
    // Refused for another reason than a name in use: the panel says why.
    if (lastOpenFailure_ != static_cast<int>(record::CaptureWriter::OpenFailure::Exists)) return;
  }
}

void FrmMain::RecordToNewFile() {
  using Create = record::CaptureWriter::Create;
  // The documents folder may not exist yet on a new account.
  const QString folder = DocumentsFolder();
  if (const QString why = MakeFolder(folder); !why.isEmpty()) {
    StopRecording();
    recordFile_.clear();
    recordMessage_ = QStringLiteral("Not recording: cannot make the folder ") + folder +
                     QStringLiteral(": ") + why;
    ShowRecordReplay();
    return;
  }
  // A name in use (an earlier recording within the same second, another viewer) is never
  // replaced: the next free one is taken.
  const QString first = DefaultCapturePath(QDateTime::currentDateTime());
  for (int n = 1; n <= kMaxNameTries; ++n) {
    if (OpenRecording(NumberedPath(first, n), static_cast<int>(Create::Exclusive))) {
      recordBase_ = recordFile_;
      recordPart_ = 1;
      return;
    }
    if (lastOpenFailure_ != static_cast<int>(record::CaptureWriter::OpenFailure::Exists)) return;
  }
}

bool FrmMain::OpenRecording(const QString& path, int create) {
  StopRecording();
  recordFile_ = path;
  recordElapsedMs_ = 0;
  recordBytes_ = 0;
  recordGapStartMs_.reset();
  recordWaitShown_ = false;
  lastOpenFailure_ = static_cast<int>(record::CaptureWriter::OpenFailure::None);
  const auto refuse = [this](const QString& reason) {
    recordMessage_ = QStringLiteral("Not recording: ") + reason;
    ShowRecordReplay();
    return false;
  };
  // Never into what is being read: the capture being replayed (either of its files), the
  // analysed one, the magnetometer's, an export's, or the port.
  std::vector<record::InputFile> inUse = InputsInUse();
  if (port_->Live().PortOpen())
    inUse.push_back(record::InputNamed(port_->Live().PortName(), "the open port"));
  if (const std::string why = record::RefuseTarget(args::ArgumentBytes(path), inUse);
      !why.empty()) {
    return refuse(args::ArgumentText(why));
  }

  const auto mode = static_cast<record::CaptureWriter::Create>(create);
  record::CaptureWriter::Options options;
  options.create = mode;
  options.lineRate = LineRateOf(port_->Settings());
  auto writer =
      std::make_unique<record::CaptureWriter>(args::ArgumentBytes(path), std::move(options));
  if (!writer->IsOpen()) {
    lastOpenFailure_ = static_cast<int>(writer->Failure());
    QString reason = args::ArgumentText(writer->OpenError());
    if (writer->Failure() == record::CaptureWriter::OpenFailure::Exists &&
        mode == record::CaptureWriter::Create::RefuseNonEmpty) {
      reason += QStringLiteral(" (--overwrite replaces it)");
    }
    return refuse(reason);
  }
  recorder_ = std::move(writer);
  recordStartMs_ = clock_();
  MarkersOfRecording();
  recordMessage_.clear();
  ShowRecordReplay();
  return true;
}

void FrmMain::StopRecording(const QString& why) {
  if (!recorder_) return;
  recorder_->Stop();
  recordElapsedMs_ = static_cast<std::uint32_t>(clock_() - recordStartMs_);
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
  ShowRecordReplay();
}

void FrmMain::RecordBytes(const std::vector<std::uint8_t>& bytes) {
  if (recorder_ && !bytes.empty()) recorder_->Write(bytes);
}

void FrmMain::RecordPortLost() {
  if (!recorder_) return;
  // The recording goes on: a device that comes back through the replug watch is the same line,
  // and the times show the gap.
  recordGapStartMs_ = clock_();
  recordMessage_ = QStringLiteral(
                       "The port went away at %1; the recording goes on when it "
                       "comes back.")
                       .arg(RecordPanel::ElapsedText(*recordGapStartMs_ - recordStartMs_));
  ShowRecordReplay();
}

void FrmMain::RecordPortBack() {
  if (!recorder_ || !recordGapStartMs_) return;
  const std::uint32_t now = clock_();
  recordMessage_ = QStringLiteral("The port was away from %1 to %2; the recording went on.")
                       .arg(RecordPanel::ElapsedText(*recordGapStartMs_ - recordStartMs_),
                            RecordPanel::ElapsedText(now - recordStartMs_));
  recordGapStartMs_.reset();
  ShowRecordReplay();
}

void FrmMain::FinishRecordingAtEnd() {
  if (!recorder_) return;
  // Bytes the port delivered after the last tick belong in the file too.
  if (port_->PortOpen()) RecordBytes(port_->ReadInput());
  StopRecording();
}

bool FrmMain::StartReplay(const QString& path) {
  auto replay = std::make_unique<serial::ReplayPort>(clock_);
  // The file as the system names it: the bytes given, UTF-8 or not.
  replay->SetPortName(args::ArgumentBytes(path));
  replay->SetSpeed(replaySpeed_);
  if (!replay->Open()) {
    // Not a serial error: the port's box stays for the port menu.
    ShowFileError(replayError, QStringLiteral("replayError"), QStringLiteral("Replay"), QString(),
                  QString());
    replayError->setText(QStringLiteral("Cannot replay %1: %2")
                             .arg(path, QString::fromStdString(replay->LastError())));
    return false;
  }
  EndReplay();
  // A device that went away is not looked for while the replay is in place: reopening it would
  // end the replay.
  watch_->Forget();
  PortWatchTimer->stop();
  // The live port closes for the replay, and its item loses the check mark.
  if (port_->Live().PortOpen()) port_->Live().Close();
  link_->FollowPortState();
  ShowPortCheck();
  DropKeptBytes();
  port_->StartReplay(std::move(replay));
  replayEndShown_ = false;
  replayMessage_.clear();
  replayItem->setText(QStringLiteral("replay: ") + path);
  MarkersOfReplay(path);
  ShowRecordReplay();
  return true;
}

void FrmMain::EndReplay() {
  if (!port_->Replay()) return;
  port_->EndReplay();
  MarkersOfReplay({});
  DropKeptBytes();
  replayMessage_.clear();
  // The BaudRate check mark shows the live port's rate again.
  baudIndex_ = static_cast<int>(link_->RateIndex());
  ShowBaudCheck();
  ShowRecordReplay();
}

bool FrmMain::ChooseReplayRate(std::size_t index) {
  serial::ReplayPort* replay = port_->Replay();
  if (!replay || index >= kBaudRates.size()) return false;
  replay->SetSettings(std::string(kBaudRates[index]) + ",n,8,1");
  baudIndex_ = static_cast<int>(index);
  ShowBaudCheck();
  return true;
}

void FrmMain::PauseReplay(bool pause) {
  serial::ReplayPort* replay = port_->Replay();
  if (!replay) return;
  if (pause) {
    // Not a port change: the receiver keeps the start of a cut frame, and the replay resumes
    // at the byte after the last one it delivered, so every byte arrives once.
    replay->Pause();
  } else {
    replay->Resume();
  }
  ShowRecordReplay();
}

bool FrmMain::ReplayPaused() const {
  const serial::ReplayPort* replay = port_->Replay();
  return replay && replay->GetState() == serial::ReplayPort::State::Paused;
}

void FrmMain::SetReplaySpeed(int speed) {
  replaySpeed_ = speed;
  if (serial::ReplayPort* replay = port_->Replay()) replay->SetSpeed(speed);
  ShowRecordReplay();
}

void FrmMain::SeekReplay(double share) {
  serial::ReplayPort* replay = port_->Replay();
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
  DropKeptBytes();
  replayEndShown_ = false;
  replayMessage_.clear();
  ShowRecordReplay();
}

void FrmMain::FollowRecordReplay() {
  if (recorder_) {
    recordElapsedMs_ = static_cast<std::uint32_t>(clock_() - recordStartMs_);
    if (recorder_->WaitingForReader() != recordWaitShown_) {
      recordWaitShown_ = !recordWaitShown_;
      recordMessage_ = recordWaitShown_ ? QStringLiteral(
                                              "Waiting for a program to read the pipe; the bytes "
                                              "wait for it (at most 30 s).")
                                        : QString();
    }
    if (!recorder_->IsOpen()) {
      // A write error: the recording ends, and the user is told even with the controls closed.
      StopRecording();
      ShowFileError(recordError, QStringLiteral("recordError"), QStringLiteral("Recording"),
                    QStringLiteral("The recording stopped."), recordMessage_);
    }
  }
  if (const serial::ReplayPort* replay = port_->Replay();
      replay && replay->GetState() == serial::ReplayPort::State::Ended && !replayEndShown_) {
    replayEndShown_ = true;
    replayMessage_ =
        replay->EndReason() == serial::ReplayPort::kEndOfFile
            ? QStringLiteral("End of the file: the replay stopped.")
            : QStringLiteral("The replay stopped: ") + QString::fromStdString(replay->EndReason());
  }
  if (recordPanel->isVisible() || recorder_ || port_->Replay()) ShowRecordReplay();
}

void FrmMain::ShowRecordReplay() {
  RecordingView recording{recorder_ != nullptr, recordFile_,
                          recorder_ ? recorder_->BytesWritten() : recordBytes_, recordElapsedMs_,
                          recordMessage_};
  recording.portOpen = port_->PortOpen() || port_->Replay() != nullptr;
  recordPanel->ShowRecording(recording);

  const serial::ReplayPort* replay = port_->Replay();
  ReplayView view;
  view.speed = replay ? replay->Speed() : replaySpeed_;
  if (replay) {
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
  }
  recordPanel->ShowReplay(view);
  ShowMarkers();
  // In the Port menu, after the ports, only while a replay is in place.
  if (replay && !mnucom->actions().contains(replayItem)) mnucom->addAction(replayItem);
  if (!replay) mnucom->removeAction(replayItem);
  replayItem->setChecked(replay != nullptr);
}

void FrmMain::OpenReplayDialog() {
  auto* dialog = new QFileDialog(this, QStringLiteral("Replay a capture file"), DocumentsFolder(),
                                 QStringLiteral("Capture files (*.bin);;All files (*)"));
  dialog->setObjectName(QStringLiteral("replayDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  connect(dialog, &QFileDialog::fileSelected, this,
          [this](const QString& path) { StartReplay(path); });
  // Window-modal without a nested event loop: the tick goes on behind the dialog.
  dialog->open();
}

void FrmMain::OpenExportDialog() {
  QDir().mkpath(DocumentsFolder());  // the default place, which a new account may lack
  auto* dialog = new QFileDialog(this, QStringLiteral("Export the chart's data"),
                                 DefaultExportPath(QDateTime::currentDateTime()),
                                 QStringLiteral("CSV files (*.csv);;All files (*)"));
  dialog->setObjectName(QStringLiteral("exportDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setDefaultSuffix(QStringLiteral("csv"));
  connect(dialog, &QFileDialog::fileSelected, this,
          [this](const QString& path) { ExportChart(path); });
  dialog->open();
}

std::vector<record::InputFile> FrmMain::InputsInUse() const {
  std::vector<record::InputFile> inputs;
  const auto add = [&inputs](const std::vector<record::InputFile>& more) {
    inputs.insert(inputs.end(), more.begin(), more.end());
  };
  if (const serial::ReplayPort* replay = port_->Replay())
    add(record::CaptureInputs(replay->PortName(), kReplayedCapture));
  if (analysisWindow) add(analysisWindow->FilesInUse());
  if (magcal) add(magcal->FilesInUse());
  for (const McapExport* job : findChildren<McapExport*>())
    add(record::CaptureInputs(args::ArgumentBytes(job->Capture()), "the capture being exported"));
  return inputs;
}

bool FrmMain::ExportChart(const QString& path) {
  record::OutputFile out;
  if (out.Open(args::ArgumentBytes(path), InputsInUse())) {
    // With a time column where the rows' times are known; otherwise as it always was. Lines
    // are gathered into large writes.
    std::string held;
    const auto flush = [&] {
      const bool ok = out.Write(held);
      held.clear();
      return ok;
    };
    decode::WriteHistoryCsvWithTimes(history_, rowTimes_, [&](std::string_view line) {
      held += line;
      held += '\n';
      return held.size() < (1 << 16) || flush();
    });
    if (flush() && out.Commit()) return true;
  }
  ShowFileError(exportError, QStringLiteral("exportError"), QStringLiteral("Export"),
                QStringLiteral("The chart's data could not be written."),
                QString::fromStdString(out.Error()));
  return false;
}

void FrmMain::ShowFileError(QMessageBox*& box, const QString& name, const QString& title,
                            const QString& text, const QString& reason) {
  if (!box) {
    box = new QMessageBox(this);
    box->setObjectName(name);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(title);
    box->setText(text);
    box->setStandardButtons(QMessageBox::Ok);
    box->setWindowModality(Qt::ApplicationModal);
  }
  box->setInformativeText(reason);
  // Modal without a nested event loop, like the port message box: this may run in the tick.
  box->show();
  box->raise();
}

}  // namespace tolvane::app
