// Record, table and semaphore locks of a shared open table, taken as byte
// locks in its data file, and the change detection that runs whenever a
// lock is newly taken.
//
// Every try is non-blocking; a refused lock is tried again after the
// session's LockWait, LockRetries times at most. The bitmaps answer from
// memory whether this object holds a record or semaphore: an unlock of one
// it does not hold never reaches the file, where it could release a lock of
// another table object of the process sharing the same file object.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <thread>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/core/directory_locks.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

namespace {

TDataEngine& Engine() { return *GetDataEngine(); }

// Grown a stretch of records at a time: locks taken in ascending record
// order, as a pass over a table takes them, would otherwise resize the
// sets at every record. Records beyond the ones locked read as clear.
void GrowTo(TRecordsBitmap& bitmap, uint32_t bits) {
  if (bitmap.NumOfBits() >= bits) return;
  constexpr uint64_t kStretch = 65536;
  const uint64_t rounded = (uint64_t{bits} + kStretch - 1) / kStretch * kStretch;
  bitmap.SetNumOfBits(static_cast<uint32_t>(std::min<uint64_t>(rounded, UINT32_MAX)));
}

}  // namespace

uint8_t TDataTable::LockRetries() const {
  const TDataSession* session = DataSession();
  return session != nullptr ? session->LockRetries : 15;
}

void TDataTable::LockWait() const {
  const TDataSession* session = DataSession();
  const uint16_t wait = session != nullptr ? session->LockWait : 100;
  if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
}

// ---- Change detection and the lock-file locks ----

bool TDataTable::PerformChangeDetection() {
  if (!FDataFile->IsOpen) return false;
  if (!FDataFile->CheckForChanges() && !give_up_cache_) return false;
  FDataFile->FreeBuffers();
  if (FIndexFile->IsOpen) {
    FIndexFile->ReadHeader();
    FIndexFile->FreeBuffers();
  }
  if (HasBlobs() && FBlobFile->IsOpen) {
    FBlobFile->ReadHeader();
    FBlobFile->FreeBuffers();
  }
  give_up_cache_ = false;
  return true;
}

bool TDataTable::ReadLockTable() {
  if (DataTableLocks == nullptr || TableLock) return false;
  // A journal that counts while a read lock is held was left by a writer
  // that died inside its flush: a live one holds the write lock, which
  // covers every read slot. Nothing is read past it: the slot goes back,
  // the journal is rolled back under the write lock as an open does, and
  // the lock is taken again. Only another writer dying in a flush in
  // between brings a journal back; a few of those in a row give up.
  constexpr int32_t kMostRollBacks = 4;
  for (int32_t rolled_back = 0;; ++rolled_back) {
    if (!DataTableLocks->ReadLock()) return false;
    // A lock whose change detection fails is given back: the caller never
    // learns it was taken.
    TUnlockGuard unlock([&] { DataTableLocks->ReadUnlock(); });
    if (!FJournal.Pending()) {
      const bool changed = PerformChangeDetection();
      unlock.Dismiss();
      return changed;
    }
    unlock.Release();
    if (rolled_back == kMostRollBacks) RaiseError(KORMEL_READLOCK);
    RollBackUnderWriteLock();
  }
}

void TDataTable::RollBackDeadWriter() {
  // A table kept closed looks again when it is opened.
  if (!IsOpen || DataTableLocks == nullptr || DataTableLocks->Holds(lsReadLocked) ||
      DataTableLocks->Holds(lsWriteLocked))
    return;
  if (FJournal.Pending()) RollBackUnderWriteLock();
}

void TDataTable::ReadUnlockTable() {
  if (DataTableLocks == nullptr || TableLock) return;
  DataTableLocks->ReadUnlock();
}

