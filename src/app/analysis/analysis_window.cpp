// The Analysis window: its controls, the collection and the job that computes (the results are
// drawn in analysis_results.cpp).
#include "app/analysis/analysis_window.h"

#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QSvgGenerator>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "analysis/capture_series.h"
#include "analysis/report.h"
#include "app/analysis/analysis_parts.h"
#include "app/analysis/log_ticks.h"
#include "app/main/readout_panel.h"
#include "app/record/record_options.h"
#include "app/shell/elided_label.h"
#include "args/raw_arguments.h"
#include "record/capture_format.h"
#include "record/record_target.h"

namespace tolvane::app {

namespace {

using analysis::Quantity;
using analysis::SeriesAnalysis;

constexpr int kProgressSteps = 1000;
constexpr int kCollectedRefreshMs = 250;
/// The sizes a plot is saved at (pixels), the first the default.
const QSize kPlotSizes[] = {{1600, 1000}, {1920, 1200}, {2400, 1500}, {3200, 2000}};
const QString kLivePlaceholder = QStringLiteral("measured, or 100, mag=10");
const QString kFilePlaceholder = QStringLiteral("from times, or 100, mag=10");

}  // namespace

QString SeriesTitle(const SeriesAnalysis& a, bool both) {
  QString title = QString::fromUtf8(analysis::QuantityName(a.quantity).data());
  if (both) {
    title += a.source == decode::FrameType::Combined ? QStringLiteral(" (Combined frames)")
                                                     : QStringLiteral(" (own frames)");
  }
  return title;
}

QString Duration(double seconds) {
  const auto s = static_cast<long long>(seconds);
  if (s >= 3600) return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s / 60 % 60);
  if (s >= 60) return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
  return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
}

