// The recording and replay controls.
#include "app/console/record_panel.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "app/shell/elided_label.h"
#include "serial/replay_place.h"

namespace tolvane::app {
namespace {

/// A click in the position bar's groove puts the handle there, as a media position bar does,
/// rather than moving it a page.
class GrooveClickStyle final : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

/// The position bar with the replayed capture's markers as small ticks under its groove, each
/// with its time and text as a tool tip.
class MarkedSlider final : public QSlider {
 public:
  MarkedSlider(const std::vector<std::pair<double, QString>>* ticks, QWidget* parent)
      : QSlider(Qt::Horizontal, parent), ticks_(ticks) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    QSlider::paintEvent(event);
    if (ticks_->empty()) return;
    QPainter painter(this);
    painter.setPen(QPen(QColor(0xD0, 0x30, 0x30), 2));
    for (const auto& [share, tip] : *ticks_) {
      const int x = XOf(share);
      painter.drawLine(x, height() - 5, x, height() - 1);
    }
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      const auto* help = static_cast<QHelpEvent*>(event);
      // The nearest tick within 4 pixels; its markers at the same place share the tip.
      QStringList tips;
      int best = 5;
      for (const auto& [share, tip] : *ticks_) {
        const int d = std::abs(XOf(share) - help->pos().x());
        if (d < best) {
          best = d;
          tips = {tip};
        } else if (d == best && !tips.isEmpty()) {
          tips << tip;
        }
      }
      if (tips.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
      } else {
        QToolTip::showText(help->globalPos(), tips.join(QLatin1Char('\n')), this);
      }
      return true;
    }
    return QSlider::event(event);
  }

 private:
  /// The x of `share` of the length: where the handle's centre stands at that value.
  int XOf(double share) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int span = width() - handle.width();
    return handle.width() / 2 + static_cast<int>(std::clamp(share, 0.0, 1.0) * span);
  }

  const std::vector<std::pair<double, QString>>* ticks_;
};

QString SpeedText(int speed) {
  return speed == 0 ? QStringLiteral("fastest") : QString::fromUtf8("\u00d7%1").arg(speed);
}

