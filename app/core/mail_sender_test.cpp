/*
 * Checks mail sending at three levels: account, address and header handling without any
 * connection, SMTP against a scripted server on the loopback interface, and the mail program route
 * against small shell scripts. The SMTP tests share a fixture that starts the server, points the
 * settings at its port and later reads the mails it stored. The mail program tests write their own
 * script into a temporary home and inspect the arguments and input it recorded. Failure tests look
 * at the result code, and some also at the wording of the reason.
 */
#include "app/core/mail_sender.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "app/core/mime_message.h"
#include "app/core/testing/loopback_servers.h"
#include "app/core/testing/temp_home.h"

namespace vantrel {
namespace {

using testkit::LoopbackServer;
using testkit::ReadReceivedMail;
using testkit::TempHome;

// A loopback port that nothing listens on.
int ClosedPort() {
  // Port 0 in the zeroed address lets the system choose a free port, and getsockname tells which.
  // The socket never listens and is closed again, so a connection to that port is refused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Only type 3 gets port 465, so the table below covers both the STARTTLS and the implicit TLS
// result for presets.
TMailPreset Preset(int type) {
  TMailPreset p;
  p.Name = QStringLiteral("Provider");
  p.Host = QStringLiteral("smtp.provider.example");
  p.Domain = QStringLiteral("provider.example");
  p.Port = type == 3 ? 465 : 587;
  return p;
}

// Each row gives the input settings and the account expected from them. The preset rows leave port
// empty and ssl false, yet expect the preset's port and TLS. The last two rows differ only in ssl:
// port 465 means implicit TLS when TLS is chosen, and no TLS otherwise.
TEST(MailSender, AccountResolution) {
  struct Case {
    int type;
    const char* user;
    const char* port;
    bool ssl;
    const char* host;
    int wantPort;
    const char* wantUser;
    const char* wantFrom;
    TTlsMode tls;
  } cases[] = {
      {1, "shop", "", false, "smtp.provider.example", 587, "shop@provider.example",
       "shop@provider.example", TTlsMode::StartTls},
      {2, "a@b.example", "", false, "smtp.provider.example", 587, "a@b.example", "a@b.example",
       TTlsMode::StartTls},
      {3, "shop", "", false, "smtp.provider.example", 465, "shop@provider.example",
       "shop@provider.example", TTlsMode::Implicit},
      {5, "shop", "2525", false, "mail.local", 2525, "shop", "from@local", TTlsMode::None},
      {5, "shop", "abc", false, "mail.local", 25, "shop", "from@local", TTlsMode::None},
      {5, "", "587", true, "mail.local", 587, "", "from@local", TTlsMode::StartTls},
      {5, "", "465", true, "mail.local", 465, "", "from@local", TTlsMode::Implicit},
      {5, "", "465", false, "mail.local", 465, "", "from@local", TTlsMode::None},
  };
  for (const auto& c : cases) {
    TEmailSettings s;
    s.Type = c.type;
    s.UserName = QString::fromLatin1(c.user);
    s.Port = QString::fromLatin1(c.port);
    s.SSL = c.ssl;
    // The blanks around the host show that it is trimmed. For preset types this value must not
    // appear in the account at all, and neither may the From text below.
    s.SMTP = QStringLiteral(" mail.local ");
    s.From = QStringLiteral("from@local");
    s.Password = QStringLiteral("pw");
    const TSmtpAccount a = ResolveSmtpAccount(s, Preset(c.type));
    // Names the row in a failure message, since all rows share the same expectations.
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " port " << c.port);
    EXPECT_EQ(a.Host, c.host);
    EXPECT_EQ(a.Port, c.wantPort);
    EXPECT_EQ(a.UserName, c.wantUser);
    EXPECT_EQ(a.From, c.wantFrom);
    EXPECT_EQ(a.Password, "pw");
    EXPECT_EQ(a.Tls, c.tls);
  }
}

TEST(MailSender, RecipientsAreToThenCopyRecipients) {
  TEmailSettings s;
  // The trailing comma, followed by an empty CC, must not produce an empty third recipient.
  s.To = QStringLiteral("a@x.example, b@x.example,");
  EXPECT_EQ(SmtpRecipients(s), (QStringList{"a@x.example", "b@x.example"}));
  // The display name and the outer blanks are dropped; only the address inside the angle brackets
  // goes to the server.
  s.CC = QStringLiteral(" Carol <c@x.example> ");
  EXPECT_EQ(SmtpRecipients(s), (QStringList{"a@x.example", "b@x.example", "c@x.example"}));
}

TEST(MimeMessage, HeadersCannotBeInjectedAndTextsAreEncoded) {
  TMailMessage m;
  m.From = QStringLiteral("shop@x.example");
  // A line break inside an address or a subject could start a header of its own, here a hidden
  // recipient. The accented letter in the subject forces the encoded form.
  m.To = {QStringLiteral("a@x.example\r\nBcc: evil@x.example")};
  m.Subject = QStringLiteral("Vantrel Log: Caf\u00E9\r\nBcc: evil@x.example");
  const std::string text = *ComposeMimeMessage(m);
  // Looks for "Bcc:" at the start of a line only; the same letters inside another header's value
  // would do no harm.
  EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
  EXPECT_NE(text.find("Subject: =?UTF-8?B?"), std::string::npos);
  EXPECT_NE(text.find("Content-Type: text/plain"), std::string::npos);
  // Composing with a path that can't be read gives no message at all. SendMail avoids this for
  // missing files by clearing the path beforehand.
  m.AttachmentPath = QStringLiteral("/nonexistent/file.rtf");
  EXPECT_FALSE(ComposeMimeMessage(m).has_value());
}

// Fixture for sends through a local server. It sets up a type 5 account without TLS or login; a
// test calls StartServer before sending, which fills in the port, and changes only the settings it
// is about.
class SmtpLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server script gets this folder as its first argument, and ReadReceivedMail reads the
    // mails from it.
    QDir(home_.Path()).mkdir(QStringLiteral("mail"));
    options_.ConnectTimeoutSeconds = 10;
    options_.TotalTimeoutSeconds = 30;
    settings_.Type = 5;
    settings_.SMTP = QStringLiteral("127.0.0.1");
    settings_.To = QStringLiteral("a@x.example, b@x.example");
    settings_.From = QStringLiteral("shop@x.example");
  }

