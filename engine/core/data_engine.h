// TDataEngine: the one engine object of the process. It holds the settings
// every table file, lock and buffer cache obeys, the limits and lock-byte
// positions computed by Initialize, the last-error record and the critical
// sections of the engine-wide registries. Every part of the engine reaches it
// through GetDataEngine() and reads its settings directly; nothing keeps a
// copy of a setting.
//
// Lifecycle: created once by the engine component (which registers it, so
// GetDataEngine answers it from creation to destruction), then filled with
// settings; Initialize when the component becomes active; Reset when it
// becomes inactive; destroyed last. Settings are written only while the
// engine is not initialised, and read without a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_locale.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/engine_version.h"
#include "engine/core/file_registry.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/md5.h"
#include "engine/lib/os_layer.h"

namespace kormel {

class TDataSession;

// The hook points (cipher, compression, full text, custom functions,
// triggers and errors) are the engine object's own, from TEngineHooks.
class TDataEngine : public TEngineHooks {
 public:
  // Makes the sections and sets the defaults; registers the object as the
  // process's engine (a second live engine object is refused with
  // std::logic_error) and installs the engine's raise handler.
  TDataEngine();
  // Reset, then frees everything; unregisters the object.
  ~TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  // ---- State ----
  bool Initialized = false;
  // Read by the locale case mapping; never true on this platform.
  bool IsWindows95 = false;

  // ---- Limits, set by Initialize ----
  bool LargeFileSupport = false;  // a setting: chooses the limits
  int64_t MaximumFileSize = 4000000000LL;
  int32_t MaximumNumRecords = 200000000;

  // ---- Lock layout, set by Initialize ----
  // In the lock file of a database folder: the database region is the
  // FileLockRange bytes below FileLockByte; a table's transaction byte is
  // TransLockByte - table id, the database's transaction region the
  // TransLockRange bytes below TransLockByte; the tables' read and write
  // regions are ReadLockRange / WriteLockRange bytes per table id counted down
  // from ReadLockByte / WriteLockByte; a database-wide transaction write lock
  // covers TransWriteLockRange bytes below WriteLockByte.
  // In a data file: record n's lock byte is RecordLockByte - n, a table lock
  // the RecordLockRange bytes below RecordLockByte, semaphore s (1 to
  // SemaphoreLockRange) is SemaphoreLockByte - s.
  std::string LockFileName = "kormel.lck";
  int64_t FileLockByte = 0;
  int64_t RecordLockByte = 0;
  int64_t FileLockRange = 0;
  int64_t TransLockRange = 0;
  int64_t ReadLockRange = 0;
  int64_t WriteLockRange = 0;
  int64_t TransWriteLockRange = 0;
  int64_t RecordLockRange = 0;
  int64_t TransLockByte = 0;
  int64_t ReadLockByte = 0;
  int64_t WriteLockByte = 0;
  int64_t SemaphoreLockByte = 0;
  int64_t SemaphoreLockRange = 0;

  // ---- Signature ----
  // The digest stamps every table file, backup file and table stream.
  const std::string& Signature() const { return signature_; }
  const TMD5Digest& SignatureDigest() const { return signature_digest_; }
  // Stores the text (at most 255 characters, else EDatabaseError) and
  // replaces the digest with the MD5 of its characters.
  void SetSignature(const std::string& signature);
  // Whether a table file stamped with this digest belongs to the engine:
  // it carries the engine's signature or the default one.
  bool AcceptsFileSignature(const TMD5Digest& fileSignature) const;

  // ---- Extensions ----
  std::string DataExtension = ".dat";
  std::string IndexExtension = ".idx";
  std::string BlobExtension = ".blb";
  std::string DataBackupExtension = ".dbk";
  std::string IndexBackupExtension = ".ibk";
  std::string BlobBackupExtension = ".bbk";
  std::string DataUpgradeExtension = ".dup";
  std::string IndexUpgradeExtension = ".iup";
  std::string BlobUpgradeExtension = ".bup";
  std::string DataTempExtension = ".dat";
  std::string IndexTempExtension = ".idx";
  std::string BlobTempExtension = ".blb";
  // The before-image journal beside a table's files.
  std::string JournalExtension = ".jnl";

