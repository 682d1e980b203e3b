// The frame's GL calls: every command of a DrawList as OpenGL 1.1.
#include "render/gl_backend.h"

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

void DrawPrimitive(const DrawList& list, const DrawCommand& c) {
  const GLenum mode = Mode(c.primitive);
  if (c.textured) {
    // The texture coordinates stay current after glEnd: the last one modulates what follows.
    const auto vertices = list.VerticesOf(c);
    const auto coords = list.TexCoordsOf(c);
    glBegin(mode);
    for (std::size_t k = 0; k < vertices.size(); ++k) {
      glTexCoord2f(coords[k].s, coords[k].t);
      glVertex3f(vertices[k].x, vertices[k].y, vertices[k].z);
    }
    glEnd();
  } else if (c.count >= kArrayMinVertices) {
    glVertexPointer(3, GL_FLOAT, sizeof(Vertex), list.vertices.data() + c.first);
    glDrawArrays(mode, 0, static_cast<GLsizei>(c.count));
  } else {
    glBegin(mode);
    for (const Vertex& v : list.VerticesOf(c)) glVertex3f(v.x, v.y, v.z);
    glEnd();
  }
}

}  // namespace

void ExecuteCommands(const DrawList& list, const GLResources& resources) {
  // Only the vertex array: the texture coordinate of every arrayed vertex is the current one.
  glEnableClientState(GL_VERTEX_ARRAY);
  for (const DrawCommand& c : list.commands) {
    const auto& v = c.values;
    switch (c.kind) {
      case CommandKind::Clear:
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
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
        glColor4f(v[0], v[1], v[2], v[3]);
        break;
      case CommandKind::BindDialTexture:
        glBindTexture(GL_TEXTURE_2D, resources.dialTexture);
        break;
      case CommandKind::Primitive:
        DrawPrimitive(list, c);
        break;
      case CommandKind::RasterPos:
        glRasterPos3f(v[0], v[1], v[2]);
        break;
      case CommandKind::BitmapText: {
        glPushAttrib(GL_LIST_BIT);
        glListBase(resources.fontListBase - kFirstGlyphCode);
        glCallLists(static_cast<GLsizei>(c.count), GL_UNSIGNED_BYTE, list.text.data() + c.first);
        glPopAttrib();
        break;
      }
      case CommandKind::OutlineText:
        for (char letter : list.TextOf(c)) DrawOutlineGlyph(resources, letter);
        break;
    }
  }
  glDisableClientState(GL_VERTEX_ARRAY);
}

}  // namespace tolvane::render
