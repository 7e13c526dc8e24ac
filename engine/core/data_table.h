// TDataTable: one open table of one database folder object, shared by every
// cursor of that folder that opens it. It owns the table's data, index and
// BLOB file objects with their block caches, keeps the headers in memory and
// writes them when it flushes, takes the record, table and semaphore locks
// in the data file, detects changes made by other writers through the data
// header's update stamp, runs the table's part of folder transactions, and
// enciphers the buffers of an encrypted table.
//
// Invariants:
//  - Every flush that writes any of the three files writes the data header
//    too, so the data header's UpdateStamp moves with every change of the
//    table; other processes compare only that stamp.
//  - Inside a transaction nothing is written: dirty blocks stay in the
//    caches and the releases of record and table locks are deferred until
//    the transaction ends.
//  - In an encrypted table every buffer except the data header is enciphered
//    on disk and held plain in memory.
//  - A flush is all or nothing for whoever reads the table after it: what
//    it overwrites is in the table's journal first (table_journal.h), and a
//    journal that still counts is rolled back before the table is read or
//    written again (at the open, the read and write locks, a transaction's
//    start, the table lock) and is never written over (a flush that finds
//    one rolls it back first), only where no live writer can be inside a
//    flush: under the exclusive open, or under the table's write lock in
//    the folder's lock file, which every flush of a shared table holds (a
//    post, a commit, and a flush under a table lock, which takes it for the
//    flush). A table in memory, a temporary or a read-only one has no
//    journal.
//  - Outside a transaction, nothing is written to a shared table without
//    its transaction byte, under the table lock too: a transaction of
//    another process that includes the table keeps every such write out
//    until it ends, and its commit never writes over one.
//
// A table belongs to one folder object and is used on its thread; it takes
// no lock of its own. Two folder objects of one process that open the same
// table have separate objects and meet only through the operating-system
// locks.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "engine/core/blob_file.h"
#include "engine/core/data_file.h"
#include "engine/core/data_session.h"
#include "engine/core/index_file.h"
#include "engine/core/shared_table.h"
#include "engine/core/table_context.h"
#include "engine/core/table_journal.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/records_bitmap.h"

namespace kormel {

// A cursor that keeps a log of what a header verify or repair finds
// implements this besides TBlockRequester; the findings of a repair run on
// its behalf reach it here (and are dropped for any other cursor).
class TRepairLogTarget {
 public:
  virtual ~TRepairLogTarget() = default;
  virtual void DoLog(const std::string& Line) = 0;
};

// Which of a table's headers UpdateHeaderStamps advances; {} for none.
struct THeaderStamps {
  bool Data = false;
  bool Index = false;
  bool Blob = false;
};

// What a drop of a table's cached buffers does besides (all off by default).
struct TFreeBuffersOptions {
  // Trim the files' buffer caches to their configured sizes.
  bool AdjustBuffers = false;
  // Read the headers again, and the index definitions.
  bool ReadHeaders = false;
  bool ReadIndexes = false;
  // The files were just emptied to be filled again: keep the buffers'
  // memory (see TBufferedFile::FreeBuffers).
  bool KeepMemory = false;
};

class TDataTable : public TSharedTable {
 public:
  // Makes the three file objects; no file is touched.
  explicit TDataTable(TDataDirectory& Owner);
  // Closes the table as its last user would (a temporary table is
  // discarded); a failure of that close is swallowed.
  ~TDataTable() override;

  // The folder's factory of table objects.
  static std::unique_ptr<TSharedTable> Make(TDataDirectory& Owner);
  // Makes every folder of the process use TDataTable.
  static void Install();

  TDataSession* DataSession() const;
  std::string ProperDataDirectoryName() const;
  // What the file objects see of the table.
  TTableContext* Context() { return &FContext; }

