// The strip chart half of the frame as commands: grid, labels, time axis, drag band, traces.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "scene_probe.h"

namespace tolvane::test {
namespace {

constexpr Rgba kWhite{1, 1, 1, 1}, kDarkGreen{0, 0.3f, 0, 1}, kRed{1, 0, 0, 1};

/// Segments of the Lines primitives, each with its colour.
std::vector<DrawnShape> Lines(const DrawList& list) { return Shapes(list, PrimitiveKind::Lines); }

/// Labels of the value grid: those left of the value axis.
std::vector<DrawnLabel> ValueLabels(const DrawList& list) {
  std::vector<DrawnLabel> labels;
  for (const DrawnLabel& l : Labels(list)) {
    if (l.x < -5.4f) labels.push_back(l);
  }
  return labels;
}

/// Labels of the time axis: those on the raster line y = -2.45.
std::vector<DrawnLabel> TimeLabels(const DrawList& list) {
  std::vector<DrawnLabel> labels;
  for (const DrawnLabel& l : Labels(list)) {
    if (l.y == -2.45f) labels.push_back(l);
  }
  return labels;
}

/// x of a tick row k.
float TickX(std::int64_t k, std::int64_t sampleIndex, int timeScale) {
  return static_cast<float>(3 + static_cast<double>(k - sampleIndex) / (10.0 * timeScale));
}

/// x of a trace row J.
float TraceX(std::int64_t j, std::int64_t sampleIndex, int timeScale) {
  return static_cast<float>(2.96 + static_cast<double>(j - sampleIndex) / (10.0 * timeScale));
}

TEST(ChartScene, ValueLabelsTheirDigitsAndX) {
  struct Case {
    int valueScale;
    std::vector<std::pair<std::string, float>> labels;  // text, x; y follows from the order
  };
  const Case cases[] = {
      {1,
       {{"0", -5.55f},
        {"-0", -5.55f},
        {"200", -5.67f},
        {"-200", -5.67f},
        {"400", -5.67f},
        {"-400", -5.67f},
        {"600", -5.67f},
        {"-600", -5.67f}}},
      {5,
       {{"0", -5.55f},
        {"-0", -5.55f},
        {"1000", -5.73f},
        {"-1000", -5.73f},
        {"2000", -5.73f},
        {"-2000", -5.73f},
        {"3000", -5.73f},
        {"-3000", -5.73f}}},
      {110,
       {{"0", -5.55f},
        {"-0", -5.55f},
        {"22000", -5.79f},
        {"-22000", -5.79f},
        {"44000", -5.79f},
        {"-44000", -5.79f},
        {"66000", -5.79f},
        {"-66000", -5.79f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.valueScale);
    SceneInput in = StartScene(nullptr);
    in.view.valueScale = c.valueScale;
    const auto labels = ValueLabels(render::DrawGLScene(in));
    ASSERT_EQ(labels.size(), c.labels.size());
    for (std::size_t k = 0; k < labels.size(); ++k) {
      const int i = static_cast<int>(k / 2) * 6;
      const float y = (k % 2 == 0 ? i : -i) / 10.0f + 0.02f;
      EXPECT_EQ(labels[k].text, c.labels[k].first);
      EXPECT_NEAR(labels[k].x, c.labels[k].second, 1e-6);
      EXPECT_NEAR(labels[k].y, y, 1e-6) << labels[k].text;
      EXPECT_EQ(labels[k].colour, kWhite);
    }
  }
}

TEST(ChartScene, ValueGridTicksAndLinesAtEachStep) {
  // Per step i: lines at y = +i/10 and -i/10 of each kind.
  std::map<int, std::array<int, 3>> found;  // i -> short ticks, long ticks, grid lines
  const DrawList list = render::DrawGLScene(StartScene(nullptr));
  for (const DrawnShape& s : Lines(list)) {
    const Vertex a = s.vertices[0], b = s.vertices[1];
    if (a.y != b.y || b.x != -5.4f) continue;
    const int i = static_cast<int>(std::lround(std::abs(a.y) * 10));
    if (std::abs(std::abs(a.y) - i / 10.0f) > 1e-6) continue;
    if (a.x == -5.5f && s.colour == kWhite) ++found[i][0];
    if (a.x == -5.6f && s.colour == kWhite) ++found[i][1];
    if (a.x == 3 && s.colour == kDarkGreen) ++found[i][2];
  }
  for (int i = 0; i <= 24; ++i) {
    SCOPED_TRACE(i);
    const int n = i == 24 ? 0 : 2;  // the grid ends at step 23
    const std::array<int, 3> expected{i % 3 == 0 ? n : 0, i % 6 == 0 ? n : 0, i % 6 == 0 ? n : 0};
    EXPECT_EQ(found[i], expected);
  }
}

TEST(ChartScene, FrameAndRedZeroLineAreDrawnOverTheGrid) {
  const DrawList list = render::DrawGLScene(StartScene(nullptr));
  const auto lines = Lines(list);
  std::size_t lastGrid = 0;
  for (const DrawnShape& s : lines) {
    if (s.colour == kDarkGreen && s.vertices[0].y == s.vertices[1].y) lastGrid = s.index;
  }
  struct Case {
    Vertex a, b;
    Rgba colour;
  };
  const Case frame[] = {{{-5.4f, -2.3f, 0}, {-5.4f, 2.3f, 0}, kWhite},
                        {{-5.4f, -2.3f, 0}, {3, -2.3f, 0}, kWhite},
                        {{-5.4f, 0, 0}, {3, 0, 0}, kRed}};
  std::size_t previous = lastGrid;
  for (const Case& c : frame) {
    auto it = std::find_if(lines.begin(), lines.end(), [&](const DrawnShape& s) {
      return s.index > previous && s.vertices[0].x == c.a.x && s.vertices[0].y == c.a.y &&
             s.vertices[1].x == c.b.x && s.vertices[1].y == c.b.y;
    });
    ASSERT_NE(it, lines.end()) << c.a.x << "," << c.a.y;
    EXPECT_EQ(it->colour, c.colour);
    previous = it->index;
  }
}

TEST(ChartScene, TimeAxisTicksEvery150RowsWithRowNumbers) {
  struct Case {
    int timeScale;
    std::int32_t sampleIndex;
    std::vector<std::int64_t> majors, minors;
  };
  std::vector<std::int64_t> majors50, minors50;
  for (std::int64_t k = 900; k <= 4800; k += 300) majors50.push_back(k);
  for (std::int64_t k = 1050; k <= 4650; k += 300) minors50.push_back(k);
  const Case cases[] = {
      {50, 5000, majors50, minors50},
      // From row 0, and nothing within the last 150 rows before sampleIndex.
      {50, 1000, {0, 300, 600}, {150, 450, 750}},
      // A tick every 150 rows, major and minor in turn; the positions in between get none.
      {10, 2000, {1320, 1620}, {1170, 1470, 1770}},
      {50, 0, {}, {}},
      {50, 149, {}, {}},
      {50, 150, {0}, {}},
  };
  auto history = EmptyHistory();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "timeScale " << c.timeScale << " at " << c.sampleIndex);
    history->sampleIndex = c.sampleIndex;
    SceneInput in = StartScene(history.get());
    in.view.timeScale = c.timeScale;
    for (std::int32_t offset : {0, 1234}) {
      // The labels are rows of the history: scrolling does not move them.
      in.view.scrollOffset = offset;
      const DrawList list = render::DrawGLScene(in);
      std::vector<float> majorX, minorX, gridX;
      for (const DrawnShape& s : Lines(list)) {
        const Vertex a = s.vertices[0], b = s.vertices[1];
        if (a.x != b.x) continue;
        if (a.y == -2.3f && b.y == -2.45f && s.colour == kWhite) majorX.push_back(a.x);
        if (a.y == -2.3f && b.y == -2.34f && s.colour == kWhite) minorX.push_back(a.x);
        if (a.y == 2.3f && b.y == -2.3f && s.colour == kDarkGreen) gridX.push_back(a.x);
      }
      std::vector<float> wantMajor, wantMinor;
      std::vector<std::string> wantLabels, labels;
      for (auto k : c.majors) {
        wantMajor.push_back(TickX(k, c.sampleIndex, c.timeScale));
        wantLabels.push_back(std::to_string(k));
      }
      for (auto k : c.minors) wantMinor.push_back(TickX(k, c.sampleIndex, c.timeScale));
      EXPECT_EQ(majorX, wantMajor);
      EXPECT_EQ(gridX, wantMajor);
      EXPECT_EQ(minorX, wantMinor);
      const auto timeLabels = TimeLabels(list);
      ASSERT_EQ(timeLabels.size(), wantMajor.size());
      for (std::size_t k = 0; k < timeLabels.size(); ++k) {
        labels.push_back(timeLabels[k].text);
        EXPECT_FLOAT_EQ(timeLabels[k].x, wantMajor[k] + 0.02f);
      }
      EXPECT_EQ(labels, wantLabels);
    }
  }
}

// A marked row is a yellow line across the chart where that row's samples stand (with the
// scroll offset, where the row is shown), drawn before the traces; rows outside the chart's
// span, at or after sampleIndex, draw nothing.
TEST(ChartScene, MarkedRowsAreYellowLinesWhereTheirSamplesStand) {
  constexpr Rgba kYellow{1, 0.85f, 0, 1};
  struct Case {
    int timeScale;
    std::int32_t sampleIndex, scrollOffset;
    std::vector<std::int32_t> rows;
    std::vector<std::int64_t> drawnAt;  // the chart rows J where a line stands
  };
  const Case cases[] = {
      {50, 5000, 0, {4999, 700, 4200, 800}, {4999, 4200, 800}},  // the span starts at row 800
      {50, 5000, 0, {5000, 5001, 799}, {}},
      {10, 2000, 0, {1160, 1159}, {1160}},  // the span's first row, and the one before it
      {50, 5000, 300, {4500}, {4200}},
  };
  auto history = EmptyHistory();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "timeScale " << c.timeScale << " at " << c.sampleIndex);
    history->sampleIndex = c.sampleIndex;
    SceneInput in = StartScene(history.get());
    in.view.timeScale = c.timeScale;
    in.view.scrollOffset = c.scrollOffset;
    in.markerRows = c.rows;
    const DrawList list = render::DrawGLScene(in);
    std::vector<float> drawn, want;
    std::size_t lastMarker = 0;
    for (const DrawnShape& s : Lines(list)) {
      if (s.colour != kYellow) continue;
      EXPECT_EQ(s.vertices[0].x, s.vertices[1].x);
      EXPECT_EQ(s.vertices[0].y, 2.3f);
      EXPECT_EQ(s.vertices[1].y, -2.3f);
      drawn.push_back(s.vertices[0].x);
      lastMarker = s.index;
    }
    for (const std::int64_t j : c.drawnAt) want.push_back(TraceX(j, c.sampleIndex, c.timeScale));
    EXPECT_EQ(drawn, want);
    const auto strips = Shapes(list, PrimitiveKind::LineStrip);
    if (!drawn.empty() && !strips.empty()) {
      EXPECT_LT(lastMarker, strips.front().index);
    }
    // Without markers the list is the one drawn before markers existed.
    in.markerRows.clear();
    const DrawList plain = render::DrawGLScene(in);
    EXPECT_EQ(plain.commands.size() + drawn.size() * 2, list.commands.size());
  }
}

