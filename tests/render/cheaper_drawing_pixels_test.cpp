// The cheaper ways of drawing through the real GL path: the traces' ring image against GL line
// strips of the same polylines, and the cube without the labels it hides against the cube with all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "offscreen_frame.h"
#include "render/gl_backend.h"
#include "render/gl_resources.h"
#include "render/glyphs.h"
#include "render/trace_ring.h"
#include "scene_probe.h"

namespace tolvane::test {
namespace {

/// A full ring of readings: slow swings of each group with sensor noise and now and then a jolt,
/// so that traces cross, turn inside columns and leave the view.
std::unique_ptr<decode::SampleHistory> MotionHistory() {
  auto history = EmptyHistory();
  std::uint32_t seed = 7;
  auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
  };
  for (int row = 0; row < decode::SampleHistory::kRingRows; ++row) {
    for (int g = 0; g < 4; ++g) {
      const double t = row / (300.0 + 90 * g);
      const double jolt = (row % 3001 < 30) ? 6000 : 0;
      history->histX(g, row) = 4000 * std::sin(t) + 400 * noise() + jolt;
      history->histY(g, row) = 2500 * std::cos(1.7 * t) + 800 * noise();
      history->histZ(g, row) = -3000 + 1500 * std::sin(0.3 * t) + 200 * noise() - jolt;
    }
  }
  return history;
}

struct Comparison {
  int lit = 0;        ///< trace pixels of the strips
  int differ = 0;     ///< pixels where the two frames differ
  int far = 0;        ///< differing trace pixels with no pixel of their colour one place away
  std::string where;  ///< the first few far ones
};

/// Compares the ring's frame with the strips' frame over the chart left of `right` (the dial
/// and the cube lie beyond it, and the strips are drawn over them, not behind).
Comparison Compare(const QImage& ring, const QImage& strips, const QImage& bare, int right) {
  Comparison c;
  auto nearby = [&](const QImage& image, int x, int y, QRgb colour) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int u = x + dx, v = y + dy;
        if (u >= 0 && v >= 0 && u < image.width() && v < image.height() &&
            image.pixel(u, v) == colour) {
          return true;
        }
      }
    }
    return false;
  };
  for (int y = 0; y < ring.height(); ++y) {
    for (int x = 0; x < right; ++x) {
      const QRgb a = ring.pixel(x, y), b = strips.pixel(x, y), none = bare.pixel(x, y);
      if (b != none) ++c.lit;
      if (a == b) continue;
      ++c.differ;
      const bool aFound = a == none || nearby(strips, x, y, a);
      const bool bFound = b == none || nearby(ring, x, y, b);
      if (!aFound || !bFound) {
        if (++c.far <= 8) {
          char line[96];
          std::snprintf(line, sizeof line, "  (%d, %d): ring %06x, strips %06x\n", x, y,
                        a & 0xFFFFFF, b & 0xFFFFFF);
          c.where += line;
        }
      }
    }
  }
  return c;
}

