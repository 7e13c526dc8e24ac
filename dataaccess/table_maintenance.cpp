// Table component: creating and altering the structure, index
// maintenance, deleting, emptying, renaming, copying, optimizing,
// verifying and repairing, import, export and table streams.
//
// The definitions handed to the engine are checked here against the fixed
// sizes they are stored in: a name, value or list that does not fit is
// refused before the cursor is called, never cut.
#include <algorithm>
#include <string>
#include <vector>

#include "classlib/exceptions.h"
#include "classlib/value_texts.h"
#include "dataaccess/field_type_mapping.h"
#include "dataaccess/table_cursor.h"
#include "engine/cursor/index_management.h"
#include "engine/cursor/table_alteration.h"
#include "engine/cursor/table_copy.h"
#include "engine/cursor/table_create.h"
#include "engine/cursor/table_upgrade.h"
#include "engine/cursor/table_verify.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_string_list.h"

namespace kormel {

using classlib::TIndexOptions;

namespace {

constexpr const char* kOnePrimary = "Only one primary index allowed per table";
constexpr const char* kFieldNameTooLong = "The name of field '%s' is longer than 60 characters";
constexpr const char* kFieldTextTooLong =
    "A default, minimum, maximum or description of field '%s' is longer than 100 characters";
constexpr const char* kIndexNameTooLong = "The name of index '%s' is longer than 60 characters";
constexpr const char* kHeaderTextTooLong = "'%s' is longer than 255 characters";
// The limits are compared with std::string::size(), so they count bytes, not characters. A name of
// exactly 60 bytes passes and one of 61 is refused.
constexpr size_t kMaxNameLength = 60;
constexpr size_t kMaxFieldTextLength = 100;
constexpr size_t kMaxHeaderTextLength = 255;
constexpr size_t kMaxFields = 1024;

// Installs the dataset's relays on a cursor for one operation.
class TRelays {
 public:
  explicit TRelays(TDataCursor& Cursor) : cursor_(Cursor) {}
  // All four callbacks are cleared whichever of them the operation set. This matters most when the
  // operation ran on the component's own cursor, which stays open afterwards and would go on
  // calling the adapters. Declare a TRelays after its TOperationCursor, so that it is destroyed
  // first, while the cursor can still be reached.
  ~TRelays() {
    cursor_.SetProgressCallback(0, nullptr);
    cursor_.SetSteppedProgressCallback(0, nullptr);
    cursor_.SetLogCallback(0, nullptr);
    cursor_.SetDataLostCallback(0, nullptr);
  }
  TRelays(const TRelays&) = delete;
  TRelays& operator=(const TRelays&) = delete;

