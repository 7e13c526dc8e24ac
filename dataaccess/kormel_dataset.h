// The engine datasets: the dataset framework's records, fields and
// positions answered from a table cursor (TDataCursor).
//
// Record buffer. Every buffer this dataset hands the framework (the window,
// the calculation and temporary buffers) and the old-record buffer have
// FRecBufSize bytes:
//
//   offset               size              content
//   0                    FRecordSize       the cursor's record image, byte for
//                                          byte (header, then per field a
//                                          present flag and the value)
//   FRecordSize          CalcFieldsSize()  calculated and lookup slots: a flag
//                                          byte (1 value, 0 NULL) and DataSize
//                                          bytes, at the field's Offset
//   FRecInfoOfs          8                 signed 32-bit 1-based position in
//                                          the view (0 for a new record), then
//                                          the bookmark flag byte (0 current,
//                                          1 before first, 2 after last,
//                                          3 inserted)
//   FBookmarkOfs         BookmarkSize()    the cursor's bookmark
//
// FRecInfoOfs = FRecordSize + CalcFieldsSize(), FBookmarkOfs = FRecInfoOfs +
// 8, FRecBufSize = FBookmarkOfs + bookmark size. The layout is fixed while
// the cursor is open. An open BLOB sits in its field as the negated 32-bit id
// of the cursor's BLOB buffer, never as a pointer.
//
// Field numbers are cursor positions: hidden fields get no definition but
// keep their number. The framework's native value formats equal the
// engine's, so values are copied without conversion.
//
// Ownership: the dataset owns the cursor it opened, except a result-set
// cursor, which belongs to its SQL statement and is only forgotten.
//
// Filters: the Filter text and OnFilterRecord become two cursor filters,
// kept by handle and active while Filtered is set (or for one Find
// search). Key buffers: six record images with a field count, allocated
// with the record buffers; 3 and 4 hold the range last handed to the cursor.
// Cached updates: FHandle is the working copy and FCachedHandle the
// table's cursor, which keeps the filters, range and key buffers put aside
// until caching ends.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classlib/dataset/data_set.h"
#include "dataaccess/field_type_mapping.h"
#include "dataaccess/kormel_database.h"
#include "dataaccess/transfer_options.h"
#include "engine/cursor/data_cursor.h"

namespace kormel {

class TKORMELSession;
class TKORMELRecord;

class TKORMELDataSet;

// An object that writes a dataset's changes its own way. The dataset
// reads and sets the dataset the object serves.
class TKORMELDataSetUpdateObject : public classlib::TComponent {
 public:
  using TComponent::TComponent;
  virtual TKORMELDataSet* GetDataSet() = 0;
  virtual void SetDataSet(TKORMELDataSet* Value) = 0;
  virtual void Apply(classlib::TUpdateKind UpdateKind) = 0;
};

// The optimisation the cursor's filters reach together.
enum class TFilterOptimizeLevel : uint8_t { foNone, foPartial, foFull };
// The operation a cached change failed in.
enum class TUpdateType : uint8_t { utInsert, utUpdate, utDelete };

// Pseudo field numbers in an index's field map.
constexpr uint16_t kRecordIDFieldNo = 65535;
constexpr uint16_t kRecordHashFieldNo = 65534;

class TKORMELBaseDataSet : public classlib::TDataSet {
 public:
  explicit TKORMELBaseDataSet(classlib::TComponent* Owner) : TDataSet(Owner) {}

  TDataCursor* Handle() const { return FHandle; }
  // The buffer field access uses in the current state; false when none.
  virtual bool ActiveRecordBuffer(classlib::TRecordBuffer& Buffer) = 0;
  // Adds a framework field definition; nothing for ftUnknown. ftAutoInc is
  // never Required.
  virtual void AddFieldDefinition(const TFieldDefValues& Definition);
  // Zero-fills a BCD destination before the framework's conversion to the
  // native form.
  void DataConvert(classlib::TField* Field, const void* Source, void* Dest,
                   bool ToNative) override;

 protected:
  friend class TKORMELBlobStream;
  // Reads a BLOB of a record whole (Buffer enlarged when shorter), opening
  // and releasing it; answers its size.
  int64_t ReadWholeBlob(uint8_t* Record, int FieldNo, bool PhysicalFields,
                        std::vector<uint8_t>& Buffer);
  // Whether a data field is among the first Count entries of an index map.
  static bool InIndexMap(const std::array<uint16_t, kMaxKeyFields>& Map, int32_t Count,
                         const classlib::TField* Field);

