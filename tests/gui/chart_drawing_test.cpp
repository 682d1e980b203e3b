// The chart's controls meeting the drawing: user clicks and drags on the real window, then
// the pixels of the frame Picture6 draws on the next tick.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "app/main/chart_controls.h"
#include "app/main/gl_view.h"
#include "app/main/main_window.h"
#include "app/main/readout_panel.h"
#include "frame_probe.h"
#include "qt_environment.h"
#include "render/dial_picture.h"
#include "serial/fake_serial_port.h"

namespace tolvane::app {
namespace {

using test::CountNear;
using test::Modulated;

/// Colour tolerance of a probe, per channel: llvmpipe's texture filtering and blending round.
constexpr int kTolerance = 20;

/// The trace colour of axis `axis` of group `group`, as drawn.
QColor TraceColour(int group, int axis) {
  const QColor box = ReadoutPanel::AxisColor(group, axis);
  return Modulated(box.redF(), box.greenF(), box.blueF());
}

/// Whether the pixel at (x, y) of `frame` is near `colour`.
bool Near(const QImage& frame, int x, int y, const QColor& colour) {
  return CountNear(frame, QRect(x, y, 1, 1), colour, kTolerance) == 1;
}

/// The first and last column of row `y` of `frame` (compare a column's centre, + 0.5, with a
/// place), between `left` and `right`, near `colour`.
std::optional<std::pair<int, int>> Span(const QImage& frame, int y, int left, int right,
                                        const QColor& colour) {
  std::optional<std::pair<int, int>> span;
  for (int x = left; x <= right; ++x) {
    if (!Near(frame, x, y, colour)) continue;
    if (!span) span.emplace(x, x);
    span->second = x;
  }
  return span;
}

/// The centres of the runs of columns of row `y` of `frame`, between `left` and `right`, near
/// `colour`.
std::vector<double> RunCentres(const QImage& frame, int y, int left, int right,
                               const QColor& colour) {
  std::vector<double> centres;
  int start = -1;
  for (int x = left; x <= right + 1; ++x) {
    const bool in = x <= right && Near(frame, x, y, colour);
    if (in && start < 0) start = x;
    if (!in && start >= 0) {
      centres.push_back((start + x - 1) / 2.0);
      start = -1;
    }
  }
  return centres;
}

class ChartDrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrmMainOptions options;
    options.port = std::make_unique<serial::FakeSerialPort>();
    options.systemPorts.emplace();  // the system lists no ports
    window = std::make_unique<FrmMain>(std::move(options));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->Timer1->stop();  // only the test's own calls tick
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ASSERT_TRUE(test::WaitFor([&] { return window->Picture6->hasGLContext(); }));
    QCoreApplication::processEvents();
    view = window->Picture6;
    panel = window->Picture1;
  }

  /// One tick of the window, and the frame it drew.
  QImage TickAndGrab() {
    window->Tick();
    return view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  }

  int W() const { return view->surfaceSize().width(); }
  int H() const { return view->surfaceSize().height(); }

  /// Where a point of the frame's base transform lands in the grabbed image: the chart's
  /// viewport is the whole surface, the projection the start-up one (45 degrees vertically, the
  /// start-up aspect), and the chart's z = 0 lies 6 units from the eye.
  QPointF OnChart(double x, double y, double z = 0) const {
    const double aspect =
        static_cast<double>(view->startUpSize().width()) / view->startUpSize().height();
    return test::ToImage(QRectF(0, 0, W(), H()), aspect, H(), x, y, z);
  }
  /// The pixel column and row of the image that hold a point of the chart.
  int Column(double x) const { return static_cast<int>(std::floor(OnChart(x, 0).x())); }
  int Row(double y) const { return static_cast<int>(std::floor(OnChart(0, y).y())); }

  /// Inside the value axis, the bottom line and the newest row: where traces, the band and the
  /// chart's own lines meet, with no label.
  QRect ChartArea() const {
    return QRect(OnChart(-5.4, 2.3).toPoint() + QPoint(2, 0),
                 OnChart(3, -2.3).toPoint() - QPoint(0, 2));
  }

