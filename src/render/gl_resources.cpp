// The start-up GL steps: fixed state, projection, dial texture, bitmap and outline glyph lists.
#include "render/gl_resources.h"

#include <GL/glu.h>

#include <cmath>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "render/glyph_atlas.h"
#include "render/glyphs.h"

namespace tolvane::render {

namespace {

/// The area enclosed by a glyph's contours, each counted with the sign of its direction
/// (positive counter-clockwise, y up), in em units squared.
double SignedArea(const GlyphOutline& outline) {
  double twice = 0;
  for (const auto& contour : outline.contours) {
    for (std::size_t k = 0; k < contour.size(); ++k) {
      const QPointF& a = contour[k];
      const QPointF& b = contour[(k + 1) % contour.size()];
      twice += a.x() * b.y() - b.x() * a.y();
    }
  }
  return twice / 2;
}

/// One outline glyph into the list being compiled: front face at z 0, back face at z -depth,
/// the sides joining them along every contour, then the move to the next glyph's origin.
void CompileOutlineGlyph(const std::vector<Triangle>& triangles, const GlyphOutline& outline,
                         float depth, bool backFace = true) {
  glBegin(GL_TRIANGLES);
  for (const Triangle& t : triangles) {
    for (const QPointF& p : t) glVertex3d(p.x(), p.y(), 0.0);
  }
  // The back face, wound the other way so that it faces -z.
  if (backFace) {
    for (const Triangle& t : triangles) {
      for (int k = 2; k >= 0; --k) glVertex3d(t[k].x(), t[k].y(), -depth);
    }
  }
  glEnd();
  // On a solid's face (no back face) the sides are drawn only where they face the eye. Each
  // side's front faces the side of its contour that is left open, whichever way the contour
  // runs: crossing a contour from its right to its left adds one to the winding number, so with
  // the glyph's area filled at winding +1 the open side is always on the right (the quad strip's
  // counter-clockwise side), at -1 always on the left. A side seen from behind is seen through
  // the letter, whose front face or nearer sides cover it in the same colour, so no pixel changes.
  if (!backFace) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(SignedArea(outline) >= 0 ? GL_CCW : GL_CW);
  }
  for (const auto& contour : outline.contours) {
    glBegin(GL_QUAD_STRIP);
    for (std::size_t k = 0; k <= contour.size(); ++k) {
      const QPointF& p = contour[k % contour.size()];
      glVertex3d(p.x(), p.y(), 0.0);
      glVertex3d(p.x(), p.y(), -depth);
    }
    glEnd();
  }
  if (!backFace) {
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
  }
  glTranslated(outline.advance, 0.0, 0.0);
}

}  // namespace

GLResources::FacedGlyph FacedGlyphOf(const std::vector<Triangle>& triangles,
                                     const GlyphOutline& outline, float depth) {
  GLResources::FacedGlyph glyph;
  glyph.advance = outline.advance;
  std::map<std::tuple<GLfloat, GLfloat, GLfloat>, GLuint> index;
  auto corner = [&](const QPointF& p, double z) {
    // The corner as glVertex3d gives it to GL.
    const std::array<GLfloat, 3> v = {static_cast<GLfloat>(p.x()), static_cast<GLfloat>(p.y()),
                                      static_cast<GLfloat>(z)};
    const auto [at, added] =
        index.try_emplace({v[0], v[1], v[2]}, static_cast<GLuint>(glyph.vertices.size()));
    if (added) glyph.vertices.push_back(v);
    glyph.indices.push_back(at->second);
  };
  for (const Triangle& t : triangles) {
    // Facing +z, as the eye sees it from in front.
    const double twice = (t[1].x() - t[0].x()) * (t[2].y() - t[0].y()) -
                         (t[2].x() - t[0].x()) * (t[1].y() - t[0].y());
    if (twice >= 0) {
      for (const QPointF& p : t) corner(p, 0.0);
    } else {
      for (int k = 2; k >= 0; --k) corner(t[static_cast<std::size_t>(k)], 0.0);
    }
  }
  const bool clockwise = SignedArea(outline) < 0;
  const double back = -static_cast<double>(depth);
  for (const auto& contour : outline.contours) {
    for (std::size_t k = 0; k < contour.size(); ++k) {
      const QPointF& a = contour[k];
      const QPointF& b = contour[(k + 1) % contour.size()];
      const std::array<std::pair<const QPointF*, double>, 6> split = {
          {{&b, 0.0}, {&a, 0.0}, {&b, back}, {&a, 0.0}, {&a, back}, {&b, back}}};
      for (int i = 0; i < 6; ++i) {
        // Reversed: the same two triangles, each corner order turned round.
        const auto& [p, z] = split[static_cast<std::size_t>(clockwise ? i / 3 * 3 + 2 - i % 3 : i)];
        corner(*p, z);
      }
    }
  }
  return glyph;
}