QLabel* NamedLabel(const char* name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

/// A file's path on one line, elided in the middle when it is wider than the panel, whole in the
/// tool tip: a long path never pushes the controls beside it out of the window.
ElidedLabel* PathLabel(const char* name, QWidget* parent) {
  auto* label = new ElidedLabel(parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

}  // namespace

RecordPanel::RecordPanel(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  // Recording and replay side by side: the Console stacks its sections and must fit a screen.
  auto* column = new QHBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);

  auto* recording = new QGroupBox(QStringLiteral("Recording"), this);
  auto* recordGrid = new QGridLayout(recording);
  record_ = new QPushButton(QStringLiteral("Record"), recording);
  record_->setObjectName(QStringLiteral("Record"));
  export_ = new QPushButton(QStringLiteral("Export chart data..."), recording);
  export_->setObjectName(QStringLiteral("Export"));
  recordFile_ = PathLabel("RecordFile", recording);
  recordSize_ = NamedLabel("RecordSize", recording);
  recordTime_ = NamedLabel("RecordTime", recording);
  recordMessage_ = NamedLabel("RecordMessage", recording);
  recordMessage_->setWordWrap(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(record_);
  buttons->addWidget(export_);
  buttons->addStretch();
  recordGrid->addLayout(buttons, 0, 0, 1, 2);
  recordGrid->addWidget(new QLabel(QStringLiteral("File:"), recording), 1, 0);
  recordGrid->addWidget(recordFile_, 1, 1);
  recordGrid->addWidget(new QLabel(QStringLiteral("Size:"), recording), 2, 0);
  recordGrid->addWidget(recordSize_, 2, 1);
  recordGrid->addWidget(new QLabel(QStringLiteral("Time:"), recording), 3, 0);
  recordGrid->addWidget(recordTime_, 3, 1);
  recordGrid->addWidget(recordMessage_, 4, 0, 1, 2);
  // Markers: the moment is taken when Mark (or M, or Enter in the field) is pressed.
  mark_ = new QPushButton(QStringLiteral("Mark"), recording);
  mark_->setObjectName(QStringLiteral("Mark"));
  markText_ = new QLineEdit(recording);
  markText_->setObjectName(QStringLiteral("MarkText"));
  markText_->setPlaceholderText(QStringLiteral("marker text (optional)"));
  markText_->setMaxLength(200);
  markMessage_ = NamedLabel("MarkMessage", recording);
  markMessage_->setWordWrap(true);
  auto* markRow = new QHBoxLayout;
  markRow->addWidget(mark_);
  markRow->addWidget(markText_, 1);
  recordGrid->addLayout(markRow, 5, 0, 1, 2);
  recordGrid->addWidget(markMessage_, 6, 0, 1, 2);
  recordGrid->setColumnStretch(1, 1);
  column->addWidget(recording, 1);

  auto* replay = new QGroupBox(QStringLiteral("Replay"), this);
  auto* replayColumn = new QVBoxLayout(replay);
  replayFile_ = PathLabel("ReplayFile", replay);
  replayColumn->addWidget(replayFile_);
  replayControls_ = new QWidget(replay);
  auto* controls = new QGridLayout(replayControls_);
  controls->setContentsMargins(0, 0, 0, 0);
  pause_ = new QPushButton(QStringLiteral("Pause"), replayControls_);
  pause_->setObjectName(QStringLiteral("ReplayPause"));
  speed_ = new QComboBox(replayControls_);
  speed_->setObjectName(QStringLiteral("ReplaySpeed"));
  for (const int speed : kSpeeds) speed_->addItem(SpeedText(speed), speed);
  position_ = NamedLabel("ReplayPosition", replayControls_);
  slider_ = new MarkedSlider(&ticks_, replayControls_);
  slider_->setObjectName(QStringLiteral("ReplaySlider"));
  slider_->setRange(0, kSliderSteps);
  slider_->setPageStep(kSliderSteps / 20);
  auto* grooveClick = new GrooveClickStyle;
  grooveClick->setParent(slider_);
  slider_->setStyle(grooveClick);
  controls->addWidget(pause_, 0, 0);
  controls->addWidget(new QLabel(QStringLiteral("Speed:"), replayControls_), 0, 1);
  controls->addWidget(speed_, 0, 2);
  controls->addWidget(position_, 0, 3);
  controls->addWidget(slider_, 1, 0, 1, 4);
  controls->setColumnStretch(3, 1);
  replayColumn->addWidget(replayControls_);
  exportMcap_ = new QPushButton(QStringLiteral("Export capture as MCAP..."), replay);
  exportMcap_->setObjectName(QStringLiteral("ExportMcap"));
  exportMcap_->setToolTip(
      QStringLiteral("Writes a capture (the one replayed, else the last recording) as an MCAP "
                     "file, one channel per frame type, for tools that read MCAP"));
  auto* exportRow = new QHBoxLayout;
  exportRow->addWidget(exportMcap_);
  saveMarkers_ = new QPushButton(QStringLiteral("Save markers"), replay);
  saveMarkers_->setObjectName(QStringLiteral("SaveMarkers"));
  saveMarkers_->setToolTip(
      QStringLiteral("Markers made during a replay are kept beside the capture only when saved"));
  exportRow->addWidget(saveMarkers_);
  exportRow->addStretch();
  replayColumn->addLayout(exportRow);
  replayPace_ = NamedLabel("ReplayPace", replay);
  replayPace_->setWordWrap(true);
  replayColumn->addWidget(replayPace_);
  replayMessage_ = NamedLabel("ReplayMessage", replay);
  replayMessage_->setWordWrap(true);
  replayColumn->addWidget(replayMessage_);
  column->addWidget(replay, 1);

  connect(record_, &QPushButton::clicked, this, [this] {
    if (recording_) {
      emit stopClicked();
    } else {
      emit recordClicked();
    }
  });
  connect(export_, &QPushButton::clicked, this, &RecordPanel::exportClicked);
  const auto markNow = [this] {
    const QString text = markText_->text();
    markText_->clear();
    emit markClicked(text);
  };
  connect(mark_, &QPushButton::clicked, this, markNow);
  connect(markText_, &QLineEdit::returnPressed, this, markNow);
  connect(saveMarkers_, &QPushButton::clicked, this, &RecordPanel::saveMarkersClicked);
  connect(exportMcap_, &QPushButton::clicked, this, &RecordPanel::exportMcapClicked);
  connect(pause_, &QPushButton::clicked, this, [this] { emit pauseClicked(!paused_); });
  connect(speed_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0) emit speedChosen(speed_->itemData(index).toInt());
  });
  // A jump is chosen when the handle is let go, or by a click or key beside it; not at every
  // step of a drag.
  connect(slider_, &QSlider::sliderReleased, this, &RecordPanel::SliderChosen);
  connect(slider_, &QSlider::sliderMoved, this, &RecordPanel::SliderMoved);
  connect(slider_, &QSlider::actionTriggered, this, [this](int action) {
    if (action != QAbstractSlider::SliderMove) SliderChosen();
  });

  ShowRecording({});
  ShowReplay({});
  ShowMarkers({});
}

void RecordPanel::ShowMarkers(const MarkersView& view) {
  mark_->setEnabled(view.canMark);
  mark_->setToolTip(view.canMark ? QStringLiteral("Mark this moment, with the text beside it (M)")
                                 : QStringLiteral("No port or replay is open: nothing to mark."));
  markMessage_->setText(view.message);
  markMessage_->setVisible(!view.message.isEmpty());
  saveMarkers_->setEnabled(view.unsaved > 0);
  saveMarkers_->setText(view.unsaved > 0 ? QStringLiteral("Save markers (%1)").arg(view.unsaved)
                                         : QStringLiteral("Save markers"));
  if (ticks_ != view.ticks) {
    ticks_ = view.ticks;
    slider_->update();
  }
}

