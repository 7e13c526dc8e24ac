#include "app/core/log_file.h"

#include <errno.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cstring>
#include <utility>

#include "app/core/code_page.h"
#include "app/core/log_text.h"
#include "classlib/exceptions.h"

namespace vantrel {

QString SafeFileNamePart(const QString& machineID) {
  QString s = machineID;
  for (QChar& c : s)
    if (c == u'/' || c == u'\\' || c == QChar(0)) c = u'_';
  return s;
}

QString LogFileName(const QString& logPath, const QString& machineID, const QDateTime& now) {
  QString path = logPath;
  path.replace(u'\\', u'/');
  if (!path.endsWith(u'/')) path += u'/';
  return path + SafeFileNamePart(machineID) + u' ' + LogFileDateTime(now);
}

QString LogFileExtension(int logType) {
  return logType == ltPlainText ? QStringLiteral(".txt") : QStringLiteral(".rtf");
}

namespace {

// Writes all of `bytes` to `fd`; answers 0 or the system's error number.
int WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  // A full disk may show only now, when the blocks are allocated.
  return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
}

}  // namespace

qint64 SaveLogFile(const TStyledText& display, int logType, const QString& fullName) {
  const std::string bytes =
      logType == ltPlainText ? WritePlainText(display) : WriteRtf(display);
  // The old file stays whole until the new content is on disk; a folder that
  // allows no new files is written in place.
  QSaveFile f(fullName);
  f.setDirectWriteFallback(true);
  auto fail = [&](const QString& what, const QString& why) {
    throw classlib::EInOutError(
        ToWindows1252(QStringLiteral("Cannot %1 file \"%2\". %3").arg(what, fullName, why)));
  };
  if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
    fail(QStringLiteral("create"), f.errorString());
  // Straight to the descriptor: the user reads the system's own reason (a
  // full disk), and no buffer holds back a failed write until after the file
  // has replaced the old one.
  if (const int error = WriteAll(f.handle(), bytes)) {
    f.cancelWriting();
    fail(QStringLiteral("write"), QString::fromLocal8Bit(std::strerror(error)));
  }
  if (!f.commit()) fail(QStringLiteral("write"), f.errorString());
  return static_cast<qint64>(bytes.size());
}

QDateTime NextStartNew(const QDateTime& now, const QTime& timeOfDay) {
  QDateTime t = now;
  t.setTime(timeOfDay.isValid() ? timeOfDay : QTime(0, 0));
  if (t < now) t = t.addDays(1);
  return t;
}

QString EmailResultText(const TMailOutcome& outcome) {
  QString text;
  switch (outcome.Result) {
    case 0: return QStringLiteral("Email Sent.");
    case 2: text = QStringLiteral("Email failed. SSL DLLs are not installed."); break;
    default: text = QStringLiteral("Email failed. Please check your settings."); break;
  }
  if (!outcome.Reason.isEmpty()) text += QStringLiteral("\n\n") + outcome.Reason;
  return text;
}

QString AutoEmailFailedText(const QString& fullName, const TMailOutcome& outcome, bool again) {
  QString text = QStringLiteral("The log \"%1\" could not be sent by email; the file is kept.")
                     .arg(fullName);
  if (again) text += QStringLiteral(" It will be sent again with the next automatic send.");
  return text + QStringLiteral("\n\n") + EmailResultText(outcome);
}

QString UploadResultText(int result) {
  return result == 0 ? QStringLiteral("Uploading of file was successful.")
                     : QStringLiteral("Uploading of file failed. Please check your settings.");
}

TLogKeeper::TLogKeeper(TStyledText& display, const TGeneralSettings& settings,
                       const QString& logPath, const QString& machineID, int logType,
                       TClock now)
    : display_(display),
      settings_(settings),
      now_(now ? std::move(now) : TClock(SystemNow)),
      LogPath_(logPath),
      MachineID_(machineID),
      logType_(logType) {
  FileName_ = UnusedFileName(LogFileName(LogPath_, MachineID_, now_()));
}

QString TLogKeeper::UnusedFileName(const QString& name) const {
  // Names repeat when the clock goes back (the end of daylight saving time)
  // or a window starts again within the second; a closed log is evidence and
  // must never be overwritten by a later one.
  const QString ext = LogFileExtension(logType_);
  QString candidate = name;
  for (int n = 2; QFileInfo::exists(candidate + ext); ++n)
    candidate = name + QStringLiteral(" (%1)").arg(n);
  return candidate;
}

