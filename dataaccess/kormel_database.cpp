/*
 * Connects one database folder to a session and runs transactions, backups and restores on it.
 * handle_ is the sign of being open: DoConnect fills it from the engine session, or Attach from a
 * folder opened elsewhere, and DoDisconnect clears it. Name, directory and session can change only
 * while it is null. The database stands in its session's list, where ValidateName keeps names
 * unique, and the session must stay bound until the folder has been given back.
 */
#include "dataaccess/kormel_database.h"

#include <vector>

#include "classlib/dataset/data_set.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_session.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/path_utils.h"

namespace kormel {

using classlib::DatabaseError;
using classlib::DatabaseErrorFmt;

// The first auto-named session in component order wins; sessions without AutoSessionName are
// passed over. A null Owner goes straight to the default session.
TKORMELSession* TKORMELDatabase::SessionForOwner(classlib::TComponent* Owner) {
  if (auto* session = dynamic_cast<TKORMELSession*>(Owner)) return session;
  if (Owner != nullptr)
    for (int i = 0; i < Owner->ComponentCount(); ++i) {
      auto* session = dynamic_cast<TKORMELSession*>(Owner->Components(i));
      if (session != nullptr && session->AutoSessionName()) return session;
    }
  return EngineComponent().DefaultSession();
}

TKORMELDatabase::TKORMELDatabase(classlib::TComponent* Owner)
    : classlib::TCustomConnection(Owner) {
  TKORMELSession* session = SessionForOwner(Owner);
  // Written directly, since SetSessionName would look the session up again by name.
  if (session != nullptr) session_name_ = session->SessionName();
  SetSession(session);
}

// Close has to run here, because the base destructor can no longer reach this class's
// DoDisconnect. The session is left last, as DoDisconnect needs it to give the folder back.
TKORMELDatabase::~TKORMELDatabase() {
  Destroying();
  std::exception_ptr ignored;
  // A destructor cannot raise: a failing disconnect still lets it go.
  AttemptStep(ignored, [&] { Close(); });
  SetSession(nullptr);
}

const char* TKORMELDatabase::EngineVersion() const { return kEngineVersionText; }

bool TKORMELDatabase::InTransaction() const {
  return handle_ != nullptr && handle_->InTransaction;
}

void TKORMELDatabase::CheckActive() const {
  if (handle_ == nullptr) DatabaseError("Cannot perform this operation on a closed database");
}

void TKORMELDatabase::CheckInactive() const {
  if (handle_ != nullptr) DatabaseError("Cannot perform this operation on an open database");
}

// ---- Properties ----

void TKORMELDatabase::SetDatabaseName(const std::string& Value) {
  const std::string name = SlashesToBackslashes(Value);
  // Compared after conversion, so setting the present name again with "\" for "/" is accepted even
  // on an open database.
  if (name == database_name_) return;
  CheckInactive();
  // The length limit holds for temporary databases too, but only they may carry a folder path. An
  // empty name passes.
  if (name.size() > 255 || (!name.empty() && !temporary_ && HasFolderPart(name)))
    DatabaseErrorFmt("Database name '%s' is not valid", name);
  // Checked before the assignment, so a refused name leaves the old one in place.
  ValidateName(name);
  database_name_ = name;
}

void TKORMELDatabase::SetDirectory(const std::string& Value) {
  // "C:\data\" is stored as "C:/data", and giving either form again counts as no change.
  const std::string directory = StripTrailingBackslashes(SlashesToBackslashes(Value));
  if (directory == directory_) return;
  CheckInactive();
  directory_ = directory;
}

void TKORMELDatabase::SetSessionName(const std::string& Value) {
  if (Value == session_name_) return;
  CheckInactive();
  // Must be set first, because BindSession looks the session up by this field.
  session_name_ = Value;
  BindSession(/*Connecting=*/false);
}

void TKORMELDatabase::SetKeepConnection(bool Value) {
  if (Value == keep_connection_) return;
  keep_connection_ = Value;
  // With users left, the connection stays open and only the setting changes.
  if (!Value && ref_count_ == 0) Close();
}

void TKORMELDatabase::SetKeepTablesOpen(bool Value) {
  if (Value == keep_tables_open_) return;
  // The value is handed over when the folder is opened, so a change on an open one would not reach
  // it.
  CheckInactive();
  keep_tables_open_ = Value;
}

// ---- Session binding ----

void TKORMELDatabase::SetSession(TKORMELSession* Session) {
  // Leaves the old list before joining the new one. Null only detaches.
  if (session_ != nullptr) session_->RemoveDatabase(this);
  session_ = Session;
  if (session_ != nullptr) session_->AddDatabase(this);
}

void TKORMELDatabase::BindSession(bool Connecting) {
  TKORMELEngine& engine = EngineComponent();
  // Connecting uses GetSessionByName; a mere change of name uses FindSession and leaves the
  // session unopened.
  TKORMELSession* session =
      Connecting ? engine.GetSessionByName(session_name_) : engine.FindSession(session_name_);
  if (session == nullptr) session = session_;  // an unknown name keeps the session
  if (session != session_) SetSession(session);
  if (session_ == nullptr) return;
  // The move has already happened, so a name that clashes in the new session is cleared before the
  // error passes on. Once dismissed, a failing Open keeps the name.
  TScopeGuard forget_name([&] { database_name_.clear(); });
  ValidateName(database_name_);
  forget_name.Dismiss();
  if (Connecting) session_->Open();
}

// May delete another database, so callers must not hold a pointer to one of the same name. Finding
// this database itself is no clash, which lets BindSession check the current name again.
void TKORMELDatabase::ValidateName(const std::string& Name) {
  if (Name.empty() || session_ == nullptr) return;
  TKORMELDatabase* other = session_->FindDatabase(Name);
  if (other == nullptr || other == this) return;
  if (!other->Temporary() || other->ref_count_ != 0)
    DatabaseErrorFmt("Database name '%s' already exists", Name);
  delete other;  // an unused temporary database gives its name up
}

// ---- Connecting ----

void TKORMELDatabase::DoConnect() {
  if (handle_ != nullptr) return;
  if (database_name_.empty() && !temporary_) DatabaseError("Database name is missing");
  // Comes before Handle(), since it may switch to another session and opens it.
  BindSession(/*Connecting=*/true);
  TDataSession* engine_session = session_->Handle();
  const std::string name = StripBackslashes(database_name_);
  std::string path;
  if (SameEngineName(name, "Memory"))
    engine_session->DoGetPath(name, path);
  else
    path = directory_;
  handle_ =
      engine_session->OpenDataDirectory(name, path, {.KeepSharedTablesOpen = keep_tables_open_});
  // This folder was opened here, so DoDisconnect has to close it.
  acquired_handle_ = false;
}

void TKORMELDatabase::DoDisconnect() {
  if (handle_ == nullptr || disconnecting_) return;
  // Stops a disconnect started again by a closing dataset. The guard resets the flag even when
  // closing raises.
  disconnecting_ = true;
  TScopeGuard done([&] { disconnecting_ = false; });
  CloseDataSets();
  // The closing datasets handed the database back to its session; whatever
  // happened there, the folder is given back here, once.
  TDataDirectory* handle = handle_;
  // Cleared before the folder is closed, so an error there still leaves the database disconnected.
  handle_ = nullptr;
  ref_count_ = 0;
  const bool acquired = acquired_handle_;
  acquired_handle_ = false;
  // An attached folder is only forgotten, and without an active session there is nothing to give
  // it back to.
  if (handle != nullptr && !acquired && session_ != nullptr && session_->Active())
    session_->Handle()->CloseDataDirectory(handle, /*NoRemoteCall=*/false);
}

void TKORMELDatabase::CloseDataSets() {
  // The count is read afresh each round because closing unregisters datasets: with three, indexes
  // 2, 1 and 0 are closed in turn.
  while (DataSetCount() > 0) {
    classlib::TDataSet* data_set = DataSets(DataSetCount() - 1);
    if (auto* client = dynamic_cast<TDatabaseClient*>(data_set))
      client->CloseForDatabase();
    else
      data_set->Close();
    // A dataset that stayed registered would be closed forever.
    if (DataSetCount() > 0 && DataSets(DataSetCount() - 1) == data_set)
      UnRegisterClient(data_set);
  }
}

// Sets the fields directly, as the setters refuse changes once handle_ is set.
void TKORMELDatabase::Attach(TDataDirectory* Directory) {
  handle_ = Directory;
  acquired_handle_ = true;
  database_name_ = Directory->Name;
  directory_ = Directory->Directory;
}

// ---- Transactions ----

void TKORMELDatabase::StartTransaction(const classlib::TStringList* Tables) {
  CheckActive();
  if (handle_->InTransaction)
    DatabaseErrorFmt("Database '%s' already has an active transaction", database_name_);
  std::vector<std::string> names;
  if (Tables != nullptr)
    for (int i = 0; i < Tables->Count(); ++i) names.push_back(Tables->Strings(i));
  // An empty list is passed as null, so it means every table, just as a null Tables does.
  handle_->StartTransaction(/*NoRemoteCall=*/false, names.empty() ? nullptr : &names);
}

void TKORMELDatabase::Commit(bool ForceFlush) {
  CheckActive();
  if (!handle_->InTransaction)
    DatabaseErrorFmt("Database '%s' has no active transaction", database_name_);
  handle_->CommitTransaction({.ForceFlush = ForceFlush});
}

// CheckActive comes first because the transaction test reads through handle_.
void TKORMELDatabase::Rollback() {
  CheckActive();
  if (!handle_->InTransaction)
    DatabaseErrorFmt("Database '%s' has no active transaction", database_name_);
  handle_->RollbackTransaction(/*NoRemoteCall=*/false);
}

// ---- Backup and restore ----

namespace {

std::vector<std::string> NamesOf(const classlib::TStringList& list) {
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
  return names;
}

}  // namespace

// The event pointers are single fields, so one run at a time: a nested run would reset them to
// null for the outer one. Both events must outlive the call.
bool TKORMELDatabase::WithFolderCallbacks(
    const TSteppedProgressEvent& progress, const TLogEvent& log,
    const std::function<bool(bool sendProgress, bool sendLog)>& run) {
  CheckActive();
  // Kept locally so the guard clears the callbacks on the same folder that received them.
  TDataDirectory* folder = handle_;
  const bool send_progress = static_cast<bool>(progress);
  const bool send_log = static_cast<bool>(log);
  progress_event_ = &progress;
  log_event_ = &log;
  const intptr_t self = reinterpret_cast<intptr_t>(this);
  // The lambda captures nothing; the database travels in the integer argument. The event returns
  // no answer, so the callback returns true.
  if (send_progress)
    folder->SetSteppedProgressCallback(self, [](intptr_t d, const std::string& step, uint16_t pct) {
      auto* db = reinterpret_cast<TKORMELDatabase*>(d);
      (*db->progress_event_)(db, step, pct);
      return true;
    });
  if (send_log)
    folder->SetLogCallback(self, [](intptr_t d, const std::string& line) {
      auto* db = reinterpret_cast<TKORMELDatabase*>(d);
      (*db->log_event_)(db, line);
      return true;
    });
  // Runs when run raises as well, so the folder keeps no callback into this database.
  TScopeGuard remove([&] {
    folder->SetSteppedProgressCallback(0, nullptr);
    folder->SetLogCallback(0, nullptr);
    progress_event_ = nullptr;
    log_event_ = nullptr;
  });
  return run(send_progress, send_log);
}

// The table names are copied first; the open check follows in WithFolderCallbacks, before handle_
// is used.
bool TKORMELDatabase::Backup(const std::string& BackupName, const std::string& BackupDescription,
                             uint8_t Compression, const classlib::TStringList& BackupTables) {
  const std::vector<std::string> tables = NamesOf(BackupTables);
  return WithFolderCallbacks(OnBackupProgress, OnBackupLog, [&](bool progress, bool log) {
    return handle_->Backup(BackupName, BackupDescription, Compression, tables, progress, log);
  });
}

bool TKORMELDatabase::Restore(const std::string& BackupName,
                              const classlib::TStringList& BackupTables) {
  const std::vector<std::string> tables = NamesOf(BackupTables);
  return WithFolderCallbacks(OnRestoreProgress, OnRestoreLog, [&](bool progress, bool log) {
    return handle_->Restore(BackupName, tables, progress, log);
  });
}

bool TKORMELDatabase::BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                                 TDateTime& BackupDateTime, classlib::TStringList& BackupTables) {
  CheckActive();
  std::vector<std::string> tables;
  const bool done = handle_->BackupInfo(BackupName, BackupDescription, BackupDateTime, tables);
  // Replaced only after the call returns, so an exception leaves the caller's list untouched,
  // while a false answer still refills it.
  BackupTables.Clear();
  for (const std::string& name : tables) BackupTables.Add(name);
  return done;
}

}  // namespace kormel
