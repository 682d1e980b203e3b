// The chart's bitmap labels drawn from one texture of all glyphs, many labels in one draw.
#pragma once

#include <qopengl.h>

#include <array>
#include <vector>

#include "render/scene.h"

namespace tolvane::render {

struct GLResources;
struct GlyphBitmap;

/// Makes `resources.glyphAtlas`: `bitmaps`, the bitmap glyphs of codes 32 to 127 as the bitmap
/// glyph lists hold them, side by side in one RGBA texture, white and opaque where a glyph's bit
/// is set and empty elsewhere, nearest filters; their places in `resources.atlasGlyphs`. Leaves
/// the dial texture bound. Without one bitmap for each of the 96 codes it makes no atlas, and
/// the labels go through the glyph lists.
void BuildGlyphAtlas(GLResources& resources, const std::vector<GlyphBitmap>& bitmaps);

/// Bitmap labels gathered and drawn together as textured quads, with the pixels glBitmap gives
/// them: each glyph's quad at floor(raster x + 0.0001 - xorig), floor(raster y + 0.0001 -
/// yorig) in window pixels, its own size, at the raster position's depth, in the raster colour,
/// the raster x moving on by each glyph's advance; a label whose raster position is not valid
/// draws nothing. Labels are taken at the raster position and colour current when they are added
/// (so a later glRasterPos does not move them) and drawn, in the order added, at Flush.
class LabelBatch {
 public:
  /// The characters of `text` from the current raster position, in the raster colour.
  void Add(std::string_view text, const GLResources& resources);
  /// Draws what was added and empties the batch. Needs texturing and the alpha test off and the
  /// dial texture bound, and leaves them so; the projection and model-view matrices and the
  /// current colour are as they were when it returns.
  void Flush(const GLResources& resources);
  bool empty() const { return quads_.empty(); }

 private:
  struct Quad {
    float x0, y0, x1, y1, z;
    float s0, t0, s1, t1;
    std::array<float, 4> rgba;
  };
  std::vector<Quad> quads_;
};

}  // namespace tolvane::render
