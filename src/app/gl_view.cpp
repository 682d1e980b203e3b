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
}

void GlView::initializeGL() {
  initializeOpenGLFunctions();
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
}

void GlView::paintGL() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  ++frameCount_;
}

}  // namespace tolvane::app