  // ---- State ----
  // Since the open a header was written, a stamp advanced or a file emptied.
  bool WrittenTo = false;
  // The index file was missing, or too short to hold its header and
  // definitions, at this open and was made anew (a whole file that fails to
  // read fails the open instead).
  bool MissingIndex = false;
  TRecordsBitmap RecordLocks;
  TRecordsBitmap TransactionRecordLocks;
  // Records held in one of the two sets above whose lock byte is not taken
  // yet (see DeferRecordLockBytes).
  TRecordsBitmap UntakenRecordLocks;
  TRecordsBitmap SemaphoreLocks;
  bool TableLock = false;
  bool TransactionTableLock = false;
  // The password the table was opened or created with (empty when plain).
  TDataPassword DataPassword;
  // Tries of lock bytes of the data file (record, table, semaphore) made
  // by this object, for callers that must know how often a lock was tried.
  uint64_t LockAttempts = 0;

  TDataFile& DataFile() { return *FDataFile; }
  TIndexFile& IndexFile() { return *FIndexFile; }
  TBlobFile& BlobFile() { return *FBlobFile; }
  TTableJournal& Journal() { return FJournal; }

  // What work done for the table beside its caches (a sorted key build)
  // may still take within the table's budget: the engine's budgets of its
  // files (the BLOB file's only with BLOB fields) less what the caches
  // hold of them and the transaction's spill bookkeeping, 0 when they hold
  // it all. A cache holds its budget in proportion to its buffers against
  // the limit the budget gave it (each buffer counted at the cost the limit
  // was worked out with, without a walk over hundreds of thousands of
  // them). -1 for a table that keeps its blocks in memory: they are held
  // past every budget, and nothing is left to go by.
  int64_t CacheRoomBytes();

  // ---- Life and files ----
  // File names from the folder, TableName and the kinds' extensions; the
  // files take the table's Exclusive and ReadOnly flags.
  void AssignTableParams(bool UseTemporaryFlag);
  void OpenTable(bool SystemOpen, bool DoHeaderChecks) override;
  // Completes the close even when the flush or an unlock fails, and raises
  // the first failure afterwards.
  void CloseTable(bool FreeIfTemporary, bool SystemOpen) override;
  // Deletes on failure only the files this call made.
  void CreateTable(const TTableSettings& Settings) override;
  void DeleteTable() override;
  // All three files move or none: a failed rename moves the earlier files
  // back.
  void RenameTable(TDataDirectory& NewDataDirectory, const std::string& NewTableName,
                   bool BackupExtensions) override;
  // ---- Kept between opens (data_table_keep.cpp) ----
  // The last close of a shared table on disk that changed nothing unsaved
  // keeps its files open and its caches, giving back every lock and share
  // mode another process could notice. The next open resumes it only when
  // the names still name the kept files, every share lock is had again, and
  // the data header read shows the counters and stamps that were kept;
  // otherwise the table is opened afresh.
  bool IsKept() const override { return kept_; }
  bool ResumeKept(bool DoHeaderChecks) override;
  // A spare result's files stay in the process and small: at most this
  // many bytes each.
  static constexpr int64_t kMaxSpareFileBytes = 64 * 1024;
  bool MakeSpare() override;
  void EmptyTable();
  // EmptyTable of a table no one else can see (a statement's temporary
  // result, open exclusively, deleted when closed): its files keep their
  // length, which saves cutting them at each emptying.
  void EmptyPrivateTable();
  void EmptyIndex();
  void InternalBackupIndex(TDataDirectory& TempDataDirectory);
  // The backup is deleted only after it was copied where it belongs.
  void InternalRestoreIndex(TDataDirectory& TempDataDirectory, bool RemoveOnly, bool RemoveBackup);

  // ---- Headers ----
  void ReadHeaders();
  void CheckHeaders();
  // Raises the error of an index or BLOB header that was accepted lost at
  // an open for verify and repair: any other use of the table is refused
  // as an ordinary open refuses it.
  void RaiseIfHeaderLost() const;
  // Before anything is found or fixed, raises 8961 when the data header's
  // field count or BLOB block size is in doubt: the definitions go on past
  // the count and agree with the record length and the file's size, or the
  // BLOB file's size is a whole number of its header's blocks of another
  // valid size and not of the stated one. A repair by the stated values
  // would cut records or BLOB blocks that are whole; the files are left as
  // they are.
  //
  // A data header whose locale is not installed makes the indexes count as
  // invalid too: their keys were made under a collation the repair cannot
  // use, and the repaired header falls back to the bytewise one.
  void RepairHeaders(TBlockRequester* DataCursor, bool VerifyOnly, bool& DataValid,
                     bool& IndexValid, bool& BlobValid);
  void ClearHeaders();
  void ClearIndexHeader();
  // The header settings of Settings (locale, user versions, encryption and
  // password digest, description, page and block sizes, last auto-increment
  // value); its definitions are not looked at.
  void UpdateDataHeader(const TTableSettings& Settings);
  void GetDataHeader(TDataHeader& Header) const { FDataFile->GetHeader(Header); }
  void GetIndexHeader(TIndexHeader& Header) const { FIndexFile->GetHeader(Header); }
  // Header left untouched without BLOB fields.
  void GetBlobHeader(TBlobHeader& Header) const;

