// Sending one message with at most one attached file, by SMTP (a preset
// provider or any server) or through the local mail program.
//
// SendEmail answers 0 sent, 1 failed, 2 TLS is wanted but not available
// (nothing sent); it never raises. Every failure (connection, TLS,
// authentication, refused recipient, mail program) is 1 without a message of
// its own; callers decide what to show.
//
// Security: when TLS is chosen (preset providers always, other servers with
// "Use SSL"), port 465 speaks TLS from the start and any other port must offer
// STARTTLS: a server that does not fails the send rather than receiving the
// password in clear.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

#include "app/core/settings_file.h"
#include "app/core/transfer_options.h"

namespace vantrel {

enum TMailResult : int { mrSent = 0, mrFailed = 1, mrNoTls = 2 };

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
int SendSmtpMessage(const TSmtpAccount& account, const QStringList& recipients,
                    const std::string& message, const TTransferOptions& options = {});

// Sends `subject` with the file `fileName` attached when it names an existing
// file. Type 0 pipes the message to the mail program (`SendmailProgram -t
// -oi`), types 1 to 5 use SMTP.
int SendEmail(const TEmailSettings& settings, const TMailPreset& preset, const QString& subject,
              const QString& fileName, const TTransferOptions& options = {});

}  // namespace vantrel
