// The Mag calibration window: the magnetic readings as a point cloud to turn, the coverage of
// the sphere of directions as a map, the four judged figures and the verdict with what to do,
// the offset, matrix and field, from the live port or from a capture file.
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/shell/ui_jobs.h"
#include "magcal/mag_session.h"
#include "record/output_file.h"

class QLabel;
class QProgressDialog;
class QPushButton;
class QCheckBox;
class QTimer;

namespace tolvane::app {

/// The point cloud, drawn by QPainter in an orthographic projection and turned by dragging:
/// the raw readings about the fitted offset and, after a fit, the corrected readings on the
/// ideal sphere of the field's radius; the points the fit set aside in their own colour.
class MagCloudView : public QWidget {
  Q_OBJECT
 public:
  explicit MagCloudView(const magcal::MagSession& session, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {420, 420}; }
  void SetShown(bool raw, bool corrected);
  /// The view's turn, degrees: about the screen's vertical, then its horizontal.
  void SetTurn(double yawDeg, double pitchDeg);
  double yaw() const { return yaw_; }
  double pitch() const { return pitch_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  const magcal::MagSession& session_;
  bool raw_ = true, corrected_ = true;
  double yaw_ = 30.0, pitch_ = 20.0;
  QPoint last_;
};

/// The 100 regions as six rows, north cap at the top, each row's regions from azimuth 0
/// eastwards: filled, thin (one or two points) or empty.
class MagCoverageView : public QWidget {
  Q_OBJECT
 public:
  explicit MagCoverageView(const magcal::MagSession& session, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {420, 150}; }
  /// The rectangle of a region in this widget's coordinates.
  QRectF RegionRect(std::size_t region) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const magcal::MagSession& session_;
};

/// What the read of a capture gives: a session of its Mag frames, fitted where there were any.
struct MagCaptureRead {
  magcal::MagSession session;
  std::uint64_t frames = 0;  ///< Mag frames found
};

class MagCalWindow : public QWidget {
  Q_OBJECT
 public:
  /// `sendCalibrateMag` sends the module's magnetometer calibration command (the main
  /// window's CalibrateMag); it reports its own errors. The verdict judges by `limits`.
  explicit MagCalWindow(std::function<void()> sendCalibrateMag, QWidget* parent = nullptr,
                        magcal::Limits limits = magcal::Limits());

  /// A reading of the live port in raw counts, with its frame's fitted time (ns); taken only
  /// while collecting.
  void AddRaw(std::int16_t x, std::int16_t y, std::int16_t z, std::int64_t timeNs);
  bool collecting() const { return collecting_; }
  void SetCollecting(bool on);
  /// Forgets every point and the calibration.
  void Clear();
  /// Sends the module's CalibrateMag and starts the collection again: the points read so far
  /// were read under the module's old calibration. Says so in the status line.
  void SendCalibrateMag();
  /// Fits now and shows the result (the window does it itself once a second while points
  /// come in).
  void Refit();
  /// Clears, then reads every Mag frame of a capture file (either name) through the capture
  /// reader on the window's job runner, with the frames' times where it has them, and fits.
  /// False at once, with the reason shown (and in `error`), where the file cannot be opened or
  /// is no regular file (a FIFO, a device: refused as the replay refuses it) or a read runs;
  /// else true, and `CaptureRead` tells the end: the calibration shown, or the reason shown (a
  /// read error, no Mag frame, cancelled). While it reads, a progress dialog
  /// ("magcalProgress") shows how far it came and its Cancel stops it; the buttons that change
  /// the points wait.
  bool OpenCapture(const QString& path, QString* error = nullptr);
  /// True while a capture is being read.
  bool Reading() const { return reading_.Running(); }
  /// Stops the capture being read; its end is then a cancel.
  void CancelReading() { reading_.Cancel(); }
  /// The progress dialog of the read running, or null.
  QProgressDialog* ReadProgress() const;
  /// The result as text (as copied) and as JSON (as saved).
  QString ResultText() const;
  QString ResultJson() const;
  /// Writes the JSON to `path` through `record::OutputFile` (whole or not at all; the capture
  /// read, the viewer's inputs, FIFOs and devices refused); false with the reason in `error`.
  /// A save confirms the file in the status line.
  bool SaveJson(const QString& path, QString* error = nullptr);
  /// The files read elsewhere in the viewer, which no save may replace; asked at each save.
  void SetInputsInUse(std::function<std::vector<record::InputFile>()> inputs);
  /// The capture the points were last read from (both its names), as an input in use.
  std::vector<record::InputFile> FilesInUse() const;

  const magcal::MagSession& session() const { return session_; }
  /// What the status line says now.
  QString StatusText() const;
  /// The colour a figure's value is shown in: `kFigureOver` when the verdict counts it over
  /// its limit, `kFigureUnder` otherwise (no colour before a fit).
  QColor FigureColour(magcal::Judged which) const;
  static const QColor kFigureOver;
  static const QColor kFigureUnder;
  static const QColor kRejectedColour;

  QPushButton* startButton = nullptr;
  QPushButton* clearButton = nullptr;
  QPushButton* sendButton = nullptr;
  QPushButton* openButton = nullptr;
  QPushButton* copyButton = nullptr;
  QPushButton* saveButton = nullptr;
  QLabel* verdictLabel = nullptr;
  QLabel* calibrationLabel = nullptr;
  MagCloudView* cloud = nullptr;
  MagCoverageView* coverage = nullptr;

 signals:
  /// A read of a capture started by `OpenCapture` ended: `ok` with a calibration tried, else
  /// `why` as shown.
  void CaptureRead(bool ok, const QString& why);

 private:
  void ShowResult();
  /// Shows `why` in the verdict's place, in red.
  void ShowFailure(const QString& why);
  /// The read's end on the UI thread.
  void ReadEnded(jobs::Outcome<MagCaptureRead>& outcome, const QString& path);
  void OpenDialog();
  void SaveDialog();
  void RefitIfChanged();
  /// A message box ("magcalError") shown without a nested event loop.
  void ShowError(const QString& title, const QString& text);

  magcal::MagSession session_;
  std::function<void()> sendCalibrateMag_;
  bool collecting_ = true;
  QTimer* refitTimer_ = nullptr;
  std::uint64_t fittedAt_ = 0;  // readings offered at the last fit
  QLabel* figureValues_[magcal::kJudged] = {};
  QLabel* statusLabel_ = nullptr;
  QCheckBox* showRaw_ = nullptr;
  QCheckBox* showCorrected_ = nullptr;
  QString source_;       // "live" or the capture's name
  QString capturePath_;  // the capture last read, as given; empty before any
  QString notice_;       // the last thing done (a save, a restart), after the counts
  std::function<std::vector<record::InputFile>()> inputsInUse_;
  bool errorsToBox_ = false;  // the read running was chosen in the dialog: its failure in a box
  QString readPath_;          // the capture being read, as given
  QPointer<QProgressDialog> progress_;
  UiJobRunner<MagCaptureRead> reading_{
      this};  // last: destroyed first, its thread ended before the rest goes
};

}  // namespace tolvane::app