  // Starts the server in `mode` (plain, starttls); answers false on failure.
  bool StartServer(const char* mode) {
    QStringList args{MailFolder(), QString::fromLatin1(mode)};
    // Any mode but "plain" needs a certificate. It is passed to the server and also set as the
    // client's CaFile, because a self-signed certificate is otherwise refused.
    if (std::string(mode) != "plain") {
      const QString pem = testkit::MakeSelfSignedCertificate(home_.Path());
      if (pem.isEmpty()) return false;
      args << pem;
      options_.CaFile = home_.File(QStringLiteral("cert.pem"));
    }
    // Port 0 means the server didn't start; the tests then print server_.Error().
    const int port = server_.Start(testkit::kSmtpServerScript, args);
    settings_.Port = QString::number(port);
    return port != 0;
  }

  QString MailFolder() const { return home_.File(QStringLiteral("mail")); }

  QString WriteLog(const QByteArray& bytes) {
    // The name holds several blanks, so a test can see that it arrives unbroken as the
    // attachment's name.
    const QString path = home_.File(QStringLiteral("Register 2 3_7_2024 9_05_12 PM.rtf"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
  }

  // Declared before server_ and therefore destroyed after it, so the folder outlives the server
  // that writes there.
  TempHome home_;
  LoopbackServer server_;
  TEmailSettings settings_;
  TTransferOptions options_;
};

TEST_F(SmtpLoopbackTest, AttachmentArrivesWhole) {
  ASSERT_TRUE(StartServer("plain")) << server_.Error().toStdString();
  QByteArray log;
  // As 7 and 256 share no factor, every run of 256 bytes holds each byte value once, including
  // zero, CR and LF. Any text conversion on the way would change the data.
  for (int i = 0; i < 3000; ++i) log.append(static_cast<char>(i * 7 % 256));
  // A line with a single dot ends the message in SMTP, so an attachment sent without encoding or
  // dot stuffing would be cut off here.
  log.append("\r\n.\r\nlast line\r\n");
  const QString path = WriteLog(log);
  settings_.CC = QStringLiteral("c@x.example");
  ASSERT_EQ(SendEmail(settings_, {}, QStringLiteral("Vantrel Log: ") + path, path, options_),
            mrSent);
  settings_.CC.clear();
  // This text names no existing file, so the mail must go out without an attachment instead of
  // failing.
  ASSERT_EQ(SendEmail(settings_, {}, QStringLiteral("Vantrel Test Email"),
                      QStringLiteral("~~TestEmail~~"), options_),
            mrSent);

  const auto mails = ReadReceivedMail(MailFolder());
  ASSERT_EQ(mails.size(), 2u);
  // An envelope lists the login first, then the sender, then the recipients. The login is empty
  // because no user name is set, and the CC address follows those from To.
  EXPECT_EQ(mails[0].Envelope,
            (std::vector<std::string>{"", "shop@x.example", "a@x.example", "b@x.example",
                                      "c@x.example"}));
  EXPECT_EQ(mails[0].Subject, QStringLiteral("Vantrel Log: ") + path);
  ASSERT_EQ(mails[0].Attachments.size(), 1u);
  EXPECT_EQ(mails[0].AttachmentNames[0], QStringLiteral("Register 2 3_7_2024 9_05_12 PM.rtf"));
  EXPECT_EQ(mails[0].Attachments[0], log);
  EXPECT_EQ(mails[1].Envelope,
            (std::vector<std::string>{"", "shop@x.example", "a@x.example", "b@x.example"}));
  EXPECT_TRUE(mails[1].Attachments.empty());
}

TEST_F(SmtpLoopbackTest, StartTlsWithLoginOnSelfSignedCertificate) {
  ASSERT_TRUE(StartServer("starttls")) << server_.Error().toStdString();
  settings_.SSL = true;
  settings_.UserName = QStringLiteral("shop");
  settings_.Password = QStringLiteral("wrong");
  // A refused login must give mrFailed. The count of one mail further down also shows that this
  // attempt delivered nothing.
  EXPECT_EQ(SendEmail(settings_, {}, QStringLiteral("s"), QString(), options_), mrFailed);
  settings_.Password = QStringLiteral("secret");
  const QString path = WriteLog("{\\rtf1 log}");
  ASSERT_EQ(SendEmail(settings_, {}, QStringLiteral("s"), path, options_), mrSent);
  const auto mails = ReadReceivedMail(MailFolder());
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].Envelope[0], "shop");
  EXPECT_EQ(mails[0].Attachments.at(0), QByteArray("{\\rtf1 log}"));

