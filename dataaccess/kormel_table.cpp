/*
 * Implements a dataset over one table: it stores the table's name, open modes and index choice,
 * opens the engine cursor with them, and turns key buffers into searches and ranges on that
 * cursor. Settings made while closed are only recorded, and OpenEngineCursor uses them later; the
 * name and modes refuse to change while the table is open. Field and index definitions are read
 * from the table into lists with an updated mark, which a new table name clears. A master link
 * drives the same range code as the user's own ranges, with the master's field values as the
 * limits. Reads that also work on a closed table go through an operation cursor held under a
 * database-use reason.
 */
#include "dataaccess/kormel_table.h"

#include <algorithm>
#include <memory>

#include "classlib/exceptions.h"
#include "classlib/value_texts.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/table_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

using classlib::TField;
using classlib::TVariant;

namespace {

constexpr const char* kMissingTableName = "Missing table name";
constexpr const char* kCircularLinks = "Circular data links are not allowed";
constexpr const char* kIncompatibleTables = "Source and destination tables are incompatible";

}  // namespace

// ---- Life ----

TKORMELTable::TKORMELTable(classlib::TComponent* Owner)
    : TKORMELDBDataSet(Owner),
      FFieldDefs(std::make_unique<TKORMELFieldDefs>(this)),
      FIndexDefs(std::make_unique<TKORMELIndexDefs>(this)),
      FMasterLink(std::make_unique<classlib::TMasterDataLink>(this)) {
  // Both callbacks capture the raw table pointer, which holds because the table owns the link.
  FMasterLink->OnMasterChange = [this] { MasterChanged(); };
  FMasterLink->OnMasterDisable = [this] { MasterDisabled(); };
}

TKORMELTable::~TKORMELTable() {
  // The table closes while its own members and overrides still exist. Detaching the master source
  // comes after that, so a callback it may cause finds the table inactive and returns at once.
  Destroying();
  Close();
  FMasterLink->SetDataSource(nullptr);
}

// ---- Names and modes ----

void TKORMELTable::SetTableName(const std::string& Value) {
  // "data\sales\orders.dat" becomes database "data/sales/" and table "orders.dat", while a bare
  // "orders.dat" leaves the database name alone. The early return compares with the stored
  // file-name part, so a value with a folder goes on to CheckInactive even when it names the same
  // file.
  std::string name = Value;
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name == FTableName) return;
  CheckInactive();
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    SetDatabaseName(name.substr(0, slash + 1));
    FTableName = name.substr(slash + 1);
  } else {
    FTableName = name;
  }
  DataEvent(classlib::TDataEvent::dePropertyChange, 0);
  // Both lists still describe the previous table. Without the cleared mark UpdateIndexDefs would
  // return early and keep the old indexes.
  FFieldDefs->SetUpdated(false);
  FIndexDefs->SetUpdated(false);
}

void TKORMELTable::SetExclusive(bool Value) {
  if (Value == FExclusive) return;
  CheckInactive();
  FExclusive = Value;
}

void TKORMELTable::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  CheckInactive();
  FReadOnly = Value;
}

std::string TKORMELTable::EngineVersion() const {
  TKORMELEngine* engine = GetEngineComponent();
  return engine != nullptr ? engine->EngineVersion() : std::string();
}

void TKORMELTable::SetTableFieldDefs(const TKORMELFieldDefs& Value) {
  // Items are copied into the existing list, so references handed out by TableFieldDefs() stay
  // valid. The guard ends the update even if an Assign throws.
  FFieldDefs->BeginUpdate();
  TScopeGuard end([&] { FFieldDefs->EndUpdate(); });
  FFieldDefs->Clear();
  for (int i = 0; i < Value.Count(); ++i) FFieldDefs->AddFieldDef()->Assign(*Value.Items(i));
}