int TLogKeeper::SaveIntervalMs() const {
  // The settings page allows 1 to 30 minutes; a stored value outside that
  // must not make the timer spin.
  return std::clamp(settings_.LogTimer(), 1, 30) * 60000;
}

void TLogKeeper::InitStopTime() { StopTime_ = NextStartNew(now_(), settings_.StartNewTime()); }

qint64 TLogKeeper::Write(const QString& fullName) {
  const qint64 size = SaveLogFile(display_, logType_, fullName);
  savedLength_ = display_.Length();
  return size;
}

void TLogKeeper::Save() { Write(FullFileName()); }

QString TLogKeeper::SaveCopyIn(const QString& folder) {
  const QString name =
      UnusedFileName(QDir(folder).filePath(QFileInfo(FileName_).fileName())) + LogFileExtension(logType_);
  Write(name);
  return name;
}

void TLogKeeper::StartFile() {
  if (FillFileStart) FillFileStart();
  // The last line is the open one; whatever it gets is the register's.
  startLines_ = display_.LineCount() - 1;
  savedLength_ = display_.Length();
}

bool TLogKeeper::HoldsReceipts() const {
  // Blank lines and the divider and stamp lines between receipts (the
  // parser's "*---" lines) are no receipt.
  for (int i = startLines_; i < display_.LineCount(); ++i) {
    const QString text = display_.Line(i).Text().trimmed();
    if (!text.isEmpty() && !text.startsWith(QStringLiteral("*---"))) return true;
  }
  return false;
}

void TLogKeeper::SendClosedFile(const QString& fullName) {
  if (settings_.AutoEmail() && SendEmail) {
    const QStringList again = std::exchange(unsent_, {});
    for (const QString& earlier : again)
      if (earlier != fullName) MailClosedFile(earlier, true);
    MailClosedFile(fullName, again.contains(fullName));
  }
  if (settings_.AutoFTP() && UploadFile) UploadFile(fullName);
}

void TLogKeeper::MailClosedFile(const QString& fullName, bool retry) {
  std::weak_ptr<bool> alive = alive_;
  // The subject names the log, not the folder this PC keeps it in.
  SendEmail(QStringLiteral("Vantrel Log: ") + QFileInfo(fullName).fileName(), fullName,
            [this, alive, onFailed = OnEmailFailed, fullName, retry](const TMailOutcome& outcome) {
              if (outcome.Result == mrSent) return;
              const bool kept = !alive.expired();
              if (kept && !unsent_.contains(fullName)) unsent_ << fullName;
              // Said once per log: a retry that fails again would only
              // repeat it at every send.
              if (!retry && onFailed) onFailed(fullName, outcome, kept);
            });
}

void TLogKeeper::NewFileName(const QDateTime& now) {
  FileName_ = UnusedFileName(LogFileName(LogPath_, MachineID_, now));
  if (OnFileNameChanged) OnFileNameChanged(FileName_);
}

void TLogKeeper::tmrSaveTimer() {
  const QString fullName = FullFileName();
  const qint64 size = Write(fullName);
  if (SetTimerInterval) SetTimerInterval(SaveIntervalMs());

  const QDateTime now = now_();
  const bool due = settings_.AlwaysStartNew() || (settings_.StartNew() && now > StopTime_) ||
                   size >= static_cast<qint64>(settings_.SizeLimit()) * 1024;
  if (!due) return;

  // A file with nothing sold is no news: a short save interval that starts a
  // new file at every save would otherwise mail and upload one a minute.
  const bool news = HoldsReceipts();
  display_.Clear();
  StartFile();
  if (news) SendClosedFile(fullName);
  NewFileName(now);
  if (now > StopTime_) StopTime_ = NextStartNew(now, settings_.StartNewTime());
}

void TLogKeeper::SaveAndSend() {
  Save();
  SendCurrentFile();
}

void TLogKeeper::SendCurrentFile() {
  if (HoldsReceipts()) SendClosedFile(FullFileName());
}

void TLogKeeper::SendEmailNow(pMailDone done) {
  Save();
  if (!SendEmail) {
    if (done) done(mrFailed);
    return;
  }
  SendEmail(QStringLiteral("Vantrel Log: ") + QFileInfo(FileName_).fileName(), FullFileName(), std::move(done));
}

int TLogKeeper::UploadNow() {
  Save();
  return UploadFile ? UploadFile(FullFileName()) : 1;
}

}  // namespace vantrel
