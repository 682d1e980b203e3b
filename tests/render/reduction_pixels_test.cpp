// The column reduction through the real GL path: the same history drawn both ways, pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <set>

#include "offscreen_frame.h"
#include "render/gl_backend.h"
#include "render/gl_resources.h"
#include "scene_probe.h"

namespace tolvane::test {
namespace {

/// A full ring of readings like the module's: slow swings of each group with sensor noise and
/// now and then a jolt.
std::unique_ptr<decode::SampleHistory> MotionHistory() {
  auto history = EmptyHistory();
  std::uint32_t seed = 99;
  auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
  };
  for (int row = 0; row < decode::SampleHistory::kRingRows; ++row) {
    for (int g = 0; g < 4; ++g) {
      const double t = row / (900.0 + 150 * g);
      const double jolt = (row % 5003 < 40) ? 5000 : 0;
      history->histX(g, row) = 4000 * std::sin(t) + 300 * noise() + jolt;
      history->histY(g, row) = 2500 * std::cos(1.7 * t) + 600 * noise();
      history->histZ(g, row) = -3000 + 1500 * std::sin(0.3 * t) + 150 * noise() - jolt;
    }
  }
  history->sampleIndex = 47999;
  return history;
}

struct Difference {
  int count = 0;
  /// Differing pixels that are neither next to a kept turning point nor on the surface's edge.
  int unexplained = 0;
  std::string where;  // the first few differing pixels
};

/// Pixels (column, row from the bottom) within one row of the highest or lowest point of a
/// reduced trace in a pixel column.
using PixelSet = std::set<std::pair<int, int>>;

PixelSet NearTurningPoints(const DrawList& reduced, const SceneInput& in) {
  const double f = 1.0 / std::tan(22.5 * std::numbers::pi / 180);
  const double aspect = static_cast<double>(in.width) / in.height;
  PixelSet near;
  for (const DrawCommand& c : reduced.commands) {
    if (c.kind != CommandKind::Primitive || c.primitive != PrimitiveKind::LineStrip) continue;
    std::map<int, std::pair<int, int>> extremes;  // column -> lowest, highest row
    for (const Vertex& v : reduced.VerticesOf(c)) {
      const int column = static_cast<int>(std::floor((f / aspect * v.x / 6 + 1) * in.width / 2));
      const int row = static_cast<int>(std::floor((f * v.y / 6 + 1) * in.height / 2));
      auto [it, fresh] = extremes.try_emplace(column, row, row);
      it->second = {std::min(it->second.first, row), std::max(it->second.second, row)};
    }
    for (const auto& [column, rows] : extremes) {
      for (int row : {rows.first, rows.second}) {
        for (int dy = -1; dy <= 1; ++dy) near.insert({column, row + dy});
      }
    }
  }
  return near;
}

Difference Compare(const QImage& a, const QImage& b, const PixelSet* near = nullptr) {
  Difference d;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) == b.pixel(x, y)) continue;
      const int row = a.height() - 1 - y;
      if (near && !near->count({x, row}) && row != 0 && row != a.height() - 1) ++d.unexplained;
      if (++d.count <= 12) {
        char line[96];
        std::snprintf(line, sizeof line, "  (%d, %d): full %06x, reduced %06x\n", x, y,
                      a.pixel(x, y) & 0xFFFFFF, b.pixel(x, y) & 0xFFFFFF);
        d.where += line;
      }
    }
  }
  return d;
}

TEST(ReductionPixels, ReducedTracesDrawTheSamePictureAsEveryRow) {
  constexpr int kWidth = 1028, kHeight = 441;
  OffscreenFrame frame(kWidth, kHeight);
  ASSERT_TRUE(frame.ok()) << "no OpenGL context (run under Xvfb)";
  auto history = MotionHistory();
  struct Case {
    const char* name;
    int timeScale;
    std::int32_t scrollOffset;
  };
  const Case cases[] = {
      {"start view", 50, 0},
      {"widest view", 572, 0},
      {"half the widest, scrolled", 286, 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneInput in = StartScene(history.get());
    in.width = kWidth;
    in.height = kHeight;
    in.view.timeScale = c.timeScale;
    in.view.scrollOffset = c.scrollOffset;
    in.reduceColumns = false;
    const QImage full = frame.Draw(in);
    in.reduceColumns = true;
    const QImage reduced = frame.Draw(in);
    const PixelSet near = NearTurningPoints(render::DrawGLScene(in), in);
    SceneInput bare = in;
    bare.groupShown = {};
    const QImage noTraces = frame.Draw(bare);

    // The traces really cover much of the chart, so a sameness below is not an empty one.
    const int tracePixels = Compare(full, noTraces).count;
    EXPECT_GT(tracePixels, 20000);
    const Difference d = Compare(full, reduced, &near);
    std::printf("%s: %d of %d pixels differ (traces light %d), %d away from turning points\n%s",
                c.name, d.count, kWidth * kHeight, tracePixels, d.unexplained, d.where.c_str());
    // A line lights the pixels whose diamond it leaves. Where a trace turns inside a column,
    // the many short, nearly level steps of every row can graze the diamond of the pixel just
    // beyond the column's highest or lowest point, which the one steep line through the kept
    // points misses (or the other way round); where a trace leaves the view, the clipped ends
    // differ the same way at the surface's edge. Only such pixels may differ, and few of them.
    EXPECT_EQ(d.unexplained, 0) << d.where;
    EXPECT_LE(d.count, kWidth * kHeight / 2000) << d.where;
  }
}

}  // namespace
}  // namespace tolvane::test
