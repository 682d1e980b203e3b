// The job runner without a window: the owner's thread is the test's, the post a queue it
// drains. A job's three ends, the progress handed on, cancel, a second job while one runs, and
// the runner destroyed under a running job.
#include "jobs/job_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane::jobs {

void PrintTo(const Failed& failed, std::ostream* os) { *os << "Failed{" << failed.message << "}"; }
void PrintTo(const Cancelled&, std::ostream* os) { *os << "Cancelled"; }

namespace {

/// Far longer than any job here takes: only a hang reaches it, and the test then fails
/// instead of waiting for ever. Nothing is judged by how long anything took.
constexpr auto kHang = std::chrono::seconds(60);

/// The owner's thread: the calls the runner posts, run when the test drains them.
class OwnerQueue {
 public:
  Post Poster() {
    return [this](std::function<void()> call) {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(std::move(call));
      arrived_.notify_all();
    };
  }
  /// Runs the posted calls, in order, until `done` holds; false on a hang.
  bool RunUntil(const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> call;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!arrived_.wait_for(lock, kHang, [this] { return !calls_.empty(); })) return false;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call();
    }
    return true;
  }
  /// Runs every call posted so far.
  void RunPosted() {
    while (true) {
      std::function<void()> call;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (calls_.empty()) return;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> calls_;
};

using IntRunner = JobRunner<int>;

TEST(JobRunner, AJobEndsWithItsResultItsFailureOrItsCancellation) {
  struct Case {
    const char* name;
    IntRunner::Work work;
    bool cancelAtStart;  // the owner cancels right after Start, before any end is handed on
    Outcome<int> expected;
    CancelledEnd cancelledEnd = CancelledEnd::DropsResult;
  };
  const std::vector<Case> cases = {
      {"a result", [](JobContext&) -> Outcome<int> { return 42; }, false, 42},
      {"a failure with its message",
       [](JobContext&) -> Outcome<int> {
         return Failed{"cannot read 'x.bin': No such file or directory"};
       },
       false, Failed{"cannot read 'x.bin': No such file or directory"}},
      {"an exception is a failure with its message",
       [](JobContext&) -> Outcome<int> { throw std::runtime_error("out of range"); }, false,
       Failed{"out of range"}},
      // The work sees the request through the flag (else it would never end) and stops.
      {"a work that waits for the cancel",
       [](JobContext& context) -> Outcome<int> {
         while (!context.CancelFlag()->load()) std::this_thread::yield();
         return Cancelled{};
       },
       true, Cancelled{}},
      // The user pressed Cancel: a result that was on its way is dropped.
      {"a result after the cancel is dropped", [](JobContext&) -> Outcome<int> { return 7; }, true,
       Cancelled{}},
      {"a failure after the cancel is a cancel",
       [](JobContext&) -> Outcome<int> { return Failed{"late"}; }, true, Cancelled{}},
      // Work whose effects a late cancel cannot undo reports what it did.
      {"a result after the cancel, reported", [](JobContext&) -> Outcome<int> { return 7; }, true,
       7, CancelledEnd::ReportsOutcome},
      {"a work that stops at the cancel, reported",
       [](JobContext& context) -> Outcome<int> {
         while (!context.CancelRequested()) std::this_thread::yield();
         return Cancelled{};
       },
       true, Cancelled{}, CancelledEnd::ReportsOutcome},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnerQueue owner;
    IntRunner runner(owner.Poster());
    std::optional<Outcome<int>> got;
    int ends = 0;
    ASSERT_TRUE(runner.Start(
        c.work,
        [&](Outcome<int> outcome) {
          got = std::move(outcome);
          ++ends;
        },
        {}, c.cancelledEnd));
    EXPECT_TRUE(runner.Running());
    if (c.cancelAtStart) runner.Cancel();
    ASSERT_TRUE(owner.RunUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, c.expected);
    EXPECT_FALSE(runner.Running());
    owner.RunPosted();
    EXPECT_EQ(ends, 1) << "one end per job";
  }
}

TEST(JobRunner, ProgressReachesTheOwnerClampedAndTheLatestBeforeTheEnd) {
  // Each share reported is awaited by the job, so each one reaches the owner.
  {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> reported = {0.25, -1.0, nan, 2.0, 0.5};
    const std::vector<double> expected = {0.25, 0.0, 1.0, 0.5};  // clamped; NaN not handed on
    OwnerQueue owner;
    IntRunner runner(owner.Poster());
    std::binary_semaphore seen(0);
    std::vector<double> shares;
    bool ended = false;
    ASSERT_TRUE(runner.Start(
        [&](JobContext& context) -> Outcome<int> {
          for (const double share : reported) {
            context.Progress(share);
            if (!std::isnan(share) && !seen.try_acquire_for(kHang)) return Failed{"hang"};
          }
          return 1;
        },
        [&](Outcome<int> outcome) {
          EXPECT_EQ(outcome, Outcome<int>(1));
          ended = true;
        },
        [&](double share) {
          shares.push_back(share);
          seen.release();
        }));
    ASSERT_TRUE(owner.RunUntil([&] { return ended; }));
    EXPECT_EQ(shares, expected);
  }
  // A burst of reports: the owner is handed fewer or as many, rising, and the last share
  // reported before the end arrives before the end.
  {
    constexpr int kReports = 10000;
    OwnerQueue owner;
    IntRunner runner(owner.Poster());
    std::vector<std::string> events;
    std::vector<double> shares;
    bool ended = false;
    ASSERT_TRUE(runner.Start(
        [&](JobContext& context) -> Outcome<int> {
          for (int i = 1; i <= kReports; ++i) context.Progress(static_cast<double>(i) / kReports);
          return 1;
        },
        [&](Outcome<int>) {
          events.push_back("end");
          ended = true;
        },
        [&](double share) {
          events.push_back("progress");
          shares.push_back(share);
        }));
    ASSERT_TRUE(owner.RunUntil([&] { return ended; }));
    ASSERT_FALSE(shares.empty());
    EXPECT_LE(shares.size(), static_cast<std::size_t>(kReports));
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    EXPECT_EQ(shares.back(), 1.0);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back(), "end");
    EXPECT_EQ(events[events.size() - 2], "progress");
  }
  // After Cancel no progress is handed on.
  {
    OwnerQueue owner;
    IntRunner runner(owner.Poster());
    std::binary_semaphore cancelled(0);
    std::vector<double> shares;
    bool ended = false;
    ASSERT_TRUE(runner.Start(
        [&](JobContext& context) -> Outcome<int> {
          if (!cancelled.try_acquire_for(kHang)) return Failed{"hang"};
          context.Progress(0.5);
          return 1;
        },
        [&](Outcome<int> outcome) {
          EXPECT_EQ(outcome, Outcome<int>(Cancelled{}));
          ended = true;
        },
        [&](double share) { shares.push_back(share); }));
    runner.Cancel();
    cancelled.release();
    ASSERT_TRUE(owner.RunUntil([&] { return ended; }));
    EXPECT_TRUE(shares.empty());
  }
}

