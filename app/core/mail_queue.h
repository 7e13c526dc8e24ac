// Mail sends off the GUI thread. A send can take as long as its bounded
// waits allow (a mail program that never returns, a server that stalls);
// meanwhile the collection windows must go on reading their registers and
// saving their logs. The queue runs its sends one after another, in the
// order posted, on a thread of its own, and hands each outcome to the thread
// that owns the queue (through its event loop), where `done` runs.
//
// A job must not touch widgets or other GUI-thread state: it gets everything
// it needs (the settings as they were when it was posted) by value.
//
// Destroying the queue finishes the jobs already posted (each is bounded, and
// the last logs of closing windows are among them) without calling their
// `done`.
#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "app/core/mail_sender.h"

namespace vantrel {

using pMailJob = std::function<TMailOutcome()>;
using pMailDone = std::function<void(const TMailOutcome& outcome)>;

class TMailQueue : public QObject {
 public:
  explicit TMailQueue(QObject* parent = nullptr);
  ~TMailQueue() override;
  TMailQueue(const TMailQueue&) = delete;
  TMailQueue& operator=(const TMailQueue&) = delete;

  // Runs `job` after those posted before it; `done` (may be empty) then runs
  // on the queue's thread of ownership.
  void Post(pMailJob job, pMailDone done);

  // Jobs posted whose `done` has not run yet.
  int Pending() const { return pending_; }

 private:
  struct TEntry {
    pMailJob Job;
    pMailDone Done;
  };
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<TEntry> jobs_;  // guarded by mutex_
  bool stopping_ = false;    // guarded by mutex_
  std::thread worker_;       // started with the first job
  int pending_ = 0;          // owner's thread only
};

}  // namespace vantrel