  TDataCursor* FHandle = nullptr;
};

class TKORMELDataSet : public TKORMELBaseDataSet {
 public:
  explicit TKORMELDataSet(classlib::TComponent* Owner);
  ~TKORMELDataSet() override;

  // ---- Events of long operations (dataset_transfer.cpp) ----
  using TProgressEvent = std::function<void(TKORMELDataSet* Sender, uint16_t PercentDone)>;
  using TSteppedProgressEvent =
      std::function<void(TKORMELDataSet* Sender, const std::string& Step, uint16_t PercentDone)>;
  using TLogEvent = std::function<void(TKORMELDataSet* Sender, const std::string& LogMessage)>;
  // Continue and StopAsking go back to the engine.
  using TDataLostEvent =
      std::function<void(TKORMELDataSet* Sender, uint8_t Cause, const std::string& ContextInfo,
                         bool& Continue, bool& StopAsking)>;
  using TCachedUpdateErrorEvent =
      std::function<void(TKORMELDataSet* Sender, TKORMELRecord* CurrentRecord,
                         const std::exception& E, TUpdateType UpdateType,
                         classlib::TUpdateAction& Action)>;
  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnAlterProgress;
  TProgressEvent OnImportProgress, OnExportProgress, OnLoadFromStreamProgress,
      OnSaveToStreamProgress;
  TDataLostEvent OnDataLost;
  TCachedUpdateErrorEvent OnCachedUpdateError;

  // ---- Import, export and table streams, on the component's cursor ----
  virtual void ImportTable(const std::string& FileToImport,
                           const TDataSetTransferOptions& Options) = 0;
  virtual void ExportTable(const std::string& ExportToFile,
                           const TDataSetTransferOptions& Options) = 0;
  virtual void LoadFromStream(classlib::TStream& SourceStream) = 0;
  virtual void SaveToStream(classlib::TStream& DestStream) = 0;

  // ---- Filters, Locate and Lookup (dataset_filters.cpp) ----
  // Filter text and OnFilterRecord become cursor filters; a failed build
  // (10051, 9482) leaves the previous filter in force.
  void SetFiltered(bool Value) override;
  void SetFilterText(const std::string& Value) override;
  void SetFilterOptions(classlib::TFilterOptions Value) override;
  void SetOnFilterRecord(TFilterRecordEvent Value) override;
  // "Cannot perform this operation on a closed dataset" when closed.
  TFilterOptimizeLevel FilterOptimizeLevel();
  double FilterExecutionTime() const { return FFilterExecutionTime; }
  // KeyValues: one value, or an array with one value per field (any other
  // count is refused).
  bool Locate(const std::string& KeyFields, const classlib::TVariant& KeyValues,
              classlib::TLocateOptions Options) override;
  // Leaves the visible record and RecNo as they were.
  classlib::TVariant Lookup(const std::string& KeyFields, const classlib::TVariant& KeyValues,
                            const std::string& ResultFields) override;

  // ---- Key buffers (dataset_keys.cpp) ----
  // A key: whether a value was assigned, how many leading index fields it
  // uses, and a record image holding the values.
  struct TKeyBuffer {
    bool Modified = false;
    int32_t FieldCount = 0;
    std::vector<uint8_t> Record;
  };
  static constexpr int kKeyBufferCount = 6;
  int32_t IndexFieldCount() const { return FIndexFieldCount; }
  // Both need the set-key state ("Table is not in edit or insert mode").
  int32_t KeyFieldCount();
  void SetKeyFieldCount(int32_t Value);
  // "Field index out of range", "Cannot access index field '%s'".
  classlib::TField* GetIndexField(int Index);
  void SetIndexField(int Index, const classlib::TVariant& Value);
  // In the set-key state Post keeps the key, Cancel puts the old one back.
  void Post() override;
  void Cancel() override;

  // ---- Cached updates (cached_updates.cpp) ----
  bool CachingUpdates() const { return FCachingUpdates; }
  void BeginCachedUpdates();
  // The cached changes are written in one transaction restricted to the
  // table (unless one is open); a failure rolls them back and caching goes
  // on with every cached change.
  void ApplyCachedUpdates();
  void CancelCachedUpdates();
  static uint8_t UpdateActionToResponse(classlib::TUpdateAction Action);
  // An object serves one dataset: taking it from another detaches it there.
  TKORMELDataSetUpdateObject* UpdateObject() const { return FUpdateObject; }
  void SetUpdateObject(TKORMELDataSetUpdateObject* Value);