// The ring's image, first drawn whole and then brought up to date row by row as the stream
// moves on, shows what GL line strips of the same polylines show: with all twelve traces (a later
// one over an earlier one) at most 0.2 % of the lit trace pixels differ; drawn one trace at a
// time, no pixel is more than one pixel's place from one of its trace in the other picture. In
// the start view, the widest one, a scrolled one and one without the column reduction.
TEST(TraceRingPixels, RingImageMatchesGLLineStripsOfTheSamePolylines) {
  constexpr int kWidth = 1028, kHeight = 441;
  OffscreenFrame frame(kWidth, kHeight);
  ASSERT_TRUE(frame.ok()) << "no OpenGL context (run under Xvfb)";
  auto history = MotionHistory();
  const auto tint = frame.Tint();

  // Draws `in` both ways after a first frame at `startRow` and 150 more, one to three rows
  // apart, as ticks bring them.
  auto compare = [&](const SceneInput& in, std::int32_t startRow) {
    history->sampleIndex = startRow;
    render::TraceRing ring;
    ring.Update(in, tint);
    for (int step = 0; step < 150; ++step) {
      history->sampleIndex += 1 + step % 3;
      ring.Update(in, tint);
    }
    EXPECT_EQ(ring.rebuilds(), 1u) << "new rows draw only new columns";
    std::vector<QColor> colours;
    for (int g = 0; g < 4; ++g) {
      for (int axis = 0; axis < 3; ++axis) {
        if (!in.groupShown[g] || !in.axisShown[g][axis]) continue;
        const render::Rgb rgb = render::SplitColor(in.axisColour[g][axis]);
        colours.push_back(QColor(render::ModulatedChannel(rgb.r, tint[0]),
                                 render::ModulatedChannel(rgb.g, tint[1]),
                                 render::ModulatedChannel(rgb.b, tint[2])));
      }
    }
    const QImage withRing = frame.DrawWithRing(in, ring);
    const QImage withStrips = frame.DrawWithStrips(in, ring.ShownPolylines(in), colours);
    const QImage bare = frame.DrawWithStrips(in, {}, {});
    return Compare(withRing, withStrips, bare, kWidth * 48 / 100);
  };

  struct Case {
    const char* name;
    int timeScale;
    std::int32_t scrollOffset;
    std::int32_t startRow;
  };
  const Case cases[] = {
      {"start view", 50, 0, 30000},
      {"widest view", 572, 0, 47000},
      {"half the widest, scrolled", 286, 8000, 30000},
      {"zoomed in, every row drawn", 2, 0, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneInput in = StartScene(history.get());
    in.width = kWidth;
    in.height = kHeight;
    in.view.timeScale = c.timeScale;
    in.view.scrollOffset = c.scrollOffset;
    const Comparison all = compare(in, c.startRow);
    std::printf("%s: %d of %d lit trace pixels differ\n", c.name, all.differ, all.lit);
    EXPECT_GT(all.lit, 5000);
    EXPECT_LE(all.differ, all.lit / 500);

    int differ = 0, lit = 0;
    for (int g = 0; g < 4; ++g) {
      for (int axis = 0; axis < 3; ++axis) {
        SceneInput one = StartScene(history.get(), false);
        one.width = kWidth;
        one.height = kHeight;
        one.view = in.view;
        one.groupShown[g] = one.axisShown[g][axis] = true;
        one.axisColour = in.axisColour;
        const Comparison d = compare(one, c.startRow);
        differ += d.differ;
        lit += d.lit;
        EXPECT_EQ(d.far, 0) << "trace " << g << "/" << axis << "\n" << d.where;
      }
    }
    std::printf("  one at a time: %d of %d lit trace pixels differ\n", differ, lit);
    EXPECT_LE(differ, lit / 500);
  }
}

/// Turns of the cube (degrees about the readouts' three axes) to every side, edge-on faces among
/// them, then 60 at random.
std::vector<std::array<double, 3>> CubeTurns() {
  std::vector<std::array<double, 3>> turns = {{0, 0, 0},   {0, 90, 0},  {90, 0, 0},    {0, -90, 0},
                                              {-90, 0, 0}, {0, 180, 0}, {89.5, 0, 0},  {0, 90.5, 0},
                                              {45, 45, 0}, {0, 0, 90},  {-45, 135, 30}};
  std::uint32_t seed = 5;
  auto angle = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / (1 << 24) * 360.0 - 180.0;
  };
  for (int k = 0; k < 60; ++k) turns.push_back({angle(), angle(), angle()});
  return turns;
}

/// The readouts' angle captions that turn the cube by `turn`.
void SetCubeTurn(SceneInput& in, const std::array<double, 3>& turn) {
  for (int axis = 0; axis < 3; ++axis) {
    char caption[32];
    std::snprintf(caption, sizeof caption, "X: %.0f", turn[axis] * 100);
    in.imuCaptions[axis] = caption;
  }
}

// Cube labels the cube hides are left out, and the picture is the same: over turns of the cube
// to every side, edge-on faces among them, the frame with every label drawn and the frame with
// the hidden ones left out agree in every pixel, and in most frames some labels are left out.
TEST(CubeLabelPixels, LeavingOutHiddenLabelsChangesNoPixel) {
  constexpr int kWidth = 1028, kHeight = 441;
  OffscreenFrame frame(kWidth, kHeight);
  ASSERT_TRUE(frame.ok()) << "no OpenGL context (run under Xvfb)";
  const std::vector<std::array<double, 3>> turns = CubeTurns();
  int framesWithLabelsLeftOut = 0;
  for (const auto& turn : turns) {
    SceneInput in;
    in.width = kWidth;
    in.height = kHeight;
    SetCubeTurn(in, turn);
    DrawList culled = render::DrawGLScene(in);
    DrawList all = culled;
    for (DrawCommand& c : all.commands) {
      if (c.kind == CommandKind::OutlineText) c.values[0] = 0;
    }
    const QImage withCull = frame.Run(culled);
    framesWithLabelsLeftOut += frame.lastLeftOut() > 0;
    const QImage withAll = frame.Run(all);
    int differ = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) differ += withCull.pixel(x, y) != withAll.pixel(x, y);
    }
    EXPECT_EQ(differ, 0) << "turned " << turn[0] << ", " << turn[1] << ", " << turn[2];
  }
  EXPECT_GT(framesWithLabelsLeftOut, static_cast<int>(turns.size()) / 2);
}

