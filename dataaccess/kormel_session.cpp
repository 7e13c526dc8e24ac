/*
 * Turns the settings stored in a component into a running engine session, ends it again, and lends
 * out database components by name. Open, Close, Handle and OpenDatabase go through SetActive, and
 * handle_ alone decides whether the session is active. The setters for settings write the stored
 * field and, if there is a handle, the engine session too, so that ApplySettings can hand the
 * fields over at the next opening. Closing or freeing a database can shrink databases_, so the
 * loops that do so run backwards and check the index again.
 */
#include "dataaccess/kormel_session.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "dataaccess/kormel_database.h"
#include "dataaccess/kormel_engine.h"
#include "engine/core/data_directory.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/path_utils.h"

namespace kormel {

using classlib::DatabaseError;
using classlib::DatabaseErrorFmt;

namespace {

// Numbers engine sessions; never reused, so unique among live sessions.
std::atomic<uint64_t> g_next_session_number{1};

}  // namespace

bool SameEngineName(const std::string& a, const std::string& b) {
  return CompareNamesText(a, b) == 0;
}

bool HasFolderPart(const std::string& name) {
  return name.find_first_of("/\\") != std::string::npos;
}

// "/MEMORY/" becomes "\MEMORY\", then "MEMORY", which matches without regard to case.
bool IsMemoryName(const std::string& name) {
  return SameEngineName(StripBackslashes(SlashesToBackslashes(name)), "Memory");
}

// Called from the base class initializer, so a refusal is raised before the new session joins its
// owner or the engine component's list. It answers the owner unchanged to serve as the constructor
// argument.
classlib::TComponent* TKORMELSession::CheckAutoSessionOwner(classlib::TComponent* Owner) {
  if (Owner != nullptr)
    for (int i = 0; i < Owner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TKORMELSession*>(Owner->Components(i));
      if (other != nullptr && other->AutoSessionName())
        DatabaseError("This auto-session already exists");
    }
  return Owner;
}

TKORMELSession::TKORMELSession(classlib::TComponent* Owner)
    : classlib::TComponent(CheckAutoSessionOwner(Owner)),
      unique_number_(g_next_session_number.fetch_add(1)) {
  EngineComponent().AddSession(this);
}

TKORMELSession::~TKORMELSession() {
  Destroying();
  std::exception_ptr ignored;
  // A destructor cannot raise: a failing close still lets the session go.
  AttemptStep(ignored, [&] { Close(); });
  // The databases it owns go now, while their session is still whole; the
  // others fall back to the default session.
  while (!databases_.empty()) {
    // The loop ends only because each turn takes this last entry out of the list, either through
    // the database's destructor or through SetSession.
    TKORMELDatabase* database = databases_.back();
    if (database->Owner() == this) {
      delete database;
      continue;
    }
    database->session_name_.clear();
    TKORMELEngine* engine = GetEngineComponent();
    TKORMELSession* fallback = engine != nullptr ? engine->DefaultSession() : nullptr;
    // The default session cannot be its own fallback while it is being destroyed, and the engine
    // component may be gone already. In both cases the database is left without a session.
    database->SetSession(fallback != this ? fallback : nullptr);
  }
  if (TKORMELEngine* engine = GetEngineComponent()) {
    // Only an auto-named session holds a number; for the others session_number_ is still -1.
    if (auto_session_name_) engine->ReleaseSessionNumber(session_number_);
    engine->RemoveSession(this);
  }
}

const char* TKORMELSession::EngineVersion() const { return kEngineVersionText; }

TDataSession* TKORMELSession::Handle() {
  Open();
  return handle_;
}

void TKORMELSession::CheckActive() const {
  if (handle_ == nullptr) DatabaseError("Cannot perform this operation on an inactive session");
}

void TKORMELSession::CheckInactive() const {
  if (handle_ != nullptr) DatabaseError("Cannot perform this operation on an active session");
}

// ---- Opening and closing ----

void TKORMELSession::SetActive(bool Value) {
  // Opening an open session or closing a closed one does nothing, so the events do not run twice
  // and CloseSessionHandle can count on a handle being there.
  if (Value == Active()) return;
  if (Value)
    OpenSessionHandle();
  else
    CloseSessionHandle();
}

void TKORMELSession::OpenSessionHandle() {
  TKORMELEngine& engine = EngineComponent();
  engine.SetActive(true);
  // Runs while handle_ is still null and before the name is checked, so a handler can still supply
  // the session name.
  if (OnStartup) OnStartup(this);
  if (session_name_.empty()) DatabaseError("Session name is missing");
  TKORMELSession* default_session = engine.DefaultSession();
  // The default session must skip this step: its handle_ is not set yet, so opening itself here
  // would recurse without end.
  if (default_session != nullptr && default_session != this) default_session->Open();
  handle_ = engine.Handle()->StartDataSession();
  acquired_handle_ = false;
  // Armed only now, because before this point there is no engine session to end. An error in any
  // step up to Dismiss closes the session again.
  TScopeGuard close_again([&] { CloseSessionHandle(); });
  const std::string name = EngineSessionName();
  // The limit covers the suffix too: a 253-character name with "_1" gives 255 and passes, one of
  // 254 gives 256 and is refused.
  if (name.size() > 255) DatabaseErrorFmt("Session name '%s' is not valid", session_name_);
  handle_->Name = name;
  ApplySettings();
  // The callback gets this object back as an integer, which PasswordCallback casts to a session
  // again.
  handle_->SetPasswordCallback(reinterpret_cast<intptr_t>(this), &PasswordCallback);
  close_again.Dismiss();
}

std::string TKORMELSession::EngineSessionName() const {
  // For "Default" and number 1 this gives "Default_1". The number belongs to the component, so
  // closing and opening again yields the same engine name.
  return session_name_ + "_" + std::to_string(unique_number_);
}

// The engine session takes the settings in this order.
void TKORMELSession::ApplySettings() {
  handle_->SetPrivateDirectory(private_dir_);
  handle_->StrictChangeDetection = strict_change_detection_;
  handle_->ForceBufferFlush = force_buffer_flush_;
  handle_->LockRetries = lock_retry_count_;
  handle_->LockWait = lock_wait_time_;
  handle_->LockProtocol = lock_protocol_;
  handle_->Progress = progress_steps_;
}

void TKORMELSession::CloseSessionHandle() {
  TDataSession* handle = handle_;
  const bool acquired = acquired_handle_;
  // Keeps the first failure while the remaining steps still run. It is raised only after the
  // handle has been cleared.
  std::exception_ptr first;
  for (size_t i = databases_.size(); i-- > 0;) {
    // With three databases, if closing index 2 also removes another one, the size drops to 1.
    // Index 1 is then skipped and index 0 is still handled.
    if (i >= databases_.size()) continue;  // closing one may free others
    TKORMELDatabase* database = databases_[i];
    if (database->Temporary())
      AttemptStep(first, [&] { delete database; });
    else
      AttemptStep(first, [&] { database->Close(); });
  }
  if (!acquired) {
    // Ending the engine session frees the wrapper objects attached to it.
    if (TKORMELEngine* engine = GetEngineComponent())
      AttemptStep(first, [&] { engine->Handle()->CloseDataSession(handle); });
  }
  // Cleared even when a step failed, so the session counts as inactive from here on, also for an
  // OnShutdown handler.
  handle_ = nullptr;
  acquired_handle_ = false;
  // A failure leaves the method here, so OnShutdown runs only after a close in which every step
  // succeeded.
  RethrowFirst(first);
  if (OnShutdown) OnShutdown(this);
}

void TKORMELSession::Attach(TDataSession* Session) {
  // Gives up whatever session was held before, while acquired_handle_ still tells whether that one
  // has to be ended or just forgotten.
  Close();
  handle_ = Session;
  acquired_handle_ = true;
  // Assigned directly, without the checks of SetSessionName: this is the full engine name with its
  // number suffix, and the handle is already set.
  session_name_ = Session->Name;
  private_dir_ = Session->PrivateDirectory();
  strict_change_detection_ = Session->StrictChangeDetection;
  force_buffer_flush_ = Session->ForceBufferFlush;
  lock_retry_count_ = Session->LockRetries;
  lock_wait_time_ = Session->LockWait;
  lock_protocol_ = static_cast<TLockProtocol>(Session->LockProtocol);
  progress_steps_ = Session->Progress;
  Session->SetPasswordCallback(reinterpret_cast<intptr_t>(this), &PasswordCallback);
}

// ---- Names ----

void TKORMELSession::SetSessionName(const std::string& Value) {
  // Setting the present name again is accepted even while the session is active or auto-named.
  if (Value == session_name_) return;
  if (auto_session_name_ && !updating_auto_session_name_)
    DatabaseError("Cannot perform this operation on the active auto-session");
  CheckInactive();
  // An empty name is not checked for duplicates, so several sessions may be unnamed;
  // OpenSessionHandle refuses to open them.
  if (!Value.empty()) {
    TKORMELSession* other = EngineComponent().FindSession(Value);
    if (other != nullptr && other != this)
      DatabaseErrorFmt("Session name '%s' already exists", Value);
  }
  session_name_ = Value;
}

void TKORMELSession::SetAutoSessionName(bool Value) {
  if (Value == auto_session_name_) return;
  TKORMELEngine& engine = EngineComponent();
  // Switching off keeps the last generated name and is allowed while active, since only the number
  // is given back.
  if (!Value) {
    engine.ReleaseSessionNumber(session_number_);
    session_number_ = -1;
    auto_session_name_ = false;
    return;
  }
  CheckInactive();
  if (Owner() != nullptr)
    for (int i = 0; i < Owner()->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TKORMELSession*>(Owner()->Components(i));
      if (other != nullptr && other != this)
        DatabaseError("The active auto-session can be the only active session");
    }
  // Taken after the checks, so a refused call uses up no number.
  session_number_ = engine.TakeSessionNumber();
  auto_session_name_ = true;
  UpdateAutoSessionName();
}

void TKORMELSession::SetName(const std::string& Name) {
  // The base class goes first because the generated session name is built from Name().
  classlib::TComponent::SetName(Name);
  if (auto_session_name_) UpdateAutoSessionName();
}

void TKORMELSession::UpdateAutoSessionName() {
  updating_auto_session_name_ = true;
  // Resets the flag also when SetSessionName raises. Left on, it would let later callers rename an
  // auto-named session.
  TScopeGuard done([&] { updating_auto_session_name_ = false; });
  // Numbers start at 0 but names at 1: component "Sales" with number 0 becomes "Sales_1".
  SetSessionName(Name() + "_" + std::to_string(session_number_ + 1));
  if (Owner() == nullptr) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    auto* database = dynamic_cast<TKORMELDatabase*>(Owner()->Components(i));
    if (database != nullptr && database->SessionName() != session_name_)
      database->SetSessionName(session_name_);
  }
}

