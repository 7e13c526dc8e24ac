// The program folder holds the settings file, the application tables, the
// activity log and the default log folder. It is $VANTREL_HOME when that is
// set (tests always set it to a temporary folder), else the folder of the
// executable. Paths are answered without a trailing "/".
#pragma once

#include <QString>

namespace vantrel {

QString ProgramFolder();

// ProgramFolder() + "/" + name.
QString ProgramFile(const QString& name);

// The program folder at start: made with any missing parents when it does
// not exist (a new $VANTREL_HOME), then tried for writing.
struct TProgramFolderState {
  bool Exists = false;
  bool Writable = false;
  // Why it could not be made or written: the system's reason.
  QString Reason;
};
TProgramFolderState PrepareProgramFolder();

}  // namespace vantrel
