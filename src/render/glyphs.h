// The label font's glyphs as data: 1-bit bitmaps for raster text and tessellated outlines.
#pragma once

#include <QFont>
#include <QPointF>
#include <array>
#include <cstdint>
#include <vector>

namespace tolvane::render {

/// Character height of the label font, in pixels (its em height).
inline constexpr int kLabelFontPixels = 10;

/// The label font: "Comic Sans MS" at 10 pixels character height, normal weight, antialiased
/// outlines. Where Comic Sans MS is missing, "Comic Neue" stands in (a deliberate fallback, not
/// whatever fontconfig would pick).
QFont LabelFont();

/// One glyph as glBitmap draws it: the raster position is the glyph's origin on the baseline.
struct GlyphBitmap {
  int width = 0;   ///< pixels
  int height = 0;  ///< pixels
  /// Offset of the bitmap's lower-left corner from the raster position, negated (glBitmap's
  /// xorig and yorig), in pixels.
  float xOrigin = 0;
  float yOrigin = 0;
  /// How far the raster position moves right after the glyph, in pixels.
  float advance = 0;
  /// Rows bottom-up, each (width + 7) / 8 bytes, most significant bit leftmost; a set bit is a
  /// lit pixel.
  std::vector<std::uint8_t> bits;

  /// Whether pixel (x, y) of the bitmap, y counted up from its bottom row, is lit.
  bool Lit(int x, int y) const;
};

/// The glyph of character code `c` in `font`, rendered without antialiasing (a bitmap glyph has
/// one bit per pixel). A blank glyph has width and height 0 and only an advance.
GlyphBitmap RenderGlyphBitmap(const QFont& font, char c);

/// A glyph's outline scaled to an em height of 1.0, y up, origin on the baseline.
struct GlyphOutline {
  /// Closed contours, each without its closing point repeated; curves flattened finely
  /// (deviation below 1/2000 em).
  std::vector<std::vector<QPointF>> contours;
  /// Advance along +x, in em units.
  double advance = 0;
};

/// The outline of character code `c` in `font` (the font's own size does not matter).
GlyphOutline OutlineOf(const QFont& font, char c);

using Triangle = std::array<QPointF, 3>;

/// The filled area of `outline` as triangles (the GLU tessellator, non-zero winding, so holes
/// stay open and overlapping contours are filled once). Needs no GL context.
std::vector<Triangle> TessellateOutline(const GlyphOutline& outline);

}  // namespace tolvane::render
