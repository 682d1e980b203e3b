// Picture6: the OpenGL drawing box of the main window.
#pragma once

#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <cstdint>

namespace tolvane::app {

/// The drawing box. Asks for a compatibility context (the drawing uses fixed-function
/// OpenGL 1.1; a core profile would refuse it) with double buffering and a depth buffer. For
/// now a frame is the colour buffer cleared to black.
class GlView : public QOpenGLWidget, protected QOpenGLFunctions {
  Q_OBJECT

 public:
  explicit GlView(QWidget* parent = nullptr);

  /// Frames drawn so far (calls of paintGL).
  std::uint64_t frameCount() const { return frameCount_; }

  /// The surface format the drawing box asks for.
  static QSurfaceFormat RequestedFormat();

 protected:
  /// The GL steps of start-up, run once the context exists: the fixed state every frame
  /// relies on.
  void initializeGL() override;
  void paintGL() override;

 private:
  std::uint64_t frameCount_ = 0;
};

}  // namespace tolvane::app
