// The link between a collection window and its register: a serial port, a
// dial-up modem or a TCP listener. Every link reads on a thread of its own and
// hands the bytes to the thread that owns the link object (the GUI thread) in
// the order they arrived, so nothing is lost while that thread is busy (a mail
// send may block it for minutes).
//
// Contract of every link:
//   - Open() raises classlib::Exception when the link can't be opened; the
//     link is then closed as before.
//   - Destroying a link closes it and drops what was not yet delivered.
//   - BytesReceived carries every received byte exactly once, in order, on
//     the owning thread. Close() delivers what was already read before it
//     returns, so a caller that flushes after Close() sees every byte.
//   - Send() queues bytes for the register whose bytes were delivered last
//     (on a TCP link, that connection: bytes for a register that has gone
//     are dropped, never sent to the next one); bytes sent while the link is
//     closed are dropped.
//   - Close() on a closed link does nothing.
//   - ConnectionStarted comes just before the first bytes of a register
//     connection other than the one whose bytes came last (a TCP link takes
//     one connection per job); links with one peer never emit it.
//   - A link that loses its device or call without being asked to (an
//     adapter unplugged, a call dropped) delivers what it had read, emits
//     Lost and gets it back by itself (it tries the device again, dials
//     again or waits for the next call); Connected says when bytes flow
//     again. Only Close() stops it trying.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace vantrel {

// A thread with an event loop and one object living on it; work is handed to
// it as functions.
class TIoThread {
 public:
  TIoThread();
  ~TIoThread();
  TIoThread(const TIoThread&) = delete;
  TIoThread& operator=(const TIoThread&) = delete;

  // Runs `fn` on the thread and waits for it (the thread starts on first use).
  void Run(const std::function<void()>& fn);
  // Queues `fn` on the thread.
  void Post(std::function<void()> fn);
  // The object living on the thread: the parent of nothing, a context for
  // connections made there.
  QObject* Context() const { return context_.get(); }
  // Stops the thread after the work already queued.
  void Stop();

 private:
  void EnsureStarted();

  QThread thread_;
  std::unique_ptr<QObject> context_;
};

class TRegisterLink : public QObject {
  Q_OBJECT

 public:
  ~TRegisterLink() override;

  // Direct and TCP links are open (collecting) when this returns; a modem
  // link with a number has started dialling and opens when Connected fires.
  virtual void Open() = 0;
  // Cancels a call being dialled, hangs up, stops waiting for a lost device
  // or call, closes; delivers pending bytes.
  virtual void Close() = 0;
  // Bytes flow (for a modem: the call has connected).
  virtual bool IsOpen() const = 0;
  // A modem call is being dialled.
  virtual bool IsDialing() const { return false; }
  // The device or call went away and the link is waiting to get it back
  // (neither open nor dialling).
  virtual bool IsWaiting() const { return false; }
  virtual void Send(const QByteArray& bytes) = 0;

 signals:
  void BytesReceived(const QByteArray& bytes);
  // Bytes flow from now on: a dialled call has connected, or a device or
  // call that went away is back.
  void Connected();
  // The device or call went away; `status` says what the link does about
  // it (words for the window's status line).
  void Lost(const QString& status);
  // The bytes that follow come from a new connection of the register.
  void ConnectionStarted();
  // A dial failed (busy, no carrier, no answer, modem error); the link is
  // closed again.
  void DialFailed(const QString& reason);

 protected:
  explicit TRegisterLink(QObject* parent = nullptr) : QObject(parent) {}

  // Reading thread: queues bytes received from the peer `origin` (links
  // with more than one peer over time number them) for the owning thread.
  void Received(const char* data, qint64 size, quint64 origin = 0);
  // Owning thread: hands over everything queued so far.
  void DeliverPending();
  // Owning thread: forgets bytes queued but not yet delivered.
  void DropPending();
  // Owning thread: the peer whose bytes were delivered last.
  quint64 DeliveredFrom() const { return deliveredFrom_; }

 private:
  struct TChunk {
    quint64 Origin;
    QByteArray Bytes;
  };

  std::mutex mutex_;
  std::deque<TChunk> pending_;
  // A delivery is queued on the owning thread and has not started yet.
  bool deliveryAsked_ = false;
  quint64 deliveredFrom_ = 0;
};

}  // namespace vantrel
