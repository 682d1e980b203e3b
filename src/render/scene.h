// The frame as data: the scene input and the ordered drawing commands DrawGLScene builds.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chart/chart_view.h"
#include "decode/sample_history.h"

namespace tolvane::render {

class TraceRing;

/// Red, green and blue intensities, nominally 0.0 to 1.0.
struct Rgb {
  float r = 0, g = 0, b = 0;
};

/// Calls keep(j) for the rows of one pixel column, [a, e), that the column reduction keeps, in
/// row order: every row where there are at most four, otherwise the first, the lowest and the
/// highest by yOf(j), and the last, each row once.
template <typename YOf, typename Keep>
void KeepColumnRows(std::int64_t a, std::int64_t e, YOf&& yOf, Keep&& keep) {
  if (e - a <= 4) {
    for (std::int64_t j = a; j < e; ++j) keep(j);
    return;
  }
  std::int64_t lowJ = a, highJ = a;
  float low = yOf(a), high = low;
  for (std::int64_t j = a + 1; j < e; ++j) {
    const float y = yOf(j);
    if (y < low) low = y, lowJ = j;
    if (y > high) high = y, highJ = j;
  }
  const std::int64_t rows[4] = {a, lowJ < highJ ? lowJ : highJ, lowJ < highJ ? highJ : lowJ, e - 1};
  std::int64_t last = -1;
  for (std::int64_t j : rows) {
    if (j == last) continue;
    keep(j);
    last = j;
  }
}

/// A toolkit colour value 0x00BBGGRR as intensities (each byte / 255). A negative value (a
/// system-colour reference) gives black.
Rgb SplitColor(std::int32_t colour);

/// Everything one frame reads. Nothing here is owned: `history` must outlive the call.
struct SceneInput {
  /// histX / histY / histZ and sampleIndex; null draws no traces and no time axis.
  const decode::SampleHistory* history = nullptr;
  chart::ChartView view;
  /// Decay factor of each group (the tag of Labd(g)), each at least 1.
  std::array<int, 4> decayFactor{1, 1, 1, 1};
  /// ChkT(g): the group's traces are shown.
  std::array<bool, 4> groupShown{};
  /// ChkX(g), ChkY(g), ChkZ(g): the group's X, Y, Z trace is shown.
  std::array<std::array<bool, 3>, 4> axisShown{};
  /// Text colour of ChkX/ChkY/ChkZ(g), 0x00BBGGRR: the colour of that trace.
  std::array<std::array<std::int32_t, 3>, 4> axisColour{};
  /// MSFlexGrid2 row 1, column 3: the heading readout in degrees, as text.
  std::string headingText = "0";
  /// The decimal separator with which the tick writes the heading cell.
  char decimalSeparator = '.';
  /// Captions of ChkX(0), ChkY(0), ChkZ(0): "X: " and the raw angle in 0.01 degree.
  std::array<std::string, 3> imuCaptions{"X:      0", "Y:      0", "Z:      0"};
  /// The drawing surface now, in pixels.
  int width = 0, height = 0;
  /// Width / height the projection was set up with at start-up (45 degrees, chart at depth 6);
  /// 0 or less means width / height. Only the column reduction needs it.
  double projectionAspect = 0.0;
  /// Reduce a trace to the first, lowest, highest and last point of each pixel column where
  /// more than a few rows fall into one column. The picture stays the same.
  bool reduceColumns = true;
  /// The chart's numbers after all of its lines, just before the traces, so that the backend
  /// draws them together; false writes each beside the lines it labels. No line crosses a
  /// number, so the picture is the same.
  bool labelsAfterLines = true;
  /// When set, the traces are this ring's image (brought up to date for this input before the
  /// frame is built), drawn as textured quads, in place of line strips. Not owned.
  const TraceRing* traceRing = nullptr;
  /// History rows that hold a marker (a moment the user marked): a yellow line across the
  /// chart where each one in view stands, over the grid and under the traces.
  std::vector<std::int32_t> markerRows;

