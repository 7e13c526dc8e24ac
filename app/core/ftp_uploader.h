// Uploading one file to the FTP server of the settings: log in, change into
// the configured folder, store the file there under its own name (replacing a
// copy already there), quit. Passive mode, binary, IPv4.
//
// UploadFile answers 0 uploaded, 1 failed, and never raises. A folder that
// does not exist on the server fails the upload before anything is stored;
// folders are never created. An empty folder setting stays in the login
// folder.
#pragma once

#include <QString>

#include "app/core/settings_file.h"
#include "app/core/transfer_options.h"

namespace vantrel {

enum TUploadResult : int { urUploaded = 0, urFailed = 1 };

int UploadFile(const TFtpSettings& settings, const QString& fileName,
               const TTransferOptions& options = {});

// The file the FTP dialog's test uploads.
inline constexpr char kFtpTestFileName[] = "Vantrel Test File.txt";

// Creates the test file empty in the program folder (emptying an existing
// one) and answers its path; raises classlib::Exception (message in
// Windows-1252) with the system's reason when it can't.
QString CreateFtpTestFile();

}  // namespace vantrel