// ---- Settings: stored, and handed on at once while active ----

void TKORMELSession::SetPrivateDir(const std::string& Value) {
  // The engine is asked first, so a refused path leaves private_dir_ at its old value.
  if (handle_ != nullptr) handle_->SetPrivateDirectory(Value);  // refuses a path too long
  private_dir_ = Value;
}

void TKORMELSession::SetForceBufferFlush(bool Value) {
  force_buffer_flush_ = Value;
  if (handle_ != nullptr) handle_->ForceBufferFlush = Value;
}

void TKORMELSession::SetStrictChangeDetection(bool Value) {
  strict_change_detection_ = Value;
  if (handle_ != nullptr) handle_->StrictChangeDetection = Value;
}

void TKORMELSession::SetLockRetryCount(uint8_t Value) {
  lock_retry_count_ = Value;
  if (handle_ != nullptr) handle_->LockRetries = Value;
}

void TKORMELSession::SetLockWaitTime(uint16_t Value) {
  lock_wait_time_ = Value;
  if (handle_ != nullptr) handle_->LockWait = Value;
}

void TKORMELSession::SetLockProtocol(TLockProtocol Value) {
  lock_protocol_ = Value;
  if (handle_ != nullptr) handle_->LockProtocol = Value;
}

void TKORMELSession::SetProgressSteps(uint16_t Value) {
  if (Value > 100) return;
  progress_steps_ = Value;
  if (handle_ != nullptr) handle_->Progress = Value;
}