// Letters on a solid's face from their vertex arrays have the pixels of the same letters from
// their display lists, drawn letter by letter: every printable character, opaque and
// translucent, over a plane that cuts through the letters' sides as a solid's face does, turned
// a few ways towards the eye.
TEST(CubeLabelPixels, GlyphArraysDrawWhatGlyphListsDraw) {
  constexpr int kWidth = 1028, kHeight = 441;
  OffscreenFrame frame(kWidth, kHeight);
  ASSERT_TRUE(frame.ok()) << "no OpenGL context (run under Xvfb)";
  const std::array<std::array<float, 2>, 4> turns = {{{0, 0}, {35, -40}, {-50, 25}, {20, 60}}};
  for (const auto& [aboutX, aboutY] : turns) {
    DrawList list;
    auto add = [&list](CommandKind kind, std::array<float, 4> values = {}) {
      list.commands.push_back({.kind = kind, .values = values});
    };
    add(CommandKind::Clear);
    add(CommandKind::LoadIdentity);
    add(CommandKind::Translate, {0, 0, -9.5f});
    add(CommandKind::Rotate, {aboutX, 1, 0, 0});
    add(CommandKind::Rotate, {aboutY, 0, 1, 0});
    add(CommandKind::Colour, {0.2f, 0.3f, 0.9f, 1});
    list.vertices = {{-9, -4, -0.05f}, {9, -4, -0.05f}, {9, 4, -0.05f}, {-9, 4, -0.05f}};
    list.commands.push_back({.kind = CommandKind::Primitive,
                             .primitive = render::PrimitiveKind::Quads,
                             .first = 0,
                             .count = 4});
    for (int row = 0; row < 6; ++row) {
      add(CommandKind::PushMatrix);
      add(CommandKind::Translate, {-8, 2.2f - 1.1f * static_cast<float>(row), 0});
      add(CommandKind::Colour, {1, 0.8f, 0.1f * static_cast<float>(row), row % 2 ? 0.6f : 1.0f});
      const std::uint32_t first = static_cast<std::uint32_t>(list.text.size());
      for (int k = 0; k < 16; ++k) list.text += static_cast<char>(32 + 16 * row + k);
      list.commands.push_back({.kind = CommandKind::OutlineText,
                               .values = {render::kCubeLabelHiddenBehind},
                               .first = first,
                               .count = 16});
      add(CommandKind::PopMatrix);
    }
    SCOPED_TRACE("turned " + std::to_string(aboutX) + ", " + std::to_string(aboutY));
    frame.UseFacedGlyphArrays(true);
    const QImage arrays = frame.Run(list);
    ASSERT_EQ(frame.lastLeftOut(), 0);
    frame.UseFacedGlyphArrays(false);
    const QImage lists = frame.Run(list);
    DrawList bare = list;
    std::erase_if(bare.commands,
                  [](const DrawCommand& c) { return c.kind == CommandKind::OutlineText; });
    const QImage none = frame.Run(bare);
    int differ = 0, lit = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        differ += arrays.pixel(x, y) != lists.pixel(x, y);
        lit += lists.pixel(x, y) != none.pixel(x, y);
      }
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(lit, 10000);
  }
  frame.UseFacedGlyphArrays(true);
}

