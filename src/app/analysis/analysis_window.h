// The Analysis window: how good the sensor is, from the live line or a capture file: Allan
// deviation and spectrum plots, the noise terms and statistics, and their export.
#pragma once

#include <QSize>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/analysis_request.h"
#include "analysis/capture_series.h"
#include "analysis/live_collector.h"
#include "app/shell/ui_jobs.h"
#include "record/output_file.h"

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace tolvane::app {

/// What an analysis of the Analysis window gives: a result per series, of the capture `path`
/// (bytes, as given) or of the collected frames (`path` empty), and where the times break.
struct AnalysisWindowRun {
  std::vector<analysis::SeriesAnalysis> results;
  std::string path;
  std::string timesNote;
};

/// A tool window beside the main window, never modal. Two sources: the open port (Collect
/// takes every frame read from now on, with the length collected, until Stop) or a capture
/// file. Analyse runs on the window's job runner (reading the file too): a progress bar and Cancel
/// while it runs; the tick never waits for it. Every group found is analysed; the group box
/// chooses which is shown. The sample rates come from the rate field where it holds rates, as
/// `tolvane-decode --rate` takes them (the fastest type's, a group's, several groups'; the other
/// types' from their frame counts), else from a capture's times or the live line's measured
/// rates; the label beside it says which, and each group's table says its rate and source.
///
/// Object names: "analysis", "source", "filePath", "openFile", "collect", "collected",
/// "rateField", "rateSource", "spacing", "segment", "analyse", "cancel", "progress", "group",
/// "adevChart", "spectrumChart", "terms", "status", "plotSize", "savePlot", "saveCsv",
/// "saveYaml".
class AnalysisWindow : public QWidget {
  Q_OBJECT

 public:
  /// The least a remembered place may be (pixels); a smaller one gives the window's own size.
  static constexpr QSize kMinimumSize{640, 420};

  enum Source { kLive = 0, kFile = 1 };

  explicit AnalysisWindow(QWidget* parent);
  ~AnalysisWindow() override;

  /// One frame of the line's frame stream with its type clock's state; kept only while
  /// collecting.
  void TakeFrame(const record::Frame& frame, const record::ClockState& clock);
  /// What Collect has taken from the line.
  const analysis::LiveCollector& Live() const { return *live_; }
  /// Starts collecting from the line anew, or stops.
  void StartCollecting();
  void StopCollecting();
  bool Collecting() const { return collecting_; }

  /// Starts the analysis of the chosen source on the worker; false (with the reason in the
  /// status line) when it cannot start.
  bool Analyse();
  /// Asks a running analysis to stop; its result is dropped.
  void Cancel();
  bool Running() const { return analysing_.Running(); }

  /// The results shown now, one per series (empty before the first analysis).
  const std::vector<analysis::SeriesAnalysis>& Results() const { return results_; }
  /// The series shown (the group box's choice), or null.
  const analysis::SeriesAnalysis* Shown() const;

  /// Writes the Allan chart as PNG or SVG (by the name's ending) at the size `plotSize` chooses,
  /// laid out anew at that size, the curves as CSV, and
  /// imu.yaml; false with the reason in the status line. Each is made whole in memory and
  /// written through `record::OutputFile`: the file that was there stays until the new one is
  /// whole, and a file in use (`FilesInUse`, the viewer's inputs), a FIFO or a device is
  /// refused without being opened.
  bool SavePlot(const QString& path);
  bool SaveCurves(const QString& path);
  bool SaveImuYaml(const QString& path);

  /// The files read elsewhere in the viewer (the capture replayed, ...), which no save may
  /// replace; asked at each save.
  void SetInputsInUse(std::function<std::vector<record::InputFile>()> inputs);
  /// The capture file of the last analysis of a file (running or shown), as an input in use.
  std::vector<record::InputFile> FilesInUse() const;

  // The controls, under their object names.
  QComboBox* source = nullptr;
  QLineEdit* filePath = nullptr;
  QPushButton* openFile = nullptr;
  QPushButton* collect = nullptr;
  QLabel* collected = nullptr;
  QLineEdit* rateField = nullptr;
  QLabel* rateSource = nullptr;
  QComboBox* spacing = nullptr;
  QSpinBox* segment = nullptr;
  QPushButton* analyse = nullptr;
  QPushButton* cancel = nullptr;
  QProgressBar* progress = nullptr;
  QComboBox* group = nullptr;
  QChartView* adevChart = nullptr;
  QChartView* spectrumChart = nullptr;
  QTableWidget* terms = nullptr;
  QLabel* status = nullptr;
  QComboBox* plotSize = nullptr;  ///< the saved plot's size; its items' data are QSize
  QPushButton* savePlot = nullptr;
  QPushButton* saveCsv = nullptr;
  QPushButton* saveYaml = nullptr;

 signals:
  /// An analysis ended: with results, with an error, or cancelled (`ok` false).
  void AnalysisDone(bool ok);

 private:
  void Finished(jobs::Outcome<AnalysisWindowRun>& outcome);
  void ShowGroup();
  /// Drops the results shown, and says so in the status line (nothing when none are shown).
  void ClearResults();
  void ShowCollected();
  void ShowRate();
  void DrawAdev(const analysis::SeriesAnalysis& a);
  void DrawSpectrum(const analysis::SeriesAnalysis& a);
  void ShowTerms(const analysis::SeriesAnalysis& a);
  void SetStatus(const QString& text, bool error = false);
  /// While an analysis runs its source (the choice, the file's name) cannot be changed.
  void LockSource(bool locked);
  /// Writes `bytes` to `path` through the output primitive; the status line says how it went.
  bool WriteOutput(const QString& path, std::string_view bytes, const QString& what);
  /// A save dialog ("savePlotDialog", ...) proposing `fileName` in `DialogFolder()`.
  void AskToSave(const QString& name, const QString& title, const QString& filter,
                 const QString& fileName, bool (AnalysisWindow::*save)(const QString&));
  /// The analysed capture's base name ("still" of ".../still.bin"), or "tolvane" for the line.
  QString BaseName() const;
  /// The rates in the rate field, as `--rate` takes them; nothing when it is empty or bad (then
  /// `why` says what is wrong).
  std::optional<std::vector<analysis::GivenRate>> GivenRates(std::string& why) const;

  std::unique_ptr<analysis::LiveCollector> live_;
  bool collecting_ = false;
  std::vector<analysis::SeriesAnalysis> results_;
  QTimer* collectTimer_ = nullptr;
  std::function<std::vector<record::InputFile>()> inputsInUse_;
  QString analysedPath_;  ///< the file of the last file analysis; empty after a live one
  UiJobRunner<AnalysisWindowRun> analysing_{this};  ///< last: destroyed first, its job ended
};

}  // namespace tolvane::app
