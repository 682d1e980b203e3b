// Picture6: the OpenGL drawing box of the main window, and the start-up check of its context.
#pragma once

#include <QOpenGLWidget>
#include <QSize>
#include <cstdint>
#include <functional>

#include "render/gl_resources.h"
#include "render/scene.h"

class QOpenGLContext;

namespace tolvane::app {

/// The exit code of a start that found no usable OpenGL context.
inline constexpr int kGLStartUpFailureExitCode = 1;

/// Whether a context of `format` can be made and made current on this display: desktop OpenGL,
/// not a core profile (the drawing uses fixed-function OpenGL 1.1). A smaller depth buffer than
/// asked for is accepted.
bool CanCreateGLContext(const QSurfaceFormat& format);

/// The check that runs before the main window is made. `canCreate` answers whether the drawing
/// box's context can be made; left empty, CanCreateGLContext(GlView::RequestedFormat()) does.
/// Returns 0 when it can. Otherwise shows the message box "Can't create OpenGL context!" (title
/// "Error", error icon, one OK button) and, once it is closed, returns
/// kGLStartUpFailureExitCode, with which the program ends.
int CheckGLStartUp(const std::function<bool()>& canCreate = {});

/// The drawing box. Asks for a compatibility context (never a core profile) with 8 bits each of
/// red, green and blue, 32 depth bits (the platform may give fewer) and double buffering.
///
/// Start-up GL steps run in initializeGL, when the context first exists (the window's first
/// show): ResizeGLScene with the box's size at that moment, InitGL, SetupGLResources with the
/// dial picture, BuildFontLists. Later size changes never touch the projection: the frame's own
/// viewports follow the size, so the picture stretches with the box.
///
/// The tick draws with `DrawFrame`, which renders at once; Qt's own repaint of an OpenGL widget
/// only schedules the render. The framebuffer keeps that frame between paints (partial update):
/// a paint that finds it there draws nothing. A paint that finds no frame of the tick there
/// (before the first tick: black; after a resize made a new framebuffer: the scene drawn again
/// from the present state) fills it itself.
class GlView : public QOpenGLWidget {
  Q_OBJECT

 public:
  explicit GlView(QWidget* parent = nullptr);
  ~GlView() override;

  /// What a frame draws: the window's state as a scene input. The box fills in its own part,
  /// the surface's size in pixels and the start-up projection's aspect.
  using SceneProvider = std::function<render::SceneInput()>;

  /// Sets where frames take their scene from; without one a frame draws the scene of a
  /// default input (no history: dial, cube, value grid and frame only).
  void SetSceneProvider(SceneProvider provider) { provider_ = std::move(provider); }

  /// Draws one frame now, into the widget's framebuffer: the scene of the provider's input,
  /// built by render::DrawGLScene and run by render::ExecuteCommands. Asks Qt to show it. Does
  /// nothing before the context exists (the box not yet shown) or after KillGLWindow.
  void DrawFrame();

  /// Frames drawn so far.
  std::uint64_t frameCount() const { return frameCount_; }

  /// The surface format the drawing box asks for.
  static QSurfaceFormat RequestedFormat();

  /// Gives up the context: deletes the glyph lists and the dial texture and leaves no context
  /// current; from then on the box draws nothing. Returns true when it did so, false (and does
  /// nothing) when the context was already given up or never made.
  bool KillGLWindow();

  /// Whether the box holds its context: from the start-up GL steps until KillGLWindow.
  bool hasGLContext() const { return glContext_ != nullptr; }

  /// The GL objects of start-up; names are 0 before start-up and after KillGLWindow.
  const render::GLResources& resources() const { return resources_; }

  /// The size, in pixels, the projection was set up for by the start-up GL steps.
  QSize startUpSize() const { return startUpSize_; }

  /// Fixes the size (device-independent pixels) the start-up GL steps set the projection up
  /// for: the box's design size, before any layout of the shown window changed it. Without it
  /// they take the box's size when its context is made.
  void SetStartUpSize(QSize size) { designSize_ = size; }

  /// The drawing surface's size now, in pixels (the widget's size times its pixel ratio).
  QSize surfaceSize() const;

  /// The commands of the last frame drawn.
  const render::DrawList& lastFrame() const { return list_; }

 protected:
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;

 private:
  /// The frame itself, with the context current and the framebuffer bound.
  void Render();
  /// Clears the framebuffer to black and draws nothing else.
  void RenderBlank();

  QOpenGLContext* glContext_ = nullptr;
  render::GLResources resources_;
  SceneProvider provider_;
  render::DrawList list_;  ///< reused from frame to frame
  QSize startUpSize_;
  QSize designSize_;
  std::uint64_t frameCount_ = 0;
  /// The framebuffer holds the last frame drawn; a paint keeps it.
  bool frameHeld_ = false;
};

}  // namespace tolvane::app
