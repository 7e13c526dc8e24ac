#include "app/core/log_file.h"

#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <utility>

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

qint64 SaveLogFile(const TStyledText& display, int logType, const QString& fullName) {
  const std::string bytes =
      logType == ltPlainText ? WritePlainText(display) : WriteRtf(display);
  // The old file stays whole until the new content is on disk; a folder that
  // allows no new files is written in place.
  QSaveFile f(fullName);
  f.setDirectWriteFallback(true);
  auto fail = [&](const QString& what) {
    throw classlib::EInOutError(
        QStringLiteral("Cannot %1 file \"%2\". %3").arg(what, fullName, f.errorString())
            .toStdString());
  };
  if (!f.open(QIODevice::WriteOnly)) fail(QStringLiteral("create"));
  const qint64 n = static_cast<qint64>(bytes.size());
  if (f.write(bytes.data(), n) != n) {
    f.cancelWriting();
    fail(QStringLiteral("write"));
  }
  if (!f.commit()) fail(QStringLiteral("write"));
  return n;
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

void TLogKeeper::Save() { SaveLogFile(display_, logType_, FullFileName()); }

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
  SendEmail(QStringLiteral("Vantrel Log: ") + fullName, fullName,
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
  const qint64 size = SaveLogFile(display_, logType_, fullName);
  if (SetTimerInterval) SetTimerInterval(SaveIntervalMs());

  const QDateTime now = now_();
  const bool due = settings_.AlwaysStartNew() || (settings_.StartNew() && now > StopTime_) ||
                   size >= static_cast<qint64>(settings_.SizeLimit()) * 1024;
  if (!due) return;

  display_.Clear();
  SendClosedFile(fullName);
  NewFileName(now);
  if (now > StopTime_) StopTime_ = NextStartNew(now, settings_.StartNewTime());
}

void TLogKeeper::SaveAndSend() {
  Save();
  SendClosedFile(FullFileName());
}

void TLogKeeper::SendEmailNow(pMailDone done) {
  Save();
  if (!SendEmail) {
    if (done) done(mrFailed);
    return;
  }
  SendEmail(QStringLiteral("Vantrel Log: ") + FileName_, FullFileName(), std::move(done));
}

int TLogKeeper::UploadNow() {
  Save();
  return UploadFile ? UploadFile(FullFileName()) : 1;
}

}  // namespace vantrel