  /// The first row of column `x` of `frame`, inside the chart area, near `colour`; -1 for none.
  int RowOf(const QImage& frame, int x, const QColor& colour) const {
    const QRect area = ChartArea();
    for (int y = area.top(); y <= area.bottom(); ++y) {
      if (Near(frame, x, y, colour)) return y;
    }
    return -1;
  }

  /// Pixels of the chart area of `frame` near `colour`.
  int InChart(const QImage& frame, const QColor& colour) const {
    return CountNear(frame, ChartArea(), colour, kTolerance);
  }

  /// Fills rows [from, to) of one axis table of one group with `value`.
  void Fill(int group, int axis, int from, int to, double value) {
    decode::SampleHistory& h = window->history();
    decode::HistoryTable& table = axis == 0 ? h.histX : (axis == 1 ? h.histY : h.histZ);
    for (int row = from; row < to; ++row) table(group, row) = value;
  }

  void ClickButton(int index) {
    QToolButton* button = window->chartControls()->Button(index);
    ASSERT_NE(button, nullptr) << index;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  /// A click on a check box's indicator, where a user ticks it.
  static void ClickBox(QCheckBox* box) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
  }
  /// Shows one trace alone, by clicks: the group's switch on, then its other two axes off.
  void ShowOnly(int group, int axis) {
    ClickBox(panel->ChkT[group]);
    const std::array<QCheckBox*, 3> axes = {panel->ChkX[group], panel->ChkY[group],
                                            panel->ChkZ[group]};
    for (int a = 0; a < 3; ++a) {
      if (a != axis) ClickBox(axes[static_cast<std::size_t>(a)]);
    }
  }
  /// Opens the decay list of `group` by a click on its label and clicks entry `row`.
  void ChooseDecay(int group, int row) {
    QLabel* label = panel->Labd[group];
    QListWidget* list = window->Listt[group];
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(10, label->height() / 2));
    ASSERT_TRUE(list->isVisible()) << "group " << group;
    ASSERT_TRUE(test::WaitFor([&] { return list->hasFocus(); })) << "group " << group;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
    ASSERT_FALSE(list->isVisible()) << "group " << group;
  }

  chart::ChartView& chartView() { return window->chartView(); }

  std::unique_ptr<FrmMain> window;
  GlView* view = nullptr;
  ReadoutPanel* panel = nullptr;
};

constexpr int kAcc = 2, kMag = 3, kGyro = 1;
constexpr int kX = 0, kY = 1, kZ = 2;

// A decay entry chosen by the user draws that group's traces so many times lower against the
// same grid; another group's trace stays where it was.
TEST_F(ChartDrawingTest, DecayChoiceScalesOnlyItsGroupsTrace) {
  // 3000 rows at the start-up view fill the chart from x -3.04 to the newest row: ACC Y at 3000
  // in the older half and -2000 in the newer one, MAG X at -2500 throughout.
  constexpr int kRows = 3000;
  Fill(kAcc, kY, 0, kRows / 2, 3000);
  Fill(kAcc, kY, kRows / 2, kRows, -2000);
  Fill(kMag, kX, 0, kRows, -2500);
  window->history().sampleIndex = kRows;
  ShowOnly(kAcc, kY);
  ShowOnly(kMag, kX);

  const QColor acc = TraceColour(kAcc, kY), mag = TraceColour(kMag, kX);
  const int older = Column(-1.5), newer = Column(1.5);
  struct Case {
    std::optional<int> entry;  // list position chosen; none for the start
    const char* caption;
    int factor;
  };
  for (const Case& c :
       {Case{std::nullopt, "decay: 1 ▲", 1}, Case{2, "衰减: 1/5 ▲", 5}, Case{1, "衰减: 1/2 ▲", 2},
        Case{3, "衰减: 1/10 ▲", 10}, Case{4, "衰减: 1/20 ▲", 20}, Case{0, "衰减: 1 ▲", 1}}) {
    SCOPED_TRACE(c.caption);
    if (c.entry) ChooseDecay(kAcc, *c.entry);
    ASSERT_EQ(panel->Labd[kAcc]->text(), QString::fromUtf8(c.caption));
    ASSERT_EQ(panel->Labd[kAcc]->property("tag").toString(), QString::number(c.factor));

    const QImage frame = TickAndGrab();
    // 3 x value / (factor x 1000 x valueScale 5) units from the zero line.
    EXPECT_NEAR(RowOf(frame, older, acc), OnChart(0, 0.6 * 3 / c.factor).y(), 1.0);
    EXPECT_NEAR(RowOf(frame, newer, acc), OnChart(0, -0.6 * 2 / c.factor).y(), 1.0);
    EXPECT_NEAR(RowOf(frame, older, mag), OnChart(0, -1.5).y(), 1.0);
    EXPECT_NEAR(RowOf(frame, newer, mag), OnChart(0, -1.5).y(), 1.0);
    EXPECT_EQ(panel->Labd[kMag]->property("tag").toString(), "1");
  }
}

