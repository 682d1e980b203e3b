// The Console window: its sections, the refresh on its own timer, Find rate and the send line.
#include "app/console/console_window.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/main/readout_panel.h"
#include "app/shell/elided_label.h"
#include "app/shell/window_place.h"
#include "decode/diagnosis.h"
#include "decode/raw_bytes.h"
#include "serial/hex_line.h"
#include "serial/rate_search.h"
#include "serial/serial_port.h"

namespace tolvane::app {

namespace {

// The chart's rows move on by the bytes that came (a row per frame's worth of data) or by the
// clock when data stop coming.
constexpr const char* kLineRows[] = {"Bytes received", "Bytes in no frame",
                                     "Chart rows moved by data", "Chart rows moved by clock"};
constexpr int kAllFramesRow = static_cast<int>(decode::kFrameTypeCount);
// A raw row: 8 offset digits and a blank, then a blank and two digits per byte.
constexpr int kRawOffsetWidth = 9;

// Marks of the raw view, and the colours of the diagnosis.
constexpr const char* kIntactColor = "#0000c0";
constexpr const char* kFailedColor = "#c00000";
constexpr const char* kTroubleColor = "#a00000";
constexpr const char* kWellColor = "#006000";

QFont MonospaceFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                    QStringLiteral("Monospace")});
  font.setStyleHint(QFont::Monospace);
  font.setPointSize(9);
  return font;
}

QTableWidget* MakeTable(QWidget* parent, const char* name, const QStringList& rows,
                        const QStringList& columns) {
  auto* table =
      new QTableWidget(static_cast<int>(rows.size()), static_cast<int>(columns.size()), parent);
  table->setObjectName(QString::fromLatin1(name));
  table->setVerticalHeaderLabels(rows);
  table->setHorizontalHeaderLabels(columns);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->setFocusPolicy(Qt::NoFocus);
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setWordWrap(false);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  for (int r = 0; r < table->rowCount(); ++r) {
    for (int c = 0; c < table->columnCount(); ++c) {
      auto* item = new QTableWidgetItem(QStringLiteral("0"));
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      table->setItem(r, c, item);
    }
  }
  // Every column wide enough for eight digits (tens of megabytes) and the captions whole: the
  // table asks for that much, so no figure is ever cut.
  const int column = table->fontMetrics().horizontalAdvance(QStringLiteral("99999999")) + 10;
  table->horizontalHeader()->setMinimumSectionSize(column);
  table->setMinimumWidth(table->verticalHeader()->sizeHint().width() +
                         column * table->columnCount() + 2 * table->frameWidth());
  // Tall enough for every row, no scrolling.
  int height = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth();
  for (int r = 0; r < table->rowCount(); ++r) height += table->rowHeight(r);
  table->setFixedHeight(height);
  return table;
}

QString Count(std::uint64_t n) { return QString::number(n); }

/// Widens every column of `table` (they share one least width) to its widest figure, so that a
/// count beyond eight digits shows whole; columns never narrow again.
void FitColumns(QTableWidget* table) {
  const QFontMetrics metrics = table->fontMetrics();
  int widest = 0;
  for (int r = 0; r < table->rowCount(); ++r) {
    for (int c = 0; c < table->columnCount(); ++c) {
      if (const QTableWidgetItem* item = table->item(r, c)) {
        widest = std::max(widest, metrics.horizontalAdvance(item->text()));
      }
    }
  }
  QHeaderView* header = table->horizontalHeader();
  const int column = widest + 10;
  if (column <= header->minimumSectionSize()) return;
  header->setMinimumSectionSize(column);
  table->setMinimumWidth(table->verticalHeader()->sizeHint().width() +
                         column * table->columnCount() + 2 * table->frameWidth());
}

// Every per-second figure with one decimal, so that a column's figures line up and a rate
// under one a second still shows.
QString Rate(double perSecond) { return QString::number(perSecond, 'f', 1); }

