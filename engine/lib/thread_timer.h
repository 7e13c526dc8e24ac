// A timer that calls its handler at a fixed interval from a worker thread of
// its own, independent of any message loop.
//
// Every change of Enabled, Interval or OnTimer restarts the timer: the
// running worker is told to stop and, while the timer is enabled with a
// non-zero interval and a handler, a new worker starts. A stopped worker is
// not waited for, so a handler call in progress may finish on it while the
// new worker already runs. Destroying the timer does wait: once the
// destructor returns, no handler call of this timer is running or will run
// (a handler may destroy its own timer; that worker is then left to end by
// itself without touching the timer again). A handler that writes the
// properties while its timer is being destroyed starts no new worker.
//
// The handler runs on a worker thread and must synchronise with the rest of
// the program itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kormel {

class TThreadTimer {
 public:
  using TNotifyEvent = std::function<void(TThreadTimer* sender)>;

  TThreadTimer() = default;
  ~TThreadTimer();
  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  bool Enabled() const;
  // A change restarts; writing the current value does nothing.
  void SetEnabled(bool value);
  uint32_t Interval() const;  // milliseconds
  void SetInterval(uint32_t value);
  // Always restarts, even for the same handler: the next call comes a full
  // interval later.
  void SetOnTimer(TNotifyEvent handler);
  bool HasOnTimer() const;

  // True while a worker runs for this timer.
  bool HasThread() const;

 private:
  struct TTimerThread;

  void RestartLocked();
  void StopWorkerLocked();
  void ReapLocked();
  TNotifyEvent CurrentHandler();
  static void Execute(std::shared_ptr<TTimerThread> self, TThreadTimer* timer);

  mutable std::mutex mutex_;
  uint32_t interval_ = 1000;
  bool enabled_ = false;
  bool destroying_ = false;
  TNotifyEvent on_timer_;
  std::shared_ptr<TTimerThread> thread_;
  // Workers told to stop that may not have ended yet; joined on destruction.
  std::vector<std::shared_ptr<TTimerThread>> stopped_;
};

}  // namespace kormel