namespace {

/// A one-line label whose width is the layout's to give, never its text's: a text that changes
/// moves no control and widens no window; one cut to fit shows whole in its tool tip.
ElidedLabel* FixedLabel(const QString& text = QString()) {
  auto* label = new ElidedLabel(nullptr, Qt::ElideRight);
  label->setText(text);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

}  // namespace

QChart* NewChart(const QString& title) {
  auto* chart = new QChart;
  chart->setTheme(QChart::ChartThemeDark);  // the trace colours are made for a dark ground
  chart->setTitle(title);
  chart->legend()->setAlignment(Qt::AlignBottom);
  return chart;
}

AnalysisWindow::AnalysisWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), live_(std::make_unique<analysis::LiveCollector>()) {
  setObjectName(QStringLiteral("analysis"));
  setWindowTitle(QStringLiteral("Analysis"));
  auto* top = new QVBoxLayout(this);

  // The source row: the port or a file.
  auto* sourceRow = new QHBoxLayout;
  source = new QComboBox;
  source->setObjectName(QStringLiteral("source"));
  source->addItems({QStringLiteral("Open port"), QStringLiteral("Capture file")});
  collect = new QPushButton(QStringLiteral("Collect"));
  collect->setObjectName(QStringLiteral("collect"));
  collected = FixedLabel(QStringLiteral("nothing collected"));
  collected->setObjectName(QStringLiteral("collected"));
  filePath = new QLineEdit;
  filePath->setObjectName(QStringLiteral("filePath"));
  filePath->setPlaceholderText(QStringLiteral("capture file"));
  openFile = new QPushButton(QStringLiteral("Open…"));
  openFile->setObjectName(QStringLiteral("openFile"));
  sourceRow->addWidget(new QLabel(QStringLiteral("Source:")));
  sourceRow->addWidget(source);
  sourceRow->addWidget(collect);
  sourceRow->addWidget(collected, 1);
  sourceRow->addWidget(filePath, 2);
  sourceRow->addWidget(openFile);
  top->addLayout(sourceRow);

  // The settings row: rate, τ spacing, spectrum segment; Analyse, Cancel, progress.
  auto* settingsRow = new QHBoxLayout;
  rateField = new QLineEdit;
  rateField->setObjectName(QStringLiteral("rateField"));
  rateField->setPlaceholderText(kLivePlaceholder);
  rateField->setToolTip(
      QStringLiteral("Hz of the fastest frame type (100), of a group (mag=10) or of several "
                     "(gyro=100,mag=10); the others follow from their frame counts"));
  // Wide enough for either placeholder, whatever the font.
  {
    const QFontMetrics metrics(rateField->font());
    int text = 0;
    for (const QString& placeholder : {kLivePlaceholder, kFilePlaceholder})
      text = std::max(text, metrics.horizontalAdvance(placeholder));
    QStyleOptionFrame option;
    option.initFrom(rateField);
    option.lineWidth = rateField->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option);
    // The line's own margins of 2 pixels a side, and as much again to spare.
    rateField->setFixedWidth(rateField->style()
                                 ->sizeFromContents(QStyle::CT_LineEdit, &option,
                                                    QSize(text + 8, metrics.height()), rateField)
                                 .width());
  }
  rateSource = FixedLabel();
  rateSource->setObjectName(QStringLiteral("rateSource"));
  spacing = new QComboBox;
  spacing->setObjectName(QStringLiteral("spacing"));
  spacing->addItems({QStringLiteral("octaves"), QStringLiteral("10 per decade")});
  segment = new QSpinBox;
  segment->setObjectName(QStringLiteral("segment"));
  segment->setRange(16, 1 << 20);
  segment->setValue(1024);
  segment->setSuffix(QStringLiteral(" samples"));
  analyse = new QPushButton(QStringLiteral("Analyse"));
  analyse->setObjectName(QStringLiteral("analyse"));
  cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setEnabled(false);
  progress = new QProgressBar;
  progress->setObjectName(QStringLiteral("progress"));
  progress->setRange(0, kProgressSteps);
  progress->setValue(0);
  settingsRow->addWidget(new QLabel(QStringLiteral("Rate (Hz):")));
  settingsRow->addWidget(rateField);
  settingsRow->addWidget(rateSource, 1);
  settingsRow->addWidget(new QLabel(QStringLiteral("τ:")));
  settingsRow->addWidget(spacing);
  settingsRow->addWidget(new QLabel(QStringLiteral("Spectrum segment:")));
  settingsRow->addWidget(segment);
  settingsRow->addWidget(analyse);
  settingsRow->addWidget(cancel);
  settingsRow->addWidget(progress, 1);
  top->addLayout(settingsRow);

  // The group shown, and the export buttons.
  auto* groupRow = new QHBoxLayout;
  group = new QComboBox;
  group->setObjectName(QStringLiteral("group"));
  group->setMinimumContentsLength(22);
  plotSize = new QComboBox;
  plotSize->setObjectName(QStringLiteral("plotSize"));
  plotSize->setToolTip(QStringLiteral("The size of the saved plot, in pixels"));
  for (const QSize& size : kPlotSizes)
    plotSize->addItem(QStringLiteral("%1 × %2 px").arg(size.width()).arg(size.height()), size);
  savePlot = new QPushButton(QStringLiteral("Save plot…"));
  savePlot->setObjectName(QStringLiteral("savePlot"));
  saveCsv = new QPushButton(QStringLiteral("Save curves (CSV)…"));
  saveCsv->setObjectName(QStringLiteral("saveCsv"));
  saveYaml = new QPushButton(QStringLiteral("Save imu.yaml…"));
  saveYaml->setObjectName(QStringLiteral("saveYaml"));
  groupRow->addWidget(new QLabel(QStringLiteral("Group:")));
  groupRow->addWidget(group);
  groupRow->addStretch(1);
  groupRow->addWidget(plotSize);
  groupRow->addWidget(savePlot);
  groupRow->addWidget(saveCsv);
  groupRow->addWidget(saveYaml);
  top->addLayout(groupRow);

  // The plots side by side, the table below them.
  auto* plots = new QSplitter(Qt::Horizontal);
  adevChart = new QChartView(NewChart(QStringLiteral("Allan deviation")));
  adevChart->setObjectName(QStringLiteral("adevChart"));
  adevChart->setRenderHint(QPainter::Antialiasing);
  spectrumChart = new QChartView(NewChart(QStringLiteral("Amplitude spectral density")));
  spectrumChart->setObjectName(QStringLiteral("spectrumChart"));
  spectrumChart->setRenderHint(QPainter::Antialiasing);
  plots->addWidget(adevChart);
  plots->addWidget(spectrumChart);
  auto* split = new QSplitter(Qt::Vertical);
  split->addWidget(plots);
  terms = new QTableWidget(0, 3);
  terms->setObjectName(QStringLiteral("terms"));
  terms->setHorizontalHeaderLabels({QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")});
  terms->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  terms->setEditTriggers(QAbstractItemView::NoEditTriggers);
  terms->setWordWrap(true);
  terms->setTextElideMode(Qt::ElideNone);
  // Wrapped cells grow their rows when the columns narrow.
  connect(terms->horizontalHeader(), &QHeaderView::sectionResized, terms,
          &QTableWidget::resizeRowsToContents);
  split->addWidget(terms);
  plots->setMinimumHeight(330);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  split->setSizes({400, 340});
  top->addWidget(split, 1);
  status = FixedLabel();
  status->setObjectName(QStringLiteral("status"));
  status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  top->addWidget(status);

  collectTimer_ = new QTimer(this);
  collectTimer_->setInterval(kCollectedRefreshMs);
  connect(collectTimer_, &QTimer::timeout, this, [this] {
    ShowCollected();
    ShowRate();
  });

  auto showSource = [this] {
    const bool file = source->currentIndex() == kFile;
    collect->setVisible(!file);
    collected->setVisible(!file);
    filePath->setVisible(file);
    openFile->setVisible(file);
    rateField->setPlaceholderText(file ? kFilePlaceholder : kLivePlaceholder);
    ShowRate();
  };
  connect(source, &QComboBox::currentIndexChanged, this, showSource);
  // Results shown under another source's name would be read as its own.
  connect(source, &QComboBox::currentIndexChanged, this, [this] { ClearResults(); });
  connect(filePath, &QLineEdit::textChanged, this, [this] {
    if (source->currentIndex() == kFile) ClearResults();
  });
  connect(collect, &QPushButton::clicked, this,
          [this] { collecting_ ? StopCollecting() : StartCollecting(); });
  connect(openFile, &QPushButton::clicked, this, [this] {
    auto* dialog = new QFileDialog(this, QStringLiteral("Open capture"), DialogFolder(),
                                   QStringLiteral("Capture files (*.bin);;All files (*)"));
    dialog->setObjectName(QStringLiteral("openCaptureDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& path) { filePath->setText(path); });
    dialog->open();
  });
  connect(rateField, &QLineEdit::textChanged, this, [this] { ShowRate(); });
  connect(analyse, &QPushButton::clicked, this, [this] { Analyse(); });
  connect(cancel, &QPushButton::clicked, this, &AnalysisWindow::Cancel);
  connect(group, &QComboBox::currentIndexChanged, this, [this] { ShowGroup(); });
  connect(savePlot, &QPushButton::clicked, this, [this] {
    AskToSave(QStringLiteral("savePlotDialog"), QStringLiteral("Save plot"),
              QStringLiteral("PNG image (*.png);;SVG image (*.svg)"),
              BaseName() + QStringLiteral("-adev.png"), &AnalysisWindow::SavePlot);
  });
  connect(saveCsv, &QPushButton::clicked, this, [this] {
    AskToSave(QStringLiteral("saveCsvDialog"), QStringLiteral("Save curves"),
              QStringLiteral("CSV (*.csv)"), BaseName() + QStringLiteral("-curves.csv"),
              &AnalysisWindow::SaveCurves);
  });
  connect(saveYaml, &QPushButton::clicked, this, [this] {
    AskToSave(QStringLiteral("saveYamlDialog"), QStringLiteral("Save imu.yaml"),
              QStringLiteral("YAML (*.yaml)"), QStringLiteral("imu.yaml"),
              &AnalysisWindow::SaveImuYaml);
  });
  for (QPushButton* b : {savePlot, saveCsv, saveYaml}) b->setEnabled(false);
  showSource();
  resize(1200, 820);
}

// The job runner, destroyed first, stops a running analysis and waits for it.
AnalysisWindow::~AnalysisWindow() = default;

void AnalysisWindow::TakeFrame(const record::Frame& frame, const record::ClockState& clock) {
  if (collecting_) live_->Take(frame, clock);
}

void AnalysisWindow::StartCollecting() {
  live_ = std::make_unique<analysis::LiveCollector>();
  collecting_ = true;
  collect->setText(QStringLiteral("Stop"));
  collectTimer_->start();
  ShowCollected();
}

void AnalysisWindow::StopCollecting() {
  collecting_ = false;
  collect->setText(QStringLiteral("Collect"));
  collectTimer_->stop();
  ShowCollected();
  ShowRate();
}

void AnalysisWindow::ShowCollected() {
  const auto& c = live_->collector();
  if (c.FramesFound() == 0) {
    collected->setText(collecting_ ? QStringLiteral("collecting: no frames yet")
                                   : QStringLiteral("nothing collected"));
    return;
  }
  collected->setText(QStringLiteral("%1%2 frames, %3")
                         .arg(collecting_ ? QStringLiteral("collecting: ") : QString())
                         .arg(c.FramesFound())
                         .arg(Duration(live_->ElapsedMs() / 1000.0)));
}

std::optional<std::vector<analysis::GivenRate>> AnalysisWindow::GivenRates(std::string& why) const {
  why.clear();
  const std::string text = rateField->text().trimmed().toStdString();
  if (text.empty()) return std::nullopt;
  return analysis::ParseRates(text, why);
}

void AnalysisWindow::ShowRate() {
  std::string why;
  const auto given = GivenRates(why);
  if (!why.empty()) {
    rateSource->setText(rateField->text().contains(QLatin1Char('='))
                            ? QStringLiteral("not a rate: ") + QString::fromStdString(why)
                            : QStringLiteral("not a rate: a number of Hz above 0"));
  } else if (given && given->size() == 1 && given->front().group.empty()) {
    rateSource->setText(QStringLiteral("%1 Hz (given)").arg(given->front().hz, 0, 'g', 6));
  } else if (given) {
    QStringList rates;
    for (const analysis::GivenRate& g : *given)
      rates << QStringLiteral("%1 %2 Hz").arg(QString::fromStdString(g.group)).arg(g.hz, 0, 'g', 6);
    rateSource->setText(rates.join(QStringLiteral(", ")) +
                        QStringLiteral(" (given; the others from frame counts)"));
  } else if (source->currentIndex() == kFile) {
    rateSource->setText(
        QStringLiteral("from the capture's times; a capture without them needs its rate"));
  } else {
    QStringList rates;
    for (const analysis::FrameSeries* s : live_->collector().Series()) {
      if (const auto r = live_->RateHz(*s))
        rates << QStringLiteral("%1 %2 Hz")
                     .arg(QString::fromUtf8(analysis::QuantityName(s->quantity).data()))
                     .arg(*r, 0, 'f', 1);
    }
    rateSource->setText(rates.isEmpty() ? QStringLiteral("measured on the live line: not yet")
                                        : QStringLiteral("measured on the live line: ") +
                                              rates.join(QStringLiteral(", ")));
  }
}

bool AnalysisWindow::Analyse() {
  if (Running()) return false;
  std::string why;
  std::optional<std::vector<analysis::GivenRate>> given = GivenRates(why);
  if (!why.empty()) {
    SetStatus(rateField->text().contains(QLatin1Char('='))
                  ? QStringLiteral("The rate is not one: ") + QString::fromStdString(why) + "."
                  : QStringLiteral("The rate is not a number of Hz above 0."),
              true);
    return false;
  }
  analysis::AnalysisOptions options;
  options.spacing.perDecade = spacing->currentIndex() == 0 ? 0 : 10;
  options.segment = static_cast<std::size_t>(segment->value());
  jobs::JobRunner<AnalysisWindowRun>::Work work;
  const bool file = source->currentIndex() == kFile;
  if (file) {
    analysis::CaptureRequest request{args::ArgumentBytes(filePath->text()), std::move(given),
                                     std::nullopt, options};
    if (request.capture.empty()) {
      SetStatus(QStringLiteral("Choose a capture file first."), true);
      return false;
    }
    analysedPath_ = filePath->text();
    if (!request.given && analysis::NeedsGivenRate(request.capture)) {
      SetStatus(QStringLiteral("This capture has no times: enter its rate (Hz)."), true);
      return false;
    }
    work = [request](jobs::JobContext& context) -> jobs::Outcome<AnalysisWindowRun> {
      analysis::CaptureAnalysis run = analysis::AnalyseCapture(
          request, [&](double p) { context.Progress(p); }, context.CancelFlag());
      using End = analysis::CaptureAnalysis::End;
      if (run.end == End::Cancelled) return jobs::Cancelled{};
      if (run.end == End::Failed) return jobs::Failed{run.error};
      return AnalysisWindowRun{std::move(run.analyses), request.capture, run.timesNote};
    };
  } else {
    const auto list = analysis::SeriesToAnalyse(live_->collector());
    if (list.empty()) {
      SetStatus(QStringLiteral("No frames collected: press Collect while the port is open."), true);
      return false;
    }
    std::vector<analysis::SeriesRate> rates;
    std::string error;
    if (!analysis::ChooseRates(
            live_->collector(), list, given,
            [this](const analysis::FrameSeries& s) { return live_->RateHz(s); },
            analysis::RateSource::Live, rates, error)) {
      SetStatus(QString::fromStdString(error) + QStringLiteral(" collected."), true);
      return false;
    }
    analysedPath_.clear();
    // A copy: the tick goes on filling the live series.
    auto series = std::make_shared<std::vector<analysis::FrameSeries>>();
    for (const analysis::FrameSeries* s : list) series->push_back(*s);
    work = [series, rates, options](jobs::JobContext& context) -> jobs::Outcome<AnalysisWindowRun> {
      std::vector<const analysis::FrameSeries*> todo;
      for (const analysis::FrameSeries& s : *series) todo.push_back(&s);
      AnalysisWindowRun run;
      run.results = analysis::AnalyseEach(
          todo, rates, {}, options, analysis::kNoRateLive, [&](double p) { context.Progress(p); },
          context.CancelFlag());
      if (context.CancelRequested()) return jobs::Cancelled{};
      return run;
    };
  }
  const bool started = analysing_.Start(
      std::move(work), [this](jobs::Outcome<AnalysisWindowRun> outcome) { Finished(outcome); },
      [this](double share) { progress->setValue(static_cast<int>(share * kProgressSteps)); });
  if (!started) return false;
  // The results belong to this request: the source cannot change under a running analysis.
  LockSource(true);
  progress->setValue(0);
  analyse->setEnabled(false);
  cancel->setEnabled(true);
  SetStatus(file ? QStringLiteral("Reading and analysing…") : QStringLiteral("Analysing…"));
  return true;
}

void AnalysisWindow::Cancel() { analysing_.Cancel(); }

void AnalysisWindow::Finished(jobs::Outcome<AnalysisWindowRun>& outcome) {
  analyse->setEnabled(true);
  cancel->setEnabled(false);
  LockSource(false);
  auto* run = std::get_if<AnalysisWindowRun>(&outcome);
  progress->setValue(run ? kProgressSteps : 0);
  if (std::holds_alternative<jobs::Cancelled>(outcome)) {
    SetStatus(QStringLiteral("Cancelled; the results shown are kept."), false);
    emit AnalysisDone(false);
    return;
  }
  if (const auto* failed = std::get_if<jobs::Failed>(&outcome)) {
    SetStatus(QString::fromStdString(failed->message), true);
    emit AnalysisDone(false);
    return;
  }
  results_ = std::move(run->results);
  QStringList notes;
  if (!run->timesNote.empty())
    notes << QString::fromStdString(run->timesNote) +
                 QStringLiteral(": the rates come from the frames before it");
  for (const SeriesAnalysis& a : results_) {
    for (const std::string* n : {&a.note, &a.adevNote})
      if (!n->empty())
        notes << QString::fromUtf8(analysis::QuantityName(a.quantity).data()) + ": " +
                     QString::fromStdString(*n);
  }
  group->blockSignals(true);
  const QString before = group->currentText();
  group->clear();
  for (const SeriesAnalysis& a : results_) {
    bool both = false;
    for (const SeriesAnalysis& b : results_) both = both || (&a != &b && a.quantity == b.quantity);
    group->addItem(SeriesTitle(a, both));
  }
  if (group->findText(before) >= 0) group->setCurrentIndex(group->findText(before));
  group->blockSignals(false);
  ShowGroup();
  for (QPushButton* b : {savePlot, saveCsv, saveYaml}) b->setEnabled(true);
  // Which source the results are of, whatever the controls show later.
  const QString of =
      run->path.empty() ? QStringLiteral("the collected frames") : args::ArgumentText(run->path);
  SetStatus(notes.isEmpty() ? QStringLiteral("Done: %1.").arg(of)
                            : QStringLiteral("%1: %2").arg(of, notes.join(QStringLiteral("; "))),
            !notes.isEmpty());
  emit AnalysisDone(true);
}

void AnalysisWindow::ClearResults() {
  if (results_.empty()) return;
  const QString of = analysedPath_.isEmpty() ? QStringLiteral("the collected frames")
                                             : QFileInfo(analysedPath_).fileName();
  results_.clear();
  analysedPath_.clear();
  group->blockSignals(true);
  group->clear();
  group->blockSignals(false);
  ShowGroup();
  for (QPushButton* b : {savePlot, saveCsv, saveYaml}) b->setEnabled(false);
  SetStatus(
      QStringLiteral("The results of %1 are cleared: the source changed; press Analyse.").arg(of));
}

void AnalysisWindow::LockSource(bool locked) {
  for (QWidget* control : std::initializer_list<QWidget*>{source, filePath, openFile}) {
    control->setEnabled(!locked);
  }
}

const SeriesAnalysis* AnalysisWindow::Shown() const {
  const int i = group->currentIndex();
  return i >= 0 && i < static_cast<int>(results_.size()) ? &results_[static_cast<std::size_t>(i)]
                                                         : nullptr;
}

void AnalysisWindow::ShowGroup() {
  const SeriesAnalysis* a = Shown();
  adevChart->chart()->removeAllSeries();
  spectrumChart->chart()->removeAllSeries();
  for (QChart* c : {adevChart->chart(), spectrumChart->chart()})
    for (QAbstractAxis* axis : c->axes()) {
      c->removeAxis(axis);
      delete axis;
    }
  terms->setRowCount(0);
  if (!a || !a->note.empty()) return;
  DrawAdev(*a);
  DrawSpectrum(*a);
  ShowTerms(*a);
}

void AnalysisWindow::SetStatus(const QString& text, bool error) {
  status->setText(text);
  status->setStyleSheet(error ? QStringLiteral("color: #b00000") : QString());
}

void AnalysisWindow::SetInputsInUse(std::function<std::vector<record::InputFile>()> inputs) {
  inputsInUse_ = std::move(inputs);
}

std::vector<record::InputFile> AnalysisWindow::FilesInUse() const {
  if (analysedPath_.isEmpty()) return {};
  // Either name of the capture: its bytes file and its times file.
  return record::CaptureInputs(args::ArgumentBytes(analysedPath_), "the capture being analysed");
}

QString AnalysisWindow::BaseName() const {
  if (analysedPath_.isEmpty()) return QStringLiteral("tolvane");
  QString name = QFileInfo(analysedPath_).fileName();
  if (name.endsWith(QLatin1String(record::kTimesSuffix))) name.chop(record::kTimesSuffixLength);
  return QFileInfo(name).completeBaseName();
}

void AnalysisWindow::AskToSave(const QString& name, const QString& title, const QString& filter,
                               const QString& fileName,
                               bool (AnalysisWindow::*save)(const QString&)) {
  auto* dialog = new QFileDialog(this, title, DialogFolder(), filter);
  dialog->setObjectName(name);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->selectFile(QDir(DialogFolder()).filePath(fileName));
  connect(dialog, &QFileDialog::fileSelected, this,
          [this, save](const QString& path) { (this->*save)(path); });
  // Window-modal without a nested event loop, like the main window's dialogs.
  dialog->open();
}

bool AnalysisWindow::WriteOutput(const QString& path, std::string_view bytes, const QString& what) {
  std::vector<record::InputFile> inputs = FilesInUse();
  if (inputsInUse_) {
    const std::vector<record::InputFile> more = inputsInUse_();
    inputs.insert(inputs.end(), more.begin(), more.end());
  }
  std::string error;
  if (!record::WriteWholeFile(args::ArgumentBytes(path), bytes, inputs, error)) {
    SetStatus(QStringLiteral("%1 not written: %2").arg(what, QString::fromStdString(error)), true);
    return false;
  }
  SetStatus(QStringLiteral("%1 written to %2.").arg(what, path));
  return true;
}

bool AnalysisWindow::SaveCurves(const QString& path) {
  return WriteOutput(path, analysis::CurvesCsv(results_), QStringLiteral("Curves"));
}

bool AnalysisWindow::SaveImuYaml(const QString& path) {
  const analysis::ImuYamlSources sources = analysis::ImuYamlSourcesOf(results_);
  if (!sources.Any()) {
    SetStatus(QStringLiteral("imu.yaml needs a gyro or acc analysis."), true);
    return false;
  }
  return WriteOutput(path, analysis::ImuYaml(sources.gyro, sources.acc),
                     QStringLiteral("imu.yaml"));
}

}  // namespace tolvane::app
