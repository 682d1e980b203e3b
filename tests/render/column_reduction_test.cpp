// The per-pixel-column reduction of long traces: what it keeps, against the full strips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include "scene_probe.h"

namespace tolvane::test {
namespace {

/// Window x, in pixels, of a chart point at model x: 45 degree projection of `aspect`, depth 6.
double WindowX(double x, double aspect, int width) {
  const double p00 = 1.0 / std::tan(22.5 * std::numbers::pi / 180) / aspect;
  return (p00 * x / 6 + 1) * width / 2;
}

/// A full ring of rough, noisy values in every table column (deterministic).
std::unique_ptr<decode::SampleHistory> NoisyHistory() {
  auto history = EmptyHistory();
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / (1 << 24);
  };
  for (int row = 0; row < decode::SampleHistory::kRingRows; ++row) {
    for (int g = 0; g < 4; ++g) {
      const double base = 6000 * std::sin(row / (700.0 + 90 * g));
      history->histX(g, row) = base + 4000 * (next() - 0.5);
      history->histY(g, row) = -base + 9000 * (next() - 0.5) * (next() > 0.99 ? 3 : 1);
      history->histZ(g, row) = std::round(base / 1000) * 1000;  // long flat stretches
    }
  }
  history->sampleIndex = 47999;
  return history;
}

bool SameVertex(const Vertex& a, const Vertex& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

TEST(ColumnReduction, KeepsFirstLowestHighestAndLastOfEveryColumn) {
  struct Case {
    const char* name;
    int timeScale, width, height;
    double aspect;  // of the start-up projection; 0: the surface's own
    std::int32_t scrollOffset;
  };
  const Case cases[] = {
      {"start view", 50, 1028, 441, 0, 0},
      {"widest view", 572, 1028, 441, 0, 0},
      {"widest view, strips ending at row 48000", 572, 1028, 441, 0, 9000},
      {"surface resized after start-up", 200, 640, 480, 1028.0 / 441, 0},
      {"narrow surface", 100, 120, 300, 0, 0},
  };
  auto history = NoisyHistory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneInput in = StartScene(history.get());
    in.view.timeScale = c.timeScale;
    in.view.scrollOffset = c.scrollOffset;
    in.width = c.width;
    in.height = c.height;
    in.projectionAspect = c.aspect;
    const double aspect = c.aspect > 0 ? c.aspect : double(c.width) / c.height;
    in.reduceColumns = false;
    const auto full = Shapes(render::DrawGLScene(in), PrimitiveKind::LineStrip);
    in.reduceColumns = true;
    const auto reduced = Shapes(render::DrawGLScene(in), PrimitiveKind::LineStrip);
    ASSERT_EQ(full.size(), 12u);
    ASSERT_EQ(reduced.size(), 12u);
    for (std::size_t t = 0; t < full.size(); ++t) {
      SCOPED_TRACE(testing::Message() << "trace " << t);
      const auto& all = full[t].vertices;
      const auto& kept = reduced[t].vertices;
      EXPECT_EQ(reduced[t].colour, full[t].colour);
      ASSERT_FALSE(all.empty());
      ASSERT_LT(kept.size(), all.size());
      EXPECT_TRUE(SameVertex(kept.front(), all.front()));
      EXPECT_TRUE(SameVertex(kept.back(), all.back()));
      // Kept points are points of the full strip, in row order.
      std::size_t at = 0;
      for (const Vertex& v : kept) {
        while (at < all.size() && !SameVertex(all[at], v)) ++at;
        ASSERT_LT(at, all.size()) << "a kept point not in the full strip, x " << v.x;
        ++at;
      }
      // Per pixel column: at most four points, and the column's lowest and highest among them.
      std::map<long, std::vector<Vertex>> fullColumns, keptColumns;
      std::set<long> ambiguous;  // a point within a hair of a column edge
      for (const Vertex& v : all) {
        const double wx = WindowX(v.x, aspect, c.width);
        const long column = std::lround(std::floor(wx));
        if (std::abs(wx - std::round(wx)) < 1e-3) {
          const long edge = std::lround(wx);
          ambiguous.insert(edge);
          ambiguous.insert(edge - 1);
        }
        fullColumns[column].push_back(v);
      }
      for (const Vertex& v : kept) {
        keptColumns[std::lround(std::floor(WindowX(v.x, aspect, c.width)))].push_back(v);
      }
      for (const auto& [column, points] : fullColumns) {
        if (ambiguous.count(column)) continue;
        const auto& k = keptColumns[column];
        EXPECT_LE(k.size(), std::min<std::size_t>(4, points.size())) << "column " << column;
        const auto [low, high] =
            std::minmax_element(points.begin(), points.end(),
                                [](const Vertex& a, const Vertex& b) { return a.y < b.y; });
        auto has = [&](float y) {
          return std::any_of(k.begin(), k.end(), [y](const Vertex& v) { return v.y == y; });
        };
        EXPECT_TRUE(has(low->y)) << "column " << column;
        EXPECT_TRUE(has(high->y)) << "column " << column;
        EXPECT_TRUE(SameVertex(k.front(), points.front())) << "column " << column;
        EXPECT_TRUE(SameVertex(k.back(), points.back())) << "column " << column;
      }
    }
  }
}

TEST(ColumnReduction, LeavesStripsAloneWhereFewRowsShareAColumn) {
  struct Case {
    int timeScale, width;
  };
  // 10 x timeScale rows a unit against about 88 pixels a unit (1028 wide), 17 (200 wide).
  const Case cases[] = {{1, 1028}, {10, 1028}, {1, 200}};
  auto history = NoisyHistory();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.timeScale << " / " << c.width);
    SceneInput in = StartScene(history.get());
    in.view.timeScale = c.timeScale;
    in.width = c.width;
    in.reduceColumns = false;
    const DrawList full = render::DrawGLScene(in);
    in.reduceColumns = true;
    const DrawList reduced = render::DrawGLScene(in);
    ASSERT_EQ(full.vertices.size(), reduced.vertices.size());
    for (std::size_t k = 0; k < full.vertices.size(); ++k) {
      ASSERT_TRUE(SameVertex(full.vertices[k], reduced.vertices[k])) << k;
    }
  }
}