/// The Port line: the port and the settings it is at now.
QString PortLine(const serial::SerialPort& port) {
  const QString name = QString::fromStdString(port.PortName());
  if (port.PortOpen()) {
    return QStringLiteral("%1 at %2: open").arg(name, QString::fromStdString(port.Settings()));
  }
  return name.isEmpty() ? QStringLiteral("none chosen: closed")
                        : QStringLiteral("%1: closed").arg(name);
}

}  // namespace

/// Marks the frame headers in the raw view's rows as the rows are laid out: rich text or
/// one selection per mark costs several times more.
class RawMarks : public QSyntaxHighlighter {
 public:
  explicit RawMarks(QTextDocument* document) : QSyntaxHighlighter(document) {
    intact_.setForeground(QColor(QLatin1String(kIntactColor)));
    intact_.setFontWeight(QFont::Bold);
    failed_.setForeground(QColor(QLatin1String(kFailedColor)));
  }
  /// The marks of each row, in row order; used by the next layout of the text.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> rows;

 protected:
  void highlightBlock(const QString&) override {
    const int block = currentBlock().blockNumber();
    if (block < 0 || static_cast<std::size_t>(block) >= rows.size()) return;
    const auto [intact, failed] = rows[static_cast<std::size_t>(block)];
    for (int col = 0; col < static_cast<int>(decode::HexRow::kColumns); ++col) {
      const int at = kRawOffsetWidth + 3 * col + 1;
      if (intact & (1u << col)) setFormat(at, 2, intact_);
      if (failed & (1u << col)) setFormat(at, 2, failed_);
    }
  }

 private:
  QTextCharFormat intact_, failed_;
};

ConsoleWindow::ConsoleWindow(ConsoleLinks links, QWidget* parent)
    : QWidget(parent, Qt::Tool), links_(std::move(links)) {
  setObjectName(QStringLiteral("console"));
  setWindowTitle(QStringLiteral("Console"));
  setFont(SongTiFont(false));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("sectionsScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body_ = new QWidget(scroll);
  body_->setObjectName(QStringLiteral("sections"));
  sections_ = new QVBoxLayout(body_);
  settingsNotice = new QLabel(body_);
  settingsNotice->setObjectName(QStringLiteral("settingsNotice"));
  settingsNotice->setWordWrap(true);
  settingsNotice->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(kTroubleColor)));
  settingsNotice->hide();
  sections_->addWidget(settingsNotice);
  BuildLine();
  BuildCounters();
  BuildRaw();
  BuildSend();
  scroll->setWidget(body_);
  outer->addWidget(scroll);

  refreshTimer = new QTimer(this);
  refreshTimer->setObjectName(QStringLiteral("refreshTimer"));
  refreshTimer->setInterval(kRefreshMs);
  connect(refreshTimer, &QTimer::timeout, this, &ConsoleWindow::Refresh);
  searchTimer = new QTimer(this);
  searchTimer->setObjectName(QStringLiteral("searchTimer"));
  searchTimer->setInterval(kSearchPollMs);
  connect(searchTimer, &QTimer::timeout, this, &ConsoleWindow::PollSearch);
  // Room for every section at its full height, and a raw view of some 12 rows.
  const QSize hint = body_->sizeHint();
  resize(std::max(hint.width(), 760), hint.height() + rawBytes->fontMetrics().lineSpacing() * 4);
}

QGroupBox* ConsoleWindow::Section(const QString& title) {
  auto* box = new QGroupBox(title, body_);
  sections_->addWidget(box);
  return box;
}

void ConsoleWindow::AddSection(const QString& title, QWidget* section) {
  QGroupBox* box = Section(title);
  auto* layout = new QVBoxLayout(box);
  section->setParent(box);
  layout->addWidget(section);
  section->show();  // a section taken over from elsewhere may have been hidden there
  // The window grows by the section, so that every section keeps its full height.
  resize(width(), std::max(height(), body_->sizeHint().height()));
}