  // ---- Field data (dataset_buffers.cpp) ----
  bool ActiveRecordBuffer(classlib::TRecordBuffer& Buffer) override;
  bool GetFieldData(classlib::TField* Field, void* Buffer) override;
  bool GetFieldData(int FieldNo, void* Buffer) override;
  using TDataSet::GetFieldData;
  void SetFieldData(classlib::TField* Field, const void* Buffer) override;
  using TDataSet::SetFieldData;
  int64_t GetBlobFieldData(int FieldNo, std::vector<uint8_t>& Buffer) override;
  void CloseBlob(classlib::TField* Field) override;
  std::unique_ptr<classlib::TStream> CreateBlobStream(classlib::TField* Field,
                                                      classlib::TBlobStreamMode Mode) override;
  void SetStateFieldValue(classlib::TDataSetState State, classlib::TField* Field,
                          const classlib::TVariant& Value) override;
  bool GetIsIndexField(classlib::TField* Field) override;
  // The active buffer's record ID and its MD5 hash as 32 upper-case
  // hexadecimal digits; 0 and "" when there is no active record.
  int32_t RecordID();
  std::string RecordHash();
  // The cursor's count of its view (0 without a cursor).
  int FilterRecordCount();
  uint16_t KeySize() const { return FKeySize; }
  bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool Value);
  bool CopyOnAppend() const { return FCopyOnAppend; }
  void SetCopyOnAppend(bool Value) { FCopyOnAppend = Value; }

  // ---- Navigation and editing (dataset_navigation.cpp) ----
  bool GetCurrentRecord(classlib::TRecordBuffer Buffer) override;
  bool IsSequenced() override;
  void SetRecNo(int Value) override;
  int CompareBookmarks(const classlib::TBookmark& Bookmark1,
                       const classlib::TBookmark& Bookmark2) override;
  bool BookmarkValid(const classlib::TBookmark& Bookmark) override;
  // Writes the table's buffers when the cursor has it exclusively outside
  // a transaction; then always asks the system to write the files.
  void FlushBuffers();
  // Records per read request. The cursor reads locally, record by record,
  // whatever the count, so the value is only kept.
  int32_t RemoteReadSize() const { return FRemoteReadSize; }
  void SetRemoteReadSize(int32_t Value) {
    if (Value > 0) FRemoteReadSize = Value;
  }

  // The record image offsets, for the record object and tests.
  uint16_t RecordSize() const { return FRecordSize; }
  uint16_t RecInfoOfs() const { return FRecInfoOfs; }
  uint16_t BookmarkOfs() const { return FBookmarkOfs; }
  uint16_t RecBufSize() const { return FRecBufSize; }

 protected:
  // ---- Buffers and opening (dataset_buffers.cpp) ----
  classlib::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(classlib::TRecordBuffer& Buffer) override;
  int GetRecordSize() override { return FRecordSize; }
  bool IsCursorOpen() override { return FHandle != nullptr; }
  bool GetCanModify() override { return FCanModify; }
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  // Adds a definition for every field of the cursor that is not hidden.
  void ReadFieldDefinitions(TDataCursor& Cursor);
  void DoBeforeClose() override;
  // Answers the opened cursor, or nullptr ("Error creating table handle").
  virtual TDataCursor* OpenEngineCursor() { return nullptr; }
  // Closes and frees the cursor unless it is a result set.
  virtual void CloseEngineCursor();
  virtual void CursorOpened() {}
  virtual void ClearFieldDefinitions() { FieldDefs().Clear(); }
  void Notification(classlib::TComponent* Component, classlib::TOperation Operation) override;
  // The cursor of the table itself: while caching, not the working copy.
  TDataCursor* TableHandle() const { return FCachedHandle != nullptr ? FCachedHandle : FHandle; }

  // ---- Filters (dataset_filters.cpp) ----
  bool FindRecord(bool Restart, bool GoForward) override;
  void ActivateFilters();
  void DeactivateFilters();
  // Puts the cursor on the record matching KeyValues, in a search record.
  bool FindByFieldValues(const std::string& KeyFields, const classlib::TVariant& KeyValues,
                         classlib::TLocateOptions Options);
  // Resynchronises exactly and centred; 8709 answers False.
  bool ResyncExact();

  // ---- Keys and ranges (dataset_keys.cpp) ----
  void BeginKeyEdit(int Index, bool Clear);
  void EndKeyEdit(bool Commit);
  void SetKeyFields(int Index, const std::vector<classlib::TVariant>& Values);
  TKeyBuffer& GetKeyBuffer(int Index) { return FKeyBuffers[static_cast<size_t>(Index)]; }
  bool ApplyKeyRange();
  bool ResetKeyRange();
  void SetLinkRange(const std::vector<classlib::TField*>& LinkFields);
  void SwitchToIndex(const std::string& IndexName);
  // New record buffers when the cursor's record or bookmark size changed.
  void RebuildRecordBuffers();
  void CheckSetKeyMode();
  void InitKeyBuffer(TKeyBuffer& Buffer);
  void SaveKeyBuffers();
  void RestoreKeyBuffers();
  void AllocKeyBuffers();
  void FreeKeyBuffers();