 private:
  TDataCursor& cursor_;
};

}  // namespace

// ---- Definitions for the engine ----

TIndexDefinition TKORMELTable::MakeIndexDefinition(TDataCursor& Cursor, const std::string& Name,
                                                   const std::string& Fields,
                                                   TIndexOptions Options,
                                                   const std::string& DescFields,
                                                   TIndexCompression Compression,
                                                   bool NoKeyStatistics) {
  if (Name.size() > kMaxNameLength) classlib::DatabaseErrorFmt(kIndexNameTooLong, Name, this);
  // RecordID and RecordHash get their fixed numbers before the definitions are searched. Any other
  // name is looked up in FFieldDefs, so the definitions must be loaded and numbered by then:
  // AddIndex updates them first, and BuildStructure assigns the numbers before it builds an index.
  const auto number_of = [&](const std::string& field) -> uint16_t {
    if (classlib::SameText(field, "RecordID")) return kRecordIDFieldNo;
    if (classlib::SameText(field, "RecordHash")) return kRecordHashFieldNo;
    return static_cast<uint16_t>(FFieldDefs->Find(field)->FieldNo());
  };
  const std::vector<std::string> names = classlib::SplitFieldList(Fields);
  // Dropping key fields would make another index than the one asked for.
  if (names.size() > kMaxKeyFields) Cursor.RaiseError(KORMEL_INDEXLIMIT);
  std::vector<uint16_t> descending;
  for (const std::string& name : classlib::SplitFieldList(DescFields))
    descending.push_back(number_of(name));
  TIndexDefinition definition;
  definition.IndexName = Name;
  definition.KeyDescending = (Options & classlib::ixDescending) != 0;
  definition.KeyCaseInsensitive = (Options & classlib::ixCaseInsensitive) != 0;
  definition.KeyUnique = (Options & classlib::ixUnique) != 0;
  definition.KeyFieldCount = static_cast<uint8_t>(names.size());
  // Directions are matched by field number, in key order. With Fields "A;B" and DescFields "B" the
  // flags become 0 and 1. The order of the names in DescFields makes no difference.
  for (size_t k = 0; k < names.size(); ++k) {
    definition.KeyFields[k] = number_of(names[k]);
    definition.KeyDescendingFields[k] =
        std::find(descending.begin(), descending.end(), definition.KeyFields[k]) !=
                descending.end()
            ? 1
            : 0;
  }
  definition.KeyCompressionType = static_cast<uint8_t>(Compression);
  definition.NoKeyStatistics = NoKeyStatistics;
  return definition;
}

// Brings the primary index to position 0, which BuildStructure relies on when it assigns slots.
// The definitions X, P, Y with P primary become P, X, Y. A second primary met later finds position
// 0 already taken by one and raises the error. The component's own definition list is reordered,
// not a copy.
void TKORMELTable::MovePrimaryFirst() {
  for (int pos = 1; pos < FIndexDefs->Count(); ++pos) {
    if ((FIndexDefs->Items(pos)->Options() & classlib::ixPrimary) == 0) continue;
    if ((FIndexDefs->Items(0)->Options() & classlib::ixPrimary) != 0)
      classlib::DatabaseError(kOnePrimary, this);
    FIndexDefs->Items(pos)->SetIndex(0);
  }
}

// CreateTable calls this only when FFieldDefs is empty, so a count of 0 after the loop means that
// no data field was found, and the dataset's general field definitions are copied instead. Fields
// of other kinds, such as calculated ones, are not stored and are passed over. The numbers copied
// here do not last: BuildStructure counts a new table's fields from 1.
void TKORMELTable::FillFieldDefsFromFields() {
  for (int i = 0; i < Fields().Count(); ++i) {
    classlib::TField* field = Fields()[i];
    if (field->FieldKind() != classlib::TFieldKind::fkData) continue;
    FFieldDefs->Add(field->FieldNo(), field->FieldName(), field->DataType(), field->Size(),
                    field->Required());
  }
  if (FFieldDefs->Count() == 0)
    for (int i = 0; i < FieldDefs().Count(); ++i)
      FFieldDefs->AddFieldDef()->Assign(*FieldDefs().Items(i));
}

// Fills Settings with the field and index definitions, on top of the header values it already
// holds. The order matters: fields are numbered first, because index definitions refer to them by
// number, and the primary index is moved to the front before slots are assigned. The numbers and
// the index order are written back to the component's definitions. The cursor serves here to raise
// engine errors.
void TKORMELTable::BuildStructure(TDataCursor& Cursor, bool Altering,
                                  const std::string& NewTextIndexFields,
                                  TTableSettings& Settings) {
  const int count = FFieldDefs->Count();
  if (static_cast<size_t>(count) > kMaxFields) Cursor.RaiseError(KORMEL_FLDLIMIT);
  // Numbers: new tables count from 1; an alteration keeps every number and
  // gives new fields the next ones, so that unchanged numbers keep data.
  int next = 0;
  // The highest number in use is found first, so new fields, marked by number 0, never collide
  // with kept ones. In an alteration the numbers 1, 3, 0, 0 become 1, 3, 4, 5: the gap at 2 is not
  // filled, since a number ties a field to its data.
  for (int i = 0; i < count; ++i) next = std::max(next, FFieldDefs->Items(i)->FieldNo());
  for (int i = 0; i < count; ++i) {
    TKORMELFieldDef* item = FFieldDefs->Items(i);
    if (!Altering)
      item->SetFieldNo(i + 1);
    else if (item->FieldNo() == 0)
      item->SetFieldNo(++next);
  }
  std::vector<TFieldDefinition>& fields = Settings.FieldDefinitions;
  fields.clear();
  for (int i = 0; i < count; ++i) {
    const TKORMELFieldDef& item = *FFieldDefs->Items(i);
    if (item.Name().size() > kMaxNameLength)
      classlib::DatabaseErrorFmt(kFieldNameTooLong, item.Name(), this);
    for (const std::string* text :
         {&item.DefaultValue(), &item.MinValue(), &item.MaxValue(), &item.Description()})
      if (text->size() > kMaxFieldTextLength)
        classlib::DatabaseErrorFmt(kFieldTextTooLong, item.Name(), this);
    TFieldDefinition field;
    field.FieldNum = static_cast<uint16_t>(item.FieldNo());
    field.FieldName = item.Name();
    const TEngineDataType type = FieldTypeToEngineType(item.DataType());
    field.DataType = type.DataType;
    field.SubType = type.SubType;
    // Size means different things by type: a length for strings and bytes, the number of decimals
    // for BCD. A GUID field gets length 38 whatever its Size says. For the remaining types Size is
    // not passed on, and Length and Decimals keep their initial values.
    switch (item.DataType()) {
      case classlib::ftString:
      case classlib::ftBytes:
      case classlib::ftVarBytes:
      case classlib::ftFixedChar:
      case classlib::ftWideString:
        field.Length = static_cast<uint16_t>(item.Size());
        break;
      case classlib::ftGuid:
        field.Length = 38;
        break;
      case classlib::ftBCD:
        field.Decimals = static_cast<uint8_t>(item.Size() & 0xFF);
        break;
      default:
        break;
    }
    field.Required = item.Required();
    field.CharCase = static_cast<uint8_t>(item.CharCase());
    field.Minimum = item.MinValue();
    field.Maximum = item.MaxValue();
    field.Default = item.DefaultValue();
    field.Description = item.Description();
    field.Compression = item.Compression();
    fields.push_back(std::move(field));
  }

  MovePrimaryFirst();
  const int index_count = FIndexDefs->Count();
  const bool primary_given =
      index_count > 0 && (FIndexDefs->Items(0)->Options() & classlib::ixPrimary) != 0;
  // The primary index does not count towards the limit: four definitions with a primary among them
  // give 3 secondary indexes, without one they give 4.
  const int secondary = primary_given ? index_count - 1 : index_count;
  if (secondary > kMaxSecondaryIndexes) Cursor.RaiseError(KORMEL_INDEXLIMIT);
  std::vector<TIndexDefinition>& indexes = Settings.IndexDefinitions;
  // Slot 0 belongs to the primary index and keeps an empty definition when there is none. P, A, B
  // with P primary go to slots 0, 1, 2, while A, B alone go to slots 1, 2. The limit on secondary
  // indexes is checked above, before any slot is written.
  indexes.assign(kIndexSlotCount, TIndexDefinition());
  for (int j = 0; j < index_count; ++j) {
    const TKORMELIndexDef& item = *FIndexDefs->Items(j);
    indexes[static_cast<size_t>(primary_given ? j : j + 1)] =
        MakeIndexDefinition(Cursor, item.Name(), item.FieldExpression(), item.Options(),
                            item.DescFields(), item.Compression(), item.NoKeyStatistics());
  }
  // The text index has a slot of its own and is not included in SecondaryIndexCount.
  indexes[kTextIndexPos] = MakeIndexDefinition(Cursor, kTextIndexName, NewTextIndexFields, 0, "",
                                               TIndexCompression::icFull, true);
  Settings.SecondaryIndexCount = secondary;
}

// ---- Structure ----

namespace {

// The settings CreateTable and AlterTable are given, as the engine takes
// them. Header texts are stored in fixed 255-byte places: refused, never
// cut.
template <class Component>
TTableSettings HeaderSettings(const TTableOptions& Options, Component* Owner) {
  // Options left unset are skipped, as there is no text to measure. Pointers are listed so that
  // the texts are not copied.
  for (const std::optional<std::string>* text : {&Options.Password, &Options.Description})
    if (*text && (*text)->size() > kMaxHeaderTextLength)
      classlib::DatabaseErrorFmt(kHeaderTextTooLong, **text, Owner);
  return Options.Settings();
}

}  // namespace

// The table must be closed. Definitions made in FFieldDefs win over the component's fields, which
// are used only when there are none. BuildStructure runs before the engine is asked to create
// anything, so a name or text that is too long raises while there is still no table.
void TKORMELTable::CreateTable(const TTableOptions& Options) {
  CheckInactive();
  TTableSettings settings = HeaderSettings(Options, this);
  if (FFieldDefs->Count() == 0) FillFieldDefsFromFields();
  TReasonHold reason(this, kOperationReason);
  TOperationCursor cursor(this, TOperationCursor::kNewWritableExclusive);
  BuildStructure(*cursor, false, Options.TextIndexFields.value_or(""), settings);
  ::kormel::CreateTable(*cursor, settings, /*Overwrite=*/false, /*OpenAfterCreate=*/false);
}

// FFieldDefs and FIndexDefs must describe the whole new structure, since nothing is filled in from
// the fields as CreateTable does. Existing fields have to keep their numbers, and 0 marks a new
// one. An unset option reaches the engine as its default, such as an IndexPageSize of 4096, not as
// the table's present value.
void TKORMELTable::AlterTable(const TTableOptions& Options, bool SuppressBackups) {
  CheckInactive();
  TTableSettings settings = HeaderSettings(Options, this);
  TReasonHold reason(this, kOperationReason);
  TOperationCursor cursor(this, TOperationCursor::kNewExclusive);
  BuildStructure(*cursor, true, Options.TextIndexFields.value_or(""), settings);
  // Created before the callbacks are set, so that they are removed even when the alteration
  // raises.
  TRelays relays(*cursor);
  cursor->SetProgressCallback(reinterpret_cast<intptr_t>(this), &AlterProgressAdapter);
  cursor->SetDataLostCallback(reinterpret_cast<intptr_t>(this), &DataLostAdapter);
  ::kormel::AlterTable(*cursor, settings, SuppressBackups);
}

// ---- Indexes ----

void TKORMELTable::AddIndex(const std::string& Name, const std::string& Fields,
                            TIndexOptions Options, const std::string& DescFields,
                            TIndexCompression Compression, bool NoKeyStatistics) {
  TReasonHold reason(this, kIndexDefsReason);
  // MakeIndexDefinition turns field names into numbers through these definitions, so they are
  // brought up to date first.
  FFieldDefs->Update();
  if (Active()) {
    CheckBrowseMode();
    CursorPosChanged();
  }
  TOperationCursor cursor(this, TOperationCursor::kOwnOrOpenedExclusive);
  // A descending index without a list of descending fields means all of them: with Fields "A;B"
  // both keys are flagged descending.
  const std::string descending =
      (Options & classlib::ixDescending) != 0 && DescFields.empty() ? Fields : DescFields;
  const TIndexDefinition definition =
      MakeIndexDefinition(*cursor, Name, Fields, Options, descending, Compression, NoKeyStatistics);
  TRelays relays(*cursor);
  cursor->SetProgressCallback(reinterpret_cast<intptr_t>(this), &IndexProgressAdapter);
  cursor->SetDataLostCallback(reinterpret_cast<intptr_t>(this), &DataLostAdapter);
  // Set up before the index is added, so that the refresh is also provided for when adding fails.
  // The index definitions are marked stale in either case. The rest applies only to the
  // component's own cursor: index information and record buffers are renewed before Resync fetches
  // records into them.
  TScopeGuard after([&] {
    FIndexDefs->SetUpdated(false);
    if (cursor.Own()) {
      GetIndexInfo();
      RebuildRecordBuffers();
      CursorPosChanged();
      Resync(0);
    }
  });
  // The adapters are installed whether or not the component has handlers. These flags tell the
  // engine whether anyone listens.
  if ((Options & classlib::ixPrimary) != 0)
    AddPrimaryIndex(*cursor, definition,
                    {.SendProgress = static_cast<bool>(OnIndexProgress),
                     .SendDataLost = static_cast<bool>(OnDataLost)});
  else
    AddSecondaryIndex(*cursor, definition,
                      {.SendProgress = static_cast<bool>(OnIndexProgress),
                       .SendDataLost = static_cast<bool>(OnDataLost)});
  after.Release();
}

void TKORMELTable::DeleteIndex(const std::string& Name) {
  TReasonHold reason(this, kIndexDefsReason);
  if (Active()) CheckBrowseMode();
  TOperationCursor cursor(this, TOperationCursor::kOwnOrOpenedExclusive);
  TScopeGuard after([&] {
    FIndexDefs->SetUpdated(false);
    if (!cursor.Own()) return;
    // The selected index must not be one that is gone, so its name is cleared before GetIndexInfo
    // runs. When FFieldsIndex is set, FIndexName is not compared as an index name and stays as it
    // is.
    if (!FFieldsIndex && classlib::SameText(FIndexName, Name)) FIndexName.clear();
    GetIndexInfo();
    RebuildRecordBuffers();
    CursorPosChanged();
    Resync(0);
  });
  ::kormel::DeleteIndex(*cursor, Name);
  after.Release();
}

void TKORMELTable::DeleteAllIndexes() {
  TReasonHold reason(this, kIndexDefsReason);
  if (Active()) CheckBrowseMode();
  TOperationCursor cursor(this, TOperationCursor::kOwnOrOpenedExclusive);
  TScopeGuard after([&] {
    FIndexDefs->SetUpdated(false);
    if (!cursor.Own()) return;
    // With every index deleted, neither a selected name nor a selection by fields can remain, so
    // both are reset without comparing, again before GetIndexInfo.
    FIndexName.clear();
    FFieldsIndex = false;
    GetIndexInfo();
    RebuildRecordBuffers();
    CursorPosChanged();
    Resync(0);
  });
  ::kormel::DeleteAllIndexes(*cursor);
  after.Release();
}

// ---- Files ----

void TKORMELTable::DeleteTable() {
  CheckInactive();
  TReasonHold reason(this, kOperationReason);
  TOperationCursor cursor(this, TOperationCursor::kNewExclusive);
  ::kormel::DeleteTable(*cursor);
}

void TKORMELTable::EmptyTable() {
  TReasonHold reason(this, kOperationReason);
  if (Active()) CheckBrowseMode();
  TOperationCursor cursor(this, TOperationCursor::kOwnOrOpenedExclusive);
  ::kormel::EmptyTable(*cursor);
  // An open component still holds records read before the table was emptied, so its position is
  // invalidated and its window fetched again. A cursor opened just for this call has no such
  // window.
  if (cursor.Own()) {
    CursorPosChanged();
    Resync(0);
  }
}

void TKORMELTable::RenameTable(const std::string& NewTableName) {
  CheckInactive();
  TReasonHold reason(this, kOperationReason);
  TOperationCursor cursor(this, TOperationCursor::kNewExclusive);
  ::kormel::RenameTable(*cursor, NewTableName);
  // The name as a cursor stores it: no folder, no data-file extension.
  cursor->SetTableName(NewTableName);
  // Reached only when the rename succeeded: if the engine raises, the component keeps the old
  // name. Taking the name back from the cursor keeps FTableName in the cursor's form even when the
  // caller passed a path.
  FTableName = cursor->TableName();
}

void TKORMELTable::CopyTable(const std::string& NewDatabaseName,
                             const std::string& NewTableName) {
  TReasonHold reason(this, kOperationReason);
  if (Active()) CheckBrowseMode();
  // Exclusive use is not requested, unlike in the operations that change the table, and an open
  // component can be copied through its own cursor once it is in browse mode.
  TOperationCursor cursor(this, TOperationCursor::kOwnOrOpened);
  TRelays relays(*cursor);
  cursor->SetProgressCallback(reinterpret_cast<intptr_t>(this), &CopyProgressAdapter);
  ::kormel::CopyTable(*cursor, NewDatabaseName, NewTableName, /*CopyIndexes=*/true,
                      static_cast<bool>(OnCopyProgress));
}

void TKORMELTable::OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups) {
  CheckInactive();
  TReasonHold reason(this, kOperationReason);
  TOperationCursor cursor(this, TOperationCursor::kNewExclusive);
  TRelays relays(*cursor);
  cursor->SetProgressCallback(reinterpret_cast<intptr_t>(this), &OptimizeProgressAdapter);
  ::kormel::OptimizeTable(*cursor, OptimizeIndexName, SuppressBackups,
                          static_cast<bool>(OnOptimizeProgress));
}

