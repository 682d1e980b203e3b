// The Console on a small screen with long file paths (the paths elided in the middle with the
// whole path in the tool tip, every control inside the window), and the words and figures it
// shows a new user.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <set>

#include "app/console/console_window.h"
#include "app/console/record_panel.h"
#include "app/main/main_window.h"
#include "app/shell/elided_label.h"
#include "decode/link_counters.h"
#include "qt_environment.h"
#include "serial/fake_serial_port.h"
#include "serial/rate_search.h"
#include "serial/serial_link.h"
#include "sim/frame_encoder.h"

namespace tolvane::app {
namespace {

TEST(ElidedLabel, CutsInTheMiddleOnlyWhatDoesNotFitAndTipsTheWholeText) {
  struct Case {
    QString text;
    int width;  ///< pixels
    bool elided;
  };
  const QString path = QStringLiteral("/home/user/Documents/") + QString(120, QLatin1Char('d')) +
                       QStringLiteral("/tolvane-20261224-101500.bin");
  const std::vector<Case> cases = {
      {QStringLiteral("/tmp/a.bin"), 300, false},
      {path, 300, true},
      {path, 2000, false},  // wide enough again: whole, and no tip
      {QString(), 50, false},
  };
  QWidget holder;
  holder.resize(2100, 60);
  auto* labelPointer = new ElidedLabel(&holder);
  ElidedLabel& label = *labelPointer;
  holder.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString() + " at " + std::to_string(c.width));
    label.setText(c.text);
    label.resize(c.width, label.sizeHint().height());
    QCoreApplication::processEvents();
    EXPECT_EQ(label.text(), c.text) << "the label's text stays whole";
    EXPECT_EQ(label.Elided(), c.elided);
    const QString shown = label.ShownText();
    if (c.elided) {
      EXPECT_EQ(label.toolTip(), c.text);
      ASSERT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
      EXPECT_TRUE(c.text.startsWith(shown.section(QChar(0x2026), 0, 0)));
      EXPECT_TRUE(c.text.endsWith(shown.section(QChar(0x2026), 1)));
      EXPECT_TRUE(shown.endsWith(QStringLiteral(".bin"))) << "the end of a path is kept";
      EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), label.contentsRect().width());
    } else {
      EXPECT_EQ(shown, c.text);
      EXPECT_TRUE(label.toolTip().isEmpty()) << label.toolTip().toStdString();
    }
    // It never asks for the whole width of a long text.
    EXPECT_LE(label.sizeHint().width(), label.fontMetrics().averageCharWidth() * 41);
    EXPECT_LE(label.minimumSizeHint().width(), label.fontMetrics().averageCharWidth() * 9);
  }
}

// A sentence is cut after its last whole word that fits, never inside a word or in its middle;
// the whole sentence is in the tool tip.
TEST(ElidedLabel, ASentenceIsCutAfterAWholeWord) {
  const QString sentence =
      QStringLiteral("No replay: open a capture file with the open button of the toolbar.");
  QWidget holder;
  holder.resize(1200, 60);
  auto* label = new ElidedLabel(&holder);
  label->SetWholeWords(true);
  label->setText(sentence);
  holder.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
  const int whole = label->fontMetrics().horizontalAdvance(sentence);
  for (const int width : {whole + 20, whole - 5, whole / 2, whole / 4, 40}) {
    SCOPED_TRACE(width);
    label->resize(width, label->sizeHint().height());
    QCoreApplication::processEvents();
    const QString shown = label->ShownText();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    if (width >= whole) {
      EXPECT_EQ(shown, sentence);
      EXPECT_TRUE(label->toolTip().isEmpty());
      continue;
    }
    EXPECT_EQ(label->toolTip(), sentence);
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    const QString kept = shown.chopped(1);
    EXPECT_TRUE(sentence.startsWith(kept)) << shown.toStdString();
    if (width > 60) {
      // Whole words: the sentence goes on with a blank where the shown part ends.
      EXPECT_EQ(sentence.at(kept.size()), QLatin1Char(' ')) << shown.toStdString();
    }
  }
}