TEST(ChartScene, TraceSpansTheRowsBeforeSampleIndexFromTheFirstRow) {
  struct Case {
    const char* name;
    std::int32_t sampleIndex;
    int timeScale;
    std::int64_t first;  // first row drawn
  };
  const Case cases[] = {
      {"empty", 0, 50, 0},
      {"one row: a strip of one point", 1, 50, 0},
      {"fills from the right", 100, 50, 0},
      {"exactly the span", 4200, 50, 0},
      {"one past the span", 4201, 50, 1},
      {"start view", 5000, 50, 800},
      {"timeScale 10", 5000, 10, 4160},
      {"last row of the ring", 47999, 50, 43799},
      {"after a wrap: only the rows since", 10, 50, 0},
  };
  auto history = EmptyHistory();
  // Every row holds its own number + 1, so a point tells which row it read.
  for (int row = 0; row < decode::SampleHistory::kRingRows; ++row) {
    history->histX(0, row) = row + 1;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    history->sampleIndex = c.sampleIndex;
    SceneInput in = OneTrace(history.get());
    in.view.timeScale = c.timeScale;
    const auto strips = Shapes(render::DrawGLScene(in), PrimitiveKind::LineStrip);
    ASSERT_EQ(strips.size(), 1u);
    const auto& v = strips[0].vertices;
    ASSERT_EQ(static_cast<std::int64_t>(v.size()), c.sampleIndex - c.first);
    for (std::size_t k = 0; k < v.size(); ++k) {
      const std::int64_t row = c.first + static_cast<std::int64_t>(k);
      ASSERT_EQ(v[k].x, TraceX(row, c.sampleIndex, c.timeScale)) << "row " << row;
      ASSERT_FLOAT_EQ(v[k].y, static_cast<float>(3.0 * (row + 1) / 5000)) << "row " << row;
      ASSERT_EQ(v[k].z, 0);
    }
  }
}