bool TDataTable::WriteLockTable() {
  // Taken under the table lock too: that lock keeps out every writer that
  // locks records, but not a transaction of another process, whose appends
  // lock none and whose commit writes from the state it started with. Only
  // the transaction byte taken here keeps this write out of such a
  // transaction, and its change detection shows this writer what one
  // committed meanwhile.
  if (DataTableLocks == nullptr) return false;
  // The entry answers True only for a newly taken transaction byte, so a
  // write lock inside a transaction runs no change detection.
  const bool held = (DataTableLocks->LockStates & lsWriteLocked) != 0;
  const bool took_trans = DataTableLocks->WriteLock(!InTransaction);
  if (held) return false;
  TUnlockGuard unlock([&] { DataTableLocks->WriteUnlock(took_trans); });
  // A journal that counts while this lock is held was left by a flush cut
  // short (a writer that died in it, or this object's own failed flush):
  // it is rolled back before anything is read. Inside a transaction the
  // caches hold its changes, which a rollback's re-read would drop.
  const bool rolled_back = !InTransaction && FJournal.Pending() && RollBackJournal();
  // Either way the journal no longer counts: until this hold ends, only
  // this object's own flush could make it count again.
  if (!InTransaction) journal_clear_hold_ = DataTableLocks->WriteHold();
  const bool changed = (took_trans || rolled_back) && PerformChangeDetection();
  unlock.Dismiss();
  return changed;
}

bool TDataTable::WriteLockHeld() const {
  return DataTableLocks == nullptr || TableLock || DataTableLocks->Holds(lsWriteLocked);
}

void TDataTable::WriteUnlockTable() {
  if (DataTableLocks == nullptr) return;
  DataTableLocks->WriteUnlock(!InTransaction);
}

// ---- Records ----

bool TDataTable::CheckForRecordLock(int32_t RecordNum) const {
  return RecordNum > 0 && RecordLocks.IsBitSet(static_cast<uint32_t>(RecordNum));
}

bool TDataTable::CheckForTransactionRecordLock(int32_t RecordNum) const {
  return RecordNum > 0 && TransactionRecordLocks.IsBitSet(static_cast<uint32_t>(RecordNum));
}

bool TDataTable::RecordIsLocked(int32_t RecordNum) const {
  return RecordNum != 0 && CheckForRecordLock(RecordNum);
}

bool TDataTable::TakeRecordLockByte(int32_t Record, bool YieldReadLock) {
  bool changed = false;
  uint32_t failures = 0;
  for (;;) {
    ++LockAttempts;
    if (FDataFile->LockRecord(Record)) return changed;
    // The holder of the record may need the table's write lock to finish
    // its change, which our read lock would keep it from.
    if (YieldReadLock) ReadUnlockTable();
    if (++failures > LockRetries()) RaiseError(KORMEL_RECLOCKFAILED);
    LockWait();
    if (YieldReadLock && ReadLockTable()) changed = true;
  }
}

bool TDataTable::LockRecord(int32_t RecordToLock) {
  if (TableLock || TransactionTableLock) return false;
  // A record beyond the engine's record limit would lock a semaphore byte.
  if (RecordToLock <= 0 || RecordToLock > Engine().MaximumNumRecords ||
      CheckForRecordLock(RecordToLock))
    RaiseError(KORMEL_RECLOCKFAILED);
  const uint32_t record = static_cast<uint32_t>(RecordToLock);
  bool changed = false;
  if (!CheckForTransactionRecordLock(RecordToLock)) {
    const TDataSession* session = DataSession();
    if (session == nullptr || !session->StrictChangeDetection) changed = ReadLockTable();
    if (defer_lock_bytes_ && InTransaction) {
      GrowTo(UntakenRecordLocks, record);
      UntakenRecordLocks.SetBit(record);
      ++untaken_count_;
    } else if (TakeRecordLockByte(RecordToLock, /*YieldReadLock=*/true)) {
      changed = true;
    }
  }
  GrowTo(RecordLocks, record);
  GrowTo(TransactionRecordLocks, record);
  RecordLocks.SetBit(record);
  TransactionRecordLocks.ClearBit(record);
  return changed;
}