// A glyph whose contours run clockwise (filled at winding -1) stands as the same solid as the
// glyph with its contours turned round: its sides are wound so that those facing the eye are
// drawn and its front face is drawn too. A square frame, a square hole inside, seen a few ways.
TEST(CubeLabelPixels, ClockwiseGlyphDrawsTheSameSolid) {
  constexpr int kWidth = 1028, kHeight = 441;
  OffscreenFrame frame(kWidth, kHeight);
  ASSERT_TRUE(frame.ok()) << "no OpenGL context (run under Xvfb)";
  render::GlyphOutline counterClockwise;
  counterClockwise.contours = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}},
                               {{0.3, 0.3}, {0.3, 0.7}, {0.7, 0.7}, {0.7, 0.3}}};
  counterClockwise.advance = 1.1;
  render::GlyphOutline clockwise = counterClockwise;
  for (auto& contour : clockwise.contours) std::reverse(contour.begin(), contour.end());
  const auto faced = [](const render::GlyphOutline& outline) {
    return render::FacedGlyphOf(render::TessellateOutline(outline), outline,
                                render::kOutlineGlyphDepth);
  };
  const std::array<std::array<float, 2>, 3> turns = {{{0, 0}, {30, -45}, {-40, 50}}};
  for (const auto& [aboutX, aboutY] : turns) {
    SCOPED_TRACE("turned " + std::to_string(aboutX) + ", " + std::to_string(aboutY));
    DrawList list;
    auto add = [&list](CommandKind kind, std::array<float, 4> values = {}) {
      list.commands.push_back({.kind = kind, .values = values});
    };
    add(CommandKind::Clear);
    add(CommandKind::LoadIdentity);
    add(CommandKind::Translate, {0, 0, -3});
    add(CommandKind::Rotate, {aboutX, 1, 0, 0});
    add(CommandKind::Rotate, {aboutY, 0, 1, 0});
    add(CommandKind::Colour, {0.2f, 0.3f, 0.9f, 1});
    list.vertices = {{-2, -2, -0.05f}, {2, -2, -0.05f}, {2, 2, -0.05f}, {-2, 2, -0.05f}};
    list.commands.push_back({.kind = CommandKind::Primitive,
                             .primitive = render::PrimitiveKind::Quads,
                             .first = 0,
                             .count = 4});
    add(CommandKind::Colour, {1, 0.8f, 0.1f, 1});
    add(CommandKind::Translate, {-0.5f, -0.5f, 0});
    list.text = "A";
    list.commands.push_back({.kind = CommandKind::OutlineText,
                             .values = {render::kCubeLabelHiddenBehind},
                             .first = 0,
                             .count = 1});
    frame.SetFacedGlyph('A', faced(counterClockwise));
    const QImage expected = frame.Run(list);
    frame.SetFacedGlyph('A', faced(clockwise));
    const QImage drawn = frame.Run(list);
    DrawList bare = list;
    bare.commands.pop_back();
    const QImage none = frame.Run(bare);
    int differ = 0, lit = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        differ += drawn.pixel(x, y) != expected.pixel(x, y);
        lit += expected.pixel(x, y) != none.pixel(x, y);
      }
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(lit, 5000);
  }
}

// Shapes drawn untextured in their colour modulated by the dial's corner texel have the pixels
// of the same shapes drawn with the dial texture on and that texel's coordinate: the value grid,
// the axes, the red zero line, the cube's faces, the aircraft and twelve traces of every colour
// the panel gives them, pixel for pixel.
TEST(DialOnlyTexturing, ModulatedColoursGiveThePixelsOfTexturing) {
  constexpr int kWidth = 1028, kHeight = 441;
  OffscreenFrame frame(kWidth, kHeight);
  ASSERT_TRUE(frame.ok()) << "no OpenGL context (run under Xvfb)";
  auto history = MotionHistory();
  history->sampleIndex = 20000;
  SceneInput in = StartScene(history.get());
  in.imuCaptions = {"X:   2500", "Y:  -4000", "Z:   3000"};
  in.headingText = "37.5";
  // The readout panel's own trace colours and a few that round at half a step.
  const std::int32_t colours[12] = {0x0000FF, 0x00FF00, 0xFF0000, 0x8080FF, 0x80FF80, 0xFF8080,
                                    0x00A5FF, 0xFFFF00, 0xFF00FF, 0x4D4D4D, 0x7F7F7F, 0x010203};
  for (int k = 0; k < 12; ++k) in.axisColour[k / 3][k % 3] = colours[k];
  const DrawList plain = render::DrawGLScene(in);
  DrawList textured = plain;
  textured.texCoords.resize(textured.vertices.size());
  int made = 0;
  for (DrawCommand& c : textured.commands) {
    if (c.kind != CommandKind::Primitive || c.textured) continue;
    c.textured = true;
    for (std::uint32_t k = 0; k < c.count; ++k) {
      textured.texCoords[c.first + k] = render::kDialLastTexCoord;
    }
    ++made;
  }
  ASSERT_GT(made, 50);
  const QImage a = frame.Run(plain);
  const QImage b = frame.Run(textured);
  int differ = 0;
  std::string where;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (a.pixel(x, y) == b.pixel(x, y)) continue;
      if (++differ <= 5) {
        where += "(" + std::to_string(x) + ", " + std::to_string(y) + ") ";
      }
    }
  }
  EXPECT_EQ(differ, 0) << where;
}

