// The engine component's trigger and record error bridges.
//
// The wrappers a handler gets are made on first need and kept in the
// callback-object slots of the engine objects they stand for, which free
// them: the session wrapper in the engine session, the database wrapper
// (owned by the session wrapper as a component) in the folder, the record
// in the cursor. Wrappers are attached, never opened: they close nothing of
// what they stand for.
#include <exception>
#include <memory>
#include <stdexcept>

#include "dataaccess/kormel_database.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_record.h"
#include "dataaccess/kormel_session.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine_hooks.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

namespace {

struct TWrappers {
  TKORMELSession* Session;
  TKORMELDatabase* Database;
  TKORMELRecord* Record;
};

TWrappers WrappersOf(TDataSession* session, TDataDirectory* directory, TDataCursor* cursor) {
  auto* session_wrapper = dynamic_cast<TKORMELSession*>(session->CallbackSessionObject.get());
  if (session_wrapper == nullptr) {
    auto made = std::make_unique<TKORMELSession>();
    made->Attach(session);
    session_wrapper = made.get();
    session->CallbackSessionObject = std::move(made);
  }
  auto* database = dynamic_cast<TKORMELDatabase*>(directory->CallbackDatabaseObject.get());
  if (database == nullptr) {
    auto made = std::make_unique<TKORMELDatabase>(session_wrapper);
    made->Attach(directory);
    database = made.get();
    directory->CallbackDatabaseObject = std::move(made);
  }
  auto* record = dynamic_cast<TKORMELRecord*>(cursor->CallbackRecordObject());
  if (record == nullptr) {
    auto made = std::make_unique<TKORMELRecord>();
    record = made.get();
    cursor->SetCallbackRecordObject(std::move(made));
  }
  return {session_wrapper, database, record};
}

// Opens the record for editing unless an edit of it is under way.
void OpenForEdit(const TWrappers& w, TDataCursor* cursor, int32_t recordNumber,
                 uint8_t* recordBuffer, const uint8_t* oldRecordBuffer) {
  if (w.Record->Editing()) return;
  w.Record->Attach(cursor, recordNumber, recordBuffer, oldRecordBuffer, true);
  w.Record->BeginEdit();
}

void BeforeTrigger(TKORMELEngine* engine, const TKORMELEngine::TTriggerEvent& handler,
                   const TWrappers& w, TDataCursor* cursor, int32_t recordNumber,
                   uint8_t* recordBuffer, const uint8_t* oldRecordBuffer) {
  if (!handler) return;
  OpenForEdit(w, cursor, recordNumber, recordBuffer, oldRecordBuffer);
  try {
    handler(engine, w.Session, w.Database, cursor->TableName(), w.Record);
  } catch (...) {
    w.Record->EndEdit();
    throw;
  }
}

void AfterTrigger(TKORMELEngine* engine, const TKORMELEngine::TTriggerEvent& handler,
                  const TWrappers& w, TDataCursor* cursor, int32_t recordNumber,
                  uint8_t* recordBuffer, const uint8_t* oldRecordBuffer) {
  w.Record->EndEdit();
  if (!handler) return;
  w.Record->Attach(cursor, recordNumber, recordBuffer, oldRecordBuffer, true);
  handler(engine, w.Session, w.Database, cursor->TableName(), w.Record);
}

// Before an update or delete the handlers see the record's BLOBs as copies,
// so that reading them does not disturb what the engine writes.
void CopyBlobs(TDataCursor* cursor, uint8_t* recordBuffer, const TKORMELEngine::TTriggerEvent& before,
               const TKORMELEngine::TTriggerEvent& after) {
  if ((before || after) && cursor->BlobFieldCount() > 0)
    cursor->CreateBlobCopies(recordBuffer, true);
}

// By trigger type: the handler, whether it runs before the write, and for
// updates and deletes the after-handler that also wants BLOB copies.
struct TTriggerKind {
  TKORMELEngine::TTriggerEvent TKORMELEngine::*Handler;
  bool Before;
  TKORMELEngine::TTriggerEvent TKORMELEngine::*After;
};
const TTriggerKind kTriggerKinds[] = {
    {&TKORMELEngine::BeforeInsertTrigger, true, nullptr},
    {&TKORMELEngine::AfterInsertTrigger, false, nullptr},
    {&TKORMELEngine::BeforeUpdateTrigger, true, &TKORMELEngine::AfterUpdateTrigger},
    {&TKORMELEngine::AfterUpdateTrigger, false, nullptr},
    {&TKORMELEngine::BeforeDeleteTrigger, true, &TKORMELEngine::AfterDeleteTrigger},
    {&TKORMELEngine::AfterDeleteTrigger, false, nullptr},
};

void TriggerBridge(intptr_t clientData, uint8_t triggerType, TDataSession* session,
                   TDataDirectory* directory, TDataCursor* cursor, int32_t recordNumber,
                   uint8_t* recordBuffer, const uint8_t* oldRecordBuffer) {
  auto* e = reinterpret_cast<TKORMELEngine*>(clientData);
  if (!e->BeforeInsertTrigger && !e->AfterInsertTrigger && !e->BeforeUpdateTrigger &&
      !e->AfterUpdateTrigger && !e->BeforeDeleteTrigger && !e->AfterDeleteTrigger)
    return;
  if (triggerType > ttAfterDelete) return;
  const TTriggerKind& kind = kTriggerKinds[triggerType];
  try {
    const TWrappers w = WrappersOf(session, directory, cursor);
    const TKORMELEngine::TTriggerEvent& handler = e->*kind.Handler;
    if (!kind.Before) {
      AfterTrigger(e, handler, w, cursor, recordNumber, recordBuffer, oldRecordBuffer);
      return;
    }
    if (kind.After != nullptr) CopyBlobs(cursor, recordBuffer, handler, e->*kind.After);
    BeforeTrigger(e, handler, w, cursor, recordNumber, recordBuffer, oldRecordBuffer);
  } catch (const EKORMELEngineError&) {
    throw;
  } catch (const std::exception& error) {
    TErrorContext context;
    context.DatabaseName = cursor->ProperDataDirectoryName();
    context.TableName = cursor->ProperTableName();
    context.Message = error.what();
    e->Handle()->RaiseError(KORMEL_TRIGGERERROR, context);
  }
}

void ErrorBridge(intptr_t clientData, uint8_t errorType, TDataSession* session,
                 TDataDirectory* directory, TDataCursor* cursor, int32_t recordNumber,
                 uint8_t* recordBuffer, const std::exception_ptr& error, uint8_t& response) {
  auto* e = reinterpret_cast<TKORMELEngine*>(clientData);
  classlib::TDataAction action = classlib::TDataAction::daFail;
  if (!e->OnInsertError && !e->OnUpdateError && !e->OnDeleteError) {
    response = static_cast<uint8_t>(action);
    return;
  }
  const TWrappers w = WrappersOf(session, directory, cursor);
  const TKORMELEngine::TRecordErrorEvent* handler = nullptr;
  switch (errorType) {
    case etInsertError:
      handler = &e->OnInsertError;
      break;
    case etUpdateError:
      handler = &e->OnUpdateError;
      break;
    case etDeleteError:
      handler = &e->OnDeleteError;
      break;
    default:
      break;
  }
  if (handler != nullptr && *handler) {
    OpenForEdit(w, cursor, recordNumber, recordBuffer, recordBuffer);
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& failure) {
      (*handler)(e, w.Session, w.Database, cursor->TableName(), w.Record, failure, action);
    } catch (...) {
      const std::runtime_error unknown("Unknown error");
      (*handler)(e, w.Session, w.Database, cursor->TableName(), w.Record, unknown, action);
    }
  }
  response = static_cast<uint8_t>(action);
  if (action != classlib::TDataAction::daRetry) w.Record->EndEdit();
}

}  // namespace

void TKORMELEngine::RegisterRecordBridges() {
  const auto self = reinterpret_cast<intptr_t>(this);
  handle_->SetTriggerCallback(self, &TriggerBridge);
  handle_->SetErrorCallback(self, &ErrorBridge);
}

}  // namespace kormel
