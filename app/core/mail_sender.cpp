/*
 * Delivers one message with an optional attachment, either over SMTP with libcurl or by piping it
 * to a local mail program. SendMail picks the route from settings.Type and turns exceptions into a
 * failed outcome; SendEmail reduces that outcome to its code. Both routes look for a recipient,
 * build the text with ComposeMimeMessage and only then contact a server or start a program. The
 * SMTP route first resolves the settings into a TSmtpAccount and passes it to SendSmtpMessage,
 * which can also be called directly. Each send keeps its working state in locals, so nothing
 * carries over to the next one.
 */
#include "app/core/mail_sender.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "app/core/curl_session.h"
#include "app/core/ini_file.h"
#include "app/core/mime_message.h"

namespace vantrel {
namespace {

// Read position for ReadUpload. The string is borrowed, so it must outlive the transfer; offset
// never passes its size.
struct TMailUpload {
  const std::string* data;
  size_t offset = 0;
};

// Called by curl whenever it wants more of the message. With a 16384-byte buffer a 40000-byte
// message goes out as 16384, 16384 and 7232 bytes; a further call returns 0, which curl takes as
// the end of the data.
size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<TMailUpload*>(user);
  const size_t n = std::min(size * count, upload->data->size() - upload->offset);
  std::memcpy(buffer, upload->data->data() + upload->offset, n);
  upload->offset += n;
  return n;
}

// An empty name, a directory or a missing file gives an empty path, and the mail then goes out
// without an attachment. A file that exists but can't be read keeps its name, so composing fails
// and the send reports it.
QString ExistingFile(const QString& fileName) {
  const QFileInfo info(fileName);
  return (!fileName.isEmpty() && info.isFile()) ? fileName : QString();
}

// Line breaks are removed because one inside an address would end the SMTP command and start
// another. An empty address becomes "<>", the null sender in SMTP.
std::string Angle(const QString& address) {
  QString a = address;
  a.remove('\r');
  a.remove('\n');
  return "<" + a.toStdString() + ">";
}

TMailOutcome Failed(const QString& reason) { return {mrFailed, reason}; }

QString NoRecipient() {
  return QStringLiteral("No recipient is set (\"To:\" and \"CC:\" are empty).");
}

QString Unreadable(const QString& fileName) {
  return QStringLiteral("The file \"%1\" could not be read.").arg(fileName);
}

TMailOutcome SendBySmtp(const TEmailSettings& settings, const TMailPreset& preset,
                        const QString& subject, const QString& fileName,
                        const TTransferOptions& options) {
  const TSmtpAccount account = ResolveSmtpAccount(settings, preset);
  // A set TlsAvailable overrides what curl reports. This comes first, so with TLS missing the
  // answer is mrNoTls even when there is no recipient either, and the attachment isn't read for
  // nothing.
  if (account.Tls != TTlsMode::None && !options.TlsAvailable.value_or(CurlHasTls())) return mrNoTls;

  const QStringList recipients = SmtpRecipients(settings);
  if (recipients.isEmpty()) return Failed(NoRecipient());

  TMailMessage message;
  message.From = account.From;
  // On this route the CC addresses join the To list of the message; the mail program route keeps
  // the two apart.
  message.To = SplitAddressList(settings.To + ',' + settings.CC);
  message.Subject = subject;
  message.AttachmentPath = ExistingFile(fileName);
  const std::optional<std::string> text = ComposeMimeMessage(message);
  if (!text) return Failed(Unreadable(fileName));

  return SendSmtpMessage(account, recipients, *text, options);
}

// What the mail program wrote to its error output, as one short text.
QString ErrorOutput(QProcess& program) {
  // simplified() folds line breaks and runs of blanks into single spaces, so several lines of
  // output fit into one sentence.
  QString text = QString::fromLocal8Bit(program.readAllStandardError()).simplified();
  if (text.size() > 500) text = text.left(500) + QStringLiteral("...");
  return text;
}

// Outcomes are judged in a fixed order: not started, out of time, abnormal end, non-zero exit
// code, message not fully taken. Reaching the end of that list means sent.
TMailOutcome SendByMailProgram(const TEmailSettings& settings, const QString& subject,
                               const QString& fileName, const TTransferOptions& options) {
  TMailMessage message;
  message.From = settings.From.trimmed();
  message.To = SplitAddressList(settings.To);
  message.CC = SplitAddressList(settings.CC);
  if (message.To.isEmpty() && message.CC.isEmpty()) return Failed(NoRecipient());
  message.Subject = subject;
  message.AttachmentPath = ExistingFile(fileName);
  const std::optional<std::string> text = ComposeMimeMessage(message);
  if (!text) return Failed(Unreadable(fileName));
  if (settings.SendmailProgram.isEmpty()) return Failed(QStringLiteral("No mail program is set."));

  const QString name = settings.SendmailProgram;
  QProcess program;
  program.setProgram(name);
  // With -t the program takes the recipients from the To and Cc headers, so no address is passed
  // as an argument. With -oi a line holding a single dot doesn't end the message.
  QStringList arguments{QStringLiteral("-t"), QStringLiteral("-oi")};
  // The envelope sender too, so bounces come back to the shop, not to the
  // account the program runs under; an address that would read as an
  // option is left to the header alone.
  const QString sender = BareAddress(message.From);
  const bool blank = std::any_of(sender.begin(), sender.end(), [](QChar c) { return c.isSpace(); });
  if (!sender.isEmpty() && !sender.startsWith(u'-') && !blank)
    arguments << QStringLiteral("-f") << sender;
  program.setArguments(arguments);
  // Only standard output is discarded; the error output stays on its pipe for ErrorOutput to read.
  program.setStandardOutputFile(QProcess::nullDevice());
  program.start(QIODevice::ReadWrite);
  if (!program.waitForStarted(static_cast<int>(options.ConnectTimeoutSeconds * 1000)))
    return Failed(QStringLiteral("The mail program \"%1\" could not be started: %2")
                      .arg(name, program.errorString()));
  // One deadline for writing the message and for the program to end: a
  // program that neither reads nor ends is stopped once it has passed.
  const QDeadlineTimer deadline(std::chrono::seconds(options.MailProgramSeconds));
  // At least 1 ms, because the deadline can pass between a loop's test and this call. The loops
  // end by hasExpired(), not by this value.
  auto left = [&] { return static_cast<int>(std::max<qint64>(1, deadline.remainingTime())); };
  program.write(text->data(), static_cast<qint64>(text->size()));
  bool written = true;
  // write() only fills QProcess's buffer; this loop moves it into the pipe. A false answer, for
  // example because the program closed its input or ended, stops the writing but isn't reported
  // yet.
  while (written && program.bytesToWrite() > 0 && !deadline.hasExpired())
    written = program.waitForBytesWritten(left());
  // Gives the program its end of input. Without it, one that reads to the end would wait until the
  // deadline.
  program.closeWriteChannel();
  while (program.state() != QProcess::NotRunning && !deadline.hasExpired())
    program.waitForFinished(left());
  if (program.state() != QProcess::NotRunning) {
    // The wait after the kill comes on top of the deadline, so a send can last up to 5 seconds
    // longer than MailProgramSeconds.
    program.kill();
    program.waitForFinished(5000);
    return Failed(QStringLiteral("The mail program \"%1\" did not finish within %2 seconds and "
                                 "was stopped.")
                      .arg(name)
                      .arg(options.MailProgramSeconds));
  }
  const QString said = ErrorOutput(program);
  if (program.exitStatus() != QProcess::NormalExit)
    return Failed(QStringLiteral("The mail program \"%1\" stopped abnormally.").arg(name) +
                  (said.isEmpty() ? QString() : QLatin1Char(' ') + said));
  if (program.exitCode() != 0)
    return Failed(QStringLiteral("The mail program \"%1\" ended with exit code %2")
                      .arg(name)
                      .arg(program.exitCode()) +
                  (said.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + said));
  // Tested last, so a program that quit early with an error is reported by its own exit code and
  // words. Exit code 0 without having taken the whole message still counts as a failure.
  if (!written)
    return Failed(
        QStringLiteral("The mail program \"%1\" did not take the whole message.").arg(name));
  return mrSent;
}

}  // namespace

