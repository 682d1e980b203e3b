// The Analysis window's results: the Allan and spectrum plots, the table of terms, and the plot
// saved at a chosen size.
#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QHeaderView>
#include <QImage>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QPainter>
#include <QScatterSeries>
#include <QSvgGenerator>
#include <QTableWidget>
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "analysis/report.h"
#include "app/analysis/analysis_parts.h"
#include "app/analysis/analysis_window.h"
#include "app/analysis/log_ticks.h"
#include "app/main/readout_panel.h"

namespace tolvane::app {

namespace {

using analysis::Quantity;
using analysis::SeriesAnalysis;

// The chart's trace colour of an axis: the readout group of a quantity.
QColor AxisColour(Quantity q, int axis) {
  constexpr int kGroup[analysis::kQuantityCount] = {1, 2, 0, 3};  // gyro, acc, angle, mag
  return ReadoutPanel::AxisColor(kGroup[static_cast<int>(q)], axis);
}

QLogValueAxis* LogAxis(const QString& title) {
  auto* axis = new QLogValueAxis;
  axis->setBase(10);
  axis->setLabelFormat(QStringLiteral("%g"));
  axis->setMinorTickCount(8);
  axis->setTitleText(title);
  return axis;
}

/// Labels the log axis `axis` of `chart` (at `alignment`) at `LogAxisTicks` of its range, so
/// that a range inside one decade keeps its numbers: the axis keeps its scale, ticks and grid,
/// and a category axis beside it, laid out in decades as it is, carries the numbers and title.
void LabelLogAxis(QChart* chart, QLogValueAxis* axis, Qt::Alignment alignment) {
  const std::vector<LogTick> ticks = LogAxisTicks(axis->min(), axis->max());
  if (ticks.empty()) return;
  auto* labels = new QCategoryAxis;
  labels->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  labels->setRange(std::log10(axis->min()), std::log10(axis->max()));
  labels->setStartValue(std::log10(axis->min()));
  for (const LogTick& tick : ticks)
    labels->append(QString::fromStdString(tick.label), std::log10(tick.value));
  labels->setGridLineVisible(false);
  labels->setTitleText(axis->titleText());
  chart->addAxis(labels, alignment);
  axis->setTitleText(QString());
  axis->setLabelsVisible(false);
}

/// The chart of `view` drawn at `size` (pixels) as it lays itself out at that size, into
/// `device` (an image or an SVG generator of that size); the view's own chart is back at its size
/// after.
void RenderChart(QChartView* view, const QSize& size, QPaintDevice* device) {
  QChart* chart = view->chart();
  const QSizeF shown = chart->size();
  chart->resize(size);
  if (QGraphicsLayout* layout = chart->layout()) layout->activate();
  {
    QPainter painter(device);
    painter.setRenderHint(QPainter::Antialiasing);
    chart->scene()->render(&painter, QRectF(QPointF(0, 0), size),
                           QRectF(chart->scenePos(), QSizeF(size)));
  }
  chart->resize(shown);
  if (QGraphicsLayout* layout = chart->layout()) layout->activate();
}

void Attach(QChart* chart, QAbstractSeries* series, QLogValueAxis* x, QLogValueAxis* y,
            bool inLegend) {
  chart->addSeries(series);
  series->attachAxis(x);
  series->attachAxis(y);
  if (!inLegend)
    for (QLegendMarker* m : chart->legend()->markers(series)) m->setVisible(false);
}

}  // namespace

void AnalysisWindow::DrawAdev(const SeriesAnalysis& a) {
  QChart* chart = adevChart->chart();
  const QString unit = QString::fromUtf8(analysis::QuantityUnit(a.quantity).data());
  chart->setTitle(QStringLiteral("Allan deviation, %1: ● N at τ = 1 s, ■ K at τ = 3 s, ▲ minimum")
                      .arg(SeriesTitle(a, false)));
  auto* x = LogAxis(QStringLiteral("τ (s)"));
  auto* y = LogAxis(QStringLiteral("σ(τ) (%1)").arg(unit));
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  double lo = INFINITY, hi = 0, tLo = INFINITY, tHi = 0;
  // The marks' values, which the plot's range takes in too (at τ 1 s, 3 s and the minimum's,
  // all inside the τ range).
  double marksLo = INFINITY, marksHi = 0;
  const char* names[3] = {"X", "Y", "Z"};
  for (int i = 0; i < 3; ++i) {
    const analysis::AxisAnalysis& axis = a.axes[static_cast<std::size_t>(i)];
    const QColor colour = AxisColour(a.quantity, i);
    auto* curve = new QLineSeries;
    curve->setName(QString::fromLatin1(names[i]));
    curve->setColor(colour);
    for (const analysis::AdevPoint& p : axis.adev) {
      if (!(p.deviation > 0)) continue;
      curve->append(p.tauS, p.deviation);
      // The error bar, kept above zero on the log axis.
      auto* bar = new QLineSeries;
      bar->setColor(colour);
      const double low = std::max(p.deviation - p.error, p.deviation * 0.1);
      bar->append(p.tauS, low);
      bar->append(p.tauS, p.deviation + p.error);
      Attach(chart, bar, x, y, false);
      lo = std::min(lo, low);
      hi = std::max(hi, p.deviation + p.error);
      tLo = std::min(tLo, p.tauS);
      tHi = std::max(tHi, p.tauS);
    }
    Attach(chart, curve, x, y, true);
    if (curve->count() == 0) continue;
    // The fitted lines, dashed, over the curve's span, and the marks.
    const analysis::NoiseTerms& t = axis.terms;
    QPen dashed(colour.darker(130), 1, Qt::DashLine);
    auto line = [&](auto value) {
      auto* fit = new QLineSeries;
      fit->setPen(dashed);
      for (double tau = tLo; tau <= tHi * 1.0001; tau *= 2) fit->append(tau, value(tau));
      Attach(chart, fit, x, y, false);
    };
    auto mark = [&](double tau, double value, QScatterSeries::MarkerShape shape) {
      marksLo = std::min(marksLo, value);
      marksHi = std::max(marksHi, value);
      auto* m = new QScatterSeries;
      m->setMarkerShape(shape);
      m->setMarkerSize(9);
      m->setColor(colour);
      m->setBorderColor(colour.lighter(150));
      m->append(tau, value);
      Attach(chart, m, x, y, false);
    };
    // N and K as the table gives them: the fitted terms, drawn where they are measured.
    auto measured = [](const analysis::ModelTerm& m) {
      return m.kind == analysis::TermKind::Measured && std::isfinite(m.value)
                 ? std::optional<double>(m.value)
                 : std::nullopt;
    };
    const std::optional<double> n = measured(axis.model.whiteNoise);
    const std::optional<double> k = measured(axis.model.randomWalk);
    if (n) {
      line([&](double tau) { return *n / std::sqrt(tau); });
      mark(1.0, *n, QScatterSeries::MarkerShapeCircle);
    }
    if (k) {
      line([&](double tau) { return *k * std::sqrt(tau / 3.0); });
      mark(3.0, *k, QScatterSeries::MarkerShapeRectangle);
    }
    if (t.biasInstability)
      mark(t.biasTauS, *t.biasInstability * analysis::kFlickerFloor,
           QScatterSeries::MarkerShapeTriangle);
  }
  if (hi > 0) {
    x->setRange(std::min(tLo, 1.0) / 1.5, std::max(tHi, 3.0) * 1.5);
    if (marksHi > 0) {
      lo = std::min(lo, marksLo);
      hi = std::max(hi, marksHi);
    }
    y->setRange(lo / 1.5, hi * 1.5);
    LabelLogAxis(chart, x, Qt::AlignBottom);
    LabelLogAxis(chart, y, Qt::AlignLeft);
  }
}

void AnalysisWindow::DrawSpectrum(const SeriesAnalysis& a) {
  QChart* chart = spectrumChart->chart();
  const QString unit = QString::fromUtf8(analysis::QuantityUnit(a.quantity).data());
  chart->setTitle(QStringLiteral("Amplitude spectral density, %1 (one-sided, Welch, Hann, %2 "
                                 "samples a segment)")
                      .arg(SeriesTitle(a, false))
                      .arg(a.axes[0].spectrum.segment));
  auto* x = LogAxis(QStringLiteral("frequency (Hz)"));
  auto* y = LogAxis(QStringLiteral("ASD (%1/√Hz)").arg(unit));
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  double lo = INFINITY, hi = 0, fLo = INFINITY, fHi = 0;
  const char* names[3] = {"X", "Y", "Z"};
  for (int i = 0; i < 3; ++i) {
    const analysis::Spectrum& s = a.axes[static_cast<std::size_t>(i)].spectrum;
    auto* curve = new QLineSeries;
    curve->setName(QString::fromLatin1(names[i]));
    curve->setColor(AxisColour(a.quantity, i));
    for (std::size_t k = 1; k < s.asd.size(); ++k) {
      if (!(s.asd[k] > 0)) continue;
      curve->append(s.frequencyHz[k], s.asd[k]);
      lo = std::min(lo, s.asd[k]);
      hi = std::max(hi, s.asd[k]);
      fLo = std::min(fLo, s.frequencyHz[k]);
      fHi = std::max(fHi, s.frequencyHz[k]);
    }
    Attach(chart, curve, x, y, true);
  }
  if (hi > 0) {
    x->setRange(fLo, fHi);
    y->setRange(lo / 1.5, hi * 1.5);
    LabelLogAxis(chart, x, Qt::AlignBottom);
    LabelLogAxis(chart, y, Qt::AlignLeft);
  }
}

void AnalysisWindow::ShowTerms(const SeriesAnalysis& a) {
  QStringList names{QStringLiteral("Samples"), QStringLiteral("Sample rate")};
  std::vector<std::vector<analysis::TermLine>> lines;
  for (int i = 0; i < 3; ++i) lines.push_back(analysis::TermLines(a, i));
  for (const auto& l : lines[0]) names << QString::fromStdString(l.name);
  terms->setRowCount(static_cast<int>(names.size()));
  terms->setVerticalHeaderLabels(names);
  QString from;
  switch (a.rateSource) {
    case analysis::RateSource::Given:
      from = QStringLiteral("given");
      break;
    case analysis::RateSource::Counts:
      from = QStringLiteral("from frame counts against %1's given rate")
                 .arg(QString::fromStdString(a.rateReference));
      break;
    case analysis::RateSource::Live:
      from = QStringLiteral("measured on the live line");
      break;
    case analysis::RateSource::Times:
      from = QStringLiteral("from the capture's times");
      break;
  }
  const QString rate = QStringLiteral("%1 Hz (%2)").arg(a.rateHz, 0, 'g', 6).arg(from);
  QString samples = QStringLiteral("%1, %2").arg(a.samples).arg(Duration(a.samples / a.rateHz));
  if (!a.gaps.empty()) {
    double silent = 0;
    for (const analysis::Gap& g : a.gaps) silent += g.lengthS;
    samples += QStringLiteral(" in %1 segments (%2 %3 without frames, %4)")
                   .arg(a.segments.size())
                   .arg(a.gaps.size())
                   .arg(a.gaps.size() == 1 ? QStringLiteral("gap") : QStringLiteral("gaps"))
                   .arg(Duration(silent));
  }
  for (int i = 0; i < 3; ++i) {
    terms->setItem(0, i, new QTableWidgetItem(samples));
    terms->setItem(1, i, new QTableWidgetItem(rate));
    for (std::size_t r = 0; r < lines[static_cast<std::size_t>(i)].size(); ++r)
      terms->setItem(
          static_cast<int>(r) + 2, i,
          new QTableWidgetItem(QString::fromStdString(lines[static_cast<std::size_t>(i)][r].value)
                                   .replace(QStringLiteral(" = "), QStringLiteral("\n= "))
                                   .replace(QStringLiteral("; "), QStringLiteral(";\n"))));
  }
  terms->resizeRowsToContents();
}

bool AnalysisWindow::SavePlot(const QString& path) {
  // Drawn into memory first, so that every write of the file is checked.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const QSize size = plotSize->currentData().toSize();
  if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(adevChart->chart()->title());
    RenderChart(adevChart, size, &svg);
  } else {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(adevChart->chart()->backgroundBrush().color());
    RenderChart(adevChart, size, &image);
    if (!image.save(&buffer, "PNG")) {
      SetStatus(QStringLiteral("Plot not written: it could not be made into a PNG image."), true);
      return false;
    }
  }
  buffer.close();
  return WriteOutput(path,
                     std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                     QStringLiteral("Plot"));
}

}  // namespace tolvane::app