  // Without the certificate the server can't be trusted.
  options_.CaFile.clear();
  // Password and file are the same as in the successful send, so the missing CaFile alone makes
  // the difference.
  EXPECT_EQ(SendEmail(settings_, {}, QStringLiteral("s"), path, options_), mrFailed);
}

TEST_F(SmtpLoopbackTest, ImplicitTlsSpeaksTlsFromTheFirstByte) {
  ASSERT_TRUE(StartServer("implicit")) << server_.Error().toStdString();
  // The account is built by hand because ResolveSmtpAccount chooses implicit TLS only for port
  // 465, and the test server listens on a port of its own.
  TSmtpAccount account;
  account.Host = QStringLiteral("127.0.0.1");
  account.Port = settings_.Port.toInt();
  account.From = QStringLiteral("shop@x.example");
  account.UserName = QStringLiteral("shop");
  account.Password = QStringLiteral("secret");
  const std::string message = "Subject: implicit\r\n\r\nbody\r\n";
  // The first attempt is expected to run into its time limit, so 2 seconds instead of 10 keep the
  // test short.
  TTransferOptions shortWait = options_;
  shortWait.ConnectTimeoutSeconds = 2;
  account.Tls = TTlsMode::StartTls;  // a STARTTLS client waits in vain for the greeting
  EXPECT_EQ(SendSmtpMessage(account, {"a@x.example"}, message, shortWait).Result, mrFailed);
  account.Tls = TTlsMode::Implicit;
  EXPECT_EQ(SendSmtpMessage(account, {"a@x.example"}, message, options_).Result, mrSent);
  const auto mails = ReadReceivedMail(MailFolder());
  // Only the second attempt may have left a mail.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].Envelope, (std::vector<std::string>{"shop", "shop@x.example", "a@x.example"}));
  EXPECT_EQ(mails[0].Subject, "implicit");
}

TEST_F(SmtpLoopbackTest, TlsChosenButNotOfferedSendsNothing) {
  ASSERT_TRUE(StartServer("plain")) << server_.Error().toStdString();
  settings_.SSL = true;
  settings_.UserName = QStringLiteral("shop");
  settings_.Password = QStringLiteral("secret");
  // TLS support is there but the server doesn't offer STARTTLS, so the send fails during the
  // session with mrFailed. With TlsAvailable false the answer is mrNoTls, given before any
  // connection is made.
  EXPECT_EQ(SendEmail(settings_, {}, QStringLiteral("s"), QString(), options_), mrFailed);
  options_.TlsAvailable = false;
  EXPECT_EQ(SendEmail(settings_, {}, QStringLiteral("s"), QString(), options_), mrNoTls);
  // Without TLS chosen the missing TLS support does not matter.
  settings_.SSL = false;
  settings_.UserName.clear();
  EXPECT_EQ(SendEmail(settings_, {}, QStringLiteral("s"), QString(), options_), mrSent);
  // Of the three sends only the last one, without TLS, may have reached the mail folder.
  EXPECT_EQ(ReadReceivedMail(MailFolder()).size(), 1u);
}

