// Start-up GL steps of the drawing box: fixed state, projection, dial texture and glyph lists.
#pragma once

#include <qopengl.h>

#include <QImage>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "render/glyphs.h"

namespace tolvane::render {

/// Where a bitmap glyph lies in the glyph atlas texture, and its glBitmap metrics.
struct AtlasGlyph {
  int x = 0, y = 0;           ///< lower-left texel
  int width = 0, height = 0;  ///< pixels; 0 for a blank glyph
  float xOrigin = 0, yOrigin = 0, advance = 0;
};

/// First and count of the character codes that have glyph lists: 32 to 127.
inline constexpr int kFirstGlyphCode = 32;
inline constexpr int kGlyphCount = 96;

/// Extrusion depth of the outline glyphs, in model units (the em height is 1.0).
inline constexpr float kOutlineGlyphDepth = 0.1f;

/// The GL objects made once at start-up, held by the drawing box for its whole life. Names are
/// 0 until made; every call that uses them needs the drawing box's context current.
struct GLResources {
  /// First of 96 consecutive display lists: list fontListBase + (c - 32) draws the bitmap glyph
  /// of character code c at the raster position and moves the raster position right by the
  /// glyph's advance (in pixels).
  GLuint fontListBase = 0;
  /// The compass-dial texture, 256 x 256 RGB, linear filters.
  GLuint dialTexture = 0;
  /// First of 96 consecutive display lists of the extruded outline glyphs, same codes; each draws
  /// the glyph at the origin (em height 1.0 unit, face at z 0, 0.1 deep towards -z) and then
  /// translates the origin along +x by the glyph's advance (in em units).
  GLuint outlineListBase = 0;
  /// The same glyphs without their back face, for letters standing on the face of a solid,
  /// where the back face lies inside the solid and is never seen.
  GLuint facedOutlineListBase = 0;
  /// The glyphs without back faces as indexed triangles, for a vertex array: each draws what its
  /// faced list draws, in one draw with culling on (see DrawFacedOutlineText).
  struct FacedGlyph {
    /// x, y, z of each distinct corner, in em units.
    std::vector<std::array<GLfloat, 3>> vertices;
    /// Three corners a triangle: the front face's triangles, then the sides'.
    std::vector<GLuint> indices;
    /// The advance as the glyph's list translates by it.
    double advance = 0;
  };
  std::vector<FacedGlyph> facedGlyphs;
  /// Advance of each outline glyph, in em units (what its list translates by).
  std::array<float, kGlyphCount> outlineAdvance{};
  /// The dial texture's texels as loaded (tight RGB rows, bottom row first) and its size in
  /// texels: what the backend samples to give untextured shapes the dial's modulation.
  std::vector<std::uint8_t> dialTexels;
  int dialWidth = 0, dialHeight = 0;
  /// The traces' ring texture (RGBA, nearest filters), made at the first frame with traces, and
  /// its size in texels.
  GLuint traceTexture = 0;
  int traceWidth = 0, traceHeight = 0;
  /// The bitmap glyphs in one texture (see BuildGlyphAtlas), its size and each glyph's place.
  GLuint glyphAtlas = 0;
  int atlasWidth = 0, atlasHeight = 0;
  std::array<AtlasGlyph, kGlyphCount> atlasGlyphs{};
};

/// The dial texture's colour at texture coordinate (s, t) as GL samples it with linear filters
/// and repeat wrapping, each channel 0 to 255; white where the texture is empty.
std::array<std::uint8_t, 3> DialTexelAt(const GLResources& resources, float s, float t);

/// The fixed drawing state: smooth shading, clear colour black with alpha 0, clear depth 1.0,
/// depth test passing when less or equal, nicest perspective-correction hint.
void InitGL();

/// Viewport (0, 0, width, height) and the projection: 45 degrees vertical field of view, aspect
/// width / height, near 0.1, far 100; then the model-view matrix selected and reset. Sizes in
/// pixels; a height of 0 is taken as 1. Run once at start-up: later sizes reach the drawing only
/// through each frame's own viewports.
void ResizeGLScene(int width, int height);

/// Texturing, depth test and blending (source alpha, one minus source alpha) on, clear colour
/// black; makes `resources.dialTexture` with linear filters, binds it and loads `pict` into it
/// (keeping its texels in `resources.dialTexels`).
void SetupGLResources(GLResources& resources, const QImage& pict);

/// Loads `pict` into the bound 2D texture: level 0, RGB bytes, rows bottom-up (t = 0 is the
/// picture's bottom edge), unpack alignment 1, no mipmaps. Returns the texels loaded.
std::vector<std::uint8_t> LoadDialTexture(const QImage& pict);

/// Makes the 96 bitmap glyph lists, the glyph atlas of the same bitmaps (BuildGlyphAtlas) and
/// the 96 outline glyph lists (and as many without back faces, and their vertex arrays in
/// facedGlyphs) of the label font ("Comic Sans
/// MS", 10 pixels character height, with Comic Neue as the fallback on systems without it) and
/// leaves the model-view matrix selected. Needs a QGuiApplication.
void BuildFontLists(GLResources& resources);

/// What BuildFontLists makes of the label font without GL, glyph by glyph (codes 32 to 127):
/// the bitmaps, the outlines' advances and triangles, and the faced vertex arrays.
struct PreparedGlyphs {
  std::vector<GlyphBitmap> bitmaps;
  std::vector<GlyphOutline> outlines;
  std::vector<std::vector<Triangle>> triangles;
  std::vector<GLResources::FacedGlyph> faced;
};

/// The label font's glyphs as BuildFontLists makes them, on any thread once a QGuiApplication
/// exists: no GL context is needed, so they can be made while the window is being built.
PreparedGlyphs PrepareGlyphs();

/// BuildFontLists from glyphs prepared before; the same lists, atlas and arrays.
void BuildFontLists(GLResources& resources, PreparedGlyphs glyphs);

/// Draws the extruded outline glyph of `c` in the current colour and transform at the origin,
/// then translates the origin along +x by its advance. A code outside 32 to 127 draws nothing
/// and moves nothing. `onSolidFace`: the glyph without its back face (see facedOutlineListBase).
void DrawOutlineGlyph(const GLResources& resources, char c, bool onSolidFace = false);

/// The glyph of `outline` (filled by `triangles`) without its back face as indexed triangles,
/// with the corners, the order of corners and the winding its faced list gives GL, so that every
/// pixel comes out the same: the front face's triangles as tessellated, each turned to face +z,
/// and each side quad of the list's quad strip (a and b two successive contour points; front
/// corners at z 0, back ones at z -depth) as GL splits a strip's quad: b-front, a-front, b-back
/// and a-front, a-back, b-back. Where the list turns the front face to clockwise for the sides
/// (a glyph filled at winding -1), the sides' triangles are reversed instead, so that one
/// counter-clockwise front face serves every glyph. The front face is drawn with culling on
/// too: it is culled only where the eye is behind the letter's face, where the solid under the
/// letter, or the letter's own sides nearer the eye, cover it.
GLResources::FacedGlyph FacedGlyphOf(const std::vector<Triangle>& triangles,
                                     const GlyphOutline& outline, float depth);

/// Draws the glyphs of `letters` without back faces, as DrawOutlineGlyph with `onSolidFace` does
/// letter by letter, and moves the origin as it does; the glyphs from their vertex arrays (the
/// vertex array enabled) with culling on, which it leaves off. Characters outside 32 to 127 draw
/// nothing and move nothing.
void DrawFacedOutlineText(const GLResources& resources, std::string_view letters);

/// Deletes the lists and the textures and sets their names to 0; names already 0 are left alone.
void ReleaseGLResources(GLResources& resources);

}  // namespace tolvane::render
