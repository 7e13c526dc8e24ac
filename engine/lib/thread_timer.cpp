#include "engine/lib/thread_timer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace kormel {

struct TThreadTimer::TTimerThread {
  std::mutex mutex;
  std::condition_variable event;
  bool signalled = false;
  std::atomic<bool> finished{false};
  uint32_t Interval = 0;
  std::thread thread;

  void Stop() {
    std::lock_guard<std::mutex> lock(mutex);
    signalled = true;
    event.notify_all();
  }
};

TThreadTimer::~TThreadTimer() {
  std::vector<std::shared_ptr<TTimerThread>> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = false;
    // A handler still running may write the properties; from here on no
    // write starts a worker that would outlive the timer.
    destroying_ = true;
    StopWorkerLocked();
    workers.swap(stopped_);
  }
  for (auto& worker : workers) {
    if (worker->thread.get_id() == std::this_thread::get_id()) {
      // Destroyed from its own handler: the worker sees its stop signal when
      // the handler returns and ends without touching the timer.
      worker->thread.detach();
    } else if (worker->thread.joinable()) {
      worker->thread.join();
    }
  }
}

bool TThreadTimer::Enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_;
}

void TThreadTimer::SetEnabled(bool value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (value == enabled_) return;
  enabled_ = value;
  RestartLocked();
}

uint32_t TThreadTimer::Interval() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return interval_;
}

void TThreadTimer::SetInterval(uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (value == interval_) return;
  interval_ = value;
  RestartLocked();
}

void TThreadTimer::SetOnTimer(TNotifyEvent handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_timer_ = std::move(handler);
  RestartLocked();
}

bool TThreadTimer::HasOnTimer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<bool>(on_timer_);
}

bool TThreadTimer::HasThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_ != nullptr;
}

void TThreadTimer::StopWorkerLocked() {
  if (!thread_) return;
  thread_->Stop();
  stopped_.push_back(std::move(thread_));
  thread_.reset();
}

// Joins the stopped workers that have already ended, so that a timer
// restarted many times does not collect them.
void TThreadTimer::ReapLocked() {
  for (auto it = stopped_.begin(); it != stopped_.end();) {
    if ((*it)->finished.load() && (*it)->thread.get_id() != std::this_thread::get_id()) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = stopped_.erase(it);
    } else {
      ++it;
    }
  }
}

void TThreadTimer::RestartLocked() {
  StopWorkerLocked();
  ReapLocked();
  if (!destroying_ && interval_ != 0 && enabled_ && on_timer_) {
    auto worker = std::make_shared<TTimerThread>();
    worker->Interval = interval_;
    worker->thread = std::thread(&TThreadTimer::Execute, worker, this);
    thread_ = std::move(worker);
  }
}

TThreadTimer::TNotifyEvent TThreadTimer::CurrentHandler() {
  std::lock_guard<std::mutex> lock(mutex_);
  return on_timer_;
}

void TThreadTimer::Execute(std::shared_ptr<TTimerThread> self, TThreadTimer* timer) {
  std::unique_lock<std::mutex> lock(self->mutex);
  for (;;) {
    bool stopped = self->event.wait_for(lock, std::chrono::milliseconds(self->Interval),
                                        [&] { return self->signalled; });
    if (stopped) break;
    lock.unlock();
    // The timer outlives this call: its destructor joins every worker except
    // one destroying it from its own handler, and that one stops above.
    if (TNotifyEvent handler = timer->CurrentHandler()) handler(timer);
    lock.lock();
  }
  self->finished.store(true);
}

}  // namespace kormel
