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

}  // namespace vantrel