  // Whether the field has a value in Record, for a read that wants only the
  // flag (dataset_buffers.cpp).
  bool FieldHasValue(int FieldNo, classlib::TRecordBuffer Record);

  // ---- Cached updates (cached_updates.cpp) ----
  virtual void SaveFilterState();
  virtual void ClearFilterState();
  virtual void RestoreFilterState();

  // ---- Workers of import, export and streams (dataset_transfer.cpp) ----
  void RunImport(TDataCursor* Cursor, const std::string& FileToImport,
                 const TDataSetTransferOptions& Options);
  void RunExport(TDataCursor* Cursor, const std::string& ExportToFile,
                 const TDataSetTransferOptions& Options);
  void RunLoadFromStream(TDataCursor* Cursor, classlib::TStream& Stream);
  void RunSaveToStream(TDataCursor* Cursor, classlib::TStream& Stream);
  // The engine callbacks of long operations (client data: the dataset);
  // each raises its event when assigned and answers True.
  static bool IndexProgressAdapter(intptr_t ClientData, uint16_t PercentDone);
  static bool VerifyProgressAdapter(intptr_t ClientData, const std::string& Step,
                                    uint16_t PercentDone);
  static bool VerifyLogAdapter(intptr_t ClientData, const std::string& LogMessage);
  static bool RepairProgressAdapter(intptr_t ClientData, const std::string& Step,
                                    uint16_t PercentDone);
  static bool RepairLogAdapter(intptr_t ClientData, const std::string& LogMessage);
  static bool UpgradeProgressAdapter(intptr_t ClientData, const std::string& Step,
                                     uint16_t PercentDone);
  static bool UpgradeLogAdapter(intptr_t ClientData, const std::string& LogMessage);
  static bool CopyProgressAdapter(intptr_t ClientData, uint16_t PercentDone);
  static bool OptimizeProgressAdapter(intptr_t ClientData, uint16_t PercentDone);
  static bool AlterProgressAdapter(intptr_t ClientData, uint16_t PercentDone);
  static bool DataLostAdapter(intptr_t ClientData, uint8_t Cause, const std::string& ContextInfo,
                              bool& Continue, bool& StopAsking);
  static bool ImportProgressAdapter(intptr_t ClientData, uint16_t PercentDone);
  static bool ExportProgressAdapter(intptr_t ClientData, uint16_t PercentDone);
  static bool LoadFromStreamProgressAdapter(intptr_t ClientData, uint16_t PercentDone);
  static bool SaveToStreamProgressAdapter(intptr_t ClientData, uint16_t PercentDone);

  void ComputeBufferLayout(bool RereadSizes);
  void GetIndexInfo();
  void ApplyFieldDescriptions();
  void ApplyFieldOrigins();

