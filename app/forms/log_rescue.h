// Saving a collection window's log as the program ends. A log folder that
// can't be written (a full or read-only disk) must not cost the receipts
// collected since the last good save: the log goes to another folder, and
// the user is told where.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace vantrel {

class TLogKeeper;

// Where a log goes when its own folder can't be written, in order: beside
// the settings file (the program folder), then the user's home folder.
QStringList RescueFolders();

// Terminate: saves the log to its file. When that fails the user chooses to
// try again or to save it in a rescue folder, and is told where it went;
// when no folder takes it, to try again or to end without it. Answers the
// path written, "" when the user gave the log up.
QString SaveLogBeforeEnd(TLogKeeper& log, const QString& machineID, QWidget* parent);

// Session end, with nobody to ask: the log's own file, else the first rescue
// folder that takes it. Answers the path written; raises the last failure
// when no folder takes it.
QString SaveLogSomewhere(TLogKeeper& log);

}  // namespace vantrel
