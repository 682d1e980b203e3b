// Picture6: the OpenGL drawing box of the main window, and the start-up check of its context.
#pragma once

#include <QSize>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "render/frame_stamp.h"
#include "render/gl_resources.h"
#include "render/scene.h"
#include "render/trace_ring.h"

class QOpenGLContext;
class QString;
class QSurfaceFormat;
class QWindow;

namespace tolvane::app {

/// The exit code of a start that found no usable OpenGL context.
inline constexpr int kGLStartUpFailureExitCode = 1;

/// Whether a context of `format` can be made and made current on this display: desktop OpenGL,
/// not a core profile (the drawing uses fixed-function OpenGL 1.1). A smaller depth buffer than
/// asked for is accepted. When it can and `renderer` is given, that receives the context's
/// GL_RENDERER string.
bool CanCreateGLContext(const QSurfaceFormat& format, QString* renderer = nullptr);

/// The check that runs before the main window is made. `canCreate` answers whether the drawing
/// box's context can be made; left empty, CanCreateGLContext(GlView::RequestedFormat()) does.
/// Returns 0 when it can. Otherwise shows the message box "Can't create OpenGL context!" (title
/// "Error", error icon, one OK button) and, once it is closed, returns
/// kGLStartUpFailureExitCode, with which the program ends.
int CheckGLStartUp(const std::function<bool()>& canCreate = {});

class GlSurface;

/// The drawing box. Asks for a compatibility context (never a core profile) with 8 bits each of
/// red, green and blue, 32 depth bits (the platform may give fewer) and double buffering.
///
/// The box is a widget that the layout places; inside it, filling it, a window container holds
/// the GL surface, a QOpenGLWindow, so that frames are swapped on that surface alone and the rest
/// of the main window is never composed with them. Every frame is drawn whole into the window's
/// back buffer and swapped (no framebuffer object, no copy on each present); a frame kept is
/// simply not swapped again, so the screen keeps it.
/// Mouse events and the pointer's shape pass between the surface and the box, so that whatever
/// watches the box sees the pointer in the box's own pixels.
///
/// Start-up GL steps run when the context first exists (the surface's first expose):
/// ResizeGLScene with the box's size at that moment, InitGL, SetupGLResources with the dial
/// picture, BuildFontLists. Later size changes never touch the projection: the frame's own
/// viewports follow the size, so the picture stretches with the box.
///
/// The tick shows its frame with `DrawFrame`. A frame whose scene input is the same as that of
/// the frame on the surface (see render::FrameStamp) is not built again: the surface keeps it.
/// Otherwise the frame is drawn and presented before DrawFrame returns. A paint DrawFrame sends
/// draws the frame the tick asked for; any other paint (an expose, a resize) draws the scene again
/// from the present state, since a back buffer holds nothing defined after a swap (before the first
/// tick it is black).
class GlView : public QWidget {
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

  /// Where the context's start-up takes the label font's glyphs from (made on another thread
  /// while the window is built); taken once, later contexts make their own.
  using GlyphSource = std::function<render::PreparedGlyphs()>;
  void SetGlyphSource(GlyphSource source) { glyphSource_ = std::move(source); }

  /// The tick's frame: takes the provider's input and, unless the surface already shows the
  /// frame of that same input, brings the traces' image (traceRing()) up to date with it, builds
  /// the frame with render::DrawGLScene, runs it with render::ExecuteCommands and presents it,
  /// all before returning. Does nothing before the
  /// context exists (the box not yet shown), after KillGLWindow, or while the surface is not
  /// exposed (minimized, hidden): the next expose then draws the state of its own moment.
  void DrawFrame();

  /// Keeps the GL surface hidden, with the box, until ShowSurface: the surface's first expose
  /// makes the context and runs the start-up GL steps. The main window holds it until its first
  /// tick has put the port's readings on the screen, so that loading the GL driver and compiling
  /// its first shaders do not hold them back. Called before the box is first shown.
  void HoldSurface();
  /// Shows the surface held by HoldSurface; does nothing when none is held.
  void ShowSurface();
  /// Whether the surface is held.
  bool surfaceHeld() const { return surfaceHeld_; }

  /// Frames the tick has shown so far: every DrawFrame on an exposed surface with a context,
  /// whether it drew the frame or found it on the surface already.
  std::uint64_t frameCount() const { return frameCount_; }
  /// Frames built and executed so far, by the tick or by a paint that found none held.
  std::uint64_t drawnCount() const { return drawnCount_; }
  /// Frames of the tick that were not drawn because the surface already showed them.
  std::uint64_t skippedCount() const { return skippedCount_; }
  /// Buffer swaps of the surface so far: the frames presented on the screen.
  std::uint64_t swapCount() const { return swapCount_; }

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

  /// The drawing surface's size now, in pixels (the surface's size times its pixel ratio).
  QSize surfaceSize() const;

  /// The commands of the last frame drawn.
  const render::DrawList& lastFrame() const { return list_; }
  /// The traces' image the frames show.
  const render::TraceRing& traceRing() const { return traceRing_; }

  /// The GL surface inside the box (owned by the box's window container).
  QWindow* surface() const;
  /// The surface's context, or nullptr before it exists.
  QOpenGLContext* context() const;
  /// Whether the surface's context exists.
  bool isValid() const;
  /// Makes the surface's context current.
  void makeCurrent();
  void doneCurrent();
  /// The frame in the surface's back buffer (the last one drawn), as an image of surfaceSize().
  QImage grabFramebuffer();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class GlSurface;
  void InitializeGL();
  void ResizeGL();
  void PaintGL();

  /// The input of the tick's frame with the box's own part filled in.
  render::SceneInput FrameInput() const;
  /// The frame itself, with the context current and the framebuffer bound.
  void Render(const render::SceneInput& input);
  /// Clears the framebuffer to black and draws nothing else.
  void RenderBlank();

  GlSurface* surface_;  ///< owned by container_
  QWidget* container_;
  QOpenGLContext* glContext_ = nullptr;
  render::GLResources resources_;
  SceneProvider provider_;
  GlyphSource glyphSource_;
  render::DrawList list_;  ///< reused from frame to frame
  /// The traces' image, kept from frame to frame: only new columns are drawn into it.
  render::TraceRing traceRing_;
  QSize startUpSize_;
  QSize designSize_;
  std::uint64_t frameCount_ = 0;
  std::uint64_t drawnCount_ = 0;
  std::uint64_t skippedCount_ = 0;
  std::uint64_t swapCount_ = 0;
  /// The framebuffer holds the last frame drawn, the one of `heldStamp_`; a paint keeps it.
  bool frameHeld_ = false;
  /// A tick has asked for a frame, whether or not there was a context to draw it.
  bool ticked_ = false;
  bool surfaceHeld_ = false;
  render::FrameStamp heldStamp_;
  /// The frame the tick asked for, drawn by the paint DrawFrame runs at once.
  std::optional<render::SceneInput> tickInput_;
};

}  // namespace tolvane::app