// The group switch turns its three traces on and off together, an axis box takes away its own
// trace only, and an axis box draws nothing while its group's switch is off.
TEST_F(ChartDrawingTest, GroupAndAxisSwitchesChooseTheTracesDrawn) {
  constexpr int kRows = 3000;
  struct Trace {
    const char* name;
    int group, axis;
    double value;  // stored, throughout
  };
  const std::array<Trace, 4> traces = {{{"GYRO X", kGyro, kX, 2500},
                                        {"GYRO Y", kGyro, kY, -1500},
                                        {"GYRO Z", kGyro, kZ, 500},
                                        {"MAG Z", kMag, kZ, 1800}}};
  for (const Trace& t : traces) Fill(t.group, t.axis, 0, kRows, t.value);
  window->history().sampleIndex = kRows;

  struct Step {
    const char* click;
    QCheckBox* box;
    std::array<bool, 4> shown;  // in the order of `traces`
  };
  const std::vector<Step> steps{
      {"nothing yet", nullptr, {false, false, false, false}},
      {"ChkT(1)", panel->ChkT[kGyro], {true, true, true, false}},
      {"ChkY(1)", panel->ChkY[kGyro], {true, false, true, false}},
      {"ChkZ(3)", panel->ChkZ[kMag], {true, false, true, false}},
      {"ChkT(3)", panel->ChkT[kMag], {true, false, true, true}},
      {"ChkT(1) again", panel->ChkT[kGyro], {false, false, false, true}},
  };
  const int column = Column(1.0);
  const int strip = Column(2.96) - Column(2.96 - kRows / 500.0);
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string("after ") + s.click);
    if (s.box) ClickBox(s.box);
    const QImage frame = TickAndGrab();
    for (std::size_t k = 0; k < traces.size(); ++k) {
      const Trace& t = traces[k];
      const QColor colour = TraceColour(t.group, t.axis);
      if (!s.shown[k]) {
        EXPECT_EQ(InChart(frame, colour), 0) << t.name << " drawn";
        continue;
      }
      const int row = RowOf(frame, column, colour);
      ASSERT_GE(row, 0) << t.name << " not drawn";
      EXPECT_NEAR(row, OnChart(0, 3 * t.value / 5000).y(), 1.0) << t.name;
      // The whole strip, from row 0 to the newest row, and nothing of it elsewhere.
      const QRect area = ChartArea();
      const int along =
          CountNear(frame, QRect(area.left(), row, area.width(), 1), colour, kTolerance);
      EXPECT_NEAR(along, strip, 3) << t.name;
      EXPECT_NEAR(InChart(frame, colour), along, 3) << t.name;
    }
  }
  // The boxes as a user sees them after those clicks.
  EXPECT_FALSE(panel->ChkX[kGyro]->isChecked());
  EXPECT_TRUE(panel->ChkX[kMag]->isChecked());
  EXPECT_TRUE(panel->ChkZ[kMag]->isChecked());
}

