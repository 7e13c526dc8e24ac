#include "app/core/mail_queue.h"

#include <exception>
#include <utility>

namespace vantrel {

TMailQueue::TMailQueue(QObject* parent) : QObject(parent) {}

TMailQueue::~TMailQueue() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Outcomes posted from here on reach an object being destroyed: QObject's
  // destructor drops them, so no `done` runs.
  if (worker_.joinable()) worker_.join();
}

void TMailQueue::Post(pMailJob job, pMailDone done) {
  ++pending_;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back({std::move(job), std::move(done)});
    if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
  }
  wake_.notify_one();
}

void TMailQueue::Work() {
  for (;;) {
    TEntry entry;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping still sends what was posted: those are logs to deliver.
      if (jobs_.empty()) return;
      entry = std::move(jobs_.front());
      jobs_.pop_front();
    }
    TMailOutcome outcome;
    try {
      outcome = entry.Job ? entry.Job() : TMailOutcome(mrFailed);
    } catch (const std::exception& e) {
      outcome = TMailOutcome(mrFailed, QString::fromLocal8Bit(e.what()));
    } catch (...) {
      outcome = TMailOutcome(mrFailed);
    }
    QMetaObject::invokeMethod(
        this,
        [this, done = std::move(entry.Done), outcome] {
          --pending_;
          if (done) done(outcome);
        },
        Qt::QueuedConnection);
  }
}

}  // namespace vantrel
