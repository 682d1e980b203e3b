// The frame's GL calls: executes a DrawList with OpenGL 1.1.
#pragma once

#include "render/gl_resources.h"
#include "render/scene.h"

namespace tolvane::render {

/// Runs the commands of `list` in order on the current context, which must hold `resources`
/// (glyph lists and dial texture) and the start-up state of InitGL / SetupGLResources. Long
/// primitives go through vertex arrays; texturing and the last texture coordinate are left as
/// the commands leave them, so every shape after the dial quad is modulated by the texture.
void ExecuteCommands(const DrawList& list, const GLResources& resources);

}  // namespace tolvane::render