void InitGL() {
  glShadeModel(GL_SMOOTH);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClearDepth(1.0);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
}

void ResizeGLScene(int width, int height) {
  if (height == 0) height = 1;
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(45.0, static_cast<double>(width) / static_cast<double>(height), 0.1, 100.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void SetupGLResources(GLResources& resources, const QImage& pict) {
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glGenTextures(1, &resources.dialTexture);
  glBindTexture(GL_TEXTURE_2D, resources.dialTexture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  resources.dialTexels = LoadDialTexture(pict);
  resources.dialWidth = pict.width();
  resources.dialHeight = pict.height();
}

std::array<std::uint8_t, 3> DialTexelAt(const GLResources& resources, float s, float t) {
  const int w = resources.dialWidth, h = resources.dialHeight;
  if (w <= 0 || h <= 0 || resources.dialTexels.size() < static_cast<std::size_t>(w) * h * 3) {
    return {255, 255, 255};
  }
  // GL's linear filter: the four texels around (s * w - 0.5, t * h - 0.5), wrapped.
  const double u = static_cast<double>(s) * w - 0.5, v = static_cast<double>(t) * h - 0.5;
  const double u0 = std::floor(u), v0 = std::floor(v);
  const double a = u - u0, b = v - v0;
  const auto wrap = [](double i, int n) { return ((static_cast<long>(i) % n) + n) % n; };
  const long i0 = wrap(u0, w), i1 = wrap(u0 + 1, w), j0 = wrap(v0, h), j1 = wrap(v0 + 1, h);
  const auto texel = [&](long i, long j, int c) {
    return static_cast<double>(resources.dialTexels[static_cast<std::size_t>((j * w + i) * 3 + c)]);
  };
  std::array<std::uint8_t, 3> out{};
  for (int c = 0; c < 3; ++c) {
    const double value = (1 - a) * (1 - b) * texel(i0, j0, c) + a * (1 - b) * texel(i1, j0, c) +
                         (1 - a) * b * texel(i0, j1, c) + a * b * texel(i1, j1, c);
    out[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::lround(value));
  }
  return out;
}

std::vector<std::uint8_t> LoadDialTexture(const QImage& pict) {
  // Tight RGB rows, the picture's bottom row first, so that t = 0 is its bottom edge.
  const QImage rgb = pict.convertToFormat(QImage::Format_RGB888);
  const int width = rgb.width(), height = rgb.height();
  const auto rowBytes = static_cast<std::size_t>(width) * 3;
  std::vector<std::uint8_t> texels(rowBytes * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    const uchar* line = rgb.constScanLine(height - 1 - row);
    std::copy(line, line + rowBytes, texels.begin() + static_cast<std::ptrdiff_t>(row * rowBytes));
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
  return texels;
}

PreparedGlyphs PrepareGlyphs() {
  const QFont font = LabelFont();
  PreparedGlyphs glyphs;
  glyphs.bitmaps.reserve(kGlyphCount);
  glyphs.outlines.reserve(kGlyphCount);
  glyphs.triangles.reserve(kGlyphCount);
  glyphs.faced.reserve(kGlyphCount);
  for (int i = 0; i < kGlyphCount; ++i) {
    const char c = static_cast<char>(kFirstGlyphCode + i);
    glyphs.bitmaps.push_back(RenderGlyphBitmap(font, c));
    const GlyphOutline& outline = glyphs.outlines.emplace_back(OutlineOf(font, c));
    const std::vector<Triangle>& triangles =
        glyphs.triangles.emplace_back(TessellateOutline(outline));
    glyphs.faced.push_back(FacedGlyphOf(triangles, outline, kOutlineGlyphDepth));
  }
  return glyphs;
}

void BuildFontLists(GLResources& resources) { BuildFontLists(resources, PrepareGlyphs()); }

void BuildFontLists(GLResources& resources, PreparedGlyphs glyphs) {
  if (glyphs.bitmaps.size() != kGlyphCount || glyphs.outlines.size() != kGlyphCount ||
      glyphs.triangles.size() != kGlyphCount || glyphs.faced.size() != kGlyphCount) {
    glyphs = PrepareGlyphs();
  }
  resources.fontListBase = glGenLists(kGlyphCount);
  resources.outlineListBase = glGenLists(kGlyphCount);
  resources.facedOutlineListBase = glGenLists(kGlyphCount);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // the bitmaps' rows are packed to the byte
  for (int i = 0; i < kGlyphCount; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const GlyphBitmap& bitmap = glyphs.bitmaps[k];
    glNewList(resources.fontListBase + static_cast<GLuint>(i), GL_COMPILE);
    // A blank glyph still gets a pointer: Mesa fails to store a bitmap whose data is null.
    static constexpr GLubyte kNoBits = 0;
    glBitmap(bitmap.width, bitmap.height, bitmap.xOrigin, bitmap.yOrigin, bitmap.advance, 0.0f,
             bitmap.bits.empty() ? &kNoBits : bitmap.bits.data());
    glEndList();

    const GlyphOutline& outline = glyphs.outlines[k];
    const std::vector<Triangle>& triangles = glyphs.triangles[k];
    resources.outlineAdvance[k] = static_cast<float>(outline.advance);
    glNewList(resources.outlineListBase + static_cast<GLuint>(i), GL_COMPILE);
    CompileOutlineGlyph(triangles, outline, kOutlineGlyphDepth);
    glEndList();
    glNewList(resources.facedOutlineListBase + static_cast<GLuint>(i), GL_COMPILE);
    CompileOutlineGlyph(triangles, outline, kOutlineGlyphDepth, /*backFace=*/false);
    glEndList();
  }
  resources.facedGlyphs = std::move(glyphs.faced);
  BuildGlyphAtlas(resources, glyphs.bitmaps);
  glMatrixMode(GL_MODELVIEW);
}

void DrawOutlineGlyph(const GLResources& resources, char c, bool onSolidFace) {
  const int code = static_cast<unsigned char>(c);
  const GLuint base = onSolidFace ? resources.facedOutlineListBase : resources.outlineListBase;
  if (base == 0 || code < kFirstGlyphCode || code >= kFirstGlyphCode + kGlyphCount) return;
  glCallList(base + static_cast<GLuint>(code - kFirstGlyphCode));
}

void DrawFacedOutlineText(const GLResources& resources, std::string_view letters) {
  if (resources.facedGlyphs.size() != kGlyphCount) {
    for (char letter : letters) DrawOutlineGlyph(resources, letter, /*onSolidFace=*/true);
    return;
  }
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(GL_CCW);
  for (char letter : letters) {
    const int code = static_cast<unsigned char>(letter);
    if (code < kFirstGlyphCode || code >= kFirstGlyphCode + kGlyphCount) continue;
    const GLResources::FacedGlyph& glyph =
        resources.facedGlyphs[static_cast<std::size_t>(code - kFirstGlyphCode)];
    if (!glyph.indices.empty()) {
      glVertexPointer(3, GL_FLOAT, 0, glyph.vertices.data());
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(glyph.indices.size()), GL_UNSIGNED_INT,
                     glyph.indices.data());
    }
    glTranslated(glyph.advance, 0.0, 0.0);
  }
  glDisable(GL_CULL_FACE);
}

void ReleaseGLResources(GLResources& resources) {
  resources.facedGlyphs.clear();
  if (resources.fontListBase != 0) glDeleteLists(resources.fontListBase, kGlyphCount);
  if (resources.outlineListBase != 0) glDeleteLists(resources.outlineListBase, kGlyphCount);
  if (resources.facedOutlineListBase != 0) {
    glDeleteLists(resources.facedOutlineListBase, kGlyphCount);
  }
  resources.facedOutlineListBase = 0;
  if (resources.dialTexture != 0) glDeleteTextures(1, &resources.dialTexture);
  if (resources.traceTexture != 0) glDeleteTextures(1, &resources.traceTexture);
  if (resources.glyphAtlas != 0) glDeleteTextures(1, &resources.glyphAtlas);
  resources.glyphAtlas = 0;
  resources.atlasWidth = resources.atlasHeight = 0;
  resources.traceTexture = 0;
  resources.traceWidth = resources.traceHeight = 0;
  resources.fontListBase = 0;
  resources.outlineListBase = 0;
  resources.dialTexture = 0;
}

}  // namespace tolvane::render