// ---- Databases ----

void TKORMELSession::AddDatabase(TKORMELDatabase* Database) { databases_.push_back(Database); }

void TKORMELSession::RemoveDatabase(TKORMELDatabase* Database) {
  databases_.erase(std::remove(databases_.begin(), databases_.end(), Database), databases_.end());
}

TKORMELDatabase* TKORMELSession::OpenDatabase(const std::string& DatabaseName) {
  Open();
  // Brings both kinds of slash to one form, so that either spelling of a path finds the same
  // database.
  const std::string name = SlashesToBackslashes(DatabaseName);
  TKORMELDatabase* database = nullptr;
  for (TKORMELDatabase* d : databases_)
    if (SameEngineName(d->DatabaseName(), name)) {
      database = d;
      break;
    }
  if (database == nullptr) {
    // Held by the unique_ptr while it is configured, so a setter that raises, for example on an
    // invalid name, frees it again.
    auto made = std::make_unique<TKORMELDatabase>(this);
    made->SetTemporary(true);
    made->SetDatabaseName(name);
    // A path serves as both name and folder. A plain name such as "Shop" gets no directory here.
    if (HasFolderPart(name) && !IsMemoryName(name)) made->SetDirectory(name);
    made->SetKeepConnection(KeepConnections);
    // Owned by this session from here on; a failed connect leaves it listed.
    database = made.release();
  }
  database->Open();
  // Counted only after a successful connect. A temporary database that failed to connect stays at
  // its old count, and at 0 DropConnections can free it.
  ++database->ref_count_;
  return database;
}

