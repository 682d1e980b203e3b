// DrawGLScene: the attitude view and the strip chart as an ordered list of drawing commands.
#include "render/scene.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <numbers>

#include "chart/trace_selection.h"
#include "render/trace_ring.h"

namespace tolvane::render {

namespace {

/// The translation of the whole frame: the chart lies at z = 0 of it, 6 units from the eye.
constexpr float kSceneDepth = -6.0f;
/// Vertical field of view of the start-up projection, in degrees.
constexpr double kFieldOfViewDegrees = 45.0;
/// Rows per pixel column from which a trace is reduced to four points a column.
constexpr double kMinRowsPerColumn = 4.0;
/// The tables' last row; rows beyond it (and below 0) do not exist.
constexpr std::int64_t kLastTableRow = decode::HistoryTable::kRows - 1;

constexpr float kWhite[3] = {1.0f, 1.0f, 1.0f};
constexpr float kDarkGreen[3] = {0.0f, 0.3f, 0.0f};
constexpr float kMarkerYellow[3] = {1.0f, 0.85f, 0.0f};
constexpr float kRed[3] = {1.0f, 0.0f, 0.0f};

/// Rounds to the nearest whole pixel, halves to even.
int RoundHalfEven(double v) { return static_cast<int>(std::nearbyint(v)); }

struct Face {
  float r, g, b;
  Vertex corners[4];
};

constexpr Face kFaces[6] = {
    {0, 1, 0, {{1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}}},
    {1, 0.5f, 0, {{1, -1, 1}, {-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}}},
    {1, 0, 0, {{1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}, {1, -1, 1}}},
    {1, 1, 0, {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}}},
    {0, 0, 1, {{-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}}},
    {1, 0, 1, {{1, 1, -1}, {1, 1, 1}, {1, -1, 1}, {1, -1, -1}}},
};

struct FaceLabel {
  const char* letters;
  Vertex at;
  float r, g, b;
  /// Degrees about (axisX, axisY, axisZ); 0 means no rotation.
  float angle, axisX, axisY, axisZ;
};

constexpr FaceLabel kFaceLabels[6] = {
    {"Rea", {-0.7f, -0.3f, 1.01f}, 0, 1, 0.5f, 0, 0, 0, 0},
    {"Fro", {0.7f, -0.3f, -1.01f}, 0, 1, 0.5f, 180, 0, 1, 0},
    {"Rig", {1.01f, -0.3f, 0.7f}, 0, 1, 0.5f, 90, 0, 1, 0},
    {"Lef", {-1.01f, -0.3f, -0.7f}, 0, 1, 0.5f, -90, 0, 1, 0},
    {"Bot", {-0.7f, -1.01f, -0.3f}, 0, 1, 0.5f, 90, 1, 0, 0},
    {"Top", {-0.7f, 1.01f, 0.3f}, 0, 0, 0.5f, -90, 1, 0, 0},
};

/// Appends commands, vertices and text to a DrawList.
class Builder {
 public:
  explicit Builder(DrawList& out) : out_(out) {}

  void Add(CommandKind kind, float a = 0, float b = 0, float c = 0, float d = 0) {
    DrawCommand& cmd = out_.commands.emplace_back();
    cmd.kind = kind;
    cmd.values = {a, b, c, d};
  }
  void Viewport(int x, int y, int w, int h) {
    DrawCommand& cmd = out_.commands.emplace_back();
    cmd.kind = CommandKind::Viewport;
    cmd.viewport = {x, y, w, h};
  }
  void Colour(const float (&rgb)[3], float a = 1.0f) {
    Add(CommandKind::Colour, rgb[0], rgb[1], rgb[2], a);
  }
  void Colour(float r, float g, float b, float a = 1.0f) { Add(CommandKind::Colour, r, g, b, a); }

