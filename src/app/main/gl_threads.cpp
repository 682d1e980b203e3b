// The software renderer's thread count: chosen before the GL driver loads.
#include "app/main/gl_threads.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <cstdlib>
#include <string>

#include "app/main/gl_view.h"

namespace tolvane::app {

namespace {
constexpr const char* kThreadsVariable = "LP_NUM_THREADS";
}  // namespace

bool ChooseSoftwareGLThreads() {
  if (std::getenv(kThreadsVariable) != nullptr) return false;
  return setenv(kThreadsVariable, std::to_string(kSoftwareGLThreads).c_str(), 0) == 0;
}

void KeepSoftwareGLThreadsFor(const QString& renderer) {
  if (!renderer.contains(QLatin1String("llvmpipe"))) unsetenv(kThreadsVariable);
}

QString GLRendererName() {
  QOpenGLContext context;
  context.setFormat(GlView::RequestedFormat());
  if (!context.create()) return {};
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return {};
  const auto* name = context.functions()->glGetString(GL_RENDERER);
  QString renderer = name ? QString::fromLatin1(reinterpret_cast<const char*>(name)) : QString();
  context.doneCurrent();
  return renderer;
}

}  // namespace tolvane::app