// Counts beyond eight digits widen their column, so the whole figure shows.
TEST(ConsoleCounters, LargeCountsWidenTheirColumnsAndShowWhole) {
  auto fake = std::make_unique<serial::FakeSerialPort>();
  FrmMainOptions options;
  options.port = std::move(fake);
  options.systemPorts.emplace();
  FrmMain window(std::move(options));
  window.Timer1->stop();
  decode::LinkCounters counters;
  ConsoleLinks links;
  links.port = &window.port();
  links.counters = &counters;
  links.rawBytes = &window.rawBytes();
  links.rateSearch = &window.rateSearch();
  std::uint32_t now = 0;
  links.clock = [&now] { return now; };
  ConsoleWindow console(std::move(links), &window);
  console.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
  console.refreshTimer->stop();
  for (const std::uint64_t n :
       {std::uint64_t{12}, std::uint64_t{524288123}, std::uint64_t{98765432109876}}) {
    SCOPED_TRACE(n);
    counters.bytesReceived = n;
    counters.noFrameBytes = n / 3;
    counters.framesIntact[0] = n;
    now += 1000;
    console.Refresh();
    QCoreApplication::processEvents();
    for (QTableWidget* table : {console.frameCounters, console.lineCounters}) {
      SCOPED_TRACE(table->objectName().toStdString());
      for (int r = 0; r < table->rowCount(); ++r) {
        for (int c = 0; c < table->columnCount(); ++c) {
          const QString text = table->item(r, c)->text();
          EXPECT_LE(table->fontMetrics().horizontalAdvance(text) + 6, table->columnWidth(c))
              << text.toStdString() << " in row " << r << ", column " << c;
        }
      }
    }
  }
  EXPECT_EQ(console.lineCounters->item(0, 0)->text(), QStringLiteral("98765432109876"));
}

