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

void TRegisterLink::Received(const char* data, qint64 size, quint64 origin) {
  if (size <= 0) return;
  bool ask = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_.empty() && pending_.back().Origin == origin)
      pending_.back().Bytes.append(data, size);
    else
      pending_.push_back({origin, QByteArray(data, size)});
    // One delivery asked at a time; bytes that arrive while it is asked but
    // not yet started join its batch. Once it has started, the next bytes ask
    // for a delivery of their own, so none waits for an arrival that may
    // never come.
    if (!deliveryAsked_) ask = deliveryAsked_ = true;
  }
  if (ask) QMetaObject::invokeMethod(this, [this] { DeliverPending(); }, Qt::QueuedConnection);
}

void TRegisterLink::DeliverPending() {
  // Oldest first, one peer's bytes at a time, so what a handler sends goes to
  // the peer that asked. A handler that runs the event loop may deliver the
  // next chunks itself; bytes that come meanwhile have asked for a delivery
  // of their own (see Received), so the batch stays bounded and nothing is
  // left behind.
  size_t count;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deliveryAsked_ = false;
    count = pending_.size();
  }
  for (; count > 0; --count) {
    TChunk chunk;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pending_.empty()) return;
      chunk = std::move(pending_.front());
      pending_.pop_front();
    }
    if (chunk.Origin != deliveredFrom_) {
      deliveredFrom_ = chunk.Origin;
      emit ConnectionStarted();
    }
    emit BytesReceived(chunk.Bytes);
  }
}

void TRegisterLink::DropPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.clear();
}

}  // namespace vantrel
