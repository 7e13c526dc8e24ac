// Engine dataset: cached updates. While caching the dataset runs on the
// cursor's working copy; its own filters, range and key buffers wait aside
// in the table's cursor.
//
// A failed apply loses nothing: the replay runs in one transaction
// restricted to the table (inside the caller's transaction when one is
// open), and an error, a handler's uaFail or uaAbort rolls it back and
// leaves caching on with every cached change.
#include <exception>
#include <string>
#include <vector>

#include "classlib/exceptions.h"
#include "dataaccess/kormel_dataset.h"
#include "dataaccess/kormel_record.h"
#include "engine/core/data_directory.h"
#include "engine/cursor/cached_updates.h"
#include "engine/lib/cleanup_guard.h"

namespace kormel {

using classlib::TDataSetState;
using classlib::TUpdateAction;

namespace {

// Must equal what UpdateActionToResponse returns for uaAbort; ApplyCachedUpdates recognises an
// abort by it.
constexpr uint8_t kResponseAbort = 1;

// The working copy is put on the table's index when it has one of that
// name, so that both show the records in the same order.
void FollowIndex(const TDataCursor& Table, TDataCursor& Copy) {
  // The index is matched by name because its position may differ between the two cursors. Without
  // a match the copy keeps the order it has.
  if (Table.IndexPos() == 0 || Table.IndexPos() == kPhysicalOrder) return;
  for (uint8_t pos = 0; pos <= Copy.IndexCount(); ++pos)
    if (Copy.GetIndexDefinition(pos).IndexName == Table.IndexName()) {
      Copy.SetIndexPosition(pos);
      return;
    }
}

}  // namespace

// Turns the handler's choice into the callback's response byte. uaFail takes the default branch
// and gives 0, the same value CacheErrorCallback sets before any handler has run.
uint8_t TKORMELDataSet::UpdateActionToResponse(TUpdateAction Action) {
  switch (Action) {
    case TUpdateAction::uaAbort:
      return 1;
    case TUpdateAction::uaRetry:
      return 2;
    case TUpdateAction::uaSkip:
    case TUpdateAction::uaApplied:
      return 3;
    default:
      return 0;
  }
}

// Swaps FHandle for the working copy and keeps the table's cursor in FCachedHandle, so the rest of
// the dataset works on the copy without knowing it. A call while already caching does nothing.
void TKORMELDataSet::BeginCachedUpdates() {
  CheckActive();
  if (FCachingUpdates) return;
  CheckBrowseMode();
  TDataCursor* own = FHandle;
  bool saved = false;
  // Undoes the swap when any later step throws. The filter state is restored only once it has been
  // saved; earlier, RestoreFilterState would overwrite the live filters with old saved values.
  TScopeGuard back([&] {
    FHandle = own;
    FCachedHandle = nullptr;
    FCachingUpdates = false;
    RebuildRecordBuffers();
    if (saved) RestoreFilterState();
    CursorPosChanged();
  });
  FCachedHandle = own;
  TDataCursor* copy = GetCachedUpdatesCursor(*own);
  FollowIndex(*own, *copy);
  FHandle = copy;
  FCachingUpdates = true;
  // The new cursor must start without the table's filters, because their handles belong to the
  // other cursor.
  SaveFilterState();
  saved = true;
  RebuildRecordBuffers();
  CursorPosChanged();
  FHandle->SetToBegin();
  Resync(0);
  back.Dismiss();
}

// Drops the working copy's changes and returns to the table's cursor; ApplyCachedUpdates also ends
// with it after a successful replay. The order matters: a pending edit is cancelled and the copy's
// filters are dropped while FHandle still points to the copy, and the saved filters come back only
// once it points to the table again.
void TKORMELDataSet::CancelCachedUpdates() {
  if (!FCachingUpdates) return;
  const TDataSetState state = State();
  if (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert ||
      state == TDataSetState::dsSetKey)
    Cancel();
  ClearFilterState();
  FHandle = FCachedHandle;
  FCachedHandle = nullptr;
  FCachingUpdates = false;
  RebuildRecordBuffers();
  RestoreFilterState();
  FHandle->Refresh();
  CursorPosChanged();
  Resync(0);
}

void TKORMELDataSet::ApplyCachedUpdates() {
  if (!FCachingUpdates) return;
  CheckBrowseMode();
  TDataCursor* copy = FHandle;
  TDataCursor* table = FCachedHandle;
  TDataDirectory* folder = table->DataDirectory();
  // Cleared so that an abort left from an earlier apply is not taken for one in this run.
  FLastCacheResponse = 0;
  if (OnCachedUpdateError)
    table->SetCacheErrorCallback(reinterpret_cast<intptr_t>(this),
                                 &TKORMELDataSet::CacheErrorCallback);
  // Declared before the rollback guard, so on an exception it runs after it: the callback and the
  // record object outlast the rollback.
  TScopeGuard uninstall([&] {
    table->SetCacheErrorCallback(0, nullptr);
    // The record object's buffers were the replay's own.
    auto* record = dynamic_cast<TKORMELRecord*>(table->CacheCallbackRecordObject());
    if (record != nullptr && record->Editing()) record->RecordDataSet()->Close();
  });
  // With a transaction already open, neither the commit nor the rollback happens here; ending it
  // stays with whoever started it.
  const bool own_transaction = !folder->InTransaction;
  if (own_transaction) {
    const std::vector<std::string> tables{table->TableName()};
    folder->StartTransaction(false, &tables);
  }
  TScopeGuard rollback([&] {
    if (own_transaction) folder->RollbackTransaction(false);
  });
  ApplyCachedUpdatesToCursor(*copy, table, /*SendErrors=*/false);
  // An abort can come back as a mere response without an exception, so it is checked here before
  // anything is committed.
  if (FLastCacheResponse == kResponseAbort) {
    rollback.Release();
    throw classlib::EAbort();
  }
  if (own_transaction) folder->CommitTransaction({});
  // Dismissed only after the commit, so a commit that throws is still rolled back. The callback is
  // then removed before CancelCachedUpdates clears FCachedHandle.
  rollback.Dismiss();
  uninstall.Release();
  CancelCachedUpdates();
}

bool TKORMELDataSet::CacheErrorCallback(intptr_t ClientData, int32_t RecordNumber, uint16_t,
                                        uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                                        const std::exception_ptr& E, uint8_t OperationType,
                                        bool Retrying, uint8_t& Response) {
  // The callback is a plain function pointer, so the dataset travels as the integer ClientData
  // that ApplyCachedUpdates registered.
  auto* self = reinterpret_cast<TKORMELDataSet*>(ClientData);
  Response = 0;
  if (!self->OnCachedUpdateError || self->FCachedHandle == nullptr) return false;
  TDataCursor* cursor = self->FCachedHandle;
  auto* record = dynamic_cast<TKORMELRecord*>(cursor->CacheCallbackRecordObject());
  if (record == nullptr) {
    auto made = std::make_unique<TKORMELRecord>();
    // The raw pointer is taken before the move and stays valid, since only ownership passes to the
    // cursor. Later errors find the same object again.
    record = made.get();
    cursor->SetCacheCallbackRecordObject(std::move(made));
  }
  // A retry keeps the attached record as the handler left it, so the handler's corrections are not
  // overwritten by attaching the buffers anew.
  if (!Retrying) {
    record->EndEdit();
    if (cursor->BlobFieldCount() > 0) cursor->CreateBlobCopies(RecordBuffer, false);
    record->Attach(cursor, RecordNumber, RecordBuffer, OldRecordBuffer, false);
    record->BeginEdit();
  }
  const TUpdateType type = OperationType == 0   ? TUpdateType::utInsert
                           : OperationType == 1 ? TUpdateType::utUpdate
                                                : TUpdateType::utDelete;
  // A handler that leaves the action alone makes the apply fail.
  TUpdateAction action = TUpdateAction::uaFail;
  try {
    // Rethrowing is the way to get a typed reference out of an exception_ptr; the handler must run
    // inside the catch block, while that reference is valid.
    std::rethrow_exception(E);
  } catch (const std::exception& error) {
    self->OnCachedUpdateError(self, record, error, type, action);
  }
  Response = UpdateActionToResponse(action);
  self->FLastCacheResponse = Response;
  return true;
}

// ---- The update object ----

void TKORMELDataSet::SetUpdateObject(TKORMELDataSetUpdateObject* Value) {
  if (Value == FUpdateObject) return;
  if (FUpdateObject != nullptr) {
    FUpdateObject->RemoveFreeNotification(this);
    // The back pointer is cleared only if it still names this dataset, so a link to another one
    // survives.
    if (FUpdateObject->GetDataSet() == this) FUpdateObject->SetDataSet(nullptr);
  }
  FUpdateObject = Value;
  if (Value == nullptr) return;
  TKORMELDataSet* served = Value->GetDataSet();
  // An update object serves one dataset at a time. The former one lets go first; its own call
  // clears the object's link, which is then set to this dataset below.
  if (served != nullptr && served != this) served->SetUpdateObject(nullptr);
  Value->FreeNotification(this);
  Value->SetDataSet(this);
}

void TKORMELDataSet::Notification(classlib::TComponent* Component,
                                  classlib::TOperation Operation) {
  TKORMELBaseDataSet::Notification(Component, Operation);
  // The object is being destroyed, so the pointer is just forgotten; calling into it here would be
  // too late.
  if (Operation == classlib::TOperation::opRemove && Component == FUpdateObject)
    FUpdateObject = nullptr;
}

// ---- The filter state put aside ----

void TKORMELDataSet::SaveFilterState() {
  // Only the dataset's fields are moved aside. No filter is dropped, so the saved handles remain
  // usable on the table's cursor when RestoreFilterState brings them back.
  FSaveFiltered = filtered_;
  FSaveInternalFiltered = FInternalFiltered;
  FSaveFilterText = filter_text_;
  FSaveFilterOptions = filter_options_;
  FSaveExprFilter = FExprFilter;
  FSaveFuncFilter = FFuncFilter;
  FSaveFilterExecutionTime = FFilterExecutionTime;
  FExprFilter = FFuncFilter = nullptr;
  FFilterExecutionTime = 0;
  FInternalFiltered = false;
  filtered_ = false;
  filter_text_.clear();
  filter_options_ = 0;
  SaveKeyBuffers();
}

void TKORMELDataSet::ClearFilterState() {
  // Filters made on the working copy stay with it until the next start.
  if (FHandle != nullptr) {
    // Handles are dropped on the cursor that made them, so FHandle must still be the working copy
    // here.
    if (FExprFilter != nullptr) FHandle->DropFilter(FExprFilter);
    if (FFuncFilter != nullptr) FHandle->DropFilter(FFuncFilter);
  }
  FExprFilter = FFuncFilter = nullptr;
  filtered_ = false;
  FInternalFiltered = false;
  filter_text_.clear();
  filter_options_ = 0;
  ResetKeyRange();
}

// Expects FHandle to be the table's cursor again, since the handles it brings back were made
// there. The saved handles are nulled so that they have one holder.
void TKORMELDataSet::RestoreFilterState() {
  FExprFilter = FSaveExprFilter;
  FFuncFilter = FSaveFuncFilter;
  FSaveExprFilter = FSaveFuncFilter = nullptr;
  FInternalFiltered = FSaveInternalFiltered;
  FFilterExecutionTime = FSaveFilterExecutionTime;
  filter_text_ = FSaveFilterText;
  filter_options_ = FSaveFilterOptions;
  filtered_ = FSaveFiltered;
  RestoreKeyBuffers();
  ApplyKeyRange();
}

}  // namespace kormel
