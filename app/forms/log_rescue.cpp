/*
 * Saves a log at the end of the program, falling back to other folders when its own can't be
 * written. SaveLogBeforeEnd asks the user after each failure and loops until the log is written or
 * given up, while SaveLogSomewhere makes one pass without questions. Both use the same search
 * through the rescue folders.
 */
#include "app/forms/log_rescue.h"

#include <QDir>

#include "app/core/log_file.h"
#include "app/core/program_folder.h"
#include "app/forms/message_box.h"

namespace vantrel {
namespace {

QString Quoted(const QString& s) { return QStringLiteral("\"%1\"").arg(s); }

// Tries the rescue folders in order; answers the path written, or "" with
// the last failure in `error`.
QString SaveInRescueFolder(TLogKeeper& log, QString& error) {
  // The first folder that works ends the search. Each failure overwrites the one before, so
  // `error` describes the last folder tried.
  for (const QString& folder : RescueFolders()) {
    try {
      return log.SaveCopyIn(folder);
    } catch (...) {
      error = ExceptionMessage(std::current_exception());
    }
  }
  return QString();
}

}  // namespace

QStringList RescueFolders() {
  QStringList folders{ProgramFolder()};
  const QString home = QDir::homePath();
  // Comparing as QDir and not as text means a different spelling, such as a trailing slash,
  // doesn't get the same folder tried twice.
  if (!home.isEmpty() && QDir(home) != QDir(folders.front())) folders << home;
  return folders;
}

QString SaveLogBeforeEnd(TLogKeeper& log, const QString& machineID, QWidget* parent) {
  for (;;) {
    QString error;
    try {
      log.Save();
      return log.FullFileName();
    } catch (...) {
      error = ExceptionMessage(std::current_exception());
    }
    // Both values go into one arg call, so a "%2" inside the machine ID is not taken for a
    // placeholder.
    const QString what = QStringLiteral("The log of %1 could not be saved:\r\n%2\r\n\r\n")
                             .arg(Quoted(machineID), error);
    if (ShowMessageBox(what + QStringLiteral("Yes tries again. No saves it in another folder."),
                       TMessageIcon::Warning, TMessageButtons::YesNo,
                       parent) == TMessageAnswer::Yes)
      continue;
    // From here `error` holds the last rescue folder's failure in place of the one from the log's
    // own file, and the next question shows that one.
    const QString path = SaveInRescueFolder(log, error);
    if (!path.isEmpty()) {
      ShowMessageBox(QStringLiteral("The log of %1 was saved to %2.").arg(Quoted(machineID), Quoted(path)),
                     TMessageIcon::Information, TMessageButtons::Ok, parent);
      return path;
    }
    if (ShowMessageBox(QStringLiteral("The log of %1 could not be saved in any folder (%2):\r\n%3"
                                      "\r\n\r\nYes tries again. No ends without it: what it "
                                      "received since its last save is lost.")
                           .arg(Quoted(machineID), RescueFolders().join(QStringLiteral(", ")), error),
                       TMessageIcon::Error, TMessageButtons::YesNo, parent) == TMessageAnswer::No)
      return QString();
  }
}

QString SaveLogSomewhere(TLogKeeper& log) {
  try {
    log.Save();
    return log.FullFileName();
  } catch (...) {
    QString error;
    const QString path = SaveInRescueFolder(log, error);
    // Raises the failure of log.Save again, which is the exception being handled here. Those of
    // the rescue folders were caught inside SaveInRescueFolder and left only their text.
    if (path.isEmpty()) throw;
    return path;
  }
}

}  // namespace vantrel
