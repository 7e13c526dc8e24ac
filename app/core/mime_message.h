// The mail message that the senders hand to the SMTP server or to the local
// mail program: headers, an empty text body and at most one attached file,
// base64-encoded so that binary rich-text logs and CR LF arrive unchanged.
//
// Header values never carry CR or LF (they are turned into blanks), texts
// outside ASCII become RFC 2047 encoded words in UTF-8, and the attachment's
// file name is quoted, or given in RFC 2231 form when it is not ASCII.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace vantrel {

struct TMailMessage {
  QString From;          // address; no From header when empty
  QStringList To;        // To header entries
  QStringList CC;        // Cc header entries
  QString Subject;
  QString AttachmentPath;  // empty: no attachment
  QDateTime Date = QDateTime::currentDateTime();
};

// The message text with CR LF line ends; nothing when the attachment can't be
// read.
std::optional<std::string> ComposeMimeMessage(const TMailMessage& message);

// Splits an address list at ",", trims every entry and drops empty ones.
QStringList SplitAddressList(const QString& text);

// The bare address of an entry: the text between "<" and ">" when present,
// else the trimmed entry.
QString BareAddress(const QString& entry);

}  // namespace vantrel
