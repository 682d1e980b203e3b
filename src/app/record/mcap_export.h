// The export of a capture as MCAP from the viewer: off the UI thread, with progress and cancel.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/shell/ui_jobs.h"
#include "export/capture_mcap.h"

class QProgressDialog;
class QWidget;

namespace tolvane::app {

/// What the export writes: the messages and the chunks' compression.
struct McapChoice {
  mcap::Profile profile = mcap::Profile::Json;
  mcap::Compression compression = mcap::Compression::Zstd;
};
/// The save dialog's file types, one per choice, the default first, then "All files (*)".
QStringList McapFilters();
/// The choice a file type of `McapFilters` stands for; the default for any other text.
McapChoice McapChoiceOf(const QString& filter);

/// One export of `capture` (either name) to `output` on a job runner of its own, with a
/// progress dialog ("mcapProgress") that follows it and whose Cancel stops it; nothing waits.
/// When it ends, `Finished` gives the result as the export made it (a cancel that comes after
/// the file was written does not unwrite it) and the object deletes itself later. Object name
/// "mcapExport"; a child of `parent`. Ending the program cancels it and waits for the thread, which
/// gives up at its next block: nothing it does can block for longer, since the output is never
/// opened itself (a FIFO or device is refused at once, see `record::OutputFile`) and a capture that
/// is no regular file is refused before the thread starts. The output may not replace the capture
/// or any of `inputsInUse`.
class McapExport : public QObject {
  Q_OBJECT

 public:
  McapExport(const QString& capture, const QString& output, std::uint32_t lineRate, QWidget* parent,
             std::vector<record::InputFile> inputsInUse = {}, McapChoice choice = {});
  ~McapExport() override;

  /// Stops the export at its next block; `Finished` then reports it cancelled.
  void Cancel() { job_.Cancel(); }
  QProgressDialog* Progress() const;
  /// The capture being exported (as given).
  const QString& Capture() const { return capture_; }

  /// What the result says, in words: "Exported 1,234 messages to FILE (Angle 500, ...)" (with
  /// "raw blocks N" for JSON messages; "Exported 1,234 ROS 2 messages to FILE (...)" for ROS 2),
  /// "The export was cancelled; nothing was kept.", "Cannot export: <reason>".
  static QString ResultText(const mcap::CaptureExportResult& result, const QString& output);

 signals:
  void Finished(const mcap::CaptureExportResult& result, const QString& output);

 private:
  void Ended(jobs::Outcome<mcap::CaptureExportResult>& outcome);

  QString capture_;
  QString output_;
  QPointer<QProgressDialog> progress_;                ///< a child of the parent, gone with it
  UiJobRunner<mcap::CaptureExportResult> job_{this};  ///< last: destroyed first, its job ended
};

/// The export choice of the recording and replay controls: asks for the capture when
/// `capture` is empty (else takes it), then for the MCAP file to write (beside the capture,
/// ".mcap", by default) and the messages and compression as its file type (`McapFilters`), then
/// runs an `McapExport` and shows its result in a message box
/// ("mcapResult"). Dialogs are window-modal without a nested event loop ("mcapCaptureDialog",
/// "mcapSaveDialog"). `lineRate` times a capture without times. `inputsInUse` (optional) gives
/// the viewer's files in use when the export starts.
void ChooseMcapExport(QWidget* parent, const QString& capture, std::uint32_t lineRate,
                      std::function<std::vector<record::InputFile>()> inputsInUse = {});

}  // namespace tolvane::app
