// Transactions of a shared open table, and the cipher of encrypted tables.
//
// A table in a transaction keeps every change in its caches (which grow
// instead of writing) until the commit writes them; a rollback drops them
// and reads the headers again, so the files never hold a part of a
// transaction that was not committed. The commit's flush is journaled as
// every flush is: a commit cut short is undone at the next open.
#include <exception>

#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/core/directory_locks.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

// ---- Transactions ----

void TDataTable::StartTransaction() {
  if (ReadOnly || InTransaction) return;
  // The transaction starts from a clean cache.
  if (Exclusive) FlushBuffers({});
  if (DataDirectory.RestrictedTransaction) {
    if (DataTableLocks != nullptr && DataTableLocks->TransLock()) {
      // A table that does not enter the transaction must not keep other
      // writers out: the byte taken here goes back.
      TUnlockGuard unlock([&] { DataTableLocks->TransUnlock(); });
      // The byte keeps writers out from now on, but one may have died in
      // a flush before: the transaction reads from what was committed.
      RollBackDeadWriter();
      PerformChangeDetection();
      unlock.Dismiss();
    }
  } else {
    // The folder holds the transaction lock over all its tables already.
    RollBackDeadWriter();
    if (DataTableLocks != nullptr) DataTableLocks->LockStates |= lsTransLocked;
    PerformChangeDetection();
  }
  InTransaction = true;
}

void TDataTable::CommitTransaction(bool ForceFlush, bool ReleaseLocks) {
  if (ReadOnly || !InTransaction) return;
  // Nothing is written before every lock of the transaction is held.
  TakeDeferredRecordLockBytes();
  InTransaction = false;
  const bool restricted = DataDirectory.RestrictedTransaction && DataTableLocks != nullptr;
  bool took_write = false;
  if (restricted) {
    // Nothing was written when the lock can't be had: every change stays in
    // the caches.
    TScopeGuard stay_in_transaction([&] { InTransaction = true; });
    took_write = !DataTableLocks->Holds(lsWriteLocked);
    DataTableLocks->WriteLock(false);
    stay_in_transaction.Dismiss();
  }
  std::exception_ptr failure;
  // An exclusive open writes without a journal, but a commit is all or
  // nothing for every table: its flush overwrites blocks the files held
  // before the transaction, and a process killed in the middle of it
  // would leave a part of the transaction behind. The next open of the
  // table rolls such a journal back, exclusive or not.
  const bool journal_commit = Exclusive && CommitJournalApplies() && !FJournal.Enabled();
  if (journal_commit) FJournal.SetEnabled(true);
  AttemptStep(failure,
              [&] { FlushBuffers({.AdjustBuffers = ReleaseLocks, .ForceOSFlush = ForceFlush}); });
  if (journal_commit) {
    if (failure) AttemptStep(failure, [&] { TakeBackFailedCommit(); });
    // The journal goes off only once it no longer counts: the table's
    // later writes would otherwise go unjournaled beside it, and the next
    // open's rollback would take them back with it, or leave a mix.
    if (!FJournal.EpochWritten()) FJournal.SetEnabled(false);
  }
  if (restricted) {
    AttemptStep(failure, [&] {
      if (took_write) DataTableLocks->WriteUnlock(false);
      if (ReleaseLocks) DataTableLocks->TransUnlock();
    });
  }
  // Written but still in the transaction: the deferred releases below are
  // deferred again.
  if (!ReleaseLocks) InTransaction = true;
  AttemptStep(failure, [&] { UnlockAll(true); });
  RethrowFirst(failure);
}

void TDataTable::TakeBackFailedCommit() {
  // No other writer shares an exclusive open, and no write lock comes
  // after this to roll the journal back, as it does for a shared table: it
  // is rolled back here. The cache still holds what the files did not
  // take, and no rollback reaches it any more (the table left its
  // transaction when the commit began): kept, the next flush would write
  // it, a part of a transaction its caller gave up.
  if (FJournal.EpochWritten()) RollBackJournal();
  FreeBuffers({.AdjustBuffers = true, .ReadHeaders = true});
}

void TDataTable::RollbackTransaction() {
  if (ReadOnly || !InTransaction) return;
  InTransaction = false;
  std::exception_ptr failure;
  AttemptStep(failure, [&] { FreeBuffers({.AdjustBuffers = true, .ReadHeaders = true}); });
  AttemptStep(failure, [&] { UnlockAll(true); });
  if (DataDirectory.RestrictedTransaction && DataTableLocks != nullptr)
    AttemptStep(failure, [&] { DataTableLocks->TransUnlock(); });
  RethrowFirst(failure);
}

void TDataTable::UpdateHeaderStamps(const THeaderStamps& Headers) {
  if (Headers.Data && FDataFile->IsOpen) FDataFile->UpdateHeaderStamp();
  if (Headers.Index && FIndexFile->IsOpen) FIndexFile->UpdateHeaderStamp();
  if (Headers.Blob && HasBlobs() && FBlobFile->IsOpen) FBlobFile->UpdateHeaderStamp();
}

// ---- Encryption ----

void TDataTable::Encrypt(uint8_t* Buffer, uint32_t BufferSize) {
  uint8_t* state = DataPassword.Data();
  if (state != nullptr) PasswordEncrypt(state, Buffer, BufferSize);
}

void TDataTable::Decrypt(uint8_t* Buffer, uint32_t BufferSize) {
  uint8_t* state = DataPassword.Data();
  if (state != nullptr) PasswordDecrypt(state, Buffer, BufferSize);
}

TDataPassword* TDataTable::CheckForDigest(const TMD5Digest& Value) const {
  const TDataSession* session = DataSession();
  return session != nullptr ? session->GetDataPasswordForDigest(Value) : nullptr;
}

TDataPassword* TDataTable::GetDataPassword(const std::string& Value) const {
  const TDataSession* session = DataSession();
  return session != nullptr ? session->GetDataPassword(Value) : nullptr;
}

bool TDataTable::AskForPassword() {
  TDataSession* session = DataSession();
  return session != nullptr && session->AskForPassword();
}

TMD5Digest TDataTable::GetDigestForPassword(const std::string& Value) {
  TDataPassword* entry = GetDataPassword(Value);
  while (entry == nullptr) {
    if (!AskForPassword()) RaiseError(KORMEL_NOTSUFFTABLERIGHTS);
    entry = GetDataPassword(Value);
  }
  DataPassword.Copy(*entry);
  uint8_t bytes[16];
  entry->Digest.ToBytes(bytes);
  if (entry->Data() == nullptr) RaiseError(KORMEL_NOTSUFFTABLERIGHTS);
  PasswordEncrypt(entry->Data(), bytes, sizeof bytes);
  return TMD5Digest::FromBytes(bytes);
}

void TDataTable::VerifyDigest(const TMD5Digest& Value) {
  TDataPassword* entry = CheckForDigest(Value);
  while (entry == nullptr) {
    if (!AskForPassword()) RaiseError(KORMEL_NOTSUFFTABLERIGHTS);
    entry = CheckForDigest(Value);
  }
  DataPassword.Copy(*entry);
}

}  // namespace kormel
