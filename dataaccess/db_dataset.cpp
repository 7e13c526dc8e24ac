// Database-bound dataset: the database held while any reason is set.
#include <algorithm>

#include "dataaccess/kormel_dataset.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_session.h"
#include "engine/lib/cleanup_guard.h"

namespace kormel {

namespace {

constexpr const char* kInvalidSessionName = "Session name '%s' is not valid";
constexpr const char* kDatabaseOpen = "Cannot perform this operation on an open database";
// This is a bit number, not a mask: SetDatabaseFlag shifts 1 by it, which gives the mask 1.
constexpr int kCursorFlag = 0;

}  // namespace

TKORMELDBDataSet::~TKORMELDBDataSet() {
  // Closing must happen in this destructor. Once the base destructor runs, virtual calls no longer
  // reach this class's CloseCursor, and the database would stay held.
  Destroying();
  Close();
}

void TKORMELDBDataSet::SetDatabaseName(const std::string& Value) {
  std::string name = Value.substr(0, 255);
  // The name is cut and its slashes turned before the comparison, so data\main and data/main count
  // as the same name and are accepted even while open.
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name == FDatabaseName) return;
  CheckInactive();
  // A flag other than the cursor's can hold the database while the dataset is closed.
  if (FDatabase != nullptr) classlib::DatabaseError(kDatabaseOpen, this);
  FDatabaseName = name;
  DataEvent(classlib::TDataEvent::dePropertyChange, 0);
}

void TKORMELDBDataSet::SetSessionName(const std::string& Value) {
  if (Value == FSessionName) return;
  CheckInactive();
  FSessionName = Value;
  DataEvent(classlib::TDataEvent::dePropertyChange, 0);
}

TKORMELSession* TKORMELDBDataSet::DBSession() const {
  // A held database decides the session, whatever SessionName says. Without one, an unknown name
  // falls back to the default session, while OpenDatabase raises an error for it.
  if (FDatabase != nullptr) return FDatabase->Session();
  TKORMELEngine* engine = GetEngineComponent();
  if (engine == nullptr) return nullptr;
  TKORMELSession* session = engine->FindSession(FSessionName);
  return session != nullptr ? session : engine->DefaultSession();
}

// A named database made before the session its SessionName names was bound
// to the default session; the first use through that session moves it there.
void TKORMELDBDataSet::MoveDatabaseToItsSession() {
  if (FSessionName.empty() || FDatabaseName.empty()) return;
  TKORMELEngine* engine = GetEngineComponent();
  TKORMELSession* named = engine != nullptr ? engine->FindSession(FSessionName) : nullptr;
  TKORMELSession* fallback = engine != nullptr ? engine->DefaultSession() : nullptr;
  // A database of that name already in the named session stops the move, as the two would clash.
  if (named == nullptr || fallback == nullptr || named == fallback ||
      named->FindDatabase(FDatabaseName) != nullptr)
    return;
  TKORMELDatabase* database = fallback->FindDatabase(FDatabaseName);
  if (database == nullptr || database->Connected() || database->Temporary()) return;
  const std::string own = database->SessionName();
  // The database moves only if its own SessionName leads to the same session as this dataset's.
  if (engine->FindSession(own) != named) return;
  // The setter binds anew only on a change of name.
  database->SetSessionName(std::string());
  database->SetSessionName(own);
}

TKORMELDatabase* TKORMELDBDataSet::OpenDatabase() {
  TKORMELEngine* engine = GetEngineComponent();
  TKORMELSession* session = engine != nullptr ? engine->FindSession(FSessionName) : nullptr;
  if (session == nullptr) classlib::DatabaseErrorFmt(kInvalidSessionName, FSessionName, this);
  return session->OpenDatabase(FDatabaseName);
}

void TKORMELDBDataSet::CloseDatabase(TKORMELDatabase* Database) {
  if (Database != nullptr && Database->Session() != nullptr)
    Database->Session()->CloseDatabase(Database);
}

bool TKORMELDBDataSet::SetDatabaseFlag(int Flag, bool Value) {
  const uint32_t bit = 1u << Flag;
  const bool was = (FDBFlags & bit) != 0;
  if (was == Value) return was;
  if (Value) {
    // Only the first flag opens the database. Going from 1 to 3 reuses it, from 3 to 2 keeps it,
    // and from 2 to 0 lets it go.
    if (FDBFlags == 0) {
      MoveDatabaseToItsSession();
      FDatabase = OpenDatabase();
      FDatabase->RegisterClient(this);
    }
    // Set last, so a failed open leaves the flag clear and the next call tries again.
    FDBFlags |= bit;
    return was;
  }
  FDBFlags &= ~bit;
  if (FDBFlags == 0 && FDatabase != nullptr) {
    TKORMELDatabase* database = FDatabase;
    // Cleared before the calls below, so anything they trigger here no longer finds a database to
    // release twice.
    FDatabase = nullptr;
    database->UnRegisterClient(this);
    CloseDatabase(database);
  }
  return was;
}

void TKORMELDBDataSet::OpenCursor(bool InfoQuery) {
  SetDatabaseFlag(kCursorFlag, true);
  TKORMELDataSet::OpenCursor(InfoQuery);
}

void TKORMELDBDataSet::CloseCursor() {
  // The guard runs after the base class has closed the cursor, even if that throws, so the
  // database outlasts its cursor and is still let go.
  TScopeGuard release([this] { SetDatabaseFlag(kCursorFlag, false); });
  TKORMELDataSet::CloseCursor();
}

void TKORMELDBDataSet::CloseForDatabase() { Close(); }

}  // namespace kormel
