/*
 * Works out the absolute or relative folder where the program keeps its own files, and gets it
 * ready at start. ProgramFolder answers it in one tidy form, ProgramFile builds on that, and
 * PrepareProgramFolder creates it and tries it for writing. The path is worked out again on each
 * call, so a changed VANTREL_HOME takes effect at once.
 */
#include "app/core/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <errno.h>
#include <sys/stat.h>

#include <cstring>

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

TProgramFolderState PrepareProgramFolder() {
  TProgramFolderState state;
  const QString folder = ProgramFolder();
  if (!QFileInfo(folder).isDir()) {
    // QDir::mkpath says nothing of why; every missing level is made here so
    // the system's reason for the one that fails can be told.
    const QStringList parts = folder.split(u'/');
    QString path;
    for (const QString& part : parts) {
      // "/a/b" splits into "", "a" and "b", so path grows as "/", "/a/", "/a/b/".
      path += part.isEmpty() && path.isEmpty() ? QStringLiteral("/") : part + u'/';
      if (part.isEmpty() || QFileInfo(path).isDir()) continue;
      if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0 && errno != EEXIST) {
        state.Reason = QString::fromLocal8Bit(std::strerror(errno));
        return state;
      }
    }
    // EEXIST is let pass above, so a plain file in the way is caught here.
    if (!QFileInfo(folder).isDir()) {
      state.Reason = QString::fromLocal8Bit(std::strerror(ENOTDIR));
      return state;
    }
  }
  state.Exists = true;
  // QTemporaryFile deletes the probe when it goes out of scope.
  QTemporaryFile probe(folder + QStringLiteral("/.vantrel-XXXXXX"));
  state.Writable = probe.open();
  if (!state.Writable) state.Reason = probe.errorString();
  return state;
}

}  // namespace vantrel
