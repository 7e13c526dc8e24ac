// TKORMELDatabase: the connection component of one database folder
// (TDataDirectory) of a session. Named databases carry a plain DatabaseName
// and a Directory; temporary ones are made by their session for a name no
// database of the session has (a folder path, or "Memory").
//
// Connecting binds the session by SessionName (opening it), then opens the
// folder through the engine session: "Memory" (without regard to case, once
// stripped of "/") by the path the session's get-path callback answers,
// anything else by Directory (empty: the current folder). Disconnecting
// closes the registered datasets (newest first), hands the folder back to the
// engine session and sets the user count to 0. A database is disconnected
// once: a disconnect that the closing datasets start again is no-op, and the
// handle is read again after they closed.
//
// Paths: every "\" given becomes "/"; a name has a folder part when it holds
// "/"; ":" is an ordinary character.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "classlib/dataset/custom_connection.h"
#include "classlib/string_list.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/lib/date_time.h"

namespace kormel {

class TKORMELSession;
class TKORMELParams;
class TKORMELQuery;

// A dataset bound to a database: the database closes it through
// CloseForDatabase, which also unregisters it.
class TDatabaseClient {
 public:
  virtual ~TDatabaseClient() = default;
  virtual void CloseForDatabase() = 0;
};

class TKORMELDatabase : public classlib::TCustomConnection, public TCallbackObject {
 public:
  using TSteppedProgressEvent =
      std::function<void(TKORMELDatabase* Sender, const std::string& Step, uint16_t PercentDone)>;
  using TLogEvent = std::function<void(TKORMELDatabase* Sender, const std::string& LogMessage)>;

  // The session is the owner when that is a session component, else the
  // session an auto-named session of the owner names, else the default one.
  explicit TKORMELDatabase(classlib::TComponent* Owner = nullptr);
  // Disconnects and leaves the session's list.
  ~TKORMELDatabase() override;

  // ---- Properties ----
  const std::string& DatabaseName() const { return database_name_; }
  // "\" becomes "/"; "Cannot perform this operation on an open database";
  // a named database's name must have no folder part ("Database name '%s'
  // is not valid"); then ValidateName.
  void SetDatabaseName(const std::string& Value);
  const std::string& Directory() const { return directory_; }
  // "\" becomes "/"; stored trimmed without trailing "/"; disconnected only.
  void SetDirectory(const std::string& Value);
  const std::string& SessionName() const { return session_name_; }
  // Disconnected only; moves to that session (not opening it).
  void SetSessionName(const std::string& Value);
  bool KeepConnection() const { return keep_connection_; }
  // Off while no dataset uses it (user count 0): disconnects.
  void SetKeepConnection(bool Value);
  bool KeepTablesOpen() const { return keep_tables_open_; }
  void SetKeepTablesOpen(bool Value);
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool Value) { temporary_ = Value; }
  const char* EngineVersion() const;
  TDataDirectory* Handle() const { return handle_; }
  TKORMELSession* Session() const { return session_; }
  int RefCount() const { return ref_count_; }
  // Connected and the folder is in a transaction.
  bool InTransaction() const;

  // A database of this name in the session: a temporary one without users
  // is freed (the name passes here), any other raises "Database name '%s'
  // already exists".
  void ValidateName(const std::string& Name);
  // Closes the registered datasets, the last registered first.
  void CloseDataSets();

  // Connects, then runs SQL with the query given (closed first) or with a
  // query of its own, freed on every way out; Params' values go into the
  // query's parameters of the same names. Answers the rows affected
  // (kormel_query.cpp).
  int32_t Execute(const std::string& SQL, const TKORMELParams* Params = nullptr,
                  TKORMELQuery* Query = nullptr);

  // ---- Transactions: "Cannot perform this operation on a closed database" ----
  // "Database '%s' already has an active transaction". Tables null or
  // empty: over every table.
  virtual void StartTransaction(const classlib::TStringList* Tables = nullptr);
  // With the locks released; "Database '%s' has no active transaction".
  virtual void Commit(bool ForceFlush);
  virtual void Rollback();

  // ---- Backup and restore: "Cannot perform this operation on a closed database" ----
  // The folder's answers (False after a failure it logged). Progress and
  // log lines are asked of the folder only while the matching event is
  // assigned, and reach the events for the duration of the call.
  bool Backup(const std::string& BackupName, const std::string& BackupDescription,
              uint8_t Compression, const classlib::TStringList& BackupTables);
  bool Restore(const std::string& BackupName, const classlib::TStringList& BackupTables);
  // The backup file's description, date and time, and table names.
  bool BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                  TDateTime& BackupDateTime, classlib::TStringList& BackupTables);
  TSteppedProgressEvent OnBackupProgress, OnRestoreProgress;
  TLogEvent OnBackupLog, OnRestoreLog;

  // Attaching: the folder as handle (only forgotten when disconnecting), its
  // name and path as DatabaseName and Directory.
  void Attach(TDataDirectory* Directory);

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  bool GetConnected() override { return handle_ != nullptr; }

 private:
  friend class TKORMELSession;
  static TKORMELSession* SessionForOwner(classlib::TComponent* Owner);
  void CheckActive() const;
  void CheckInactive() const;
  void SetSession(TKORMELSession* Session);
  void BindSession(bool Connecting);
  // Runs a backup or restore with the folder's callbacks relaying to the
  // two events while it runs.
  bool WithFolderCallbacks(const TSteppedProgressEvent& progress, const TLogEvent& log,
                           const std::function<bool(bool sendProgress, bool sendLog)>& run);
  const TSteppedProgressEvent* progress_event_ = nullptr;
  const TLogEvent* log_event_ = nullptr;

  bool keep_connection_ = true;
  bool keep_tables_open_ = false;
  bool temporary_ = false;
  int ref_count_ = 0;
  bool acquired_handle_ = false;
  bool disconnecting_ = false;
  TDataDirectory* handle_ = nullptr;
  TKORMELSession* session_ = nullptr;
  std::string session_name_;
  std::string database_name_;
  std::string directory_;
};

}  // namespace kormel