TEST(ChartScene, TracesInGroupThenAxisOrderInTheirCheckBoxColours) {
  auto history = EmptyHistory();
  history->sampleIndex = 50;
  for (int g = 0; g < 4; ++g) {
    for (int row = 0; row < 50; ++row) {
      history->histX(g, row) = 1000.0 * (g + 1);
      history->histY(g, row) = 1000.0 * (g + 1) + 100;
      history->histZ(g, row) = 1000.0 * (g + 1) + 200;
    }
  }
  SceneInput in = StartScene(history.get(), false);
  in.reduceColumns = false;
  in.groupShown = {true, false, false, true};
  in.axisShown[0] = {true, false, true};
  in.axisShown[1] = {true, true, true};  // its group is not shown
  in.axisShown[2] = {true, true, true};
  in.axisShown[3] = {false, true, false};
  in.axisColour[0] = {0x0000FF, 0, 0x00FF00};
  in.axisColour[3] = {0, 0x80FF, 0};
  struct Want {
    double stored;
    Rgba colour;
  };
  const Want want[] = {{1000, {1, 0, 0, 1}}, {1200, {0, 1, 0, 1}}, {4100, {1, 128.0f / 255, 0, 1}}};
  const auto strips = Shapes(render::DrawGLScene(in), PrimitiveKind::LineStrip);
  ASSERT_EQ(strips.size(), 3u);
  for (std::size_t k = 0; k < strips.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(strips[k].colour, want[k].colour);
    EXPECT_EQ(strips[k].vertices.size(), 50u);
    EXPECT_FLOAT_EQ(strips[k].vertices[0].y, static_cast<float>(3 * want[k].stored / 5000));
  }
}