  // ---- Buffers ----
  void FlushBuffers(const TTableFlushOptions& Options) override;
  void FreeBuffers(const TFreeBuffersOptions& Options);
  void FlushOSBuffers();
  void UpdateHeaderStamps(const THeaderStamps& Headers);

  // ---- Records, pages and blocks for the cursors ----
  bool GetRecord(TBlockRequester* DataCursor, int32_t RecordNum, bool ReadAhead,
                 uint8_t Direction, TRecord*& RecordToGet);
  void PutRecord(TRecord* RecordToRelease) { FDataFile->PutBuffer(RecordToRelease); }
  std::unique_ptr<TRecord> CreateRecord();
  bool GetPage(TBlockRequester* DataCursor, int32_t DefinitionPos, int32_t PageNum,
               TPage*& PageToGet);
  void PutPage(TPage* PageToRelease) { FIndexFile->PutBuffer(PageToRelease); }
  std::unique_ptr<TPage> CreatePage(int32_t IndexPos);
  bool GetBlock(TBlockRequester* DataCursor, int32_t BlockNum, bool ReadAhead, uint8_t Direction,
                TBlock*& BlockToGet);
  void PutBlock(TBlock* BlockToRelease) { FBlobFile->PutBuffer(BlockToRelease); }

  // ---- Data header counters ----
  int32_t RecordCount() const { return FDataFile->RecordCount(); }
  void SetRecordCount(int32_t Value) { FDataFile->SetRecordCount(Value); }
  void IncRecordCount() { FDataFile->IncRecordCount(); }
  void DecRecordCount() { FDataFile->DecRecordCount(); }
  int32_t GetLastRecordID() const { return FDataFile->GetLastRecordID(); }
  void SetLastRecordID(int32_t Value) { FDataFile->SetLastRecordID(Value); }
  int32_t GetNextRecordID() { return FDataFile->GetNextRecordID(); }
  int32_t GetLastAutoIncID() const { return FDataFile->GetLastAutoIncID(); }
  void SetLastAutoIncID(int32_t Value) { FDataFile->SetLastAutoIncID(Value); }
  int32_t GetLastBlobSignature() const { return FDataFile->GetLastBlobSignature(); }
  void SetLastBlobSignature(int32_t Value) { FDataFile->SetLastBlobSignature(Value); }
  int32_t GetNextBlobSignature() { return FDataFile->GetNextBlobSignature(); }
  int32_t GetNextFreeRecordNumber() const { return FDataFile->GetNextFreeRecordNumber(); }
  void SetNextFreeRecordNumber(int32_t Value) { FDataFile->SetNextFreeRecordNumber(Value); }

  // ---- Field definitions ----
  TFieldDefinition* GetFieldDefinitionByPos(int32_t FieldIndex) {
    return FDataFile->GetFieldDefinitionByPos(FieldIndex);
  }
  TFieldDefinition* GetFieldDefinitionByNumber(uint16_t FieldNum) {
    return FDataFile->GetFieldDefinitionByNumber(FieldNum);
  }
  TFieldDefinition* GetFieldDefinitionByName(const std::string& NameOfField) {
    return FDataFile->GetFieldDefinitionByName(NameOfField);
  }
  uint16_t GetFieldNumber(const std::string& NameOfField) {
    return FDataFile->GetFieldNumber(NameOfField);
  }
  void UpdateFieldDefinitionByPos(int32_t FieldIndex, const TFieldDefinition& Buffer) {
    FDataFile->UpdateFieldDefinitionByPos(FieldIndex, Buffer);
  }

