/*
 * Uploads one local file over FTP and reports the outcome as a result code. Upload checks the file
 * and folder, opens the file, sets the target on a TCurlSession, then adds login, folder command
 * and data source before running the transfer. UploadFile wraps it so that exceptions become
 * urFailed too. CreateFtpTestFile, by contrast, throws when it can't create its file.
 */
#include "app/core/ftp_uploader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <string>

#include "app/core/code_page.h"
#include "app/core/curl_session.h"
#include "app/core/ini_file.h"
#include "app/core/program_folder.h"
#include "classlib/exceptions.h"

namespace vantrel {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

int Upload(const TFtpSettings& settings, const QString& fileName,
           const TTransferOptions& options) {
  const QFileInfo info(fileName);
  if (fileName.isEmpty() || !info.isFile()) return urFailed;
  const QString directory = settings.Directory.trimmed();
  // The folder is pasted into a CWD command line, which a line break would cut in two.
  if (directory.contains('\r') || directory.contains('\n')) return urFailed;

  std::unique_ptr<std::FILE, FileCloser> file(
      std::fopen(QFile::encodeName(fileName).constData(), "rb"));
  if (!file) return urFailed;

  TCurlSession session(options);
  // Text that isn't a number falls back to port 21; a number out of range, such as 70000, is kept
  // and refused by SetTarget.
  const int port = StrToIntDef(settings.Port.toStdString(), 21);
  // Only the last part of the local path is sent, encoded so that a blank becomes %20 and "#" or
  // "?" can't end the URL path.
  const std::string path = "/" + QUrl::toPercentEncoding(info.fileName()).toStdString();
  if (!session.SetTarget("ftp", settings.Server.trimmed().toStdString(), port, path))
    return urFailed;

  CURL* curl = session.handle();
  const std::string user = settings.Username.toStdString();
  const std::string password = settings.Password.toStdString();
  curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(curl, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_NONE));
  curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
  curl_easy_setopt(curl, CURLOPT_APPEND, 0L);
  // The URL names only the file; the folder is entered with its own command
  // first so that a missing folder fails before STOR.
  curl_slist* commands = nullptr;
  const std::string cwd = "CWD " + directory.toStdString();
  if (!directory.isEmpty()) commands = curl_slist_append(nullptr, cwd.c_str());
  // libcurl doesn't copy this list, so it is freed only after Perform. With no folder set it is
  // null and no command is sent.
  curl_easy_setopt(curl, CURLOPT_QUOTE, commands);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READDATA, file.get());
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.size()));
  const bool ok = session.Perform();
  curl_slist_free_all(commands);
  return ok ? urUploaded : urFailed;
}

}  // namespace

int UploadFile(const TFtpSettings& settings, const QString& fileName,
               const TTransferOptions& options) {
  try {
    return Upload(settings, fileName, options);
  } catch (...) {
    return urFailed;
  }
}

// Leaves an empty file in place, cutting an existing one to zero length.
QString CreateFtpTestFile() {
  const QString path = ProgramFile(QString::fromLatin1(kFtpTestFileName));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw classlib::Exception(ToWindows1252(QStringLiteral("Cannot create file \"%1\". %2")
                                                .arg(QDir::toNativeSeparators(path),
                                                     file.errorString())));
  }
  return path;
}

}  // namespace vantrel