// A press, moves and a release on Picture6: while the pointer moves, the translucent blue band
// lies between the press and the pointer, behind the chart's lines and traces; after the release
// it is gone, and in drag mode the drawn data have moved by one step of the time scale.
TEST_F(ChartDrawingTest, DragShowsTheBandAndInDragModeMovesTheData) {
  // At timeScale 201 a drag step is 1000 rows, 0.4975 units across. ACC Y lies at -1500 with a
  // pulse to +2500 over rows 15000 to 15999; the chart ends at row 19999.
  constexpr int kNewest = 20000, kPulseFrom = 15000, kPulseTo = 16000;
  Fill(kAcc, kY, 0, decode::HistoryTable::kRows, -1500);
  Fill(kAcc, kY, kPulseFrom, kPulseTo, 2500);
  window->history().sampleIndex = kNewest;
  ShowOnly(kAcc, kY);
  const QColor trace = TraceColour(kAcc, kY);
  const QColor band = Modulated(0, 0, 0.6);  // 0.6 of the band's blue over the black clear
  const QRect area = ChartArea();
  constexpr int kPressX = 600, kPointerX = 300;  // pixels of Picture6

  struct Case {
    bool dragMode;
    std::int32_t offsetAfter;  // rows
  };
  for (const Case& c : {Case{true, 1000}, Case{false, 0}}) {
    SCOPED_TRACE(c.dragMode ? "drag mode" : "no drag mode");
    ClickButton(21);  // reset: timeScale 50, scrollOffset 0, drag mode off
    for (int k = 0; k < 7; ++k) ClickButton(10);  // 51, 61, 71, 81, 91, 101, 201
    ASSERT_EQ(chartView().timeScale, 201);
    if (c.dragMode) ClickButton(4);
    ASSERT_EQ(window->chartControls()->DragMode(), c.dragMode);

    // Where a row's point lies across, at this view and an offset.
    const auto xOfRow = [&](int row, int offset) {
      return OnChart(2.96 + (row - offset - kNewest) / 2010.0, 0).x();
    };
    const int pulseRow = Row(1.5);
    const auto pulse = [&](const QImage& frame) {
      return Span(frame, pulseRow, area.left(), area.right(), trace);
    };

    const QImage before = TickAndGrab();
    EXPECT_EQ(InChart(before, band), 0) << "a band before any drag";
    const auto pulseBefore = pulse(before);
    ASSERT_TRUE(pulseBefore);
    EXPECT_NEAR(pulseBefore->first + 0.5, xOfRow(kPulseFrom, 0), 1.5);
    EXPECT_NEAR(pulseBefore->second + 0.5, xOfRow(kPulseTo - 1, 0), 1.5);

    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(kPressX, 200));
    QTest::mouseMove(view, QPoint(450, 210));
    QTest::mouseMove(view, QPoint(kPointerX, 220));
    ASSERT_TRUE(chartView().dragging);
    const QImage moving = TickAndGrab();

    // The band's edges at x / 200 - 5 of the press and the pointer, one unit behind the chart.
    const double bandLeft = OnChart(kPointerX / 200.0 - 5, 0, -1).x();
    const double bandRight = OnChart(kPressX / 200.0 - 5, 0, -1).x();
    const int clearRow = Row(0.3);  // no line of the chart along it
    const auto seen = Span(moving, clearRow, area.left(), area.right(), band);
    ASSERT_TRUE(seen) << "no band";
    EXPECT_NEAR(seen->first, bandLeft, 1.5);
    EXPECT_NEAR(seen->second + 1, bandRight, 1.5);
    // Its whole height but the time axis's grid lines is blue.
    const int mid = static_cast<int>(std::lround((bandLeft + bandRight) / 2));
    const int fullHeight = area.height();
    EXPECT_GT(CountNear(moving, QRect(mid - 3, area.top(), 1, fullHeight), band, kTolerance),
              fullHeight * 0.9);
    EXPECT_GT(CountNear(moving, QRect(area.left(), clearRow, area.width(), 1), band, kTolerance),
              (bandRight - bandLeft) * 0.9);
    // In front of it: the red zero line, the dark green value grid at 0.6 and the trace.
    const auto lineAt = [&](double y, const QColor& colour) {
      return CountNear(moving, QRect(mid, Row(y) - 1, 1, 3), colour, kTolerance) > 0;
    };
    EXPECT_TRUE(lineAt(0, Modulated(1, 0, 0))) << "zero line";
    EXPECT_TRUE(lineAt(0.6, Modulated(0, 0.3, 0))) << "value grid";
    EXPECT_NEAR(RowOf(moving, mid, trace), OnChart(0, -0.9).y(), 1.0) << "trace";
    // Nothing moves while the drag is in progress.
    EXPECT_EQ(pulse(moving), pulseBefore);

    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(kPointerX, 220));
    EXPECT_FALSE(chartView().dragging);
    EXPECT_EQ(chartView().scrollOffset, c.offsetAfter);
    const QImage after = TickAndGrab();
    EXPECT_EQ(InChart(after, band), 0) << "the band stays after the release";
    const auto pulseAfter = pulse(after);
    ASSERT_TRUE(pulseAfter);
    // At the place of row J the chart draws row J + offset: the pulse comes that much earlier.
    EXPECT_NEAR(pulseAfter->first + 0.5, xOfRow(kPulseFrom, c.offsetAfter), 1.5);
    EXPECT_NEAR(pulseAfter->second + 0.5, xOfRow(kPulseTo - 1, c.offsetAfter), 1.5);
  }
}