void TKORMELTable::SetIndexDefs(const TKORMELIndexDefs& Value) {
  FIndexDefs->BeginUpdate();
  TScopeGuard end([&] { FIndexDefs->EndUpdate(); });
  FIndexDefs->Clear();
  for (int i = 0; i < Value.Count(); ++i) FIndexDefs->AddIndexDef()->Assign(*Value.Items(i));
}

// The two flags are raised while this class itself fills or clears the lists from the table. A
// change reported outside those moments counts as the user's and turns StoreDefs on.
void TKORMELTable::DefinitionsChanged() {
  if (!FAddingTableDef && !FClearingTableDef) FStoreDefs = true;
}

// ---- Choosing the index ----

std::string TKORMELTable::ResolveIndexName(const std::string& Value, bool FieldsIndex) {
  // An empty value means the primary index and is answered without reading any definitions. A name
  // is returned as given, while a field list is exchanged for the name of the index that serves
  // it.
  if (Value.empty()) return std::string();
  if (!FieldsIndex) {
    FIndexDefs->Update();
    return Value;
  }
  return FIndexDefs->FindIndexForFields(Value)->Name();
}

void TKORMELTable::SetIndex(const std::string& Value, bool FieldsIndex) {
  // On a closed table there is nothing to check the value against, so it is only stored;
  // OpenEngineCursor resolves it.
  if (!Active()) {
    FIndexName = Value;
    FFieldsIndex = FieldsIndex;
    return;
  }
  CheckBrowseMode();
  if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
  SwitchToIndex(ResolveIndexName(Value, FieldsIndex));
  // The link range holds values for the fields of the current index, so after a switch it has to
  // be built and applied again for the new one.
  if (MasterLinked()) {
    SetLinkRange(FMasterLink->Fields());
    ApplyKeyRange();
  }
  // The new choice is stored only after the switch has worked. If resolving or switching throws,
  // IndexName and IndexFieldNames still report the old index.
  FIndexName = Value;
  FFieldsIndex = FieldsIndex;
  CursorPosChanged();
  Resync(0);
}

// ---- Opening ----

TDataCursor* TKORMELTable::OpenEngineCursor() {
  if (FTableName.empty()) classlib::DatabaseError(kMissingTableName, this);
  // Definitions from an earlier open may be out of date, so the index name below is resolved
  // against freshly read ones.
  FIndexDefs->SetUpdated(false);
  auto cursor = std::make_unique<TDataCursor>(DBHandle());
  cursor->SetTableName(FTableName);
  cursor->SetExclusive(FExclusive);
  cursor->SetReadOnly(FReadOnly);
  cursor->OpenCursor();
  // The cursor may end up in another mode than requested. GetCanModify tests this field, so it has
  // to hold the actual mode.
  FReadOnly = cursor->ReadOnly();
  // Resolving the index can require the stored definitions of this very table, so FHandle already
  // points at the new cursor by then. If a later step throws, the guard clears FHandle before the
  // unique_ptr destroys the cursor, and no dangling pointer remains.
  FHandle = cursor.get();
  TScopeGuard forget([this] { FHandle = nullptr; });
  const std::string index = ResolveIndexName(FIndexName, FFieldsIndex);
  if (!index.empty()) cursor->SetIndexName(index);
  forget.Dismiss();
  // Ownership passes to the caller here; FHandle keeps pointing at the same cursor.
  return cursor.release();
}

void TKORMELTable::CursorOpened() {
  // The returned name is not needed, since OpenEngineCursor has already set the index on the
  // cursor.
  ResolveIndexName(FIndexName, FFieldsIndex);
  if (MasterLinked()) {
    SetLinkRange(FMasterLink->Fields());
    // ApplyKeyRange is called directly, without the browse-mode check and the move to the first
    // record that ApplyRange adds.
    ApplyKeyRange();
  }
}

// ---- Definitions ----

