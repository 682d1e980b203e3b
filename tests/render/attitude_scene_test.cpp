// The attitude half of the frame as commands: set-up, viewports, dial, heading symbol, cube.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include "scene_probe.h"

namespace tolvane::test {
namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

/// The matrix of glRotate(degrees, axis) (axis of unit length).
Mat3 Rotation(double degrees, double ax, double ay, double az) {
  const double r = degrees * std::numbers::pi / 180, c = std::cos(r), s = std::sin(r);
  const double t = 1 - c;
  return {{{t * ax * ax + c, t * ax * ay - s * az, t * ax * az + s * ay},
           {t * ax * ay + s * az, t * ay * ay + c, t * ay * az - s * ax},
           {t * ax * az - s * ay, t * ay * az + s * ax, t * az * az + c}}};
}

Mat3 Times(const Mat3& a, const Mat3& b) {
  Mat3 m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
  return m;
}

Vec3 Apply(const Mat3& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
          m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

const Mat3 kIdentity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

/// The product of the Rotate commands in [from, to), in the order GL applies them.
Mat3 RotationsBetween(const DrawList& list, std::size_t from, std::size_t to) {
  Mat3 m = kIdentity;
  for (std::size_t i = from; i < to; ++i) {
    const DrawCommand& c = list.commands[i];
    if (c.kind == CommandKind::Rotate) {
      m = Times(m, Rotation(c.values[0], c.values[1], c.values[2], c.values[3]));
    }
  }
  return m;
}

/// Index of the cube's viewport command (the second viewport of the frame).
std::size_t CubeViewportIndex(const DrawList& list) {
  return Find(list, CommandKind::Viewport, Find(list, CommandKind::Viewport) + 1);
}

/// Index of the chart's viewport command (the third).
std::size_t ChartViewportIndex(const DrawList& list) {
  return Find(list, CommandKind::Viewport, CubeViewportIndex(list) + 1);
}

TEST(AttitudeScene, FrameStartsWithClearIdentityAndSceneOffset) {
  const DrawList list = render::DrawGLScene(StartScene(nullptr));
  ASSERT_GE(list.commands.size(), 3u);
  EXPECT_EQ(list.commands[0].kind, CommandKind::Clear);
  EXPECT_EQ(list.commands[1].kind, CommandKind::LoadIdentity);
  EXPECT_EQ(list.commands[2].kind, CommandKind::Translate);
  EXPECT_EQ(list.commands[2].values, (Rgba{0, 0, -6, 0}));
}

TEST(AttitudeScene, HeadingTextParsesInTheTickNotationOrGivesABlackFrame) {
  struct Case {
    const char* text;
    char separator;
    bool parses;
    float rotation;  // degrees about z of the heading symbol
  };
  const Case cases[] = {
      {"0", '.', true, 0},         {"90", '.', true, -90},
      {"270", '.', true, -270},    {"123.45", '.', true, -123.45f},
      {"12,5", ',', true, -12.5f}, {"-45.25", '.', true, 45.25f},
      {" 7 ", '.', true, -7},      {"1e2", '.', true, -100},
      {".5", '.', true, -0.5f},    {"", '.', false, 0},
      {"abc", '.', false, 0},      {"12,5", '.', false, 0},
      {"12.5", ',', false, 0},     {"1.2.3", '.', false, 0},
      {"-", '.', false, 0},        {"1e", '.', false, 0},
      {"90deg", '.', false, 0},    {"1 2", '.', false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SceneInput in = StartScene(nullptr);
    in.headingText = c.text;
    in.decimalSeparator = c.separator;
    const DrawList list = render::DrawGLScene(in);
    if (!c.parses) {
      // Clear, identity, offset: nothing else is drawn, so the surface shows black.
      EXPECT_EQ(list.commands.size(), 3u);
      continue;
    }
    const std::size_t rotate = Find(list, CommandKind::Rotate);
    ASSERT_LT(rotate, CubeViewportIndex(list));
    EXPECT_FLOAT_EQ(list.commands[rotate].values[0], c.rotation);
    const auto& axis = list.commands[rotate].values;
    EXPECT_EQ(axis[1], 0);
    EXPECT_EQ(axis[2], 0);
    EXPECT_EQ(axis[3], 1);
  }
}

TEST(AttitudeScene, HeadingSymbolPointsToTheDialMarkOfTheHeading) {
  struct Case {
    const char* heading;
    double noseX, noseY;  // direction of the nose on the dial, "N" up
  };
  const Case cases[] = {
      {"0", 0, 1}, {"90", 1, 0}, {"180", 0, -1}, {"270", -1, 0}, {"45", 0.7071, 0.7071}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    SceneInput in = StartScene(nullptr);
    in.headingText = c.heading;
    const DrawList list = render::DrawGLScene(in);
    const std::size_t dial = Find(list, CommandKind::Viewport);
    const std::size_t rotate = Find(list, CommandKind::Rotate, dial);
    const auto polygons = Shapes(list, PrimitiveKind::Polygon);
    ASSERT_EQ(polygons.size(), 4u);
    // The fuselage's first vertex is the nose.
    const Vertex nose = polygons[0].vertices[0];
    const Vec3 turned = Apply(RotationsBetween(list, rotate, rotate + 1), {nose.x, nose.y, nose.z});
    const double length = std::hypot(turned[0], turned[1]);
    EXPECT_NEAR(turned[0] / length, c.noseX, 1e-3);
    EXPECT_NEAR(turned[1] / length, c.noseY, 1e-3);
    EXPECT_FLOAT_EQ(polygons[0].colour[0], 0.3f);
    EXPECT_FLOAT_EQ(polygons[0].colour[2], 1.0f);
  }
}

TEST(AttitudeScene, ViewportsRoundHalvesToEven) {
  struct Case {
    int w, h;
    std::array<int, 4> dial, cube;
  };
  const Case cases[] = {
      // 601.38, 241.668, 616.8, 264.6 | 498.58, -44.1, 822.4, 352.8
      {1028, 441, {601, 242, 617, 265}, {499, -44, 822, 353}},
      // 175.5, 68.5, 180, 75 | 145.5, -12.5, 240, 100
      {300, 125, {176, 68, 180, 75}, {146, -12, 240, 100}},
      // 292.5, 13.7, 300, 15 | 242.5, -2.5, 400, 20
      {500, 25, {292, 14, 300, 15}, {242, -2, 400, 20}},
      // 0.585, 0.548, 0.6, 0.6 | 0.485, -0.1, 0.8, 0.8
      {1, 1, {1, 1, 1, 1}, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    SceneInput in = StartScene(nullptr);
    in.width = c.w;
    in.height = c.h;
    const auto viewports = Viewports(render::DrawGLScene(in));
    ASSERT_EQ(viewports.size(), 3u);
    EXPECT_EQ(viewports[0], c.dial);
    EXPECT_EQ(viewports[1], c.cube);
    EXPECT_EQ(viewports[2], (std::array<int, 4>{0, 0, c.w, c.h}));
  }
}

TEST(AttitudeScene, DialQuadIsTexturedUprightAndLeavesTexCoordOneZero) {
  const DrawList list = render::DrawGLScene(StartScene(nullptr));
  const std::size_t bind = Find(list, CommandKind::BindDialTexture);
  ASSERT_LT(bind, list.commands.size());
  EXPECT_LT(Find(list, CommandKind::Viewport), bind);
  std::vector<std::size_t> textured;
  for (std::size_t i = 0; i < list.commands.size(); ++i) {
    if (list.commands[i].kind == CommandKind::Primitive && list.commands[i].textured) {
      textured.push_back(i);
    }
  }
  // One textured shape, the dial quad; everything after it keeps its last coordinate (1, 0).
  ASSERT_EQ(textured.size(), 1u);
  const DrawCommand& quad = list.commands[textured[0]];
  EXPECT_GT(textured[0], bind);
  EXPECT_EQ(quad.primitive, PrimitiveKind::Quads);
  const auto v = list.VerticesOf(quad);
  const auto t = list.TexCoordsOf(quad);
  ASSERT_EQ(v.size(), 4u);
  const float expected[4][4] = {{1, 1, 1, 1}, {-1, 1, 0, 1}, {-1, -1, 0, 0}, {1, -1, 1, 0}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(v[k].x, expected[k][0]);
    EXPECT_EQ(v[k].y, expected[k][1]);
    EXPECT_FLOAT_EQ(v[k].z, 0.99f);
    EXPECT_EQ(t[k].s, expected[k][2]);
    EXPECT_EQ(t[k].t, expected[k][3]);
  }
  EXPECT_EQ(Shapes(list, PrimitiveKind::Quads)[0].colour, (Rgba{1, 1, 1, 1}));
}

TEST(AttitudeScene, CaptionValueReadsTheLeadingNumberFromTheThirdCharacter) {
  struct Case {
    const char* caption;
    double value;
  };
  const Case cases[] = {
      {"X:      0", 0},  {"X: 9100", 9100}, {"Y: -4550", -4550}, {"Z: 12.5abc", 12.5},
      {"X: 1.2.3", 1.2}, {"X: abc", 0},     {"X: ", 0},          {"X", 0},
      {"X: -", 0},       {"X: - 12", -12},  {"X:+35", 35},       {"9100", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    EXPECT_DOUBLE_EQ(render::CaptionValue(c.caption), c.value);
  }
}

TEST(AttitudeScene, CubeTurnsByCaptionValueOverHundredNegatedInOrderYZX) {
  struct Case {
    const char *x, *y, *z;
    float aboutX, aboutY, aboutZ;  // angleY, angleZ, angleX
  };
  const Case cases[] = {
      {"X:      0", "Y:      0", "Z:      0", 0, 0, 0},
      {"X: 9100", "Y: 0", "Z: 0", 0, 0, -91},
      {"X: 0", "Y: 4550", "Z: 0", -45.5f, 0, 0},
      {"X: 0", "Y: 0", "Z: -4550", 0, 45.5f, 0},
      {"X: 100", "Y: 200", "Z: 300", -2, -3, -1},
      {"X: none", "Y: 1.5", "Z: 18000", -0.015f, -180, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
    SceneInput in = StartScene(nullptr);
    in.imuCaptions = {c.x, c.y, c.z};
    const DrawList list = render::DrawGLScene(in);
    const std::size_t cube = CubeViewportIndex(list);
    // The three rotations come right before the cube's viewport, after its PushMatrix.
    ASSERT_GE(cube, 4u);
    EXPECT_EQ(list.commands[cube - 4].kind, CommandKind::PushMatrix);
    const float expected[3][4] = {{c.aboutX, 1, 0, 0}, {c.aboutY, 0, 1, 0}, {c.aboutZ, 0, 0, 1}};
    for (int k = 0; k < 3; ++k) {
      const DrawCommand& r = list.commands[cube - 3 + k];
      ASSERT_EQ(r.kind, CommandKind::Rotate);
      EXPECT_FLOAT_EQ(r.values[0], expected[k][0]) << "rotation " << k;
      EXPECT_EQ(r.values[1], expected[k][1]);
      EXPECT_EQ(r.values[2], expected[k][2]);
      EXPECT_EQ(r.values[3], expected[k][3]);
    }
  }
}

/// The six faces' colours by the outward normal of each quad.
std::string FaceName(const Rgba& c) {
  if (c == Rgba{0, 1, 0, 1}) return "green";
  if (c == Rgba{1, 0.5f, 0, 1}) return "orange";
  if (c == Rgba{1, 0, 0, 1}) return "red";
  if (c == Rgba{1, 1, 0, 1}) return "yellow";
  if (c == Rgba{0, 0, 1, 1}) return "blue";
  if (c == Rgba{1, 0, 1, 1}) return "magenta";
  return "?";
}

/// Outward normal of a cube face quad: its centre (the cube is centred on the origin).
Vec3 FaceNormal(const std::vector<Vertex>& quad) {
  Vec3 n{};
  for (const Vertex& v : quad) n = {n[0] + v.x / 4, n[1] + v.y / 4, n[2] + v.z / 4};
  return n;
}

TEST(AttitudeScene, CubeShowsTheFacesItsAnglesTurnTowardsTheViewer) {
  struct Case {
    const char *x, *y, *z;
    std::set<std::string> visible;  // faces whose outward normal points at the viewer (+z)
  };
  const Case cases[] = {
      {"X:      0", "Y:      0", "Z:      0", {"red"}},
      {"X: 0", "Y: 4550", "Z: 0", {"red", "orange"}},
      {"X: 0", "Y: -4550", "Z: 0", {"red", "green"}},
      {"X: 0", "Y: 0", "Z: 4550", {"red", "magenta"}},
      {"X: 9100", "Y: 0", "Z: 0", {"red"}},
      {"X: 0", "Y: 18000", "Z: 0", {"yellow"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
    SceneInput in = StartScene(nullptr);
    in.imuCaptions = {c.x, c.y, c.z};
    const DrawList list = render::DrawGLScene(in);
    const std::size_t cube = CubeViewportIndex(list);
    const Mat3 turn = RotationsBetween(list, Find(list, CommandKind::Viewport) + 1, cube);
    std::set<std::string> visible, all;
    for (const DrawnShape& face : Shapes(list, PrimitiveKind::Quads)) {
      if (face.index < cube || face.index > ChartViewportIndex(list)) continue;
      const std::string name = FaceName(face.colour);
      all.insert(name);
      if (Apply(turn, FaceNormal(face.vertices))[2] > 1e-6) visible.insert(name);
    }
    EXPECT_EQ(all.size(), 6u);
    EXPECT_EQ(visible, c.visible);
  }
}

TEST(AttitudeScene, FaceLabelsLieJustOutsideTheirFacesFacingOutwards) {
  struct Case {
    const char* letters;
    const char* face;
    Rgba colour;
  };
  const Case cases[] = {
      {"Rea", "red", {0, 1, 0.5f, 1}},     {"Fro", "yellow", {0, 1, 0.5f, 1}},
      {"Rig", "magenta", {0, 1, 0.5f, 1}}, {"Lef", "blue", {0, 1, 0.5f, 1}},
      {"Bot", "orange", {0, 1, 0.5f, 1}},  {"Top", "green", {0, 0, 0.5f, 1}},
  };
  const DrawList list = render::DrawGLScene(StartScene(nullptr));
  const std::size_t cube = CubeViewportIndex(list);
  std::map<std::string, Vec3> faceNormals;
  for (const DrawnShape& face : Shapes(list, PrimitiveKind::Quads)) {
    if (face.index > cube && face.index < ChartViewportIndex(list))
      faceNormals[FaceName(face.colour)] = FaceNormal(face.vertices);
  }
  std::size_t from = cube;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letters);
    // Push, translate, colour, [rotate], outline text, pop.
    const std::size_t push = Find(list, CommandKind::PushMatrix, from);
    const std::size_t text = Find(list, CommandKind::OutlineText, push);
    ASSERT_LT(text, list.commands.size());
    EXPECT_EQ(list.TextOf(list.commands[text]), c.letters);
    EXPECT_EQ(list.commands[text + 1].kind, CommandKind::PopMatrix);
    const DrawCommand& move = list.commands[push + 1];
    ASSERT_EQ(move.kind, CommandKind::Translate);
    ASSERT_EQ(list.commands[push + 2].kind, CommandKind::Colour);
    EXPECT_EQ(list.commands[push + 2].values, c.colour);
    const Mat3 turn = RotationsBetween(list, push, text);
    const Vec3 normal = Apply(turn, {0, 0, 1});   // the letters' face
    const Vec3 reading = Apply(turn, {1, 0, 0});  // the writing direction
    const Vec3 faceNormal = faceNormals.at(c.face);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(normal[k], faceNormal[k], 1e-6) << "axis " << k;
    EXPECT_NEAR(
        reading[0] * faceNormal[0] + reading[1] * faceNormal[1] + reading[2] * faceNormal[2], 0,
        1e-6);
    // 0.01 outside the face along its normal.
    const Vec3 at{move.values[0], move.values[1], move.values[2]};
    const double out = at[0] * faceNormal[0] + at[1] * faceNormal[1] + at[2] * faceNormal[2];
    EXPECT_NEAR(out, 1.01, 1e-6);
    from = text + 2;
  }
  // The cube's own transform is restored after the last label, before the chart's viewport.
  EXPECT_EQ(list.commands[from].kind, CommandKind::PopMatrix);
  EXPECT_EQ(from + 1, ChartViewportIndex(list));
}

TEST(SplitColor, ComponentsFromTheToolkitColourValue) {
  struct Case {
    std::int32_t colour;
    float r, g, b;
  };
  const Case cases[] = {
      {0xFFFFFF, 1, 1, 1},
      {1, 1.0f / 255, 0, 0},
      {65536, 0, 0, 1.0f / 255},
      {256, 0, 1.0f / 255, 0},
      {0x80FF, 1, 128.0f / 255, 0},
      {0xFF0000, 0, 0, 1},
      {0, 0, 0, 0},
      {-1, 0, 0, 0},
      {static_cast<std::int32_t>(0x80000005), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    const render::Rgb rgb = render::SplitColor(c.colour);
    EXPECT_FLOAT_EQ(rgb.r, c.r);
    EXPECT_FLOAT_EQ(rgb.g, c.g);
    EXPECT_FLOAT_EQ(rgb.b, c.b);
  }
}

}  // namespace
}  // namespace tolvane::test
