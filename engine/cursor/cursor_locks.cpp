// The table's lock-file read and write locks, its record, table and
// semaphore locks as a cursor takes them, with the refresh each may bring,
// and the flush of the shared table's buffers. The locks belong to the
// shared table; a cursor that is exclusive or marked read-only needs none.
#include "engine/cursor/data_cursor.h"

#include <algorithm>

#include "engine/core/directory_locks.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

namespace {

bool HasActiveCallbackFilter(const std::vector<std::unique_ptr<TFilter>>& filters) {
  return std::any_of(filters.begin(), filters.end(), [](const std::unique_ptr<TFilter>& f) {
    return f->IsActive && f->IsCallbackFilter;
  });
}

}  // namespace

// Each lock step gives back a lock it took when the refresh that follows
// fails, so that a caller whose lock step raised holds nothing.
void TDataCursor::ReadLockTable() {
  LockForReading();
  SettleFilterView();
}

void TDataCursor::LockForReading() {
  if (Exclusive() || MarkedReadOnly() || DataTable() == nullptr) return;
  const bool held = DataTable()->DataTableLocks != nullptr && DataTable()->DataTableLocks->LockStates != 0;
  const bool changed = DataTable()->ReadLockTable();
  TUnlockGuard unlock([&] {
    if (!held) DataTable()->ReadUnlockTable();
  });
  // A callback filter's answers may change without any stamp moving.
  if (changed || PerformChangeDetection() || HasActiveCallbackFilter(Filters())) RefreshView();
  unlock.Dismiss();
}

void TDataCursor::ReadUnlockTable() {
  if (read_lock_holds_ > 0) return;
  YieldReadLock();
}

void TDataCursor::YieldReadLock() {
  if (Exclusive() || MarkedReadOnly() || DataTable() == nullptr) return;
  DataTable()->ReadUnlockTable();
}

void TDataCursor::CloseReadLockHold() {
  if (read_lock_holds_ > 0 && --read_lock_holds_ == 0) YieldReadLock();
}

void TDataCursor::WriteLockTable() {
  if (Exclusive() || MarkedReadOnly() || DataTable() == nullptr) {
    SettleFilterView();
    return;
  }
  const bool held = DataTable()->DataTableLocks != nullptr &&
                    (DataTable()->DataTableLocks->LockStates & lsWriteLocked) != 0;
  const bool changed = DataTable()->WriteLockTable();
  TUnlockGuard unlock([&] {
    if (!held) DataTable()->WriteUnlockTable();
  });
  if (changed || PerformChangeDetection()) RefreshView();
  SettleFilterView();
  unlock.Dismiss();
}

void TDataCursor::WriteUnlockTable() {
  if (Exclusive() || MarkedReadOnly() || DataTable() == nullptr) return;
  DataTable()->WriteUnlockTable();
}

bool TDataCursor::UsesStrictChangeDetection() const {
  const TDataSession* session = DataSession();
  return session != nullptr && session->StrictChangeDetection;
}

bool TDataCursor::ReadLockTableOnDemand() {
  if (Exclusive() || MarkedReadOnly() || DataTable() == nullptr) return false;
  return DataTable()->ReadLockTable();
}

void TDataCursor::FlushBuffers(const TFlushOptions& Options) {
  if (!Exclusive() || Options.ForceFlush)
    DataTable()->FlushBuffers({.AdjustBuffers = Options.AdjustBuffers,
                               .ForceDataHeader = Options.ForceDataHeader,
                               .ForceIndexHeader = Options.ForceIndexHeader,
                               .ForceBlobHeader = Options.ForceBlobHeader});
  else
    DataTable()->UpdateHeaderStamps({.Data = Options.ForceDataHeader,
                                     .Index = Options.ForceIndexHeader,
                                     .Blob = Options.ForceBlobHeader});
  // The cursor's own writes are no news to it.
  SynchLastUpdateStamps();
}

void TDataCursor::FlushOSBuffers() { DataTable()->FlushOSBuffers(); }

void TDataCursor::FreeBuffers(const TFreeBuffersOptions& Options) {
  DataTable()->FreeBuffers(Options);
}

// ---- record, table and semaphore locks ----

void TDataCursor::LockRecord(int32_t RecordToLock) {
  if (Exclusive() || MarkedReadOnly() || DataTable() == nullptr) return;
  const int32_t record = RecordToLock != 0 ? RecordToLock : PhysicalRecordNumber();
  if (record == 0) RaiseError(KORMEL_RECLOCKFAILED);
  const bool changed = DataTable()->LockRecord(record);
  if (changed || PerformChangeDetection()) RefreshView();
}

void TDataCursor::UnlockRecord(int32_t RecordToUnlock, bool /*NoRemoteCall*/) {
  if (Exclusive() || MarkedReadOnly() || DataTable() == nullptr) return;
  DataTable()->UnlockRecord(RecordToUnlock != 0 ? RecordToUnlock : PhysicalRecordNumber());
}

bool TDataCursor::RecordIsLocked() const {
  if (Exclusive() || MarkedReadOnly() || DataTable() == nullptr) return false;
  return DataTable()->RecordIsLocked(PhysicalRecordNumber());
}

void TDataCursor::DeferRecordLockBytes() {
  if (Exclusive() || MarkedReadOnly() || DataTable() == nullptr) return;
  DataTable()->DeferRecordLockBytes();
}

void TDataCursor::EndDeferredRecordLockBytes() {
  if (Exclusive() || MarkedReadOnly() || DataTable() == nullptr) return;
  DataTable()->EndDeferredRecordLockBytes();
}

void TDataCursor::LockTable() {
  if (Exclusive() || MarkedReadOnly() || DataTable() == nullptr) return;
  const bool changed = DataTable()->LockTable();
  if (changed || PerformChangeDetection()) RefreshView();
}

void TDataCursor::UnlockTable() {
  if (Exclusive() || MarkedReadOnly() || DataTable() == nullptr) return;
  DataTable()->UnlockTable();
}

bool TDataCursor::TableIsLocked() const {
  return DataTable() != nullptr && DataTable()->TableIsLocked();
}

// Semaphores guard nothing of the engine's own: they are the callers'
// named locks between processes, taken whatever the cursor's open mode.
bool TDataCursor::LockSemaphore(int32_t SemaphoreToLock) {
  return DataTable() != nullptr && DataTable()->LockSemaphore(SemaphoreToLock);
}

bool TDataCursor::UnlockSemaphore(int32_t SemaphoreToUnlock) {
  return DataTable() != nullptr && DataTable()->UnlockSemaphore(SemaphoreToUnlock);
}

}  // namespace kormel
