// Limits and trust settings of the mail and FTP transfers. Sends and uploads
// block the GUI thread, so every wait is bounded: a dead server fails the
// transfer after ConnectTimeoutSeconds, a stalled one once it has moved less
// than one byte a second for StallSeconds, and any transfer after
// TotalTimeoutSeconds.
#pragma once

#include <QString>

#include <optional>

namespace vantrel {

struct TTransferOptions {
  long ConnectTimeoutSeconds = 30;
  long StallSeconds = 60;
  long TotalTimeoutSeconds = 900;
  // The local mail program only queues the message: one that takes longer
  // than this is stopped and the send fails.
  long MailProgramSeconds = 120;
  // Certificates to trust besides the system's (a PEM file); empty: system only.
  QString CaFile;
  // Whether TLS can be used; unset: whether libcurl was built with TLS.
  std::optional<bool> TlsAvailable;
};

// True when libcurl was built with TLS support.
bool CurlHasTls();

}  // namespace vantrel
