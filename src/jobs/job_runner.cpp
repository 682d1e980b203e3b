// The job runner's thread, its coalesced progress and the hand-over of its end.
#include "jobs/job_runner.h"

#include <algorithm>
#include <cmath>

namespace tolvane::jobs {
namespace detail {

/// One job's state, shared by the runner, the job's thread and the calls posted to the owner.
/// The posted calls hold it weakly: a call that comes after the runner is gone does nothing.
struct RunState {
  std::atomic<bool> cancel{false};
  std::atomic<double> progress{0.0};
  std::atomic<bool> progressPosted{false};
  Post post;
  // The owner's thread only.
  RunnerCore* owner = nullptr;  ///< null once the runner is gone or the job handed on
  bool cancelAsked = false;
  CancelledEnd cancelledEnd = CancelledEnd::DropsResult;
  RunnerCore::OnProgress onProgress;
  std::function<void(bool)> finish;

  static void DeliverProgress(const std::weak_ptr<RunState>& weak) {
    const std::shared_ptr<RunState> state = weak.lock();
    if (!state) return;
    // Cleared before the share is read: a share stored after this posts again.
    state->progressPosted = false;
    const double share = state->progress.load();
    if (!state->owner || state->cancelAsked || !state->onProgress) return;
    // A copy: the call may pump events (a modal dialog's setValue), and the end that arrives
    // there lets go of the one held.
    const RunnerCore::OnProgress call = state->onProgress;
    call(share);
  }
  static void DeliverEnd(const std::weak_ptr<RunState>& weak) {
    const std::shared_ptr<RunState> state = weak.lock();
    if (state && state->owner) state->owner->Ended(state);
  }
};

}  // namespace detail

bool JobContext::CancelRequested() const { return state_->cancel.load(); }

const std::atomic<bool>* JobContext::CancelFlag() const { return &state_->cancel; }

void JobContext::Progress(double share) {
  if (std::isnan(share)) return;
  state_->progress = std::clamp(share, 0.0, 1.0);
  if (state_->progressPosted.exchange(true)) return;  // a call waits and will read it
  state_->post([weak = std::weak_ptr<detail::RunState>(state_)] {
    detail::RunState::DeliverProgress(weak);
  });
}

RunnerCore::RunnerCore(Post post) : post_(std::move(post)) {}

RunnerCore::~RunnerCore() {
  if (!run_) return;
  run_->owner = nullptr;
  run_->cancel = true;
  if (thread_.joinable()) thread_.join();
}

void RunnerCore::Cancel() {
  if (!run_) return;
  run_->cancelAsked = true;
  run_->cancel = true;
}

bool RunnerCore::StartThread(std::function<void(JobContext&)> work,
                             std::function<void(bool)> finish, OnProgress onProgress,
                             CancelledEnd cancelledEnd) {
  if (run_) return false;
  auto state = std::make_shared<detail::RunState>();
  state->post = post_;
  state->owner = this;
  state->onProgress = std::move(onProgress);
  state->cancelledEnd = cancelledEnd;
  state->finish = std::move(finish);
  run_ = state;
  thread_ = std::thread([state, work = std::move(work)] {
    JobContext context(state);
    work(context);
    // The last thing the thread does: the owner joins it when this call arrives.
    state->post(
        [weak = std::weak_ptr<detail::RunState>(state)] { detail::RunState::DeliverEnd(weak); });
  });
  return true;
}

void RunnerCore::Ended(const std::shared_ptr<detail::RunState>& state) {
  if (state != run_) return;
  if (thread_.joinable()) thread_.join();
  run_.reset();
  state->owner = nullptr;
  std::function<void(bool)> finish = std::move(state->finish);
  state->onProgress = nullptr;
  // Last: the end's call may start the next job.
  finish(state->cancelAsked && state->cancelledEnd == CancelledEnd::DropsResult);
}

}  // namespace tolvane::jobs
