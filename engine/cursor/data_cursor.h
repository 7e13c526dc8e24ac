// TDataCursor: one open view of one table. The data-access components'
// tables and queries and the SQL processor's source and result tables read,
// search, filter, post and restructure records through it.
//
// A cursor is made on an open database folder (its owner, in whose cursor
// list it stays until it is destroyed) and, while open, shares the folder's
// one TDataTable for its table name with every other cursor on that table.
// File access, locks, buffering and update stamps belong to the shared
// table; the cursor adds its position, current index, range, filters, its
// own copy of the field definitions, record buffers, callbacks and BLOB
// buffers.
//
// Invariants:
//  - Open: DataTable is set, FieldCount == FieldDefinitions.size(), and the
//    four record buffers and CurrentPage exist.
//  - Closed: none of them exist; FieldCount, RecordSize, the Has flags,
//    CalculatingFields, LocaleID and the four callbacks are zero. A close
//    always ends closed, also when one of its steps fails (the first
//    failure is raised once every step has run).
//  - The table name is stored normalised: no folder part, no data-file
//    extension, at most 60 characters.
//  - The change baseline (change_baseline.h) is taken only through
//    SynchLastUpdateStamps: at open, after each refresh, after each flush.
//
// A cursor is used by one thread at a time and takes no lock of its own;
// it meets other cursors, sessions and processes through the shared table's
// lock-file and record locks and the files' update stamps.
//
// Every engine error a cursor raises names the table by ProperTableName and
// the database by ProperDataDirectoryName.
//
// Besides its life, names, callbacks and the settings it reads from a
// closed table's header, a cursor is used open; its change detection and
// lock steps do nothing while it is closed.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/blob_buffer.h"
#include "engine/core/blob_file.h"
#include "engine/core/data_format.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_locale.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/index_definition.h"
#include "engine/core/index_page.h"
#include "engine/core/shared_table.h"
#include "engine/core/table_settings.h"
#include "engine/cursor/btree.h"
#include "engine/cursor/cached_updates_copy.h"
#include "engine/cursor/change_baseline.h"
#include "engine/cursor/cursor_view.h"
#include "engine/cursor/deferred_hash_list.h"
#include "engine/cursor/filter.h"
#include "engine/cursor/filter_set.h"
#include "engine/cursor/index_description.h"
#include "engine/cursor/index_position.h"
#include "engine/cursor/key_input_bytes.h"
#include "engine/cursor/open_mode.h"
#include "engine/cursor/read_ahead_figures.h"
#include "engine/cursor/record_buffers.h"
#include "engine/cursor/record_layout.h"
#include "engine/cursor/scan_window.h"
#include "engine/cursor/text_index.h"
#include "engine/cursor/text_index_params.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/lib/locale_string_list.h"
#include "engine/lib/md5.h"
#include "engine/lib/records_bitmap.h"

namespace kormel {

class TDataDirectory;
namespace testing {
class TFilterSetAccess;
}

// ---- Callbacks (client data and procedure; the Boolean result is ignored) ----
using pSteppedProgressCallback = bool (*)(intptr_t ClientData, const std::string& Step,
                                          uint16_t PercentDone);
using pLogCallback = bool (*)(intptr_t ClientData, const std::string& LogMessage);
using pProgressCallback = bool (*)(intptr_t ClientData, uint16_t PercentDone);
// OperationType 0 insert, 1 update, 2 delete; Response as CacheError takes it.
using pCacheErrorCallback = bool (*)(intptr_t ClientData, int32_t RecordNumber,
                                     uint16_t RecordSize, uint8_t* RecordBuffer,
                                     uint8_t* OldRecordBuffer, const std::exception_ptr& E,
                                     uint8_t OperationType, bool Retrying, uint8_t& Response);
// Continue starts True (go on), StopAsking False (ask again next time).
using pDataLostCallback = bool (*)(intptr_t ClientData, uint8_t Cause,
                                   const std::string& ContextInfo, bool& Continue,
                                   bool& StopAsking);

// Why a value or record could not be kept.
constexpr uint8_t dlUnknown = 0;
constexpr uint8_t dlKeyViolation = 1;
constexpr uint8_t dlValidityCheckFail = 2;
constexpr uint8_t dlFieldDeletion = 3;
constexpr uint8_t dlFieldConversion = 4;

// Index positions besides 0 (primary), 1-30 (secondary), 31 (full text).
constexpr uint8_t kPhysicalOrder = 255;
constexpr uint8_t kNoIndexSelected = 128;

constexpr size_t kMaxCursorBlobs = 128;
constexpr size_t kMaxTreeLevels = 64;
// FieldOrigin and FieldDatabaseOrigin are cut to this length.
constexpr size_t kMaxFieldOriginLength = 100;

// What a cursor's flush does besides writing the changed buffers.
struct TFlushOptions {
  // Write also for an exclusive cursor, which otherwise only advances the
  // stamps of the headers it forces.
  bool ForceFlush = false;
  bool AdjustBuffers = false;
  // The headers written, and their update stamps advanced, unchanged or not.
  bool ForceDataHeader = false;
  bool ForceIndexHeader = false;
  bool ForceBlobHeader = false;
};

// How an append posts its record (all off by default).
struct TAppendOptions {
  // Refresh the cursor's filter and range view after the post.
  bool RefreshFilter = false;
  // Write the record's hash into the stored image.
  bool SetRecordHash = false;
  // Leave out the unique-key checks: the caller vouches for the keys.
  bool SkipKeyChecks = false;
  // Keep the record's auto-increment values as given.
  bool SkipAutoInc = false;
  // Keep the record number the buffer carries instead of clearing it.
  bool CopyRecordNo = false;
};

// How a modification posts its record (all off by default).
struct TModifyOptions {
  // Give up the record lock a pessimistic post holds once it is written.
  bool UnlockIt = false;
  // Refresh the cursor's filter and range view after the post.
  bool RefreshFilter = false;
  // Leave out the unique-key checks: the caller vouches for the keys.
  bool SkipKeyChecks = false;
};

// How Find takes its buffer and what it stands on; {} for a record buffer
// and an exact search.
struct TFindOptions {
  bool KeyProvided = false;  // the buffer is a key image, not a record
  // A whole unique key not found stands on the next higher key.
  bool SoftSeek = false;
};

// Which field a BLOB call names and whose buffer it is; {} for a field of
// the cursor's view opened for its caller.
struct TBlobFieldOptions {
  // FieldNum counts the table's stored fields, not the view's.
  bool UsePhysicalFields = false;
  // The engine opens the buffer for its own work (a copy, a key, a
  // comparison): a writer's later open of the same field takes it over.
  bool SystemBlob = false;
};

// An installed callback: the procedure and the client data it is called
// with (both zero when none is installed).
template <class Procedure>
struct TCallbackPair {
  intptr_t ClientData = 0;
  Procedure Callback = nullptr;

  void Set(intptr_t NewClientData, Procedure NewCallback) {
    Callback = NewCallback;
    ClientData = NewCallback != nullptr ? NewClientData : 0;
  }
};

class TDataCursor : public TDirectoryCursor, public TBlockRequester, public TRepairLogTarget {
 public:
  // ---- Life (data_cursor.cpp) ----
  // A new, closed cursor registered with Owner. NoRemoteCall has no local
  // effect.
  explicit TDataCursor(TDataDirectory* Owner, bool NoRemoteCall = false);
  // Unregisters (unless the folder is freeing its list), then Reset.
  ~TDataCursor() override;
  // Closes (freeing a temporary table) and frees everything the cursor
  // made; afterwards it is good only for destruction. Harmless twice.
  void Reset() override;
  // Opens the table named TableName with the open-mode flags set. Returns
  // at once when open, unless InitializeOnly (the creator of a table has
  // attached the new shared table and marked the cursor open). A failure
  // leaves the cursor closed, the shared table released.
  void OpenCursor(bool NoRemoteCall = false, bool InitializeOnly = false);
  // Nothing when closed. Every step runs; the first failure is raised
  // after the last, and the cursor is closed either way.
  void CloseCursor(bool FreeIfTemporary);

  // ---- Identity and sharing (names: data_cursor.cpp) ----
  // The owning folder (fixed for life) and the shared table while open
  // (open_mode.h).
  TDataDirectory* DataDirectory() const { return mode_.Directory(); }
  TDataTable* DataTable() const { return mode_.Table(); }

  const std::string& TableName() const;
  // 10031 while open. Keeps the part after the last delimiter, removes the
  // data-file extension (any case) and keeps 60 characters.
  void SetTableName(const std::string& Value);
  const std::string& ErrorTableName() const;
  // The same normalisation; allowed while open.
  void SetErrorTableName(const std::string& Value);
  // ErrorTableName when set, else TableName.
  const std::string& ProperTableName() const;
  std::string ProperDataDirectoryName() const;
  TDataSession* DataSession() const;
  bool IsPhysicalNavigation() const;
  // The session's progress step in percent.
  uint8_t ProgressPercent() const;

  // ---- Change detection (cursor_change_detection.cpp) ----
  void SetNoCursorChangeDetection(bool Value) { change_baseline_.SetSuppressed(Value); }
  // Skips the cursor's own stamp comparison; lock-based refreshes remain.
  bool NoCursorChangeDetection() const { return change_baseline_.Suppressed(); }

  // The shared table's three stamps become the baseline.
  void SynchLastUpdateStamps();
  // False for an exclusive or marked-read-only cursor; else whether a stamp
  // held in memory differs from the baseline (data, index, BLOB).
  bool PerformChangeDetection() const;
  // When detection is on and a stamp differs: new baseline, range and
  // filters recomputed, current record found again.
  void RefreshIfChanged();
  // The first step of every read of the view: the read lock in strict
  // mode, else RefreshIfChanged. Paired with ReadUnlockTable on every way
  // out.
  void BeginReadAccess();
  // Takes and releases the read lock, refreshing when the table changed.
  void Refresh();

  // ---- Open mode (all False after creation; they survive a close) ----
  bool IsOpen() const { return mode_.IsOpen(); }
  bool Exclusive() const { return mode_.Exclusive(); }
  void SetExclusive(bool Value) { mode_.SetExclusive(Value); }
  bool ReadOnly() const { return mode_.ReadOnly(); }
  void SetReadOnly(bool Value) { mode_.SetReadOnly(Value); }
  // The table's read-only mark as the last open found it.
  bool MarkedReadOnly() const { return mode_.MarkedReadOnly(); }
  bool ResultSet() const { return mode_.ResultSet(); }
  void SetResultSet(bool Value) { mode_.SetResultSet(Value); }
  bool SourceTable() const { return mode_.SourceTable(); }
  void SetSourceTable(bool Value) { mode_.SetSourceTable(Value); }
  bool Temporary() const { return mode_.Temporary(); }
  void SetTemporary(bool Value) { mode_.SetTemporary(Value); }
  bool SystemOpen() const { return mode_.SystemOpen(); }
  void SetSystemOpen(bool Value) { mode_.SetSystemOpen(Value); }
  bool AlteringStructure() const { return mode_.AlteringStructure(); }
  bool SuppressRecordIDs() const { return mode_.SuppressRecordIDs(); }
  void SetSuppressRecordIDs(bool Value) { mode_.SetSuppressRecordIDs(Value); }
  bool SuppressTriggers() const { return mode_.SuppressTriggers(); }
  void SetSuppressTriggers(bool Value) { mode_.SetSuppressTriggers(Value); }
  // Set on a new table whose records are appended first and whose indexes
  // are then built from them at once (bulk_index_build.h): appends leave
  // every index but the full-text one alone.
  bool DeferIndexKeys() const { return defer_index_keys_; }
  void SetDeferIndexKeys(bool Value) { defer_index_keys_ = Value; }
  void SetReadsToChange(bool Value) { mode_.SetReadsToChange(Value); }

  // ---- Record buffers (from the shared table at open, back at close) ----
  // The current record of the view; nullptr while closed
  // (record_buffers.h).
  TRecord* CurrentRecord() const { return buffers_.Current(); }

  // ---- Callbacks (data_cursor.cpp) ----
  // Each stores the pair; a null procedure uninstalls it.
  void SetSteppedProgressCallback(intptr_t ClientData, pSteppedProgressCallback Callback);
  void SetLogCallback(intptr_t ClientData, pLogCallback Callback);
  void SetProgressCallback(intptr_t ClientData, pProgressCallback Callback);
  void SetDataLostCallback(intptr_t ClientData, pDataLostCallback Callback);
  // Each calls its callback; nothing when none is installed.
  void DoSteppedProgress(const std::string& Step, uint16_t PercentDone);
  void DoLog(const std::string& LogMessage) override;
  // New client data for every installed callback and callback filter.
  void CheckCallbacks(intptr_t NewClientData);

  // ---- Index position (index_position.h; kept by the B-tree code) ----
  TPage* CurrentPage() const { return position_.CurrentPage(); }

  // ---- Current index description (index_description.h; loaded by
  // SelectIndexPosition) ----
  const std::string& IndexName() const { return index_.IndexName(); }
  uint8_t IndexPos() const { return index_.IndexPos(); }
  uint16_t KeySize() const { return index_.KeySize(); }
  uint8_t KeyFieldCount() const { return index_.KeyFieldCount(); }
  const TIndexDescription::TKeyFieldNumbers& KeyFields() const { return index_.KeyFields(); }
  uint8_t KeyCompressionType() const { return index_.KeyCompressionType(); }
  bool KeyDescending() const { return index_.KeyDescending(); }
  bool KeyUnique() const { return index_.KeyUnique(); }
  bool KeyCaseInsensitive() const { return index_.KeyCaseInsensitive(); }
  const TIndexDescription::TKeyFieldDirections& KeyDescendingFields() const {
    return index_.KeyDescendingFields();
  }
  bool NoKeyStatistics() const { return index_.NoKeyStatistics(); }