  // ---- Index file ----
  const TIndexDefinition& GetIndexDefinition(int32_t CurIndexPos) const {
    return FIndexFile->GetIndexDefinition(CurIndexPos);
  }
  void SetIndexDefinition(int32_t CurIndexPos, const TIndexDefinition& Buffer) {
    FIndexFile->SetIndexDefinition(CurIndexPos, Buffer);
  }
  void UpdateIndexDefinition(int32_t CurIndexPos, const TIndexDefinition& Buffer) {
    FIndexFile->UpdateIndexDefinition(CurIndexPos, Buffer);
  }
  bool IndexExists(const std::string& NewName) const { return FIndexFile->IndexExists(NewName); }
  void AddPrimaryIndex(const TIndexDefinition& NewIndexDefinition) {
    FIndexFile->AddPrimaryIndex(NewIndexDefinition);
  }
  void AddSecondaryIndex(const TIndexDefinition& NewIndexDefinition) {
    FIndexFile->AddSecondaryIndex(NewIndexDefinition);
  }
  void DeleteIndex(int32_t CurIndexPos, bool AdjustIndexDefinitions) {
    FIndexFile->DeleteIndex(CurIndexPos, AdjustIndexDefinitions);
  }
  uint8_t IndexCount() const { return FIndexFile->IndexCount(); }
  void SetIndexCount(uint8_t Value) { FIndexFile->SetIndexCount(Value); }
  bool AutoPrimaryIndex() const { return FIndexFile->AutoPrimaryIndex(); }
  int32_t GetRootPageNumber(int32_t IndexPos) const {
    return FIndexFile->GetRootPageNumber(IndexPos);
  }
  void SetRootPageNumber(int32_t IndexPos, int32_t Value) {
    FIndexFile->SetRootPageNumber(IndexPos, Value);
  }
  int32_t GetDataRootPageNumber(int32_t IndexPos) const {
    return FIndexFile->GetDataRootPageNumber(IndexPos);
  }
  void SetDataRootPageNumber(int32_t IndexPos, int32_t Value) {
    FIndexFile->SetDataRootPageNumber(IndexPos, Value);
  }
  int32_t GetNextFreePageNumber() const { return FIndexFile->GetNextFreePageNumber(); }
  void SetNextFreePageNumber(int32_t Value) { FIndexFile->SetNextFreePageNumber(Value); }

  // ---- BLOB file ----
  int32_t GetNextFreeBlockNumber() const { return FBlobFile->GetNextFreeBlockNumber(); }
  void SetNextFreeBlockNumber(int32_t Value) { FBlobFile->SetNextFreeBlockNumber(Value); }