// The zoom buttons change the frame: the value scale the trace's height, the time scale the
// trace's spread across and the time axis's major grid lines (where its row labels stand).
TEST_F(ChartDrawingTest, ZoomButtonsChangeTheDrawnScales) {
  constexpr int kRows = 3000;
  constexpr double kValue = 2000;
  Fill(kAcc, kY, 0, kRows, kValue);
  window->history().sampleIndex = kRows;
  ShowOnly(kAcc, kY);
  const QColor trace = TraceColour(kAcc, kY);
  const QColor gridGreen = Modulated(0, 0.3, 0);
  const QRect area = ChartArea();

  struct Case {
    int button, clicks;
    std::int32_t timeScale, valueScale;  // after the clicks, from the start view
  };
  for (const Case& c :
       {Case{21, 1, 50, 5}, Case{14, 1, 50, 6}, Case{14, 3, 50, 8}, Case{13, 1, 50, 4},
        Case{13, 2, 50, 3}, Case{10, 1, 51, 5}, Case{10, 6, 101, 5}, Case{10, 7, 201, 5},
        Case{11, 1, 49, 5}, Case{11, 10, 40, 5}, Case{7, 2, 52, 7}, Case{8, 2, 48, 3}}) {
    SCOPED_TRACE("button " + std::to_string(c.button) + " x " + std::to_string(c.clicks));
    ClickButton(21);
    for (int k = 0; k < c.clicks; ++k) ClickButton(c.button);
    ASSERT_EQ(chartView().timeScale, c.timeScale);
    ASSERT_EQ(chartView().valueScale, c.valueScale);
    const QImage frame = TickAndGrab();

    // Height: 3 x value / (1000 x valueScale) units above the zero line.
    const double height = 3 * kValue / (1000.0 * c.valueScale);
    const int row = RowOf(frame, Column(2.5), trace);
    EXPECT_NEAR(row, OnChart(0, height).y(), 1.0);
    // Spread: row 0 lies kRows / (10 x timeScale) units before the newest row at 2.96.
    const auto strip = Span(frame, row, area.left(), area.right(), trace);
    ASSERT_TRUE(strip);
    const double rowsPerUnit = 10.0 * c.timeScale;
    EXPECT_NEAR(strip->first + 0.5, OnChart(2.96 - kRows / rowsPerUnit, 0).x(), 1.5);
    EXPECT_NEAR(strip->second + 0.5, OnChart(2.96 - 1 / rowsPerUnit, 0).x(), 1.5);

    // While 3 x timeScale is at least 150 rows the time axis passes over no tick: a major grid
    // line at every multiple of 6 x timeScale up to 150 rows before the newest.
    if (3 * c.timeScale < 150) continue;
    std::vector<double> expected;
    for (int k = 0; k <= kRows - 150; k += 6 * c.timeScale) {
      expected.push_back(OnChart(3 + (k - kRows) / rowsPerUnit, 0).x());
    }
    const std::vector<double> lines =
        RunCentres(frame, Row(-0.3), area.left(), area.right(), gridGreen);
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
      EXPECT_NEAR(lines[k], expected[k], 1.0) << "grid line " << k;
    }
  }
}

}  // namespace
}  // namespace tolvane::app
