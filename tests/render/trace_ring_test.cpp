// The traces' ring image: new rows draw only new columns, and everything else that changes the
// traces draws the image again whole.
#include "render/trace_ring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scene_probe.h"

namespace tolvane::render {
namespace {

constexpr std::array<std::uint8_t, 3> kTint{247, 247, 247};

/// A history of slow swings on every trace, `rows` rows streamed so far.
std::unique_ptr<decode::SampleHistory> Swings(int rows) {
  auto history = test::EmptyHistory();
  for (int row = 0; row < decode::SampleHistory::kRingRows; ++row) {
    for (int g = 0; g < 4; ++g) {
      history->histX(g, row) = 3000 * std::sin(row / 200.0 + g);
      history->histY(g, row) = 2000 * std::cos(row / 300.0 + g);
      history->histZ(g, row) = -1500 + 800 * std::sin(row / 90.0);
    }
  }
  history->sampleIndex = rows;
  return history;
}

int LitPixels(const TraceRing& ring) {
  int lit = 0;
  for (std::size_t k = 3; k < ring.pixels().size(); k += 4) lit += ring.pixels()[k] != 0;
  return lit;
}

// After the first frame, a new row draws a column or two, in the start view as in the widest
// one (whose span is twelve times longer), and a frame with no new row draws nothing; readouts
// that move only the dial and the cube draw nothing either.
TEST(TraceRing, NewRowsDrawOnlyNewColumnsWhateverTheSpan) {
  for (int timeScale : {50, 601}) {
    SCOPED_TRACE(timeScale);
    auto history = Swings(30000);
    SceneInput in = test::StartScene(history.get());
    in.view.timeScale = timeScale;
    TraceRing ring;
    ring.Update(in, kTint);
    ASSERT_EQ(ring.rebuilds(), 1u);
    ASSERT_GT(LitPixels(ring), 1000);
    ASSERT_FALSE(ring.pieces().empty());
    const std::uint64_t whole = ring.columnsDrawn();
    EXPECT_GT(whole, 400u) << "the first frame draws all the rows streamed";

    std::uint64_t before = ring.columnsDrawn();
    ring.Update(in, kTint);
    EXPECT_EQ(ring.columnsDrawn(), before) << "nothing new";
    in.headingText = "123.5";
    in.imuCaptions = {"X:   1200", "Y:  -3000", "Z:     45"};
    ring.Update(in, kTint);
    EXPECT_EQ(ring.columnsDrawn(), before) << "only the dial and the cube changed";

    for (int step = 0; step < 40; ++step) {
      ++history->sampleIndex;
      before = ring.columnsDrawn();
      ring.Update(in, kTint);
      EXPECT_LE(ring.columnsDrawn() - before, 4u);
    }
    EXPECT_EQ(ring.rebuilds(), 1u);
    EXPECT_FALSE(ring.TakeChanges().empty());
    EXPECT_TRUE(ring.TakeChanges().empty()) << "changes are handed over once";
  }
}

// Everything but new rows that changes what the traces show draws the image again whole.
TEST(TraceRing, ViewDecaySwitchesColoursSizeAndHistoryDrawTheImageAgain) {
  struct Change {
    std::string what;
    std::function<void(SceneInput&, decode::SampleHistory&)> apply;
  };
  const std::vector<Change> changes = {
      {"time scale", [](SceneInput& in, decode::SampleHistory&) { in.view.timeScale = 60; }},
      {"value scale", [](SceneInput& in, decode::SampleHistory&) { in.view.valueScale = 2; }},
      {"scroll offset", [](SceneInput& in, decode::SampleHistory&) { in.view.scrollOffset = 300; }},
      {"decay factor", [](SceneInput& in, decode::SampleHistory&) { in.decayFactor[2] = 10; }},
      {"group switch", [](SceneInput& in, decode::SampleHistory&) { in.groupShown[1] = false; }},
      {"axis switch", [](SceneInput& in, decode::SampleHistory&) { in.axisShown[3][2] = false; }},
      {"colour", [](SceneInput& in, decode::SampleHistory&) { in.axisColour[0][0] = 0xFF; }},
      {"width", [](SceneInput& in, decode::SampleHistory&) { in.width += 100; }},
      {"height", [](SceneInput& in, decode::SampleHistory&) { in.height -= 40; }},
      {"the history went back (a new start)",
       [](SceneInput&, decode::SampleHistory& h) { h.sampleIndex = 100; }},
      {"the history far ahead",
       [](SceneInput&, decode::SampleHistory& h) { h.sampleIndex += 8000; }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    auto history = Swings(30000);
    SceneInput in = test::StartScene(history.get());
    TraceRing ring;
    ring.Update(in, kTint);
    ++history->sampleIndex;
    ring.Update(in, kTint);
    ASSERT_EQ(ring.rebuilds(), 1u);
    c.apply(in, *history);
    ring.Update(in, kTint);
    EXPECT_EQ(ring.rebuilds(), 2u);
  }

  // Another history with the same rows draws again too, and no traces shown show no pieces.
  auto history = Swings(30000), other = Swings(30000);
  SceneInput in = test::StartScene(history.get());
  TraceRing ring;
  ring.Update(in, kTint);
  in.history = other.get();
  ring.Update(in, kTint);
  EXPECT_EQ(ring.rebuilds(), 2u);
  in.groupShown = {};
  ring.Update(in, kTint);
  EXPECT_TRUE(ring.pieces().empty());
  EXPECT_EQ(LitPixels(ring), 0);
}

// The traces stay within half a pixel of where the frame's line strips put them: the shown
// polyline's first vertex is the strips' first vertex moved by less than half a pixel, however
// far the stream has moved on since the image was first drawn.
TEST(TraceRing, PictureStaysWithinHalfAPixelOfTheStrips) {
  auto history = Swings(30000);
  SceneInput in = test::StartScene(history.get());
  in.reduceColumns = false;
  in.view.timeScale = 5;  // few rows a column: every row is a vertex
  in.groupShown = {true, false, false, false};
  in.axisShown[0] = {true, false, false};
  TraceRing ring;
  ring.Update(in, kTint);
  for (int step = 0; step < 100; ++step) {
    history->sampleIndex += 1 + step % 2;
    ring.Update(in, kTint);
    const DrawList strips = DrawGLScene(in);
    const auto polylines = ring.ShownPolylines(in);
    ASSERT_EQ(polylines.size(), 1u);
    const DrawCommand* strip = nullptr;
    for (const DrawCommand& c : strips.commands) {
      if (c.kind == CommandKind::Primitive && c.primitive == PrimitiveKind::LineStrip) strip = &c;
    }
    ASSERT_NE(strip, nullptr);
    ASSERT_EQ(polylines[0].size(), strip->count);
    // The strip's vertices in window pixels (the chart at depth 6, 45 degrees, this aspect).
    const double f = 1 / std::tan(22.5 * 3.14159265358979 / 180);
    const double aspect = static_cast<double>(in.width) / in.height;
    const Vertex first = strips.VerticesOf(*strip)[0], last = strips.VerticesOf(*strip).back();
    const double x0 = (f / aspect * first.x / 6 + 1) * in.width / 2;
    const double x1 = (f / aspect * last.x / 6 + 1) * in.width / 2;
    EXPECT_LE(std::abs(polylines[0].front().x - x0), 0.5 + 1.0 / 256);
    EXPECT_LE(std::abs(polylines[0].back().x - x1), 0.5 + 1.0 / 256);
  }
  EXPECT_EQ(ring.rebuilds(), 1u);
}

/// Steep and flat traces together: angles that wrap round (a full-height step every few hundred
/// rows), noise, a flat line and slow steps, as a module turning steadily sends them.
std::unique_ptr<decode::SampleHistory> SteepAndFlat(int rows) {
  auto history = test::EmptyHistory();
  std::uint32_t seed = 3;
  for (int row = 0; row < decode::SampleHistory::kRingRows; ++row) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
    history->histX(0, row) = -18000 + 36000.0 * (row % 260) / 260;
    history->histY(0, row) = 9000 * std::sin(row / 40.0);
    history->histZ(0, row) = 2000 * noise;
    history->histX(1, row) = 700;
    history->histY(1, row) = -700 + 1400.0 * ((row / 500) % 2);
    history->histZ(1, row) = 3000 * std::sin(row / 700.0) + 400 * noise;
    for (int g = 2; g < 4; ++g) {
      history->histX(g, row) = -4000 + 1000 * g + 200 * noise;
      history->histY(g, row) = 9000.0 * ((row + 97 * g) % 330) / 330 - 4500;
      history->histZ(g, row) = 5000 * std::cos(row / (150.0 * g));
    }
  }
  history->sampleIndex = rows;
  return history;
}

// Every pixel a trace lights in the shown columns is inside a piece, and no pixel is inside two:
// the picture drawn through the pieces is the whole image of the shown columns. With steep and
// flat traces together (the pieces then cover only a few columns of a steep stretch and a few
// rows of a flat one), in the start view and the widest, scrolled, and after the stream has moved
// on by a column at a time, so that the pieces of a block found again and the cut blocks at both
// ends are covered too.
TEST(TraceRing, PiecesCoverEveryLitPixelOfTheShownColumnsOnce) {
  struct View {
    const char* name;
    int timeScale;
    std::int64_t scroll;
  };
  for (const View& view : {View{"start", 50, 0}, View{"widest", 601, 0}, View{"scrolled", 50, 2000},
                           View{"few rows a column", 5, 0}}) {
    SCOPED_TRACE(view.name);
    auto history = SteepAndFlat(30000);
    SceneInput in = test::StartScene(history.get());
    in.view.timeScale = view.timeScale;
    in.view.scrollOffset = view.scroll;
    TraceRing ring;
    for (int step = 0; step < 30; ++step) {
      history->sampleIndex += 1 + step % 7;
      ring.Update(in, kTint);
      ASSERT_FALSE(ring.pieces().empty());
      const int w = ring.width(), h = ring.height();
      // The surface column a ring column is shown at, from the pieces (one shift for all).
      const TraceRing::Piece& any = ring.pieces().front();
      const int shift = ((any.screenX - any.ringX) % w + w) % w;
      std::vector<int> covered(static_cast<std::size_t>(in.width) * h, 0);
      for (const TraceRing::Piece& piece : ring.pieces()) {
        ASSERT_EQ(((piece.screenX - piece.ringX) % w + w) % w, shift);
        ASSERT_GT(piece.count, 0);
        ASSERT_LE(piece.count, 32);
        ASSERT_LT(piece.bottom, piece.top);
        for (int x = piece.screenX; x < piece.screenX + piece.count; ++x) {
          for (int y = piece.bottom; y < piece.top; ++y) {
            if (x >= 0 && x < in.width) ++covered[static_cast<std::size_t>(y) * in.width + x];
          }
        }
      }
      // The traces lie between their polylines' first and last vertices.
      const auto polylines = ring.ShownPolylines(in);
      double left = in.width, right = 0;
      for (const auto& line : polylines) {
        for (const TraceRing::Point& p : line) {
          left = std::min(left, p.x);
          right = std::max(right, p.x);
        }
      }
      int lit = 0, missed = 0, twice = 0;
      const int from = std::max(0, static_cast<int>(std::floor(left)));
      const int to = std::min(in.width, static_cast<int>(std::ceil(right)) + 1);
      for (int x = from; x < to; ++x) {
        const int r = ((x - shift) % w + w) % w;
        for (int y = 0; y < h; ++y) {
          const int c = covered[static_cast<std::size_t>(y) * in.width + x];
          twice += c > 1;
          if (ring.pixels()[(static_cast<std::size_t>(y) * w + r) * 4 + 3] == 0) continue;
          ++lit;
          missed += c == 0;
        }
      }
      ASSERT_GT(lit, 2000);
      ASSERT_EQ(missed, 0) << "of " << lit << " lit pixels, step " << step;
      ASSERT_EQ(twice, 0) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace tolvane::render
