// The job runner's Qt side: its progress and its end handed to the UI thread's event loop.
#pragma once

#include <QObject>

#include "jobs/job_runner.h"

namespace tolvane::app {

/// A post that runs each call on `context`'s thread through its event loop, in order; the calls
/// still waiting when `context` is deleted are dropped.
jobs::Post PostTo(QObject* context);

/// A `jobs::JobRunner` whose progress and end arrive on the thread of `context` (the window
/// that owns it). The runner must not outlive `context`: keep it as a member of the window.
template <class T>
class UiJobRunner : public jobs::JobRunner<T> {
 public:
  explicit UiJobRunner(QObject* context) : jobs::JobRunner<T>(PostTo(context)) {}
};

}  // namespace tolvane::app
