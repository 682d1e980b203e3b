// The frame's GL calls: executes a DrawList with OpenGL 1.1.
#pragma once

#include "render/gl_resources.h"
#include "render/scene.h"
#include "render/trace_ring.h"

namespace tolvane::render {

struct ExecuteOptions {
  /// Bitmap texts through the bitmap glyph lists, one list call a character, as GL draws them
  /// (for comparing); otherwise from the glyph atlas.
  bool bitmapTextThroughLists = false;
  /// The traces' texture drawn with the alpha test dropping its empty texels (for comparing);
  /// otherwise blended, with the same pixels.
  bool traceTexelsAlphaTested = false;
  /// Blending on for every colour, as the start-up state has it (for comparing); otherwise only
  /// for colours that are not opaque, with the same pixels.
  bool blendEveryColour = false;
  /// Every face of a solid drawn, those facing away too (for comparing); otherwise those are
  /// culled, with the same pixels.
  bool drawFacesAway = false;
};

/// Runs the commands of `list` in order on the current context, which must hold `resources`
/// (glyph lists and dial texture) and the start-up state of InitGL / SetupGLResources. Long
/// primitives go through vertex arrays. Only textured primitives (the dial quad) are drawn with
/// texturing on; every other shape is drawn in its colour modulated, in GL's 8-bit fixed point,
/// by the texel of the last texture coordinate given (before any: (0, 0)), which are the pixels
/// it would have with texturing left on. Texturing is off when the call returns.
/// Bitmap texts are drawn from the glyph atlas, the labels between two drawing commands in one
/// draw, with the pixels of the bitmap glyph lists (see LabelBatch).
/// Returns how many outline texts it left out as hidden (see CommandKind::OutlineText).
int ExecuteCommands(const DrawList& list, const GLResources& resources,
                    const ExecuteOptions& options = {});

/// Brings `resources.traceTexture` up to date with `ring`: makes it (again) at the ring's size,
/// then uploads the columns the ring changed since the last call. Leaves the dial texture bound.
void UploadTraceRing(TraceRing& ring, GLResources& resources);

}  // namespace tolvane::render