  // ---- View position (cursor_view.h) ----
  bool IsEOF() const { return view_.IsEOF(); }
  bool IsBOF() const { return view_.IsBOF(); }
  int32_t FilterRecordCount() const { return view_.FilterRecordCount(); }
  bool RangeInEffect() const { return view_.RangeInEffect(); }

  // ---- Filters (filter_set.h) ----
  const TFilterSet::TFilterList& Filters() const { return filter_set_.Filters(); }
  bool FiltersInEffect() const { return filter_set_.InEffect(); }
  // The AND of the range and the active filters.
  const TRecordsBitmap& FilterBitmap() const { return filter_set_.Bitmap(); }
  // Seconds the last evaluation of the filters took.
  double FilterExecutionTime() const { return filter_execution_time_; }

  // ---- Fields (record_layout.h) ----
  // Owned copies, position 1 at index 0; a definition may be changed in
  // place, the list only by the open and the field mapping.
  const TRecordLayout::TFieldList& FieldDefinitions() const { return layout_.Fields(); }
  uint16_t FieldCount() const { return layout_.FieldCount(); }
  // The record buffer size: the stored record length plus computed fields.
  uint16_t RecordSize() const { return layout_.RecordSize(); }
  bool HasExpressionFields() const { return layout_.HasExpressionFields(); }
  bool HasAutoIncFields() const { return layout_.HasAutoIncFields(); }

  // ---- Objects the components attach (freed at close) ----
  // The record objects of the trigger and the cache-error callbacks.
  TCallbackObject* CallbackRecordObject() const { return callback_record_object_.get(); }
  void SetCallbackRecordObject(std::unique_ptr<TCallbackObject> Object) {
    callback_record_object_ = std::move(Object);
  }
  TCallbackObject* CacheCallbackRecordObject() const {
    return cache_callback_record_object_.get();
  }
  void SetCacheCallbackRecordObject(std::unique_ptr<TCallbackObject> Object) {
    cache_callback_record_object_ = std::move(Object);
  }

  // ---- The table's lock-file locks and flushes (cursor_locks.cpp) ----
  // Nothing for an exclusive or marked-read-only cursor. Refreshes when the
  // newly taken lock found the table changed, the stamps differ, or a
  // callback filter is active.
  void ReadLockTable();
  // Releases a read lock taken by ReadLockTable or on demand; kept while
  // a read-lock hold is open.
  void ReadUnlockTable();
  // A hold keeps the read lock the cursor takes over several operations of
  // one caller (the steps of a statement's execution that check the
  // table's header and then read its keys and records), so that each step
  // needs no lock of its own and no header read; closing the last hold
  // gives the lock back. Long passes still let writers in at their
  // intervals (YieldReadLock), and retake the lock on demand.
  void OpenReadLockHold() { ++read_lock_holds_; }
  void CloseReadLockHold();
  // Gives the read lock back even under a hold.
  void YieldReadLock();
  // As the read pair with the write lock.
  void WriteLockTable();
  void WriteUnlockTable();
  // TBlockRequester: the buffer cache asks before it reads from disk.
  bool UsesStrictChangeDetection() const override;
  // False at once for an exclusive or marked-read-only cursor; else takes
  // the read lock unless held and answers whether it found the table
  // changed (the table then dropped its buffers). 10225.
  bool ReadLockTableOnDemand() override;
  // Writes the shared table's changed buffers (an exclusive cursor without
  // ForceFlush only advances the forced stamps), then takes the new stamps
  // as the baseline.
  void FlushBuffers(const TFlushOptions& Options);
  // Asks the operating system to write the table's files.
  void FlushOSBuffers();
  // Drops the shared table's cached buffers, reading the headers and index
  // definitions again when asked.
  void FreeBuffers(const TFreeBuffersOptions& Options);

  // ---- Record, table and semaphore locks (cursor_locks.cpp) ----
  // Nothing for an exclusive or marked-read-only cursor. Record 0 is the
  // current record (KORMEL_RECLOCKFAILED when there is none, or when this
  // table object holds the lock already). A lock that finds the table
  // changed refreshes the view.
  void LockRecord(int32_t RecordToLock);
  void UnlockRecord(int32_t RecordToUnlock, bool NoRemoteCall = false);
  // Whether the shared table holds the lock of the current record.
  bool RecordIsLocked() const;
  // The shared table's deferred record lock bytes, under its rules
  // (TDataTable::DeferRecordLockBytes); nothing for a cursor that takes no
  // locks.
  void DeferRecordLockBytes();
  void EndDeferredRecordLockBytes();
  // KORMEL_LOCKED when the table is locked already or record locks are held.
  void LockTable();
  void UnlockTable();
  bool TableIsLocked() const;
  // Semaphores 1 to 1,024 of the table: False outside them or when the lock
  // was not obtained within the session's retries.
  bool LockSemaphore(int32_t SemaphoreToLock);
  bool UnlockSemaphore(int32_t SemaphoreToUnlock);

  // ---- Read-ahead (cursor_bookkeeping.cpp) ----
  int32_t GetReadAheadCount(int32_t MaxRecords, uint8_t Direction) override;
  int32_t GetBlobReadAheadCount(int32_t MaxBlocks) override;

  // ---- Record header of any record buffer (cursor_bookkeeping.cpp) ----
  static uint8_t GetRecordStatus(const uint8_t* RecordBuffer);
  static int32_t GetRecordNo(const uint8_t* RecordBuffer);
  static int32_t GetRecordID(const uint8_t* RecordBuffer);
  static void PutRecordID(int32_t Value, uint8_t* RecordBuffer);
  static TMD5Digest GetRecordHash(const uint8_t* RecordBuffer);
  static void PutRecordHash(const TMD5Digest& Value, uint8_t* RecordBuffer);

  // ---- Counters of the shared table (cursor_bookkeeping.cpp) ----
  int32_t LastRecordID() const;
  void SetLastRecordID(int32_t Value);
  // On a closed cursor from the closed table's header.
  int32_t LastAutoIncID();
  void SetLastAutoIncID(int32_t Value);
  int32_t LastBlobSignature() const;
  void SetLastBlobSignature(int32_t Value);
  // The head of the free-record chain, or the slot past the end.
  int32_t NextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t Value);
  void SetNextFreeBlockNumber(int32_t Value);

  // Record IDs and auto-increment values. Increment False, before a write:
  // the record gets the counter's next value (IDs unless SuppressRecordIDs;
  // AutoInc fields only when NULL), the counter stays. Increment True, after
  // the write: a value the counter gave makes it the counter's value (so a
  // wrapped counter goes on from 1); a value the caller brought raises the
  // counter to it when larger. SetAutoIncFields also gives the session its
  // last auto-increment value.
  void SetRecordID(uint8_t* RecordBuffer, bool Increment);
  void SetAutoIncFields(uint8_t* RecordBuffer, bool Increment);
  // MD5 of bytes 25 to the record length - 1; with BLOB fields or in a
  // result set of a copy holding only the non-BLOB, non-hidden fields.
  TMD5Digest CalcRecordHash(const uint8_t* RecordBuffer) const;
  // The same of Count records at once (worked side by side).
  void CalcRecordHashes(const uint8_t* const RecordBuffers[], size_t Count,
                        TMD5Digest Hashes[]) const;

  // Physical records and BLOB blocks through the shared table. A False
  // answer: the table was found changed; ask again.
  bool FetchRecord(int32_t RecordNum, bool ReadAhead, uint8_t Direction, TRecord*& Record,
                   bool StampNumber);
  void ReturnRecord(TRecord* Record);
  // The head of the free-block chain, taken and initialised empty.
  bool TakeFreeBlock(TBlock*& Block);

  // ---- Table settings, open or closed (cursor_bookkeeping.cpp) ----
  int32_t BlobBlockSize();
  int32_t IndexPageSize();
  int32_t BlobBlockBufferSize();
  int32_t IndexPageBufferSize();
  // The cursor's own copy when open.
  int32_t LocaleID();
  uint16_t UserMajorVersion();
  uint16_t UserMinorVersion();
  // The format version as display text ("4.00").
  std::string VersionNum();
  // The data header (of the shared table when open, else read from the
  // data file) and the session password that opens it. 11010 for a missing
  // table, 12036 for a file of another engine or a version to come, 12035
  // for an older version; for an encrypted table the session's password
  // callback is asked until a password fits (10498 when it gives none).
  void GetDataHeader(TDataHeader& Header, std::string& HeaderPassword);

  // ---- Field values (cursor_fields.cpp) ----
  // FieldNum: a position in the cursor's (GetField) or the table's
  // (GetPhysicalField) fields, or a field number while AlteringStructure.
  // The value after the flag byte is copied even when blank: 4 bytes (the
  // first block or an open BLOB's handle) for a BLOB, else DataSize.
  void GetField(uint16_t FieldNum, const uint8_t* RecordBuffer, uint8_t* FieldBuffer,
                bool& IsBlank);
  void GetPhysicalField(uint16_t FieldNum, const uint8_t* RecordBuffer, uint8_t* FieldBuffer,
                        bool& IsBlank);
  // No FieldBuffer stores NULL. Strings: cut to DataSize - 1, trailing
  // blanks removed (not for fixed CHAR), case folded as the field asks,
  // empty stored as NULL. BLOBs: the 4 bytes; a negative (open handle) sets
  // the flag to not BlobEmpty. Booleans 0 or 1. A computed field only with
  // WriteToExpressions, pseudo fields never. Computed fields are evaluated
  // again afterwards.
  void PutField(uint16_t FieldNum, uint8_t* RecordBuffer, const uint8_t* FieldBuffer,
                bool WriteToExpressions, bool BlobEmpty);
  void PutPhysicalField(uint16_t FieldNum, uint8_t* RecordBuffer, const uint8_t* FieldBuffer,
                        bool BlobEmpty);

  // ---- Field and index definitions (cursor_fields.cpp) ----
  // By position, or by number while AlteringStructure. 9985.
  TFieldDefinition* GetFieldDefinition(uint16_t FieldNum);
  TFieldDefinition* GetPhysicalFieldDefinition(uint16_t FieldNum);
  // 9985 for 0 or a position past FieldCount (the position as the name).
  TFieldDefinition* GetFieldDefinitionByPos(int32_t FieldIndex);
  TFieldDefinition* GetFieldDefinitionByNumber(uint16_t FieldNum);
  // Without regard to case. 9985.
  TFieldDefinition* GetFieldDefinitionByName(const std::string& NameOfField);
  // The table's own; 65535 and 65534 answer the pseudo definitions.
  TFieldDefinition* GetPhysicalFieldDefinitionByPos(int32_t FieldIndex);
  bool FieldExists(const std::string& NameOfField);
  // The physical field behind a cursor field; nullptr when it shows none.
  TFieldDefinition* GetPhysicalFieldDefinitionForFieldName(const std::string& NameOfField);
  void UpdateFieldDefinitionByPos(int32_t FieldIndex, const TFieldDefinition& Buffer);
  void UpdatePhysicalFieldDefinitionByPos(int32_t FieldIndex, const TFieldDefinition& Buffer);
  const TIndexDefinition& GetIndexDefinition(uint8_t CurIndexPos);

  // ---- Table figures (cursor_fields.cpp) ----
  int32_t PhysicalRecordSize() const;
  uint16_t PhysicalFieldCount() const;
  uint16_t BlobFieldCount() const;
  // Slots of the data file, live and deleted.
  int32_t PhysicalRecordsUsed() const;
  int32_t PhysicalPagesUsed() const;
  int32_t PhysicalBlocksUsed() const;
  int64_t DataFileSize() const;
  int64_t IndexFileSize() const;
  int64_t BlobFileSize() const;
  // 0 while closed.
  int64_t TableSize() const;
  uint8_t IndexCount() const;
  // From the shared table while open, else from the closed table's header.
  std::string Description();
  double LastUpdated();
  bool Encrypted();
  std::string Password();
  // Undeleted records of the table, range and filters ignored.
  int32_t TotalRecordCount() const;
  void SetTotalRecordCount(int32_t Value);
  // Records of the view.
  int32_t RecordCount() const;
  int32_t RecordNumber() const;

  // ---- Index selection (index_management.cpp) ----
  // Makes IndexPos current and loads its key description; 255 turns
  // FiltersInEffect on. No range, lock or refresh work.
  void SelectIndexPosition(uint8_t NewIndexPos);
  // Run by the first opener of a table whose index file was made anew.
  void RebuildMissingIndexFile();
  // The view's index by position (0 to IndexCount, 255 physical order) or
  // by name without regard to case (10022): the range is cleared and the
  // cursor stays on its record, now in the new order.
  void SetIndexPosition(uint8_t NewIndexPos);
  // The same for a caller that positions the cursor anew next: a changed
  // order leaves it before its first record without reading one (the
  // record it stood on may be one whose calculated fields raise).
  void SetIndexPositionBeforeFirst(uint8_t NewIndexPos);
  void SetIndexName(const std::string& NewIndexName);