TEST(ChartScene, TraceHeightFollowsValueScaleAndDecay) {
  struct Case {
    int valueScale, decay;
    double stored;
    float y;
  };
  const Case cases[] = {
      // A stored label value at decay 1 lies on its grid line.
      {5, 1, 1000, 0.6f},
      {5, 1, 3000, 1.8f},
      {1, 1, 400, 1.2f},
      {110, 1, -66000, -1.8f},
      // Decay d draws the group d times smaller against the same labels.
      {5, 2, 1000, 0.3f},
      {5, 5, 1000, 0.12f},
      {5, 10, 1000, 0.06f},
      {5, 20, 1000, 0.03f},
      {5, 50, 1000, 0.012f},
      {5, 100, 1000, 0.006f},
  };
  auto history = EmptyHistory();
  history->sampleIndex = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "valueScale " << c.valueScale << " decay " << c.decay);
    history->histY(2, 0) = history->histY(2, 1) = c.stored;
    SceneInput in = OneTrace(history.get(), 2, 1);
    in.view.valueScale = c.valueScale;
    in.decayFactor = {7, 7, c.decay, 7};  // only group 2's factor applies to its traces
    const auto strips = Shapes(render::DrawGLScene(in), PrimitiveKind::LineStrip);
    ASSERT_EQ(strips.size(), 1u);
    ASSERT_EQ(strips[0].vertices.size(), 2u);
    EXPECT_FLOAT_EQ(strips[0].vertices[1].y, c.y);
  }
}