void TKORMELTable::InternalInitFieldDefs() {
  if (FTableName.empty()) classlib::DatabaseError(kMissingTableName, this);
  TReasonHold reason(this, kFieldDefsReason);
  // The cursor is obtained before anything is cleared, so a failure to get one leaves the present
  // definitions in place.
  TOperationCursor cursor(this, TOperationCursor::kOwnOrOpened);
  ClearFieldDefinitions();
  ReadFieldDefinitions(*cursor);
  // What was just read is the table's: current until the user changes it.
  FFieldDefs->SetUpdated(true);
}

void TKORMELTable::ClearFieldDefinitions() {
  TKORMELDBDataSet::ClearFieldDefinitions();
  FClearingTableDef = true;
  TScopeGuard done([this] { FClearingTableDef = false; });
  FFieldDefs->Clear();
}

void TKORMELTable::AddFieldDefinition(const TFieldDefValues& Definition) {
  TKORMELDBDataSet::AddFieldDefinition(Definition);
  // A field of unknown type is kept in the base class's definitions but not in FFieldDefs. The two
  // lists can therefore differ in length, so match entries by FieldNo, not by position.
  if (Definition.DataType == classlib::ftUnknown) return;
  FAddingTableDef = true;
  TScopeGuard done([this] { FAddingTableDef = false; });
  FFieldDefs->Add(Definition.FieldNo, Definition.Name, Definition.DataType, Definition.Size,
                  Definition.Required, Definition.DefaultValue, Definition.MinValue,
                  Definition.MaxValue, Definition.Description,
                  static_cast<TFieldCharCase>(Definition.CharCase), Definition.Compression);
}

std::string TKORMELTable::KeyFieldNames(TDataCursor& Cursor, const TIndexDefinition& Definition,
                                        bool DescendingOnly) {
  // Builds the ";" list in key order. With key fields 3 and 1, named CustNo and OrderNo, and only
  // the second descending, the full list is "CustNo;OrderNo" and the descending one is "OrderNo".
  std::string names;
  for (size_t k = 0; k < Definition.KeyFieldCount && k < kMaxKeyFields; ++k) {
    if (DescendingOnly && Definition.KeyDescendingFields[k] == 0) continue;
    const uint16_t number = Definition.KeyFields[k];
    std::string name;
    // Record ID and record hash have reserved numbers and fixed names, so they are tested before
    // the lookup by position. Any other number outside 1 to FieldCount is skipped and leaves no
    // empty entry in the list.
    if (number == kRecordIDFieldNo)
      name = "RecordID";
    else if (number == kRecordHashFieldNo)
      name = "RecordHash";
    else if (number >= 1 && number <= Cursor.FieldCount())
      name = Cursor.GetFieldDefinitionByPos(number)->FieldName;
    else
      continue;
    if (!names.empty()) names += ';';
    names += name;
  }
  return names;
}

void TKORMELTable::AddStoredIndexDef(TDataCursor& Cursor, const TIndexDefinition& Definition,
                                     bool Primary) {
  classlib::TIndexOptions options = Primary ? classlib::ixPrimary : 0;
  if (Definition.KeyDescending) options |= classlib::ixDescending;
  if (Definition.KeyCaseInsensitive) options |= classlib::ixCaseInsensitive;
  if (Definition.KeyUnique) options |= classlib::ixUnique;
  TKORMELIndexDef* item = FIndexDefs->AddIndexDef();
  item->SetName(Definition.IndexName);
  item->SetFields(KeyFieldNames(Cursor, Definition, false));
  item->SetDescFields(KeyFieldNames(Cursor, Definition, true));
  // SetOptions comes after SetDescFields and takes over the descending bit the item has by then.
  // Passing only the stored options could drop that bit.
  item->SetOptions(options | (item->Options() & classlib::ixDescending));
  // Only the low two bits are used, so the cast gets a value from 0 to 3; a stored 6, for example,
  // gives 2.
  item->SetCompression(static_cast<TIndexCompression>(Definition.KeyCompressionType & 3));
  item->SetNoKeyStatistics(Definition.NoKeyStatistics);
}

