#include "app/comm/tcp_link.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "app/core/code_page.h"
#include "classlib/exceptions.h"

namespace vantrel {

// The listener and its one current connection; lives on the I/O thread.
class TTcpLink::TServer {
 public:
  explicit TServer(TTcpLink* link) : link_(link) {
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { TakeNext(); });
  }
  ~TServer() { Stop(); }

  bool Listen(int port, QString& error) {
    // A stored port number past 16 bits must not wrap onto another port.
    if (port < 0 || port > 65535) {
      error = QStringLiteral("not a port number");
      return false;
    }
    if (server_.listen(QHostAddress::Any, static_cast<quint16>(port))) return true;
    error = server_.errorString();
    return false;
  }
  int Port() const { return server_.serverPort(); }

  // Writes to connection `to` only: a register that has gone gets nothing,
  // and nothing meant for it reaches the next. A register that only
  // half-closed (it stopped sending and still reads) gets the answers to what
  // it sent before.
  void Write(const QByteArray& bytes, quint64 to) {
    if (socket_ && socketId_ == to) {
      socket_->write(bytes);
      // Out at once: a close the register starts meanwhile would drop what
      // waits in the socket's buffer.
      socket_->flush();
      return;
    }
    auto it = ended_.find(to);
    if (it != ended_.end())
      (void)::send(it->second, bytes.constData(), static_cast<size_t>(bytes.size()),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  // The answers to connection `id`'s bytes are all written: its side closes.
  void Release(quint64 id) {
    auto it = ended_.find(id);
    if (it == ended_.end()) return;
    ::close(it->second);
    ended_.erase(it);
  }

  void Stop() {
    for (const auto& [id, fd] : ended_) ::close(fd);
    ended_.clear();
    if (QTcpSocket* s = socket_) {
      socket_ = nullptr;
      if (ownFd_ >= 0) ::close(ownFd_);
      ownFd_ = -1;
      // Aborting emits disconnected, and so does a flush that fails (the
      // register reset the connection); its handler would take the next
      // waiting connection, which then outlives the listener with handlers
      // that point at it. The listener drops the waiting ones itself.
      s->disconnect();
      ReadAll(s, socketId_);
      s->flush();
      s->abort();
      delete s;
    }
    server_.close();
  }

 private:
  void ReadAll(QTcpSocket* s, quint64 id) {
    if (s->bytesAvailable() <= 0) return;
    const QByteArray b = s->readAll();
    link_->Received(b.constData(), b.size(), id);
  }

  void TakeNext() {
    if (socket_ || !server_.hasPendingConnections()) return;
    socket_ = server_.nextPendingConnection();
    socket_->setParent(nullptr);
    QTcpSocket* s = socket_;
    const quint64 id = socketId_ = ++link_->connections_;
    // The socket's own descriptor closes with it when the register's side
    // ends; this one keeps our side open for the answers still to come.
    ownFd_ = ::fcntl(static_cast<int>(s->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, id] { ReadAll(s, id); });
    QObject::connect(s, &QTcpSocket::disconnected, s, [this, s, id] {
      ReadAll(s, id);
      if (socket_ == s) {
        socket_ = nullptr;
        KeepOpenForAnswers(id);
      }
      s->deleteLater();
      TakeNext();
    });
    // Bytes that came with the connection before it was taken.
    ReadAll(s, id);
    if (s->state() != QAbstractSocket::ConnectedState) {
      socket_ = nullptr;
      KeepOpenForAnswers(id);
      s->deleteLater();
      TakeNext();
    }
  }

  // Connection `id` has ended on the register's side: its descriptor stays
  // open until the owning thread has taken every byte it sent and answered
  // them, since Send queues answers here in the order they are given.
  void KeepOpenForAnswers(quint64 id) {
    if (ownFd_ < 0) return;
    ended_.emplace(id, ownFd_);
    ownFd_ = -1;
    TTcpLink* link = link_;
    QMetaObject::invokeMethod(
        link,
        [link, id] {
          link->DeliverPending();
          link->io_.Post([link, id] {
            if (link->server_) link->server_->Release(id);
          });
        },
        Qt::QueuedConnection);
  }

  TTcpLink* link_;
  QTcpServer server_;
  QTcpSocket* socket_ = nullptr;
  quint64 socketId_ = 0;
  // A second descriptor of the current connection, or -1.
  int ownFd_ = -1;
  // Connections the register has ended whose answers may still come.
  std::map<quint64, int> ended_;
};

TTcpLink::TTcpLink(int port, QObject* parent) : TRegisterLink(parent), port_(port) {}

TTcpLink::~TTcpLink() {
  // Nothing is delivered from a link that is going away.
  blockSignals(true);
  Close();
  io_.Stop();
}

void TTcpLink::Open() {
  if (open_) return;
  QString error;
  io_.Run([&] {
    auto server = std::make_unique<TServer>(this);
    if (!server->Listen(port_, error)) return;
    serverPort_ = server->Port();
    server_ = std::move(server);
  });
  if (!server_)
    throw classlib::Exception(
        ToWindows1252(QStringLiteral("Cannot listen on port %1: %2").arg(port_).arg(error)));
  open_ = true;
}

void TTcpLink::Close() {
  if (!open_) return;
  io_.Run([this] { server_.reset(); });
  DeliverPending();
  open_ = false;
  serverPort_ = 0;
}

void TTcpLink::Send(const QByteArray& bytes) {
  if (!open_) return;
  const quint64 to = DeliveredFrom();
  io_.Post([this, bytes, to] {
    if (server_) server_->Write(bytes, to);
  });
}

}  // namespace vantrel