TEST(JobRunner, ASecondJobIsRefusedWhileOneRunsAndTakenAfterItsEnd) {
  OwnerQueue owner;
  IntRunner runner(owner.Poster());
  std::binary_semaphore release(0);
  std::vector<int> ends;
  auto record = [&](Outcome<int> outcome) {
    ASSERT_TRUE(std::holds_alternative<int>(outcome));
    ends.push_back(std::get<int>(outcome));
  };
  // Cancel with nothing running changes nothing, and does not stick to the next job.
  runner.Cancel();
  EXPECT_FALSE(runner.Running());
  ASSERT_TRUE(runner.Start(
      [&](JobContext&) -> Outcome<int> {
        if (!release.try_acquire_for(kHang)) return Failed{"hang"};
        return 1;
      },
      record));
  bool secondRan = false;
  EXPECT_FALSE(runner.Start(
      [&](JobContext&) -> Outcome<int> {
        secondRan = true;
        return 2;
      },
      record))
      << "refused while the first runs";
  EXPECT_TRUE(runner.Running());
  release.release();
  ASSERT_TRUE(owner.RunUntil([&] { return !ends.empty(); }));
  EXPECT_EQ(ends, std::vector<int>{1}) << "the first goes on untouched";
  EXPECT_FALSE(secondRan);
  // Taken once the first has ended, also from the end's own call.
  ASSERT_TRUE(runner.Start([](JobContext&) -> Outcome<int> { return 3; },
                           [&](Outcome<int> outcome) {
                             record(std::move(outcome));
                             EXPECT_FALSE(runner.Running());
                             EXPECT_TRUE(runner.Start([](JobContext&) -> Outcome<int> { return 4; },
                                                      record));
                           }));
  ASSERT_TRUE(owner.RunUntil([&] { return ends.size() == 3; }));
  EXPECT_EQ(ends, (std::vector<int>{1, 3, 4}));
  EXPECT_FALSE(runner.Running());
}

TEST(JobRunner, DestroyingTheRunnerStopsItsJobAndDropsItsEnd) {
  OwnerQueue owner;
  auto runner = std::make_unique<IntRunner>(owner.Poster());
  std::binary_semaphore started(0);
  std::atomic<bool> sawCancel{false};
  bool ended = false, progressed = false;
  ASSERT_TRUE(runner->Start(
      [&](JobContext& context) -> Outcome<int> {
        context.Progress(0.1);
        started.release();
        while (!context.CancelRequested()) std::this_thread::yield();
        sawCancel = true;
        context.Progress(0.2);
        return 1;
      },
      [&](Outcome<int>) { ended = true; }, [&](double) { progressed = true; }));
  ASSERT_TRUE(started.try_acquire_for(kHang));
  runner.reset();  // waits for the job, which stops at the request
  EXPECT_TRUE(sawCancel);
  owner.RunPosted();  // the calls the job posted find no runner
  EXPECT_FALSE(ended);
  EXPECT_FALSE(progressed);
}

}  // namespace
}  // namespace tolvane::jobs