  /// Starts a primitive; its vertices are the ones appended until the next command.
  DrawCommand& BeginPrimitive(PrimitiveKind kind, bool textured = false) {
    DrawCommand& cmd = out_.commands.emplace_back();
    cmd.kind = CommandKind::Primitive;
    cmd.primitive = kind;
    cmd.textured = textured;
    cmd.first = static_cast<std::uint32_t>(out_.vertices.size());
    return cmd;
  }
  void Primitive(PrimitiveKind kind, std::initializer_list<Vertex> vertices) {
    DrawCommand& cmd = BeginPrimitive(kind);
    for (const Vertex& v : vertices) out_.vertices.push_back(v);
    cmd.count = static_cast<std::uint32_t>(vertices.size());
  }
  void Line(const float (&rgb)[3], float x1, float y1, float x2, float y2) {
    Colour(rgb);
    Primitive(PrimitiveKind::Lines, {{x1, y1, 0}, {x2, y2, 0}});
  }

  void Text(CommandKind kind, std::string_view text) {
    DrawCommand& cmd = out_.commands.emplace_back();
    cmd.kind = kind;
    cmd.first = static_cast<std::uint32_t>(out_.text.size());
    cmd.count = static_cast<std::uint32_t>(text.size());
    out_.text.append(text);
  }

  /// A bitmap label: transform saved, raster position, the characters, transform restored.
  /// While labels are held back, it is kept until EmitHeldLabels.
  void Label(const float (&rgb)[3], float x, float y, std::string_view text) {
    if (holdLabels_) {
      held_.push_back({{rgb[0], rgb[1], rgb[2]}, x, y, std::string(text)});
      return;
    }
    Colour(rgb);
    Add(CommandKind::PushMatrix);
    Add(CommandKind::RasterPos, x, y, 0);
    Text(CommandKind::BitmapText, text);
    Add(CommandKind::PopMatrix);
  }

  void HoldLabels(bool hold) { holdLabels_ = hold; }
  /// The labels held back, in the order they came, and labels no longer held.
  void EmitHeldLabels() {
    holdLabels_ = false;
    for (const HeldLabel& l : held_) Label(l.rgb, l.x, l.y, l.text);
    held_.clear();
  }

  DrawList& out() { return out_; }