  // ---- Settings ----
  // True: temporary tables go to the database folder, not the session's own.
  bool TempTablesInDataDirectory = false;
  // Budgets (bytes) and count limits of the buffer caches of data, index and
  // BLOB files.
  int32_t MaxDataBufferSize = 32768;
  int32_t MaxDataBufferCount = 8192;
  int32_t MaxIndexBufferSize = 65536;
  int32_t MaxIndexBufferCount = 8192;
  int32_t MaxBlobBufferSize = 32768;
  int32_t MaxBlobBufferCount = 8192;
  // Percentage of a table's records at or below which a filtered cursor
  // builds its filter-key list.
  uint8_t FilterIndexThreshhold = 1;
  // Lock-file locks: pause (ms) between tries, and retries after the first
  // try (Retries + 1 attempts in all).
  uint16_t ReadLockWaitTime = 3;
  uint16_t ReadLockRetries = 32768;
  uint16_t WriteLockWaitTime = 3;
  uint16_t WriteLockRetries = 32768;
  uint16_t TransLockWaitTime = 3;
  uint16_t TransLockRetries = 32768;
  // A long filtered scan re-takes its read lock after every
  // max(1, n div MaxReadLockCount) records.
  uint16_t MaxReadLockCount = 100;

  // ---- Lifecycle ----
  // Seeds the engine's random numbers, sets the limits and the lock layout,
  // takes the lock-file name (not empty, no folder part, at most 255
  // characters, else EDatabaseError) and marks the engine initialised.
  void Initialize(const std::string& lockFileName);
  // Frees what Initialize and the running engine built (registered file
  // objects, in-memory tables) and clears Initialized.
  void Reset();

  // ---- Table-file format versions ----
  // True for 0 to kTableFormatVersion, the current format.
  static bool ValidVersion(uint8_t version);
  // "1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00" for 0 to 6; "" else.
  static std::string VersionToStr(uint8_t version);

  // A pseudo-random number in [0, range) (0 when range <= 0), from the
  // generator Initialize seeds; safe from any thread.
  int32_t RandomNumber(int32_t range);

  // ---- Open-file registry and copy streams (file_registry.h) ----
  // Guarded by the physical-file and memory-file list sections below.
  TFileRegistry& Files() { return *file_registry_; }

  // ---- Sessions (under the session-list section) ----
  // A new session owned by the engine, appended to the list.
  TDataSession* StartDataSession();
  // Removes the session from the list and frees it; one not listed is
  // ignored. Sessions still listed are freed with the engine.
  void CloseDataSession(TDataSession* Value);
  // Frees every listed session, last first, with its folders and tables.
  void CloseDataSessions();
  int32_t DataSessionCount();

  // ---- Critical sections ----
  // Each guards only its own data; none is held while another is taken
  // unless the owning code says so.
  void LockLocale() { EnterSection(locale_section_); }
  void UnlockLocale() { LeaveSection(locale_section_); }
  void LockError() { EnterSection(error_section_); }
  void UnlockError() { LeaveSection(error_section_); }
  void LockPhysicalFileList() { EnterSection(physical_file_section_); }
  void UnlockPhysicalFileList() { LeaveSection(physical_file_section_); }
  void LockMemoryFileList() { EnterSection(memory_file_section_); }
  void UnlockMemoryFileList() { LeaveSection(memory_file_section_); }
  void LockSessionList() { EnterSection(session_section_); }
  void UnlockSessionList() { LeaveSection(session_section_); }
  // For TSectionLock guards.
  TSection* LocaleSection() const { return locale_section_; }
  TSection* ErrorSection() const { return error_section_; }
  TSection* PhysicalFileSection() const { return physical_file_section_; }
  TSection* MemoryFileSection() const { return memory_file_section_; }
  TSection* SessionSection() const { return session_section_; }

