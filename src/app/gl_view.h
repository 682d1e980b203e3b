// Picture6: the OpenGL drawing box of the main window.
#pragma once

#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <cstdint>

namespace tolvane::app {

/// The drawing box. Asks for a compatibility context (the drawing uses fixed-function
/// OpenGL 1.1; a core profile would refuse it) with double buffering and a depth buffer. For
/// now a frame is the colour buffer cleared to black.
///
/// The tick draws with `DrawFrame`, which renders at once; Qt's own repaint() of an OpenGL
/// widget only schedules the render. The frame drawn there is the one Qt composes onto the
/// window next: the widget keeps its framebuffer between paints (partial update), and the
/// paint that follows a `DrawFrame` does not draw again.
class GlView : public QOpenGLWidget, protected QOpenGLFunctions {
  Q_OBJECT

 public:
  explicit GlView(QWidget* parent = nullptr);

  /// Draws one frame now, into the widget's framebuffer, and asks Qt to show it. Does nothing
  /// before the context exists (the box not yet shown).
  void DrawFrame();

  /// Frames drawn so far.
  std::uint64_t frameCount() const { return frameCount_; }

  /// The surface format the drawing box asks for.
  static QSurfaceFormat RequestedFormat();

 protected:
  /// The GL steps of start-up, run once the context exists: the fixed state every frame
  /// relies on.
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;

 private:
  /// The frame itself, with the context current and the framebuffer bound.
  void Render();

  std::uint64_t frameCount_ = 0;
  /// A frame drawn by DrawFrame waits to be composed; the next paint keeps it.
  bool framePending_ = false;
};

}  // namespace tolvane::app
