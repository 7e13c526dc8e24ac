// The general settings that every collection window reads at each use: the
// save timer reads them at every tick, so a change takes effect in running
// windows from their next tick on. The settings file's owner implements the
// interface; TGeneralSettingsValues is a plain holder with the defaults.
#pragma once

#include <QTime>

namespace vantrel {

class TGeneralSettings {
 public:
  virtual ~TGeneralSettings() = default;

  // Save interval of every collection window in whole minutes (1 to 30).
  virtual int LogTimer() const = 0;
  // Log size limit in kilobytes (100 to 25,000); a saved log of at least
  // SizeLimit × 1,024 bytes is closed and a new one started.
  virtual int SizeLimit() const = 0;
  // "Start New File After Every Auto Save".
  virtual bool AlwaysStartNew() const = 0;
  // "Always Start New File At:" and its time of day.
  virtual bool StartNew() const = 0;
  virtual QTime StartNewTime() const = 0;
  // "Auto Email File On Close" and "Auto FTP File On Close".
  virtual bool AutoEmail() const = 0;
  virtual bool AutoFTP() const = 0;
};

struct TGeneralSettingsValues : TGeneralSettings {
  int iLogTimer = 5;
  int iSizeLimit = 2000;
  bool bAlwaysStartNew = false;
  bool bStartNew = false;
  QTime tStartNewTime = QTime(0, 0, 0);
  bool bAutoEmail = false;
  bool bAutoFTP = false;

  int LogTimer() const override { return iLogTimer; }
  int SizeLimit() const override { return iSizeLimit; }
  bool AlwaysStartNew() const override { return bAlwaysStartNew; }
  bool StartNew() const override { return bStartNew; }
  QTime StartNewTime() const override { return tStartNewTime; }
  bool AutoEmail() const override { return bAutoEmail; }
  bool AutoFTP() const override { return bAutoFTP; }
};

}  // namespace vantrel
