// The export of a capture as MCAP from the viewer.
#include "app/record/mcap_export.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "args/raw_arguments.h"
#include "decode/link_counters.h"
#include "record/capture_format.h"

namespace tolvane::app {
namespace {

/// Progress steps across the capture.
constexpr int kSteps = 1000;

struct Filter {
  const char* text;
  McapChoice choice;
};
const Filter kFilters[] = {
    {"MCAP, JSON messages, zstd chunks (*.mcap)", {mcap::Profile::Json, mcap::Compression::Zstd}},
    {"MCAP, ROS 2 messages, zstd chunks (*.mcap)", {mcap::Profile::Ros2, mcap::Compression::Zstd}},
    {"MCAP, JSON messages, uncompressed (*.mcap)", {mcap::Profile::Json, mcap::Compression::None}},
    {"MCAP, ROS 2 messages, uncompressed (*.mcap)", {mcap::Profile::Ros2, mcap::Compression::None}},
};

}  // namespace

QStringList McapFilters() {
  QStringList filters;
  for (const Filter& f : kFilters) filters << QLatin1String(f.text);
  filters << QStringLiteral("All files (*)");
  return filters;
}

McapChoice McapChoiceOf(const QString& filter) {
  for (const Filter& f : kFilters) {
    if (filter == QLatin1String(f.text)) return f.choice;
  }
  return {};
}

McapExport::McapExport(const QString& capture, const QString& output, std::uint32_t lineRate,
                       QWidget* parent, std::vector<record::InputFile> inputsInUse,
                       McapChoice choice)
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

  mcap::CaptureExportOptions options;
  if (lineRate > 0) options.lineRate = lineRate;
  options.profile = choice.profile;
  options.compression = choice.compression;
  options.inputsInUse = std::move(inputsInUse);
  // A FIFO or device as the capture could hold the job in a read for ever (and with it the
  // program's end): only a capture file is exported, as only a file is replayed. The refusal
  // ends the job at once, so that it is told as every other end is.
  struct stat st {};
  const std::string in = args::ArgumentBytes(capture);
  std::optional<mcap::CaptureExportResult> refused;
  if (::stat(in.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    refused.emplace();
    refused->error = "'" + in + "' is not a regular file (a capture is a file)";
  }
  job_.Start(
      [in, out = args::ArgumentBytes(output), options,
       refused](jobs::JobContext& context) -> jobs::Outcome<mcap::CaptureExportResult> {
        if (refused) return *refused;
        return mcap::ExportCaptureToMcap(
            in, out, options, [&context](std::uint64_t done, std::uint64_t total) {
              if (total > 0)
                context.Progress(static_cast<double>(done) / static_cast<double>(total));
              return !context.CancelRequested();
            });
      },
      [this](jobs::Outcome<mcap::CaptureExportResult> outcome) { Ended(outcome); },
      [this](double share) {
        if (progress_) progress_->setValue(static_cast<int>(share * kSteps));
      },
      // The file may be written whole when the cancel comes: the result says what was done.
      jobs::CancelledEnd::ReportsOutcome);
}

// The job runner, destroyed first, stops the export at its next block and waits for it.
McapExport::~McapExport() { delete progress_; }

QProgressDialog* McapExport::Progress() const { return progress_; }

void McapExport::Ended(jobs::Outcome<mcap::CaptureExportResult>& outcome) {
  mcap::CaptureExportResult result;
  if (auto* made = std::get_if<mcap::CaptureExportResult>(&outcome)) {
    result = std::move(*made);
  } else if (auto* failed = std::get_if<jobs::Failed>(&outcome)) {
    result.end = mcap::CaptureExportResult::End::Failed;
    result.error = failed->message;
  } else {
    result.end = mcap::CaptureExportResult::End::Cancelled;
  }
  if (progress_) progress_->hide();
  emit Finished(result, output_);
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
  const bool ros2 = result.profile == mcap::Profile::Ros2;
  if (!ros2) {
    types << QStringLiteral("raw blocks %1")
                 .arg(english.toString(static_cast<qulonglong>(result.rawMessages)));
  }
  if (result.markers > 0) {
    types << QStringLiteral("markers %1")
                 .arg(english.toString(static_cast<qulonglong>(result.markers)));
  }
  QString text = QStringLiteral("Exported %1 %2messages to %3 (%4).")
                     .arg(english.toString(static_cast<qulonglong>(result.messages)),
                          ros2 ? QStringLiteral("ROS 2 ") : QString(), output,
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
                                 McapFilters().join(QStringLiteral(";;")));
  dialog->setObjectName(QStringLiteral("mcapSaveDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setDefaultSuffix(QStringLiteral("mcap"));
  dialog->selectFile(suggested);
  QObject::connect(
      dialog, &QFileDialog::fileSelected, parent,
      [parent, dialog, capture, lineRate, inputsInUse](const QString& output) {
        auto* job = new McapExport(capture, output, lineRate, parent,
                                   inputsInUse ? inputsInUse() : std::vector<record::InputFile>{},
                                   McapChoiceOf(dialog->selectedNameFilter()));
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
