#include "app/setup/single_instance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace vantrel {

namespace {
constexpr int kHandOverMs = 5000;
// The running program answers after its start-up, which checks its tables.
constexpr int kAnswerMs = 30000;
}

QString InstanceName(const QString& programFolder) {
  const QByteArray hash =
      QCryptographicHash::hash(programFolder.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
  return QStringLiteral("vantrel-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

TSingleInstance::TSingleInstance(const QString& name, QObject* parent)
    : QObject(parent), name_(name) {}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::Claim(const QStringList& arguments) {
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (socket.waitForConnected(kHandOverMs)) {
    socket.write(arguments.join(QLatin1Char('\n')).toUtf8() + '\0');
    socket.waitForBytesWritten(kHandOverMs);
    // The running program answers once it has shown itself; without an
    // answer in time this start still ends.
    socket.waitForReadyRead(kAnswerMs);
    socket.disconnectFromServer();
    return false;
  }
  // Nobody answers: a socket file left by a program that died is stale.
  QLocalServer::removeServer(name_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name_)) return true;  // runs alone, only unreachable for later starts
  connect(server_, &QLocalServer::newConnection, this, &TSingleInstance::Accept);
  return true;
}

void TSingleInstance::Accept() {
  while (QLocalSocket* peer = server_->nextPendingConnection()) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    auto* buffer = new QByteArray;
    connect(peer, &QObject::destroyed, this, [buffer] { delete buffer; });
    connect(peer, &QLocalSocket::readyRead, this, [this, peer, buffer] {
      buffer->append(peer->readAll());
      const qsizetype end = buffer->indexOf('\0');
      if (end < 0) return;
      const QStringList arguments = QString::fromUtf8(buffer->left(end)).split(QLatin1Char('\n'));
      buffer->clear();
      if (OnCmdLineReceived) OnCmdLineReceived(arguments);
      peer->write(QByteArray(1, '\0'));
    });
  }
}

}  // namespace vantrel
