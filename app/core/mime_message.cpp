/*
 * Builds the text of one mail message in a single string, from the headers down to the closing
 * boundary. ComposeMimeMessage reads the attachment before it writes anything, so an unreadable
 * file gives no message instead of half a one. Subject, addresses and file name pass through
 * OneLine on their way into a header, since a line end inside them would start a header of its
 * own. SplitAddressList and BareAddress take address text apart, and the address encoder falls
 * back on BareAddress.
 */
#include "app/core/mime_message.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSysInfo>

#include <algorithm>

namespace vantrel {
namespace {

QString OneLine(QString text) {
  text.replace('\r', ' ');
  text.replace('\n', ' ');
  return text;
}

// Empty text counts as plain; a tab or DEL doesn't, so a subject with a tab goes out as encoded
// words.
bool IsPlainAscii(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() > 0x7E) return false;
  }
  return true;
}

// An unstructured header value: as it is when plain ASCII, else encoded words
// of at most 45 UTF-8 bytes each (whole characters), folded one per line.
std::string EncodeHeaderText(const QString& value) {
  const QString text = OneLine(value);
  // Mail lines may hold at most 998 characters. A longer subject is encoded even when it is ASCII,
  // because only the encoded form is folded.
  if (IsPlainAscii(text) && text.size() < 900) return text.toStdString();
  std::string out;
  QByteArray chunk;
  auto flush = [&] {
    if (chunk.isEmpty()) return;
    // Readers drop the line end and blank between two encoded words, so folding here adds no blank
    // to the subject.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + chunk.toBase64().toStdString() + "?=";
    chunk.clear();
  };
  for (qsizetype i = 0; i < text.size();) {
    // A surrogate pair is taken as one unit: half of it has no UTF-8 form.
    const qsizetype n = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
    const QByteArray bytes = text.mid(i, n).toUtf8();
    // 45 bytes make 60 base64 characters, 72 with the 12 around them, under the limit of 75 for
    // one encoded word. Flushing before the append keeps a character whole: 44 bytes and a
    // two-byte character start a new word.
    if (chunk.size() + bytes.size() > 45) flush();
    chunk += bytes;
    i += n;
  }
  flush();
  return out;
}

// An address-list header entry: as given when plain ASCII, else only the
// bare address (the display name is dropped rather than sent raw).
std::string EncodeAddress(const QString& entry) {
  const QString text = OneLine(entry).trimmed();
  return IsPlainAscii(text) ? text.toStdString() : OneLine(BareAddress(entry)).toStdString();
}

std::string JoinAddresses(const QStringList& entries) {
  std::string out;
  for (const QString& e : entries) {
    if (!out.empty()) out += ",\r\n ";
    out += EncodeAddress(e);
  }
  return out;
}

std::string ContentTypeFor(const QString& fileName) {
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  if (suffix == QLatin1String("txt") || suffix == QLatin1String("log")) return "text/plain";
  if (suffix == QLatin1String("rtf")) return "application/rtf";
  if (suffix == QLatin1String("pdf")) return "application/pdf";
  return "application/octet-stream";
}

// ; name="..."-style parameter, or its RFC 2231 form when not ASCII.
std::string FileNameParameter(const char* parameter, const QString& fileName) {
  const QString name = OneLine(fileName);
  if (IsPlainAscii(name)) {
    std::string quoted;
    for (char c : name.toStdString()) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return std::string("; ") + parameter + "=\"" + quoted + "\"";
  }
  // Every byte that isn't a letter, digit or one of "-._~" becomes %XX, so quotes need no escaping
  // here: "é.txt" gives %C3%A9.txt.
  return std::string("; ") + parameter + "*=UTF-8''" +
         name.toUtf8().toPercentEncoding().toStdString();
}

void AppendBase64Lines(std::string& out, const QByteArray& data) {
  const QByteArray encoded = data.toBase64();
  // 100 bytes encode to 136 characters, written as lines of 76 and 60. Empty data writes no line.
  for (qsizetype i = 0; i < encoded.size(); i += 76) {
    out.append(encoded.constData() + i, static_cast<size_t>(std::min<qsizetype>(76, encoded.size() - i)));
    out += "\r\n";
  }
}

}  // namespace

QStringList SplitAddressList(const QString& text) {
  QStringList out;
  for (const QString& part : text.split(',')) {
    const QString entry = part.trimmed();
    if (!entry.isEmpty()) out << entry;
  }
  return out;
}

QString BareAddress(const QString& entry) {
  const qsizetype open = entry.indexOf('<');
  const qsizetype close = entry.indexOf('>', open + 1);
  // In "Ann <x>" the brackets are at 4 and 6, so one character from 5 is taken. Without a closing
  // bracket the whole entry is kept.
  if (open >= 0 && close > open) return entry.mid(open + 1, close - open - 1).trimmed();
  return entry.trimmed();
}

std::optional<std::string> ComposeMimeMessage(const TMailMessage& m) {
  QByteArray attachment;
  if (!m.AttachmentPath.isEmpty()) {
    QFile file(m.AttachmentPath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    attachment = file.readAll();
    // readAll gives no sign of failure in its result, so the error state tells a failed read from
    // an empty file, which is still attached.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
  }

  std::string out;
  if (!m.From.isEmpty()) out += "From: " + EncodeAddress(m.From) + "\r\n";
  if (!m.To.isEmpty()) out += "To: " + JoinAddresses(m.To) + "\r\n";
  if (!m.CC.isEmpty()) out += "Cc: " + JoinAddresses(m.CC) + "\r\n";
  out += "Subject: " + EncodeHeaderText(m.Subject) + "\r\n";
  out += "Date: " + m.Date.toString(Qt::RFC2822Date).toStdString() + "\r\n";
  const quint64 id = QRandomGenerator::system()->generate64();
  QString host = QSysInfo::machineHostName();
  if (host.isEmpty() || !IsPlainAscii(host)) host = QStringLiteral("localhost");
  out += "Message-ID: <" + QString::number(id, 16).toStdString() + "." +
         QString::number(m.Date.toSecsSinceEpoch()).toStdString() + "@" +
         OneLine(host).toStdString() + ">\r\n";
  out += "MIME-Version: 1.0\r\n";

  if (m.AttachmentPath.isEmpty()) {
    out += "Content-Type: text/plain; charset=us-ascii\r\n";
    out += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    return out;
  }

  // Base64 text never holds "=_", so the boundary can't occur in a part.
  const std::string boundary =
      "=_vantrel_" + QString::number(QRandomGenerator::system()->generate64(), 16).toStdString();
  const QString fileName = QFileInfo(m.AttachmentPath).fileName();
  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  out += "This is a multi-part message in MIME format.\r\n\r\n";
  out += "--" + boundary + "\r\n";
  out += "Content-Type: text/plain; charset=us-ascii\r\n";
  // The three line ends close the header, end the header block and lead into the next boundary,
  // which leaves the text part empty.
  out += "Content-Transfer-Encoding: 7bit\r\n\r\n\r\n";
  out += "--" + boundary + "\r\n";
  out += "Content-Type: " + ContentTypeFor(fileName) + FileNameParameter("name", fileName) + "\r\n";
  out += "Content-Transfer-Encoding: base64\r\n";
  out += "Content-Disposition: attachment" + FileNameParameter("filename", fileName) + "\r\n\r\n";
  AppendBase64Lines(out, attachment);
  out += "--" + boundary + "--\r\n";
  return out;
}

}  // namespace vantrel
