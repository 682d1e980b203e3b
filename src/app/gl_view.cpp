// Picture6: context format, start-up GL state and the frame.
#include "app/gl_view.h"

#include <QSurfaceFormat>

namespace tolvane::app {

QSurfaceFormat GlView::RequestedFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setRedBufferSize(8);
  format.setGreenBufferSize(8);
  format.setBlueBufferSize(8);
  // The design asks for 32 depth bits and takes the closest; 24 is what every driver has.
  format.setDepthBufferSize(24);
  return format;
}

GlView::GlView(QWidget* parent) : QOpenGLWidget(parent) {
  setObjectName(QStringLiteral("Picture6"));
  setFormat(RequestedFormat());
  setUpdateBehavior(QOpenGLWidget::PartialUpdate);
}

void GlView::initializeGL() {
  initializeOpenGLFunctions();
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
}

void GlView::resizeGL(int, int) {
  // A new size means a new framebuffer: whatever was drawn into the old one is gone.
  framePending_ = false;
}

void GlView::DrawFrame() {
  if (!isValid()) return;
  makeCurrent();
  const qreal ratio = devicePixelRatioF();
  glViewport(0, 0, static_cast<GLsizei>(width() * ratio), static_cast<GLsizei>(height() * ratio));
  Render();
  doneCurrent();
  framePending_ = true;
  update();
}

void GlView::paintGL() {
  if (framePending_) {
    framePending_ = false;
    return;
  }
  Render();
}

void GlView::Render() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  ++frameCount_;
}

}  // namespace tolvane::app