bool TKORMELTable::VerifyTable() { return RunRepair(true, false); }

bool TKORMELTable::RepairTable(bool ForceIndexRebuild) { return RunRepair(false, ForceIndexRebuild); }

// Verifying and repairing are the same engine call, told apart by VerifyOnly. It selects the
// adapters and the handlers tested for the flags, so all of these choices must change together, or
// events would go to the wrong handler. VerifyTable passes false for ForceIndexRebuild.
bool TKORMELTable::RunRepair(bool VerifyOnly, bool ForceIndexRebuild) {
  CheckInactive();
  TReasonHold reason(this, kOperationReason);
  TOperationCursor cursor(this, TOperationCursor::kNewExclusive);
  TRelays relays(*cursor);
  const auto client = reinterpret_cast<intptr_t>(this);
  cursor->SetSteppedProgressCallback(
      client, VerifyOnly ? &VerifyProgressAdapter : &RepairProgressAdapter);
  cursor->SetLogCallback(client, VerifyOnly ? &VerifyLogAdapter : &RepairLogAdapter);
  const bool send_progress =
      static_cast<bool>(VerifyOnly ? OnVerifyProgress : OnRepairProgress);
  const bool send_log = static_cast<bool>(VerifyOnly ? OnVerifyLog : OnRepairLog);
  return ::kormel::RepairTable(*cursor, {.VerifyOnly = VerifyOnly,
                                         .SendProgress = send_progress,
                                         .SendLog = send_log,
                                         .ForceIndexRebuild = ForceIndexRebuild});
}

void TKORMELTable::UpgradeTable() {
  CheckInactive();
  TReasonHold reason(this, kOperationReason);
  TOperationCursor cursor(this, TOperationCursor::kNewExclusive);
  TRelays relays(*cursor);
  cursor->SetSteppedProgressCallback(reinterpret_cast<intptr_t>(this), &UpgradeProgressAdapter);
  cursor->SetLogCallback(reinterpret_cast<intptr_t>(this), &UpgradeLogAdapter);
  ::kormel::UpgradeTable(*cursor, static_cast<bool>(OnUpgradeProgress),
                         static_cast<bool>(OnUpgradeLog));
}

// ---- Import, export and streams ----

template <class Run>
void TKORMELTable::OnTransferCursor(Run run) {
  // The cursor is valid only while run executes, so run must not keep the pointer. As a member
  // template defined here, it can be used only where this definition is visible, which holds for
  // the four methods below.
  TReasonHold reason(this, kOperationReason);
  TOperationCursor cursor(this, TOperationCursor::kOwnOrOpened);
  run(&*cursor);
}

void TKORMELTable::ImportTable(const std::string& FileToImport,
                               const TDataSetTransferOptions& Options) {
  // Capturing by reference is sound because OnTransferCursor calls the lambda before it returns.
  OnTransferCursor([&](TDataCursor* cursor) { RunImport(cursor, FileToImport, Options); });
}

void TKORMELTable::ExportTable(const std::string& ExportToFile,
                               const TDataSetTransferOptions& Options) {
  OnTransferCursor([&](TDataCursor* cursor) { RunExport(cursor, ExportToFile, Options); });
}

void TKORMELTable::LoadFromStream(classlib::TStream& SourceStream) {
  OnTransferCursor([&](TDataCursor* cursor) { RunLoadFromStream(cursor, SourceStream); });
}

void TKORMELTable::SaveToStream(classlib::TStream& DestStream) {
  OnTransferCursor([&](TDataCursor* cursor) { RunSaveToStream(cursor, DestStream); });
}

}  // namespace kormel
