// The export of a capture as MCAP from the viewer.
#include "app/mcap_export.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "args/raw_arguments.h"
#include "decode/link_counters.h"
#include "record/capture_format.h"

namespace tolvane::app {
namespace {

/// How often the progress dialog follows the thread, in ms.
constexpr int kFollowMs = 100;
/// Progress steps across the capture.
constexpr int kSteps = 1000;

}  // namespace

McapExport::McapExport(const QString& capture, const QString& output, std::uint32_t lineRate,
                       QWidget* parent, std::vector<record::InputFile> inputsInUse)
    : QObject(parent), capture_(capture), output_(output) {
  setObjectName(QStringLiteral("mcapExport"));
  progress_ = new QProgressDialog(QStringLiteral("Exporting %1 as MCAP...").arg(capture),
                                  QStringLiteral("Cancel"), 0, kSteps, parent);
  progress_->setObjectName(QStringLiteral("mcapProgress"));
  progress_->setWindowTitle(QStringLiteral("MCAP export"));
  progress_->setWindowModality(Qt::WindowModal);
  progress_->setMinimumDuration(0);
  progress_->setAutoClose(false);
  progress_->setAutoReset(false);
  progress_->setValue(0);
  progress_->show();
  connect(progress_, &QProgressDialog::canceled, this, &McapExport::Cancel);
  follow_ = new QTimer(this);
  follow_->setInterval(kFollowMs);
  connect(follow_, &QTimer::timeout, this, &McapExport::Follow);
  follow_->start();

  mcap::CaptureExportOptions options;
  if (lineRate > 0) options.lineRate = lineRate;
  options.inputsInUse = std::move(inputsInUse);
  // A FIFO or device as the capture could hold the thread in a read for ever (and with it the
  // program's end): only a capture file is exported, as only a file is replayed.
  struct stat st {};
  const std::string in = args::ArgumentBytes(capture);
  if (::stat(in.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    result_.error = "'" + in + "' is not a regular file (a capture is a file)";
    ended_ = true;
    return;
  }
  thread_ = std::thread([this, in, out = args::ArgumentBytes(output), options] {
    result_ = mcap::ExportCaptureToMcap(in, out, options,
                                        [this](std::uint64_t done, std::uint64_t total) {
                                          done_ = done;
                                          total_ = total;
                                          return !cancel_.load();
                                        });
    ended_ = true;
  });
}

McapExport::~McapExport() {
  cancel_ = true;
  if (thread_.joinable()) thread_.join();
  delete progress_;
}

QProgressDialog* McapExport::Progress() const { return progress_; }

void McapExport::Follow() {
  const std::uint64_t total = total_.load();
  if (total > 0) {
    progress_->setValue(
        static_cast<int>(static_cast<double>(done_.load()) / static_cast<double>(total) * kSteps));
  }
  if (!ended_.load()) return;
  follow_->stop();
  if (thread_.joinable()) thread_.join();
  progress_->hide();
  emit Finished(result_, output_);
  deleteLater();
}

QString McapExport::ResultText(const mcap::CaptureExportResult& result, const QString& output) {
  using End = mcap::CaptureExportResult::End;
  if (result.end == End::Cancelled)
    return QStringLiteral("The export was cancelled; nothing was kept.");
  if (result.end == End::Failed) {
    return QStringLiteral("Cannot export: %1").arg(QString::fromStdString(result.error));
  }
  const QLocale english(QLocale::English);
  QStringList types;
  for (std::size_t t = 0; t < result.frames.size(); ++t) {
    if (result.frames[t] == 0) continue;
    types << QStringLiteral("%1 %2").arg(
        QLatin1String(decode::FrameTypeLabel(static_cast<decode::FrameType>(t))),
        english.toString(static_cast<qulonglong>(result.frames[t])));
  }
  types << QStringLiteral("raw blocks %1")
               .arg(english.toString(static_cast<qulonglong>(result.rawMessages)));
  if (result.markers > 0) {
    types << QStringLiteral("markers %1")
                 .arg(english.toString(static_cast<qulonglong>(result.markers)));
  }
  QString text = QStringLiteral("Exported %1 messages to %2 (%3).")
                     .arg(english.toString(static_cast<qulonglong>(result.messages)), output,
                          types.join(QStringLiteral(", ")));
  if (result.note.rfind("times end", 0) == 0) {
    text += QStringLiteral(
                " The capture's %1: the messages after it are timed by their place on the line.")
                .arg(QString::fromStdString(result.note));
  } else if (!result.note.empty()) {
    text += QStringLiteral(" The capture has %1: messages are timed by their place on the line.")
                .arg(QString::fromStdString(result.note));
  }
  if (!result.markersNote.empty()) {
    QString note = QString::fromStdString(result.markersNote);
    note[0] = note[0].toUpper();
    text += QLatin1Char(' ') + note + QLatin1Char('.');
  }
  return text;
}

namespace {

void ShowResult(QWidget* parent, const mcap::CaptureExportResult& result, const QString& output) {
  auto* box = parent->findChild<QMessageBox*>(QStringLiteral("mcapResult"));
  if (!box) {
    box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("mcapResult"));
    box->setWindowTitle(QStringLiteral("MCAP export"));
    box->setStandardButtons(QMessageBox::Ok);
    box->setWindowModality(Qt::WindowModal);
  }
  box->setIcon(result.end == mcap::CaptureExportResult::End::Failed ? QMessageBox::Warning
                                                                    : QMessageBox::Information);
  box->setText(McapExport::ResultText(result, output));
  box->show();
  box->raise();
}

using InputsInUse = std::function<std::vector<record::InputFile>()>;

void AskForOutput(QWidget* parent, const QString& capture, std::uint32_t lineRate,
                  const InputsInUse& inputsInUse) {
  QString base = capture;
  if (base.endsWith(QLatin1String(record::kTimesSuffix))) base.chop(record::kTimesSuffixLength);
  const QFileInfo info(base);
  const QString suggested = info.dir().filePath(info.completeBaseName() + QStringLiteral(".mcap"));
  auto* dialog = new QFileDialog(parent, QStringLiteral("Export the capture as MCAP"), suggested,
                                 QStringLiteral("MCAP files (*.mcap);;All files (*)"));
  dialog->setObjectName(QStringLiteral("mcapSaveDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setDefaultSuffix(QStringLiteral("mcap"));
  dialog->selectFile(suggested);
  QObject::connect(
      dialog, &QFileDialog::fileSelected, parent,
      [parent, capture, lineRate, inputsInUse](const QString& output) {
        auto* job = new McapExport(capture, output, lineRate, parent,
                                   inputsInUse ? inputsInUse() : std::vector<record::InputFile>{});
        QObject::connect(job, &McapExport::Finished, parent,
                         [parent](const mcap::CaptureExportResult& result, const QString& file) {
                           ShowResult(parent, result, file);
                         });
      });
  dialog->open();
}

}  // namespace

void ChooseMcapExport(QWidget* parent, const QString& capture, std::uint32_t lineRate,
                      std::function<std::vector<record::InputFile>()> inputsInUse) {
  if (!capture.isEmpty()) {
    AskForOutput(parent, capture, lineRate, inputsInUse);
    return;
  }
  auto* dialog = new QFileDialog(parent, QStringLiteral("The capture to export as MCAP"), QString(),
                                 QStringLiteral("Capture files (*.bin);;All files (*)"));
  dialog->setObjectName(QStringLiteral("mcapCaptureDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  QObject::connect(dialog, &QFileDialog::fileSelected, parent,
                   [parent, lineRate, inputsInUse](const QString& chosen) {
                     AskForOutput(parent, chosen, lineRate, inputsInUse);
                   });
  dialog->open();
}

}  // namespace tolvane::app