  // ---- Properties ----
  uint16_t FieldCount() const { return FDataFile->FieldCount(); }
  uint16_t BlobFieldCount() const { return FDataFile->BlobFieldCount(); }
  int32_t RecordSize() const { return FDataFile->BufferSize(); }
  int32_t RecordBufferSize() const { return FDataFile->BufferSize(); }
  int32_t BlobBlockSize() const { return FDataFile->BlobBlockSize(); }
  int32_t IndexPageSize() const { return FDataFile->IndexPageSize(); }
  int32_t BlobBlockBufferSize() const { return FDataFile->BlobBlockSize() - 18; }
  int32_t IndexPageBufferSize() const { return FIndexFile->BufferSize(); }
  int32_t LocaleID() const { return FDataFile->LocaleID(); }
  uint16_t UserMajorVersion() const { return FDataFile->UserMajorVersion(); }
  uint16_t UserMinorVersion() const { return FDataFile->UserMinorVersion(); }
  uint8_t VersionNum() const { return FDataFile->VersionNum(); }
  const std::string& Description() const { return FDataFile->Description(); }
  double LastUpdated() const { return FDataFile->LastUpdated(); }
  bool Encrypted() const { return FDataFile->Encrypted(); }
  const std::string& Password() const { return DataPassword.Password; }
  int32_t LastDataUpdateStamp() const { return FDataFile->LastUpdateStamp(); }
  int32_t LastIndexUpdateStamp() const { return FIndexFile->LastUpdateStamp(); }
  int32_t LastBlobUpdateStamp() const { return HasBlobs() ? FBlobFile->LastUpdateStamp() : 0; }
  int32_t PhysicalRecordsUsed() const { return FDataFile->IOBlocksUsed(); }
  int32_t PhysicalPagesUsed() const { return FIndexFile->IOBlocksUsed(); }
  int32_t PhysicalBlocksUsed() const { return HasBlobs() ? FBlobFile->IOBlocksUsed() : 0; }
  int64_t DataFileSize() const { return FDataFile->FileSize(); }
  int64_t IndexFileSize() const { return FIndexFile->FileSize(); }
  int64_t BlobFileSize() const { return HasBlobs() ? FBlobFile->FileSize() : 0; }
  int32_t DataCacheHits() const { return FDataFile->CacheHits; }
  int32_t DataCacheMisses() const { return FDataFile->CacheMisses; }
  int32_t DataReads() const { return FDataFile->Reads; }
  int32_t DataWrites() const { return FDataFile->Writes; }
  int32_t IndexCacheHits() const { return FIndexFile->CacheHits; }
  int32_t IndexCacheMisses() const { return FIndexFile->CacheMisses; }
  int32_t IndexReads() const { return FIndexFile->Reads; }
  int32_t IndexWrites() const { return FIndexFile->Writes; }
  int32_t BlobCacheHits() const { return FBlobFile->CacheHits; }
  int32_t BlobCacheMisses() const { return FBlobFile->CacheMisses; }
  int32_t BlobReads() const { return FBlobFile->Reads; }
  int32_t BlobWrites() const { return FBlobFile->Writes; }

  // ---- Record, table and semaphore locks (table_locks.cpp) ----
  // True when a change of the table by another writer was detected while
  // the locks were taken. 10258.
  bool LockRecord(int32_t RecordToLock);
  // 10242.
  void UnlockRecord(int32_t RecordToUnlock);
  // TransactionLocks: the releases a transaction deferred; else every
  // record and table lock held. A refused release does not stop the others;
  // the first failure (10242) is raised once all were tried.
  void UnlockAll(bool TransactionLocks);
  // True when a change was detected. 10241.
  bool LockTable();
  // 10242.
  void UnlockTable();
  // Semaphores 1 to SemaphoreLockRange; they never raise.
  bool LockSemaphore(int32_t SemaphoreToLock);
  bool UnlockSemaphore(int32_t SemaphoreToUnlock);
  void UnlockAllSemaphores();
  // Deferred lock bytes. From DeferRecordLockBytes until
  // EndDeferredRecordLockBytes, a record newly locked inside a transaction
  // is held in the bitmaps at once and its lock byte is taken later, with
  // its neighbours in one call: by TakeDeferredRecordLockBytes, at the
  // latest when the transaction commits, before anything is written. Only
  // for a transaction that keeps every other writer out of the table while
  // it lasts, whose caller takes the bytes before any code of its own can
  // see its changes, and that rolls back when a byte can't be had (10258):
  // until the commit writes them, no other holder sees a change, so a
  // byte taken late orders the locks as if it had been taken at once.
  void DeferRecordLockBytes() { defer_lock_bytes_ = true; }
  // 10258 after the retries for a byte still refused; the bytes taken
  // before it stay taken.
  void TakeDeferredRecordLockBytes();
  // Takes what is left and locks at once again.
  void EndDeferredRecordLockBytes();
  bool CheckForRecordLock(int32_t RecordNum) const;
  bool CheckForTransactionRecordLock(int32_t RecordNum) const;
  bool RecordIsLocked(int32_t RecordNum) const;
  bool TableIsLocked() const { return TableLock; }
  // True when no other process can write the table now: this process holds
  // its lock-file write lock or the table lock, or the table takes no
  // lock-file locks at all (exclusive, marked read-only, or a folder
  // without a lock file).
  bool WriteLockHeld() const;
  // The table's lock-file locks; True when a newly taken lock found the
  // table changed. The read lock is not taken under the table lock; the
  // write lock is, with the transaction byte outside a transaction.
  bool ReadLockTable();
  void ReadUnlockTable();
  bool WriteLockTable();
  void WriteUnlockTable();
  // Compares the data header's stamp on disk with the one in memory; when
  // it moved, or the cache was given up, drops every cached block and reads
  // the headers again.
  bool PerformChangeDetection();
  // The cache holds changes that never reached the files and must not
  // reach them later (an undo whose flush failed): the next change
  // detection drops it as after another writer's change. Without that, the
  // header read there (unchanged stamp) would meet blocks the cache still
  // holds past its ends, and a later flush would write them uncounted. A
  // flush that writes everything makes the files hold the cache again.
  void GiveUpCache() { give_up_cache_ = true; }

