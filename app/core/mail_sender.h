// Sending one message with at most one attached file, by SMTP (a preset
// provider or any server) or through the local mail program.
//
// SendEmail answers 0 sent, 1 failed, 2 TLS is wanted but not available
// (nothing sent); it never raises. Every failure (connection, TLS,
// authentication, refused recipient, mail program) is 1; SendMail adds the
// reason in the words of whatever refused the message (the mail server's
// reply, the mail program's error output), and callers decide what to show.
//
// Security: when TLS is chosen (preset providers always, other servers with
// "Use SSL"), port 465 speaks TLS from the start and any other port must offer
// STARTTLS: a server that does not fails the send rather than receiving the
// password in clear.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <utility>

#include "app/core/settings_file.h"
#include "app/core/transfer_options.h"

namespace vantrel {

enum TMailResult : int { mrSent = 0, mrFailed = 1, mrNoTls = 2 };

// A send's result and, when it failed, why. Made from a bare result too, so a
// sender that knows no reason can stand where one is expected.
struct TMailOutcome {
  TMailOutcome(int result = mrFailed, QString reason = {})  // NOLINT: implicit on purpose
      : Result(result), Reason(std::move(reason)) {}
  int Result;
  QString Reason;  // empty for a success
};

enum class TTlsMode { None, StartTls, Implicit };

// What an SMTP send connects to and how, from the settings of type 1 to 5.
struct TSmtpAccount {
  QString Host;
  int Port = 25;
  QString UserName;  // empty: no authentication
  QString Password;
  QString From;
  TTlsMode Tls = TTlsMode::None;
};
// `preset` is used for types 1 to 4 only.
TSmtpAccount ResolveSmtpAccount(const TEmailSettings& settings, const TMailPreset& preset);

// The SMTP recipients: "To:" + "," + "CC:" as one list of bare addresses.
QStringList SmtpRecipients(const TEmailSettings& settings);

// Sends a composed message to `recipients` (bare addresses) through the
// account's server: 0 sent, 1 failed, 2 TLS wanted but not available.
TMailOutcome SendSmtpMessage(const TSmtpAccount& account, const QStringList& recipients,
                             const std::string& message, const TTransferOptions& options = {});

// Sends `subject` with the file `fileName` attached when it names an existing
// file. Type 0 pipes the message to the mail program (`SendmailProgram -t
// -oi`, with the "From:" text as the sender when it is set), given at most
// MailProgramSeconds; types 1 to 5 use SMTP. Safe on any thread: it reads
// nothing but its arguments and the attached file.
TMailOutcome SendMail(const TEmailSettings& settings, const TMailPreset& preset,
                      const QString& subject, const QString& fileName,
                      const TTransferOptions& options = {});
int SendEmail(const TEmailSettings& settings, const TMailPreset& preset, const QString& subject,
              const QString& fileName, const TTransferOptions& options = {});

}  // namespace vantrel
