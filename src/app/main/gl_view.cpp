// Picture6: context format and check, start-up GL steps and the frame.
#include "app/main/gl_view.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWindow>
#include <QPaintEvent>
#include <QString>
#include <QSurfaceFormat>
#include <algorithm>
#include <utility>

#include "render/dial_picture.h"
#include "render/gl_backend.h"

namespace tolvane::app {

bool CanCreateGLContext(const QSurfaceFormat& format, QString* renderer) {
  QOpenGLContext context;
  context.setFormat(format);
  if (!context.create() || context.isOpenGLES()) return false;
  if (context.format().profile() == QSurfaceFormat::CoreProfile) return false;
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
  if (renderer) {
    const auto* name = context.functions()->glGetString(GL_RENDERER);
    *renderer = name ? QString::fromLatin1(reinterpret_cast<const char*>(name)) : QString();
  }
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
  // often 24. (Picture6 draws into a framebuffer object, whose depth buffer is 24 bits.)
  format.setDepthBufferSize(32);
  return format;
}

/// The GL surface inside Picture6. It draws what the box tells it to and hands its mouse
/// events to the box.
class GlSurface final : public QOpenGLWindow {
 public:
  // Every frame is drawn whole, so it goes straight to the window's back buffer and is swapped:
  // no framebuffer object and no copy of it on each present.
  explicit GlSurface(GlView& view) : QOpenGLWindow(QOpenGLWindow::NoPartialUpdate), view_(view) {
    setFormat(GlView::RequestedFormat());
  }

 protected:
  void initializeGL() override { view_.InitializeGL(); }
  void resizeGL(int, int) override { view_.ResizeGL(); }
  void paintGL() override { view_.PaintGL(); }

