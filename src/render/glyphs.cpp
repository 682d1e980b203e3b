// Glyph bitmaps and outlines of the label font, and the outline tessellation.
#include "render/glyphs.h"

#include <GL/glu.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <deque>
#include <memory>

namespace tolvane::render {

namespace {

/// Pixel size the outlines are taken at before scaling to 1 em: large, so that Qt's curve
/// flattening (about half a unit) is finer than 1/2000 em.
constexpr double kOutlinePixelSize = 1024;

/// What the tessellator's callbacks collect.
struct TessState {
  std::vector<Triangle> triangles;
  std::vector<QPointF> corners;              ///< of the triangle being assembled
  std::deque<std::array<GLdouble, 3>> made;  ///< vertices the combine callback makes
};

void GLAPIENTRY TessBegin(GLenum, void*) {}
void GLAPIENTRY TessEdgeFlag(GLboolean, void*) {}  // its presence makes the output triangles only
void GLAPIENTRY TessEnd(void*) {}

void GLAPIENTRY TessVertex(void* vertex, void* data) {
  auto* state = static_cast<TessState*>(data);
  const auto* v = static_cast<const GLdouble*>(vertex);
  state->corners.emplace_back(v[0], v[1]);
  if (state->corners.size() == 3) {
    state->triangles.push_back({state->corners[0], state->corners[1], state->corners[2]});
    state->corners.clear();
  }
}

void GLAPIENTRY TessCombine(GLdouble coords[3], void* [4], GLfloat[4], void** out, void* data) {
  auto* state = static_cast<TessState*>(data);
  state->made.push_back({coords[0], coords[1], coords[2]});
  *out = state->made.back().data();
}

struct TessDeleter {
  void operator()(GLUtesselator* t) const { gluDeleteTess(t); }
};

}  // namespace

QFont LabelFont() {
  QFont font;
  font.setFamilies({QStringLiteral("Comic Sans MS"), QStringLiteral("Comic Neue")});
  font.setPixelSize(kLabelFontPixels);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

bool GlyphBitmap::Lit(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
  const int stride = (width + 7) / 8;
  return (bits[static_cast<std::size_t>(y * stride + x / 8)] >> (7 - x % 8)) & 1;
}

GlyphBitmap RenderGlyphBitmap(const QFont& font, char c) {
  QFont aliased = font;
  aliased.setStyleStrategy(QFont::NoAntialias);
  const QFontMetrics metrics(aliased);
  const QString text(QChar::fromLatin1(c));

  GlyphBitmap glyph;
  glyph.advance = static_cast<float>(metrics.horizontalAdvance(text));

  // Draw on a canvas with room on every side, then keep the lit pixels' bounding box.
  const int margin = 2 * (metrics.height() + metrics.maxWidth());
  const QPoint origin(margin, margin);
  QImage canvas(2 * margin, 2 * margin, QImage::Format_RGB32);
  canvas.fill(Qt::black);
  {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setFont(aliased);
    painter.setPen(Qt::white);
    painter.drawText(origin, text);
  }
  QRect lit;
  for (int y = 0; y < canvas.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
    for (int x = 0; x < canvas.width(); ++x) {
      if (qGreen(row[x]) >= 128) lit |= QRect(x, y, 1, 1);
    }
  }
  if (lit.isEmpty()) return glyph;

  glyph.width = lit.width();
  glyph.height = lit.height();
  glyph.xOrigin = static_cast<float>(origin.x() - lit.left());
  glyph.yOrigin = static_cast<float>(lit.bottom() + 1 - origin.y());
  const int stride = (glyph.width + 7) / 8;
  glyph.bits.assign(static_cast<std::size_t>(stride * glyph.height), 0);
  for (int row = 0; row < glyph.height; ++row) {
    const int y = lit.bottom() - row;  // bottom-up
    const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
    for (int col = 0; col < glyph.width; ++col) {
      if (qGreen(line[lit.left() + col]) >= 128) {
        glyph.bits[static_cast<std::size_t>(row * stride + col / 8)] |=
            static_cast<std::uint8_t>(0x80 >> (col % 8));
      }
    }
  }
  return glyph;
}

GlyphOutline OutlineOf(const QFont& font, char c) {
  QRawFont raw = QRawFont::fromFont(font);
  raw.setPixelSize(kOutlinePixelSize);
  GlyphOutline outline;
  const QList<quint32> indexes = raw.glyphIndexesForString(QString(QChar::fromLatin1(c)));
  if (indexes.size() != 1) return outline;
  const QList<QPointF> advances = raw.advancesForGlyphIndexes(indexes);
  outline.advance = advances.value(0).x() / kOutlinePixelSize;

  // Qt's glyph paths run y down in pixels; the model runs y up in em units.
  // Flattened at the large pixel size, where Qt's tolerance is fine, then scaled.
  for (QPolygonF polygon : raw.pathForGlyph(indexes[0]).toSubpathPolygons()) {
    if (polygon.size() > 1 && polygon.front() == polygon.back()) polygon.removeLast();
    if (polygon.size() < 3) continue;
    auto& contour = outline.contours.emplace_back();
    contour.reserve(static_cast<std::size_t>(polygon.size()));
    for (const QPointF& p : polygon) {
      contour.emplace_back(p.x() / kOutlinePixelSize, -p.y() / kOutlinePixelSize);
    }
  }
  return outline;
}

std::vector<Triangle> TessellateOutline(const GlyphOutline& outline) {
  TessState state;
  const std::unique_ptr<GLUtesselator, TessDeleter> tess(gluNewTess());
  using Callback = _GLUfuncptr;
  gluTessCallback(tess.get(), GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(TessBegin));
  gluTessCallback(tess.get(), GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(TessEdgeFlag));
  gluTessCallback(tess.get(), GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(TessVertex));
  gluTessCallback(tess.get(), GLU_TESS_END_DATA, reinterpret_cast<Callback>(TessEnd));
  gluTessCallback(tess.get(), GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(TessCombine));
  gluTessProperty(tess.get(), GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
  gluTessNormal(tess.get(), 0, 0, 1);

  // The tessellator keeps pointers to the vertices until the polygon ends.
  std::vector<std::vector<std::array<GLdouble, 3>>> vertices;
  vertices.reserve(outline.contours.size());
  for (const auto& contour : outline.contours) {
    auto& list = vertices.emplace_back();
    list.reserve(contour.size());
    for (const QPointF& p : contour) list.push_back({p.x(), p.y(), 0.0});
  }
  gluTessBeginPolygon(tess.get(), &state);
  for (auto& contour : vertices) {
    gluTessBeginContour(tess.get());
    for (auto& v : contour) gluTessVertex(tess.get(), v.data(), v.data());
    gluTessEndContour(tess.get());
  }
  gluTessEndPolygon(tess.get());
  return std::move(state.triangles);
}

}  // namespace tolvane::render