void TDataTable::UnlockRecord(int32_t RecordToUnlock) {
  if (TableLock || TransactionTableLock) return;
  if (!CheckForRecordLock(RecordToUnlock) && !CheckForTransactionRecordLock(RecordToUnlock))
    RaiseError(KORMEL_UNLOCKFAILED);
  const uint32_t record = static_cast<uint32_t>(RecordToUnlock);
  if (UntakenRecordLocks.IsBitSet(record) && !InTransaction) {
    UntakenRecordLocks.ClearBit(record);
    --untaken_count_;
    RecordLocks.ClearBit(record);
    TransactionRecordLocks.ClearBit(record);
    return;
  }
  if (InTransaction) {
    // Others must not see the record free before the transaction ends.
    GrowTo(TransactionRecordLocks, record);
    RecordLocks.ClearBit(record);
    TransactionRecordLocks.SetBit(record);
    return;
  }
  if (!FDataFile->UnlockRecord(RecordToUnlock)) RaiseError(KORMEL_UNLOCKFAILED);
  RecordLocks.ClearBit(record);
  TransactionRecordLocks.ClearBit(record);
}

bool TDataTable::ReleaseRecordRun(uint32_t First, uint32_t Last) {
  if (TableLock || TransactionTableLock || InTransaction) return false;
  if (!FDataFile->UnlockRecords(static_cast<int32_t>(First), static_cast<int32_t>(Last)))
    return false;
  RecordLocks.ClearBitRange(First, Last);
  TransactionRecordLocks.ClearBitRange(First, Last);
  return true;
}

void TDataTable::UnlockAll(bool TransactionLocks) {
  // The releases a transaction deferred stay deferred while it goes on.
  if (TransactionLocks && InTransaction) return;
  // One refused release must not keep the others: a lock byte left held
  // stays held for every other user of the process's file object.
  std::exception_ptr failure;
  TRecordsBitmap& records = TransactionLocks ? TransactionRecordLocks : RecordLocks;
  DropUntakenRecordLocks(records);
  // Neighbouring records held by this object go back in one release. The
  // runs go back from the highest record down, which is from the lowest
  // lock byte up: the kernel keeps a holder's locks in byte order and
  // walks them from the lowest to the one released, so that the other
  // order cost a walk over every lock still held per release (quadratic
  // in the records a long transaction changed). The bytes released are
  // the same either way. The walk takes no memory, so a failed allocation
  // cannot keep a finished transaction's locks; the next search starts
  // below the run just released, so none is visited twice.
  uint32_t record = records.NumOfBits();
  bool found = records.IsBitSet(record) || records.GetPreviousBitsSet(record, 1);
  while (found) {
    const uint32_t last = record;
    uint32_t first = last;
    while (records.IsBitSet(first - 1)) --first;
    if (last == first || !ReleaseRecordRun(first, last))
      for (int64_t each = last; each >= int64_t{first}; --each)
        AttemptStep(failure, [&] { UnlockRecord(static_cast<int32_t>(each)); });
    record = first;
    found = records.GetPreviousBitsSet(record, 1);
  }
  if (TransactionLocks ? TransactionTableLock : TableLock)
    AttemptStep(failure, [&] { UnlockTable(); });
  if (failure) std::rethrow_exception(failure);
}

// ---- Deferred record lock bytes ----

void TDataTable::DropUntakenRecordLocks(TRecordsBitmap& Records) {
  uint32_t record = 0;
  while (untaken_count_ != 0 && UntakenRecordLocks.GetNextBitsSet(record, 1)) {
    if (!Records.IsBitSet(record)) continue;
    Records.ClearBit(record);
    UntakenRecordLocks.ClearBit(record);
    --untaken_count_;
  }
}

