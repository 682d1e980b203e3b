// Picture6: context format and check, start-up GL steps and the frame.
#include "app/gl_view.h"

#include <QMessageBox>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <algorithm>

#include "render/dial_picture.h"
#include "render/gl_backend.h"

namespace tolvane::app {

bool CanCreateGLContext(const QSurfaceFormat& format) {
  QOpenGLContext context;
  context.setFormat(format);
  if (!context.create() || context.isOpenGLES()) return false;
  if (context.format().profile() == QSurfaceFormat::CoreProfile) return false;
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
  context.doneCurrent();
  return true;
}

int CheckGLStartUp(const std::function<bool()>& canCreate) {
  const bool usable = canCreate ? canCreate() : CanCreateGLContext(GlView::RequestedFormat());
  if (usable) return 0;
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                  QStringLiteral("Can't create OpenGL context!"), QMessageBox::Ok);
  box.exec();
  return kGLStartUpFailureExitCode;
}

QSurfaceFormat GlView::RequestedFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setRedBufferSize(8);
  format.setGreenBufferSize(8);
  format.setBlueBufferSize(8);
  // The closest format is taken: Mesa's GLX under Xvfb has 32 depth bits, other drivers
  // often 24. (Picture6 draws into Qt's framebuffer object, whose depth buffer is 24 bits.)
  format.setDepthBufferSize(32);
  return format;
}

GlView::GlView(QWidget* parent) : QOpenGLWidget(parent) {
  setObjectName(QStringLiteral("Picture6"));
  setFormat(RequestedFormat());
  setUpdateBehavior(QOpenGLWidget::PartialUpdate);
}

GlView::~GlView() { KillGLWindow(); }

void GlView::initializeGL() {
  glContext_ = context();
  // A context lost with the widget's move to another window takes its objects with it.
  connect(glContext_, &QOpenGLContext::aboutToBeDestroyed, this, [this] { KillGLWindow(); });
  const qreal ratio = devicePixelRatioF();
  startUpSize_ = designSize_.isValid() ? QSize(qRound(designSize_.width() * ratio),
                                               qRound(designSize_.height() * ratio))
                                       : surfaceSize();
  render::ResizeGLScene(startUpSize_.width(), startUpSize_.height());
  render::InitGL();
  render::SetupGLResources(resources_, render::DrawDialPicture());
  render::BuildFontLists(resources_);
  frameHeld_ = false;
}

void GlView::resizeGL(int, int) {
  // A new size means a new framebuffer: whatever was drawn into the old one is gone. The
  // projection stays as start-up set it.
  frameHeld_ = false;
}

bool GlView::KillGLWindow() {
  if (!glContext_) return false;
  disconnect(glContext_, &QOpenGLContext::aboutToBeDestroyed, this, nullptr);
  makeCurrent();
  render::ReleaseGLResources(resources_);
  doneCurrent();
  glContext_ = nullptr;
  frameHeld_ = false;
  return true;
}

void GlView::DrawFrame() {
  if (!isValid() || !glContext_) return;
  makeCurrent();
  Render();
  doneCurrent();
  update();
}

QSize GlView::surfaceSize() const {
  const qreal ratio = devicePixelRatioF();
  return QSize(qRound(width() * ratio), qRound(height() * ratio));
}

void GlView::paintGL() {
  if (frameHeld_ || !glContext_) return;
  if (frameCount_ == 0) {
    RenderBlank();  // nothing drawn yet: black until the first tick
    return;
  }
  Render();
}

void GlView::Render() {
  render::SceneInput input = provider_ ? provider_() : render::SceneInput{};
  const QSize size = surfaceSize();
  input.width = size.width();
  input.height = size.height();
  input.projectionAspect =
      static_cast<double>(startUpSize_.width()) / std::max(startUpSize_.height(), 1);
  render::DrawGLScene(input, list_);
  render::ExecuteCommands(list_, resources_);
  ++frameCount_;
  frameHeld_ = true;
}

void GlView::RenderBlank() {
  render::DrawList blank;
  blank.commands.push_back(render::DrawCommand{.kind = render::CommandKind::Clear});
  render::ExecuteCommands(blank, resources_);
}

}  // namespace tolvane::app