void TKORMELTable::UpdateIndexDefs() {
  if (FIndexDefs->Updated()) return;
  TReasonHold reason(this, kIndexDefsReason);
  FieldDefs().UpdateDefs();
  TOperationCursor cursor(this, TOperationCursor::kOwnOrOpened);
  FAddingTableDef = true;
  // The flag is lowered after EndUpdate has run in the inner block, so a change notice sent at
  // that point is still not taken for the user's.
  TScopeGuard done([this] { FAddingTableDef = false; });
  FIndexDefs->BeginUpdate();
  {
    TScopeGuard end([this] { FIndexDefs->EndUpdate(); });
    FIndexDefs->Clear();
    // Position 0 is the primary index and the secondary ones follow it, hence "<=": with an
    // IndexCount of 2 the positions read are 0, 1 and 2.
    for (int pos = 0; pos <= cursor->IndexCount(); ++pos)
      AddStoredIndexDef(*cursor, cursor->GetIndexDefinition(static_cast<uint8_t>(pos)), pos == 0);
  }
  // Set only after a complete read. If reading throws halfway, the list stays marked as not
  // current and the next call reads it again.
  FIndexDefs->SetUpdated(true);
}

std::vector<std::string> TKORMELTable::GetIndexNames() {
  UpdateIndexDefs();
  return FIndexDefs->GetItemNames();
}

// ---- Properties read from the table ----

template <class Read>
auto TKORMELTable::ReadFromTable(bool Open, Read read) {
  // The hold is declared before the cursor, so the cursor is released first, while the database is
  // still held. The result is returned by value because a temporary cursor does not outlive this
  // call. The deduced return type requires this definition to stand above its callers.
  TReasonHold reason(this, kOperationReason);
  TOperationCursor cursor(this, Open ? TOperationCursor::kOwnOrOpened
                                     : TOperationCursor::kOwnOrUnopened);
  return read(*cursor);
}

bool TKORMELTable::Exists() {
  // An open table answers without a directory lookup, and a missing name gives false instead of
  // the error that opening would raise.
  if (Active()) return true;
  if (FTableName.empty()) return false;
  TReasonHold reason(this, kOperationReason);
  TDataDirectory* folder = DBHandle();
  return folder != nullptr && folder->DataTableExists(FTableName, false, false);
}

std::string TKORMELTable::FullTableName() {
  CheckActive();
  // Directory "data" and table "orders.dat" give "data/orders.dat"; a folder that already ends in
  // "/" gets no second one, and an empty folder leaves the bare table name.
  std::string folder = Database() != nullptr ? Database()->Directory() : DatabaseName();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + FTableName;
}

int64_t TKORMELTable::TableSize() {
  CheckActive();
  return TableHandle()->TableSize();
}

int32_t TKORMELTable::PhysicalRecordCount() {
  CheckActive();
  return TableHandle()->TotalRecordCount();
}

int32_t TKORMELTable::IndexPageSize() {
  // Passing false lets a closed table answer through a cursor that is not opened. The text index
  // readers further down pass true, since they need an opened one.
  return ReadFromTable(false, [](TDataCursor& c) { return c.IndexPageSize(); });
}
int32_t TKORMELTable::BlobBlockSize() {
  return ReadFromTable(false, [](TDataCursor& c) { return c.BlobBlockSize(); });
}
int32_t TKORMELTable::LastAutoIncValue() {
  return ReadFromTable(false, [](TDataCursor& c) { return c.LastAutoIncID(); });
}
std::string TKORMELTable::VersionNum() {
  return ReadFromTable(false, [](TDataCursor& c) { return c.VersionNum(); });
}
uint16_t TKORMELTable::UserMajorVersion() {
  return ReadFromTable(false, [](TDataCursor& c) { return c.UserMajorVersion(); });
}
uint16_t TKORMELTable::UserMinorVersion() {
  return ReadFromTable(false, [](TDataCursor& c) { return c.UserMinorVersion(); });
}
int32_t TKORMELTable::LocaleID() {
  return ReadFromTable(false, [](TDataCursor& c) { return c.LocaleID(); });
}
bool TKORMELTable::Encrypted() {
  return ReadFromTable(false, [](TDataCursor& c) { return c.Encrypted(); });
}
std::string TKORMELTable::Password() {
  return ReadFromTable(false, [](TDataCursor& c) { return c.Password(); });
}
std::string TKORMELTable::Description() {
  return ReadFromTable(false, [](TDataCursor& c) { return c.Description(); });
}
double TKORMELTable::LastUpdated() {
  return ReadFromTable(false, [](TDataCursor& c) { return c.LastUpdated(); });
}

