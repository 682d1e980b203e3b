// frmmain: recording the line, the export of the chart's data and the replay of a capture file.
#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/chart_controls.h"
#include "app/main_window.h"
#include "app/mcap_export.h"
#include "app/record_options.h"
#include "app/record_panel.h"
#include "decode/csv.h"
#include "decode/row_times.h"
#include "record/capture_writer.h"
#include "serial/port_watch.h"
#include "serial/replay_place.h"

namespace tolvane::app {

void FrmMain::BuildRecordReplay() {
  // The controls are a section of the Console window, which takes them over when it is made;
  // until then they are a hidden child of the window.
  recordPanel = new RecordPanel(this);
  recordPanel->setObjectName(QStringLiteral("recordPanel"));
  recordPanel->hide();

  connect(recordPanel, &RecordPanel::recordClicked, this, [this] {
    // The documents folder may not exist yet on a new account.
    QDir().mkpath(DocumentsFolder());
    StartRecording(DefaultCapturePath(QDateTime::currentDateTime()));
  });
  connect(recordPanel, &RecordPanel::stopClicked, this, [this] { StopRecording(); });
  connect(recordPanel, &RecordPanel::exportClicked, this, &FrmMain::OpenExportDialog);
  connect(recordPanel, &RecordPanel::pauseClicked, this, &FrmMain::PauseReplay);
  connect(recordPanel, &RecordPanel::speedChosen, this, &FrmMain::SetReplaySpeed);
  connect(recordPanel, &RecordPanel::seekRequested, this, &FrmMain::SeekReplay);
  connect(recordPanel, &RecordPanel::exportMcapClicked, this, [this] {
    // The capture in view: the one replayed, else the last recording once it has ended.
    QString capture;
    if (const serial::ReplayPort* replay = port_->Replay()) {
      capture = QString::fromStdString(replay->PortName());
    } else if (!recorder_) {
      capture = recordFile_;
    }
    ChooseMcapExport(this, capture, static_cast<std::uint32_t>(std::atoi(kBaudRates[baudIndex_])));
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

bool FrmMain::StartRecording(const QString& path) {
  StopRecording();
  auto writer = std::make_unique<record::CaptureWriter>(path.toStdString());
  recordFile_ = path;
  recordElapsedMs_ = 0;
  recordBytes_ = 0;
  if (!writer->IsOpen()) {
    recordMessage_ =
        QStringLiteral("Not recording: ") + QString::fromStdString(writer->OpenError());
    ShowRecordReplay();
    return false;
  }
  recorder_ = std::move(writer);
  recordStartMs_ = clock_();
  recordMessage_.clear();
  ShowRecordReplay();
  return true;
}

void FrmMain::StopRecording(const QString& why) {
  if (!recorder_) return;
  recorder_->Stop();
  recordElapsedMs_ = static_cast<std::uint32_t>(clock_() - recordStartMs_);
  if (const std::optional<std::string> error = recorder_->TakeError()) {
    recordMessage_ = QStringLiteral("Recording stopped: ") + QString::fromStdString(*error) +
                     QStringLiteral(". The bytes written before it are kept.");
  } else {
    recordMessage_ = why.isEmpty() ? QStringLiteral("Recording saved.")
                                   : QStringLiteral("Recording saved. ") + why;
  }
  recordBytes_ = recorder_->BytesWritten();
  recorder_.reset();
  ShowRecordReplay();
}

void FrmMain::RecordBytes(const std::vector<std::uint8_t>& bytes) {
  if (recorder_ && !bytes.empty()) recorder_->Write(bytes);
}

bool FrmMain::StartReplay(const QString& path) {
  auto replay = std::make_unique<serial::ReplayPort>(clock_);
  replay->SetPortName(path.toStdString());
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
  receiver_.DropKeptBytes();
  port_->StartReplay(std::move(replay));
  replayEndShown_ = false;
  replayMessage_.clear();
  replayItem->setText(QStringLiteral("replay: ") + path);
  ShowRecordReplay();
  return true;
}

void FrmMain::EndReplay() {
  if (!port_->Replay()) return;
  port_->EndReplay();
  receiver_.DropKeptBytes();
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
  if (replay->HasTimes()) {
    replay->SeekTime(
        static_cast<std::int64_t>(clamped * static_cast<double>(replay->DurationNs())));
  } else {
    replay->Seek(static_cast<std::uint64_t>(clamped * static_cast<double>(replay->Size())));
  }
  // The bytes after the jump do not continue those before it.
  receiver_.DropKeptBytes();
  replayEndShown_ = false;
  replayMessage_.clear();
  ShowRecordReplay();
}

void FrmMain::FollowRecordReplay() {
  if (recorder_) {
    recordElapsedMs_ = static_cast<std::uint32_t>(clock_() - recordStartMs_);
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
  recordPanel->ShowRecording({recorder_ != nullptr, recordFile_,
                              recorder_ ? recorder_->BytesWritten() : recordBytes_,
                              recordElapsedMs_, recordMessage_});

  const serial::ReplayPort* replay = port_->Replay();
  ReplayView view;
  view.speed = replay ? replay->Speed() : replaySpeed_;
  if (replay) {
    view.active = true;
    view.file = QString::fromStdString(replay->PortName());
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

bool FrmMain::ExportChart(const QString& path) {
  const std::string file = path.toStdString();
  int error = 0;
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) {
    error = errno;
  } else {
    // With a time column where the rows' times are known; otherwise as it always was.
    decode::WriteHistoryCsvWithTimes(history_, rowTimes_, [&](std::string_view line) {
      if (std::fwrite(line.data(), 1, line.size(), out) == line.size() &&
          std::fputc('\n', out) != EOF) {
        return true;
      }
      error = errno;
      return false;  // what was written stays
    });
    if (std::fclose(out) != 0 && error == 0) error = errno;
  }
  if (error == 0) return true;
  ShowFileError(exportError, QStringLiteral("exportError"), QStringLiteral("Export"),
                QStringLiteral("The chart's data could not be written."),
                path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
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