  // ---- Locales (data_locale.h) ----
  // Filled once by PopulateLocales when the engine component is created,
  // then only read.
  TDataLocaleList LocaleList;
  void PopulateLocales() { LocaleList.PopulateLocales(this); }
  bool IsValidLocale(uint32_t localeID) const { return kormel::IsValidLocale(localeID); }
  bool IsValidLocaleConstant(const std::string& localeConstant) const {
    return LocaleList.IsValidLocaleConstant(localeConstant);
  }
  uint32_t ConvertLocaleConstantToID(const std::string& localeConstant) const {
    return LocaleList.ConvertLocaleConstantToID(localeConstant);
  }
  std::string ConvertIDToLocaleConstant(uint32_t localeID) const {
    return LocaleList.ConvertIDToLocaleConstant(localeID);
  }
  const TLocaleCharMap& GetLocaleCharMap(uint32_t localeID) {
    return LocaleList.GetLocaleCharMap(localeID);
  }
  void GetLocaleNames(classlib::TStringList& list) const { LocaleList.GetLocaleNames(list); }
  // The locale section guards the process-wide format settings while a
  // locale's settings are in force.
  void LockLocaleSettings() { LockLocale(); }
  void UnlockLocaleSettings() { UnlockLocale(); }
  void GetDefaultLocaleSettings(uint32_t localeID, TLocaleSettings& localeSettings) const {
    kormel::GetDefaultLocaleSettings(localeID, localeSettings);
  }
  void GetLocaleSettings(TLocaleSettings& localeSettings) const {
    kormel::GetLocaleSettings(localeSettings);
  }
  void SetLocaleSettings(const TLocaleSettings& localeSettings) {
    kormel::SetLocaleSettings(localeSettings);
  }

  // ---- Errors (engine_errors.cpp) ----
  // The last-error record: the context of the most recent raise of any
  // thread, guarded by the error section. Names hold at most 255 characters.
  uint16_t LastErrorNumber = 0;
  int32_t LastOSErrorNumber = 0;
  int32_t LastSocketErrorNumber = 0;  // always 0
  std::string LastErrorRemoteName;    // always empty
  std::string LastErrorUserName;      // always empty
  std::string LastErrorDatabaseName;
  std::string LastErrorTableName;
  std::string LastErrorFieldName;
  std::string LastErrorIndexName;
  std::string LastErrorMessage;
  std::string LastErrorProcedureName;  // always empty
  std::string LastErrorEventName;      // always empty
  int32_t LastErrorLine = 0;
  int32_t LastErrorColumn = 0;

  // Records the code and names in the last-error record (with the pending
  // operating-system error, which it then clears) and throws
  // EKORMELEngineError, built while the error section is held. Callers pass
  // "" for names that do not apply and 0 for line and column.
  [[noreturn]] void RaiseError(uint16_t errorCode, const std::string& errorRemoteName,
                               const std::string& errorUserName,
                               const std::string& errorDatabaseName,
                               const std::string& errorTableName,
                               const std::string& errorFieldName,
                               const std::string& errorIndexName,
                               const std::string& errorMessage,
                               const std::string& errorProcedureName,
                               const std::string& errorScheduledEventName, int32_t errorLine,
                               int32_t errorColumn);
  [[noreturn]] void RaiseError(uint16_t errorCode, const TErrorContext& context);
  // Maps the thread's last operating-system error to an engine code, keeps it
  // as the pending operating-system error for the next raise and answers it.
  uint16_t OSError();
  // The message of a code formatted with the last-error record's names: at
  // most 254 characters; "An unknown error occurred" for a code without text.
  std::string GetErrorString(uint16_t errorCode);

 protected:
  // The session's inside-engine flag, which the trigger and error hooks raise
  // around the application's callbacks.
  bool GetSessionInsideEngine(TDataSession* session) override;
  void SetSessionInsideEngine(TDataSession* session, bool value) override;

 private:
  TSection* NewSection();

  TSection* locale_section_ = nullptr;
  TSection* error_section_ = nullptr;
  TSection* physical_file_section_ = nullptr;
  TSection* memory_file_section_ = nullptr;
  TSection* session_section_ = nullptr;

  int32_t pending_os_error_ = 0;

  std::unique_ptr<TFileRegistry> file_registry_;
  std::vector<std::unique_ptr<TDataSession>> sessions_;

  std::string signature_;
  TMD5Digest signature_digest_;

  std::mutex random_mutex_;
  std::mt19937 random_;
};

// The process's engine object: the one registered by its construction, from
// creation to destruction; nullptr when there is none.
TDataEngine* GetDataEngine();

// The message template of a code as the engine formats it; nullptr for a
// code without text.
const char* EngineErrorTemplate(uint16_t errorCode);

}  // namespace kormel
