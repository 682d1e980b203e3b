// The glyph atlas and the batch of bitmap labels drawn from it.
#include "render/glyph_atlas.h"

#include <algorithm>
#include <cmath>

#include "render/gl_resources.h"
#include "render/glyphs.h"

namespace tolvane::render {

namespace {

constexpr int kAtlasWidth = 512;

}  // namespace

void BuildGlyphAtlas(GLResources& resources, const std::vector<GlyphBitmap>& bitmaps) {
  if (bitmaps.size() != kGlyphCount) return;
  // Rows of glyphs with a blank texel between neighbours, so that no quad samples another glyph.
  int x = 0, y = 0, rowHeight = 0;
  for (int i = 0; i < kGlyphCount; ++i) {
    const GlyphBitmap& bitmap = bitmaps[static_cast<std::size_t>(i)];
    if (x + bitmap.width + 1 > kAtlasWidth) {
      x = 0;
      y += rowHeight + 1;
      rowHeight = 0;
    }
    resources.atlasGlyphs[static_cast<std::size_t>(i)] = {
        x, y, bitmap.width, bitmap.height, bitmap.xOrigin, bitmap.yOrigin, bitmap.advance};
    x += bitmap.width + 1;
    rowHeight = std::max(rowHeight, bitmap.height);
  }
  int height = 1;
  while (height < y + rowHeight + 1) height *= 2;
  std::vector<std::uint8_t> texels(static_cast<std::size_t>(kAtlasWidth) * height * 4, 0);
  for (int i = 0; i < kGlyphCount; ++i) {
    const AtlasGlyph& g = resources.atlasGlyphs[static_cast<std::size_t>(i)];
    for (int row = 0; row < g.height; ++row) {
      for (int col = 0; col < g.width; ++col) {
        if (!bitmaps[static_cast<std::size_t>(i)].Lit(col, row)) continue;
        const auto at = (static_cast<std::size_t>(g.y + row) * kAtlasWidth + g.x + col) * 4;
        std::fill_n(texels.begin() + static_cast<std::ptrdiff_t>(at), 4, std::uint8_t{255});
      }
    }
  }
  if (resources.glyphAtlas == 0) glGenTextures(1, &resources.glyphAtlas);
  glBindTexture(GL_TEXTURE_2D, resources.glyphAtlas);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kAtlasWidth, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               texels.data());
  resources.atlasWidth = kAtlasWidth;
  resources.atlasHeight = height;
  glBindTexture(GL_TEXTURE_2D, resources.dialTexture);
}

void LabelBatch::Add(std::string_view text, const GLResources& resources) {
  GLboolean valid = GL_FALSE;
  glGetBooleanv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
  if (!valid || resources.atlasWidth <= 0 || resources.atlasHeight <= 0) return;
  GLfloat position[4], colour[4];
  glGetFloatv(GL_CURRENT_RASTER_POSITION, position);
  glGetFloatv(GL_CURRENT_RASTER_COLOR, colour);
  // The depth as a model z under the batch's orthographic projection, which maps it back to
  // exactly the raster position's window depth.
  const float z = -(position[2] * 2.0f - 1.0f);
  const auto width = static_cast<float>(resources.atlasWidth);
  const auto height = static_cast<float>(resources.atlasHeight);
  // glBitmap's own rounding: the raster position plus a small epsilon, less the origin, floored.
  constexpr float kEpsilon = 0.0001f;
  float x = position[0];
  for (const char c : text) {
    const int code = static_cast<unsigned char>(c) - kFirstGlyphCode;
    if (code < 0 || code >= kGlyphCount) continue;  // no list of that code: nothing drawn
    const AtlasGlyph& g = resources.atlasGlyphs[static_cast<std::size_t>(code)];
    if (g.width > 0 && g.height > 0) {
      const float x0 = std::floor(x + kEpsilon - g.xOrigin);
      const float y0 = std::floor(position[1] + kEpsilon - g.yOrigin);
      quads_.push_back({x0,
                        y0,
                        x0 + static_cast<float>(g.width),
                        y0 + static_cast<float>(g.height),
                        z,
                        static_cast<float>(g.x) / width,
                        static_cast<float>(g.y) / height,
                        static_cast<float>(g.x + g.width) / width,
                        static_cast<float>(g.y + g.height) / height,
                        {colour[0], colour[1], colour[2], colour[3]}});
    }
    x += g.advance;
  }
}

void LabelBatch::Flush(const GLResources& resources) {
  if (quads_.empty()) return;
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  GLfloat current[4];
  glGetFloatv(GL_CURRENT_COLOR, current);
  // Window pixels as model coordinates, depth as above.
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(viewport[0], viewport[0] + viewport[2], viewport[1], viewport[1] + viewport[3], -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glBindTexture(GL_TEXTURE_2D, resources.glyphAtlas);
  glEnable(GL_TEXTURE_2D);
  // A glyph's set bits are opaque white, modulated to the raster colour; the rest is dropped.
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_GREATER, 0.5f);
  glBegin(GL_QUADS);
  for (const Quad& q : quads_) {
    glColor4f(q.rgba[0], q.rgba[1], q.rgba[2], q.rgba[3]);
    glTexCoord2f(q.s0, q.t0);
    glVertex3f(q.x0, q.y0, q.z);
    glTexCoord2f(q.s1, q.t0);
    glVertex3f(q.x1, q.y0, q.z);
    glTexCoord2f(q.s1, q.t1);
    glVertex3f(q.x1, q.y1, q.z);
    glTexCoord2f(q.s0, q.t1);
    glVertex3f(q.x0, q.y1, q.z);
  }
  glEnd();
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, resources.dialTexture);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glColor4f(current[0], current[1], current[2], current[3]);
  quads_.clear();
}

}  // namespace tolvane::render
