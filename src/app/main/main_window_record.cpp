// frmmain: the recording and replay controller's window side (its controls, markers, menu item
// and message boxes), the export of the chart's data and the open and save dialogs.
#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <string_view>

#include "app/analysis/analysis_window.h"
#include "app/console/record_panel.h"
#include "app/magcal/magcal_window.h"
#include "app/main/chart_controls.h"
#include "app/main/main_window.h"
#include "app/record/mcap_export.h"
#include "app/record/record_options.h"
#include "app/record/record_replay_controller.h"
#include "args/raw_arguments.h"
#include "decode/csv.h"
#include "decode/row_times.h"
#include "record/record_target.h"
#include "serial/port_watch.h"

namespace tolvane::app {
namespace {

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

}  // namespace

void FrmMain::BuildRecordReplay() {
  RecordReplayLinks links;
  links.port = port_.get();
  links.clock = clock_;
  links.otherInputs = [this] {
    std::vector<record::InputFile> inputs;
    const auto add = [&inputs](const std::vector<record::InputFile>& more) {
      inputs.insert(inputs.end(), more.begin(), more.end());
    };
    if (analysisWindow) add(analysisWindow->FilesInUse());
    if (magcal) add(magcal->FilesInUse());
    for (const McapExport* job : findChildren<McapExport*>()) {
      add(record::CaptureInputs(args::ArgumentBytes(job->Capture()), "the capture being exported"));
    }
    return inputs;
  };
  links.dropKeptBytes = [this] { DropKeptBytes(); };
  links.leaveLivePort = [this] {
    // A device that went away is not looked for while the replay is in place: reopening it
    // would end the replay.
    watch_->Forget();
    PortWatchTimer->stop();
    // The live port closes for the replay, and its item loses the check mark.
    if (port_->Live().PortOpen()) port_->Live().Close();
    link_->FollowPortState();
    ShowPortCheck();
  };
  links.lineNowNs = [this] {
    return lineNs_ + std::int64_t{static_cast<std::uint32_t>(clock_() - lineMs_)} * 1000000;
  };
  records_ = std::make_unique<RecordReplayController>(std::move(links));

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
    ChooseMcapExport(this, records_->CaptureInView(),
                     LineRateOf(RateSettings(static_cast<std::size_t>(baudIndex_))),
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

void FrmMain::BuildMarkers() {
  // The fitted time of the newest frame of any type: the moment a live mark takes.
  stream_.AddSink(record::FrameTypes::All(),
                  [this](const record::Frame& frame) { records_->NoteFrame(frame.timeNs); });
  connect(recordPanel, &RecordPanel::markClicked, this, &FrmMain::MarkNow);
  connect(recordPanel, &RecordPanel::saveMarkersClicked, this, [this] { SaveReplayMarkers(); });
  ShowMarkers();
}

bool FrmMain::StartRecording(const QString& path, bool overwrite) {
  const bool started = records_->StartRecording(path, overwrite);
  ShowRecordReplay();
  return started;
}

void FrmMain::RecordToNewFile() {
  records_->RecordToNewFile(DocumentsFolder(), DefaultCapturePath(QDateTime::currentDateTime()));
  ShowRecordReplay();
}

void FrmMain::StopRecording(const QString& why) {
  if (!records_->Recording()) return;
  records_->StopRecording(why);
  ShowRecordReplay();
}

bool FrmMain::Recording() const { return records_->Recording(); }

const QString& FrmMain::RecordMessage() const { return records_->RecordMessage(); }

void FrmMain::RecordBytes(const std::vector<std::uint8_t>& bytes) { records_->Record(bytes); }

void FrmMain::RecordPortLost() {
  if (!records_->Recording()) return;
  records_->PortLost();
  ShowRecordReplay();
}

void FrmMain::RecordPortBack() {
  if (!records_->Recording()) return;
  records_->PortBack();
  ShowRecordReplay();
}

void FrmMain::FinishRecordingAtEnd() {
  if (!records_->Recording()) return;
  records_->FinishAtEnd();
  ShowRecordReplay();
}

bool FrmMain::StartReplay(const QString& path) {
  const bool hadReplay = port_->Replay() != nullptr;
  if (const QString error = records_->StartReplay(path); !error.isEmpty()) {
    // Not a serial error: the port's box stays for the port menu.
    ShowFileError(replayError, QStringLiteral("replayError"), QStringLiteral("Replay"), QString(),
                  QString());
    replayError->setText(error);
    return false;
  }
  // The replay that ended for this one gave the BaudRate check back to the live port's rate.
  if (hadReplay) ShowLiveRate();
  replayItem->setText(QStringLiteral("replay: ") + path);
  ShowRecordReplay();
  return true;
}

void FrmMain::EndReplay() {
  if (!records_->EndReplay()) return;
  ShowLiveRate();
  ShowRecordReplay();
}

void FrmMain::ShowLiveRate() {
  // The BaudRate check mark shows the live port's rate again.
  baudIndex_ = static_cast<int>(link_->RateIndex());
  ShowBaudCheck();
}

bool FrmMain::ChooseReplayRate(std::size_t index) {
  if (!records_->ChooseReplayRate(index)) return false;
  baudIndex_ = static_cast<int>(index);
  ShowBaudCheck();
  return true;
}

void FrmMain::PauseReplay(bool pause) {
  if (!port_->Replay()) return;
  records_->PauseReplay(pause);
  ShowRecordReplay();
}

bool FrmMain::ReplayPaused() const { return records_->ReplayPaused(); }

void FrmMain::SetReplaySpeed(int speed) {
  records_->SetReplaySpeed(speed);
  ShowRecordReplay();
}

void FrmMain::SeekReplay(double share) {
  if (!port_->Replay()) return;
  records_->SeekReplay(share);
  ShowRecordReplay();
}

void FrmMain::MarkNow(const QString& text) {
  records_->MarkNow(text, history_.sampleIndex);
  ServeMarker(text);
  ShowMarkers();
}

bool FrmMain::SaveReplayMarkers() {
  const bool saved = records_->SaveReplayMarkers();
  ShowMarkers();
  return saved;
}

const std::vector<record::Marker>& FrmMain::ReplayMarkers() const {
  return records_->ReplayMarkers();
}

void FrmMain::MarkRows(std::optional<std::int64_t> timeNs) {
  records_->MarkRows(history_.sampleIndex, timeNs);
}

void FrmMain::FollowRecordReplay() {
  if (records_->Follow()) {
    // A write error ended the recording: the user is told even with the controls closed.
    ShowRecordReplay();
    ShowFileError(recordError, QStringLiteral("recordError"), QStringLiteral("Recording"),
                  QStringLiteral("The recording stopped."), records_->RecordMessage());
  }
  if (recordPanel->isVisible() || records_->Recording() || port_->Replay()) ShowRecordReplay();
}

void FrmMain::ShowMarkers() { recordPanel->ShowMarkers(records_->MarkersState()); }

void FrmMain::ShowRecordReplay() {
  recordPanel->ShowRecording(records_->RecordingState());
  recordPanel->ShowReplay(records_->ReplayState());
  ShowMarkers();
  // In the Port menu, after the ports, only while a replay is in place.
  const bool replaying = port_->Replay() != nullptr;
  if (replaying && !mnucom->actions().contains(replayItem)) mnucom->addAction(replayItem);
  if (!replaying) mnucom->removeAction(replayItem);
  replayItem->setChecked(replaying);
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

std::vector<record::InputFile> FrmMain::InputsInUse() const { return records_->InputsInUse(); }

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