TEST_F(SmtpLoopbackTest, FailuresAnswerOne) {
  settings_.Port = QString::number(ClosedPort());
  EXPECT_EQ(SendEmail(settings_, {}, QStringLiteral("s"), QString(), options_), mrFailed);
  // A list of only blanks and commas counts as no recipient.
  settings_.To = QStringLiteral(" , ");
  EXPECT_EQ(SendEmail(settings_, {}, QStringLiteral("s"), QString(), options_), mrFailed);
  // A recipient is needed again here, or the send would stop at the recipient check before looking
  // at the host.
  settings_.To = QStringLiteral("a@x.example");
  settings_.SMTP = QStringLiteral("host/with/path");
  EXPECT_EQ(SendEmail(settings_, {}, QStringLiteral("s"), QString(), options_), mrFailed);
}

TEST(MailProgram, MessageIsPipedToTheProgram) {
  TempHome home;
  const QString stub = home.File(QStringLiteral("sendmail"));
  const QString out = home.File(QStringLiteral("out"));
  // The script writes its arguments to one file and its whole input to another, then ends with the
  // code in STUB_EXIT. The started program inherits that variable from the test's environment, so
  // the same script can play success and failure.
  TempHome::WriteAll(stub, ("#!/bin/sh\necho \"$@\" > '" + out.toStdString() +
                            ".args'\ncat > '" + out.toStdString() + ".msg'\nexit \"$STUB_EXIT\"\n"));
  // The owner's execute right is needed because the script is started directly, not through a
  // shell.
  QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  const QString log = home.File(QStringLiteral("Register 1.txt"));
  TempHome::WriteAll(log, "line 1\r\nline 2\r\n");

  TEmailSettings s;
  s.Type = 0;
  s.To = QStringLiteral("a@x.example , b@x.example");
  s.CC = QStringLiteral("c@x.example");
  s.SendmailProgram = stub;
  qputenv("STUB_EXIT", "0");
  ASSERT_EQ(SendEmail(s, {}, QStringLiteral("Vantrel Log: Register 1"), log), mrSent);
  // No From is set, so no -f argument appears and, as checked below, the message has no From
  // header either.
  EXPECT_EQ(TempHome::ReadAll(out + ".args"), "-t -oi\n");
  const std::string msg = TempHome::ReadAll(out + ".msg");
  // The recipients are separated by a comma and a folded line; the blank that begins the second
  // line marks it as a continuation of the header.
  EXPECT_NE(msg.find("To: a@x.example,\r\n b@x.example\r\n"), std::string::npos);
  EXPECT_NE(msg.find("Cc: c@x.example\r\n"), std::string::npos);
  EXPECT_NE(msg.find("Subject: Vantrel Log: Register 1\r\n"), std::string::npos);
  EXPECT_NE(msg.find("filename=\"Register 1.txt\""), std::string::npos);
  // The attachment travels in base64, so its encoded form is searched for, line endings included.
  EXPECT_NE(msg.find(QByteArray("line 1\r\nline 2\r\n").toBase64().toStdString()),
            std::string::npos);
  EXPECT_EQ(msg.find("From:"), std::string::npos);

  qputenv("STUB_EXIT", "1");
  EXPECT_EQ(SendEmail(s, {}, QStringLiteral("s"), log), mrFailed);
  qunsetenv("STUB_EXIT");
  // This failure comes from starting the program, not from its exit code.
  s.SendmailProgram = home.File(QStringLiteral("no-such-program"));
  EXPECT_EQ(SendEmail(s, {}, QStringLiteral("s"), log), mrFailed);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

using testkit::TempHome;

// A stand-in mail program: `body` is the shell script after its first line.
QString MailProgram(const TempHome& home, const QString& name, const std::string& body) {
  const QString path = home.File(name);
  TempHome::WriteAll(path, "#!/bin/sh\n" + body);
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  return path;
}

// Every failure of the mail program says why, in the program's own words
// where it gave any; one that never ends is stopped once its time is up.
TEST(MailProgram, FailuresSayWhy) {
  TempHome home;
  TEmailSettings s;
  s.Type = 0;
  s.To = QStringLiteral("a@x.example");
  TTransferOptions options;
  // Short, so that the hanging script is stopped quickly; the other scripts must finish within the
  // same second.
  options.MailProgramSeconds = 1;
  // The first two scripts read all their input before ending, so the exit code decides and not an
  // incomplete write. In "hangs", exec replaces the shell with sleep, so the kill reaches the
  // sleeping process itself.
  const struct {
    const char* name;
    std::string body;  // empty: no such program
    std::vector<const char*> said;
  } cases[] = {
      {"too-big", "cat > /dev/null\necho 'sendmail: fatal: message file too big' >&2\nexit 75\n",
       {"ended with exit code 75", "message file too big"}},
      {"silent", "cat > /dev/null\nexit 1\n", {"ended with exit code 1."}},
      {"missing", "", {"could not be started"}},
      {"hangs", "exec sleep 30\n", {"did not finish within 1 seconds"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QString::fromLatin1(c.name);
    // For an empty body no file is written, and the path leads nowhere.
    s.SendmailProgram = c.body.empty() ? home.File(name) : MailProgram(home, name, c.body);
    const TMailOutcome outcome = SendMail(s, {}, QStringLiteral("s"), QString(), options);
    EXPECT_EQ(outcome.Result, mrFailed);
    // Each of these reasons must name the program, whichever way it failed.
    EXPECT_TRUE(outcome.Reason.contains(s.SendmailProgram)) << outcome.Reason.toStdString();
    for (const char* part : c.said)
      EXPECT_TRUE(outcome.Reason.contains(QString::fromLatin1(part))) << outcome.Reason.toStdString();
  }
  // The recipient check comes before the program is started, so the hanging script left in the
  // settings costs no time here.
  s.To.clear();
  EXPECT_TRUE(SendMail(s, {}, QStringLiteral("s"), QString(), options).Reason.contains("No recipient"));
}

// The "From:" text is the sender with the mail program too (header and
// envelope), and a PDF goes as a PDF.
TEST(MailProgram, FromAndPdfAttachment) {
  TempHome home;
  const QString out = home.File(QStringLiteral("out"));
  TEmailSettings s;
  s.Type = 0;
  s.To = QStringLiteral("a@x.example");
  // The header keeps the display name, while the -f argument gets only the address inside the
  // brackets.
  s.From = QStringLiteral("Shop <shop@x.example>");
  s.SendmailProgram = MailProgram(home, QStringLiteral("sendmail"),
                                  "echo \"$@\" > '" + out.toStdString() + ".args'\ncat > '" +
                                      out.toStdString() + ".msg'\n");
  const QString pdf = home.File(QStringLiteral("Customer Report 03_07_2024.pdf"));
  TempHome::WriteAll(pdf, "%PDF-1.4\n");
  ASSERT_EQ(SendMail(s, {}, QStringLiteral("s"), pdf).Result, mrSent);
  EXPECT_EQ(TempHome::ReadAll(out + ".args"), "-t -oi -f shop@x.example\n");
  const std::string msg = TempHome::ReadAll(out + ".msg");
  EXPECT_NE(msg.find("From: Shop <shop@x.example>\r\n"), std::string::npos);
  EXPECT_NE(msg.find("Content-Type: application/pdf"), std::string::npos);
  // A sender that would read as an option stays out of the command line.
  s.From = QStringLiteral("-X/tmp/log");
  ASSERT_EQ(SendMail(s, {}, QStringLiteral("s"), pdf).Result, mrSent);
  // The script overwrites its argument file on every run, so this shows the second send only.
  EXPECT_EQ(TempHome::ReadAll(out + ".args"), "-t -oi\n");
}

// An SMTP failure carries the connection's or the server's reason.
TEST(MailSender, SmtpFailureSaysWhy) {
  TEmailSettings s;
  s.Type = 5;
  s.SMTP = QStringLiteral("127.0.0.1");
  // The connection is refused, so the missing sender and login play no part in the failure.
  s.Port = QString::number(ClosedPort());
  s.To = QStringLiteral("a@x.example");
  TTransferOptions options;
  options.ConnectTimeoutSeconds = 5;
  const TMailOutcome outcome = SendMail(s, {}, QStringLiteral("s"), QString(), options);
  EXPECT_EQ(outcome.Result, mrFailed);
  EXPECT_TRUE(outcome.Reason.contains(QStringLiteral("127.0.0.1"))) << outcome.Reason.toStdString();
  EXPECT_GT(outcome.Reason.size(), 30) << outcome.Reason.toStdString();
}

}  // namespace
}  // namespace vantrel