// While the position bar's handle is dragged, the position text is the handle's, in time where
// the capture has times and in bytes where it has none; the replay's own refresh does not take
// it back until the handle is let go.
TEST(RecordPanel, ThePositionTextFollowsTheHandleWhileItIsDragged) {
  struct Case {
    const char* what;
    ReplayView view;
    QString dragged;  ///< the text with the handle at 3/4
  };
  ReplayView timed;
  timed.active = true;
  timed.file = QStringLiteral("/tmp/a.bin");
  timed.hasTimes = true;
  timed.playedNs = 10'000'000'000;
  timed.durationNs = 600'000'000'000;
  timed.size = 1000;
  ReplayView bytes = timed;
  bytes.hasTimes = false;
  bytes.position = 100;
  const std::vector<Case> cases = {
      {"with times", timed, QStringLiteral("07:30 of 10:00")},
      {"without times", bytes, RecordPanel::PositionText(750, 1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordPanel panel;
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    panel.ShowReplay(c.view);
    auto* slider = panel.findChild<QSlider*>(QStringLiteral("ReplaySlider"));
    auto* position = panel.findChild<QLabel*>(QStringLiteral("ReplayPosition"));
    ASSERT_TRUE(slider && position);
    const QString before = position->text();
    slider->setSliderDown(true);
    slider->setSliderPosition(RecordPanel::kSliderSteps * 3 / 4);
    EXPECT_EQ(position->text(), c.dragged);
    ReplayView later = c.view;
    later.playedNs += 5'000'000'000;
    later.position += 50;
    panel.ShowReplay(later);
    EXPECT_EQ(position->text(), c.dragged) << "the refresh took the text back";
    slider->setSliderDown(false);
    panel.ShowReplay(later);
    EXPECT_NE(position->text(), c.dragged);
    EXPECT_NE(position->text(), before);
  }
}

/// A path of exactly `length` characters: `root`, one long folder (made) and `file`.
QString LongPath(const QString& root, int length, const QString& file) {
  const auto room = length - root.size() - file.size() - 2;
  const QString folder = root + QLatin1Char('/') + QString(room, QLatin1Char('f'));
  QDir().mkpath(folder);
  return folder + QLatin1Char('/') + file;
}

// At 1366 × 768 the Console is the width it opens at and at most the screen's height; a
// recording and a replay with 200-character paths must leave every control inside it.
TEST(ConsoleLayout, LongPathsAreElidedAndNoControlLeavesTheWindow) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  auto fake = std::make_unique<serial::FakeSerialPort>();
  FrmMainOptions options;
  options.port = std::move(fake);
  options.systemPorts.emplace();
  options.extraPortPaths = {QStringLiteral("/dev/pts/fake")};
  std::uint32_t now = 0;
  options.clock = [&now] { return now; };
  FrmMain window(std::move(options));
  window.resize(1366, 740);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.Timer1->stop();
  window.ctl->trigger();
  ConsoleWindow* console = window.console;
  ASSERT_NE(console, nullptr);
  console->refreshTimer->stop();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(console));
  ASSERT_LE(console->frameGeometry().width(), 1366);
  console->resize(console->width(), std::min(console->height(), 700));

  const QString record = LongPath(folder.path(), 200, QStringLiteral("recording.bin"));
  const QString replay =
      LongPath(folder.path() + QStringLiteral("/r"), 200, QStringLiteral("replay.bin"));
  ASSERT_EQ(record.size(), 200);
  ASSERT_EQ(replay.size(), 200);
  {
    QFile capture(replay);
    ASSERT_TRUE(capture.open(QIODevice::WriteOnly));
    const std::vector<std::uint8_t> frame = sim::EncodeTriple(decode::FrameType::Angle, 1, 2, 3);
    for (int i = 0; i < 100; ++i) {
      capture.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    }
  }
  window.findChild<QAction*>("chiCOM(1)")->trigger();
  ASSERT_TRUE(window.StartRecording(record)) << window.RecordMessage().toStdString();
  ASSERT_TRUE(window.StartReplay(replay));
  window.Tick();
  console->Refresh();
  QCoreApplication::processEvents();
  QTest::qWait(50);

  for (const auto& [name, path] :
       {std::pair{"RecordFile", record}, std::pair{"ReplayFile", replay}}) {
    SCOPED_TRACE(name);
    auto* label = console->findChild<ElidedLabel*>(QLatin1String(name));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), path);
    EXPECT_TRUE(label->Elided());
    EXPECT_EQ(label->toolTip(), path);
    EXPECT_TRUE(label->ShownText().endsWith(path.section(QLatin1Char('/'), -1)))
        << label->ShownText().toStdString();
  }

  // The sections are no wider than the window: nothing is cut off at the right.
  auto* scroll = console->findChild<QScrollArea*>(QStringLiteral("sectionsScroll"));
  ASSERT_NE(scroll, nullptr);
  EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
  const QRect inside = scroll->viewport()->rect();
  for (const char* name :
       {"portState", "findRate", "cancelRate", "sendButton", "sendLine", "Record", "Export",
        "RecordFile", "ReplayFile", "ReplayPause", "ReplaySpeed", "ReplayPosition", "ReplaySlider",
        "frameCounters", "lineCounters"}) {
    SCOPED_TRACE(name);
    auto* widget = console->findChild<QWidget*>(QLatin1String(name));
    ASSERT_NE(widget, nullptr);
    const QPoint left = widget->mapTo(scroll->viewport(), QPoint(0, 0));
    const QPoint right = widget->mapTo(scroll->viewport(), QPoint(widget->width() - 1, 0));
    EXPECT_GE(left.x(), inside.left());
    EXPECT_LE(right.x(), inside.right());
  }
  // Every column of both tables shows whole, wide enough for eight digits (a total of tens of
  // megabytes) or a per-second figure of a 921,600-baud line, and the row captions whole.
  for (QTableWidget* table : {console->frameCounters, console->lineCounters}) {
    SCOPED_TRACE(table->objectName().toStdString());
    QHeaderView* header = table->horizontalHeader();
    const int last = header->count() - 1;
    EXPECT_LE(header->sectionViewportPosition(last) + header->sectionSize(last),
              table->viewport()->width());
    for (int column = 0; column <= last; ++column) {
      EXPECT_GE(header->sectionSize(column), table->fontMetrics().horizontalAdvance("99999999") + 6)
          << "column " << column;
    }
    QHeaderView* rows = table->verticalHeader();
    for (int row = 0; row < table->rowCount(); ++row) {
      EXPECT_GE(rows->width(),
                table->fontMetrics().horizontalAdvance(table->verticalHeaderItem(row)->text()))
          << table->verticalHeaderItem(row)->text().toStdString();
    }
  }
  window.StopRecording();
}

