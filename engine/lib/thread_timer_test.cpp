/*
 * Checks when the timer has a worker thread, what its handler receives, and what destruction waits
 * for. Handlers run on the worker, so the tests learn of their progress through a locked counter
 * or atomic flags, and the worker count is seen only through HasThread. Most tests set interval
 * and handler before enabling, so that a single worker starts.
 */
#include "engine/lib/thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kormel {
namespace {

// Counts handler calls and lets the test wait (boundedly) for a number of them.
struct CallCounter {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;

  TThreadTimer::TNotifyEvent Handler() {
    // The handler keeps a pointer to this counter, so a test declares the counter before the
    // timer: locals are destroyed in reverse order, and the timer's destructor has then joined its
    // workers.
    return [this](TThreadTimer*) {
      std::lock_guard<std::mutex> lock(mutex);
      ++calls;
      changed.notify_all();
    };
  }
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers calls made before the wait began. After 20 seconds without enough
    // calls the result is false, so a dead timer fails the test instead of hanging it.
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return calls >= n; });
  }
};

TEST(ThreadTimer, StartsOnlyWhenEnabledWithIntervalAndHandler) {
  CallCounter counter;
  TThreadTimer timer;
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_FALSE(timer.HasThread());

  timer.SetEnabled(true);
  EXPECT_FALSE(timer.HasThread());  // no handler yet
  timer.SetInterval(1);
  timer.SetOnTimer(counter.Handler());
  EXPECT_TRUE(timer.HasThread());
  EXPECT_TRUE(counter.WaitFor(3));

  timer.SetInterval(0);
  EXPECT_FALSE(timer.HasThread());
  // The timer stayed enabled and kept its handler through the zero interval, so a non-zero one is
  // enough to start a worker again.
  timer.SetInterval(1);
  EXPECT_TRUE(timer.HasThread());
  // A null handler becomes an empty std::function, which RestartLocked treats as having none.
  timer.SetOnTimer(nullptr);
  EXPECT_FALSE(timer.HasThread());
  timer.SetOnTimer(counter.Handler());
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.HasThread());
}

TEST(ThreadTimer, HandlerGetsTheTimerAsSender) {
  std::atomic<TThreadTimer*> sender{nullptr};
  CallCounter counter;
  auto count = counter.Handler();
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer* s) { sender = s; count(s); });
  timer.SetEnabled(true);
  ASSERT_TRUE(counter.WaitFor(1));
  EXPECT_EQ(sender.load(), &timer);
}

TEST(ThreadTimer, DestructionWaitsForARunningHandler) {
  std::atomic<bool> entered{false}, finished{false};
  auto* timer = new TThreadTimer;
  timer->SetInterval(1);
  timer->SetOnTimer([&](TThreadTimer*) {
    // Only the first call sleeps and sets the flag; a later one returns at once.
    if (entered.exchange(true)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  });
  timer->SetEnabled(true);
  while (!entered) std::this_thread::yield();
  delete timer;
  EXPECT_TRUE(finished);  // the handler had finished before delete returned
}

// A handler that re-enables its timer (the usual guard against overlapping
// calls) while the owner destroys the timer must not start a worker that
// would outlive it.
TEST(ThreadTimer, HandlerReenablingDuringDestructionStartsNoWorker) {
  std::atomic<bool> entered{false};
  // Starts as true so that the final check fails unless the handler really got as far as storing
  // its answer.
  std::atomic<bool> started{true};
  auto* timer = new TThreadTimer;
  timer->SetInterval(1);
  timer->SetOnTimer([&](TThreadTimer* self) {
    if (entered.exchange(true)) return;
    while (self->Enabled()) std::this_thread::yield();  // the destructor has begun
    // The destructor clears enabled_ and sets destroying_ under one lock, so once Enabled reads
    // false this write can no longer start a worker.
    self->SetEnabled(true);
    started = self->HasThread();
  });
  timer->SetEnabled(true);
  while (!entered) std::this_thread::yield();
  delete timer;
  EXPECT_FALSE(started);
}

TEST(ThreadTimer, ManyRestartsAndSelfDestructionEndCleanly) {
  CallCounter counter;
  {
    TThreadTimer timer;
    timer.SetInterval(1);
    timer.SetEnabled(true);
    // Each call replaces the worker even though the handler does the same, leaving up to 200
    // stopped workers to be reaped on the way or joined at the end of the block.
    for (int i = 0; i < 200; ++i) timer.SetOnTimer(counter.Handler());
    EXPECT_TRUE(timer.HasThread());
  }
  std::atomic<bool> deleted{false};
  auto* timer = new TThreadTimer;
  timer->SetInterval(1);
  timer->SetOnTimer([&](TThreadTimer* self) {
    // The delete runs on the timer's own worker, which cannot join itself, so the destructor
    // detaches it.
    if (!deleted.exchange(true)) delete self;
  });
  timer->SetEnabled(true);
  while (!deleted) std::this_thread::yield();
}

}  // namespace
}  // namespace kormel