/// Views of the chart over a full ring of readings (see MotionHistory), each on a surface of its
/// own size with the cube turned its own way.
struct ChartCase {
  const char* name;
  int width, height;
  std::int32_t timeScale, valueScale;
  std::int64_t scrollOffset;
  bool dragging;
  std::array<const char*, 3> cube;
};
constexpr ChartCase kChartCases[] = {
    {"start view", 1028, 441, 50, 5, 0, false, {"X:      0", "Y:      0", "Z:      0"}},
    {"widest view", 1028, 441, 572, 5, 0, false, {"X:   2500", "Y:  -4000", "Z:   3000"}},
    {"value scale 1", 1028, 441, 50, 1, 0, false, {"X:   9000", "Y:   4500", "Z:  -3000"}},
    {"value scale 20, scrolled",
     1028,
     441,
     120,
     20,
     -9000,
     false,
     {"X:  -9000", "Y:  17000", "Z:   6000"}},
    {"drag band", 1028, 441, 50, 2, 0, true, {"X:   4500", "Y:   4500", "Z:   4500"}},
    {"cube at the axis", 1028, 441, 50, 5, 0, false, {"X:  -4500", "Y:  -1000", "Z:  12000"}},
    {"maximised", 1920, 1037, 300, 3, 0, false, {"X:   1000", "Y:   2000", "Z:   3000"}},
};

SceneInput ChartCaseInput(const ChartCase& c, const decode::SampleHistory* history) {
  SceneInput in = StartScene(history);
  in.width = c.width;
  in.height = c.height;
  in.view.timeScale = c.timeScale;
  in.view.valueScale = c.valueScale;
  in.view.scrollOffset = c.scrollOffset;
  in.view.dragging = c.dragging;
  in.view.pointerX = 120;
  in.view.dragStartX = 10;
  in.headingText = "123.4";
  for (int axis = 0; axis < 3; ++axis) in.imuCaptions[axis] = c.cube[axis];
  return in;
}

/// Calls check(c, frame, in, ring) for each view of the table: a frame of the view's size that
/// reads its framebuffer's own bytes, the view's input over a full ring of readings, and the
/// traces' image brought up to date with it.
template <typename Check>
void ForEachChartCase(Check&& check) {
  auto history = MotionHistory();
  history->sampleIndex = decode::SampleHistory::kRingRows - 1;
  for (const ChartCase& c : kChartCases) {
    SCOPED_TRACE(c.name);
    OffscreenFrame frame(c.width, c.height);
    ASSERT_TRUE(frame.ok()) << "no OpenGL context (run under Xvfb)";
    frame.ReadRawBytes();
    const SceneInput in = ChartCaseInput(c, history.get());
    render::TraceRing ring;
    ring.Update(in, frame.Tint());
    check(c, frame, in, ring);
  }
}

/// Pixels where two frames differ, and the first few of them.
int Differ(const QImage& a, const QImage& b, std::string& where) {
  int differ = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) == b.pixel(x, y)) continue;
      if (++differ <= 5) where += "(" + std::to_string(x) + ", " + std::to_string(y) + ") ";
    }
  }
  return differ;
}

// The chart's numbers drawn from the glyph atlas, all of them after the chart's lines in one
// draw, have the pixels of the numbers written one list call a character beside the lines they
// label: in the start view and the widest, at value scales where the traces run over the numbers,
// scrolled, with the drag band over the left edge, with the cube turned into the corner of the
// time axis, and on a maximised surface.
TEST(ChartLabelPixels, AtlasLabelsAfterTheLinesGiveThePixelsOfTheGlyphLists) {
  ForEachChartCase(
      [](const ChartCase& c, OffscreenFrame& frame, const SceneInput& in, render::TraceRing& ring) {
        SceneInput beside = in;
        beside.labelsAfterLines = false;
        const QImage lists = frame.DrawWithRing(beside, ring, {.bitmapTextThroughLists = true});
        const QImage atlas = frame.DrawWithRing(in, ring);
        // Without any number, for how many pixels the numbers light.
        SceneInput bareInput = in;
        bareInput.traceRing = &ring;
        DrawList bare = render::DrawGLScene(bareInput);
        for (DrawCommand& command : bare.commands) {
          if (command.kind == CommandKind::BitmapText) command.count = 0;
        }
        std::string where, unused;
        EXPECT_GT(Differ(lists, frame.Run(bare), unused), 50) << c.name;
        EXPECT_EQ(Differ(lists, atlas, where), 0) << c.name << ": " << where;
      });
}