void TDataTable::TakeDeferredRecordLockBytes() {
  uint32_t record = 0;
  while (untaken_count_ != 0 && UntakenRecordLocks.GetNextBitsSet(record, 1)) {
    const uint32_t last = UntakenRecordLocks.LastOfRun(record);
    ++LockAttempts;
    if (FDataFile->LockRecords(static_cast<int32_t>(record), static_cast<int32_t>(last))) {
      UntakenRecordLocks.ClearBitRange(record, last);
      untaken_count_ -= last - record + 1;
    } else {
      // A refused run is another holder's lock on one of them: each is
      // tried on its own, with the waits of a lock taken at once.
      for (uint32_t each = record; each <= last; ++each) {
        TakeRecordLockByte(static_cast<int32_t>(each), /*YieldReadLock=*/false);
        UntakenRecordLocks.ClearBit(each);
        --untaken_count_;
      }
    }
    record = last;
  }
}

void TDataTable::EndDeferredRecordLockBytes() {
  defer_lock_bytes_ = false;
  TakeDeferredRecordLockBytes();
}

// ---- The table ----

bool TDataTable::LockTable() {
  if (TableLock || RecordLocks.GetTotalBitsSet() != 0 ||
      TransactionRecordLocks.GetTotalBitsSet() != 0)
    RaiseError(KORMEL_LOCKED);
  bool changed = false;
  if (!TransactionTableLock) {
    uint32_t failures = 0;
    for (;;) {
      ++LockAttempts;
      if (FDataFile->LockTable()) break;
      if (++failures > LockRetries()) RaiseError(KORMEL_LOCKED);
      LockWait();
    }
    // With a lock-file lock held, the change was detected when it was taken.
    if (DataTableLocks != nullptr && DataTableLocks->LockStates == 0) {
      // Reads and writes under the table lock take no lock-file lock: a
      // journal a dead writer left is rolled back before they begin.
      TUnlockGuard unlock([&] { FDataFile->UnlockTable(); });
      RollBackDeadWriter();
      changed = PerformChangeDetection();
      unlock.Dismiss();
    }
  }
  TableLock = true;
  // A table lock taken again inside the transaction that deferred its
  // release is held again: the end of the transaction must not release it.
  TransactionTableLock = false;
  return changed;
}

void TDataTable::UnlockTable() {
  if (!TableLock && !TransactionTableLock) RaiseError(KORMEL_UNLOCKFAILED);
  if (InTransaction) {
    TransactionTableLock = true;
    TableLock = false;
    return;
  }
  if (!FDataFile->UnlockTable()) RaiseError(KORMEL_UNLOCKFAILED);
  TableLock = false;
  TransactionTableLock = false;
}

// ---- Semaphores ----

bool TDataTable::LockSemaphore(int32_t SemaphoreToLock) {
  if (SemaphoreToLock < 1 || SemaphoreToLock > Engine().SemaphoreLockRange) return false;
  const uint32_t semaphore = static_cast<uint32_t>(SemaphoreToLock);
  // Held already: every try would be refused.
  if (SemaphoreLocks.IsBitSet(semaphore)) return false;
  uint32_t failures = 0;
  for (;;) {
    ++LockAttempts;
    if (FDataFile->LockSemaphore(SemaphoreToLock)) break;
    if (++failures > LockRetries()) return false;
    LockWait();
  }
  SemaphoreLocks.SetBit(semaphore);
  return true;
}

bool TDataTable::UnlockSemaphore(int32_t SemaphoreToUnlock) {
  if (SemaphoreToUnlock < 1 || SemaphoreToUnlock > Engine().SemaphoreLockRange) return false;
  const uint32_t semaphore = static_cast<uint32_t>(SemaphoreToUnlock);
  if (!SemaphoreLocks.IsBitSet(semaphore)) return false;
  if (!FDataFile->UnlockSemaphore(SemaphoreToUnlock)) return false;
  SemaphoreLocks.ClearBit(semaphore);
  return true;
}

void TDataTable::UnlockAllSemaphores() {
  uint32_t semaphore = 0;
  while (SemaphoreLocks.GetNextBitsSet(semaphore, 1))
    UnlockSemaphore(static_cast<int32_t>(semaphore));
}

}  // namespace kormel