  bool operator==(const SceneInput&) const = default;
};

/// A point in model units.
struct Vertex {
  float x = 0, y = 0, z = 0;
};

/// Texture coordinates of one vertex.
struct TexCoord {
  float s = 0, t = 0;
};

/// The texture coordinate of the dial quad's last corner: after the quad it stays current, and
/// the texel there modulates every shape drawn after it.
inline constexpr TexCoord kDialLastTexCoord{1, 0};

/// How far behind a cube label's plane the eye must be for the cube to hide the label whole: the
/// plane through the cube's centre. The letters stand 0.01 proud of the face and 0.1 deep; from
/// behind that plane, a sight line to a point standing proud crosses the face within
/// 7.8 * 0.01 / 1.01 < 0.08 units of it (7.8: the farthest the eye is from any point of the cube),
/// so letters 0.08 or more inside the face's edges are behind the cube.
inline constexpr float kCubeLabelHiddenBehind = 1.01f;

/// What a drawing command does.
enum class CommandKind : std::uint8_t {
  Clear,             ///< clear the colour and depth buffers
  LoadIdentity,      ///< model-view matrix := identity
  Translate,         ///< values[0..2]
  Rotate,            ///< values[0] degrees about (values[1], values[2], values[3])
  PushMatrix,        ///< save the model-view matrix
  PopMatrix,         ///< restore it
  Viewport,          ///< viewport[0..3]: x, y, width, height in pixels
  Colour,            ///< values[0..3]: r, g, b, a
  BindDialTexture,   ///< bind the dial texture as the 2D texture
  BindTraceTexture,  ///< bind the traces' ring texture (SceneInput::traceRing) as the 2D texture
  Primitive,         ///< `primitive` through vertices [first, first + count)
  RasterPos,         ///< values[0..2]
  BitmapText,        ///< text [first, first + count) through the bitmap glyph lists
  /// Text [first, first + count) as extruded outline glyphs, one after another. values[0] > 0:
  /// the text lies on the face of a solid that hides it from an eye more than values[0] model
  /// units behind the text's plane (its local z = 0), and may be left out then; its glyphs'
  /// back faces, inside the solid, may be left out always.
  OutlineText,
};

/// The GL primitive of a Primitive command.
enum class PrimitiveKind : std::uint8_t { Lines, LineStrip, Quads, Polygon };

/// One drawing command. Vertices and text live in the DrawList that holds the command.
struct DrawCommand {
  CommandKind kind = CommandKind::Clear;
  PrimitiveKind primitive = PrimitiveKind::Lines;
  /// Primitive: whether each vertex has a texture coordinate (texCoords[first + k]).
  bool textured = false;
  /// Primitive: a face of a closed convex solid, wound counter-clockwise seen from outside. Where
  /// it faces away from the eye the solid's other faces cover it, and it may be left out.
  bool solidFace = false;
  std::array<float, 4> values{};
  std::array<int, 4> viewport{};
  /// Primitive: range in DrawList::vertices; BitmapText / OutlineText: range in DrawList::text.
  std::uint32_t first = 0, count = 0;
};

/// A frame as an ordered list of commands plus the vertices and text they refer to. Reuse one
/// list from frame to frame: building into it keeps its capacity, so a frame allocates nothing
/// once the list has grown to the largest frame.
struct DrawList {
  std::vector<DrawCommand> commands;
  std::vector<Vertex> vertices;
  /// Parallel to `vertices`; only the entries of textured primitives mean anything.
  std::vector<TexCoord> texCoords;
  std::string text;
  /// Working storage of the column reduction: the first row of each pixel column's run.
  std::vector<std::int32_t> columnStarts;

  void Clear();
  std::span<const Vertex> VerticesOf(const DrawCommand& c) const {
    return {vertices.data() + c.first, c.count};
  }
  std::span<const TexCoord> TexCoordsOf(const DrawCommand& c) const {
    return {texCoords.data() + c.first, c.count};
  }
  std::string_view TextOf(const DrawCommand& c) const { return {text.data() + c.first, c.count}; }
};

/// The heading readout as a number of degrees: blanks around it, an optional sign, digits with
/// at most one `decimalSeparator`, an optional exponent. False when the text is not such a
/// number (the frame then ends black).
bool ParseHeading(std::string_view text, char decimalSeparator, double& degrees);

/// The number at the start of a caption from its third character on: blanks skipped, "." as
/// the decimal point, reading stops at the first character that cannot continue the number;
/// 0 when there is none.
double CaptionValue(std::string_view caption);

/// Builds one frame into `out` (cleared first): the frame set-up, the compass dial and the
/// attitude cube at the right, then the strip chart over the whole surface.
void DrawGLScene(const SceneInput& in, DrawList& out);

/// The same into a new list.
DrawList DrawGLScene(const SceneInput& in);

}  // namespace tolvane::render