 private:
  struct HeldLabel {
    float rgb[3];
    float x, y;
    std::string text;
  };
  DrawList& out_;
  bool holdLabels_ = false;
  std::vector<HeldLabel> held_;
};

/// Decimal digits of a non-negative number, into `buffer`.
std::string_view Digits(std::int64_t value, char (&buffer)[24]) {
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return {buffer, static_cast<std::size_t>(result.ptr - buffer)};
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void DrawDial(Builder& b, const SceneInput& in, float heading) {
  const double w = in.width, h = in.height;
  b.Add(CommandKind::PushMatrix);
  b.Viewport(RoundHalfEven(w * 5.85 / 10), RoundHalfEven(h * 5.48 / 10), RoundHalfEven(w * 6 / 10),
             RoundHalfEven(h * 6 / 10));
  b.Add(CommandKind::BindDialTexture);
  b.Colour(kWhite);
  DrawCommand& quad = b.BeginPrimitive(PrimitiveKind::Quads, /*textured=*/true);
  DrawList& out = b.out();
  const Vertex corners[4] = {{1, 1, 0.99f}, {-1, 1, 0.99f}, {-1, -1, 0.99f}, {1, -1, 0.99f}};
  const TexCoord coords[4] = {{1, 1}, {0, 1}, {0, 0}, kDialLastTexCoord};
  out.texCoords.resize(out.vertices.size());
  for (int k = 0; k < 4; ++k) {
    out.vertices.push_back(corners[k]);
    out.texCoords.push_back(coords[k]);
  }
  quad.count = 4;

  b.Add(CommandKind::Translate, 0, 0, 1.0f);
  b.Colour(0.3f, 0.5f, 1.0f);
  b.Add(CommandKind::Rotate, heading, 0, 0, 1);
  b.Primitive(
      PrimitiveKind::Polygon,
      {{0, 0.64f, 0}, {0.1f, 0.58f, 0}, {0.1f, -0.42f, 0}, {-0.1f, -0.42f, 0}, {-0.1f, 0.58f, 0}});
  b.Primitive(PrimitiveKind::Polygon,
              {{0.1f, 0.18f, 0}, {0.6f, -0.12f, 0}, {0.6f, -0.26f, 0}, {0.1f, -0.12f, 0}});
  b.Primitive(PrimitiveKind::Polygon,
              {{-0.1f, 0.18f, 0}, {-0.6f, -0.12f, 0}, {-0.6f, -0.26f, 0}, {-0.1f, -0.12f, 0}});
  b.Primitive(PrimitiveKind::Polygon, {{0.1f, -0.42f, 0},
                                       {0.2f, -0.52f, 0},
                                       {0.2f, -0.58f, 0},
                                       {0, -0.52f, 0},
                                       {0, -0.52f, 0},
                                       {-0.2f, -0.58f, 0},
                                       {-0.2f, -0.52f, 0},
                                       {-0.1f, -0.42f, 0}});
  b.Add(CommandKind::PopMatrix);
}

void DrawCube(Builder& b, const SceneInput& in) {
  // The cube turns by the angles the readouts show: raw 0.01 degree, negated.
  float angle[3];
  for (int axis = 0; axis < 3; ++axis) {
    angle[axis] = -static_cast<float>(CaptionValue(in.imuCaptions[axis]) / 100.0);
  }
  const double w = in.width, h = in.height;
  b.Add(CommandKind::PushMatrix);
  b.Add(CommandKind::Rotate, angle[1], 1, 0, 0);
  b.Add(CommandKind::Rotate, angle[2], 0, 1, 0);
  b.Add(CommandKind::Rotate, angle[0], 0, 0, 1);
  b.Viewport(RoundHalfEven(w * 4.85 / 10), RoundHalfEven(-h / 10), RoundHalfEven(w * 8 / 10),
             RoundHalfEven(h * 8 / 10));
  for (const Face& face : kFaces) {
    b.Colour(face.r, face.g, face.b);
    b.Primitive(PrimitiveKind::Quads,
                {face.corners[0], face.corners[1], face.corners[2], face.corners[3]});
    b.out().commands.back().solidFace = true;
  }
  for (const FaceLabel& label : kFaceLabels) {
    b.Add(CommandKind::PushMatrix);
    b.Add(CommandKind::Translate, label.at.x, label.at.y, label.at.z);
    b.Colour(label.r, label.g, label.b);
    if (label.angle != 0) {
      b.Add(CommandKind::Rotate, label.angle, label.axisX, label.axisY, label.axisZ);
    }
    b.Text(CommandKind::OutlineText, label.letters);
    b.out().commands.back().values[0] = kCubeLabelHiddenBehind;
    b.Add(CommandKind::PopMatrix);
  }
  b.Add(CommandKind::PopMatrix);
}

void DrawValueGrid(Builder& b, std::int32_t valueScale) {
  for (int i = 0; i <= 23; ++i) {
    const float y = static_cast<float>(i / 10.0);
    if (i % 3 == 0) {
      b.Line(kWhite, -5.5f, y, -5.4f, y);
      b.Line(kWhite, -5.5f, -y, -5.4f, -y);
    }
    if (i % 6 == 0) {
      const auto v = static_cast<std::int64_t>(std::nearbyint(i * double(valueScale) * 200 / 6));
      char buffer[24];
      const std::string_view digits = Digits(v, buffer);
      const auto n = static_cast<double>(digits.size());
      const auto x = static_cast<float>(-5.73 + 0.06 * (4 - n));
      b.Label(kWhite, x, static_cast<float>(i / 10.0 + 0.02), digits);
      char negative[25] = {'-'};
      std::copy(digits.begin(), digits.end(), negative + 1);
      b.Label(kWhite, x, static_cast<float>(-i / 10.0 + 0.02),
              std::string_view(negative, digits.size() + 1));
      b.Line(kDarkGreen, 3, y, -5.4f, y);
      b.Line(kDarkGreen, 3, -y, -5.4f, -y);
      b.Line(kWhite, -5.6f, y, -5.4f, y);
      b.Line(kWhite, -5.6f, -y, -5.4f, -y);
    }
  }
}

void DrawTimeAxis(Builder& b, std::int64_t first, std::int64_t sampleIndex,
                  std::int64_t timeScale) {
  const std::int64_t major = 6 * timeScale, minor = 3 * timeScale;
  const double rowsPerUnit = 10.0 * static_cast<double>(timeScale);
  std::int64_t k = first;
  while (k <= sampleIndex - 150) {
    const auto x = static_cast<float>(3 + static_cast<double>(k - sampleIndex) / rowsPerUnit);
    if (k % major == 0) {
      b.Line(kDarkGreen, x, 2.3f, x, -2.3f);
      b.Line(kWhite, x, -2.3f, x, -2.45f);
      char buffer[24];
      b.Label(kWhite, x + 0.02f, -2.45f, Digits(k, buffer));
      k += 150;
    } else if (k % minor == 0) {
      b.Line(kWhite, x, -2.3f, x, -2.34f);
      k += 150;
    } else {
      ++k;
    }
  }
}

/// A yellow line across the chart at each marked row in view, where the row's samples stand.
void DrawMarkerRows(Builder& b, const SceneInput& in, std::int64_t first,
                    std::int64_t sampleIndex) {
  const double rowsPerUnit = 10.0 * static_cast<double>(in.view.timeScale);
  for (const std::int32_t row : in.markerRows) {
    // Row J of the chart shows the tables' row J + scrollOffset.
    const std::int64_t j = row - in.view.scrollOffset;
    if (j < first || j >= sampleIndex) continue;
    const auto x = static_cast<float>(2.96 + static_cast<double>(j - sampleIndex) / rowsPerUnit);
    b.Line(kMarkerYellow, x, 2.3f, x, -2.3f);
  }
}

/// Splits rows [jBegin, jEnd) into runs of rows whose trace points fall into one pixel column
/// of the surface; out holds the first row of each run and then jEnd.
void ColumnRuns(const SceneInput& in, std::int64_t jBegin, std::int64_t jEnd,
                std::int64_t sampleIndex, double rowsPerUnit, std::vector<std::int32_t>& out) {
  out.clear();
  const double aspect = in.projectionAspect > 0
                            ? in.projectionAspect
                            : static_cast<double>(in.width) / std::max(in.height, 1);
  // The x row of the start-up projection, as GL holds it (single precision); a point of the
  // chart is at eye depth 6, so its window x is (p00 * x / 6 + 1) * W / 2.
  const auto p00 =
      static_cast<float>(1.0 / std::tan(kFieldOfViewDegrees / 2 * std::numbers::pi / 180) / aspect);
  const float halfWidth = static_cast<float>(in.width) * 0.5f;
  long previous = 0;
  for (std::int64_t j = jBegin; j < jEnd; ++j) {
    const auto x = static_cast<float>(2.96 + static_cast<double>(j - sampleIndex) / rowsPerUnit);
    const float windowX = (p00 * x / -kSceneDepth + 1.0f) * halfWidth;
    const long column = std::lround(std::floor(windowX));
    if (j == jBegin || column != previous) out.push_back(static_cast<std::int32_t>(j));
    previous = column;
  }
  out.push_back(static_cast<std::int32_t>(jEnd));
}

void DrawTraces(Builder& b, const SceneInput& in, std::int64_t first, std::int64_t sampleIndex) {
  const decode::SampleHistory& history = *in.history;
  const std::int64_t offset = in.view.scrollOffset;
  const double rowsPerUnit = 10.0 * static_cast<double>(in.view.timeScale);
  // Rows J whose J + scrollOffset lies outside the tables are never read: the strips end there.
  const std::int64_t jBegin = std::max(first, -offset);
  const std::int64_t jEnd = std::max(jBegin, std::min(sampleIndex, kLastTableRow - offset + 1));

  DrawList& out = b.out();
  bool reduce = false;
  if (in.reduceColumns && in.width > 0 && jEnd - jBegin > 4) {
    const double aspect = in.projectionAspect > 0
                              ? in.projectionAspect
                              : static_cast<double>(in.width) / std::max(in.height, 1);
    const double pixelsPerUnit = 1.0 / std::tan(kFieldOfViewDegrees / 2 * std::numbers::pi / 180) /
                                 aspect / -kSceneDepth * in.width / 2;
    reduce = rowsPerUnit / pixelsPerUnit >= kMinRowsPerColumn;
  }
  if (reduce) ColumnRuns(in, jBegin, jEnd, sampleIndex, rowsPerUnit, out.columnStarts);

  const decode::HistoryTable* tables[3] = {&history.histX, &history.histY, &history.histZ};
  for (int g = 0; g < 4; ++g) {
    const double valueDivisor =
        static_cast<double>(in.decayFactor[g]) * 1000.0 * static_cast<double>(in.view.valueScale);
    for (int axis = 0; axis < 3; ++axis) {
      if (!chart::TraceShown(in.groupShown[g], in.axisShown[g][axis])) continue;
      const Rgb c = SplitColor(in.axisColour[g][axis]);
      b.Colour(c.r, c.g, c.b);
      DrawCommand& strip = b.BeginPrimitive(PrimitiveKind::LineStrip);
      const std::size_t start = out.vertices.size();
      const decode::HistoryTable& table = *tables[axis];
      auto yOf = [&](std::int64_t j) {
        return static_cast<float>(3.0 * table(g, static_cast<int>(j + offset)) / valueDivisor);
      };
      auto point = [&](std::int64_t j) {
        return Vertex{static_cast<float>(2.96 + static_cast<double>(j - sampleIndex) / rowsPerUnit),
                      yOf(j), 0.0f};
      };
      if (!reduce) {
        out.vertices.resize(start + static_cast<std::size_t>(jEnd - jBegin));
        Vertex* v = out.vertices.data() + start;
        for (std::int64_t j = jBegin; j < jEnd; ++j) *v++ = point(j);
      } else {
        const std::vector<std::int32_t>& runs = out.columnStarts;
        for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
          KeepColumnRows(runs[r], runs[r + 1], yOf,
                         [&](std::int64_t j) { out.vertices.push_back(point(j)); });
        }
      }
      strip.count = static_cast<std::uint32_t>(out.vertices.size() - start);
    }
  }
}

/// The traces as the ring's image: one textured quad at the chart's depth per piece, each texel
/// on its own pixel of the surface.
void DrawTraceRing(Builder& b, const SceneInput& in) {
  const TraceRing& ring = *in.traceRing;
  if (ring.pieces().empty() || ring.width() <= 0 || ring.height() <= 0) return;
  const double aspect = in.projectionAspect > 0
                            ? in.projectionAspect
                            : static_cast<double>(in.width) / std::max(in.height, 1);
  const double f = 1.0 / std::tan(kFieldOfViewDegrees / 2 * std::numbers::pi / 180);
  const double p00 = static_cast<float>(f / aspect), p11 = static_cast<float>(f);
  auto modelX = [&](int x) {
    return static_cast<float>((2.0 * x / in.width - 1) * -kSceneDepth / p00);
  };
  auto modelY = [&](int y) {
    return static_cast<float>((2.0 * y / in.height - 1) * -kSceneDepth / p11);
  };
  b.Add(CommandKind::BindTraceTexture);
  b.Colour(kWhite);
  DrawCommand& quads = b.BeginPrimitive(PrimitiveKind::Quads, /*textured=*/true);
  DrawList& out = b.out();
  out.texCoords.resize(out.vertices.size());
  const auto ringWidth = static_cast<float>(ring.width());
  const auto ringHeight = static_cast<float>(ring.height());
  for (const TraceRing::Piece& piece : ring.pieces()) {
    const float x0 = modelX(piece.screenX), x1 = modelX(piece.screenX + piece.count);
    const float bottom = modelY(piece.bottom), top = modelY(piece.top);
    const float s0 = static_cast<float>(piece.ringX) / ringWidth;
    const float s1 = static_cast<float>(piece.ringX + piece.count) / ringWidth;
    const float t0 = static_cast<float>(piece.bottom) / ringHeight;
    const float t1 = static_cast<float>(piece.top) / ringHeight;
    const Vertex corners[4] = {{x1, top, 0}, {x0, top, 0}, {x0, bottom, 0}, {x1, bottom, 0}};
    const TexCoord coords[4] = {{s1, t1}, {s0, t1}, {s0, t0}, {s1, t0}};
    for (int k = 0; k < 4; ++k) {
      out.vertices.push_back(corners[k]);
      out.texCoords.push_back(coords[k]);
    }
  }
  quads.count = static_cast<std::uint32_t>(4 * ring.pieces().size());
}

void DrawChart(Builder& b, const SceneInput& in) {
  b.Viewport(0, 0, in.width, in.height);
  b.HoldLabels(in.labelsAfterLines);
  DrawValueGrid(b, in.view.valueScale);
  b.Line(kWhite, -5.4f, -2.3f, -5.4f, 2.3f);
  b.Line(kWhite, -5.4f, -2.3f, 3, -2.3f);
  b.Line(kRed, -5.4f, 0, 3, 0);

  const std::int64_t sampleIndex = in.history ? in.history->sampleIndex : 0;
  const std::int64_t timeScale = in.view.timeScale;
  const std::int64_t span = 84 * timeScale;
  const std::int64_t first = sampleIndex > span ? sampleIndex - span : 0;

  if (in.view.dragging) {
    const float p = static_cast<float>(in.view.pointerX / 200.0 - 5);
    const float s = static_cast<float>(in.view.dragStartX / 200.0 - 5);
    b.Colour(0, 0, 1, 0.6f);
    b.Primitive(PrimitiveKind::Quads, {{p, -4, -1}, {s, -4, -1}, {s, 4, -1}, {p, 4, -1}});
  }
  DrawTimeAxis(b, first, sampleIndex, timeScale);
  DrawMarkerRows(b, in, first, sampleIndex);
  b.EmitHeldLabels();
  if (in.history && in.traceRing) {
    DrawTraceRing(b, in);
  } else if (in.history) {
    DrawTraces(b, in, first, sampleIndex);
  }
}

}  // namespace

