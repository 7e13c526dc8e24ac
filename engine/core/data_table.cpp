// The shared open table: life of the table and its files, headers, flushes.
#include "engine/core/data_table.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/directory_locks.h"
#include "engine/core/field_sizes.h"
#include "engine/core/table_name.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/locale_ids.h"
#include "engine/lib/path_utils.h"
#include "engine/lib/string_utils.h"

namespace kormel {

namespace {

TDataEngine& Engine() { return *GetDataEngine(); }

}  // namespace

// ---- Context seen by the file objects ----

bool TDataTable::TContext::ForceBufferFlush() const { return FTable.ForceBufferFlush(); }

bool TDataTable::TContext::Encrypted() const {
  return FTable.FDataFile->Encrypted() && FTable.DataPassword.Data() != nullptr;
}

void TDataTable::TContext::LogRepair(TBlockRequester* DataCursor, const std::string& Line) {
  if (auto* target = dynamic_cast<TRepairLogTarget*>(DataCursor)) target->DoLog(Line);
}

// ---- Life ----

TDataTable::TDataTable(TDataDirectory& Owner)
    : TSharedTable(Owner),
      DataPassword(Owner.DataSession),
      FContext(*this),
      FJournal(Engine().Files()) {
  TFileRegistry& files = Engine().Files();
  FDataFile = std::make_unique<TDataFile>(files, &FContext);
  FIndexFile = std::make_unique<TIndexFile>(files, &FContext, FDataFile.get());
  FBlobFile = std::make_unique<TBlobFile>(files, &FContext);
  FDataFile->AttachJournal(&FJournal, 0);
  FIndexFile->AttachJournal(&FJournal, 1);
  FBlobFile->AttachJournal(&FJournal, 2);
  RecordLocks.SetNumOfBits(8192);
  TransactionRecordLocks.SetNumOfBits(8192);
  const int64_t semaphores = Engine().SemaphoreLockRange;
  SemaphoreLocks.SetNumOfBits(semaphores > 0 ? static_cast<uint32_t>(semaphores) : 1024u);
}

TDataTable::~TDataTable() {
  try {
    CloseTable(true, false);
  } catch (...) {
    // A destructor can't raise; the steps below give back what is left.
  }
  // A table freed while a transaction or a keep-open folder held it open
  // still gives its files and every lock back; what a transaction changed
  // is dropped unwritten.
  if (IsOpen) {
    InTransaction = false;
    std::exception_ptr ignored;
    AttemptStep(ignored, [&] { UnlockAll(true); });
    ReleaseLocksAndCloseFiles(ignored);
  }
}

std::unique_ptr<TSharedTable> TDataTable::Make(TDataDirectory& Owner) {
  return std::make_unique<TDataTable>(Owner);
}

void TDataTable::Install() { SetSharedTableFactory(&TDataTable::Make); }

TDataSession* TDataTable::DataSession() const { return DataDirectory.DataSession; }

std::string TDataTable::ProperDataDirectoryName() const {
  return DataDirectory.ProperDataDirectoryName();
}

bool TDataTable::ForceBufferFlush() const {
  const TDataSession* session = DataSession();
  return session != nullptr && session->ForceBufferFlush;
}

void TDataTable::RaiseError(uint16_t Code) const {
  TErrorContext context;
  context.DatabaseName = ProperDataDirectoryName();
  context.TableName = ProperTableName();
  RaiseEngineError(Code, context);
}

void TDataTable::AssignTableParams(bool UseTemporaryFlag) {
  TDataEngine& engine = Engine();
  const std::string& folder = DataDirectory.Directory;
  const bool memory = DataDirectory.InMemory();
  struct Kind {
    TEngineFile* File;
    const std::string* Extension;
    const std::string* TempExtension;
  };
  const Kind kinds[] = {
      {FDataFile.get(), &engine.DataExtension, &engine.DataTempExtension},
      {FIndexFile.get(), &engine.IndexExtension, &engine.IndexTempExtension},
      {FBlobFile.get(), &engine.BlobExtension, &engine.BlobTempExtension},
  };
  for (const Kind& kind : kinds) {
    const std::string& extension = Temporary ? *kind.TempExtension : *kind.Extension;
    kind.File->FileName = folder + ForceFileExtension(TableName, engine.DataExtension, extension);
    kind.File->Exclusive = Exclusive;
    kind.File->ReadOnly = ReadOnly;
    kind.File->InMemory = memory;
    kind.File->Temporary = UseTemporaryFlag && Temporary;
  }
  FJournal.Assign(folder + ForceFileExtension(TableName, engine.DataExtension,
                                              engine.JournalExtension),
                  Exclusive, FDataFile.get(), FIndexFile.get(), FBlobFile.get());
  FJournal.SetEnabled(JournalApplies());
}

bool TDataTable::JournalApplies() const {
  // An exclusive open is a table no other process sees: a structure
  // change, a work table, a copy; those keep the table whole by working on
  // files of their own that renames swap in. Its transaction's commit is
  // journaled all the same (CommitJournalApplies). A journal that counts
  // is still rolled back when such an open finds one.
  return CommitJournalApplies() && !Exclusive;
}

bool TDataTable::CommitJournalApplies() const {
  return !DataDirectory.InMemory() && !Temporary && !ReadOnly;
}

void TDataTable::RecoverJournalAtOpen() {
  FJournal.SetEnabled(CommitJournalApplies());
  TScopeGuard settle([&] { FJournal.SetEnabled(JournalApplies()); });
  bool pending = false;
  try {
    pending = FJournal.Pending();
  } catch (const EKORMELEngineError& e) {
    // A journal held alone is one a writer in another process is making at
    // this moment, inside its flush and so under the write lock: it is
    // looked at again under that lock, once the flush is over.
    if (e.ErrorCode != KORMEL_OSEACCES || DataTableLocks == nullptr) throw;
    pending = true;
  }
  if (!pending) return;
  if (DataTableLocks != nullptr) {
    RollBackUnderWriteLock();
  } else if (Exclusive) {
    RollBackJournal();
  }
  // Otherwise (no lock entry: a read-only folder) nobody can tell whether
  // a writer is inside its flush; the next writer rolls it back.
}

bool TDataTable::RollBackUnderWriteLock() {
  // Every flush of a shared table runs under this lock: while it is held
  // here, the journal's writer is not inside one, so it died there. The
  // lock covers every reader's slot too, so nobody reads the files while
  // they are given back.
  const bool held = DataTableLocks->Holds(lsWriteLocked);
  DataTableLocks->WriteLock(false);
  TUnlockGuard unlock([&] {
    if (!held) DataTableLocks->WriteUnlock(false);
  });
  const bool rolled_back = FJournal.Pending() && RollBackJournal();
  unlock.Release();
  return rolled_back;
}

bool TDataTable::RollBackJournal() {
  uint8_t image[kDataHeaderSize];
  FDataFile->ReadAt(0, image, kDataHeaderSize);
  const int32_t seen = GetLE32(image);
  if (!FJournal.Restore()) return false;
  // The stamp restored is one the caches read from the replaced bytes may
  // hold already: it moves past the one seen before the rollback.
  FDataFile->ReadAt(0, image, kDataHeaderSize);
  PutLE32(image, static_cast<uint32_t>(NextStampValue(seen)));
  {
    TTableJournal::TSuspend suspend(FJournal);
    FDataFile->WriteAt(0, image, 4);
  }
  FDataFile->Flush();
  FJournal.ClearPending();
  return true;
}

void TDataTable::SettleJournal() {
  if (DataDirectory.InMemory() || Temporary || ReadOnly) return;
  FJournal.SetEnabled(true);
  TScopeGuard settle([&] { FJournal.SetEnabled(JournalApplies()); });
  if (FJournal.Pending()) {
    if (IsOpen) {
      RecoverJournalAtOpen();
    } else {
      OpenTable(/*SystemOpen=*/true, /*DoHeaderChecks=*/false);
      CloseTable(false, /*SystemOpen=*/true);
    }
  }
  FJournal.SetEnabled(true);
  if (FJournal.Pending()) RaiseError(KORMEL_WRITELOCK);
}

void TDataTable::CloseFiles() {
  // Runs on the way out of a failed open, whose error is the one raised.
  std::exception_ptr ignored;
  TBufferedFile* files[] = {FIndexFile.get(), FBlobFile.get(), FDataFile.get()};
  for (TBufferedFile* file : files)
    if (file->IsOpen) AttemptStep(ignored, [&] { file->CloseFile(); });
  AttemptStep(ignored, [&] { FJournal.Close(); });
}

void TDataTable::RecreateIndexFile() {
  MissingIndex = true;
  TIndexFile& index = *FIndexFile;
  if (index.IsOpen) index.CloseFile();
  index.CreateFile();
  index.AddPrimaryIndex(MakeAutoPrimaryIndexDefinition());
  index.SetIndexDefinition(kTextIndexPos, MakeTextIndexDefinition());
  index.WriteHeader(true);
  index.WriteIndexDefinitions(true);
  index.CloseFile();
  index.OpenFile();
}

void TDataTable::OpenTable(bool SystemOpen, bool DoHeaderChecks) {
  if (!SystemOpen) IncUseCount();
  if (IsOpen) return;
  // Whatever was opened is closed again, also in a folder that keeps its
  // tables open: a half-opened table must never stay listed as open.
  TScopeGuard close_again([&] {
    if (!SystemOpen) DecUseCount();
    CloseFiles();
    DataTableLocks = nullptr;
    MissingIndex = false;
    WrittenTo = false;
    IsOpen = false;
  });
  MissingIndex = false;
  IsOpen = true;
  AssignTableParams(true);
  FDataFile->OpenFile();
  // Only verify and repair (which open without the header checks) take a
  // lost index or BLOB header; RaiseIfHeaderLost refuses every other user.
  FIndexFile->SetAcceptLostHeader(!DoHeaderChecks);
  FBlobFile->SetAcceptLostHeader(!DoHeaderChecks);
  opened_checked_ = DoHeaderChecks;
  try {
    FIndexFile->OpenFile();
  } catch (const EKORMELEngineError& e) {
    if (e.ErrorCode != KORMEL_OSENOENT && e.ErrorCode != KORMEL_READERR) throw;
    // Only a file too short to hold its header and definitions is made
    // anew with the missing one: a whole file that fails to read holds the
    // definitions of every secondary index, which a new file would lose for
    // good. The failure is raised and the file left as it is.
    if (e.ErrorCode == KORMEL_READERR && FIndexFile->IsOpen &&
        FIndexFile->GetSize() >= kIndexFileHeaderSize)
      throw;
    RecreateIndexFile();
  }
  // Verify and repair go by the fields themselves: a damaged BLOB field
  // count must neither hide the BLOB file from them (every chain would look
  // out of range) nor make them look for one the table does not have.
  if (DoHeaderChecks ? HasBlobs() : DefinesBlobFields()) {
    FBlobFile->BlobBlockSize = FDataFile->BlobBlockSize();
    FBlobFile->OpenFile();
  }
  const TEngineFile* files[] = {FDataFile.get(), FIndexFile.get(), FBlobFile.get()};
  for (const TEngineFile* file : files) {
    if (!file->IsOpen) continue;
    if (file->ReadOnly) ReadOnly = true;
    if (file->MarkedReadOnly) {
      MarkedReadOnly = true;
      ReadOnly = true;
    }
  }
  DataTableLocks = nullptr;
  if (!Exclusive && !MarkedReadOnly && DataDirectory.Locks != nullptr)
    DataTableLocks = DataDirectory.Locks->AddDataTable(TableName);
  // A flush cut short is undone before anything of the table is read.
  RecoverJournalAtOpen();
  if (DataTableLocks != nullptr && DataTableLocks->ReadLock()) {
    TUnlockGuard unlock([&] { DataTableLocks->ReadUnlock(); });
    ReadHeaders();
    if (DoHeaderChecks) CheckHeaders();
    unlock.Release();
  } else {
    ReadHeaders();
    if (DoHeaderChecks) CheckHeaders();
  }
  close_again.Dismiss();
}

void TDataTable::CloseTable(bool FreeIfTemporary, bool SystemOpen) {
  if (!IsOpen) return;
  if (!SystemOpen) DecUseCount();
  if (InTransaction || UseCount > 0 ||
      (DataDirectory.KeepTablesOpen && !SystemOpen && !Exclusive))
    return;
  // Every step runs even when one before it failed: the files are closed
  // and the locks given back whatever happens, and the first failure is
  // raised at the end.
  std::exception_ptr failure;
  if (Exclusive && !ReadOnly) {
    if (Temporary && FreeIfTemporary)
      AttemptStep(failure, [&] { FreeBuffers({.AdjustBuffers = true}); });
    else
      AttemptStep(failure, [&] { FlushBuffers({.AdjustBuffers = true}); });
  }
  if (!failure && MayKeep()) {
    ReleaseLocks(failure);
    if (!failure && KeepFiles()) return;
    CloseOwnFiles(failure);
  } else {
    ReleaseLocksAndCloseFiles(failure);
  }
  RethrowFirst(failure);
}

void TDataTable::ReleaseLocksAndCloseFiles(std::exception_ptr& Failure) {
  ReleaseLocks(Failure);
  CloseOwnFiles(Failure);
}

void TDataTable::CloseOwnFiles(std::exception_ptr& Failure) {
  if (FIndexFile->IsOpen) AttemptStep(Failure, [&] { FIndexFile->CloseFile(); });
  if (FBlobFile->IsOpen) AttemptStep(Failure, [&] { FBlobFile->CloseFile(); });
  if (FDataFile->IsOpen) AttemptStep(Failure, [&] { FDataFile->CloseFile(); });
  // The journal file stays: another process may be inside a flush, and
  // one that counts is for the next open to roll back.
  AttemptStep(Failure, [&] { FJournal.Close(); });
  DataTableLocks = nullptr;
  MissingIndex = false;
  WrittenTo = false;
  IsOpen = false;
}

void TDataTable::ReleaseLocks(std::exception_ptr& Failure) {
  AttemptStep(Failure, [&] { UnlockAll(false); });
  UnlockAllSemaphores();
  // A lock whose release failed goes with the file handle. The table lock
  // is dropped before the lock-file locks, which are skipped while it is
  // held, so a refused release of it does not keep them.
  RecordLocks.ClearBits();
  TransactionRecordLocks.ClearBits();
  TableLock = false;
  TransactionTableLock = false;
  AttemptStep(Failure, [&] { ReadUnlockTable(); });
  AttemptStep(Failure, [&] { WriteUnlockTable(); });
}

void TDataTable::CreateTable(const TTableSettings& Settings) {
  IncUseCount();
  IsOpen = true;
  // Only the files this call made are removed when it fails: a file of the
  // same name that could not be made belongs to someone else.
  bool made_data = false, made_index = false, made_blob = false;
  TScopeGuard remove_again([&] {
    // The failure under way is the one raised; every file is still tried.
    std::exception_ptr ignored;
    const std::pair<TBufferedFile*, bool> files[] = {
        {FDataFile.get(), made_data}, {FIndexFile.get(), made_index}, {FBlobFile.get(), made_blob}};
    for (const auto& entry : files) {
      TBufferedFile* file = entry.first;  // a lambda may not capture a binding (clang 14)
      if (file->IsOpen) AttemptStep(ignored, [&] { file->CloseFile(); });
      if (entry.second) AttemptStep(ignored, [&] { file->DeleteFile(); });
    }
    DecUseCount();
    WrittenTo = false;
    IsOpen = false;
  });
  AssignTableParams(Temporary);
  FDataFile->CreateFile();
  made_data = true;
  // A journal left beside a table of this name that is gone would be
  // taken for the new table's.
  if (!DataDirectory.InMemory() && !Temporary) FJournal.DeleteFile();
  TMD5Digest digest;
  if (Settings.Encrypted) {
    DataSession()->AddPassword(Settings.Password);
    digest = GetDigestForPassword(Settings.Password);
  }
  TDataFile& data = *FDataFile;
  data.UpdateHeader(Settings.LocaleID, Settings.UserMajorVersion,
                    Settings.UserMinorVersion, Settings.Encrypted, digest,
                    Settings.Description, Settings.IndexPageSize, Settings.BlobBlockSize,
                    Settings.LastAutoIncID == -1 ? 0 : Settings.LastAutoIncID);
  data.SetupFieldDefinitions(Settings.FieldDefinitions);
  data.WriteHeader(true);
  // A temporary table is its maker's alone and mostly dropped unflushed.
  if (Temporary)
    data.DeferFieldDefinitions();
  else
    data.WriteFieldDefinitions();
  data.InitializeBuffers();

  TIndexFile& index = *FIndexFile;
  index.CreateFile();
  made_index = true;
  const std::vector<TIndexDefinition>& slots = Settings.IndexDefinitions;
  index.AddPrimaryIndex(!slots.empty() ? slots[0] : MakeAutoPrimaryIndexDefinition());
  for (int32_t n = 1; n <= Settings.SecondaryIndexCount; ++n) {
    if (static_cast<size_t>(n) >= slots.size()) RaiseError(KORMEL_INDEXLIMIT);
    index.AddSecondaryIndex(slots[static_cast<size_t>(n)]);
  }
  index.SetIndexDefinition(kTextIndexPos, slots.size() > static_cast<size_t>(kTextIndexPos)
                                              ? slots[kTextIndexPos]
                                              : MakeTextIndexDefinition());
  index.WriteHeader(true);
  // A temporary table is its maker's alone and mostly dropped unflushed.
  if (Temporary)
    index.DeferIndexDefinitions();
  else
    index.WriteIndexDefinitions(true);
  index.InitializeBuffers();

  if (HasBlobs()) {
    FBlobFile->BlobBlockSize = data.BlobBlockSize();
    FBlobFile->CreateFile();
    made_blob = true;
    FBlobFile->WriteHeader(true);
    FBlobFile->InitializeBuffers();
  }
  remove_again.Dismiss();
}

void TDataTable::DeleteTable() {
  AssignTableParams(true);
  FDataFile->DeleteFile();
  // Nothing is left for the journal to bring back.
  if (!DataDirectory.InMemory() && !Temporary) FJournal.DeleteFile();
  // A table whose index file went missing opens without it; it deletes
  // without it too.
  if (FIndexFile->Exists()) FIndexFile->DeleteFile();
  if (FBlobFile->Exists()) FBlobFile->DeleteFile();
}

void TDataTable::RenameTable(TDataDirectory& NewDataDirectory, const std::string& NewTableName,
                             bool BackupExtensions) {
  AssignTableParams(true);
  // The journal names no files: one that counts, beside another name or
  // a backup, would be taken for that table's. It is rolled back first; a
  // clear one is left where it is.
  SettleJournal();
  TDataEngine& engine = Engine();
  // Named as the folder lists it and a cursor looks for it, so that the
  // renamed table is found under its new name.
  const std::string base = NewDataDirectory.Directory +
                           NormalizeTableName(TrimText(NewTableName), engine.DataExtension);
  struct Move {
    TEngineFile* File;
    std::string Target;
    std::string Source;
    bool Done;
  };
  Move moves[] = {
      {FDataFile.get(),
       base + (BackupExtensions ? engine.DataBackupExtension : engine.DataExtension), {}, false},
      {FIndexFile.get(),
       base + (BackupExtensions ? engine.IndexBackupExtension : engine.IndexExtension), {}, false},
      {FBlobFile.get(),
       base + (BackupExtensions ? engine.BlobBackupExtension : engine.BlobExtension), {}, false},
  };
  TFileRegistry& files = engine.Files();
  const bool target_memory = NewDataDirectory.InMemory();
  // Backups of the target name are replaced, also one of a kind this table
  // lacks, which would be taken for part of the new backup; a table without
  // a data file makes no backup and replaces none.
  if (BackupExtensions && FDataFile->Exists()) {
    for (const Move& move : moves) {
      if (!files.FileExists(move.Target, target_memory)) continue;
      const int32_t result = files.DeleteFile(move.Target, target_memory);
      if (result < 0) RaiseError(static_cast<uint16_t>(-result));
    }
  }
  // The three files move together: when one cannot, the ones already moved
  // go back, so the table is never split between two names.
  TScopeGuard move_back([&] {
    std::exception_ptr ignored;  // the failed move's error is the one raised
    for (Move& move : moves)
      if (move.Done) AttemptStep(ignored, [&] { move.File->RenameFile(move.Source); });
  });
  for (Move& move : moves) {
    if (!move.File->Exists()) continue;
    move.Source = move.File->FileName;
    move.File->RenameFile(move.Target);
    move.Done = true;
  }
  move_back.Dismiss();
}

void TDataTable::EmptyTable() {
  ClearHeaders();
  FreeBuffers({.AdjustBuffers = true, .KeepMemory = true});
}

void TDataTable::EmptyPrivateTable() {
  TBufferedFile* files[] = {FDataFile.get(), FIndexFile.get(), FBlobFile.get()};
  for (TBufferedFile* file : files) file->KeepLengthOnClear = true;
  TScopeGuard back([&] {
    for (TBufferedFile* file : files) file->KeepLengthOnClear = false;
  });
  EmptyTable();
}

void TDataTable::EmptyIndex() {
  FIndexFile->ClearHeader();
  FIndexFile->FreeBuffers();
}

void TDataTable::InternalBackupIndex(TDataDirectory& TempDataDirectory) {
  FlushBuffers({});
  FIndexFile->CopyToFile(TempDataDirectory.Directory + TableName + Engine().IndexBackupExtension,
                         0, 0, nullptr, 0);
}

void TDataTable::InternalRestoreIndex(TDataDirectory& TempDataDirectory, bool RemoveOnly,
                                      bool RemoveBackup) {
  TDataEngine& engine = Engine();
  const std::string backup = TempDataDirectory.Directory + TableName + engine.IndexBackupExtension;
  const bool backup_memory = TempDataDirectory.InMemory();
  TFileRegistry& files = engine.Files();
  if (!RemoveOnly) FIndexFile->CopyFromFile(backup, 0, nullptr, 0);
  if (RemoveBackup) {
    if (files.FileExists(backup, backup_memory)) {
      const int32_t result = files.DeleteFile(backup, backup_memory);
      if (result < 0) RaiseError(static_cast<uint16_t>(-result));
    }
    return;
  }
  // Another folder object of the table's own folder (the same storage and
  // path) leaves the backup where it belongs already.
  const bool own_folder = backup_memory == DataDirectory.InMemory() &&
                          CompareNamesText(TrimText(TempDataDirectory.Directory),
                                           TrimText(DataDirectory.Directory)) == 0;
  if (own_folder) return;
  TEngineFile source(files);
  source.FileName = backup;
  source.InMemory = backup_memory;
  source.Exclusive = true;
  source.OpenFile();
  // The backup is the only copy of the index as it was: it is deleted only
  // once it has reached the table's folder.
  TScopeGuard close_source([&] { source.CloseFile(); });
  source.CopyToFile(DataDirectory.Directory + TableName + engine.IndexBackupExtension, 0, 0,
                    nullptr, 0);
  close_source.Release();
  source.DeleteFile();
}

// ---- Headers ----

void TDataTable::ReadHeaders() {
  FDataFile->ReadHeader();
  FIndexFile->ReadHeader();
  if (HasBlobs() && FBlobFile->IsOpen) FBlobFile->ReadHeader();
}

void TDataTable::CheckHeaders() {
  FDataFile->CheckHeader();
  if (!MissingIndex) FIndexFile->CheckHeader();
  if (HasBlobs() && FBlobFile->IsOpen) FBlobFile->CheckHeader();
}

bool TDataTable::DefinesBlobFields() const {
  for (const TFieldDefinition& field : FDataFile->FieldDefinitions())
    if (field.DataType == dtBlob) return true;
  return false;
}

void TDataTable::RefuseDoubtfulLayout() const {
  // A field count cut short: the definitions go on past it, numbered in
  // turn, and with them the record length and the file's size agree.
  const std::vector<TFieldDefinition>& fields = FDataFile->FieldDefinitions();
  const int64_t size = FDataFile->GetSize();
  const uint16_t stored = FDataFile->FieldCount();
  const int32_t record_length = FDataFile->IOBlockSize();
  // Enciphered definitions are deciphered only as a whole: not looked into.
  if (record_length > 0 && !FDataFile->Encrypted()) {
    std::vector<TFieldDefinition> found(fields.begin(), fields.end());
    std::vector<uint8_t> image(kFieldDefinitionSize);
    while (found.size() < kMaxFieldCount &&
           DataHeaderSize(static_cast<int64_t>(found.size()) + 1) <= size) {
      FDataFile->ReadAt(DataHeaderSize(static_cast<int64_t>(found.size())), image.data(),
                        static_cast<int32_t>(image.size()));
      TFieldDefinition field = DecodeFieldDefinition(image.data());
      if (field.FieldNum != found.size() + 1) break;
      SetFieldDataSize(field);
      found.push_back(field);
    }
    const int64_t header = DataHeaderSize(static_cast<int64_t>(found.size()));
    if (found.size() > stored && CalcRecordLength(found) == static_cast<uint32_t>(record_length) &&
        (size - header) % record_length == 0)
      RaiseError(KORMEL_HEADERCORRUPT);
  }
  // A BLOB block size other than the one the BLOB file was written with:
  // the file's size is a whole number of its header's blocks of another
  // size, and not of the data header's.
  if (!FBlobFile->IsOpen || FBlobFile->LostHeaderCode() != 0) return;
  const int64_t blocks = int64_t{FBlobFile->Header().NextEndingBlock} - 1;
  const int64_t body = FBlobFile->GetSize() - static_cast<int64_t>(kBlobHeaderSize);
  if (blocks < 1 || body <= 0 || body == blocks * FBlobFile->BlobBlockSize) return;
  if (body % blocks == 0 && body / blocks <= std::numeric_limits<int32_t>::max() &&
      IsValidBlobBlockSize(static_cast<int32_t>(body / blocks)))
    RaiseError(KORMEL_HEADERCORRUPT);
}

void TDataTable::RaiseIfHeaderLost() const {
  if (FIndexFile->IsOpen && FIndexFile->LostHeaderCode() != 0)
    RaiseError(FIndexFile->LostHeaderCode());
  if (FBlobFile->IsOpen && FBlobFile->LostHeaderCode() != 0)
    RaiseError(FBlobFile->LostHeaderCode());
}

void TDataTable::RepairHeaders(TBlockRequester* DataCursor, bool VerifyOnly, bool& DataValid,
                               bool& IndexValid, bool& BlobValid) {
  RefuseDoubtfulLayout();
  const int32_t locale = FDataFile->LocaleID();
  const bool locale_lost = locale != 0 && !IsLocaleIdInstalled(static_cast<uint32_t>(locale));
  DataValid = FDataFile->RepairHeader(DataCursor, VerifyOnly);
  IndexValid = FIndexFile->RepairHeader(DataCursor, VerifyOnly) && !locale_lost;
  BlobValid = HasBlobs() && FBlobFile->IsOpen ? FBlobFile->RepairHeader(DataCursor, VerifyOnly)
                                              : true;
}

void TDataTable::ClearHeaders() {
  if (FDataFile->IsOpen) FDataFile->ClearHeader();
  if (FIndexFile->IsOpen) FIndexFile->ClearHeader();
  if (HasBlobs() && FBlobFile->IsOpen) FBlobFile->ClearHeader();
}

void TDataTable::ClearIndexHeader() { FIndexFile->ClearHeader(); }

void TDataTable::UpdateDataHeader(const TTableSettings& Settings) {
  const TMD5Digest digest =
      Settings.Encrypted ? GetDigestForPassword(Settings.Password) : TMD5Digest{};
  FDataFile->UpdateHeader(Settings.LocaleID, Settings.UserMajorVersion, Settings.UserMinorVersion,
                          Settings.Encrypted, digest, Settings.Description,
                          Settings.IndexPageSize, Settings.BlobBlockSize, Settings.LastAutoIncID);
}

void TDataTable::GetBlobHeader(TBlobHeader& Header) const {
  if (HasBlobs()) FBlobFile->GetHeader(Header);
}

// ---- Buffers ----

bool TDataTable::FlushFile(TBufferedFile& File, bool ForceHeader,
                           const TTableFlushOptions& Options) {
  const bool AdjustBuffers = Options.AdjustBuffers;
  const bool ForceOSFlush = Options.ForceOSFlush;
  const bool blocks = File.FlushBuffers(false);
  const bool header = File.WriteHeader(ForceHeader || blocks);
  bool definitions = false;
  if (&File == FDataFile.get())
    definitions = FDataFile->WriteFieldDefinitions();
  else if (&File == FIndexFile.get())
    definitions = FIndexFile->WriteIndexDefinitions(false);
  if ((blocks || header || definitions) && (ForceOSFlush || ForceBufferFlush())) File.Flush();
  if (AdjustBuffers) File.AdjustBuffers();
  return header;
}

void TDataTable::FlushBuffers(const TTableFlushOptions& Options) {
  const bool ForceDataHeader = Options.ForceDataHeader;
  const bool ForceIndexHeader = Options.ForceIndexHeader;
  const bool ForceBlobHeader = Options.ForceBlobHeader;
  const bool ForceOSFlush = Options.ForceOSFlush;
  if (ReadOnly) return;
  if (InTransaction) {
    UpdateHeaderStamps(
        {.Data = ForceDataHeader, .Index = ForceIndexHeader, .Blob = ForceBlobHeader});
    return;
  }
  bool data_header = false;
  bool other_header = false;
  // A table lock keeps other writers out but not the lock-file write lock
  // a rollback relies on: a flush under it that no post's write lock
  // covers takes that lock for itself.
  const bool journaled = FJournal.Enabled() && FDataFile->IsOpen;
  const bool take_write = journaled && TableLock && DataTableLocks != nullptr &&
                          !DataTableLocks->Holds(lsWriteLocked);
  if (take_write) DataTableLocks->WriteLock(false);
  TUnlockGuard write_unlock([&] {
    if (take_write) DataTableLocks->WriteUnlock(false);
  });
  // A flush that fails keeps no file of its own open, and no copy of what
  // it wrote: a header write that failed leaves the stamp in memory one
  // ahead of the file's, a rollback by another session can move the file's
  // stamp to that same value, and the change detection then finds nothing
  // to drop, though the rollback gave back other bytes.
  TScopeGuard release_journal([&] {
    for (TBufferedFile* file : {static_cast<TBufferedFile*>(FDataFile.get()),
                                static_cast<TBufferedFile*>(FIndexFile.get()),
                                static_cast<TBufferedFile*>(FBlobFile.get())})
      file->AbandonStaged();
    ForgetWrittenBytes();
    if (journaled) FJournal.ReleaseHandle();
  });
  std::optional<TTableJournal::TFlushWindow> window;
  if (journaled) {
    window.emplace(FJournal);
    FJournal.SetSync(ForceOSFlush || ForceBufferFlush());
    FJournal.ConfirmEpoch();
    ReclaimJournal();
    JournalFlush(Options);
  }
  if (FDataFile->IsOpen) data_header = FlushFile(*FDataFile, ForceDataHeader, Options);
  if (FIndexFile->IsOpen) other_header |= FlushFile(*FIndexFile, ForceIndexHeader, Options);
  if (FBlobFile->IsOpen && HasBlobs())
    other_header |= FlushFile(*FBlobFile, ForceBlobHeader, Options);
  // Other processes look only at the data header's stamp.
  if (FDataFile->IsOpen && !data_header && other_header) {
    FDataFile->WriteHeader(true);
    if (ForceOSFlush || ForceBufferFlush()) FDataFile->Flush();
  }
  // Everything is written: the journal stops counting. A flush that
  // failed leaves it counting, for the next writer to roll back.
  if (journaled) FJournal.Clear();
  give_up_cache_ = false;
  release_journal.Dismiss();
  write_unlock.Release();
}

void TDataTable::ReclaimJournal() {
  // This flush's first batch would write over a journal that still counts.
  // Under the write lock no live writer is inside a flush, so it is a dead
  // writer's (a commit under locks that did not look for one): its files
  // are given back first, and what this object kept of its own last writes
  // no longer answers for them.
  if (FJournal.EpochWritten() || !WriteLockHeld() || JournalSeenClear() || !FJournal.Pending())
    return;
  RollBackJournal();
  ForgetWrittenBytes();
}

bool TDataTable::JournalSeenClear() const {
  // Taking the write lock read the journal, and a flush of this object
  // that wrote a batch under this hold either cleared it or is still
  // counted by the epoch it carries on.
  return DataTableLocks != nullptr && journal_clear_hold_ != 0 &&
         DataTableLocks->Holds(lsWriteLocked) &&
         journal_clear_hold_ == DataTableLocks->WriteHold();
}

void TDataTable::ForgetWrittenBytes() {
  for (TBufferedFile* file : {static_cast<TBufferedFile*>(FDataFile.get()),
                              static_cast<TBufferedFile*>(FIndexFile.get()),
                              static_cast<TBufferedFile*>(FBlobFile.get())})
    file->ForgetWrittenBytes();
}

void TDataTable::JournalFlush(const TTableFlushOptions& Options) {
  struct TFlushed {
    TBufferedFile* File;
    bool ForceHeader;
    int64_t HeaderBytes;
  };
  const TFlushed files[] = {
      {FDataFile.get(), Options.ForceDataHeader, static_cast<int64_t>(kDataHeaderSize)},
      {FIndexFile.get(), Options.ForceIndexHeader, static_cast<int64_t>(kIndexHeaderSize)},
      {FBlobFile.get(), Options.ForceBlobHeader, static_cast<int64_t>(kBlobHeaderSize)},
  };
  bool any = false;
  for (int32_t kind = 0; kind < TTableJournal::kFileKinds; ++kind) {
    const TFlushed& f = files[kind];
    if (!f.File->IsOpen || (f.File == FBlobFile.get() && !HasBlobs())) continue;
    if (!f.File->HasDirtyBlocks() && !f.ForceHeader) continue;
    any = true;
    f.File->StageFlush();
    FJournal.Cover(kind, 0, f.HeaderBytes);
  }
  // Every flush that writes writes the data header.
  if (any) FJournal.Cover(0, 0, static_cast<int64_t>(kDataHeaderSize));
  FJournal.WriteCovered();
}

void TDataTable::FreeBuffers(const TFreeBuffersOptions& Options) {
  TBufferedFile* files[] = {FDataFile.get(), FIndexFile.get(), FBlobFile.get()};
  for (TBufferedFile* file : files) {
    if (!file->IsOpen || (file == FBlobFile.get() && !HasBlobs())) continue;
    file->FreeBuffers(Options.KeepMemory);
    if (Options.AdjustBuffers) file->AdjustBuffers();
    if (Options.ReadHeaders) file->ReadHeader();
    if (Options.ReadIndexes && file == FIndexFile.get()) FIndexFile->ReadIndexDefinitions();
  }
}

void TDataTable::FlushOSBuffers() {
  if (ReadOnly || ForceBufferFlush()) return;
  TBufferedFile* files[] = {FDataFile.get(), FIndexFile.get(), FBlobFile.get()};
  for (TBufferedFile* file : files)
    if (file->IsOpen) file->Flush();
}

// ---- Records, pages and blocks ----

bool TDataTable::GetRecord(TBlockRequester* DataCursor, int32_t RecordNum, bool ReadAhead,
                           uint8_t Direction, TRecord*& RecordToGet) {
  TBuffer* buffer = nullptr;
  const bool got = FDataFile->GetBuffer(DataCursor, 0, RecordNum, ReadAhead, Direction, buffer);
  RecordToGet = static_cast<TRecord*>(buffer);
  return got;
}

std::unique_ptr<TRecord> TDataTable::CreateRecord() {
  auto record = std::make_unique<TRecord>(FDataFile.get());
  record->Initialize(0);
  return record;
}

bool TDataTable::GetPage(TBlockRequester* DataCursor, int32_t DefinitionPos, int32_t PageNum,
                         TPage*& PageToGet) {
  TBuffer* buffer = nullptr;
  const bool got =
      FIndexFile->GetBuffer(DataCursor, DefinitionPos, PageNum, false, kDirectionNone, buffer);
  PageToGet = static_cast<TPage*>(buffer);
  return got;
}

std::unique_ptr<TPage> TDataTable::CreatePage(int32_t IndexPos) {
  auto page = std::make_unique<TPage>(FIndexFile.get());
  page->Initialize(IndexPos);
  return page;
}

bool TDataTable::GetBlock(TBlockRequester* DataCursor, int32_t BlockNum, bool ReadAhead,
                          uint8_t Direction, TBlock*& BlockToGet) {
  TBuffer* buffer = nullptr;
  const bool got = FBlobFile->GetBuffer(DataCursor, 0, BlockNum, ReadAhead, Direction, buffer);
  BlockToGet = static_cast<TBlock*>(buffer);
  return got;
}

int64_t TDataTable::CacheRoomBytes() {
  if (Temporary && Exclusive) return -1;
  const TDataEngine& engine = *GetDataEngine();
  int64_t room = 0;
  auto leave = [&](TBufferedFile& File, int64_t Budget) {
    const int64_t limit = std::max(File.GetMaxBuffers(), 1);
    room += Budget - Budget * File.BufferCount() / limit - File.SpillBytes();
  };
  leave(*FDataFile, engine.MaxDataBufferSize);
  leave(*FIndexFile, engine.MaxIndexBufferSize);
  if (HasBlobs()) leave(*FBlobFile, engine.MaxBlobBufferSize);
  return std::max<int64_t>(room, 0);
}

}  // namespace kormel
