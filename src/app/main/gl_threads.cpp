// The software renderer's thread count: chosen before the GL driver loads.
#include "app/main/gl_threads.h"

#include <QOpenGLContext>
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

void LoadGLDriver() {
  QOpenGLContext context;
  context.setFormat(GlView::RequestedFormat());
  context.create();
}

}  // namespace tolvane::app