  // ---- The view (cursor_navigation.cpp) ----
  // Every public positioning operation runs under read access
  // (BeginReadAccess, ReadUnlockTable on every way out). A cursor keeps its
  // current record while one of IsBOF and IsEOF is set: after SetToBegin it
  // stands on the first record of the view with IsBOF set. Both set: no
  // current record.
  // Directions of the re-read and verify steps: kDirectionNone, Forward,
  // Backward.

  // On the first record of the view with IsBOF set (SetToEnd: the last,
  // IsEOF); an empty view sets IsBOF and IsEOF.
  void SetToBegin();
  void SetToEnd();
  // On the Value-th record of the view; answers whether RecordNumber now
  // equals Value.
  bool SetToRecordNumber(int32_t Value);
  // One record on, copied into RecordBuffer (may be null): 0, or KORMEL_EOF
  // (KORMEL_BOF) with the buffer cleared, returned rather than raised; the
  // cursor then stays on the last (first) record of the view.
  uint16_t GetNextRecord(uint8_t* RecordBuffer);
  uint16_t GetPriorRecord(uint8_t* RecordBuffer);
  // Says that a pass forward through the view from its first record
  // follows, each record read once (a statement's source): in physical
  // order the pass reads past the cache from its first record on (cached
  // records give their bytes), as a pass that goes on does, instead of
  // reading ahead into the cache. Holds until such a read or the end of
  // the view. A cursor that is no statement's source reads its passes so
  // from then on, until a pass runs off the view's end or the cursor
  // closes, when its table is larger than its cache (CacheHoldsTable).
  void BeginForwardPass();
  // The data file's cache can hold every record of the table: a pass
  // through the cache reads each block once and finds it there again,
  // where a window past the cache would read the file again and copy.
  bool CacheHoldsTable() const;
  // On the record current in SourceDataCursor (a cursor of the same
  // table), found by this cursor's key. KORMEL_RECNOTFOUND when it is not.
  void SetToDataCursor(TDataCursor* SourceDataCursor);
  // No position: sequence numbers and count 0, IsBOF and IsEOF set.
  void SetToNothing();
  // The first (last) record of the view, or nothing for an empty view; both
  // flags cleared.
  void MoveToFirst();
  void MoveToLast();
  // Distance records on (negative: back) through the view. Running past
  // either end it stays on the last (first) record with IsEOF (IsBOF) set.
  void MoveBy(int32_t Distance);
  // Physical order only: the nearest record of the view at or after
  // CurRecordNumber, else before it, else nothing.
  void AlignPhysicalPosition();
  // BeginSequenceNumber and EndSequenceNumber of the range for the current
  // index (without a range, with filters, and in physical order: 1 and the
  // record count).
  void ComputeRangeSequenceNumbers();
  // The range's sequence numbers and, with filters in effect, the view's
  // bitmap (physical order: the live slots), its count and filter keys.
  void RefreshRangeAndFilters();
  // After a refresh, an index or range change or a post: the current
  // record found again (by number in physical order, else by its key, the
  // nearest when it is gone; a crack is kept), re-read and verified.
  void RepositionCurrentRecord();
  // The record at PhysicalRecordNumber into CurrentRecord (reading ahead in
  // Direction), or an empty CurrentRecord when there is none; computed
  // fields evaluated.
  void RefreshCurrentRecord(uint8_t Direction);
  // Physical record RecNumber becomes the current record, the index
  // position untouched; outside the record slots CurrentRecord is emptied.
  void SetCurrentRecord(int32_t RecNumber);
  // Moves (Direction 0 or 1: forward first, 2: backward first) until the
  // current record belongs to the view; records found outside it leave the
  // view's bitmap. Neither way finding one sets IsBOF and IsEOF.
  void VerifyCurrentRecord(uint8_t Direction);
  // Whether a record belongs to the view: False for a deleted record (and
  // while filters are in effect its bits are cleared); True in physical
  // order; else within the range by key, and set in every active filter.
  bool RecordInView(int32_t RecordNum, const uint8_t* RecordBuffer);
  // The current index's key image of a record buffer (KeySize bytes).
  void GetKeyValues(const uint8_t* RecordBuffer, uint8_t* KeyBuffer);
  // 0 for an empty view; the current leaf entry's record (physical order:
  // CurRecordNumber).
  int32_t PhysicalRecordNumber() const;
  bool InTransaction() const;
  // Raises ErrorCode (nothing for 0) with ErrorMsg as the message argument.
  void CheckError(uint16_t ErrorCode, const std::string& ErrorMsg) const;
  // Empties the filter-key list.
  void ClearFilterKeys();

