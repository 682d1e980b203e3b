// The job runner: work longer than a tick's share on a thread of its own, with its progress,
// a typed result, a typed failure and a typed cancellation handed back to the owner's thread.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

namespace tolvane::jobs {

/// A job that ended because it was asked to stop (or whose result was dropped by a cancel).
struct Cancelled {
  bool operator==(const Cancelled&) const = default;
};

/// A job that could not do its work: why, one line for the user.
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};

/// What a job ends with: its result, a failure or a cancellation.
template <class T>
using Outcome = std::variant<T, Failed, Cancelled>;

/// What a cancel asked while the job runs does to its end, where the work returns anyway.
enum class CancelledEnd {
  /// The end is `Cancelled`, whatever the work returns: for work whose result is only shown.
  DropsResult,
  /// The end is what the work returns (`Cancelled` where it stopped): for work with effects
  /// that a late cancel cannot undo (a file written), which its end must report as they are.
  ReportsOutcome,
};

/// Hands a call to the owner's thread, where it runs later, the calls in the order posted. It
/// is called from the job's thread and must not wait for the owner's thread.
using Post = std::function<void(std::function<void()>)>;

namespace detail {
struct RunState;
}

/// What a running job is given: the cancel request to look at, and its progress to report.
class JobContext {
 public:
  /// True once the owner asked the job to stop (or the runner is being destroyed).
  bool CancelRequested() const;
  /// The request as a flag, for code that takes one (it stays valid while the job runs).
  const std::atomic<bool>* CancelFlag() const;
  /// The share of the work done, 0 to 1 (clamped; a share that is not a number is ignored).
  /// Cheap enough to call for every block: the owner is handed the latest share, at most one
  /// call waiting at a time, and the latest share reported before the job's end always reaches
  /// it before the end does.
  void Progress(double share);

 private:
  friend class RunnerCore;
  explicit JobContext(std::shared_ptr<detail::RunState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::RunState> state_;
};

/// The part of `JobRunner` that does not depend on the result's type.
class RunnerCore {
 public:
  /// Told the share done (0 to 1), on the owner's thread.
  using OnProgress = std::function<void(double share)>;

  RunnerCore(const RunnerCore&) = delete;
  RunnerCore& operator=(const RunnerCore&) = delete;

  /// Asks the running job to stop; no progress is handed on after it, and its end is as its
  /// `CancelledEnd` says. Nothing when no job runs.
  void Cancel();
  /// True from a `Start` that was taken until its end has been handed to the owner.
  bool Running() const { return run_ != nullptr; }

 protected:
  explicit RunnerCore(Post post);
  /// Asks the job to stop and waits for its thread; its end is never handed on.
  ~RunnerCore();
  /// Runs `work` on a new thread; once it returned, `finish` runs on the owner's thread with
  /// whether its end is `Cancelled` by a cancel asked (`CancelledEnd::DropsResult` only). False
  /// (and nothing runs) while a job runs.
  bool StartThread(std::function<void(JobContext&)> work, std::function<void(bool)> finish,
                   OnProgress onProgress, CancelledEnd cancelledEnd);

 private:
  friend struct detail::RunState;
  void Ended(const std::shared_ptr<detail::RunState>& state);

  Post post_;
  std::shared_ptr<detail::RunState> run_;
  std::thread thread_;
};

/// Runs one job at a time on a thread of its own and hands its progress and its end to the
/// owner's thread through `post`. The rule for a second job: while one runs, `Start` refuses
/// it (returns false) and the one running goes on untouched; a job may be started again from
/// the end's call. Every call of the runner comes from the owner's thread; the work may touch
/// nothing the owner's thread uses (give it its input by value). Destroying the runner asks
/// the job to stop and waits for it: the work must look at `CancelRequested` (or take
/// `CancelFlag`) between steps that cannot block for long.
template <class T>
class JobRunner : public RunnerCore {
 public:
  using Work = std::function<Outcome<T>(JobContext&)>;
  using OnEnd = std::function<void(Outcome<T>)>;

  explicit JobRunner(Post post) : RunnerCore(std::move(post)) {}

  /// Starts `work`; `onEnd` is later handed its outcome on the owner's thread (a work that
  /// throws fails with the exception's message) and `onProgress` (optional) its progress.
  /// False while a job runs.
  bool Start(Work work, OnEnd onEnd, OnProgress onProgress = {},
             CancelledEnd cancelledEnd = CancelledEnd::DropsResult) {
    auto result = std::make_shared<std::optional<Outcome<T>>>();
    return StartThread(
        [work = std::move(work), result](JobContext& context) {
          try {
            result->emplace(work(context));
          } catch (const std::exception& e) {
            result->emplace(std::in_place_type<Failed>, Failed{e.what()});
          } catch (...) {
            result->emplace(std::in_place_type<Failed>, Failed{"the job failed"});
          }
        },
        [onEnd = std::move(onEnd), result](bool cancelled) {
          if (cancelled) {
            onEnd(Outcome<T>(std::in_place_type<Cancelled>));
          } else {
            onEnd(std::move(**result));
          }
        },
        std::move(onProgress), cancelledEnd);
  }
};

}  // namespace tolvane::jobs
