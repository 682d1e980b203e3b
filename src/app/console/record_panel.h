// The recording and replay controls: widgets only; the main window acts on their signals.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/record/record_views.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace tolvane::app {

class ElidedLabel;

/// Record / Stop with the file's name, size and elapsed time; Export; and, while a replay is in
/// place: pause and resume, the speed (x1, x4, x16, fastest), the position in bytes and as a
/// share of the file (the time played and the length, mm:ss, where the capture has times), a
/// position bar to jump (a click in its groove jumps to that point; a drag jumps where it is let
/// go; while the handle is dragged the position text is the handle's), what paces a replay
/// without times, and the end-of-file message. Child object names:
/// "Record", "RecordFile", "RecordSize", "RecordTime", "RecordMessage", "Export", "ReplayFile",
/// "ReplayPause", "ReplaySpeed", "ReplayPosition", "ReplaySlider", "ReplayPace", "ReplayMessage",
/// "ExportMcap"; the markers: "Mark", "MarkText" (the optional text), "MarkMessage",
/// "SaveMarkers".
class RecordPanel : public QWidget {
  Q_OBJECT

 public:
  /// The speeds offered, in the order of the speed list; 0 is as fast as the tick allows.
  static constexpr int kSpeeds[4] = {1, 4, 16, 0};
  /// Slider steps across the whole file.
  static constexpr int kSliderSteps = 10000;

  explicit RecordPanel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  void ShowRecording(const RecordingView& view);
  void ShowReplay(const ReplayView& view);
  void ShowMarkers(const MarkersView& view);
  /// The replay's marker ticks as drawn on the position bar: share and tool tip.
  const std::vector<std::pair<double, QString>>& MarkerTicks() const { return ticks_; }

  /// "0 bytes", "999 bytes", "1.0 KiB", "12.3 MiB", "1.50 GiB".
  static QString SizeText(std::uint64_t bytes);
  /// "0:00", "1:05", "1:02:03" (hours, minutes, seconds).
  static QString ElapsedText(std::int64_t ms);
  /// "1234 of 5678 bytes (21.7 %)".
  static QString PositionText(std::uint64_t position, std::uint64_t size);

 signals:
  void recordClicked();
  void stopClicked();
  void exportClicked();
  /// true to pause, false to resume.
  void pauseClicked(bool pause);
  void speedChosen(int speed);
  /// A jump chosen on the slider, as the share of the file (or of its length in time, with
  /// times) from 0 to 1.
  void seekRequested(double share);
  /// The export of a capture (the replayed one, else the last recording, else one to choose)
  /// as MCAP.
  void exportMcapClicked();
  /// Mark the current moment with `text` (may be empty): the Mark button, or Enter in the
  /// text field.
  void markClicked(const QString& text);
  /// Save the markers added to the replayed capture beside it.
  void saveMarkersClicked();

 private:
  void SliderChosen();
  /// While the handle is dragged: the position text follows it.
  void SliderMoved(int step);

  QPushButton* record_;
  QLabel* recordFile_;
  QLabel* recordSize_;
  QLabel* recordTime_;
  QLabel* recordMessage_;
  QPushButton* export_;
  ElidedLabel* replayFile_;
  ReplayView shownReplay_;  ///< the replay as last shown
  QPushButton* pause_;
  QComboBox* speed_;
  QLabel* position_;
  QSlider* slider_;
  QLabel* replayMessage_;
  QLabel* replayPace_;
  QPushButton* exportMcap_;
  QWidget* replayControls_;
  QPushButton* mark_;
  QLineEdit* markText_;
  QLabel* markMessage_;
  QPushButton* saveMarkers_;
  std::vector<std::pair<double, QString>> ticks_;
  bool recording_ = false;
  bool paused_ = false;
};

}  // namespace tolvane::app
