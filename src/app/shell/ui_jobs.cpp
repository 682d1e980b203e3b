// The job runner's calls posted to a QObject's thread.
#include "app/shell/ui_jobs.h"

#include <QMetaObject>

namespace tolvane::app {

jobs::Post PostTo(QObject* context) {
  // The runner lives no longer than `context` and waits for its thread when it goes, so
  // `context` is alive whenever the thread posts.
  return [context](std::function<void()> call) {
    // Queued: the call runs in `context`'s event loop, and is dropped with it.
    QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
  };
}

}  // namespace tolvane::app