std::string TKORMELTable::TextIndexFields() {
  return ReadFromTable(true, [this](TDataCursor& c) {
    return KeyFieldNames(c, c.GetIndexDefinition(kTextIndexPos), false);
  });
}

const classlib::TStringList& TKORMELTable::TextIndexStopWords() {
  ReadFromTable(true, [this](TDataCursor& c) {
    c.GetTextIndexParams();
    // The words are copied because the cursor may be a temporary one. Each call refills the same
    // list, so a reference from an earlier call shows the new content.
    FTempStopWords.Clear();
    for (int i = 0; i < c.TextStopWords().Count(); ++i) FTempStopWords.Add(c.TextStopWords()[i]);
    return 0;
  });
  return FTempStopWords;
}

std::string TKORMELTable::CharSetText(const std::array<uint8_t, 32>& Set) {
  std::string text;
  // The set is a bitmap with the lowest bit of each byte first: code 65 is bit 1 of byte 8. Code 0
  // is left out, so the text never contains a null character.
  for (int code = 1; code <= 255; ++code)
    if ((Set[static_cast<size_t>(code / 8)] & (1u << (code % 8))) != 0)
      text += static_cast<char>(code);
  return text;
}

std::string TKORMELTable::TextIndexSpaceChars() {
  return ReadFromTable(true, [](TDataCursor& c) {
    c.GetTextIndexParams();
    return CharSetText(c.TextSpaceChars());
  });
}

std::string TKORMELTable::TextIndexIncludeChars() {
  return ReadFromTable(true, [](TDataCursor& c) {
    c.GetTextIndexParams();
    return CharSetText(c.TextIncludeChars());
  });
}

bool TKORMELTable::Ranged() { return Active() && FHandle != nullptr && FHandle->RangeInEffect(); }

// ---- Locks ----

void TKORMELTable::LockTable() {
  CheckActive();
  if (FHandle != nullptr) FHandle->LockTable();
}

void TKORMELTable::UnlockTable() {
  CheckActive();
  if (FHandle != nullptr) FHandle->UnlockTable();
}

bool TKORMELTable::RecordIsLocked() {
  CheckActive();
  if (FHandle == nullptr) return false;
  // The engine cursor may stand on another record than the one shown, so it is moved there before
  // the lock is queried.
  UpdateCursorPos();
  return FHandle->RecordIsLocked();
}

bool TKORMELTable::TableIsLocked() {
  CheckActive();
  return FHandle != nullptr && FHandle->TableIsLocked();
}

bool TKORMELTable::LockSemaphore(int32_t Value) {
  CheckActive();
  return FHandle != nullptr && FHandle->LockSemaphore(Value);
}

bool TKORMELTable::UnlockSemaphore(int32_t Value) {
  CheckActive();
  return FHandle != nullptr && FHandle->UnlockSemaphore(Value);
}

// ---- Keys and ranges ----

bool TKORMELTable::GotoKey() {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  if (FHandle == nullptr) return false;
  const TKeyBuffer& search = GetKeyBuffer(0);
  kormel::TKeyBuffer key{};
  // The values in the search record are converted to the engine's key form for the current index.
  // FieldCount tells Find how many key fields take part.
  FHandle->GetKeyValues(search.Record.data(), key.data());
  if (!FHandle->Find(key.data(), search.FieldCount, 0, nullptr, {.KeyProvided = true}))
    return false;
  // The key can be found and the record still not be shown; the result then is false, but unlike a
  // failed Find this path does reach DoAfterScroll.
  const bool found = ResyncExact();
  DoAfterScroll();
  return found;
}