void ConsoleWindow::BuildLine() {
  QGroupBox* box = Section(QStringLiteral("Line"));
  auto* grid = new QGridLayout(box);
  portState = new ElidedLabel(box);  // a replay's path may be long
  portState->setObjectName(QStringLiteral("portState"));
  diagnosis = new QLabel(box);
  diagnosis->setObjectName(QStringLiteral("diagnosis"));
  diagnosis->setWordWrap(true);
  QFont bold = font();
  bold.setBold(true);
  diagnosis->setFont(bold);
  grid->addWidget(new QLabel(QStringLiteral("Port"), box), 0, 0);
  grid->addWidget(portState, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Diagnosis"), box), 1, 0);
  grid->addWidget(diagnosis, 1, 1);

  auto* row = new QHBoxLayout;
  findRate = new QPushButton(QStringLiteral("Find rate"), box);
  findRate->setObjectName(QStringLiteral("findRate"));
  findRate->setToolTip(
      QStringLiteral("Tries each rate of the BaudRate menu on the open port and stays at the "
                     "one whose frames pass their check"));
  cancelRate = new QPushButton(QStringLiteral("Cancel"), box);
  cancelRate->setObjectName(QStringLiteral("cancelRate"));
  cancelRate->setEnabled(false);
  rateProgress = new QLabel(box);
  rateProgress->setObjectName(QStringLiteral("rateProgress"));
  row->addWidget(findRate);
  row->addWidget(cancelRate);
  row->addWidget(rateProgress, 1);
  grid->addLayout(row, 2, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  connect(findRate, &QPushButton::clicked, this, &ConsoleWindow::FindRate);
  connect(cancelRate, &QPushButton::clicked, this, &ConsoleWindow::CancelRate);
}

void ConsoleWindow::BuildCounters() {
  QGroupBox* box = Section(QStringLiteral("Counters"));
  auto* layout = new QVBoxLayout(box);
  QStringList types;
  for (std::size_t t = 0; t < decode::kFrameTypeCount; ++t) {
    types << QString::fromLatin1(decode::FrameTypeLabel(static_cast<decode::FrameType>(t)));
  }
  types << QStringLiteral("All frames");
  frameCounters = MakeTable(box, "frameCounters", types,
                            {QStringLiteral("Passed"), QStringLiteral("per s"),
                             QStringLiteral("Failed"), QStringLiteral("per s")});
  QStringList lines;
  for (const char* row : kLineRows) lines << QString::fromLatin1(row);
  lineCounters =
      MakeTable(box, "lineCounters", lines, {QStringLiteral("Total"), QStringLiteral("per s")});
  lastFrame = new QLabel(box);
  lastFrame->setObjectName(QStringLiteral("lastFrame"));
  lastFrame->setWordWrap(true);
  // The frames on the left, the bytes and rows beside them.
  auto* row = new QHBoxLayout;
  auto* right = new QVBoxLayout;
  right->addWidget(lineCounters);
  right->addWidget(lastFrame);
  frameRates = new QLabel(box);
  frameRates->setObjectName(QStringLiteral("frameRates"));
  frameRates->setWordWrap(true);
  right->addWidget(frameRates);
  right->addStretch(1);
  row->addWidget(frameCounters, 3);
  row->addLayout(right, 2);
  layout->addLayout(row);
}

void ConsoleWindow::BuildRaw() {
  QGroupBox* box = Section(QStringLiteral("Raw bytes"));
  auto* layout = new QVBoxLayout(box);
  rawBytes = new QPlainTextEdit(box);
  rawBytes->setObjectName(QStringLiteral("rawBytes"));
  rawBytes->setReadOnly(true);
  rawBytes->setLineWrapMode(QPlainTextEdit::NoWrap);
  rawBytes->setMaximumBlockCount(static_cast<int>(decode::ByteRing::kCapacity / 16 + 1));
  rawMarks_ = new RawMarks(rawBytes->document());
  rawBytes->setFont(MonospaceFont());
  rawBytes->setMinimumHeight(rawBytes->fontMetrics().lineSpacing() * 8);
  auto* row = new QHBoxLayout;
  pauseRaw = new QPushButton(QStringLiteral("Pause"), box);
  pauseRaw->setObjectName(QStringLiteral("pauseRaw"));
  pauseRaw->setCheckable(true);
  auto* legend = new QLabel(
      QStringLiteral("The last 4 KiB, newest at the bottom. Headers: <b><span style=\"color:%1\">"
                     "A7</span></b> a frame that passes its check, <span style=\"color:%2\">"
                     "A7</span> one that fails it.")
          .arg(QLatin1String(kIntactColor), QLatin1String(kFailedColor)),
      box);
  legend->setWordWrap(true);
  row->addWidget(pauseRaw);
  row->addWidget(legend, 1);
  layout->addWidget(rawBytes, 1);
  layout->addLayout(row);
  connect(pauseRaw, &QPushButton::toggled, this, [this](bool paused) {
    pauseRaw->setText(paused ? QStringLiteral("Go on") : QStringLiteral("Pause"));
    if (!paused) ShowRawBytes();
  });
  sections_->setStretchFactor(box, 1);
}

void ConsoleWindow::BuildSend() {
  QGroupBox* box = Section(QStringLiteral("Send"));
  auto* layout = new QVBoxLayout(box);
  auto* row = new QHBoxLayout;
  sendLine = new QComboBox(box);
  sendLine->setObjectName(QStringLiteral("sendLine"));
  sendLine->setEditable(true);
  sendLine->setInsertPolicy(QComboBox::NoInsert);
  sendLine->setMaxCount(kHistoryLines);
  sendLine->lineEdit()->setPlaceholderText(QStringLiteral("hex bytes, e.g. D6 6D 10 10"));
  sendLine->setFont(MonospaceFont());
  // A line that commands the module never completes what is typed: earlier lines come back only
  // through Up, Down and the drop-down, and what is sent is exactly what the line shows.
  sendLine->setCompleter(nullptr);
  // A long line sent before must not widen the window.
  sendLine->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  sendLine->setMinimumContentsLength(24);
  sendButton = new QPushButton(QStringLiteral("Send"), box);
  sendButton->setObjectName(QStringLiteral("sendButton"));
  row->addWidget(sendLine, 1);
  row->addWidget(sendButton);
  sendStatus = new QLabel(box);
  sendStatus->setObjectName(QStringLiteral("sendStatus"));
  sendStatus->setWordWrap(true);
  layout->addLayout(row);
  layout->addWidget(sendStatus);
  connect(sendButton, &QPushButton::clicked, this, &ConsoleWindow::SendLine);
  connect(sendLine->lineEdit(), &QLineEdit::returnPressed, this, &ConsoleWindow::SendLine);
}

void ConsoleWindow::SetPlaceStore(std::function<QByteArray()> load,
                                  std::function<void(const QByteArray&)> save) {
  loadPlace_ = std::move(load);
  savePlace_ = std::move(save);
}

void ConsoleWindow::ShowAndRaise() {
  show();
  raise();
  activateWindow();
}

void ConsoleWindow::showEvent(QShowEvent* event) {
  if (!placeLoaded_) {
    placeLoaded_ = true;
    // Beside the main window, its toolbar in sight, inside the screen; on a low screen the
    // window fits it, and its sections scroll.
    if (const QWidget* main = parentWidget()) {
      PlaceAtFirstShow(*this, *main, main->findChild<QWidget*>(QStringLiteral("Toolbar1")),
                       kMinimumSize, loadPlace_ ? loadPlace_() : QByteArray());
    }
  }
  QWidget::showEvent(event);
  Refresh();
  refreshTimer->start();
}

void ConsoleWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  refreshTimer->stop();
  SavePlace();
}

void ConsoleWindow::SavePlace() {
  if (savePlace_) savePlace_(saveGeometry());
}

void ConsoleWindow::Refresh() {
  const std::uint32_t now = links_.clock();
  serial::SerialPort& port = *links_.port;
  const bool open = port.PortOpen();
  const std::string key = open ? serial::LineKey(port) : std::string();
  if (key != lineKey_) {
    lineKey_ = key;
    openedMs_ = now;
    window_.Clear();
  }
  window_.Add(now, *links_.counters);

  portState->setText(PortLine(port));

  decode::LineState line;
  line.portOpen = open;
  line.nowMs = now;
  line.openedMs = openedMs_;
  line.totals = *links_.counters;
  line.lastSecond = window_.Delta();
  line.lastSecondMs = window_.DeltaMs();
  const decode::Diagnosis d = decode::Diagnose(line);
  diagnosis->setText(QString::fromStdString(d.sentence));
  diagnosis->setProperty("kind", static_cast<int>(d.kind));
  const bool trouble = d.kind == decode::DiagnosisKind::NoBytes ||
                       d.kind == decode::DiagnosisKind::NoFrames ||
                       d.kind == decode::DiagnosisKind::Corrupt;
  const bool well = d.kind == decode::DiagnosisKind::Ok;
  diagnosis->setStyleSheet(
      trouble ? QStringLiteral("color: %1").arg(QLatin1String(kTroubleColor))
              : (well ? QStringLiteral("color: %1").arg(QLatin1String(kWellColor)) : QString()));

  ShowCounters();
  ShowRawBytes();
  ShowSearch();
  ShowSettingsNotice();
  sendButton->setEnabled(open);
  ShowReplayState();
  ShowFrameRates();
}

void ConsoleWindow::ShowSettingsNotice() {
  // Said once: the first reason stays, however many changes are kept in memory after it.
  if (!links_.settingsNotSaved || !settingsNotice->isHidden()) return;
  const QString why = links_.settingsNotSaved();
  if (why.isEmpty()) return;
  settingsNotice->setText(
      QStringLiteral("Settings are not being saved: %1. Changes are kept until the viewer closes.")
          .arg(why));
  settingsNotice->setToolTip(settingsNotice->text());
  settingsNotice->show();
}

void ConsoleWindow::ShowCounters() {
  const decode::LinkCounters& c = *links_.counters;
  const decode::LinkCounters d = window_.Delta();
  const auto set = [](QTableWidget* table, int row, int col, const QString& text) {
    QTableWidgetItem* item = table->item(row, col);
    if (item->text() != text) item->setText(text);
  };
  for (std::size_t t = 0; t < decode::kFrameTypeCount; ++t) {
    const int row = static_cast<int>(t);
    set(frameCounters, row, 0, Count(c.framesIntact[t]));
    set(frameCounters, row, 1, Rate(window_.PerSecond(d.framesIntact[t])));
    set(frameCounters, row, 2, Count(c.framesFailed[t]));
    set(frameCounters, row, 3, Rate(window_.PerSecond(d.framesFailed[t])));
  }
  set(frameCounters, kAllFramesRow, 0, Count(c.IntactTotal()));
  set(frameCounters, kAllFramesRow, 1, Rate(window_.PerSecond(d.IntactTotal())));
  set(frameCounters, kAllFramesRow, 2, Count(c.FailedTotal()));
  set(frameCounters, kAllFramesRow, 3, Rate(window_.PerSecond(d.FailedTotal())));
  const std::uint64_t totals[] = {c.bytesReceived, c.noFrameBytes, c.byteCountRows, c.timeRows};
  const std::uint64_t deltas[] = {d.bytesReceived, d.noFrameBytes, d.byteCountRows, d.timeRows};
  for (int row = 0; row < 4; ++row) {
    set(lineCounters, row, 0, Count(totals[row]));
    set(lineCounters, row, 1, Rate(window_.PerSecond(deltas[row])));
  }
  FitColumns(frameCounters);
  FitColumns(lineCounters);
  if (c.lastIntactMs) {
    const double ago = static_cast<std::uint32_t>(links_.clock() - *c.lastIntactMs) / 1000.0;
    lastFrame->setText(QStringLiteral("Last frame that passed its check: %1 s ago")
                           .arg(QString::number(ago, 'f', 1)));
  } else {
    lastFrame->setText(QStringLiteral("No frame has passed its check yet"));
  }
}

void ConsoleWindow::ShowRawBytes() {
  if (pauseRaw->isChecked()) return;
  const decode::ByteRing& ring = *links_.rawBytes;
  if (ring.Total() == rawShownTotal_) return;
  rawShownTotal_ = ring.Total();
  const std::vector<std::uint8_t> bytes = ring.Snapshot();
  const std::vector<decode::HexRow> rows = decode::HexRows(bytes, ring.Total() - bytes.size());
  static constexpr char kDigits[] = "0123456789ABCDEF";
  QString text;
  text.reserve(static_cast<qsizetype>(rows.size()) *
               (kRawOffsetWidth + 3 * static_cast<int>(decode::HexRow::kColumns) + 1));
  rawMarks_->rows.clear();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const decode::HexRow& row = rows[r];
    if (r) text += QLatin1Char('\n');
    for (int shift = 28; shift >= 0; shift -= 4) {
      text += QLatin1Char(kDigits[(row.offset >> shift) & 0xF]);
    }
    text += QLatin1Char(' ');
    for (std::size_t col = 0; col < row.first + row.bytes.size(); ++col) {
      text += QLatin1Char(' ');
      if (col < row.first) {
        text += QLatin1String("  ");
        continue;
      }
      const std::uint8_t b = row.bytes[col - row.first];
      text += QLatin1Char(kDigits[b >> 4]);
      text += QLatin1Char(kDigits[b & 0xF]);
    }
    rawMarks_->rows.emplace_back(row.intact, row.failed);
  }
  rawBytes->setPlainText(text);
  // The newest row at the bottom.
  rawBytes->moveCursor(QTextCursor::End);
  rawBytes->ensureCursorVisible();
  QScrollBar* bar = rawBytes->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void ConsoleWindow::ShowSearch() {
  serial::RateSearch& search = *links_.rateSearch;
  const bool running = search.Running();
  // The rate being tried shows in the Port line at each step, not only at the next refresh.
  if (running) portState->setText(PortLine(*links_.port));
  findRate->setEnabled(!running && links_.port->PortOpen());
  cancelRate->setEnabled(running);
  const QString message = QString::fromStdString(search.Message());
  if (!message.isEmpty() && rateProgress->text() != message) {
    rateProgress->setText(message);
    rateProgressSaysReplay_ = false;
  }
}

void ConsoleWindow::FindRate() {
  serial::RateSearch& search = *links_.rateSearch;
  if (search.Running() || RefuseFindRateForReplay()) return;
  if (!search.Start(links_.clock())) {
    rateProgress->setText(QStringLiteral("open a port first (Port menu)"));
    rateProgressSaysReplay_ = false;
    return;
  }
  searchTimer->start();
  ShowSearch();
}

void ConsoleWindow::PollSearch() {
  serial::RateSearch& search = *links_.rateSearch;
  search.Poll(links_.clock());
  if (!search.Running()) searchTimer->stop();
  ShowSearch();
}

void ConsoleWindow::CancelRate() {
  links_.rateSearch->Cancel();
  searchTimer->stop();
  ShowSearch();
}

void ConsoleWindow::SendLine() {
  const QString text = sendLine->currentText();
  const serial::HexLine line = serial::ParseHexLine(text.toStdString());
  const auto refuse = [this](const QString& why) {
    sendStatus->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(kTroubleColor)));
    sendStatus->setText(why);
  };
  if (!line.Ok()) {
    refuse(QStringLiteral("Not sent: %1").arg(QString::fromStdString(line.error)));
    return;
  }
  serial::SerialPort& port = *links_.port;
  if (!port.PortOpen()) {
    refuse(QStringLiteral("Not sent: no port is open (choose one in the Port menu)"));
    return;
  }
  if (!port.WriteOutput(line.bytes)) {
    refuse(QStringLiteral("Not sent: %1").arg(QString::fromStdString(port.LastError())));
    return;
  }
  const QString shown = QString::fromStdString(serial::FormatHexLine(line.bytes));
  sendStatus->setStyleSheet(QString());
  sendStatus->setText(QString::fromStdString(serial::SentReport(line.bytes)));
  // Newest first, each line once, the last 20.
  for (int i = sendLine->count() - 1; i >= 0; --i) {
    if (sendLine->itemText(i) == shown) sendLine->removeItem(i);
  }
  while (sendLine->count() >= kHistoryLines) sendLine->removeItem(sendLine->count() - 1);
  sendLine->insertItem(0, shown);
  sendLine->setCurrentIndex(-1);
  sendLine->clearEditText();
}

}  // namespace tolvane::app
