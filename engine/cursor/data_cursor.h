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
//  - The stamps (LastDataUpdateStamp ...) change only through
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
#include <memory>
#include <string>
#include <vector>

#include "engine/core/blob_buffer.h"
#include "engine/core/blob_file.h"
#include "engine/core/data_format.h"
#include "engine/core/data_locale.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/index_definition.h"
#include "engine/core/index_page.h"
#include "engine/core/shared_table.h"
#include "engine/cursor/filter.h"
#include "engine/lib/locale_string_list.h"
#include "engine/lib/md5.h"
#include "engine/lib/records_bitmap.h"

namespace kormel {

class TDataDirectory;

// ---- Callbacks (client data and procedure; the Boolean result is ignored) ----
using pSteppedProgressCallback = bool (*)(intptr_t ClientData, const std::string& Step,
                                          uint16_t PercentDone);
using pLogCallback = bool (*)(intptr_t ClientData, const std::string& LogMessage);
using pProgressCallback = bool (*)(intptr_t ClientData, uint16_t PercentDone);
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

constexpr size_t kMaxCursorFilters = 64;
constexpr size_t kMaxCursorBlobs = 128;
constexpr size_t kMaxTreeLevels = 64;
// A table name set on a cursor keeps at most this many characters.
constexpr size_t kMaxCursorTableNameLength = 60;
// FieldOrigin and FieldDatabaseOrigin are cut to this length.
constexpr size_t kMaxFieldOriginLength = 100;

// One entry of the filter-key list: the key image of a record of the
// filtered view in the filter keys' index.
struct TFilterKey {
  std::array<uint8_t, 8212> Key{};
  TDataCursor* DataCursor = nullptr;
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
  TDataDirectory* DataDirectory;
  TDataTable* DataTable = nullptr;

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

  // ---- Change-detection baseline (cursor_change_detection.cpp) ----
  int32_t LastDataUpdateStamp = 0;
  int32_t LastIndexUpdateStamp = 0;
  int32_t LastBlobUpdateStamp = 0;
  // Skips the cursor's own stamp comparison; lock-based refreshes remain.
  bool NoCursorChangeDetection = false;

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
  // The refresh without a lock: baseline, range and filters, reposition.
  void ForceRefresh();
  // Takes and releases the read lock, refreshing when the table changed.
  void Refresh();

  // ---- Open mode (all False after creation; they survive a close) ----
  bool IsOpen = false;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool MarkedReadOnly = false;
  bool ResultSet = false;
  bool SourceTable = false;
  bool Temporary = false;
  bool SystemOpen = false;
  bool CachedUpdates = false;
  bool Repairing = false;
  bool AlteringStructure = false;
  bool SuppressRecordIDs = false;
  bool SuppressTriggers = false;

  // ---- Record buffers (from the shared table at open, back at close) ----
  std::unique_ptr<TRecord> CurrentRecord;
  std::unique_ptr<TRecord> LastRecord;
  std::unique_ptr<TRecord> ScratchRecord;
  std::unique_ptr<TRecord> HashRecord;
  // The bytes of CurrentRecord; nullptr while closed.
  uint8_t* CurrentRecordBuffer() const;

  // ---- Callbacks (data_cursor.cpp) ----
  // Each stores the pair; a null procedure uninstalls it.
  void SetSteppedProgressCallback(intptr_t ClientData, pSteppedProgressCallback Callback);
  void SetLogCallback(intptr_t ClientData, pLogCallback Callback);
  void SetProgressCallback(intptr_t ClientData, pProgressCallback Callback);
  void SetDataLostCallback(intptr_t ClientData, pDataLostCallback Callback);
  // Each calls its callback; nothing when none is installed.
  void DoSteppedProgress(const std::string& Step, uint16_t PercentDone);
  void DoLog(const std::string& LogMessage) override;
  void DoProgress(uint16_t PercentDone);
  void DoDataLost(uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                  bool& StopAsking);
  // New client data for every installed callback and callback filter.
  void CheckCallbacks(intptr_t NewClientData);
  bool HasDataLostCallback() const;

  // ---- Index position (kept by the B-tree code) ----
  int32_t SequenceNumber = 0;
  std::unique_ptr<TPage> CurrentPage;
  int32_t CurKeyCounter = 0;
  uint8_t CurIndexLevel = 0;
  // Page numbers and entries from the root to the current page.
  std::array<int32_t, kMaxTreeLevels> ParentPages{};
  std::array<int32_t, kMaxTreeLevels> IndexKeyCounters{};
  int32_t CurRecordNumber = 0;