  // ---- Transactions and encryption (table_transaction.cpp) ----
  void StartTransaction() override;
  void CommitTransaction(bool ForceFlush, bool ReleaseLocks) override;
  void RollbackTransaction() override;
  // In place, with the table's cipher state; nothing for a plain table.
  void Encrypt(uint8_t* Buffer, uint32_t BufferSize);
  void Decrypt(uint8_t* Buffer, uint32_t BufferSize);
  // The header digest of a password (its MD5 digest, enciphered with the
  // cipher keyed by that digest); makes it the table's password. 10498 when
  // the session does not know the password and gives none.
  TMD5Digest GetDigestForPassword(const std::string& Value);
  // Makes the session's password whose header digest is Value the table's.
  // 10498 when there is none and the session gives none.
  void VerifyDigest(const TMD5Digest& Value);
  TDataPassword* CheckForDigest(const TMD5Digest& Value) const;
  TDataPassword* GetDataPassword(const std::string& Value) const;
  bool AskForPassword();

 private:
  class TContext : public TTableContext {
   public:
    explicit TContext(TDataTable& Table) : FTable(Table) {}
    bool InTransaction() const override { return FTable.InTransaction; }
    bool WrittenTo() const override { return FTable.WrittenTo; }
    void SetWrittenTo() override { FTable.WrittenTo = true; }
    bool ForceBufferFlush() const override;
    bool KeepsBlocksInMemory() const override { return FTable.Temporary && FTable.Exclusive; }
    std::string TableName() const override { return FTable.ProperTableName(); }
    std::string ProperDataDirectoryName() const override {
      return FTable.ProperDataDirectoryName();
    }
    bool Encrypted() const override;
    void Encrypt(uint8_t* Buffer, uint32_t BufferSize) override {
      FTable.Encrypt(Buffer, BufferSize);
    }
    void Decrypt(uint8_t* Buffer, uint32_t BufferSize) override {
      FTable.Decrypt(Buffer, BufferSize);
    }
    void VerifyDigest(const TMD5Digest& Digest) override { FTable.VerifyDigest(Digest); }
    void LogRepair(TBlockRequester* DataCursor, const std::string& Line) override;

   private:
    TDataTable& FTable;
  };