void TKORMELTable::GotoNearest() {
  CheckBrowseMode();
  CursorPosChanged();
  if (FHandle == nullptr) return;
  const TKeyBuffer& search = GetKeyBuffer(0);
  kormel::TKeyBuffer key{};
  FHandle->GetKeyValues(search.Record.data(), key.data());
  // The result is ignored on purpose: a soft seek positions the cursor even without an equal key,
  // and the resync shows wherever it landed.
  FHandle->Find(key.data(), search.FieldCount, 0, nullptr, {.KeyProvided = true, .SoftSeek = true});
  Resync(classlib::rmCenter);
  DoAfterScroll();
}

bool TKORMELTable::FindKey(const std::vector<TVariant>& KeyValues) {
  CheckBrowseMode();
  // This fills key buffer 0, the same one SetKey and EditKey work on, so values prepared there are
  // replaced.
  SetKeyFields(0, KeyValues);
  return GotoKey();
}

void TKORMELTable::FindNearest(const std::vector<TVariant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(0, KeyValues);
  GotoNearest();
}

void TKORMELTable::SetRange(const std::vector<TVariant>& StartValues,
                            const std::vector<TVariant>& EndValues) {
  CheckBrowseMode();
  // Buffer 1 holds the start of the range and buffer 2 the end, the same ones SetRangeStart and
  // SetRangeEnd edit.
  SetKeyFields(1, StartValues);
  SetKeyFields(2, EndValues);
  ApplyRange();
}

void TKORMELTable::ApplyRange() {
  CheckBrowseMode();
  // The move to the first record happens only when ApplyKeyRange returns true; otherwise the
  // current record is kept.
  if (ApplyKeyRange()) First();
}

void TKORMELTable::CancelRange() {
  CheckBrowseMode();
  // The cursor is put on the shown record before the limits go, so that the resync can stay on
  // that record in the wider set.
  UpdateCursorPos();
  if (ResetKeyRange()) {
    CursorPosChanged();
    Resync(0);
  }
}

void TKORMELTable::GotoCurrent(TKORMELTable* Table) {
  CheckActive();
  Table->CheckBrowseMode();
  CheckBrowseMode();
  TKORMELEngine* engine = GetEngineComponent();
  const std::string extension =
      engine != nullptr && engine->Handle() != nullptr ? engine->Handle()->DataExtension : ".dat";
  // Names are compared with their extension replaced by the engine's, so with ".dat" both "orders"
  // and "orders.tmp" count as "orders.dat". The comparison ignores case.
  const auto data_file = [&](const std::string& name) {
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + extension;
  };
  if (!classlib::SameText(DatabaseName(), Table->DatabaseName()) ||
      !classlib::SameText(data_file(FTableName), data_file(Table->FTableName)))
    classlib::DatabaseError(kIncompatibleTables, this);
  // The other table's cursor must stand on its shown record first, because its position is what
  // the next line takes over.
  Table->UpdateCursorPos();
  FHandle->SetToDataCursor(Table->FHandle);
  DoBeforeScroll();
  CursorPosChanged();
  Resync(classlib::rmExact | classlib::rmCenter);
  DoAfterScroll();
}

// ---- Master link ----

bool TKORMELTable::MasterLinked() const {
  return FMasterLink->Active() && !FMasterLink->Fields().empty();
}