void RecordPanel::SliderMoved(int step) {
  // The time or byte under the handle, in the form the replay's own position has.
  const ReplayView& view = shownReplay_;
  if (!view.active) return;
  const double share = static_cast<double>(step) / kSliderSteps;
  if (view.hasTimes) {
    const auto at = static_cast<std::int64_t>(share * static_cast<double>(view.durationNs));
    position_->setText(QStringLiteral("%1 of %2")
                           .arg(QString::fromStdString(serial::ClockText(at)),
                                QString::fromStdString(serial::ClockText(view.durationNs))));
  } else {
    position_->setText(PositionText(
        static_cast<std::uint64_t>(share * static_cast<double>(view.size)), view.size));
  }
}

void RecordPanel::SliderChosen() {
  // actionTriggered comes before the value moves: the slider position is the one chosen.
  emit seekRequested(static_cast<double>(slider_->sliderPosition()) / kSliderSteps);
}

void RecordPanel::ShowRecording(const RecordingView& view) {
  recording_ = view.active;
  record_->setText(view.active ? QStringLiteral("Stop") : QStringLiteral("Record"));
  // Stop stays possible while the port is away; a new recording needs a line to record.
  const bool canRecord = view.active || view.portOpen;
  record_->setEnabled(canRecord);
  record_->setToolTip(canRecord ? QString()
                                : QStringLiteral("No port is open: choose one in the Port menu "
                                                 "(or replay a capture) to record it."));
  recordFile_->setText(view.file.isEmpty() ? QStringLiteral("-") : view.file);
  recordSize_->setText(view.file.isEmpty() ? QStringLiteral("-") : SizeText(view.bytes));
  recordTime_->setText(view.file.isEmpty() ? QStringLiteral("-") : ElapsedText(view.elapsedMs));
  recordMessage_->setText(view.message);
  recordMessage_->setVisible(!view.message.isEmpty());
}

void RecordPanel::ShowReplay(const ReplayView& view) {
  // A path is cut in its middle, the sentence in its place after a whole word.
  replayFile_->SetWholeWords(!view.active);
  replayFile_->setText(view.active ? view.file
                                   : QStringLiteral("No replay: open a capture file with the "
                                                    "open button of the toolbar."));
  shownReplay_ = view;
  replayControls_->setEnabled(view.active);
  paused_ = view.paused;
  pause_->setText(view.paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  pause_->setEnabled(view.active && !view.ended);
  // The speed in force, also one from the command line that the list does not offer: it gets
  // an item of its own, before "fastest", for as long as it is in force.
  constexpr int kListed = static_cast<int>(std::size(kSpeeds));
  const bool extra = speed_->count() > kListed;
  const bool offered =
      std::find(std::begin(kSpeeds), std::end(kSpeeds), view.speed) != std::end(kSpeeds);
  if (offered && extra) speed_->removeItem(kListed - 1);
  if (!offered && extra) {
    speed_->setItemText(kListed - 1, SpeedText(view.speed));
    speed_->setItemData(kListed - 1, view.speed);
  } else if (!offered) {
    speed_->insertItem(kListed - 1, SpeedText(view.speed), view.speed);
  }
  speed_->setCurrentIndex(speed_->findData(view.speed));
  if (!view.active) {
    position_->clear();
  } else if (slider_->isSliderDown()) {
    // While the handle is dragged the text is the handle's (see SliderMoved).
  } else if (view.hasTimes) {
    position_->setText(QStringLiteral("%1 of %2")
                           .arg(QString::fromStdString(serial::ClockText(view.playedNs)),
                                QString::fromStdString(serial::ClockText(view.durationNs))));
  } else {
    position_->setText(PositionText(view.position, view.size));
  }
  replayPace_->setText(view.active ? view.pace : QString());
  replayPace_->setVisible(view.active && !view.pace.isEmpty());
  if (!slider_->isSliderDown()) {
    const double done = static_cast<double>(
        view.hasTimes ? view.playedNs : static_cast<std::int64_t>(view.position));
    const double whole =
        static_cast<double>(view.hasTimes ? view.durationNs : static_cast<std::int64_t>(view.size));
    const int step = whole <= 0 ? 0 : static_cast<int>(done / whole * kSliderSteps);
    const QSignalBlocker quiet(slider_);
    slider_->setValue(step);
  }
  replayMessage_->setText(view.message);
  replayMessage_->setVisible(!view.message.isEmpty());
}

QString RecordPanel::SizeText(std::uint64_t bytes) {
  if (bytes < 1024) return QStringLiteral("%1 bytes").arg(bytes);
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  return QStringLiteral("%1 %2")
      .arg(value, 0, 'f', unit >= 2 ? 2 : 1)
      .arg(QLatin1String(units[unit]));
}

QString RecordPanel::ElapsedText(std::int64_t ms) {
  const std::int64_t seconds = ms < 0 ? 0 : ms / 1000;
  const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) {
    return QStringLiteral("%1:%2:%3")
        .arg(h)
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
  }
  return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

QString RecordPanel::PositionText(std::uint64_t position, std::uint64_t size) {
  const double share =
      size == 0 ? 0.0 : 100.0 * static_cast<double>(position) / static_cast<double>(size);
  return QStringLiteral("%1 of %2 bytes (%3 %)").arg(position).arg(size).arg(share, 0, 'f', 1);
}

}  // namespace tolvane::app
