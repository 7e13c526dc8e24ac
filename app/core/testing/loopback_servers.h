// Loopback SMTP and FTP servers for tests, run by Debian's Python (which has
// aiosmtpd and pyftpdlib) on 127.0.0.1 and a free port. A server reports its
// port on its first output line and ends when its standard input closes.
// Every wait is bounded, so a broken server fails the test instead of hanging.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace vantrel::testkit {

// Arguments are the output folder, the mode and an optional certificate file. Mode "starttls"
// requires the upgrade before a login, "implicit" encrypts from the first byte, and another mode
// stays plain. A message's number is the count of .eml files so far. Its .eml appears last, by a
// rename, so whoever sees it finds the other files of that number complete. The port is printed
// after the server has started, so a client may connect at once.
inline constexpr char kSmtpServerScript[] = R"PY(
import email, email.policy, os, socket, ssl, sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

out_dir, mode = sys.argv[1], sys.argv[2]
cert = sys.argv[3] if len(sys.argv) > 3 else None

class Handler:
    async def handle_DATA(self, server, session, envelope):
        n = len([f for f in os.listdir(out_dir) if f.endswith('.eml')])
        login = getattr(session, 'vantrel_login', '')
        with open(os.path.join(out_dir, '%d.env' % n), 'w') as f:
            f.write('\n'.join([login, envelope.mail_from] + list(envelope.rcpt_tos)))
        msg = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        names = []
        for i, part in enumerate(msg.iter_attachments()):
            names.append(part.get_filename() or '')
            with open(os.path.join(out_dir, '%d.att%d' % (n, i)), 'wb') as f:
                f.write(part.get_payload(decode=True))
        with open(os.path.join(out_dir, '%d.subject' % n), 'w', encoding='utf-8') as f:
            f.write('\n'.join([str(msg['subject'])] + names))
        with open(os.path.join(out_dir, '%d.tmp' % n), 'wb') as f:
            f.write(envelope.original_content)
        os.rename(os.path.join(out_dir, '%d.tmp' % n), os.path.join(out_dir, '%d.eml' % n))
        return '250 OK'

def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.password == b'secret'
    if ok:
        session.vantrel_login = auth_data.login.decode('latin-1')
    return AuthResult(success=ok, handled=False)

s = socket.socket()
s.bind(('127.0.0.1', 0))
port = s.getsockname()[1]
s.close()
# The server does not count implicit TLS as TLS for AUTH; only STARTTLS does.
kwargs = dict(authenticator=authenticator, auth_require_tls=(mode == 'starttls'))
if cert:
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, cert)
    if mode == 'starttls':
        kwargs['tls_context'] = ctx
    elif mode == 'implicit':
        kwargs['ssl_context'] = ctx
c = Controller(Handler(), hostname='127.0.0.1', port=port, ready_timeout=10, **kwargs)
c.start()
print('PORT %d' % port, flush=True)
sys.stdin.read()
c.stop()
)PY";

// Serves the folder given as its argument to one named account with write access and to anonymous
// users. The main thread is busy in serve_forever, so a second thread waits for standard input to
// close; it uses os._exit because sys.exit would end only that thread. The short
// auth_failed_timeout keeps tests of a refused login quick.
inline constexpr char kFtpServerScript[] = R"PY(
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
import os, threading

logging.disable(logging.CRITICAL)
root = sys.argv[1]
auth = DummyAuthorizer()
auth.add_user('shop', 'secret', root, perm='elradfmw')
auth.add_anonymous(root)
class Handler(FTPHandler):
    authorizer = auth
    passive_ports = None
    auth_failed_timeout = 0.1
server = FTPServer(('127.0.0.1', 0), Handler)
print('PORT %d' % server.address[1], flush=True)
def watch():
    sys.stdin.read()
    os._exit(0)
threading.Thread(target=watch, daemon=True).start()
server.serve_forever()
)PY";