  // ---- Navigation and editing (dataset_navigation.cpp) ----
  classlib::TGetResult GetRecord(classlib::TRecordBuffer Buffer, classlib::TGetMode GetMode,
                                 bool DoCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void GetBookmarkData(classlib::TRecordBuffer Buffer, uint8_t* Data) override;
  void SetBookmarkData(classlib::TRecordBuffer Buffer, const uint8_t* Data) override;
  classlib::TBookmarkFlag GetBookmarkFlag(classlib::TRecordBuffer Buffer) override;
  void SetBookmarkFlag(classlib::TRecordBuffer Buffer, classlib::TBookmarkFlag Value) override;
  void InternalGotoBookmark(const uint8_t* Bookmark) override;
  void InternalSetToRecord(classlib::TRecordBuffer Buffer) override;
  void InternalInitRecord(classlib::TRecordBuffer Buffer) override;
  void ClearCalcFields(classlib::TRecordBuffer Buffer) override;
  void InitRecord(classlib::TRecordBuffer Buffer) override;
  void DoOnNewRecord() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalAddRecord(classlib::TRecordBuffer Buffer);
  void DoBeforeDelete() override;
  void InternalDelete() override;
  void InternalCancel() override;
  void InternalRefresh() override;

  // Record info of a buffer.
  int32_t BufferPosition(const uint8_t* Buffer) const;
  void SetBufferPosition(uint8_t* Buffer, int32_t Position) const;
  // The slot of a calculated or lookup field (its flag byte).
  uint8_t* CalcSlot(uint8_t* Buffer, const classlib::TField* Field) const;
  const uint8_t* HeaderBuffer();

  // Buffers other parts of the dataset show: the filter state's record and
  // the key buffer being edited (nullptr while there is none).
  classlib::TRecordBuffer FFilterBuffer = nullptr;
  classlib::TRecordBuffer FKeyBufferRecord = nullptr;
  classlib::TRecordBuffer FOldRecordBuffer = nullptr;
  // The record Lookup found, read in the calc-fields state.
  classlib::TRecordBuffer FLookupRecord = nullptr;
  std::array<uint16_t, kMaxKeyFields> FIndexFieldMap{};
  bool FCaseInsIndex = false;
  bool FCanModify = false;
  uint16_t FKeySize = 0;
  int32_t FIndexFieldCount = 0;
  uint16_t FRecordSize = 0;
  uint16_t FBookmarkOfs = 0;
  uint16_t FRecInfoOfs = 0;
  uint16_t FRecBufSize = 0;
  bool FAutoDisplayLabels = false;
  bool FCopyOnAppend = false;
  int32_t FRemoteReadSize = 1;

  // Filters: the handles belong to the cursor.
  TFilter* FExprFilter = nullptr;
  TFilter* FFuncFilter = nullptr;
  bool FInternalFiltered = false;
  double FFilterExecutionTime = 0;
  // Keys: 0 search, 1 and 2 range being set, 3 and 4 range in force, 5 the
  // edited buffer's copy for Cancel.
  std::array<TKeyBuffer, kKeyBufferCount> FKeyBuffers;
  std::array<TKeyBuffer, kKeyBufferCount> FSaveKeyBuffers;
  TKeyBuffer* FKeyBuffer = nullptr;
  // Cached updates: while caching FHandle is the working copy and
  // FCachedHandle the table's own cursor.
  bool FCachingUpdates = false;
  TDataCursor* FCachedHandle = nullptr;
  bool FSaveFiltered = false;
  bool FSaveInternalFiltered = false;
  std::string FSaveFilterText;
  classlib::TFilterOptions FSaveFilterOptions = 0;
  TFilter* FSaveExprFilter = nullptr;
  TFilter* FSaveFuncFilter = nullptr;
  double FSaveFilterExecutionTime = 0;

 private:
  static bool FilterCallback(intptr_t ClientData, int32_t RecordSize, const uint8_t* RecordBuffer,
                             int32_t RecordNum);
  static bool CacheErrorCallback(intptr_t ClientData, int32_t RecordNumber, uint16_t RecordSize,
                                 uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                                 const std::exception_ptr& E, uint8_t OperationType,
                                 bool Retrying, uint8_t& Response);
  // A new filter of the slot's kind in place of the old one.
  void ReplaceFilter(TFilter*& Slot, TFilter* NewFilter);
  void SetExprFilter(const std::string& Text, classlib::TFilterOptions Options);
  TFilter* BuildFilter(bool Expression);
  // What the error callback answered last while applying.
  uint8_t FLastCacheResponse = 0;
  TKORMELDataSetUpdateObject* FUpdateObject = nullptr;
};


// A dataset bound to a database component of a session, held open while
// any reason (flag) is set: 0 the cursor is open, 1 a query is prepared,
// 3 to 5 table operations, 6 provider transactions.
class TKORMELDBDataSet : public TKORMELDataSet, public TDatabaseClient {
 public:
  explicit TKORMELDBDataSet(classlib::TComponent* Owner) : TKORMELDataSet(Owner) {}
  ~TKORMELDBDataSet() override;

  // "\" becomes "/"; a change needs the dataset closed and no database held
  // ("Cannot perform this operation on an open database").
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& Value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  TKORMELDatabase* Database() const { return FDatabase; }
  TDataDirectory* DBHandle() const { return FDatabase != nullptr ? FDatabase->Handle() : nullptr; }
  // The database's session; else the session of SessionName; else the
  // default session.
  TKORMELSession* DBSession() const;
  void CloseForDatabase() override;
  // Answers whether the flag was set before.
  virtual bool SetDatabaseFlag(int Flag, bool Value);

 protected:
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  TKORMELDatabase* OpenDatabase();
  void CloseDatabase(TKORMELDatabase* Database);

 private:
  void MoveDatabaseToItsSession();

  TKORMELDatabase* FDatabase = nullptr;
  uint32_t FDBFlags = 0;
  std::string FDatabaseName;
  std::string FSessionName;
};

}  // namespace kormel