  bool HasBlobs() const { return FDataFile->BlobFieldCount() > 0; }
  // Whether a field definition is a BLOB field, whatever the header's count.
  bool DefinesBlobFields() const;
  void RefuseDoubtfulLayout() const;
  bool ForceBufferFlush() const;
  [[noreturn]] void RaiseError(uint16_t Code) const;
  // Closes whichever of the three files is open; never raises.
  void CloseFiles();
  // The last steps of a close: every record, table and semaphore lock and
  // the lock-file locks given back, the three files closed. Every step runs;
  // the first failure is kept in Failure.
  void ReleaseLocksAndCloseFiles(std::exception_ptr& Failure);
  // Every record, table, semaphore and lock-file lock given back; the first
  // failure kept in Failure.
  void ReleaseLocks(std::exception_ptr& Failure);
  // The three files and the journal closed, the open's state cleared.
  void CloseOwnFiles(std::exception_ptr& Failure);
  // A close that may keep the table (see IsKept), and the keeping itself:
  // false, with every file closed, when a file can't be kept.
  bool MayKeep() const;
  bool KeepFiles();
  // What the resume compares: the headers' stamps and counters.
  struct TKeptState {
    int32_t Stamps[3];
    int32_t Counts[5];
    // The data header's time of its last write, to the bit: stamps and
    // counters alone match a twin table's files written over these in
    // place (same inodes), which the time tells apart.
    uint64_t LastUpdatedBits;
    bool operator==(const TKeptState& Other) const;
  };
  TKeptState KeptState() const;
  // Makes the missing or cut index file anew, empty.
  void RecreateIndexFile();
  // The journal is used: a table on disk, not temporary, written to.
  bool JournalApplies() const;
  // A journal can be kept for the table's files: on disk, not temporary,
  // written to. A transaction's commit keeps one even on an exclusive open.
  bool CommitJournalApplies() const;
  // At the open: rolls back a journal that still counts when no live
  // writer can be inside a flush (see the invariants).
  void RecoverJournalAtOpen();
  // Takes the table's write lock (unless held) and rolls back a journal
  // that still counts under it; 10227 when the lock can't be had. Only
  // with a lock entry and no read lock of this entry held (the write lock
  // covers the read slots). True when something was rolled back.
  bool RollBackUnderWriteLock();
  // Before the table is read or written under a lock that does not keep
  // writers out by itself (a transaction byte, a table lock): a journal a
  // writer that died in its flush left is rolled back under the write
  // lock. Nothing to do while this entry holds its read or write lock:
  // taking it looked, and no writer has flushed since.
  void RollBackDeadWriter();
  // Writes the journal's old images back and moves the data header's
  // stamp on, so that every cache of the table, here or in another
  // process, is read again; True when something was rolled back.
  bool RollBackJournal();
  // A commit of an exclusive open failed: the files are given back as
  // they were before it (when a batch of its journal reached the disk),
  // and the transaction's changes are dropped, as a rollback drops them.
  void TakeBackFailedCommit();
  // Before the table's files are renamed: a journal that counts is rolled
  // back (the table opened for it when closed).
  void SettleJournal();
  // Before a flush's first batch: a journal of another writer that still
  // counts is rolled back, never written over.
  void ReclaimJournal();
  // The journal was found not counting when the write lock held now was
  // taken, so a flush under it need not read it again.
  bool JournalSeenClear() const;
  // The file objects let go of the bytes they kept of their last writes.
  void ForgetWrittenBytes();
  // The journal's pass over the flush to come: the blocks and headers it
  // will overwrite (the forced headers among them), journaled in one batch.
  void JournalFlush(const TTableFlushOptions& Options);
  // One write-back step of a flush: blocks, header, definitions and the
  // operating-system flush of one file. True when the header was written.
  bool FlushFile(TBufferedFile& File, bool ForceHeader, const TTableFlushOptions& Options);
  // Gives back the held locks of records First..Last at once outside
  // transactions and table locks; False (nothing released) otherwise or
  // when the file refuses.
  bool ReleaseRecordRun(uint32_t First, uint32_t Last);
  // Tries a record's lock byte until it is had (True when a change was
  // detected meanwhile); 10258 after the retries. With YieldReadLock the
  // table's read lock is given up between tries.
  bool TakeRecordLockByte(int32_t Record, bool YieldReadLock);
  // Forgets the untaken bytes of records held in Records.
  void DropUntakenRecordLocks(TRecordsBitmap& Records);
  // Sleeps the session's LockWait between two tries.
  void LockWait() const;
  uint8_t LockRetries() const;

  TContext FContext;
  bool defer_lock_bytes_ = false;
  bool kept_ = false;
  // The open took the header checks (not verify's or repair's open).
  bool opened_checked_ = false;
  TKeptState kept_state_{};
  uint32_t untaken_count_ = 0;
  // See GiveUpCache.
  bool give_up_cache_ = false;
  // The write hold (TDataTableLocks::WriteHold) under which the journal was
  // last found not counting; 0 for none.
  uint64_t journal_clear_hold_ = 0;
  std::unique_ptr<TDataFile> FDataFile;
  std::unique_ptr<TIndexFile> FIndexFile;
  std::unique_ptr<TBlobFile> FBlobFile;
  TTableJournal FJournal;
};

}  // namespace kormel