// Owns one server process. Call Start, connect to the port it answers, then call Stop or let the
// destructor do it. Closing the process's standard input is the request to end, which both scripts
// wait for.
class LoopbackServer {
 public:
  LoopbackServer() = default;
  ~LoopbackServer() { Stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Starts the script with its arguments; answers the port, or 0 on failure.
  int Start(const char* script, const QStringList& args) {
    process_.setProgram(QStringLiteral("/usr/bin/python3"));
    // With -c, the first entry of args becomes sys.argv[1] in the script.
    process_.setArguments(QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + args);
    // Python's warnings go to standard error and must not mix with the port line.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start();
    if (!process_.waitForStarted(10000)) return 0;
    QByteArray line;
    // The line may arrive in pieces, so they are joined until a line end is seen. The wait also
    // fails when the process exits, so a script that dies early ends the loop without the full 15
    // seconds.
    while (!line.contains('\n') && process_.waitForReadyRead(15000))
      line += process_.readAllStandardOutput();
    if (!line.startsWith("PORT ")) {
      // Keeps what Python wrote, such as the traceback of a failed import, for the test's failure
      // message. The process may still be running here; Stop ends it.
      error_ = process_.readAllStandardError();
      return 0;
    }
    // "PORT 40123\n" loses its first five characters and the line end, leaving 40123.
    port_ = line.mid(5).trimmed().toInt();
    return port_;
  }

  void Stop() {
    // Makes a second call harmless, as when the destructor follows an explicit Stop, and covers a
    // server that was not started.
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();
    // A script that does not react to the closed input within 10 seconds is killed, so no server
    // outlives its test.
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  int Port() const { return port_; }
  const QByteArray& Error() const { return error_; }

 private:
  QProcess process_;
  // Not reset by Stop, so it then still holds the port of the ended server.
  int port_ = 0;
  QByteArray error_;
};

// A self-signed certificate and key for 127.0.0.1 and localhost in one PEM
// file; answers an empty string when openssl fails.
inline QString MakeSelfSignedCertificate(const QString& folder) {
  const QString pem = folder + QStringLiteral("/loopback.pem");
  QProcess openssl;
  // The key is left unencrypted (-nodes) because the script loads it without a passphrase. The
  // subjectAltName entries are what clients compare the host with, and an address needs an IP
  // entry, not a DNS one.
  openssl.start(QStringLiteral("openssl"),
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                 "-keyout", pem, "-out", folder + QStringLiteral("/cert.pem")});
  // The wait also fails when openssl cannot be started at all.
  if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) return {};
  QFile key(pem), cert(folder + QStringLiteral("/cert.pem"));
  // Append mode keeps the key that openssl wrote. The certificate goes behind it, since the SMTP
  // script loads both from one path.
  if (!key.open(QIODevice::Append) || !cert.open(QIODevice::ReadOnly)) return {};
  key.write(cert.readAll());
  return pem;
}

// Received messages of the SMTP server, in order: the envelope lines (login,
// sender, recipients) and the message as received.
// The subject and attachments as Python's mail parser reads them.
struct ReceivedMail {
  // Entry 0 is the login, empty when the client did not log in; entry 1 is the sender and the
  // recipients start at entry 2.
  std::vector<std::string> Envelope;
  std::string Message;
  QString Subject;
  std::vector<QString> AttachmentNames;
  // Runs parallel to AttachmentNames; a file that cannot be opened gives an empty entry, so the
  // indexes stay in step.
  std::vector<QByteArray> Attachments;
};
// Counts up from 0 to the first number without files. Nothing is removed, so a later call answers
// the earlier messages again.
inline std::vector<ReceivedMail> ReadReceivedMail(const QString& folder) {
  std::vector<ReceivedMail> mails;
  for (int n = 0;; ++n) {
    QFile eml(folder + QStringLiteral("/%1.eml").arg(n));
    QFile env(folder + QStringLiteral("/%1.env").arg(n));
    // The .eml is the last file the server puts in place, so a message still being stored ends the
    // loop here instead of being returned in part.
    if (!eml.open(QIODevice::ReadOnly) || !env.open(QIODevice::ReadOnly)) break;
    ReceivedMail mail;
    const QByteArray m = eml.readAll();
    mail.Message.assign(m.constData(), static_cast<size_t>(m.size()));
    for (const QByteArray& line : env.readAll().split('\n')) mail.Envelope.push_back(line.toStdString());
    QFile subject(folder + QStringLiteral("/%1.subject").arg(n));
    if (subject.open(QIODevice::ReadOnly)) {
      const QStringList lines = QString::fromUtf8(subject.readAll()).split('\n');
      mail.Subject = lines.value(0);
      for (qsizetype i = 1; i < lines.size(); ++i) {
        mail.AttachmentNames.push_back(lines[i]);
        QFile att(folder + QStringLiteral("/%1.att%2").arg(n).arg(i - 1));
        mail.Attachments.push_back(att.open(QIODevice::ReadOnly) ? att.readAll() : QByteArray());
      }
    }
    mails.push_back(std::move(mail));
  }
  return mails;
}

}  // namespace vantrel::testkit
