// The frame's GL calls: every command of a DrawList as OpenGL 1.1.
#include "render/gl_backend.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "render/glyph_atlas.h"

namespace tolvane::render {

namespace {

/// Primitives with at least this many vertices go through a vertex array.
constexpr std::uint32_t kArrayMinVertices = 16;

GLenum Mode(PrimitiveKind kind) {
  switch (kind) {
    case PrimitiveKind::Lines:
      return GL_LINES;
    case PrimitiveKind::LineStrip:
      return GL_LINE_STRIP;
    case PrimitiveKind::Quads:
      return GL_QUADS;
    case PrimitiveKind::Polygon:
      return GL_POLYGON;
  }
  return GL_POINTS;
}

/// One channel of a colour as the dial texture's texel `texel` (0 to 255) modulates it: the
/// product taken in floating point and rounded once to the framebuffer's 8 bits, as llvmpipe
/// does, then given as that exact 8-bit value.
float Modulate(float c, std::uint8_t texel) {
  return static_cast<float>(ModulatedChannel(c, texel)) / 255.0f;
}

/// The current colour of the commands and what untextured shapes are drawn in: the colour
/// modulated by the texel of the last texture coordinate, as if texturing were on for them.
class ColourState {
 public:
  explicit ColourState(const GLResources& resources)
      : resources_(resources), texel_(DialTexelAt(resources, 0, 0)) {}

  void Set(const std::array<float, 4>& rgba) {
    rgba_ = rgba;
    Apply();
    Blend(blendEveryColour || rgba_[3] < 1.0f);
  }
  bool blendEveryColour = false;
  /// Blending on only for a colour that lets what is behind it show: an opaque colour blended
  /// gives itself, and software GL would read and mix every pixel of it for nothing.
  void Blend(bool on) {
    if (on == blending_) return;
    if (on) {
      glEnable(GL_BLEND);
    } else {
      glDisable(GL_BLEND);
    }
    blending_ = on;
  }
  /// GL's blending switch set again as Blend last left it.
  void RestoreBlending() const {
    if (blending_) {
      glEnable(GL_BLEND);
    } else {
      glDisable(GL_BLEND);
    }
  }
  /// After a textured primitive: its last texture coordinate modulates what follows (the
  /// traces' texture comes last and modulates nothing).
  void TextureCoordinate(float s, float t) {
    if (!dialBound) return;
    texel_ = DialTexelAt(resources_, s, t);
    Apply();
  }
  bool dialBound = true;
  /// For a textured primitive: the colour itself, the texture modulating it.
  void Plain() const { glColor4f(rgba_[0], rgba_[1], rgba_[2], rgba_[3]); }

 private:
  void Apply() const {
    glColor4f(Modulate(rgba_[0], texel_[0]), Modulate(rgba_[1], texel_[1]),
              Modulate(rgba_[2], texel_[2]), rgba_[3]);
  }

