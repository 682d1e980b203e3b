// The Mag calibration window: its controls, the capture read on the job runner, the figures and
// the verdict (its two views are in magcal_views.cpp).
#include "app/magcal/magcal_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "app/magcal/magcal_colours.h"
#include "app/record/record_options.h"
#include "args/raw_arguments.h"
#include "decode/frame_format.h"
#include "record/capture_reader.h"
#include "record/record_target.h"
#include "serial/replay_port.h"

namespace tolvane::app {
namespace {

/// Steps of the read's progress dialog; the read takes the first `kReadShare` of them, the fit
/// the rest.
constexpr int kProgressSteps = 1000;
constexpr double kReadShare = 0.9;

/// The capture reader's reason without the file's name it starts with ("cannot open 'F': why").
std::string ReasonOf(const std::string& error) {
  const std::size_t at = error.rfind("': ");
  return at == std::string::npos ? error : error.substr(at + 3);
}

QString Percent(double v) { return QString::number(v, 'f', v < 10 ? 2 : 1) + QStringLiteral(" %"); }

// A judged figure's value, with its unit.
QString FigureText(magcal::Judged which, double v) {
  if (which == magcal::Judged::Heading) return QString::number(v, 'f', 2) + QStringLiteral("°");
  return Percent(v);
}

}  // namespace

const QColor MagCalWindow::kFigureOver(160, 32, 32);
const QColor MagCalWindow::kFigureUnder(30, 122, 48);
const QColor MagCalWindow::kRejectedColour(230, 120, 20);

// ---- the point cloud ----

MagCalWindow::MagCalWindow(std::function<void()> sendCalibrateMag, QWidget* parent,
                           magcal::Limits limits)
    : QWidget(parent, Qt::Window),
      session_(magcal::PointBuffer::kDefaultCapacity, magcal::PointBuffer::kDefaultSpacingGauss,
               limits),
      sendCalibrateMag_(std::move(sendCalibrateMag)) {
  setObjectName(QStringLiteral("MagCalWindow"));
  setWindowTitle(tr("Mag calibration"));
  cloud = new MagCloudView(session_, this);
  coverage = new MagCoverageView(session_, this);

  auto button = [this](const char* name, const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  startButton = button("MagStart", tr("Stop"));
  clearButton = button("MagClear", tr("Clear"));
  sendButton = button("MagSend", tr("Send CalibrateMag"));
  openButton = button("MagOpen", tr("Open capture…"));
  copyButton = button("MagCopy", tr("Copy results"));
  saveButton = button("MagSave", tr("Save JSON…"));
  sendButton->setToolTip(
      tr("Sends D6 6D 11 11: the module's own magnetometer calibration; the collection then "
         "starts again"));
  connect(startButton, &QPushButton::clicked, this, [this] { SetCollecting(!collecting_); });
  connect(clearButton, &QPushButton::clicked, this, &MagCalWindow::Clear);
  connect(sendButton, &QPushButton::clicked, this, &MagCalWindow::SendCalibrateMag);
  connect(openButton, &QPushButton::clicked, this, &MagCalWindow::OpenDialog);
  connect(copyButton, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(ResultText()); });
  connect(saveButton, &QPushButton::clicked, this, &MagCalWindow::SaveDialog);

  showRaw_ = new QCheckBox(tr("Raw"), this);
  showCorrected_ = new QCheckBox(tr("Corrected"), this);
  showRaw_->setChecked(true);
  showCorrected_->setChecked(true);
  // The boxes' captions in their points' colours: the cloud's legend.
  showRaw_->setStyleSheet(QStringLiteral("color: %1").arg(kRawColour.name()));
  showCorrected_->setStyleSheet(QStringLiteral("color: %1").arg(kCorrectedColour.name()));
  auto shown = [this] { cloud->SetShown(showRaw_->isChecked(), showCorrected_->isChecked()); };
  connect(showRaw_, &QCheckBox::toggled, this, shown);
  connect(showCorrected_, &QCheckBox::toggled, this, shown);

  verdictLabel = new QLabel(this);
  verdictLabel->setObjectName(QStringLiteral("MagVerdict"));
  verdictLabel->setWordWrap(true);
  QFont big = verdictLabel->font();
  big.setPointSizeF(big.pointSizeF() * 1.3);
  big.setBold(true);
  verdictLabel->setFont(big);
  calibrationLabel = new QLabel(this);
  calibrationLabel->setObjectName(QStringLiteral("MagCalibration"));
  calibrationLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  calibrationLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  statusLabel_ = new QLabel(this);
  statusLabel_->setObjectName(QStringLiteral("MagStatus"));

  auto* figures = new QGridLayout;
  const magcal::Limits& judged = session_.limits();
  const QString names[magcal::kJudged] = {tr("Gaps"), tr("Heading error"), tr("Wobble"),
                                          tr("Fit error")};
  const QString tips[magcal::kJudged] = {
      tr("Share of the sphere of directions not reached (regions with one to three points "
         "count in part)"),
      tr("How far a direction may be off, from the spread of fits to resamples of the points "
         "(95th percentile over the sphere)"),
      tr("How far the filled regions' centroids lie off their ideal centres ÷ the field"),
      tr("The fit's residual ÷ the field")};
  for (int i = 0; i < static_cast<int>(magcal::kJudged); ++i) {
    const auto which = static_cast<magcal::Judged>(i);
    const double limit = magcal::Limit(judged, which);
    auto* name = new QLabel(names[i], this);
    name->setToolTip(tips[i]);
    figureValues_[i] = new QLabel(QStringLiteral("–"), this);
    figureValues_[i]->setObjectName(QStringLiteral("MagFigure(%1)").arg(i));
    figureValues_[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    figureValues_[i]->setMinimumWidth(70);
    figures->addWidget(name, i, 0);
    figures->addWidget(figureValues_[i], i, 1);
    figures->addWidget(new QLabel(which == magcal::Judged::Heading ? tr("limit %1°").arg(limit)
                                                                   : tr("limit %1 %").arg(limit),
                                  this),
                       i, 2);
  }

  auto* side = new QVBoxLayout;
  side->addWidget(verdictLabel);
  side->addLayout(figures);
  side->addWidget(calibrationLabel);
  side->addStretch(1);
  auto* buttons = new QGridLayout;
  buttons->addWidget(startButton, 0, 0);
  buttons->addWidget(clearButton, 0, 1);
  buttons->addWidget(sendButton, 1, 0, 1, 2);
  buttons->addWidget(openButton, 2, 0, 1, 2);
  buttons->addWidget(copyButton, 3, 0);
  buttons->addWidget(saveButton, 3, 1);
  side->addLayout(buttons);

  auto* left = new QVBoxLayout;
  auto* shownRow = new QHBoxLayout;
  shownRow->addWidget(new QLabel(tr("Show:"), this));
  shownRow->addWidget(showRaw_);
  shownRow->addWidget(showCorrected_);
  shownRow->addStretch(1);
  left->addLayout(shownRow);
  left->addWidget(cloud, 3);
  left->addWidget(new QLabel(tr("Coverage of the directions"), this));
  left->addWidget(coverage, 1);
  left->addWidget(statusLabel_);

  auto* top = new QHBoxLayout(this);
  top->addLayout(left, 3);
  top->addLayout(side, 2);

  // A fit at most once a second, and only when points came in.
  refitTimer_ = new QTimer(this);
  refitTimer_->setInterval(1000);
  connect(refitTimer_, &QTimer::timeout, this, &MagCalWindow::RefitIfChanged);
  refitTimer_->start();
  source_ = tr("live");
  ShowResult();
  resize(900, 640);
}

void MagCalWindow::AddRaw(std::int16_t x, std::int16_t y, std::int16_t z, std::int64_t timeNs) {
  if (!collecting_) return;
  session_.AddRaw(x, y, z, static_cast<double>(timeNs) * 1e-9);
}

void MagCalWindow::SetCollecting(bool on) {
  collecting_ = on;
  startButton->setText(on ? tr("Stop") : tr("Start"));
  if (on) source_ = tr("live");
  ShowResult();
}

void MagCalWindow::Clear() {
  session_.Clear();
  fittedAt_ = 0;  // nothing to fit until readings come
  notice_.clear();
  ShowResult();
}

void MagCalWindow::SendCalibrateMag() {
  if (sendCalibrateMag_) sendCalibrateMag_();
  Clear();
  collecting_ = false;  // SetCollecting shows it
  SetCollecting(true);
  notice_ =
      tr("CalibrateMag sent: collecting again from the start, as the module now "
         "calibrates itself anew");
  ShowResult();
}

void MagCalWindow::RefitIfChanged() {
  if (session_.buffer().offered() == fittedAt_) return;
  Refit();
}

void MagCalWindow::Refit() {
  fittedAt_ = session_.buffer().offered();
  session_.Refit();
  ShowResult();
}

void MagCalWindow::ShowFailure(const QString& why) {
  verdictLabel->setText(why);
  verdictLabel->setStyleSheet(QStringLiteral("color: #a02020"));
}

bool MagCalWindow::OpenCapture(const QString& path, QString* error) {
  const QString name = QFileInfo(path).fileName();
  auto refuse = [&](const QString& why) {
    if (error) *error = why;
    ShowFailure(why);
    return false;
  };
  if (reading_.Running()) {
    return refuse(tr("Cannot read %1: %2 is still being read; cancel it first")
                      .arg(name, QFileInfo(readPath_).fileName()));
  }
  // The reader never blocks, not even on a FIFO with no writer; a FIFO or device has no end
  // to read to and is refused as the replay refuses it.
  auto reader = std::make_shared<record::CaptureReader>();
  if (!reader->Open(args::ArgumentBytes(path)))
    return refuse(
        tr("Cannot read %1: %2").arg(name, QString::fromStdString(ReasonOf(reader->Error()))));
  if (reader->IsStream()) {
    reader->Close();
    return refuse(tr("Cannot read %1: %2").arg(name, QLatin1String(serial::ReplayPort::kNotAFile)));
  }
  SetCollecting(false);
  session_.Clear();
  fittedAt_ = 0;
  ShowResult();
  // The points are gathered into a session of the job's own: the window's is drawn meanwhile.
  const std::size_t capacity = session_.buffer().capacity();
  const double spacing = session_.buffer().spacing();
  const magcal::Limits limits = session_.limits();
  const bool started = reading_.Start(
      [reader, capacity, spacing,
       limits](jobs::JobContext& context) -> jobs::Outcome<MagCaptureRead> {
        MagCaptureRead read{magcal::MagSession(capacity, spacing, limits)};
        double time = 0.0;  // seconds
        const record::WalkEnd end = record::WalkFrames(
            *reader,
            [&](const record::CaptureFrame& frame) {
              if (frame.type != decode::FrameType::Mag) return true;
              // The halves go by the frames' fitted times where the capture has them, else by
              // the order of the frames (which is also theirs where the times stop).
              time = frame.timeNs ? std::max(time, static_cast<double>(*frame.timeNs) * 1e-9)
                                  : time + 1e-9;
              const std::uint8_t* f = frame.bytes.data() + decode::kTripleOffset;
              read.session.AddRaw(static_cast<std::int16_t>(decode::DecodeInt16(f[0], f[1])),
                                  static_cast<std::int16_t>(decode::DecodeInt16(f[2], f[3])),
                                  static_cast<std::int16_t>(decode::DecodeInt16(f[4], f[5])), time);
              ++read.frames;
              return true;
            },
            [&](std::uint64_t done, std::uint64_t total) {
              if (total > 0)
                context.Progress(kReadShare * static_cast<double>(done) /
                                 static_cast<double>(total));
              return !context.CancelRequested();
            });
        if (end == record::WalkEnd::Cancelled) return jobs::Cancelled{};
        if (end == record::WalkEnd::ReadError) return jobs::Failed{ReasonOf(reader->Error())};
        if (read.frames > 0) read.session.Refit();
        context.Progress(1.0);
        return read;
      },
      [this, path](jobs::Outcome<MagCaptureRead> outcome) { ReadEnded(outcome, path); },
      [this](double share) {
        if (progress_) progress_->setValue(static_cast<int>(share * kProgressSteps));
      });
  if (!started) return refuse(tr("Cannot read %1: another read is running").arg(name));
  readPath_ = path;
  errorsToBox_ = false;
  for (QPushButton* b : {startButton, clearButton, sendButton, openButton}) b->setEnabled(false);
  progress_ =
      new QProgressDialog(tr("Reading %1…").arg(name), tr("Cancel"), 0, kProgressSteps, this);
  progress_->setObjectName(QStringLiteral("magcalProgress"));
  progress_->setWindowTitle(tr("Open a capture"));
  // Not modal: a modal one pumps events inside setValue; the buttons wait instead.
  progress_->setWindowModality(Qt::NonModal);
  progress_->setMinimumDuration(400);
  progress_->setAutoClose(false);
  progress_->setAutoReset(false);
  progress_->setValue(0);
  connect(progress_, &QProgressDialog::canceled, this, &MagCalWindow::CancelReading);
  return true;
}

QProgressDialog* MagCalWindow::ReadProgress() const { return progress_.data(); }

void MagCalWindow::ReadEnded(jobs::Outcome<MagCaptureRead>& outcome, const QString& path) {
  if (progress_) {
    progress_->hide();
    progress_->deleteLater();
  }
  progress_ = nullptr;
  readPath_.clear();
  for (QPushButton* b : {startButton, clearButton, sendButton, openButton}) b->setEnabled(true);
  const QString name = QFileInfo(path).fileName();
  QString why;
  if (auto* read = std::get_if<MagCaptureRead>(&outcome)) {
    source_ = name;
    capturePath_ = path;
    session_ = std::move(read->session);
    fittedAt_ = session_.buffer().offered();
    ShowResult();
    if (read->frames == 0) why = tr("%1 holds no magnetometer frames").arg(source_);
  } else {
    // Nothing of the capture is kept.
    session_.Clear();
    ShowResult();
    why = std::holds_alternative<jobs::Cancelled>(outcome)
              ? tr("Reading %1 was cancelled").arg(name)
              : tr("Cannot read %1: %2")
                    .arg(name, QString::fromStdString(std::get<jobs::Failed>(outcome).message));
  }
  if (!why.isEmpty()) {
    ShowFailure(why);
    if (errorsToBox_) ShowError(tr("Open a capture"), why);
  }
  errorsToBox_ = false;
  emit CaptureRead(why.isEmpty(), why);
}

QString MagCalWindow::ResultText() const {
  return QString::fromStdString(magcal::ResultText(session_.result()));
}

QString MagCalWindow::ResultJson() const {
  return QString::fromStdString(magcal::ResultJson(session_.result()));
}

void MagCalWindow::SetInputsInUse(std::function<std::vector<record::InputFile>()> inputs) {
  inputsInUse_ = std::move(inputs);
}

std::vector<record::InputFile> MagCalWindow::FilesInUse() const {
  std::vector<record::InputFile> inputs;
  if (!capturePath_.isEmpty()) {
    inputs = record::CaptureInputs(args::ArgumentBytes(capturePath_),
                                   "the capture the calibration was read from");
  }
  if (!readPath_.isEmpty()) {
    const std::vector<record::InputFile> reading =
        record::CaptureInputs(args::ArgumentBytes(readPath_), "the capture being read");
    inputs.insert(inputs.end(), reading.begin(), reading.end());
  }
  return inputs;
}

bool MagCalWindow::SaveJson(const QString& path, QString* error) {
  const std::string json = ResultJson().toStdString() + '\n';
  std::vector<record::InputFile> inputs = FilesInUse();
  if (inputsInUse_) {
    const std::vector<record::InputFile> more = inputsInUse_();
    inputs.insert(inputs.end(), more.begin(), more.end());
  }
  std::string why;
  if (!record::WriteWholeFile(args::ArgumentBytes(path), json, inputs, why)) {
    if (error) *error = QString::fromStdString(why);
    return false;
  }
  notice_ = tr("saved %1").arg(path);
  statusLabel_->setText(StatusText());
  return true;
}

void MagCalWindow::ShowError(const QString& title, const QString& text) {
  auto* box = findChild<QMessageBox*>(QStringLiteral("magcalError"));
  if (!box) {
    box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("magcalError"));
    box->setIcon(QMessageBox::Warning);
    box->setStandardButtons(QMessageBox::Ok);
    box->setWindowModality(Qt::WindowModal);
  }
  box->setWindowTitle(title);
  box->setText(text);
  // Without a nested event loop: the tick goes on behind it.
  box->show();
  box->raise();
}

void MagCalWindow::OpenDialog() {
  auto* dialog = new QFileDialog(this, tr("Open a capture"), DialogFolder(),
                                 tr("Capture files (*.bin);;All files (*)"));
  dialog->setObjectName(QStringLiteral("magcalOpenDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
    QString error;
    if (!OpenCapture(path, &error)) {
      ShowError(tr("Open a capture"), error);
    } else {
      errorsToBox_ = true;  // the read's own failure too
    }
  });
  dialog->open();
}

void MagCalWindow::SaveDialog() {
  auto* dialog =
      new QFileDialog(this, tr("Save the calibration"), DialogFolder(), tr("JSON (*.json)"));
  dialog->setObjectName(QStringLiteral("magcalSaveDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setDefaultSuffix(QStringLiteral("json"));
  dialog->selectFile(QDir(DialogFolder()).filePath(QStringLiteral("mag-calibration.json")));
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
    QString error;
    if (!SaveJson(path, &error)) ShowError(tr("Save the calibration"), error);
  });
  dialog->open();
}

QString MagCalWindow::StatusText() const {
  const auto& b = session_.buffer();
  QString text = tr("%1: %2 readings, %3 points kept (at least %4 µT apart)%5")
                     .arg(source_)
                     .arg(b.offered())
                     .arg(b.size())
                     .arg(b.spacing() * magcal::kMicroteslaPerGauss, 0, 'f', 2)
                     .arg(collecting_ ? QString() : tr(", stopped"));
  if (!notice_.isEmpty()) text += QStringLiteral("; ") + notice_;
  return text;
}

QColor MagCalWindow::FigureColour(magcal::Judged which) const {
  const magcal::MagResult& r = session_.result();
  if (!r.ok) return {};
  return r.over[static_cast<std::size_t>(which)] ? kFigureOver : kFigureUnder;
}

void MagCalWindow::ShowResult() {
  const magcal::MagResult& r = session_.result();
  for (std::size_t i = 0; i < magcal::kJudged; ++i) {
    const auto which = static_cast<magcal::Judged>(i);
    figureValues_[i]->setText(r.ok ? FigureText(which, magcal::Value(r.figures, which))
                                   : QStringLiteral("–"));
    // The colour is the verdict's: over the limit only as the verdict counts it.
    const bool over = r.ok && r.over[i];
    figureValues_[i]->setStyleSheet(
        !r.ok ? QString()
              : QStringLiteral("color: %1%2")
                    .arg(FigureColour(which).name(),
                         over ? QStringLiteral("; font-weight: bold") : QString()));
  }
  if (!r.ok) {
    verdictLabel->setText(r.points == 0 && r.error.empty()
                              ? tr("Turn the module slowly through every direction")
                              : tr("No calibration: %1").arg(QString::fromStdString(r.error)));
    verdictLabel->setStyleSheet(QStringLiteral("color: #805000"));
    calibrationLabel->setText(QString());
  } else {
    QString verdict =
        r.good ? tr("Good calibration") : tr("Not good: %1").arg(QString::fromStdString(r.reasons));
    if (!r.good && !r.advice.empty())
      verdict += QStringLiteral("\n") + QString::fromStdString(r.advice);
    verdictLabel->setText(verdict);
    verdictLabel->setStyleSheet(
        QStringLiteral("color: %1").arg((r.good ? kFigureUnder : kFigureOver).name()));
    calibrationLabel->setText(QString::fromStdString(magcal::CalibrationText(r)).trimmed());
  }
  copyButton->setEnabled(r.ok);
  saveButton->setEnabled(r.ok);
  statusLabel_->setText(StatusText());
  cloud->update();
  coverage->update();
}

}  // namespace tolvane::app
