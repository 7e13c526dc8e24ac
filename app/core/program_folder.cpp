#include "app/core/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vantrel {

QString ProgramFolder() {
  QString folder = qEnvironmentVariable("VANTREL_HOME");
  if (folder.isEmpty()) {
    folder = QCoreApplication::instance() != nullptr
                 ? QCoreApplication::applicationDirPath()
                 : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
  }
  folder = QDir::cleanPath(folder);
  while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
  return folder;
}

QString ProgramFile(const QString& name) {
  const QString folder = ProgramFolder();
  return folder == QStringLiteral("/") ? folder + name : folder + '/' + name;
}

}  // namespace vantrel