// The traces' texture blended, its empty texels adding nothing, gives the pixels of the same
// texture drawn with the alpha test dropping them: behind the cube, over the numbers, beside the
// drag band, in every view of the table.
TEST(TraceTexturePixels, BlendedEmptyTexelsGiveThePixelsOfTheAlphaTest) {
  ForEachChartCase(
      [](const ChartCase& c, OffscreenFrame& frame, const SceneInput& in, render::TraceRing& ring) {
        const QImage tested = frame.DrawWithRing(in, ring, {.traceTexelsAlphaTested = true});
        const QImage blended = frame.DrawWithRing(in, ring);
        SceneInput none = in;
        none.groupShown = {};
        render::TraceRing empty;
        empty.Update(none, frame.Tint());
        std::string where, unused;
        EXPECT_GT(Differ(tested, frame.DrawWithRing(none, empty), unused), 2000) << c.name;
        EXPECT_EQ(Differ(tested, blended, where), 0) << c.name << ": " << where;
      });
}

// Blending only the colours that are not opaque (the drag band) gives the pixels of blending
// every colour, as the start-up state has it: in every view of the table.
TEST(OpaqueColourPixels, BlendingOnlyWhatShowsThroughGivesThePixelsOfBlendingAll) {
  ForEachChartCase(
      [](const ChartCase& c, OffscreenFrame& frame, const SceneInput& in, render::TraceRing& ring) {
        const QImage all = frame.DrawWithRing(in, ring, {.blendEveryColour = true});
        const QImage some = frame.DrawWithRing(in, ring);
        std::string where;
        EXPECT_EQ(Differ(all, some, where), 0) << c.name << ": " << where;
      });
}

// The cube's faces turned away from the eye culled give the pixels of all six drawn, but for a
// lone pixel now and then on the cube's outline where, all six drawn, a face behind showed
// through at the edge of the one in front (their depths there the same in the depth buffer's
// bits): culled, such a pixel has the colour of the face in front, as a neighbour of it has, and
// the outline's other side is the background. Over the turns of the cube, edge-on faces among
// them, with the traces and the chart drawn after it, the cube turned into the corner of the
// time axis among them.
TEST(CubeFacePixels, CullingTheFacesTurnedAwayChangesOnlyPixelsOfAHiddenFace) {
  auto history = MotionHistory();
  history->sampleIndex = decode::SampleHistory::kRingRows - 1;
  OffscreenFrame frame(1028, 441);
  ASSERT_TRUE(frame.ok()) << "no OpenGL context (run under Xvfb)";
  frame.ReadRawBytes();
  std::vector<std::array<double, 3>> turns = CubeTurns();
  turns.push_back({-45, -10, 120});  // the cube at the axis corner
  const SceneInput start = StartScene(history.get());
  render::TraceRing ring;
  ring.Update(start, frame.Tint());
  int changed = 0, most = 0;
  for (const auto& turn : turns) {
    SCOPED_TRACE("turned " + std::to_string(turn[0]) + ", " + std::to_string(turn[1]) + ", " +
                 std::to_string(turn[2]));
    SceneInput in = start;
    SetCubeTurn(in, turn);
    const QImage all = frame.DrawWithRing(in, ring, {.drawFacesAway = true});
    const QImage culled = frame.DrawWithRing(in, ring);
    int here = 0;
    for (int y = 1; y + 1 < all.height(); ++y) {
      for (int x = 1; x + 1 < all.width(); ++x) {
        if (all.pixel(x, y) == culled.pixel(x, y)) continue;
        ++here;
        bool besideBackground = false, likeANeighbour = false;
        for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
          besideBackground |= culled.pixel(x + dx, y + dy) == qRgba(0, 0, 0, 0);
          likeANeighbour |= culled.pixel(x + dx, y + dy) == culled.pixel(x, y);
        }
        EXPECT_TRUE(besideBackground && likeANeighbour) << "at (" << x << ", " << y << ")";
      }
    }
    EXPECT_LE(here, 3);
    changed += here;
    most = std::max(most, here);
  }
  std::printf("  %d pixels changed over %zu turns, at most %d in one\n", changed, turns.size(),
              most);
}

}  // namespace
}  // namespace tolvane::test