void TKORMELSession::CloseDatabase(TKORMELDatabase* Database) {
  if (Database == nullptr) return;
  // Stops at 0, so handing a database back once too often does not make the count negative.
  if (Database->ref_count_ > 0) --Database->ref_count_;
  if (Database->ref_count_ > 0 || Database->KeepConnection()) return;
  // Handed back from inside its own disconnect or destruction (its last
  // dataset closing): that disconnect finishes the work.
  if (Database->disconnecting_ || Database->IsDestroying()) return;
  // After this the caller's pointer to a temporary database is no longer valid.
  if (Database->Temporary())
    delete Database;
  else
    Database->Close();
}

TKORMELDatabase* TKORMELSession::FindDatabase(const std::string& DatabaseName) {
  const std::string name = SlashesToBackslashes(DatabaseName);
  for (TKORMELDatabase* d : databases_) {
    // Without this, a search for an empty name would answer a database component that has simply
    // not been named yet.
    if (d->DatabaseName().empty() && !d->Temporary()) continue;
    if (SameEngineName(d->DatabaseName(), name)) return d;
  }
  return nullptr;
}

void TKORMELSession::DropConnections() {
  for (size_t i = databases_.size(); i-- > 0;) {
    // The same recheck as in CloseSessionHandle, since freeing one database may remove others.
    if (i >= databases_.size()) continue;
    TKORMELDatabase* database = databases_[i];
    if (database->Temporary() && database->ref_count_ == 0) delete database;
  }
}

void TKORMELSession::GetDatabaseNames(classlib::TStringList& List) {
  List.Clear();
  for (TKORMELDatabase* d : databases_)
    if (!d->Temporary()) List.Add(d->DatabaseName());
  List.Sort();
}

void TKORMELSession::GetTableNames(const std::string& DatabaseName, classlib::TStringList& List) {
  // Cleared before the database is opened, so a failed open leaves an empty list and not old
  // names.
  List.Clear();
  TKORMELDatabase* database = OpenDatabase(DatabaseName);
  // Covers the case where listing raises; on the normal path Release hands the database back.
  TScopeGuard hand_back([&] { CloseDatabase(database); });
  database->Handle()->ListTableNames(List, false);
  hand_back.Release();
}

// ---- Passwords ----

void TKORMELSession::AddPassword(const std::string& Password) {
  // The component keeps no copy of the passwords, so there must be an engine session to take them.
  CheckActive();
  handle_->AddPassword(Password);
}

void TKORMELSession::RemovePassword(const std::string& Password) {
  CheckActive();
  handle_->DeletePassword(Password);
}

void TKORMELSession::RemoveAllPasswords() {
  CheckActive();
  handle_->DeleteAllPasswords();
}

bool TKORMELSession::GetPassword() {
  bool answer = false;
  // The handler may call AddPassword on the sender before it sets the answer to true.
  if (OnPassword) OnPassword(this, answer);
  return answer;
}

bool TKORMELSession::PasswordCallback(intptr_t ClientData) {
  // ClientData has to be the session pointer registered with SetPasswordCallback.
  return reinterpret_cast<TKORMELSession*>(ClientData)->GetPassword();
}

}  // namespace kormel