TEST(ColumnReduction, KeepsASpikeAndADipInsideOneColumnInRowOrder) {
  // 84 x 572 rows over about 745 pixels: some 64 rows a column. A dip before a spike, three rows
  // apart, inside the same column of flat zeros.
  struct Case {
    int dipRow, spikeRow;
  };
  const Case cases[] = {{30000, 30003}, {30003, 30000}, {47990, 47998}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dipRow << " " << c.spikeRow);
    auto history = EmptyHistory();
    history->sampleIndex = 47999;
    history->histX(0, c.dipRow) = -5000;
    history->histX(0, c.spikeRow) = 5000;
    SceneInput in = OneTrace(history.get());
    in.view.timeScale = 572;
    in.reduceColumns = true;
    const auto strip = Shapes(render::DrawGLScene(in), PrimitiveKind::LineStrip)[0].vertices;
    EXPECT_LT(strip.size(), 4u * 800);
    std::vector<std::pair<std::size_t, float>> extremes;
    for (std::size_t k = 0; k < strip.size(); ++k) {
      if (strip[k].y != 0) extremes.emplace_back(k, strip[k].y);
    }
    ASSERT_EQ(extremes.size(), 2u);
    const float first = c.dipRow < c.spikeRow ? -3.0f : 3.0f;
    EXPECT_FLOAT_EQ(extremes[0].second, first);
    EXPECT_FLOAT_EQ(extremes[1].second, -first);
    // The flat neighbours stay, so the strip still drops back to the zero line around them.
    EXPECT_EQ(strip[extremes[0].first - 1].y, 0);
    if (extremes[1].first + 1 < strip.size()) {
      EXPECT_EQ(strip[extremes[1].first + 1].y, 0);
    }
  }
}

TEST(ColumnReduction, ReusedListKeepsItsStorage) {
  auto history = NoisyHistory();
  SceneInput in = StartScene(history.get());
  in.view.timeScale = 572;
  DrawList list;
  render::DrawGLScene(in, list);
  const auto* vertices = list.vertices.data();
  const auto* commands = list.commands.data();
  const std::size_t size = list.vertices.size();
  for (int frame = 0; frame < 3; ++frame) render::DrawGLScene(in, list);
  // Same frame again: same contents, no new buffers.
  EXPECT_EQ(list.vertices.size(), size);
  EXPECT_EQ(list.vertices.data(), vertices);
  EXPECT_EQ(list.commands.data(), commands);
}

}  // namespace
}  // namespace tolvane::test
