// Log files of a collection window: their names, saving the display into the
// current file, and the save timer's decision to close it and start anew.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/core/date_text.h"
#include "app/core/general_settings.h"
#include "app/core/machine_row.h"
#include "app/core/mail_queue.h"
#include "app/core/styled_text.h"

namespace vantrel {

// The machine name as it goes into a file name: path separators and NUL
// become "_", so a name can never point outside the log folder.
QString SafeFileNamePart(const QString& machineID);

// LogPath, "/", the machine name, a blank and LogFileDateTime(now); no
// extension. A "\" in LogPath is taken as "/".
QString LogFileName(const QString& logPath, const QString& machineID, const QDateTime& now);

// ".rtf" for a rich-text log, ".txt" for a plain-text one.
QString LogFileExtension(int logType);

// Writes the whole display to `fullName` as RTF (log type 0) or plain text,
// replacing the file only once the new content is completely written (and
// synced). Answers the number of bytes written; raises classlib::EInOutError
// naming the file and the system's reason (a full disk) on failure.
qint64 SaveLogFile(const TStyledText& display, int logType, const QString& fullName);

// The next daily start-new moment: today at `timeOfDay`, or tomorrow when that
// moment has already passed.
QDateTime NextStartNew(const QDateTime& now, const QTime& timeOfDay);

// The senders. A mail send may finish later (it runs off the GUI thread):
// `done` gets its outcome on the caller's thread, at once or from the event
// loop.
using pSendEmail =
    std::function<void(const QString& subject, const QString& fileName, pMailDone done)>;
using pUploadFile = std::function<int(const QString& fileName)>;
// The texts the manual sends show; a failure's reason follows on a line of
// its own.
QString EmailResultText(const TMailOutcome& outcome);
QString UploadResultText(int result);
// What a window says when an automatic send of `fullName` failed; `again`:
// the next automatic send tries it again.
QString AutoEmailFailedText(const QString& fullName, const TMailOutcome& outcome, bool again);

// The current log file of one window and its save timer's decisions. The
// window owns the timer; the keeper tells it the interval to arm through
// SetTimerInterval.
class TLogKeeper {
 public:
  // Takes the first file name (the window's start). A name whose file
  // already exists gets " (2)", " (3)", ... so no earlier log is overwritten.
  TLogKeeper(TStyledText& display, const TGeneralSettings& settings, const QString& logPath,
             const QString& machineID, int logType, TClock now = SystemNow);

  pSendEmail SendEmail;
  pUploadFile UploadFile;
  // An automatic mail of a closed log failed for the first time. The file is
  // kept; `again`: it goes again with the next automatic send (false when
  // the keeper has gone meanwhile, its window closed). Called also after
  // the keeper has gone: it must not rely on the window.
  std::function<void(const QString& fullName, const TMailOutcome& outcome, bool again)>
      OnEmailFailed;
  // The timer's interval in ms, armed and enabled.
  std::function<void(int ms)> SetTimerInterval;
  // A new FileName was taken (the window shows it).
  std::function<void(const QString& fileName)> OnFileNameChanged;
  // Puts what every file starts with (the machine's message) into the
  // display, which is empty; unset: files start empty.
  std::function<void()> FillFileStart;

  // The first file's start: the display, empty, gets FillFileStart's text.
  // Every later file starts the same way when it is taken.
  void StartFile();
  // A line the register printed (not blank, not a divider or stamp line)
  // has come since the file started: only such a file is mailed or uploaded
  // on its own.
  bool HoldsReceipts() const;

  // The first show: the first start-new moment.
  void InitStopTime();

  // One tick of the save timer. A failed save raises and leaves everything as
  // it was (display, file name, timer interval), so the next tick tries again.
  void tmrSaveTimer();

  // Saves the current file (a raise leaves the display as it is).
  void Save();
  // Saves the display into `folder` under the current file's name (or the
  // next free one) and answers the path written: the way out when the log
  // folder can't be written. Raises classlib::EInOutError.
  QString SaveCopyIn(const QString& folder);
  // The display holds text that no save has written yet.
  bool Unsaved() const { return display_.Length() != savedLength_; }
  // Pause and Close: save, then SendCurrentFile.
  void SaveAndSend();
  // Mails and uploads the current file as the switches say, when it holds
  // receipts.
  void SendCurrentFile();
  // The manual sends: save, then send; the mail's outcome goes to `done`,
  // the upload's result is answered.
  void SendEmailNow(pMailDone done);
  int UploadNow();

  // Closed logs whose automatic mail failed, oldest first: each is sent
  // again, before the newly closed one, by the next automatic send.
  const QStringList& Unsent() const { return unsent_; }

  const QString& FileName() const { return FileName_; }
  QString FullFileName() const { return FileName_ + LogFileExtension(logType_); }
  const QDateTime& StopTime() const { return StopTime_; }
  const QString& LogPath() const { return LogPath_; }
  int logType() const { return logType_; }
  // Whole minutes of the save interval in ms: the timer's first interval.
  int SaveIntervalMs() const;

 private:
  void SendClosedFile(const QString& fullName);
  void MailClosedFile(const QString& fullName, bool retry);
  void NewFileName(const QDateTime& now);
  QString UnusedFileName(const QString& name) const;
  // Writes the display to `fullName`; answers its size.
  qint64 Write(const QString& fullName);

  TStyledText& display_;
  const TGeneralSettings& settings_;
  TClock now_;
  // Lines of the display that the file started with.
  int startLines_ = 0;
  // The display's length when it was last written (or its file started).
  qsizetype savedLength_ = 0;
  QString LogPath_;
  QString MachineID_;
  int logType_;
  QString FileName_;
  QDateTime StopTime_;
  QStringList unsent_;
  // Outcomes of sends can arrive after the keeper is gone (its window
  // closed); they look here first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantrel
