// TKORMELTable: a dataset over one table of a database.
//
// TableName set to a path takes its folder part (up to and including the
// last "/", every "\" read as "/") as DatabaseName and keeps the file-name
// part. Exclusive and ReadOnly are the open modes of the cursor; after an
// open ReadOnly is what the cursor reports.
//
// The current index is named by IndexName or by IndexFieldNames (a ";"
// field list resolved through the index definitions: an exact list first,
// then a list it begins); the later assignment wins, and an empty value is
// the primary index. The value is resolved at open, after open and on each
// change while open.
//
// Work on a closed table uses a temporary cursor on the database's folder,
// released (and its database-use reason cleared) on every way out. Header
// properties of an open table answer for the table's own cursor, also while
// caching updates (never for the working copy).
//
// Keys and ranges use the dataset's key buffers; the master link keeps the
// range on the master's values and fills them into new records.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "classlib/dataset/data_link.h"
#include "classlib/string_list.h"
#include "dataaccess/kormel_dataset.h"
#include "dataaccess/kormel_defs.h"
#include "dataaccess/table_options.h"

namespace kormel {

class TKORMELTable : public TKORMELDBDataSet {
 public:
  explicit TKORMELTable(classlib::TComponent* Owner = nullptr);
  ~TKORMELTable() override;

  // ---- Names, modes and the index (kormel_table.cpp) ----
  const std::string& TableName() const { return FTableName; }
  // "Cannot perform this operation on an open dataset" when open.
  void SetTableName(const std::string& Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
  void SetIndexName(const std::string& Value) { SetIndex(Value, false); }
  std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
  void SetIndexFieldNames(const std::string& Value) { SetIndex(Value, !Value.empty()); }
  std::string EngineVersion() const;
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool Value) { FStoreDefs = Value; }

  // ---- Definitions ----
  // The table's own definitions, beside the framework's FieldDefs().
  TKORMELFieldDefs& TableFieldDefs() { return *FFieldDefs; }
  void SetTableFieldDefs(const TKORMELFieldDefs& Value);
  TKORMELIndexDefs& IndexDefs() { return *FIndexDefs; }
  void SetIndexDefs(const TKORMELIndexDefs& Value);
  // Reads the stored index definitions when they are not current.
  void UpdateIndexDefs();
  std::vector<std::string> GetIndexNames();
  // A definition changed: the user's changes are stored with the component.
  void DefinitionsChanged();

  // ---- Properties read from the table ----
  bool Exists();
  std::string FullTableName();
  int64_t TableSize();
  int32_t PhysicalRecordCount();
  int32_t IndexPageSize();
  int32_t BlobBlockSize();
  int32_t LastAutoIncValue();
  std::string VersionNum();
  uint16_t UserMajorVersion();
  uint16_t UserMinorVersion();
  int32_t LocaleID();
  bool Encrypted();
  std::string Password();
  std::string Description();
  double LastUpdated();
  std::string TextIndexFields();
  // The component keeps the list; the caller does not own it.
  const classlib::TStringList& TextIndexStopWords();
  std::string TextIndexSpaceChars();
  std::string TextIndexIncludeChars();
  bool Ranged();

  // ---- Locks (the table open) ----
  void LockTable();
  void UnlockTable();
  bool RecordIsLocked();
  bool TableIsLocked();
  bool LockSemaphore(int32_t Value);
  bool UnlockSemaphore(int32_t Value);

  // ---- Keys and ranges (kormel_table.cpp) ----
  void SetKey() { BeginKeyEdit(0, true); }
  void EditKey() { BeginKeyEdit(0, false); }
  void SetRangeStart() { BeginKeyEdit(1, true); }
  void EditRangeStart() { BeginKeyEdit(1, false); }
  void SetRangeEnd() { BeginKeyEdit(2, true); }
  void EditRangeEnd() { BeginKeyEdit(2, false); }
  // Exact search of key buffer 0; a miss leaves the record shown.
  bool GotoKey();
  // The first key at or after key buffer 0 (the last record past the end).
  void GotoNearest();
  bool FindKey(const std::vector<classlib::TVariant>& KeyValues);
  void FindNearest(const std::vector<classlib::TVariant>& KeyValues);
  void SetRange(const std::vector<classlib::TVariant>& StartValues,
                const std::vector<classlib::TVariant>& EndValues);
  void ApplyRange();
  void CancelRange();
  // On the record current in Table, a component of the same table.
  void GotoCurrent(TKORMELTable* Table);

  // ---- Master link ----
  classlib::TDataSource* MasterSource() const { return FMasterLink->DataSource(); }
  // "Circular data links are not allowed".
  void SetMasterSource(classlib::TDataSource* Value);
  const std::string& MasterFields() const { return FMasterLink->FieldNames(); }
  void SetMasterFields(const std::string& Value) { FMasterLink->SetFieldNames(Value); }
  void GetDetailLinkFields(std::vector<classlib::TField*>& MasterFields,
                           std::vector<classlib::TField*>& DetailFields);

  // ---- Structure and maintenance (table_maintenance.cpp) ----
  // Options names only what differs from its defaults (table_options.h).
  void CreateTable(const TTableOptions& Options = {});
  // New definitions with FieldNo 0 get numbers above the largest, written
  // back; unchanged numbers keep their data.
  void AlterTable(const TTableOptions& Options = {}, bool SuppressBackups = false);
  void AddIndex(const std::string& Name, const std::string& Fields,
                classlib::TIndexOptions Options, const std::string& DescFields = "",
                TIndexCompression Compression = TIndexCompression::icNone,
                bool NoKeyStatistics = false);
  void DeleteIndex(const std::string& Name);
  void DeleteAllIndexes();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& NewTableName);
  void CopyTable(const std::string& NewDatabaseName, const std::string& NewTableName);
  void OptimizeTable(const std::string& OptimizeIndexName = "", bool SuppressBackups = false);
  bool VerifyTable();
  bool RepairTable(bool ForceIndexRebuild = false);
  void UpgradeTable();
  void ImportTable(const std::string& FileToImport,
                   const TDataSetTransferOptions& Options) override;
  void ExportTable(const std::string& ExportToFile,
                   const TDataSetTransferOptions& Options) override;
  void LoadFromStream(classlib::TStream& SourceStream) override;
  void SaveToStream(classlib::TStream& DestStream) override;

 protected:
  // "Missing table name" without TableName.
  TDataCursor* OpenEngineCursor() override;
  void CursorOpened() override;
  bool GetCanModify() override { return TKORMELDBDataSet::GetCanModify() && !FReadOnly; }
  void InternalInitFieldDefs() override;
  void ClearFieldDefinitions() override;
  void AddFieldDefinition(const TFieldDefValues& Definition) override;
  void DoOnNewRecord() override;
  void SaveFilterState() override;
  void RestoreFilterState() override;

 private:
  // A cursor for one operation: the table's own while open (unless the
  // operation needs a new one), else a temporary one, released at the end.
  class TOperationCursor;
  // Holds the database under a database-use reason for a scope.
  class TReasonHold;
  friend class TOperationCursor;
  friend class TReasonHold;

  void SetIndex(const std::string& Value, bool FieldsIndex);
  // The engine index name for the stored value ("" for the primary).
  std::string ResolveIndexName(const std::string& Value, bool FieldsIndex);
  bool MasterLinked() const;
  void MasterChanged();
  void MasterDisabled();
  // Adds a stored index definition to IndexDefs (position 0: primary).
  void AddStoredIndexDef(TDataCursor& Cursor, const TIndexDefinition& Definition, bool Primary);
  std::string KeyFieldNames(TDataCursor& Cursor, const TIndexDefinition& Definition,
                            bool DescendingOnly);
  // A header value read from the table's cursor, or from a temporary one
  // (opened when Open) while the table is closed.
  template <class Read>
  auto ReadFromTable(bool Open, Read read);
  static std::string CharSetText(const std::array<uint8_t, 32>& Set);
  // Maintenance helpers (table_maintenance.cpp).
  // Settings' field and index definitions (and secondary index count) from
  // FieldDefs, IndexDefs and the text-indexed fields.
  void BuildStructure(TDataCursor& Cursor, bool Altering, const std::string& NewTextIndexFields,
                      TTableSettings& Settings);
  TIndexDefinition MakeIndexDefinition(TDataCursor& Cursor, const std::string& Name, const std::string& Fields,
                                       classlib::TIndexOptions Options,
                                       const std::string& DescFields,
                                       TIndexCompression Compression, bool NoKeyStatistics);
  void MovePrimaryFirst();
  // Runs an import, export or stream operation on the table's cursor or a
  // temporary opened one.
  template <class Run>
  void OnTransferCursor(Run run);
  // Verify (VerifyOnly) or repair through a new exclusive cursor.
  bool RunRepair(bool VerifyOnly, bool ForceIndexRebuild);
  void FillFieldDefsFromFields();

  bool FStoreDefs = false;
  bool FAddingTableDef = false;
  bool FClearingTableDef = false;
  std::unique_ptr<TKORMELFieldDefs> FFieldDefs;
  std::unique_ptr<TKORMELIndexDefs> FIndexDefs;
  std::unique_ptr<classlib::TMasterDataLink> FMasterLink;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FFieldsIndex = false;
  std::string FTableName;
  std::string FIndexName;
  classlib::TStringList FTempStopWords;
  classlib::TDataSource* FSaveMasterSource = nullptr;
  std::string FSaveMasterFields;
  // Set while the master link is emptied or restored around caching.
  bool FIgnoreMasterEvents = false;
};

}  // namespace kormel