TEST(ChartScene, DragBandBehindTheChartWhileDragging) {
  struct Case {
    bool dragging;
    std::int16_t start, pointer;
    float s, p;  // x of the start and pointer edges
  };
  const Case cases[] = {
      {true, 400, 600, -3, -2},       {true, 600, 400, -2, -3},
      {true, 500, 500, -2.5f, -2.5f},  // no width: shows nothing
      {true, 0, 1028, -5, 0.14f},     {false, 400, 600, 0, 0},
  };
  auto history = EmptyHistory();
  history->sampleIndex = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dragging << " " << c.start << " " << c.pointer);
    SceneInput in = StartScene(history.get());
    in.view.dragging = c.dragging;
    in.view.dragStartX = c.start;
    in.view.pointerX = c.pointer;
    const DrawList list = render::DrawGLScene(in);
    std::vector<DrawnShape> bands;
    std::size_t chart = 0;
    for (std::size_t i = 0; i < list.commands.size(); ++i) {
      if (list.commands[i].kind == CommandKind::Viewport) chart = i;
    }
    for (const DrawnShape& q : Shapes(list, PrimitiveKind::Quads)) {
      if (q.index > chart) bands.push_back(q);
    }
    if (!c.dragging) {
      EXPECT_TRUE(bands.empty());
      continue;
    }
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].colour, (Rgba{0, 0, 1, 0.6f}));
    const float corners[4][2] = {{c.p, -4}, {c.s, -4}, {c.s, 4}, {c.p, 4}};
    for (int k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(bands[0].vertices[k].x, corners[k][0]) << k;
      EXPECT_EQ(bands[0].vertices[k].y, corners[k][1]) << k;
      EXPECT_EQ(bands[0].vertices[k].z, -1) << k;
    }
    // After the chart's frame, before the traces.
    const auto strips = Shapes(list, PrimitiveKind::LineStrip);
    ASSERT_FALSE(strips.empty());
    EXPECT_LT(bands[0].index, strips.front().index);
    std::size_t zeroLine = 0;
    for (const DrawnShape& l : Lines(list)) {
      if (l.colour == kRed) zeroLine = l.index;
    }
    EXPECT_GT(bands[0].index, zeroLine);
  }
}

TEST(ChartScene, ScrollOffsetReadsFurtherRowsAndTheStripEndsAtTheTablesEnd) {
  struct Case {
    std::int32_t offset;
    std::int64_t firstJ, lastJ;  // rows J drawn; none when lastJ < firstJ
  };
  const Case cases[] = {
      {0, 25800, 29999},
      {18000, 25800, 29999},
      {18001, 25800, 29999},  // the last point reads row 48000
      {20000, 25800, 28000},
      {22199, 25800, 25801},
      {22200, 25800, 25800},
      {30000, 25800, 25799},
      // Never set by the view's rules, but the chart reads no row below 0 either.
      {-26000, 26000, 29999},
  };
  auto history = EmptyHistory();
  history->sampleIndex = 30000;
  for (int row = 0; row < decode::SampleHistory::kRingRows; ++row) {
    history->histX(0, row) = row + 1;  // row 48000 stays 0
  }
  auto storedY = [](std::int64_t row) {
    return static_cast<float>(3.0 * (row < 48000 ? row + 1 : 0) / 5000);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    SceneInput in = OneTrace(history.get());
    in.view.scrollOffset = c.offset;
    const auto strips = Shapes(render::DrawGLScene(in), PrimitiveKind::LineStrip);
    ASSERT_EQ(strips.size(), 1u);
    const auto& v = strips[0].vertices;
    ASSERT_EQ(static_cast<std::int64_t>(v.size()),
              std::max<std::int64_t>(0, c.lastJ - c.firstJ + 1));
    if (v.empty()) continue;
    EXPECT_EQ(v.front().x, TraceX(c.firstJ, 30000, 50));
    EXPECT_EQ(v.back().x, TraceX(c.lastJ, 30000, 50));
    EXPECT_FLOAT_EQ(v.front().y, storedY(c.firstJ + c.offset));
    EXPECT_FLOAT_EQ(v.back().y, storedY(c.lastJ + c.offset));
  }
}

TEST(ChartScene, NoHistoryStillDrawsGridAndFrame) {
  const DrawList list = render::DrawGLScene(StartScene(nullptr));
  EXPECT_EQ(ValueLabels(list).size(), 8u);
  EXPECT_TRUE(TimeLabels(list).empty());
  EXPECT_TRUE(Shapes(list, PrimitiveKind::LineStrip).empty());
}

}  // namespace
}  // namespace tolvane::test