  // ---- Keys and ranges (cursor_keys.cpp) ----
  // Buffers are record buffers the key is built from or, with KeyProvided
  // (KeysProvided), key images of KeySize bytes. A field count n of 1 to
  // KeyFieldCount - 1, any count on an index that is not unique, or 0 with a
  // partial length makes the key partial: it is compared over the first n
  // key fields (0 on a non-unique index: all of them) plus the next field's
  // first PartialLength characters, and padded from there with the lowest
  // (range ends: highest) values.
  //
  // Searches the current index (partial keys: the nearest key, found when
  // it matches over the compared length; whole unique keys: exact, or with
  // SoftSeek the next higher) and stands on the result, or on the last
  // record of the view when the search ran past it. NewRecordBuffer (may be
  // null) receives the record the cursor ends on.
  bool Find(const uint8_t* Buffer, int32_t SearchFieldCount, uint16_t PartialLength,
            uint8_t* NewRecordBuffer, const TFindOptions& Options);
  // ExactFind and CompareFind run for every row of a join: no change
  // detection, and a read lock the cache takes on demand stays for the
  // caller to release (ReadUnlockTable).
  // No range or filter: a key equal over the whole key (without the
  // record-ID suffix on a non-unique index).
  bool ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer);
  // ExactFind through index position Index (not the full-text index),
  // whatever index the cursor is on: the cursor keeps its index and its
  // view (one waiting to be built still waits) and is left on the crack
  // before the view's first record, unread. False, without a search, for
  // a position the table has no index at.
  bool ExactFindInIndex(uint8_t Index, const uint8_t* Buffer, uint8_t* NewRecordBuffer);
  // The nearest key over SearchFieldCount fields; True when it is equal to
  // or below the search key there.
  bool CompareFind(const uint8_t* Buffer, int32_t SearchFieldCount);
  // The first record of the view whose fields Fields (field numbers; the
  // list ends at NumberOfFields or its first 0) equal those of
  // RecordBuffer, NULL matching NULL; a last string field with
  // LastPartialLength is compared over that many leading characters. Found
  // through an index led by these fields (the current index when a range
  // is in effect), first in that index's order, else through a temporary
  // filter, first in the cursor's order. The cursor keeps its index and
  // stands on the record found, copied into NewRecordBuffer (may be null);
  // nothing found leaves it where it was. No RecordBuffer: False.
  bool Locate(uint16_t NumberOfFields, const uint16_t* Fields, const uint8_t* RecordBuffer,
              bool IsCaseInsensitive, uint16_t LastPartialLength, uint8_t* NewRecordBuffer);
  // The view becomes the keys from the begin to the end key inclusive. An
  // absent begin (end) buffer leaves that end open.
  void SetRange(bool KeysProvided, const uint8_t* BeginKeyBuffer, int32_t BeginFieldCount,
                const uint8_t* EndKeyBuffer, int32_t EndFieldCount);
  void ResetRange();
  // The first index position (primary, then secondary) whose leading key
  // fields are the given ones (a list ending at its first 0).
  bool IndexAvailableForFields(uint16_t NumberOfFields, const uint16_t* Fields,
                               bool IsCaseInsensitive, bool MatchDescending,
                               uint8_t& AvailableIndexPos);
  bool CompareIndexDefinitions(const TIndexDefinition& First, const TIndexDefinition& Second,
                               bool PartialFieldsMatch, bool DescendingFieldsMatch);
  // Bytes of the first FieldCount key fields (not-null byte and image each).
  uint16_t KeyLength(int32_t FieldCount) const;

  // ---- Bookmarks (cursor_bookmarks.cpp) ----
  // A bookmark is the record number (4 bytes, little-endian) in physical
  // order, else the current index's key of the record; it is meaningful only
  // for the index position that wrote it.
  uint16_t BookmarkSize() const;
  // Zeros when the cursor has no current entry.
  void GetBookmark(uint8_t* BookmarkBuffer) const;
  // Positions on the bookmark (nearest with NearSet; in physical order 0
  // leaves the position); True with NearSet, else whether the very record
  // was found.
  bool SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection);
  // -1, 0 or 1 by record number, or by the current index's key order.
  int CompareBookmarks(const uint8_t* FirstBuffer, const uint8_t* SecondBuffer);

  // ---- BLOB buffers (cursor_blobs.cpp) ----
  // An open BLOB's field holds, in place of its first block number, the
  // negative id of its buffer in this cursor's handle table; any other
  // negative value is no handle. Offsets and lengths are refused (9998)
  // when negative or when their sum leaves 32 bits.
  //
  // Opens the field's BLOB (Mode 1 read, 2 read and write, 3 private copy)
  // or adds a use to the one open; answers its size. 9998 for a negative
  // value that is no handle of this cursor, 9494 past 128 open buffers,
  // 8708 when the record was deleted or replaced since the buffer was read.
  // A record buffer never pairs fields of one commit with a BLOB of
  // another: when the chain the buffer names was rewritten since the
  // buffer was read, the record and the chain are read again under one
  // read lock and, unless the BLOB is opened for writing or another BLOB
  // of the buffer carries unsaved changes, the whole row is read again
  // into the buffer (fields, computed fields, and the contents of its
  // other open BLOBs); RowsReadAgain counts those rows. Otherwise only the
  // field follows the record's current chain.
  void OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode,
                const TBlobFieldOptions& Options, int32_t& NewSize, bool NoRemoteCall = false);
  // Rows OpenBlob read again whole since the cursor was created: a caller
  // that read a buffer's fields before opening its BLOBs compares this
  // before and after, and reads the fields again when it moved.
  uint32_t RowsReadAgain() const { return rows_read_again_; }
  // One use less; at none the field gets its first block number back.
  void FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer, const TBlobFieldOptions& Options);
  // 10030 unless the field holds a handle of this cursor.
  void GetBlob(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t Offset, uint8_t* Buffer,
               int32_t ReadBytes, int32_t& ActualBytes, bool UsePhysicalFields);
  // Ignored unless opened with Mode 2.
  void PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset, const uint8_t* Buffer,
               int32_t WriteBytes, bool UsePhysicalFields);
  void TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t NewBytes,
                    bool UsePhysicalFields);
  void GetBlobSize(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t& Size,
                   bool UsePhysicalFields);
  bool ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields);
  // Every BLOB field opened as a private copy (never written back).
  void CreateBlobCopies(uint8_t* RecordBuffer, bool UsePhysicalFields);
  // An abandoned edit: unchanged or engine-opened buffers lose one use.
  void CancelAllBlobs(uint8_t* RecordBuffer);
  // Frees the cursor's BLOB buffers (all with ForceFree, else those the
  // engine opened for itself); unsaved changes are dropped.
  void FreeAllBlobs(bool ForceFree, bool NoRemoteCall = false);
  // Before a delete: every BLOB field opened for writing and emptied.
  void DeleteAllBlobs(uint8_t* RecordBuffer);

  // ReuseBlockNumbers: a buffer without a chain takes the one the field
  // names (the chain of the slot's previous record); else the field takes
  // the buffer's first block.
  void UpdateBlobBlocks(uint8_t* RecordBuffer, bool ReuseBlockNumbers, bool UsePhysicalFields);
  // Dirty buffers get the table's next BLOB signature, in the field too.
  void UpdateBlobSignatures(uint8_t* RecordBuffer, bool UsePhysicalFields);

  // ---- Record preparation (record_preparation.cpp) ----
  void ClearRecord(uint8_t* RecordBuffer) const;
  // Cleared, then every physical field's Default stored.
  void InitRecord(uint8_t* RecordBuffer);
  // 0, or KORMEL_BOF / KORMEL_EOF / KORMEL_NOCURRREC with the buffer
  // cleared. LockIt starts an edit: LastRecord keeps the record, the
  // pessimistic protocol locks it; 8708 (no lock left) when RecordBuffer's
  // hash is no longer the record's or the record is deleted.
  uint16_t GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt);
  // The current record as a template: auto-increment fields NULL, BLOBs
  // copied into new engine-owned buffers. 0 or KORMEL_NOCURRREC.
  uint16_t CloneCurrentRecord(uint8_t* RecordBuffer);

  // ---- Record posting (record_posting.cpp) ----
  // The only writers of records. Each runs the before-trigger, takes the
  // table's write lock (in a transaction: change detection) and the record
  // lock, checks everything that can refuse it, writes record, keys and
  // BLOB chains, flushes, releases exactly the locks it took and runs the
  // after-trigger. A failure after the first change is undone in the cache
  // and flushed, so the table is left as it was. Failures go to the error
  // callback: 0 raise, 1 abort silently, 2 the whole post again; an
  // after-trigger failure retries the trigger only.
  void AppendRecord(uint8_t* RecordBuffer, const TAppendOptions& Options);
  void ModifyRecord(uint8_t* RecordBuffer, const TModifyOptions& Options);
  void DeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter);
  void CancelRecord();
  // The fields (numbered as PutField numbers them) that the modifications
  // to come write, until ClearModifiedFields. A modification whose record
  // differs from the stored one (and from the current one, for the unique
  // checks) in no byte a key can be built from outside these fields looks
  // only at the indexes over them for a changed key; any other difference
  // has every index looked at.
  void SetModifiedFields(const std::vector<uint16_t>& FieldNums);
  void ClearModifiedFields();
  void InsertRecordKeys(const uint8_t* RecordBuffer, int32_t RecordNumber);

  // ---- Deferred record hashes (deferred_record_hashes.cpp) ----
  // Inside the table's transaction a changed record stays in the cache
  // until the commit writes it, so its hash can be worked later, with
  // others side by side. While deferred, a modification writes its record
  // with the hash the record had (only the bytes after the header differ)
  // and its number waits. The caller stores the waiting hashes before
  // anything reads a stored hash or one of those records past the
  // modifications themselves: a commit, code of its caller's, the record
  // read again for its use. Only the caller can see that nothing else
  // does (no trigger or callback between, no expression naming the hash).
  // Answers False, and defers nothing, for a cursor whose posts need the
  // hash at once: no transaction, cached updates, an index keyed on it.
  bool DeferRecordHashes();
  // Waiting hashes are dropped (a rollback brings their records back as
  // they were), and each modification hashes its record again.
  void EndDeferredRecordHashes();
  size_t DeferredRecordHashCount() const { return deferred_hashes_.Count(); }
  // Asked for every row read.
  bool RecordHashDeferred(int32_t RecordNumber) const {
    return deferred_hashes_.Holds(RecordNumber);
  }
  // The waiting hashes, worked kMD5Batch at a time, into their records'
  // cached slots; CurrentRecord and RowBuffer (may be null) take the hash
  // of the record they hold when they hold its bytes as written.
  void StoreDeferredRecordHashes(uint8_t* RowBuffer = nullptr);

  // ---- Structure guards and operations (table_create.cpp) ----
  void CheckNotReadOnly() const;
  void CheckTransaction();
  // Rounds the page and block sizes up to multiples of 8, then checks every
  // limit of TTableSettings in a fixed order and completes the definitions
  // (names trimmed, data sizes, offsets, key sizes).
  void CheckTableDefinitions(TTableSettings& Settings);
  void CheckIndexDefinitions(int32_t NewIndexPageSize,
                             std::vector<TIndexDefinition>& IndexDefinitions, uint8_t IndexCount,
                             const std::vector<TFieldDefinition>& FieldDefinitions);
  // 4,096, 8,192 or 16,384 by the largest key (10023 for a key field that
  // names no field of the list or follows a gap).
  int32_t GetMaxPageSize(std::vector<TFieldDefinition>& FieldDefinitions,
                         std::vector<TIndexDefinition>& IndexDefinitions, uint8_t IndexCount);

  // ---- Definitions of an existing table (table_definitions.cpp) ----
  // No checks (repair's own step).
  void EmptyIndex();
  void InternalBackupIndex(TDataDirectory& TempDataDirectory);
  void InternalRestoreIndex(TDataDirectory& TempDataDirectory, bool RemoveOnly,
                            bool RemoveBackup);
  // The header settings of Settings; its definitions are not looked at.
  void UpdateDataHeader(const TTableSettings& Settings);
  bool IndexExists(const std::string& NewName) const;
  // Stored in the shared table; the current index's key description is
  // loaded again.
  void SetIndexDefinition(uint8_t CurIndexPos, const TIndexDefinition& Buffer);
  void UpdateIndexDefinition(uint8_t CurIndexPos, const TIndexDefinition& Buffer);
  // Copies of the open table's headers; nothing while closed.
  void GetIndexHeader(TIndexHeader& Header) const;
  void GetBlobHeader(TBlobHeader& Header) const;
  // Whether an alteration must rebuild for the field or index (9985 for a
  // key field the new list lacks).
  bool FieldDefinitionChanged(const TFieldDefinition& OldField, const TFieldDefinition& NewField);
  bool IndexDefinitionChanged(const TIndexDefinition& OldIndex, const TIndexDefinition& NewIndex,
                              const std::vector<TFieldDefinition>& NewFieldDefinitions);
  // Key fields named by position, then every field numbered by position.
  void RenumberFields();
  // A checked new field list (computed fields allowed, after the stored
  // record); SetDefaultFieldMapping lays out the own list and its origins.
  void SetFieldMapping(std::vector<TFieldDefinition>& NewFieldDefinitions);

  // ---- Full-text index parameters (text_index_params.cpp) ----
  // Read on first use (the engine's defaults when the table stores none);
  // written into the index file's raw-page chain at close when dirty.
  void GetTextIndexParams();
  void WriteTextIndexParams();
  // The copy as it stands (GetTextIndexParams first for the table's).
  const TLocaleStringList& TextStopWords() const { return text_params_.StopWords(); }
  const std::array<uint8_t, 32>& TextSpaceChars() const { return text_params_.SpaceChars(); }
  const std::array<uint8_t, 32>& TextIncludeChars() const { return text_params_.IncludeChars(); }

  // ---- Cached updates (cached_updates.cpp) ----
  void SetCacheErrorCallback(intptr_t ClientData, pCacheErrorCallback CacheErrorCallback);
  // Response 0 re-raise (also without a callback), 1 abort silently, 2
  // retry, any other skip.
  void CacheError(int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                  const std::exception_ptr& E, uint8_t OperationType, bool Retrying,
                  uint8_t& Response);

  // ---- Errors (data_cursor.cpp) ----
  // Raised with ProperTableName and ProperDataDirectoryName.
  [[noreturn]] void RaiseError(uint16_t Code, const std::string& FieldName = {},
                               const std::string& IndexName = {}) const;

  // ---- B-tree of the current index (btree_cursor.cpp) ----
  // The tree over the current index (btree.h), its key comparison and view
  // taken from the cursor: range keys, filter bitmap, BeginSequenceNumber.
  TBTree& Tree();
  void SetRootPageNumber(int32_t Value);
  void SetDataRootPageNumber(int32_t Value);
  void SetNextFreePageNumber(int32_t Value);
  void ReleasePage(TPage& Page);

  // -1, 0 or 1: two key images of the current index over Length bytes, and
  // two sequence numbers.
  int CompareKeys(const uint8_t* Key1, const uint8_t* Key2, uint32_t Length);

  // One key forward or back from entry Pos of Page (a private leaf copy),
  // Seq counting every key passed; the range variants stop at a key
  // outside the range, the filtered ones skip records not in FilterBitmap.
  bool StepNextKey(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart, int32_t& Pos);

  bool KeyExists(const uint8_t* Key);

  // Under the table's write lock: the key with its record into the current
  // index (uniqueness checked by the caller), out of it (8965 when missing),
  // or replaced (8965 when OldKey is missing). The level stacks keep the
  // path of the last change.
  void AddIndexKey(const uint8_t* Key, int32_t RecordNumber);
  void ReplaceIndexKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber);
  void RemoveIndexKey(const uint8_t* Key);

  // ---- Filters (cursor_filters.cpp) ----
  // The locale in which the cursor's filters compare texts: the table's
  // when the cursor opens; an SQL statement sets its own. Under another
  // locale than the table's no index answers a text condition (the keys
  // are in the table's order), so every record is checked by the
  // evaluator, in that locale.
  int32_t FilterLocaleID() const { return filter_locale_id_; }
  void SetFilterLocaleID(int32_t LocaleID) { filter_locale_id_ = LocaleID; }
  // At most 64 filters (9482). Exactly one source: the text (parsed with
  // predicates allowed, verified, its top comparison mirrored when only its
  // right side names a column, prepared), else the tree NextToken taken as
  // it is, else the callback (none: 10051). A text that is not a Boolean
  // condition, or does not parse or verify, raises 10051. The new filter is
  // inactive; one without UseExisting goes before the first filter that
  // uses existing bitmaps.
  void AddFilter(intptr_t ClientData, const char* FilterExpr, TExpToken* NextToken,
                 pFilterFunction FilterCallBack, const TFilterOptions& Options,
                 TFilter*& FilterHandle);
  // AddFilter of the tree NextToken (the filter frees it unless
  // FreeTokens is false), without costs and without existing bitmaps, for a
  // tree GetExpressionOptimizeLevel graded without costs on this cursor,
  // answering Level, and left unchanged since: the same filter, without
  // grading the tree again.
  void AddGradedFilter(TExpToken* NextToken, TOptimizeLevel Level, TFilter*& FilterHandle,
                       bool FreeTokens = true);
  // One filter, or every filter for nullptr. A handle that is not in the
  // list raises 10050 once FiltersInEffect is recomputed, and is never
  // touched. Activation evaluates the filter (nullptr: every active one);
  // each then combines the bitmaps and finds the current record again.
  void DropFilter(TFilter* FilterHandle, bool NoRemoteCall = false);
  // Drops every filter for a caller that positions the cursor anew next (a
  // statement's next run): the cursor is left before the first record of
  // the view without reading one. The record it stood on (one whose
  // calculated fields raised, say) is neither read nor computed again.
  void DropFiltersBeforeFirst();
  void ActivateFilter(TFilter* FilterHandle);
  // Activation for a caller about to read the view: built at once, never
  // left to its first read (the key count that would stand for it until
  // then would be one more walk of the same keys).
  // It leaves the cursor before the view's first record, as SetToBegin does.
  void ActivateFilterBuilt(TFilter* FilterHandle);
  void DeactivateFilter(TFilter* FilterHandle);
  // Re-binds the filter's parameter constants to an outer record and
  // evaluates it again. 10050 for a handle not in the list.
  void ResetFilter(TFilter* FilterHandle, uint8_t* RecordBuffer, intptr_t ClientData,
                   pEvaluateFieldCallback FieldCallback, uint32_t LocaleID);
  // ResetFilter for a join target about to be read from its first record:
  // the cursor is left before the first record of the new view, as
  // SetToBegin leaves it, without finding again the record it stood on.
  void ResetFilterToBegin(TFilter* FilterHandle, uint8_t* RecordBuffer, intptr_t ClientData,
                          pEvaluateFieldCallback FieldCallback, uint32_t LocaleID);
  // The levels of every filter in the list combined as an AND; olNone for
  // none.
  TOptimizeLevel FilterOptimizeLevel() const;
  // The sorted key list of a small view (at most FilterIndexThreshhold
  // percent of the record slots, index order, no range); else empty.
  void BuildFilterKeys();
  void SettleUnderReadAccess();
  // Binary search of the filter-key list: True and the entry's position,
  // else False and the insertion point.
  bool FindFilterKey(const uint8_t* Key, int32_t& Position);
  // Posting's upkeep: after an append or modify of RecordUpdated (its new
  // image RecordBuffer, its image before OldRecordBuffer, may be null for
  // an append) and after a delete. Nothing while no filter is in effect.
  void RefreshRangeAndFilterUpdate(int32_t RecordUpdated, const uint8_t* RecordBuffer,
                                   const uint8_t* OldRecordBuffer);
  void RefreshRangeAndFilterDelete(int32_t RecordDeleted, const uint8_t* RecordBuffer);
  // Reads records in physical order (Restricted: only those set in
  // Bitmap) and keeps those that are live and pass Node (nullptr: the
  // filter's own test). 8708 while one record is evaluated drops only that
  // record. The read lock is let go every so many records.
  void ScanFilterBitmap(TRecordsBitmap& Bitmap, bool Restricted, TFilter& Filter,
                        TExpToken* Node);
  // Clears the bits of deleted slots.
  void RemoveDeletedFromBitmap(TRecordsBitmap& Bitmap);
  // The field callback of filter trees: ClientData is the cursor.
  static bool LoadExpressionField(intptr_t ClientData, uint8_t* RecordData,
                                  TExpToken* FieldToken);
  // What the expression language sees of this cursor (TEXTSEARCH,
  // TEXTOCCURS, LASTAUTOINC); the DataSource of the columns it loads.
  TExpCursorClient* ExpClient();

  // ---- Filter optimizer (filter_optimizer.cpp, filter_ranges.cpp) ----
  // Grades the tree's nodes (and with CalculateCosts counts and costs them)
  // and answers the root's level; the index position is kept.
  TOptimizeLevel GetExpressionOptimizeLevel(TExpToken* NextToken, bool CalculateCosts);
  static TOptimizeLevel EvaluateAndOptimizeLevels(TOptimizeLevel LeftLevel,
                                                  TOptimizeLevel RightLevel);
  // Whether counting and costing the tree's nodes can change its grading
  // or rewriting (else the levels alone decide as the costs would, and a
  // caller that shows no costs may grade without them). Grades the tree
  // without costs; the index position is kept.
  bool CostsCanDecide(TExpToken* NextToken);
  // The same for a tree GetExpressionOptimizeLevel graded without costs on
  // this cursor and left unchanged since: the levels of its operands are
  // read from their nodes rather than graded again.
  bool GradedCostsCanDecide(TExpToken* NextToken);
  // Moves the cheapest condition of an AND chain to its leftmost,
  // shallowest place; True when the tree changed.
  bool RewriteExpression(TExpToken* NextToken, bool UseCosts);
  // The index (0 to IndexCount) whose first key field is FieldNum, with the
  // wanted case-insensitivity for a text (any with AnyIndex); the smallest
  // key, then the lowest position. False leaves the index as it was.
  bool ChangeToIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex);
  // The position ChangeToIndexForFields would select, without selecting it;
  // -1 for none.
  int32_t IndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex);
  // The cursor's definition of a column node; nullptr when it names none.
  const TFieldDefinition* FilterColumnDefinition(const TExpToken* Column);
  // Bitmap sized by the caller.
  void GetRangeBitmap(const uint8_t* Lower, const uint8_t* Upper, TRecordsBitmap& Bitmap);

  // ---- Full-text words (text_index.cpp) ----
  // Told of each word key inserted (True) or deleted, with its record.
  using TWordKeyLog = std::function<void(bool Inserted, const uint8_t* Key, int32_t RecordNumber)>;
  // Per record, over the String and Memo full-text fields (a Memo's text
  // as its chain in the record buffer holds it); Log, when given, hears of
  // every key changed. A modify that rewrites the chains in place gives the
  // Memo texts read before the rewrite as OldMemoTexts.
  using TMemoTexts = std::vector<std::pair<uint16_t, std::string>>;
  // TEXTSEARCH and TEXTOCCURS of a value.
  bool TextSearch(uint16_t FieldNum, const std::string& FieldName, std::string_view SearchWords,
                  std::string_view ValueWords);
  int32_t TextOccurs(uint16_t FieldNum, const std::string& FieldName,
                     std::string_view SearchWords, std::string_view ValueWords);

 private:
  // ==== The cursor's own steps ====
  // The steps that the B-tree, navigation, filter, posting, structure and
  // maintenance code of this library share with each other, and the state
  // they hand each other (some of it mutable). Private in every translation
  // unit: everything above is what callers above this library use. This
  // library's free functions and tests reach them through TCursorInternals
  // (cursor_internals.h), which nothing above the library includes.
  friend class TCursorInternals;

  // ---- Field values by definition (cursor_fields.cpp) ----
  // GetField and PutField of a definition looked up already (a copy of many
  // records looks each one up once).
  void ReadFieldValue(const TFieldDefinition& Definition, const uint8_t* RecordBuffer,
                      bool& IsBlank, uint8_t* FieldBuffer) const;
  void WriteFieldValue(const TFieldDefinition& Definition, uint8_t* RecordBuffer, bool BlobEmpty,
                       bool WriteToExpressions, const uint8_t* FieldBuffer);

  // ---- Identity and sharing (names: data_cursor.cpp) ----
  // For the creator of a table: the new shared table attached and the
  // cursor marked open, ready for OpenCursor's InitializeOnly.
  void AttachTable(TDataTable* Table) { mode_.AttachTable(Table); }

  // ---- Change detection (cursor_change_detection.cpp) ----
  // The refresh without a lock: baseline, range and filters, reposition.
  void ForceRefresh();

  // ---- Open mode (all False after creation; they survive a close) ----
  bool CachedUpdates() const { return mode_.CachedUpdates(); }
  void SetCachedUpdates(bool Value) { mode_.SetCachedUpdates(Value); }
  bool Repairing() const { return mode_.Repairing(); }
  void SetRepairing(bool Value) { mode_.SetRepairing(Value); }
  void SetAlteringStructure(bool Value) { mode_.SetAlteringStructure(Value); }
  // Set while a pass reads records it changes wholesale (the target of a
  // DELETE), or over a table its cache holds whole: each record is fetched
  // into the cache for its change anyway, or found there, so the pass
  // reads ahead through the cache, never past it. (A pass that changes
  // some records of a larger table reads past the cache: its changes keep
  // its window fresh and their fetches take the window's bytes.)
  bool ReadsToChange() const { return mode_.ReadsToChange(); }
  // The open mode as the folder opens and closes the shared table for it.
  TTableUse TableUse() const {
    return {.Exclusive = Exclusive(),
            .Temporary = Temporary(),
            .ResultSet = ResultSet(),
            .SourceTable = SourceTable(),
            .SystemOpen = SystemOpen()};
  }

  // ---- Record buffers (from the shared table at open, back at close) ----
  // The bytes of CurrentRecord; nullptr while closed.
  uint8_t* CurrentRecordBuffer() const;

  // ---- Callbacks (data_cursor.cpp) ----
  void DoProgress(uint16_t PercentDone);
  void DoDataLost(uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                  bool& StopAsking);
  bool HasDataLostCallback() const;
  // The installed pairs, for a caller that puts them back after a step
  // that uninstalls them.
  const TCallbackPair<pSteppedProgressCallback>& SteppedProgressCallback() const {
    return stepped_progress_;
  }
  const TCallbackPair<pLogCallback>& LogCallback() const { return log_; }

  // ---- Index position (index_position.h; kept by the B-tree code) ----
  int32_t SequenceNumber() const { return position_.SequenceNumber(); }
  void SetSequenceNumber(int32_t Number) { position_.SetSequenceNumber(Number); }
  // Whoever writes CurrentPage other than a step says so first: what the
  // step noted of it no longer holds.
  void ForgetCurrentPageCopy() { current_page_note_ = {}; }
  // Copies of CurrentPage that index position keepers (filter.h) hand back
  // for the next keeper: a join evaluates its filter once per outer row.
  // Pages of the open table; dropped at close.
  const std::vector<std::unique_ptr<TPage>>& SparePages() const { return position_.SparePages(); }
  std::unique_ptr<TPage> TakeSparePage() { return position_.TakeSparePage(); }
  void KeepSparePage(std::unique_ptr<TPage>& Page) { position_.KeepSparePage(Page); }
  int32_t CurKeyCounter() const { return position_.CurKeyCounter(); }
  void SetCurKeyCounter(int32_t Counter) { position_.SetCurKeyCounter(Counter); }
  uint8_t CurIndexLevel() const { return position_.CurIndexLevel(); }
  // Page numbers and entries from the root to the current page.
  const TIndexPosition::TLevelStack& ParentPages() const { return position_.ParentPages(); }
  const TIndexPosition::TLevelStack& IndexKeyCounters() const {
    return position_.IndexKeyCounters();
  }
  int32_t CurRecordNumber() const { return position_.CurRecordNumber(); }
  void SetCurRecordNumber(int32_t Number) { position_.SetCurRecordNumber(Number); }

  // ---- Current index description (index_description.h; loaded by
  // SelectIndexPosition) ----
  const TIndexDescription::TKeyFieldDefinitions& KeyFieldDefinitions() const {
    return index_.KeyFieldDefinitions();
  }
  uint8_t CompressionType() const;

  // ---- View position (cursor_view.h) ----
  int32_t BeginSequenceNumber() const { return view_.BeginSequenceNumber(); }
  int32_t EndSequenceNumber() const { return view_.EndSequenceNumber(); }
  const TKeyBuffer& BeginBuffer() const { return view_.BeginBuffer(); }
  const TKeyBuffer& EndBuffer() const { return view_.EndBuffer(); }
  // For a walk that leaves the range aside for a while (a changes stream
  // in physical order) and puts it back before RefreshRangeAndFilters.
  void SetRangeInEffect(bool Value) { view_.SetRangeInEffect(Value); }
  // The view's size figures, kept across a search through another index
  // that ends in SetToNothing.
  TCursorView::TCounts ViewCounts() const { return view_.Counts(); }
  void RestoreViewCounts(const TCursorView::TCounts& Counts) { view_.RestoreCounts(Counts); }

  // ---- Filters (filter_set.h) ----
  // For the index position keepers, which put back what a switch of index
  // changed, and for tests that stand a cursor in physical order.
  void SetFiltersInEffect(bool Value) { filter_set_.SetInEffect(Value); }
  const TFilterSet::TKeyList& FilterKeys() const { return filter_set_.Keys(); }

  // ---- Fields (record_layout.h) ----
  bool HasValidityChecks() const { return layout_.HasValidityChecks(); }
  bool HasDefaultValues() const { return layout_.HasDefaultValues(); }

  // ---- Read-ahead figures (cursor_bookkeeping.cpp) ----
  // Read-aheads of records the cursor answered, and the records they
  // covered.
  int32_t TotalReadAheads() const { return read_ahead_.Total(); }
  int32_t TotalSizeReadAheads() const { return read_ahead_.TotalSize(); }

  // ---- The table's lock-file locks and flushes (cursor_locks.cpp) ----
  // ReadLockTable without building a view left pending, for a caller that
  // reads nothing of the view.
  void LockForReading();

  // ---- Record header of any record buffer (cursor_bookkeeping.cpp) ----
  static void PutRecordStatus(uint8_t RecordStatus, uint8_t* RecordBuffer);
  static void PutRecordNo(int32_t Value, uint8_t* RecordBuffer);

  // ---- Counters of the shared table (cursor_bookkeeping.cpp) ----
  // Advances LastRecordID and answers the new value.
  int32_t NextRecordID();
  int32_t NextBlobSignature();
  // The head of the BLOB file's free-block chain.
  int32_t NextFreeBlockNumber() const;
  // The 4 bytes at the BLOB field's Offset + 5, the field found among the
  // table's fields (UsePhysicalFields) or the cursor's.
  int32_t GetBlobSignature(uint16_t FieldNum, const uint8_t* RecordBuffer,
                           bool UsePhysicalFields);
  void PutBlobSignature(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t BlobSignature,
                        bool UsePhysicalFields);
  // The slot for an append: the head of the free-record chain (the chain
  // moves on) or the slot past the end. 8962 when the chain names a slot
  // that is not a deleted record.
  bool TakeFreeRecord(TRecord*& Record);
  // Status deleted and, outside cached updates, the slot at the head of the
  // free-record chain (the last deleted is reused first).
  void ReleaseRecord(TRecord* Record);
  bool FetchBlock(int32_t BlockNum, bool ReadAhead, TBlock*& Block, int32_t ReadAheadCount);
  void ReturnBlock(TBlock* Block);
  // Bytes of the BLOB file held by BLOBs or on the free-block chain.
  int64_t GetBlobSpaceUsed();

  // ---- Field and index definitions (cursor_fields.cpp) ----
  TFieldDefinition* GetPhysicalFieldDefinitionByNumber(uint16_t FieldNum);
  TFieldDefinition* GetPhysicalFieldDefinitionByName(const std::string& NameOfField);
  uint16_t GetPhysicalFieldNumber(const std::string& NameOfField);

  // ---- Index selection (index_management.cpp) ----
  // The same for a switch made only to build, look up or insert keys of an
  // index (a post switches through every index per record): CurrentPage is
  // left as it is and owes the reset a switch gives it, which the next
  // SelectIndexPosition or SettleIndexPosition pays once.
  void SelectIndexForKeys(uint8_t NewIndexPos);
  void SettleIndexPosition();

  // ---- Steps of table maintenance (index_management, table_alteration, index_statistics) ----
  // None takes a lock, checks the read-only mode or the transaction, or
  // asks the data-lost callback: the function that runs them has done so.
  // Those that write refuse (10253, nothing changed) unless the cursor is
  // exclusive or the table's write lock is held.
  // The current index's pages, children before their parent.
  void FreeIndexPages();
  // Visit for every page of the current index from its root, each before
  // its children, which come in key order. A page met twice or past the
  // level bound is 8965; with SkipFailures such a page, or one that cannot
  // be read, is left out with its children instead.
  void ForEachIndexPage(const std::function<void(TPage&)>& Visit, bool SkipFailures);
  // The automatic primary index's keys from the live records.
  void KeyAutoPrimaryIndex();
  // The view after an index change: no range, Pos selected, the filters
  // refreshed; the caller moves the cursor.
  void ResetViewToIndex(uint8_t Pos);
  // A record taken out of the table: its keys from the indexes marked in
  // Holding (slot 31: its words), its BLOB chains emptied, its slot freed.
  void RemovePhysicalRecord(int32_t RecordNumber,
                            const std::array<bool, kIndexSlotCount>& Holding);
  // The table's locale and field definitions taken again once a repair of
  // the headers may have changed them (the cursor took both when it
  // opened): the keys a repair rebuilds afterwards are built from the
  // repaired ones, a field renumbered included.
  void TakeRepairedDefinitions();

  // ---- The view (cursor_navigation.cpp) ----
  // Physical order only, nothing for 0: RecordNumber clamped to the record
  // slots, then aligned on the view.
  void SetToPhysicalPosition(int32_t RecordNumber);
  // The current index's key layout and order, copied for a pass that
  // makes the keys of several indexes from each record it reads: the key
  // is KeySize zero bytes, built by BuildRecordKey where this answers True
  // (False: the index's fields cannot be resolved).
  bool CopyIndexKeys(TKeyLayout& Layout, TKeyCompare& Compare);

  // ---- Keys and ranges (cursor_keys.cpp) ----
  // Whether the current record's key equals KeyBuffer over CompareLength.
  bool CompareCurrentRecordToKey(const uint8_t* KeyBuffer, uint16_t CompareLength);
  // Fills Key from byte From on with each key field's lowest (High: its
  // highest) value; the record-ID suffix with 0 (255).
  void PadKey(uint8_t* Key, uint32_t From, bool High) const;

  // ---- BLOB buffers (cursor_blobs.cpp) ----
  // The buffer a handle names, or nullptr (BlobBufferPos -1).
  TBlobBuffer* ValidBlobBufferHandle(int32_t BlobHandle, int32_t& BlobBufferPos) const;
  // Posting support. Each acts on the buffers whose handles Dest (Record)
  // holds, never on another record's open BLOBs.
  // Every BLOB field's stored value and signature from Source to Dest.
  void CopyBlobBlocks(const uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer,
                      bool UsePhysicalFields);

  // ---- Record preparation (record_preparation.cpp) ----
  // The first Required (9732), Minimum (9730) or Maximum (9731) violation
  // in field order.
  void CheckRecordValidity(const uint8_t* RecordBuffer);

  // ---- Record posting (record_posting.cpp) ----
  // The keys of a record, for posts and for an index rebuild: 9729 for the
  // first unique index that holds New's key (when it differs from Old's,
  // when Old is given); the record's key into every index.
  void CheckUniqueKeys(const uint8_t* NewRecord, const uint8_t* OldRecord);
  // The same, leaving in Key New's key of the last unique index checked;
  // answers that index's position, or -1 when none was checked.
  int32_t CheckUniqueKeysKeeping(const uint8_t* NewRecord, const uint8_t* OldRecord, uint8_t* Key);

  // ---- Structure guards and operations (table_create.cpp) ----
  void CheckExclusive() const;
  void CheckNotOpen() const;
  // 10253 unless the cursor is exclusive or its table's write lock is held.
  void CheckHeldForWriting() const;
  void CheckFieldDefinitions(bool AssignOffsets, bool AllowExpressionFields,
                             std::vector<TFieldDefinition>& FieldDefinitions);

  // ---- Definitions of an existing table (table_definitions.cpp) ----
  // The table's files renamed to the backup extensions; a temporary table
  // moved to ActualTableName in ActualDataDirectory.
  void InternalBackupTable();
  void InternalRestoreTable(TDataDirectory& ActualDataDirectory,
                            const std::string& ActualTableName);
  void SetDefaultFieldMapping();

  // ---- Full-text index parameters (text_index_params.cpp) ----
  void SetTextIndexParams(const TLocaleStringList* StopWords, const std::array<uint8_t, 32>& SpaceChars,
                          const std::array<uint8_t, 32>& IncludeChars);
  void ReadTextIndexParams();
  // For the steps that decide when the copy is read again or written: a
  // repair's rebuild, a test of damaged pages.
  TTextIndexParams& TextParams() { return text_params_; }

  // ---- Cached updates (cached_updates.cpp) ----
  // The working copy and what it runs in, as they stand.
  const TCachedUpdatesCopy& CacheCopy() const { return cache_copy_; }
  // For the functions that make, fill and close it (cached_updates.h).
  TCachedUpdatesCopy& CacheCopy() { return cache_copy_; }
  void CloseCachedUpdates();
  // The slot of the record being modified or deleted (record_posting.cpp).
  int32_t EditedSlotNumber() const;

  // ---- B-tree of the current index (btree_cursor.cpp) ----
  // Pages of the current index (FetchRawPage: slot 31's raw pages) from the
  // shared table's cache; False when the table was found changed (start
  // again from the root). Every page fetched goes back through ReturnPage.
  bool FetchPage(int32_t PageNum, TPage*& Page);
  bool FetchRawPage(int32_t PageNum, TPage*& Page);
  void ReturnPage(TPage* Page);
  // False, Restart False: no keys; False, Restart True: the table changed.
  // A root of another type than 0 or 3, or empty: 8965.
  bool GetRootPage(TPage*& Page, bool& Restart);
  // Slot 31's raw page (fetched again while the table reports a change);
  // 8965 for a page of another type.
  void GetDataRootPage(TPage*& Page);
  int32_t RootPageNumber() const;
  int32_t DataRootPageNumber() const;
  // The head of the free-page chain, or the page past the end.
  int32_t NextFreePageNumber() const;
  // A page for the current index (AllocateRawPage: a type-4 page for slot
  // 31) from the free-page chain or the end of the file, given back by the
  // caller; ReleasePage puts one on the chain.
  void AllocatePage(TPage*& Page);
  void AllocateRawPage(TPage*& Page);
  // The level stacks at CurIndexLevel (1 = the root; slot level - 1).
  int32_t& LevelKeyCounter();
  int32_t& LevelParentPage();
  void ClearLevelKeyCounters();
  void ClearLevelParentPages();
  void LevelDown();
  void LevelUp();
  static int CompareSequenceNumbers(int32_t A, int32_t B);
  // Positions on Key in the view (exact, or the nearest key of the view);
  // KeepBOFEOF keeps a crack at either end of the view when the key found
  // is the first or last one. True when Key itself was found.
  bool FindIndexKey(const uint8_t* Key, bool Nearest, bool KeepBOFEOF);
  // A key equal over KeySize (unique) or KeySize - 4 bytes; SequenceNumber
  // stays. An index without keys sets the cursor to nothing.
  bool FindExactIndexKey(const uint8_t* Key);
  // On an existing key with its sequence number; Restart on a table change.
  bool FindKeyPosition(const uint8_t* Key, bool& Restart);
  // On view position N through the subtree key counts (physical order: the
  // N-th record of the view); before the first or after the last record
  // of the view when N lies outside it.
  void SetToKeyNumber(int32_t N);
  bool StepPriorKey(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart, int32_t& Pos);
  bool StepNextKeyInRange(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart, int32_t& Pos);
  bool StepPriorKeyInRange(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                           int32_t& Pos);
  bool StepNextKeyInRangeFiltered(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                                  int32_t& Pos);
  bool StepPriorKeyInRangeFiltered(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                                   int32_t& Pos);
  bool StepNextKeyFiltered(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart, int32_t& Pos);
  bool StepPriorKeyFiltered(TPage& Page, int32_t& Seq, bool& Moved, bool& Restart,
                            int32_t& Pos);
  // The key image of entry CurKeyCounter of CurrentPage.
  const uint8_t* CurrentKey() const;
  // KeySize bytes of Key into the zeroed range buffer.
  void SetRangeBeginKey(const uint8_t* Key);
  void SetRangeEndKey(const uint8_t* Key);
  void ActivateRange();
  // Both buffers zeroed, sequence numbers 1 to TotalRecordCount, no range.
  void ClearRange();
  // An equal key over KeySize bytes in the current index.
  bool SearchIndexKey(const uint8_t* Key);
  // 9729 naming the current index ("Primary" for the primary index).
  [[noreturn]] void RaiseKeyViolation() const;
  bool IsUniqueIndex(uint8_t CurIndexPos);
  // The tree checks of table repair.
  bool KeyExistsForRecord(const uint8_t* Key, int32_t RecordNumber);
  bool TreeHoldsExactly(const TSlotKeys& Keys);
  bool VerifyIndexPage(int32_t PageNum, const uint8_t* ParentKey, int64_t ExpectedCount);
  // The record numbers of the leaf entries from Pos to the last key <=
  // EndKey, across leaves, into Bitmap.
  void SetBitsForKeyRange(TPage& Page, TRecordsBitmap& Bitmap, bool& Restart, int32_t& Pos,
                          const uint8_t* EndKey);
  int32_t CountConsecutiveRecords(const TPage& Page, int32_t Max, int32_t Pos, bool Forward);
  void InsertIndexKey(const uint8_t* Key, int32_t RecordNumber);
  void DeleteIndexKey(const uint8_t* Key);

  // ---- Filters (cursor_filters.cpp) ----
  // The range bitmap and every active filter evaluated again, then
  // combined (physical order without filters: the live slots).
  void RefreshFilters();
  // One filter's bitmap from its candidates (the range, and with
  // UseExistingBitmaps the active filters before it).
  void EvaluateFilter(TFilter& Filter);
  // FilterBitmap := range AND the active filters; FilterRecordCount its
  // bits, never more than the table's records (none active and no range:
  // the live slots and the table's record count).
  void CombineFilterBitmaps();
  // Builds a view left pending (view_pending_): the filter's bitmap, the
  // combination, the key list and the repositioning, as the activation (or
  // the drop) would have. Every access that reads the view or the position
  // calls it first (read and write access, the position's numbers,
  // bookmarks, posting's upkeep).
  void SettleFilterView();
  bool FilterViewPending() const { return view_pending_; }
  // The same from the accessors of the position, under read access of its
  // own: the view is derived state, so building it is no change they make.
  void SettlePendingView() const {
    if (view_pending_) const_cast<TDataCursor*>(this)->SettleUnderReadAccess();
  }
  // Scratch bitmaps of the filter evaluations.
  TBitmapPool& FilterBitmaps() { return filter_set_.Scratch(); }
  TRangesPool& FilterRanges() { return filter_set_.Ranges(); }

  // ---- Filter optimizer (filter_optimizer.cpp, filter_ranges.cpp) ----
  static TOptimizeLevel EvaluateOrOptimizeLevels(TOptimizeLevel LeftLevel,
                                                 TOptimizeLevel RightLevel);
  TExpToken* GetSmallestCost(TExpToken* UpperToken, TExpToken* NextToken, bool UseCosts);
  static TExpToken* CompareCosts(TExpToken* LeftToken, TExpToken* RightToken, bool UseCosts);
  // The same for an index whose first two key fields are First and Second
  // (the case rule for a text First), one with key statistics.
  bool ChangeToIndexForFieldPair(uint16_t First, uint16_t Second, bool IsCaseInsensitive);
  // Whether an index can answer Node, and how.
  bool DescribeFilterCondition(TExpToken* Node, TFilterCondition& Leaf);
  bool ChangeToIndexForCondition(const TFilterCondition& Leaf);
  // The position ChangeToIndexForCondition would select; -1 for none.
  int32_t IndexForCondition(const TFilterCondition& Leaf);
  // On the current index: the key ranges of Field Operator Constant (NULL
  // when absent), the keys of a range, of a condition, and their records.
  void ConditionImage(const TFieldDefinition& Field, const TExpToken* Constant, TKeyBuffer& Key);
  void BuildConditionRange(TExpOperator Operator, const TFieldDefinition& Field,
                           const TExpToken* Constant, uint16_t PartialLength,
                           TConditionRanges& Ranges);
  // Low <= value <= High as one range: the >= range of Low and the <= range
  // of High intersected.
  void BuildBetweenRange(const TFieldDefinition& Field, const TExpToken* Low,
                         const TExpToken* High, uint16_t PartialLength, TConditionRanges& Ranges);
  // The keys of both A and B (each of at most one include range, as
  // BuildConditionRange makes them): the two include ranges intersected,
  // the excludes of both clipped to it and merged where they overlap, so
  // that counts still subtract. Nothing when the intersection is empty.
  void IntersectRanges(const TConditionRanges& A, const TConditionRanges& B,
                       TConditionRanges& Both);
  // The key ranges of a comparison (not a prefix <>) or a BETWEEN on the
  // index it selects (one with key statistics); False for any other (the
  // index may have changed).
  bool KeyRangesOfCondition(TExpToken* Node, TConditionRanges& Ranges);
  // The same for an AND of two such conditions on one index, or of two
  // equalities on its first two fields: the keys of both, on that index.
  bool KeyRangesOfConditionPair(TExpToken* Node, TConditionRanges& Ranges);
  // First = a AND Second = b (whole non-NULL values; the second field not
  // a text) on an index whose first two key fields are theirs, with key
  // statistics: the one range of keys holding both, on that index.
  bool KeyRangeOfEqualityPair(TExpToken* First, TExpToken* Second, TConditionRanges& Ranges);
  int32_t CountKeysInRange(const uint8_t* Lower, const uint8_t* Upper);
  int32_t CountRanges(const TConditionRanges& Ranges);
  int32_t CountCondition(const TFilterCondition& Leaf);
  TKeyRange AllKeysRange() const;
  void GetRangesBitmap(const TConditionRanges& Ranges, TRecordsBitmap& Bitmap);
  void GetConditionBitmap(const TFilterCondition& Leaf, TRecordsBitmap& Bitmap);
  // The records holding every search word in the column (index 31); a
  // search of stop words only keeps every record, as TEXTSEARCH does.
  void GetTextSearchBitmap(const TFilterCondition& Leaf, TRecordsBitmap& Bitmap);

  // ---- Full-text words (text_index.cpp) ----
  bool IsStopWord(const std::string& Word);
  // Splits Text by the table's full-text rules into WordList (sorted,
  // without regard to case under the table's locale).
  void BuildWords(const std::string& FieldName, std::string_view Text, bool PartialWords,
                  bool Occurrences, TLocaleStringList& WordList);
  // A String or Memo field (by position) among the full-text fields.
  bool IsTextIndexField(uint16_t FieldNum);
  // Word keys of one text of field FieldNum (a field number) in index 31,
  // under the table's write lock; the index position is kept.
  void AddWords(uint16_t FieldNum, const std::string& FieldName, int32_t RecordNumber,
                int32_t RecordID, std::string_view Text, const TWordKeyLog& Log = {});
  void DeleteWords(uint16_t FieldNum, const std::string& FieldName, int32_t RecordID,
                   std::string_view Text, int32_t RecordNumber = 0, const TWordKeyLog& Log = {});
  // Words in both texts stay when the record ID stays; the others' keys go
  // (under the old ID) and come (under the new one). True when a key
  // changed.
  bool UpdateWords(uint16_t FieldNum, const std::string& FieldName, int32_t RecordNumber,
                   int32_t OldRecordID, int32_t NewRecordID, std::string_view OldText,
                   std::string_view NewText, const TWordKeyLog& Log = {});
  bool CheckWords(uint16_t FieldNum, const std::string& FieldName, int32_t RecordNumber,
                  int32_t RecordID, std::string_view Text);
  // False when no field is keyed into the full-text index: the calls over
  // its fields then visit none.
  bool HasTextFields();
  TMemoTexts StoredMemoTexts(const uint8_t* RecordBuffer);
  void AddRecordWords(const uint8_t* RecordBuffer, int32_t RecordNumber,
                      const TWordKeyLog& Log = {});
  bool UpdateRecordWords(const uint8_t* NewRecordBuffer, const uint8_t* OldRecordBuffer,
                         int32_t RecordNumber, const TWordKeyLog& Log = {},
                         const TMemoTexts* OldMemoTexts = nullptr);
  void DeleteRecordWords(const uint8_t* RecordBuffer, int32_t RecordNumber = 0,
                         const TWordKeyLog& Log = {});
  bool CheckRecordWords(const uint8_t* RecordBuffer, int32_t RecordNumber);

 private:
  // Tests of the filter lists fill them by hand (testing/filter_set_access.h).
  friend class testing::TFilterSetAccess;
  // The whole part, for tests of its lists.
  TFilterSet& FilterSet() { return filter_set_; }

  // ---- State only the cursor's own steps touch ----
  // The record buffers (record_buffers.h): besides CurrentRecord,
  // LastRecord keeps the record of an edit, ScratchRecord is the posts'
  // scratch space.
  TRecordBuffers buffers_;
  TRecord* LastRecord() const { return buffers_.Last(); }
  TRecord* ScratchRecord() const { return buffers_.Scratch(); }
  // The fields and the record they make up.
  TRecordLayout layout_;
  // The position in the current index, and that index's description.
  TIndexPosition position_;
  TIndexDescription index_{kNoIndexSelected};
  // The filter-key list's index and the entry the cursor stands on; the
  // range's own bitmap, which the filters' combination starts from.
  int32_t FilterKeyIndexPos = 0;
  int32_t FilterKeyPos = 0;
  TCursorView view_;
  TFilterSet filter_set_;
  double filter_execution_time_ = 0;
  TRecordsBitmap RangeBitmap;
  // The open BLOBs, by the ids in blob_ids_.
  std::vector<std::unique_ptr<TBlobBuffer>> BlobBuffers;
  // The table's locale's character map, taken at open.
  TLocaleCharMap CharMap{};
  // Set while computed fields are evaluated: a field load that comes back
  // through them loads nothing.
  bool CalculatingFields = false;
  // Identity and open mode (open_mode.h).
  TOpenMode mode_;
  // What the cursor last saw of the table's update stamps.
  TChangeBaseline change_baseline_;
  // The full-text parameters (text_index_params.cpp).
  TTextIndexParams text_params_;
  TReadAheadFigures read_ahead_;
  std::unique_ptr<TCallbackObject> callback_record_object_;
  std::unique_ptr<TCallbackObject> cache_callback_record_object_;
  // The cached-updates working copy (cached_updates.cpp) and the callback
  // that hears of its changes that cannot be applied.
  TCachedUpdatesCopy cache_copy_;
  TCallbackPair<pCacheErrorCallback> cache_error_;

  // Whether the record hash is taken over the masked copy (BLOB fields, or a
  // result set).
  bool MasksRecordHash() const;

  // ---- BLOBs (cursor_blobs.cpp) ----
  // An open BLOB of a record being posted: its field and buffer.
  struct TRecordBlob {
    const TFieldDefinition* Field;
    TBlobBuffer* Blob;
  };
  // The field's definition; 10030 for a field that is no BLOB.
  const TFieldDefinition& BlobFieldDefinition(uint16_t FieldNum, bool UsePhysicalFields);
  // The buffer whose handle the field holds, or nullptr (Pos: its place).
  TBlobBuffer* BlobOfField(const TFieldDefinition& Field, const uint8_t* RecordBuffer,
                           int32_t* Pos = nullptr) const;
  // 10030 unless the field holds a handle of this cursor.
  TBlobBuffer& ResolveBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer,
                                 bool UsePhysicalFields);
  int32_t NewBlobId();
  void RemoveBlobBuffer(size_t Pos);
  // False when the chain carries another signature than the buffer.
  bool ReadBlobBlocks(TBlobBuffer& Blob);
  // The record in slot RecordNumber as the table holds it now, RecordSize
  // bytes; 8708 for a slot the table does not have.
  std::vector<uint8_t> StoredRecordImage(int32_t RecordNumber);
  // The record buffer's other open BLOBs read again from the chains Stored
  // names; False (nothing read) when one carries unsaved changes.
  bool ReloadOpenBlobs(const uint8_t* RecordBuffer, const uint8_t* Stored);
  // Stored made what the record buffer becomes when its row is read again:
  // the buffer's record number and the handles its BLOB fields hold kept,
  // computed fields evaluated. The buffer itself is not touched.
  void CompleteRowReadAgain(const uint8_t* RecordBuffer, std::vector<uint8_t>& Stored);
  // Rows OpenBlob read again whole (RowsReadAgain).
  uint32_t rows_read_again_ = 0;
  // The physical BLOB fields of the record holding a handle of this cursor
  // (private copies left out): the only buffers its post may touch.
  std::vector<TRecordBlob> RecordBlobs(const uint8_t* RecordBuffer);
  void SignRecordBlobs(const std::vector<TRecordBlob>& Blobs, uint8_t* RecordBuffer);
  // Writes the dirty ones as chains (8963 for one of another record);
  // Saved gets each block of the file a chain's write overwrites, as it
  // was before its first overwrite: header and used data bytes.
  using TSavedBlobBlock =
      std::function<void(int32_t, const TBlockHeader&, const uint8_t*, uint32_t)>;
  bool WriteDirtyBlobs(const std::vector<TRecordBlob>& Blobs, int32_t RecordNumber,
                       const TSavedBlobBlock& Saved);
  // Gives block BlockNumber back Header and its Length data bytes.
  void RestoreBlobBlock(int32_t BlockNumber, const TBlockHeader& Header, const uint8_t* Data);
  // Every BLOB field of the record holding a handle of this cursor loses a
  // use.
  void ReleaseRecordBlobs(uint8_t* RecordBuffer);
  // Ids of BlobBuffers, in the same order.
  std::vector<int32_t> blob_ids_;
  int32_t next_blob_id_ = 0;

  // ---- Posting (record_posting.cpp) ----
  // The undo log of the post under way, kept from post to post.
  class TPostUndo;
  TPostUndo& PostUndo();
  std::shared_ptr<TPostUndo> post_undo_;
  // The record slot's image before the post under way.
  std::vector<uint8_t> post_old_image_;
  // While record hashes are deferred: the records whose hashes wait.
  TDeferredHashList deferred_hashes_;
  // SetModifiedFields' decision, made for the indexes and record size of
  // the moment: it holds only while both are still the table's.
  struct TModifiedFields {
    bool Set = false;
    uint8_t IndexCount = 0;
    int32_t RecordSize = 0;
    // By index position: a key part lies in the fields or is the record
    // hash, so the key may change.
    std::vector<bool> KeyMayChange;
    // Per record byte: 0xFF where a key can be built from it outside the
    // fields, else 0.
    std::vector<uint8_t> OutsideMask;
    // Some unique index may change: its key checks are needed even while
    // only the fields differ.
    bool UniqueKeyMayChange = false;
  };
  TModifiedFields modified_fields_;
  // The bytes every key of the table reads: a modify that changed none of
  // them leaves the indexes alone without asking each one.
  TKeyInputBytes key_inputs_;
  // Whether the modified fields decide which keys of a post may change:
  // A and B agree on every byte of the runs outside them, and so do A and
  // C when C is given.
  bool OnlyModifiedFieldsDiffer(const uint8_t* A, const uint8_t* B,
                                const uint8_t* C = nullptr);
  // Runs the trigger unless triggers are suppressed.
  void RunTrigger(uint8_t TriggerType, int32_t RecordNumber, uint8_t* RecordBuffer,
                  const uint8_t* OldRecordBuffer);
  // The error callback's answer to the failure under way (erFail when
  // triggers are suppressed or no callback is set).
  uint8_t AskErrorCallback(uint8_t ErrorType, int32_t RecordNumber, uint8_t* RecordBuffer);
  // True when the key of index Pos is the same for both record images
  // because every byte it is built from is; looked at without selecting
  // the index, so that a post leaves the indexes it does not change alone.
  bool SameIndexKeyInputs(uint8_t Pos, const uint8_t* A, const uint8_t* B);
  // The record's key into the current index; the key is left in KeyBuffer.
  void InsertRecordKey(const uint8_t* RecordBuffer, int32_t RecordNumber, uint8_t* KeyBuffer);
  void InternalAppend(uint8_t* RecordBuffer, const TAppendOptions& Options);
  void InternalModify(uint8_t* RecordBuffer, const TModifyOptions& Options);
  // A modify's keys: in every index whose key differs between OldImage and
  // NewImage (Limited: only those over the modified fields) the old key is
  // replaced, and the undo told. Answers whether any index changed.
  bool ReplaceModifiedKeys(int32_t RecordNumber, const uint8_t* OldImage,
                           const uint8_t* NewImage, bool Limited, TPostUndo& Undo);
  void InternalDelete(uint8_t* RecordBuffer, bool RefreshFilter);
  // A failed post's changes undone and the undone state flushed.
  void UndoPost(TPostUndo& Undo);
  // The slot's image as it is (post_old_image_).
  const std::vector<uint8_t>& ReadSlotImage(int32_t RecordNumber);
  // BLOB fields without an open BLOB keep the chains of SlotImage (none:
  // no chain); with Reuse an open BLOB without a chain takes the slot's.
  void KeepSlotChains(uint8_t* Record, const uint8_t* SlotImage, bool Reuse);
  // The record's dirty BLOBs signed and written, the fields given their
  // chains; engine-opened buffers freed. Answers whether any was written.
  bool WriteRecordBlobs(const std::vector<TRecordBlob>& Blobs, uint8_t* Record,
                        int32_t RecordNumber, TPostUndo& Undo);
  // After a post: range and filters, and the current record found again.
  void RefreshAfterPost(bool RefreshFilter);
  // The same after a post that completed: a failure leaves the view to be
  // refreshed at the next read.
  void RefreshAfterCompletedPost(bool RefreshFilter);

  // ---- Definitions (table_definitions.cpp) ----
  void ReloadKeyDescription(uint8_t CurIndexPos);
  void PlaceExpressionFields();

  // ---- Record preparation (record_preparation.cpp) ----
  bool CheckFieldBound(const std::string& Bound, uint8_t BoundKind,
                       const TFieldDefinition& Field, const uint8_t* FieldValue, bool IsBlank);

  // ---- Fields (cursor_fields.cpp) ----
  // Evaluates, in position order, every computed field of a record buffer
  // that has an expression tree and stores its result (NULL stays NULL) in
  // the same buffer. Raises what the evaluator raises.
  void CalculateFields(uint8_t* RecordBuffer);
  // The field callback of computed fields (ClientData is the cursor): loads
  // the table's own field named by the node's field number; a load that
  // comes back through a BLOB read loads nothing.
  static bool CalcFieldCallback(intptr_t ClientData, uint8_t* RecordData, TExpToken* FieldToken);
  // Copies a column of RecordData into a column node: a text NUL-terminated
  // (size = length + 1), a BLOB's whole contents read through a buffer of
  // its own (a Memo with a NUL more; a NULL Memo is one NUL byte), any other
  // value as stored; the node's NULL flag is the column's.
  void LoadColumnIntoNode(const TFieldDefinition& Field, uint16_t FieldNum,
                          bool UsePhysicalFields, uint8_t* RecordData, TExpToken* Node);
  // ---- Change detection (cursor_change_detection.cpp) ----
  // A refresh, always in this order: new baseline, range and filters
  // recomputed, the current record found again.
  void RefreshView();
  // The header of the closed table (GetDataHeader), with its password.
  TDataHeader ClosedTableHeader(std::string* HeaderPassword = nullptr);
  // ---- Life (data_cursor.cpp) ----
  void CopyFieldDefinitions();
  // The table's flags, stamps, field copies, buffers and view at open.
  void InitializeOpenCursor();
  // A record's number of the free-record chain that points at something no
  // deleted slot can be: the chain is damaged.
  bool ValidFreeChainLink(int32_t Link) const;

  // ---- B-tree (btree_cursor.cpp) ----
  // The position taken from a walk of the tree.
  void TakeTreePlace(const TTreePlace& Place);
  TTreePlace TreePlace();
  // The first and last records of the view in index order (nothing when
  // the view holds none).
  void TreeMoveToFirst();
  void TreeMoveToLast();
  // Whether no key of the view lies before (after) the current one.
  bool AtFirstOfView(bool& Restart);
  bool AtLastOfView(bool& Restart);
  // The level stacks of the tree's last change into the cursor's.
  void TakeTreeLevels();
  // The key builder and the key comparison of one index. A posting
  // switches through every index of the table for each record, so each
  // index keeps its own, built again only when what it was built from
  // changed.
  struct TIndexKeys {
    bool Built = false;
    const TDataTable* Table = nullptr;
    const TFieldDefinition* Fields = nullptr;
    size_t FieldCount = 0;
    int32_t RecordSize = 0;
    int32_t Locale = 0;
    // description_stamp_ of the key description they were built for.
    uint64_t Description = 0;
    TKeyLayout Layout;
    bool LayoutValid = false;
    TKeyCompare Compare;
  };
  // Those of the current index (one slot shared by positions that are no
  // index of the table).
  TIndexKeys& IndexKeys();
  bool IndexKeysCurrent(const TIndexKeys& Keys) const;
  // GetKeyValues and Tree with the current index's Keys taken once, for
  // callers that build and use a key while the index stays selected.
  void BuildKeyWith(const TIndexKeys& Keys, const uint8_t* RecordBuffer,
                    uint8_t* KeyBuffer) const;
  TBTree& TreeWith(const TIndexKeys& Keys);
  // Dropped whenever the cursor closes: a table opened again may come
  // back at the same addresses with other definitions. A slot's object is
  // made at its first use: a cursor mostly uses one or two of them.
  std::vector<std::unique_ptr<TIndexKeys>> index_keys_;
  // The key description SelectIndexPosition loads for an index slot, kept
  // with the stamps of the index definitions and the field list it was
  // taken from: a switch to the slot copies it while both stamps stay.
  struct TKeyDescription {
    uint64_t Stamp = 0;  // its description_stamp_; 0 for none kept
    const TDataTable* Table = nullptr;
    uint64_t DefinitionsStamp = 0;
    uint64_t FieldsStamp = 0;
    TKeptIndexDescription Description;
  };
  // Made at a slot's first load, as index_keys_.
  std::vector<std::unique_ptr<TKeyDescription>> key_descriptions_;
  // Tells the key description the cursor has loaded from every other one
  // it had (0: the cleared one of no index): only SelectIndexForKeys
  // changes either.
  uint64_t description_stamp_ = 0;
  // Loads the description of index slot Pos (below kIndexSlotCount) from
  // the definitions, keeping it for the next switch.
  void LoadKeyDescription(uint8_t Pos);
  // ---- Navigation (cursor_navigation.cpp) ----
  // The current record found again by its key (the nearest when it is
  // gone); a cursor on a crack, or without a current record, stands before
  // the first (after the last) record of the view as it is now.
  void RepositionByKey();
  // The current leaf read again by number; False when it is no longer a
  // leaf of the view's index with keys (the tree changed).
  bool ReloadCurrentPage();
  // The same into Target, CurrentPage untouched.
  bool ReloadCurrentPageInto(TPage& Target);
  // One run of MoveBy in index order; False when the table changed under it.
  bool StepBy(int32_t Distance);
  // MoveToFirst and MoveToLast.
  void MoveToEnd(bool Last);
  // SetToBegin's steps, for callers already under read access.
  void StandBeforeFirst();
  // The crack StandBeforeFirst leaves, with no record read: the next move
  // or repositioning reads the one it lands on.
  void StandBeforeFirstUnread();
  // Whether the filter-key list holds the view, in the current index's
  // order: the few records of a small view are then found by their keys
  // instead of by walking every index entry between them.
  bool HasFilterKeyList() const;
  // On the record of entry Position of the filter-key list (clamped to the
  // list), its key searched exactly; the empty position when the index no
  // longer has it.
  void MoveToFilterKey(int32_t Position);
  // MoveBy through the filter-key list, from the current record's entry;
  // False (nothing moved) when the current key is not listed.
  bool MoveByFilterKey(int32_t Distance);
  // GetNextRecord and GetPriorRecord.
  uint16_t StepRecord(bool Forward, uint8_t* RecordBuffer);
  std::unique_ptr<TBTreeHost> tree_host_;
  std::unique_ptr<TBTree> tree_;
  // The leaf a step walks on; it changes places with CurrentPage when the
  // step succeeds (cursor_navigation.cpp).
  std::unique_ptr<TPage> step_page_;
  // What a leaf copy a step left holds: the cached leaf Number of index
  // IndexPos while the index file's block generation was Generation. Page
  // null: nothing known. A step whose scratch leaf still holds the leaf the
  // cursor stands on, with no cached block changed since, walks on it
  // without copying it again.
  struct TLeafCopyNote {
    const TPage* Page = nullptr;
    int32_t Number = 0;
    uint8_t IndexPos = 0;
    uint64_t Generation = 0;
  };
  TLeafCopyNote current_page_note_;  // of CurrentPage
  TLeafCopyNote step_page_note_;     // of step_page_

  // ---- Filters (cursor_filters.cpp) ----
  enum class TFilterOperation { Drop, Activate, ActivateBuilt, Deactivate };
  // Without Reposition the cursor is left before the first record of the
  // new view, unread (StandBeforeFirstUnread), instead of found again.
  void ChangeFilters(TFilter* FilterHandle, TFilterOperation Operation, bool Reposition = true);
  // A filter activated alone, on no range, whose view is the keys of index
  // ranges of known count: FilterRecordCount is exact, while its bitmap (left
  // empty, so that any combination evaluates it), FilterBitmap and the key
  // list wait for SettleFilterView. The position meanwhile is the one the
  // activation would have kept: on a crack, or on a record the filter
  // keeps (in physical order, the record number of a crack's end is the
  // building's to find). A change of the filters gives it up without
  // building it. The same for the view of every record once the last filter
  // of a physical order is dropped (PendEveryRecordView).
  bool view_pending_ = false;
  // The pending view of every record counted its live records from the
  // table header (there are deleted slots); meaningful while view_pending_.
  bool view_count_from_header_ = false;
  // Open read-lock holds (OpenReadLockHold).
  int32_t read_lock_holds_ = 0;
  // After the last filter is dropped from a physical order on no range:
  // the view of every record takes its count without a bitmap (the slots,
  // or with deleted slots the header's count of live records) and waits
  // (answering True); False when it must be built.
  bool PendEveryRecordView();
  // Answers the activation of Filter from key counts (and makes it
  // pending); False when the view must be built.
  bool ActivateByKeyCount(TFilter& Filter);
  // The records of Filter counted from the index's key counts, when its
  // tree is one comparison or BETWEEN an index answers with its ranges, or
  // an AND of two such on the same index; else False.
  bool CountFilterByKeys(TFilter& Filter, int32_t& Count);
  bool IsFilterHandle(const TFilter* FilterHandle) const;
  // Switches to physical order for a pass over Bitmap's records, reading
  // ahead over them; Visit(n) for each; position and index restored.
  template <class Visit>
  void ForEachBitmapRecord(TRecordsBitmap& Bitmap, Visit visit);
  // The bitmap a filter's pass reads ahead over, while it runs.
  const TRecordsBitmap* scan_bitmap_ = nullptr;
  // The record after the last forward read-ahead in physical order: a miss
  // there continues a sequential pass (a join's views of neighbouring
  // records, a scan), which then reads ahead beyond the view.
  uint32_t read_ahead_next_ = 0;
  // A source table's forward pass in physical order reads its records past
  // the cache into this window, a cached record's bytes copied in; a
  // window filled at another block generation has its cached records read
  // from the cache. It starts small again after a change or a jump.
  TScanWindow scan_window_;
  bool forward_pass_pending_ = false;
  // A caller said passes follow (BeginForwardPass): they read windows as a
  // source table's do.
  bool passes_announced_ = false;
  bool ReadsPasses() const { return SourceTable() || passes_announced_; }
  bool defer_index_keys_ = false;
  // Set while the open places the cursor at the beginning: that reads the
  // first record alone. Most statements open a table to reach a few
  // records by key, and a read ahead there would read the whole data file
  // of a small table at every open; a pass reads ahead at its own first
  // miss.
  bool opening_ = false;
  // The record at PhysicalRecordNumber into CurrentRecord from the window,
  // filling it when the pass goes on past the cache; False: read it
  // through the cache.
  bool ReadFromScanWindow(int32_t Number, uint8_t Direction);
  // Whether a forward read of record Number is the window's to serve (in
  // it, or a pass going on or said to begin there) rather than the cache's.
  bool ScanWindowServes(int32_t Number) const;
  // A forward step onto the next record of the view when that record lies
  // in a scan window and nothing has changed
  // since (the table's stamps, the cache's epoch and generation, the view):
  // the record and position a full step would give, without its frame.
  // False, and nothing touched, when the full step must run.
  bool StepWithinScanWindow(uint8_t* RecordBuffer);
  // The short steps' landing on physical record Number whose live bytes
  // (Block of them, in the window or a cached block) are at From: the
  // current record, the position and RecordBuffer (when given) as the full
  // step leaves them.
  void StandOnRecordImage(int32_t Number, const uint8_t* From, size_t Block,
                          uint8_t* RecordBuffer);
  // Whether a forward step from here may leave out the full step's frame:
  // standing on a record, no view to settle or refresh, no change to look
  // for, no computed field, no cached-updates copy; the step's own tests
  // follow.
  bool StepNeedsNoFrame() const;
  // Whether read access would neither lock, refresh nor settle anything
  // (StepNeedsNoFrame without the crack and the record count, which a
  // cursor on a record of the view has no need to count).
  bool ReadAccessFindsNothing() const;
  // A record the cursor read and checked, in the view of the index's keys
  // alone, while the data and index files' blocks stood at their
  // generations then. Standing on it again while both generations stand,
  // in that view, reading and checking it again would find what the note
  // says (a record of the view, its bytes as held). Number 0: nothing.
  struct TCheckedRecordNote {
    int32_t Number = 0;
    uint8_t IndexPos = 0;
    uint64_t DataGeneration = 0;
    uint64_t IndexGeneration = 0;
  };
  // The note of the record the cursor stands on, just read and checked;
  // empty without a record or where the view is more than the index's keys
  // (a range or filter, physical order's bitmap, judges it by more than its
  // bytes).
  TCheckedRecordNote NoteOfCurrentRecord() const;
  // Whether the cursor stands on Note's record as the note says.
  bool StandsOnNotedRecord(const TCheckedRecordNote& Note) const;
  // Of the last step that landed on a record: a step that runs off the
  // view's end stays on it. (Only a step stands on a record with neither
  // flag set; a note older than the last move holds all the same while
  // the generations stand.)
  TCheckedRecordNote stepped_record_;
  // Of the first record SetToBegin left the cursor before: a repeat finds
  // the cursor there (IsBOF on it) with nothing changed, and stays.
  TCheckedRecordNote begin_record_;
  // A forward step onto the next record of the view through the cache, the
  // view being the index's keys or the physical slots alone (no range, no
  // filter): within the leaf the cursor holds while no cached block has
  // changed since it was read, or to the next set bit in physical order.
  // The record and position a full step would give, without its frame
  // (the move's restarts, the view test of each record, the read access).
  // False, and nothing touched, when the full step must run.
  bool StepThroughCache(uint8_t* RecordBuffer);
  // A change of this cursor's own to records of its scan window: Mark
  // before it, Patch each record it rewrote in the cache (the bytes as
  // there), Keep after it. The window stays fresh when it was fresh at the
  // mark, so the pass that makes the changes goes on reading past the
  // cache. Nothing between Mark and Keep may change other records.
  struct TScanWindowMark {
    bool Fresh = false;
    int32_t First = 0;
    int32_t End = 0;
  };
  TScanWindowMark MarkScanWindow() const;
  void PatchScanWindow(int32_t Number, const uint8_t* Record);
  void KeepScanWindow(const TScanWindowMark& Mark);
  // A fetch of a record that a fresh window holds and the cache does not
  // places it from the window instead of reading it, where no other writer
  // can have changed it (an exclusive table, or one in a transaction).
  void PlaceFromScanWindow(int32_t Number);
  std::shared_ptr<TCursorExpClient> exp_client_;
  std::unique_ptr<TExpressionParser> filter_parser_;
  std::unique_ptr<TExpressionVerifier> filter_verifier_;
  // The undo steps of the word keys a post changes (record_posting.cpp).
  TWordKeyLog WordKeyUndo(TPostUndo& Undo);
  // ---- Full-text words (text_index.cpp) ----
  // Action on the key of each word of Text that is not a stop word, on
  // index 31 (the index position kept), until it answers False.
  void ForEachWordKey(uint16_t FieldNum, const std::string& FieldName, int32_t RecordID,
                      std::string_view Text, const std::function<bool(const uint8_t*)>& Action);
  // A Memo's text as stored along the chain the record buffer names (empty
  // for NULL or a chain of another signature), and a full-text field's text.
  std::string StoredMemoText(uint16_t FieldPos, const uint8_t* RecordBuffer);
  std::string TextFieldValue(uint16_t FieldPos, bool Memo, const uint8_t* RecordBuffer);
  // ---- Filter optimizer (filter_optimizer.cpp) ----
  // CostsCanDecide's answer; Graded: the operands' levels are on their
  // nodes.
  bool CostsDecide(TExpToken* NextToken, bool Graded);
  // Puts a new filter in the list: one without UseExistingBitmaps before
  // the first that uses them.
  void InsertFilter(std::unique_ptr<TFilter> Filter, TFilter*& FilterHandle);
  TOptimizeLevel GradeNode(TExpToken* Node, bool CalculateCosts);
  std::string table_name_;
  std::string error_table_name_;
  int32_t locale_id_ = 0;
  int32_t filter_locale_id_ = 0;
  bool reset_ = false;

  TCallbackPair<pSteppedProgressCallback> stepped_progress_;
  TCallbackPair<pLogCallback> log_;
  TCallbackPair<pProgressCallback> progress_;
  TCallbackPair<pDataLostCallback> data_lost_;
};

}  // namespace kormel