  // ---- Current index description (loaded by SelectIndexPosition) ----
  std::string IndexName;
  uint8_t IndexPos = kNoIndexSelected;
  uint16_t KeySize = 0;
  uint8_t KeyFieldCount = 0;
  std::array<uint16_t, kMaxKeyFields> KeyFields{};
  uint8_t KeyCompressionType = 0;
  bool KeyDescending = false;
  bool KeyUnique = false;
  bool KeyCaseInsensitive = false;
  std::array<TFieldDefinition*, kMaxKeyFields> KeyFieldDefinitions{};
  std::array<bool, kMaxKeyFields> KeyDescendingFields{};
  bool NoKeyStatistics = false;
  uint8_t CompressionType() const;

  // ---- View position ----
  bool IsEOF = false;
  bool IsBOF = false;
  int32_t BeginSequenceNumber = 0;
  int32_t EndSequenceNumber = 0;
  int32_t FilterRecordCount = 0;
  TKeyBuffer BeginBuffer{};
  TKeyBuffer EndBuffer{};
  bool RangeInEffect = false;

  // ---- Filters ----
  std::vector<std::unique_ptr<TFilter>> Filters;
  bool FiltersInEffect = false;
  // The AND of the range and the active filters.
  TRecordsBitmap FilterBitmap;
  int32_t FilterKeyIndexPos = 0;
  std::vector<std::unique_ptr<TFilterKey>> FilterKeys;
  int32_t FilterKeyPos = 0;
  double FilterExecutionTime = 0;
  TRecordsBitmap RangeBitmap;

  // ---- BLOBs ----
  std::vector<std::unique_ptr<TBlobBuffer>> BlobBuffers;

  // ---- Fields ----
  // Owned copies, position 1 at index 0.
  std::vector<std::unique_ptr<TFieldDefinition>> FieldDefinitions;
  TLocaleCharMap CharMap{};
  uint16_t FieldCount = 0;
  // The record buffer size: the stored record length plus computed fields.
  uint16_t RecordSize = 0;
  bool HasValidityChecks = false;
  bool HasDefaultValues = false;
  bool HasExpressionFields = false;
  bool HasAutoIncFields = false;
  bool CalculatingFields = false;

  // ---- Other ----
  TLocaleStringList TextStopWords;
  std::array<uint8_t, 32> TextSpaceChars{};
  std::array<uint8_t, 32> TextIncludeChars{};
  bool TextParamsDirty = false;
  bool TextParamsRead = false;
  int32_t ReadAheadBlocks = 0;
  int32_t TotalReadAheads = 0;
  int32_t TotalSizeReadAheads = 0;
  // Sorted; used by verify and repair.
  std::vector<int32_t> RecordIDList;
  std::vector<int32_t> BlockOffsetList;
  // Attached by the components for trigger and cache-error callbacks;
  // freed at close.
  std::unique_ptr<TCallbackObject> CallbackRecordObject;
  std::unique_ptr<TCallbackObject> CacheCallbackRecordObject;
  // The cached-updates working copy and what it runs in.
  TDataSession* CacheDataSession = nullptr;
  TDataDirectory* CacheDataDirectory = nullptr;
  TDataCursor* CacheDataCursor = nullptr;
  intptr_t CacheErrorClientData = 0;

  // ---- The table's lock-file locks and flushes (cursor_locks.cpp) ----
  // Nothing for an exclusive or marked-read-only cursor. Refreshes when the
  // newly taken lock found the table changed, the stamps differ, or a
  // callback filter is active.
  void ReadLockTable();
  // Releases a read lock taken by ReadLockTable or on demand.
  void ReadUnlockTable();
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
  void FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader,
                    bool ForceIndexHeader, bool ForceBlobHeader);

  // ---- Read-ahead (cursor_bookkeeping.cpp) ----
  int32_t GetReadAheadCount(int32_t MaxRecords, uint8_t Direction) override;
  int32_t GetBlobReadAheadCount(int32_t MaxBlocks) override;

  // ---- Record header of any record buffer (cursor_bookkeeping.cpp) ----
  static uint8_t GetRecordStatus(const uint8_t* RecordBuffer);
  static void PutRecordStatus(uint8_t RecordStatus, uint8_t* RecordBuffer);
  static int32_t GetRecordNo(const uint8_t* RecordBuffer);
  static void PutRecordNo(int32_t Value, uint8_t* RecordBuffer);
  static int32_t GetRecordID(const uint8_t* RecordBuffer);
  static void PutRecordID(int32_t Value, uint8_t* RecordBuffer);
  static TMD5Digest GetRecordHash(const uint8_t* RecordBuffer);
  static void PutRecordHash(const TMD5Digest& Value, uint8_t* RecordBuffer);