// Repeats the TLS and recipient checks of SendBySmtp because callers may come here with an account
// of their own. The recipient list and the upload cursor are handed to curl by pointer and must
// stay alive until Perform returns.
TMailOutcome SendSmtpMessage(const TSmtpAccount& account, const QStringList& recipients,
                             const std::string& message, const TTransferOptions& options) {
  if (account.Tls != TTlsMode::None && !options.TlsAvailable.value_or(CurlHasTls())) return mrNoTls;
  if (recipients.isEmpty()) return Failed(NoRecipient());
  TCurlSession session(options);
  // "smtps" starts TLS with the connection. "smtp" begins in clear, and CURLUSESSL_ALL below then
  // makes the transfer fail unless STARTTLS succeeds.
  const char* scheme = account.Tls == TTlsMode::Implicit ? "smtps" : "smtp";
  if (!session.SetTarget(scheme, account.Host.toStdString(), account.Port, "/"))
    return Failed(QStringLiteral("The mail server \"%1\" (port %2) is not a valid address.")
                      .arg(account.Host)
                      .arg(account.Port));
  CURL* curl = session.handle();
  curl_easy_setopt(curl, CURLOPT_USE_SSL,
                   account.Tls == TTlsMode::None ? static_cast<long>(CURLUSESSL_NONE)
                                                 : static_cast<long>(CURLUSESSL_ALL));
  const std::string from = Angle(BareAddress(account.From));
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_slist* rcpt = nullptr;
  // curl_slist_append copies the text, so the temporary from Angle may go away at once.
  for (const QString& r : recipients) rcpt = curl_slist_append(rcpt, Angle(r).c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  const std::string user = account.UserName.toStdString();
  const std::string password = account.Password.toStdString();
  // Without a user name no credentials are set, even if a password is stored.
  if (!user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
  }
  TMailUpload upload{&message};
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  // The result is kept so that the list is freed on success and failure alike, and only once curl
  // is done with it.
  const bool sent = session.Perform();
  curl_slist_free_all(rcpt);
  if (sent) return mrSent;
  return Failed(QStringLiteral("The mail server %1 (port %2): %3")
                    .arg(account.Host)
                    .arg(account.Port)
                    .arg(QString::fromStdString(session.ErrorText())));
}

TSmtpAccount ResolveSmtpAccount(const TEmailSettings& s, const TMailPreset& preset) {
  TSmtpAccount account;
  account.Password = s.Password;
  if (s.Type >= 1 && s.Type <= 4) {
    account.Host = preset.Host.trimmed();
    account.Port = preset.Port;
    account.UserName = s.UserName;
    if (!account.UserName.isEmpty() && !account.UserName.contains('@'))
      account.UserName += '@' + preset.Domain;
    account.From = account.UserName;
    account.Tls = TTlsMode::StartTls;
  } else {
    account.Host = s.SMTP.trimmed();
    // Text that isn't a number falls back to 25: "2525" gives 2525, "abc" gives 25.
    account.Port = StrToIntDef(s.Port.toStdString(), 25);
    account.UserName = s.UserName;
    account.From = s.From;
    account.Tls = s.SSL ? TTlsMode::StartTls : TTlsMode::None;
  }
  // The submission port with TLS from the first byte: STARTTLS can't work there.
  if (account.Tls != TTlsMode::None && account.Port == 465) account.Tls = TTlsMode::Implicit;
  return account;
}

QStringList SmtpRecipients(const TEmailSettings& settings) {
  QStringList out;
  for (const QString& entry : SplitAddressList(settings.To + ',' + settings.CC))
    out << BareAddress(entry);
  return out;
}

// Type 0 goes to the mail program, every other value to SMTP. Catching everything here lets
// callers rely on the outcome alone.
TMailOutcome SendMail(const TEmailSettings& settings, const TMailPreset& preset,
                      const QString& subject, const QString& fileName,
                      const TTransferOptions& options) {
  try {
    if (settings.Type == 0) return SendByMailProgram(settings, subject, fileName, options);
    return SendBySmtp(settings, preset, subject, fileName, options);
  } catch (const std::exception& e) {
    return Failed(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    return mrFailed;
  }
}

int SendEmail(const TEmailSettings& settings, const TMailPreset& preset, const QString& subject,
              const QString& fileName, const TTransferOptions& options) {
  return SendMail(settings, preset, subject, fileName, options).Result;
}

}  // namespace vantrel