  // The box is where the chart's controls watch the mouse. The surface fills the box from its
  // top-left corner, so the pointer's place is the same in both.
  void mousePressEvent(QMouseEvent* event) override { Forward(*event); }
  void mouseReleaseEvent(QMouseEvent* event) override { Forward(*event); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { Forward(*event); }
  void mouseMoveEvent(QMouseEvent* event) override { Forward(*event); }

 private:
  void Forward(const QMouseEvent& event) {
    QMouseEvent copy(event.type(), event.position(),
                     view_.mapTo(view_.window(), QPointF()) + event.position(),
                     event.globalPosition(), event.button(), event.buttons(), event.modifiers(),
                     event.pointingDevice());
    QCoreApplication::sendEvent(&view_, &copy);
  }

  GlView& view_;
};

GlView::GlView(QWidget* parent) : QWidget(parent), surface_(new GlSurface(*this)) {
  setObjectName(QStringLiteral("Picture6"));
  // The surface covers the whole box; the box itself paints nothing.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  container_ = QWidget::createWindowContainer(surface_, this);
  container_->setObjectName(QStringLiteral("Picture6Surface"));
  // A native container holds the surface as its own child window, so that the surface stacks
  // with the box among the box's siblings (the divider and the address lie over it), not above
  // the whole window.
  container_->setAttribute(Qt::WA_NativeWindow);
  container_->setGeometry(rect());
  connect(surface_, &QOpenGLWindow::frameSwapped, this, [this] { ++swapCount_; });
}

GlView::~GlView() {
  KillGLWindow();
  // The surface calls back into the box; it goes while the box is still whole.
  delete container_;
}

QWindow* GlView::surface() const { return surface_; }
QOpenGLContext* GlView::context() const { return surface_->context(); }
bool GlView::isValid() const { return surface_->isValid(); }
void GlView::makeCurrent() { surface_->makeCurrent(); }
void GlView::doneCurrent() { surface_->doneCurrent(); }
QImage GlView::grabFramebuffer() { return surface_->grabFramebuffer(); }

bool GlView::event(QEvent* event) {
  // The pointer's shape is set on the box; the surface in it shows it.
  if (event->type() == QEvent::CursorChange) {
    if (testAttribute(Qt::WA_SetCursor)) {
      surface_->setCursor(cursor());
    } else {
      surface_->unsetCursor();
    }
  }
  return QWidget::event(event);
}

void GlView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  container_->setGeometry(rect());
}

void GlView::InitializeGL() {
  glContext_ = surface_->context();
  // A context lost with the surface takes its objects with it.
  connect(glContext_, &QOpenGLContext::aboutToBeDestroyed, this, [this] { KillGLWindow(); });
  const qreal ratio = surface_->devicePixelRatio();
  startUpSize_ = designSize_.isValid() ? QSize(qRound(designSize_.width() * ratio),
                                               qRound(designSize_.height() * ratio))
                                       : surfaceSize();
  render::ResizeGLScene(startUpSize_.width(), startUpSize_.height());
  render::InitGL();
  render::SetupGLResources(resources_, render::DrawDialPicture());
  if (glyphSource_) {
    render::BuildFontLists(resources_, std::exchange(glyphSource_, nullptr)());
  } else {
    render::BuildFontLists(resources_);
  }
  frameHeld_ = false;
}

void GlView::ResizeGL() {
  // A new size means a new framebuffer: whatever was drawn into the old one is gone. The
  // projection stays as start-up set it.
  frameHeld_ = false;
}

bool GlView::KillGLWindow() {
  if (!glContext_) return false;
  disconnect(glContext_, &QOpenGLContext::aboutToBeDestroyed, this, nullptr);
  surface_->makeCurrent();
  render::ReleaseGLResources(resources_);
  surface_->doneCurrent();
  glContext_ = nullptr;
  frameHeld_ = false;
  tickInput_.reset();
  return true;
}

void GlView::HoldSurface() {
  surfaceHeld_ = true;
  container_->hide();
}

void GlView::ShowSurface() {
  if (!surfaceHeld_) return;
  surfaceHeld_ = false;
  container_->setGeometry(rect());
  container_->show();
}

void GlView::DrawFrame() {
  ticked_ = true;
  if (!surface_->isValid() || !glContext_) return;
  if (!surface_->isExposed()) {
    // Minimized or hidden: nothing can be presented. The expose that shows the surface again
    // draws the state of that moment.
    frameHeld_ = false;
    return;
  }
  ++frameCount_;
  render::SceneInput input = FrameInput();
  if (frameHeld_ && render::StampOf(input) == heldStamp_) {
    ++skippedCount_;  // the surface shows this very frame already
    return;
  }
  tickInput_ = std::move(input);
  // Drawn and presented now, not at the platform's next update (which would draw it again).
  QPaintEvent paint(QRect(QPoint(), surface_->size()));
  QCoreApplication::sendEvent(surface_, &paint);
  tickInput_.reset();
}

QSize GlView::surfaceSize() const {
  const qreal ratio = surface_->devicePixelRatio();
  return QSize(qRound(surface_->width() * ratio), qRound(surface_->height() * ratio));
}

void GlView::PaintGL() {
  if (!glContext_) return;
  if (tickInput_) {
    Render(*tickInput_);
    tickInput_.reset();
    return;
  }
  // After a swap the back buffer's content is undefined: a paint of its own (an expose) draws the
  // frame again, of the present state.
  if (!ticked_) {
    RenderBlank();  // nothing asked for yet: black until the first tick
    return;
  }
  Render(FrameInput());
}

render::SceneInput GlView::FrameInput() const {
  render::SceneInput input = provider_ ? provider_() : render::SceneInput{};
  const QSize size = surfaceSize();
  input.width = size.width();
  input.height = size.height();
  input.projectionAspect =
      static_cast<double>(startUpSize_.width()) / std::max(startUpSize_.height(), 1);
  return input;
}

void GlView::Render(const render::SceneInput& input) {
  render::SceneInput frame = input;
  if (input.history) {
    // The traces as the ring's image, brought up to date with this frame's rows.
    const std::array<std::uint8_t, 3> tint =
        render::DialTexelAt(resources_, render::kDialLastTexCoord.s, render::kDialLastTexCoord.t);
    traceRing_.Update(input, tint);
    render::UploadTraceRing(traceRing_, resources_);
    frame.traceRing = &traceRing_;
  }
  render::DrawGLScene(frame, list_);
  render::ExecuteCommands(list_, resources_);
  ++drawnCount_;
  frameHeld_ = true;
  heldStamp_ = render::StampOf(input);
}

void GlView::RenderBlank() {
  render::DrawList blank;
  blank.commands.push_back(render::DrawCommand{.kind = render::CommandKind::Clear});
  render::ExecuteCommands(blank, resources_);
}

}  // namespace tolvane::app