void TKORMELTable::SetMasterSource(classlib::TDataSource* Value) {
  // A source whose dataset is this table, or follows it through its own
  // master links, would make the two wait on each other.
  for (classlib::TDataSource* source = Value; source != nullptr;) {
    classlib::TDataSet* data_set = source->DataSet();
    if (data_set == this) classlib::DatabaseError(kCircularLinks, this);
    auto* table = dynamic_cast<TKORMELTable*>(data_set);
    // Only a TKORMELTable has a master source to follow, so the walk ends at any other dataset. If
    // A follows B and B follows C, giving C a source on A visits A, B and then C itself, which
    // raises the error before the link is changed.
    source = table != nullptr ? table->MasterSource() : nullptr;
  }
  FMasterLink->SetDataSource(Value);
}

void TKORMELTable::MasterChanged() {
  // FHandle is tested as well as Active(), and SaveFilterState and RestoreFilterState raise the
  // ignore flag so that their own edits of the link do not move the range.
  if (FIgnoreMasterEvents || !Active() || FHandle == nullptr) return;
  CheckBrowseMode();
  if (FMasterLink->Fields().empty()) return;
  SetLinkRange(FMasterLink->Fields());
  ApplyRange();
}

void TKORMELTable::MasterDisabled() {
  if (FIgnoreMasterEvents || !Active() || FHandle == nullptr) return;
  CancelRange();
}

void TKORMELTable::DoOnNewRecord() {
  if (MasterLinked()) {
    // Fields pair up by position: the first master field fills the first field of the current
    // index, and so on. The master list must therefore not be longer than the index. This runs
    // before the base method, which then finds the linked values already in the record.
    const std::vector<TField*>& master = FMasterLink->Fields();
    for (size_t i = 0; i < master.size(); ++i)
      GetIndexField(static_cast<int>(i))->SetAsVariant(master[i]->AsVariant());
  }
  TKORMELDBDataSet::DoOnNewRecord();
}

void TKORMELTable::SaveFilterState() {
  TKORMELDBDataSet::SaveFilterState();
  // Both values are saved before the link is emptied, as the calls below erase them. With no
  // source and no fields the link stays inactive until RestoreFilterState puts them back.
  FSaveMasterFields = FMasterLink->FieldNames();
  FSaveMasterSource = FMasterLink->DataSource();
  FIgnoreMasterEvents = true;
  TScopeGuard back([this] { FIgnoreMasterEvents = false; });
  FMasterLink->SetFieldNames("");
  FMasterLink->SetDataSource(nullptr);
}

void TKORMELTable::RestoreFilterState() {
  TKORMELDBDataSet::RestoreFilterState();
  FIgnoreMasterEvents = true;
  TScopeGuard back([this] { FIgnoreMasterEvents = false; });
  FMasterLink->SetDataSource(FSaveMasterSource);
  FMasterLink->SetFieldNames(FSaveMasterFields);
  // The saved source is a borrowed pointer, so it is dropped once the link has it again.
  FSaveMasterSource = nullptr;
  FSaveMasterFields.clear();
}

void TKORMELTable::GetDetailLinkFields(std::vector<TField*>& MasterFields,
                                       std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  classlib::TDataSet* master = MasterSource() != nullptr ? MasterSource()->DataSet() : nullptr;
  if (master != nullptr && !FMasterLink->FieldNames().empty())
    MasterFields = master->GetFieldList(FMasterLink->FieldNames());
  // The detail fields come from the index in effect: the named one, else the one matching the
  // field list, else the first marked primary. If none is found DetailFields stays empty, and it
  // may differ in length from MasterFields.
  FIndexDefs->Update();
  TKORMELIndexDef* index = nullptr;
  if (!IndexName().empty()) {
    index = FIndexDefs->Find(IndexName());
  } else if (!IndexFieldNames().empty()) {
    index = FIndexDefs->GetIndexForFields(IndexFieldNames(), false);
  } else {
    for (int i = 0; i < FIndexDefs->Count() && index == nullptr; ++i)
      if ((FIndexDefs->Items(i)->Options() & classlib::ixPrimary) != 0)
        index = FIndexDefs->Items(i);
  }
  if (index != nullptr) DetailFields = GetFieldList(index->Fields());
}

}  // namespace kormel