  // ---- Counters of the shared table (cursor_bookkeeping.cpp) ----
  int32_t LastRecordID() const;
  void SetLastRecordID(int32_t Value);
  // Advances LastRecordID and answers the new value.
  int32_t NextRecordID();
  // On a closed cursor from the closed table's header.
  int32_t LastAutoIncID();
  void SetLastAutoIncID(int32_t Value);
  int32_t LastBlobSignature() const;
  void SetLastBlobSignature(int32_t Value);
  int32_t NextBlobSignature();
  // The head of the free-record chain, or the slot past the end.
  int32_t NextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t Value);
  // The head of the BLOB file's free-block chain.
  int32_t NextFreeBlockNumber() const;
  void SetNextFreeBlockNumber(int32_t Value);
  // The 4 bytes at the BLOB field's Offset + 5, the field found among the
  // table's fields (UsePhysicalFields) or the cursor's.
  int32_t GetBlobSignature(uint16_t FieldNum, const uint8_t* RecordBuffer,
                           bool UsePhysicalFields);
  void PutBlobSignature(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t BlobSignature,
                        bool UsePhysicalFields);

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

  // Physical records and BLOB blocks through the shared table. A False
  // answer: the table was found changed; ask again.
  bool FetchRecord(int32_t RecordNum, bool ReadAhead, uint8_t Direction, TRecord*& Record,
                   bool StampNumber);
  void ReturnRecord(TRecord* Record);
  // The slot for an append: the head of the free-record chain (the chain
  // moves on) or the slot past the end. 8962 when the chain names a slot
  // that is not a deleted record.
  bool TakeFreeRecord(TRecord*& Record);
  // Status deleted and, outside cached updates, the slot at the head of the
  // free-record chain (the last deleted is reused first).
  void ReleaseRecord(TRecord* Record);
  // The head of the free-block chain, taken and initialised empty.
  bool TakeFreeBlock(TBlock*& Block);
  bool FetchBlock(int32_t BlockNum, bool ReadAhead, TBlock*& Block, int32_t ReadAheadCount);
  void ReturnBlock(TBlock* Block);
  // Bytes of the BLOB file held by BLOBs or on the free-block chain.
  int64_t GetBlobSpaceUsed();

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
  TFieldDefinition* GetPhysicalFieldDefinitionByNumber(uint16_t FieldNum);
  TFieldDefinition* GetPhysicalFieldDefinitionByName(const std::string& NameOfField);
  uint16_t GetPhysicalFieldNumber(const std::string& NameOfField);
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

  // ---- The view (cursor_navigation.cpp) ----
  // Under read access: before the first record of the view with IsBOF set;
  // an empty view sets IsBOF and IsEOF.
  void SetToBegin();
  // No position: sequence numbers and count 0, IsBOF and IsEOF set.
  void SetToNothing();
  // BeginSequenceNumber and EndSequenceNumber of the range for the current
  // index (without a range, and in physical order: 1 and the record count).
  void ComputeRangeSequenceNumbers();
  // The range's sequence numbers and, with filters in effect, the view's
  // bitmap (physical order: the live slots), its count and filter keys.
  void RefreshRangeAndFilters();
  // After a refresh: the current record found again and re-read, or the
  // nearest record of the view when it left it.
  void RepositionCurrentRecord();
  // Empties the filter-key list.
  void ClearFilterKeys();

  // ---- BLOB buffers (cursor_blobs.cpp) ----
  // Frees the cursor's BLOB buffers (all with ForceFree, else those the
  // engine opened for itself); unsaved changes are dropped.
  void FreeAllBlobs(bool ForceFree, bool NoRemoteCall = false);

  // ---- Errors (data_cursor.cpp) ----
  // Raised with ProperTableName and ProperDataDirectoryName.
  [[noreturn]] void RaiseError(uint16_t Code, const std::string& FieldName = {},
                               const std::string& IndexName = {}) const;

 private:
  // ---- Fields (cursor_fields.cpp) ----
  void ReadFieldValue(const TFieldDefinition& Definition, const uint8_t* RecordBuffer,
                      bool& IsBlank, uint8_t* FieldBuffer) const;
  void WriteFieldValue(const TFieldDefinition& Definition, uint8_t* RecordBuffer, bool BlobEmpty,
                       bool WriteToExpressions, const uint8_t* FieldBuffer);
  // Evaluates the computed fields of a record buffer (none until an
  // expression tree is attached to a field).
  void CalculateFields(uint8_t* RecordBuffer);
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
  std::string NormalizeTableName(const std::string& Value) const;
  // A record's number of the free-record chain that points at something no
  // deleted slot can be: the chain is damaged.
  bool ValidFreeChainLink(int32_t Link) const;

  std::string table_name_;
  std::string error_table_name_;
  int32_t locale_id_ = 0;
  bool reset_ = false;

  TCallbackPair<pSteppedProgressCallback> stepped_progress_;
  TCallbackPair<pLogCallback> log_;
  TCallbackPair<pProgressCallback> progress_;
  TCallbackPair<pDataLostCallback> data_lost_;
};

}  // namespace kormel
