// TKORMELSession: the component of one engine session (TDataSession). It
// keeps the session settings, the table passwords and the session's database
// components (named and temporary), and opens database folders through them.
//
// Active exactly while it has an engine session (its Handle). Opening
// activates the engine component, runs OnStartup, opens the default session
// first (for any other), starts an engine session named SessionName + "_" +
// a number unique among live sessions, and hands it the settings, each in
// the same fixed order; a failure while configuring closes it again.
// Settings changed while active reach the engine session at once.
//
// Closing: every database component, newest first (temporary ones freed,
// named ones disconnected); then the engine session ends unless it was only
// attached (the wrapper sessions of triggers and errors), then OnShutdown.
//
// Database user counts: OpenDatabase counts one more user of the database
// it answers, CloseDatabase one less; at 0 a database without KeepConnection
// is disconnected (named) or freed (temporary). A database is handed back
// once: one that is disconnecting or being destroyed is left alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "classlib/component.h"
#include "classlib/string_list.h"
#include "engine/core/data_session.h"

namespace kormel {

class TKORMELDatabase;

enum TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

class TKORMELSession : public classlib::TComponent, public TCallbackObject {
 public:
  using TNotifyEvent = std::function<void(TKORMELSession* Sender)>;
  using TPasswordEvent = std::function<void(TKORMELSession* Sender, bool& Continue)>;

  // "This auto-session already exists" when another session of the owner
  // has AutoSessionName. Joins the engine component's session list.
  explicit TKORMELSession(classlib::TComponent* Owner = nullptr);
  // Closes, releases its session number, leaves the engine component's
  // list; the temporary databases it owns go with it.
  ~TKORMELSession() override;

  bool Active() const { return handle_ != nullptr; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // The engine session; reading it opens the session.
  TDataSession* Handle();

  // ---- Names ----
  const std::string& SessionName() const { return session_name_; }
  // "Cannot perform this operation on the active auto-session" while
  // AutoSessionName; "Cannot perform this operation on an active session";
  // "Session name '%s' already exists".
  void SetSessionName(const std::string& Value);
  bool AutoSessionName() const { return auto_session_name_; }
  // On: inactive, and the only session of its owner; the name becomes
  // "<component name>_<lowest free number + 1>" and is given to the owner's
  // database components. Off: the number is given back.
  void SetAutoSessionName(bool Value);
  void SetName(const std::string& Name) override;
  int SessionNumber() const { return session_number_; }
  const char* EngineVersion() const;

  // ---- Settings ----
  bool KeepConnections = true;  // given to each temporary database made
  const std::string& PrivateDir() const { return private_dir_; }
  // Empty: the engine session's default (the temporary-files folder).
  void SetPrivateDir(const std::string& Value);
  bool ForceBufferFlush() const { return force_buffer_flush_; }
  void SetForceBufferFlush(bool Value);
  bool StrictChangeDetection() const { return strict_change_detection_; }
  void SetStrictChangeDetection(bool Value);
  uint8_t LockRetryCount() const { return lock_retry_count_; }
  void SetLockRetryCount(uint8_t Value);
  uint16_t LockWaitTime() const { return lock_wait_time_; }
  void SetLockWaitTime(uint16_t Value);
  TLockProtocol LockProtocol() const { return lock_protocol_; }
  void SetLockProtocol(TLockProtocol Value);
  uint16_t ProgressSteps() const { return progress_steps_; }
  // Values above 100 are ignored.
  void SetProgressSteps(uint16_t Value);

  TNotifyEvent OnStartup, OnShutdown;
  TPasswordEvent OnPassword;

  // ---- Databases ----
  int DatabaseCount() const { return static_cast<int>(databases_.size()); }
  TKORMELDatabase* Databases(int Index) const { return databases_.at(static_cast<size_t>(Index)); }
  // Opens the session; the database of that name, else a new temporary one
  // (its Directory the name when the name has a folder part and is not
  // "Memory"); connected, with one more user.
  TKORMELDatabase* OpenDatabase(const std::string& DatabaseName);
  void CloseDatabase(TKORMELDatabase* Database);
  // The database of that name (databases with an empty name skipped unless
  // temporary); nullptr when none.
  TKORMELDatabase* FindDatabase(const std::string& DatabaseName);
  // Frees every temporary database without users, newest first.
  void DropConnections();
  // The names of the databases that are not temporary, sorted.
  void GetDatabaseNames(classlib::TStringList& List);
  // The table names of a database's folder; the database is handed back
  // also when listing fails.
  void GetTableNames(const std::string& DatabaseName, classlib::TStringList& List);

  // ---- Passwords: "Cannot perform this operation on an inactive session" ----
  void AddPassword(const std::string& Password);
  void RemovePassword(const std::string& Password);
  void RemoveAllPasswords();
  // The engine's question whether to try the passwords again: OnPassword's
  // Continue (starting False); False without a handler.
  bool GetPassword();

  // Takes an engine session it did not start (its name and settings) and
  // answers its password questions; closing only forgets it.
  void Attach(TDataSession* Session);

 private:
  friend class TKORMELDatabase;
  void AddDatabase(TKORMELDatabase* Database);
  void RemoveDatabase(TKORMELDatabase* Database);
  void CheckActive() const;
  void CheckInactive() const;
  void OpenSessionHandle();
  void CloseSessionHandle();
  void ApplySettings();
  std::string EngineSessionName() const;
  void UpdateAutoSessionName();
  static classlib::TComponent* CheckAutoSessionOwner(classlib::TComponent* Owner);
  static bool PasswordCallback(intptr_t ClientData);

  TDataSession* handle_ = nullptr;
  bool acquired_handle_ = false;
  std::vector<TKORMELDatabase*> databases_;
  bool auto_session_name_ = false;
  bool updating_auto_session_name_ = false;
  std::string session_name_;
  int session_number_ = -1;
  uint64_t unique_number_;  // names the engine session
  std::string private_dir_;
  uint16_t progress_steps_ = 20;
  bool force_buffer_flush_ = false;
  bool strict_change_detection_ = false;
  uint8_t lock_retry_count_ = 15;
  uint16_t lock_wait_time_ = 100;
  TLockProtocol lock_protocol_ = lpPessimistic;
};

// Engine names compare without regard to case (the engine's name rule).
bool SameEngineName(const std::string& a, const std::string& b);
// A database name has a folder part when it holds "/" or "\".
bool HasFolderPart(const std::string& name);
// "Memory" without regard to case once stripped of delimiters.
bool IsMemoryName(const std::string& name);

}  // namespace kormel
