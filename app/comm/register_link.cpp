#include "app/comm/register_link.h"

#include <QMetaObject>

namespace vantrel {

TIoThread::TIoThread() : context_(std::make_unique<QObject>()) {
  context_->moveToThread(&thread_);
}

TIoThread::~TIoThread() { Stop(); }

void TIoThread::EnsureStarted() {
  if (!thread_.isRunning()) thread_.start();
}

void TIoThread::Run(const std::function<void()>& fn) {
  if (QThread::currentThread() == &thread_) {
    fn();
    return;
  }
  EnsureStarted();
  QMetaObject::invokeMethod(context_.get(), fn, Qt::BlockingQueuedConnection);
}

void TIoThread::Post(std::function<void()> fn) {
  EnsureStarted();
  QMetaObject::invokeMethod(context_.get(), std::move(fn), Qt::QueuedConnection);
}

void TIoThread::Stop() {
  if (!thread_.isRunning()) return;
  thread_.quit();
  thread_.wait();
}

TRegisterLink::~TRegisterLink() = default;

void TRegisterLink::Received(const char* data, qint64 size) {
  if (size <= 0) return;
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wasEmpty = pending_.isEmpty();
    pending_.append(data, size);
  }
  // One delivery per batch: bytes that arrive while the owning thread is busy
  // join the batch already announced.
  if (wasEmpty) QMetaObject::invokeMethod(this, [this] { DeliverPending(); }, Qt::QueuedConnection);
}

void TRegisterLink::DeliverPending() {
  QByteArray bytes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes.swap(pending_);
  }
  if (!bytes.isEmpty()) emit BytesReceived(bytes);
}

void TRegisterLink::DropPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.clear();
}

}  // namespace vantrel