Rgb SplitColor(std::int32_t colour) {
  Rgb rgb;
  std::int64_t c = colour;
  if (c > 65535) {
    rgb.b = static_cast<float>(static_cast<double>(c / 65536) / 255.0);
    c %= 65536;
  }
  if (c >= 256) {
    rgb.g = static_cast<float>(static_cast<double>(c / 256) / 255.0);
    c %= 256;
  }
  if (c > 0) rgb.r = static_cast<float>(static_cast<double>(c) / 255.0);
  return rgb;
}

void DrawList::Clear() {
  commands.clear();
  vertices.clear();
  texCoords.clear();
  text.clear();
}

bool ParseHeading(std::string_view text, char decimalSeparator, double& degrees) {
  std::size_t i = 0, n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  while (n > i && IsBlank(text[n - 1])) --n;
  std::string normal;
  if (i < n && (text[i] == '+' || text[i] == '-')) normal.push_back(text[i++]);
  std::size_t mantissaDigits = 0;
  while (i < n && IsDigit(text[i])) normal.push_back(text[i++]), ++mantissaDigits;
  if (i < n && text[i] == decimalSeparator) {
    normal.push_back('.');
    ++i;
    while (i < n && IsDigit(text[i])) normal.push_back(text[i++]), ++mantissaDigits;
  }
  if (mantissaDigits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    normal.push_back('e');
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) normal.push_back(text[i++]);
    std::size_t exponentDigits = 0;
    while (i < n && IsDigit(text[i])) normal.push_back(text[i++]), ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  if (i != n) return false;
  char* end = nullptr;
  const double value = std::strtod(normal.c_str(), &end);
  if (!std::isfinite(value)) return false;
  degrees = value;
  return true;
}

double CaptionValue(std::string_view caption) {
  if (caption.size() <= 2) return 0.0;
  const std::string_view rest = caption.substr(2);
  std::string number;
  bool point = false, digits = false;
  for (char c : rest) {
    if (IsBlank(c)) continue;
    if (number.empty() && (c == '+' || c == '-')) {
      number.push_back(c);
    } else if (IsDigit(c)) {
      number.push_back(c);
      digits = true;
    } else if (c == '.' && !point) {
      number.push_back(c);
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return 0.0;
  return std::strtod(number.c_str(), nullptr);
}

void DrawGLScene(const SceneInput& in, DrawList& out) {
  out.Clear();
  Builder b(out);
  b.Add(CommandKind::Clear);
  b.Add(CommandKind::LoadIdentity);
  b.Add(CommandKind::Translate, 0, 0, kSceneDepth);
  double heading = 0;
  if (!ParseHeading(in.headingText, in.decimalSeparator, heading)) return;  // a black frame
  DrawDial(b, in, -static_cast<float>(heading));
  DrawCube(b, in);
  DrawChart(b, in);
}

DrawList DrawGLScene(const SceneInput& in) {
  DrawList out;
  DrawGLScene(in, out);
  return out;
}

}  // namespace tolvane::render