TEST(ConsoleTexts, RowsFiguresAndThePortLineSayWhatTheyMean) {
  auto fake = std::make_unique<serial::FakeSerialPort>();
  serial::FakeSerialPort* port = fake.get();
  FrmMainOptions options;
  options.port = std::move(fake);
  options.systemPorts.emplace();
  options.extraPortPaths = {QStringLiteral("/dev/pts/fake")};
  std::uint32_t now = 0;
  options.clock = [&now] { return now; };
  FrmMain window(std::move(options));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.Timer1->stop();
  window.ctl->trigger();
  ConsoleWindow* console = window.console;
  ASSERT_NE(console, nullptr);
  console->refreshTimer->stop();

  // The rows the chart moves by, in a user's words.
  EXPECT_EQ(console->lineCounters->verticalHeaderItem(2)->text(), "Chart rows moved by data");
  EXPECT_EQ(console->lineCounters->verticalHeaderItem(3)->text(), "Chart rows moved by clock");

  // Every per-second figure in one format, whatever its size: a busy line, a trickle, none.
  window.findChild<QAction*>("chiCOM(1)")->trigger();
  ASSERT_TRUE(port->PortOpen());
  const std::vector<std::uint8_t> frame = sim::EncodeTriple(decode::FrameType::Angle, 1, 2, 3);
  for (int t = 0; t < 30; ++t) {
    for (int i = 0; i < 12; ++i) port->Feed(frame);                // 240 frames a second
    if (t % 10 == 0) port->Feed(std::vector<std::uint8_t>{0x01});  // 2 stray bytes a second
    now += 50;
    window.Tick();
    if (now % 250 == 0) console->Refresh();
  }
  const QRegularExpression oneDecimal(QStringLiteral("^[0-9]+\\.[0-9]$"));
  std::set<QString> seen;
  for (const auto& [table, column] :
       {std::pair{console->frameCounters, 1}, std::pair{console->frameCounters, 3},
        std::pair{console->lineCounters, 1}}) {
    for (int row = 0; row < table->rowCount(); ++row) {
      const QString figure = table->item(row, column)->text();
      EXPECT_TRUE(oneDecimal.match(figure).hasMatch())
          << table->objectName().toStdString() << " row " << row << ": " << figure.toStdString();
      seen.insert(figure);
    }
  }
  EXPECT_TRUE(seen.count("240.0")) << "a rate of hundreds";
  EXPECT_TRUE(seen.count("2.0")) << "a rate under ten";
  EXPECT_TRUE(seen.count("0.0")) << "no rate";

  // While Find rate runs, the Port line shows the rate of its current step.
  console->Refresh();
  console->FindRate();
  serial::RateSearch& search = window.rateSearch();
  ASSERT_TRUE(search.Running());
  for (int step = 0; step < 4 && search.Running(); ++step) {
    SCOPED_TRACE(step);
    const QString rate = QString::fromLatin1(serial::kBaudRates[search.CurrentIndex()]);
    EXPECT_TRUE(console->portState->text().contains(QStringLiteral(" at %1,").arg(rate)))
        << console->portState->text().toStdString() << " trying " << rate.toStdString();
    now += serial::RateSearch::kDwellMs + 10;
    console->PollSearch();
  }
  console->CancelRate();
}

}  // namespace
}  // namespace tolvane::app