  const GLResources& resources_;
  std::array<std::uint8_t, 3> texel_;
  std::array<float, 4> rgba_{1, 1, 1, 1};
  bool blending_ = true;  // as the start-up state has it
};

/// Whether the eye lies more than `depth` behind the plane z = 0 of the current model-view
/// transform (a rigid one: rotations and translations): the eye's local z is -(R^T t).z.
bool EyeBehindTextPlane(float depth) {
  GLfloat m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  const float eyeZ = -(m[8] * m[12] + m[9] * m[13] + m[10] * m[14]);
  return eyeZ < -depth;
}

void DrawPrimitive(const DrawList& list, const DrawCommand& c, ColourState& colour,
                   const ExecuteOptions& options) {
  const GLenum mode = Mode(c.primitive);
  if (c.textured) {
    // Texturing only here: every other shape is drawn untextured in the colour the texture
    // would have given it, which costs llvmpipe a texture fetch less for every fragment.
    glEnable(GL_TEXTURE_2D);
    const bool traces = !colour.dialBound;
    if (traces && options.traceTexelsAlphaTested) {
      // The traces' texels are opaque or empty: empty ones are dropped, the rest replace.
      glEnable(GL_ALPHA_TEST);
      glAlphaFunc(GL_GREATER, 0.5f);
      glDisable(GL_BLEND);
    } else if (traces) {
      // The same pixels, blended: an empty texel (0, 0, 0, 0) adds nothing to what is there and
      // an opaque one replaces it (its colour plus none of what was there). Nothing is drawn
      // after the traces, so they write no depth. A fragment that is never dropped keeps
      // llvmpipe on its fast path: a quarter of the alpha test's cost.
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      glDepthMask(GL_FALSE);
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    }
    colour.Plain();
    const auto vertices = list.VerticesOf(c);
    const auto coords = list.TexCoordsOf(c);
    glBegin(mode);
    for (std::size_t k = 0; k < vertices.size(); ++k) {
      glTexCoord2f(coords[k].s, coords[k].t);
      glVertex3f(vertices[k].x, vertices[k].y, vertices[k].z);
    }
    glEnd();
    glDisable(GL_TEXTURE_2D);
    if (traces && options.traceTexelsAlphaTested) {
      glDisable(GL_ALPHA_TEST);
      colour.RestoreBlending();
    } else if (traces) {
      colour.RestoreBlending();
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      glDepthMask(GL_TRUE);
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }
    if (!coords.empty()) colour.TextureCoordinate(coords.back().s, coords.back().t);
  } else if (c.solidFace && !options.drawFacesAway) {
    // A face turned away from the eye lies behind the solid's front faces, which cover every
    // pixel of it: GL drops it before rasterising it.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glBegin(mode);
    for (const Vertex& v : list.VerticesOf(c)) glVertex3f(v.x, v.y, v.z);
    glEnd();
    glDisable(GL_CULL_FACE);
  } else if (c.count >= kArrayMinVertices) {
    glVertexPointer(3, GL_FLOAT, sizeof(Vertex), list.vertices.data() + c.first);
    glDrawArrays(mode, 0, static_cast<GLsizei>(c.count));
  } else {
    glBegin(mode);
    for (const Vertex& v : list.VerticesOf(c)) glVertex3f(v.x, v.y, v.z);
    glEnd();
  }
}

/// Whether a command neither draws nor changes what a label batch's drawing depends on, so that
/// labels before and after it can be drawn together.
bool KeepsLabelsGathering(CommandKind kind) {
  switch (kind) {
    case CommandKind::Colour:
    case CommandKind::PushMatrix:
    case CommandKind::PopMatrix:
    case CommandKind::LoadIdentity:
    case CommandKind::Translate:
    case CommandKind::Rotate:
    case CommandKind::RasterPos:
    case CommandKind::BitmapText:
      return true;
    default:
      return false;
  }
}

}  // namespace

int ExecuteCommands(const DrawList& list, const GLResources& resources,
                    const ExecuteOptions& options) {
  int leftOut = 0;
  glEnableClientState(GL_VERTEX_ARRAY);
  glDisable(GL_TEXTURE_2D);
  ColourState colour(resources);
  colour.blendEveryColour = options.blendEveryColour;
  LabelBatch labels;
  const bool atlasText = !options.bitmapTextThroughLists && resources.glyphAtlas != 0;
  for (const DrawCommand& c : list.commands) {
    const auto& v = c.values;
    if (!labels.empty() && !KeepsLabelsGathering(c.kind)) labels.Flush(resources);
    switch (c.kind) {
      case CommandKind::Clear:
        // The stencil bits are cleared with the depth bits they share a word with (no drawing
        // uses them): software GL then fills the depth buffer whole instead of keeping the
        // stencil bits of every pixel, about a tenth of the frame.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        break;
      case CommandKind::LoadIdentity:
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        break;
      case CommandKind::Translate:
        glTranslatef(v[0], v[1], v[2]);
        break;
      case CommandKind::Rotate:
        glRotatef(v[0], v[1], v[2], v[3]);
        break;
      case CommandKind::PushMatrix:
        glPushMatrix();
        break;
      case CommandKind::PopMatrix:
        glPopMatrix();
        break;
      case CommandKind::Viewport:
        glViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
        break;
      case CommandKind::Colour:
        colour.Set(v);
        break;
      case CommandKind::BindDialTexture:
        glBindTexture(GL_TEXTURE_2D, resources.dialTexture);
        colour.dialBound = true;
        break;
      case CommandKind::BindTraceTexture:
        glBindTexture(GL_TEXTURE_2D, resources.traceTexture);
        colour.dialBound = false;
        break;
      case CommandKind::Primitive:
        DrawPrimitive(list, c, colour, options);
        break;
      case CommandKind::RasterPos:
        glRasterPos3f(v[0], v[1], v[2]);
        break;
      case CommandKind::BitmapText: {
        if (atlasText) {
          labels.Add(list.TextOf(c), resources);
          break;
        }
        glPushAttrib(GL_LIST_BIT);
        glListBase(resources.fontListBase - kFirstGlyphCode);
        glCallLists(static_cast<GLsizei>(c.count), GL_UNSIGNED_BYTE, list.text.data() + c.first);
        glPopAttrib();
        break;
      }
      case CommandKind::OutlineText:
        // Extruded letters are the dearest shapes of the frame: those the solid under them
        // hides from the eye are not drawn.
        if (v[0] > 0 && EyeBehindTextPlane(v[0])) {
          ++leftOut;
          break;
        }
        // On a solid's face the letters' back faces lie inside it: they are left out.
        if (v[0] > 0) {
          DrawFacedOutlineText(resources, list.TextOf(c));
        } else {
          for (char letter : list.TextOf(c)) DrawOutlineGlyph(resources, letter);
        }
        break;
    }
  }
  labels.Flush(resources);
  glEnable(GL_BLEND);
  glDisableClientState(GL_VERTEX_ARRAY);
  return leftOut;
}

void UploadTraceRing(TraceRing& ring, GLResources& resources) {
  const bool remake = resources.traceTexture == 0 || ring.resized() ||
                      resources.traceWidth != ring.width() ||
                      resources.traceHeight != ring.height();
  const std::vector<TraceRing::Columns> changes = ring.TakeChanges();
  if (ring.width() <= 0 || ring.height() <= 0) return;
  if (resources.traceTexture == 0) glGenTextures(1, &resources.traceTexture);
  glBindTexture(GL_TEXTURE_2D, resources.traceTexture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, ring.width());
  if (remake) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, ring.width(), ring.height(), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, ring.pixels().data());
    resources.traceWidth = ring.width();
    resources.traceHeight = ring.height();
  } else {
    for (const TraceRing::Columns& run : changes) {
      glPixelStorei(GL_UNPACK_SKIP_PIXELS, run.first);
      glTexSubImage2D(GL_TEXTURE_2D, 0, run.first, 0, run.count, ring.height(), GL_RGBA,
                      GL_UNSIGNED_BYTE, ring.pixels().data());
    }
  }
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, resources.dialTexture);
}

}  // namespace tolvane::render
