// A shared table kept between its last close and the next open in this
// process: files still open but parked, caches and headers as they were.
//
// Nothing another process can notice is kept: the record, table, semaphore
// and lock-file locks go at the close as always, and so do the share locks
// of the files (only the descriptors stay). So a peer may open the table
// exclusively, write it, restructure it or replace its files meanwhile; the
// resume trusts nothing it kept until it has checked, in this order:
//  1. its share lock is had again and then each name still names the very
//     file kept (device and inode), not marked read-only;
//  2. a journal that counts is rolled back as at any open;
//  3. the data header read from disk carries the stamp, counters and time
//     of the last header write the kept one had. Every flush that writes
//     the index or BLOB file writes the data header too, moving its stamp
//     (see data_table.h), so the kept index and BLOB headers stand as long
//     as the data header does, and they are not read again.
// The header is read without the read lock: the share lock had again
// keeps out whatever reshapes the table (those open it exclusively or
// replace its files), so what a header read beside a running flush can
// show is the table before that flush (the kept caches, consistent) or a
// header that differs (a fresh open). The statement's first read lock
// compares the stamp again under the lock before any block comes from
// disk, as for a table held open.
// Any doubt, or any failure on the way, answers false: the caller frees
// the object and opens the table afresh, so that what it reports is what
// an open of a table never kept reports.
#include <cstring>
#include <exception>

#include "engine/core/base_file.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/core/directory_locks.h"

namespace kormel {

bool TDataTable::TKeptState::operator==(const TKeptState& Other) const {
  for (int i = 0; i < 3; ++i)
    if (Stamps[i] != Other.Stamps[i]) return false;
  for (int i = 0; i < 5; ++i)
    if (Counts[i] != Other.Counts[i]) return false;
  return LastUpdatedBits == Other.LastUpdatedBits;
}

TDataTable::TKeptState TDataTable::KeptState() const {
  TKeptState state{};
  state.Stamps[0] = LastDataUpdateStamp();
  state.Stamps[1] = LastIndexUpdateStamp();
  state.Stamps[2] = LastBlobUpdateStamp();
  state.Counts[0] = RecordCount();
  state.Counts[1] = PhysicalRecordsUsed();
  state.Counts[2] = PhysicalPagesUsed();
  state.Counts[3] = PhysicalBlocksUsed();
  state.Counts[4] = (int32_t{FieldCount()} << 8) | IndexCount();
  const double last_updated = LastUpdated();
  std::memcpy(&state.LastUpdatedBits, &last_updated, sizeof last_updated);
  return state;
}

bool TDataTable::MayKeep() const {
  // Only what another process shares with us through the files alone:
  // no memory, temporary, exclusive or read-only table, none without its
  // lock-file entry (whose stamps make the check sound), no enciphered one
  // (its password belongs to the session), nothing unwritten.
  if (!DataDirectory.KeepsTableBeingClosed()) return false;
  if (DataDirectory.InMemory() || Temporary || Exclusive || ReadOnly || MarkedReadOnly ||
      InTransaction || DataTableLocks == nullptr || Encrypted())
    return false;
  // Verify and repair open without the header checks, taking lost headers:
  // such an open is never kept, nor resumed for.
  if (!opened_checked_) return false;
  const TBufferedFile* files[] = {FDataFile.get(), FIndexFile.get(), FBlobFile.get()};
  for (const TBufferedFile* file : files)
    if (file->IsOpen && file->HasDirtyBlocks()) return false;
  return FDataFile->IsOpen && FIndexFile->IsOpen && FBlobFile->IsOpen == HasBlobs();
}

bool TDataTable::KeepFiles() {
  TEngineFile* files[] = {FDataFile.get(), FIndexFile.get(), FBlobFile.get()};
  for (TEngineFile* file : files)
    if (file->IsOpen && !file->Park()) return false;
  if (!FJournal.Park()) return false;
  kept_state_ = KeptState();
  kept_ = true;
  DataTableLocks = nullptr;
  MissingIndex = false;
  WrittenTo = false;
  IsOpen = false;
  return true;
}

bool TDataTable::ResumeKept(bool DoHeaderChecks) {
  if (!kept_ || !DoHeaderChecks) return false;
  kept_ = false;
  // The index and BLOB headers are not read again: a file cut shorter than
  // its header (not something a writer does) is told by the size its name
  // shows, looked up with its identity anyway.
  TBufferedFile* files[] = {FDataFile.get(), FIndexFile.get(), FBlobFile.get()};
  for (TBufferedFile* file : files)
    if (file->Parked() && !file->Resume(file == FDataFile.get() ? 0 : file->HeaderSize()))
      return false;
  if (!FJournal.Resume()) return false;
  IncUseCount();
  IsOpen = true;
  TScopeGuard close_again([&] {
    DecUseCount();
    std::exception_ptr ignored;  // the fresh open that follows reports
    ReleaseLocks(ignored);
    CloseOwnFiles(ignored);
  });
  try {
    DataTableLocks = DataDirectory.Locks->AddDataTable(TableName);
    if (DataTableLocks == nullptr) return false;
    RecoverJournalAtOpen();
    FDataFile->ReadHeader();
    if (!(KeptState() == kept_state_)) return false;
    CheckHeaders();
  } catch (...) {
    return false;
  }
  close_again.Dismiss();
  return true;
}

// A spare result is open and exclusive as its last user left it, with the
// use of that user still counted: nothing of it is released, so nothing
// needs taking again when the next result of its shape is made from it.
// Emptied, it is what a fresh table of its shape is; only a table that
// never left the process and stayed small is kept, so spares cost no disk
// and little memory.
bool TDataTable::MakeSpare() {
  if (!IsOpen || !Exclusive || !Temporary || ReadOnly || InTransaction || UseCount != 1 ||
      ResultShape() == nullptr || Encrypted())
    return false;
  TBufferedFile* files[] = {FDataFile.get(), FIndexFile.get(), FBlobFile.get()};
  for (TBufferedFile* file : files) {
    if (!file->IsOpen) continue;
    if (file->BaseFile == nullptr || !file->BaseFile->HeldInProcess() ||
        file->GetSize() > kMaxSpareFileBytes)
      return false;
  }
  try {
    EmptyPrivateTable();
  } catch (...) {
    return false;  // closed as usual, which frees it
  }
  return true;
}

}  // namespace kormel
