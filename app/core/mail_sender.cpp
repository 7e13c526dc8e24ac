#include "app/core/mail_sender.h"

#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "app/core/curl_session.h"
#include "app/core/ini_file.h"
#include "app/core/mime_message.h"

namespace vantrel {
namespace {

struct TMailUpload {
  const std::string* data;
  size_t offset = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<TMailUpload*>(user);
  const size_t n = std::min(size * count, upload->data->size() - upload->offset);
  std::memcpy(buffer, upload->data->data() + upload->offset, n);
  upload->offset += n;
  return n;
}

QString ExistingFile(const QString& fileName) {
  const QFileInfo info(fileName);
  return (!fileName.isEmpty() && info.isFile()) ? fileName : QString();
}

std::string Angle(const QString& address) {
  QString a = address;
  a.remove('\r');
  a.remove('\n');
  return "<" + a.toStdString() + ">";
}

int SendBySmtp(const TEmailSettings& settings, const TMailPreset& preset, const QString& subject,
               const QString& fileName, const TTransferOptions& options) {
  const TSmtpAccount account = ResolveSmtpAccount(settings, preset);
  if (account.Tls != TTlsMode::None && !options.TlsAvailable.value_or(CurlHasTls())) return mrNoTls;

  const QStringList recipients = SmtpRecipients(settings);
  if (recipients.isEmpty()) return mrFailed;

  TMailMessage message;
  message.From = account.From;
  message.To = SplitAddressList(settings.To + ',' + settings.CC);
  message.Subject = subject;
  message.AttachmentPath = ExistingFile(fileName);
  const std::optional<std::string> text = ComposeMimeMessage(message);
  if (!text) return mrFailed;

  return SendSmtpMessage(account, recipients, *text, options);
}

int SendByMailProgram(const TEmailSettings& settings, const QString& subject,
                      const QString& fileName, const TTransferOptions& options) {
  TMailMessage message;
  message.To = SplitAddressList(settings.To);
  message.CC = SplitAddressList(settings.CC);
  if (message.To.isEmpty() && message.CC.isEmpty()) return mrFailed;
  message.Subject = subject;
  message.AttachmentPath = ExistingFile(fileName);
  const std::optional<std::string> text = ComposeMimeMessage(message);
  if (!text || settings.SendmailProgram.isEmpty()) return mrFailed;

  QProcess program;
  program.setProgram(settings.SendmailProgram);
  program.setArguments({QStringLiteral("-t"), QStringLiteral("-oi")});
  program.setStandardOutputFile(QProcess::nullDevice());
  program.setStandardErrorFile(QProcess::nullDevice());
  program.start(QIODevice::WriteOnly);
  const int waitMs = static_cast<int>(options.TotalTimeoutSeconds * 1000);
  if (!program.waitForStarted(static_cast<int>(options.ConnectTimeoutSeconds * 1000)))
    return mrFailed;
  program.write(text->data(), static_cast<qint64>(text->size()));
  bool written = true;
  while (written && program.bytesToWrite() > 0) written = program.waitForBytesWritten(waitMs);
  program.closeWriteChannel();
  if (!written || !program.waitForFinished(waitMs)) {
    program.kill();
    program.waitForFinished(5000);
    return mrFailed;
  }
  return (program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0) ? mrSent
                                                                                    : mrFailed;
}

}  // namespace

int SendSmtpMessage(const TSmtpAccount& account, const QStringList& recipients,
                    const std::string& message, const TTransferOptions& options) {
  if (account.Tls != TTlsMode::None && !options.TlsAvailable.value_or(CurlHasTls())) return mrNoTls;
  if (recipients.isEmpty()) return mrFailed;
  TCurlSession session(options);
  const char* scheme = account.Tls == TTlsMode::Implicit ? "smtps" : "smtp";
  if (!session.SetTarget(scheme, account.Host.toStdString(), account.Port, "/")) return mrFailed;
  CURL* curl = session.handle();
  curl_easy_setopt(curl, CURLOPT_USE_SSL,
                   account.Tls == TTlsMode::None ? static_cast<long>(CURLUSESSL_NONE)
                                                 : static_cast<long>(CURLUSESSL_ALL));
  const std::string from = Angle(BareAddress(account.From));
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_slist* rcpt = nullptr;
  for (const QString& r : recipients) rcpt = curl_slist_append(rcpt, Angle(r).c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  const std::string user = account.UserName.toStdString();
  const std::string password = account.Password.toStdString();
  if (!user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
  }
  TMailUpload upload{&message};
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  const bool sent = session.Perform();
  curl_slist_free_all(rcpt);
  return sent ? mrSent : mrFailed;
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

int SendEmail(const TEmailSettings& settings, const TMailPreset& preset, const QString& subject,
              const QString& fileName, const TTransferOptions& options) {
  try {
    if (settings.Type == 0) return SendByMailProgram(settings, subject, fileName, options);
    return SendBySmtp(settings, preset, subject, fileName, options);
  } catch (...) {
    return mrFailed;
  }
}

}  // namespace vantrel
