// The definitions of an existing table as a cursor passes them on: header
// and index-definition pass-throughs, the backups structure changes keep,
// the comparisons and renumbering a table alteration decides by, and the
// field lists of result sets.
#include <algorithm>

#include "engine/core/data_directory.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_compare.h"

namespace kormel {

namespace {

constexpr uint8_t kAutoIncSubType = 29;
constexpr size_t kMaxOriginLength = 100;

// These numbers can stand in an index key with no field definition behind them, so code that looks
// key fields up has to step over them first.
bool IsPseudo(uint16_t FieldNum) {
  return FieldNum == kRecordIDFieldNum || FieldNum == kRecordHashFieldNum;
}

// Shortens by bytes and leaves shorter text untouched: with a length of 100, a 105-byte origin
// loses its last 5 bytes.
std::string Cut(std::string text, size_t length) {
  if (text.size() > length) text.resize(length);
  return text;
}

}  // namespace

// ---- Pass-throughs ----

void TDataCursor::EmptyIndex() { DataTable()->EmptyIndex(); }

// Folder and table name stay the same on both sides; only the extensions change, so the backups
// end up next to where the table was.
void TDataCursor::InternalBackupTable() {
  DataDirectory()->RenameDataTable(TableName(), *DataDirectory(), TableName(),
                                 /*BackupExtensions=*/true);
}

// The caller names the target, so the files can come back under another folder or table name than
// this cursor's own.
void TDataCursor::InternalRestoreTable(TDataDirectory& ActualDataDirectory,
                                       const std::string& ActualTableName) {
  DataDirectory()->RenameDataTable(TableName(), ActualDataDirectory, ActualTableName, false);
}

void TDataCursor::InternalBackupIndex(TDataDirectory& TempDataDirectory) {
  DataTable()->InternalBackupIndex(TempDataDirectory);
}

void TDataCursor::InternalRestoreIndex(TDataDirectory& TempDataDirectory, bool RemoveOnly,
                                       bool RemoveBackup) {
  DataTable()->InternalRestoreIndex(TempDataDirectory, RemoveOnly, RemoveBackup);
}

void TDataCursor::UpdateDataHeader(const TTableSettings& Settings) {
  DataTable()->UpdateDataHeader(Settings);
}

bool TDataCursor::IndexExists(const std::string& NewName) const {
  return DataTable()->IndexExists(NewName);
}

void TDataCursor::SetIndexDefinition(uint8_t CurIndexPos, const TIndexDefinition& Buffer) {
  DataTable()->SetIndexDefinition(CurIndexPos, Buffer);
  ReloadKeyDescription(CurIndexPos);
}

void TDataCursor::UpdateIndexDefinition(uint8_t CurIndexPos, const TIndexDefinition& Buffer) {
  DataTable()->UpdateIndexDefinition(CurIndexPos, Buffer);
  ReloadKeyDescription(CurIndexPos);
}

// Only the selected index needs this; a change to another position returns at once. Stepping to
// kNoIndexSelected first makes the select that follows a real change of index, not a repeat of the
// current one.
void TDataCursor::ReloadKeyDescription(uint8_t CurIndexPos) {
  if (CurIndexPos != IndexPos()) return;
  index_.SwitchTo(kNoIndexSelected);
  SelectIndexPosition(CurIndexPos);
}

// On a closed cursor Header is left as the caller passed it, so it should be initialised
// beforehand. GetBlobHeader behaves the same way.
void TDataCursor::GetIndexHeader(TIndexHeader& Header) const {
  if (IsOpen()) DataTable()->GetIndexHeader(Header);
}

void TDataCursor::GetBlobHeader(TBlobHeader& Header) const {
  if (IsOpen()) DataTable()->GetBlobHeader(Header);
}

// ---- What an alteration rebuilds ----

bool TDataCursor::FieldDefinitionChanged(const TFieldDefinition& OldField,
                                         const TFieldDefinition& NewField) {
  // FieldName is not among the compared members, so a field that was merely renamed does not count
  // as changed.
  if (OldField.FieldNum != NewField.FieldNum || OldField.DataType != NewField.DataType ||
      OldField.DataSize != NewField.DataSize || OldField.DataDecimals != NewField.DataDecimals ||
      OldField.Required != NewField.Required || OldField.CharCase != NewField.CharCase ||
      OldField.Compression != NewField.Compression)
    return true;
  // Only the step from subtype 0 to auto-increment counts here: 0 to 29 answers true, while 29 to
  // 0 falls through to the text comparisons below.
  if (NewField.SubType == kAutoIncSubType && OldField.SubType == 0) return true;
  return CompareNamesText(OldField.Default, NewField.Default) != 0 ||
         CompareNamesText(OldField.Minimum, NewField.Minimum) != 0 ||
         CompareNamesText(OldField.Maximum, NewField.Maximum) != 0;
}

bool TDataCursor::IndexDefinitionChanged(const TIndexDefinition& OldIndex,
                                         const TIndexDefinition& NewIndex,
                                         const std::vector<TFieldDefinition>& NewFieldDefinitions) {
  if (OldIndex.KeySize != NewIndex.KeySize || OldIndex.KeyFieldCount != NewIndex.KeyFieldCount ||
      OldIndex.KeyCaseInsensitive != NewIndex.KeyCaseInsensitive ||
      OldIndex.KeyUnique != NewIndex.KeyUnique ||
      OldIndex.KeyCompressionType != NewIndex.KeyCompressionType ||
      OldIndex.NoKeyStatistics != NewIndex.NoKeyStatistics)
    return true;
  // Both counts are known to be equal by now, so one bound serves both key lists; the cap keeps
  // the loop inside the arrays whatever count the definition carries.
  const size_t count = std::min<size_t>(NewIndex.KeyFieldCount, kMaxKeyFields);
  for (size_t k = 0; k < count; ++k) {
    const uint16_t old_num = OldIndex.KeyFields[k];
    const uint16_t new_num = NewIndex.KeyFields[k];
    // Order matters as well as membership: a key on fields 2, 1 against one on 1, 2 already
    // differs at k = 0.
    if (old_num != new_num || OldIndex.KeyDescendingFields[k] != NewIndex.KeyDescendingFields[k])
      return true;
    if (IsPseudo(new_num)) continue;
    const auto found =
        std::find_if(NewFieldDefinitions.begin(), NewFieldDefinitions.end(),
                     [&](const TFieldDefinition& field) { return field.FieldNum == new_num; });
    if (found == NewFieldDefinitions.end())
      RaiseError(KORMEL_OUTOFRANGE, std::to_string(new_num));
    // The old number is used as a position, which relies on the existing table's fields being
    // numbered by position, as RenumberFields leaves them. The new field is searched by its
    // FieldNum instead, since its place in the list may differ.
    const TFieldDefinition* old_field = GetPhysicalFieldDefinitionByPos(old_num);
    // An index with an identical definition still counts as changed when one of its key fields
    // does, for example when a key string gets a new DataSize.
    if (FieldDefinitionChanged(*old_field, *found)) return true;
  }
  return false;
}

// Makes each field's number equal its position and carries the index keys along. With field
// numbers 1, 3, 4 at positions 1, 2, 3, a key on 3, 4 becomes 2, 3. The indexes must go first:
// they are matched by the old field numbers, which the last loop overwrites.
void TDataCursor::RenumberFields() {
  const uint16_t count = PhysicalFieldCount();
  auto renumber = [&](uint8_t pos) {
    TIndexDefinition index = DataTable()->GetIndexDefinition(pos);
    for (uint16_t& num : index.KeyFields) {
      if (num == 0 || IsPseudo(num)) continue;
      for (uint16_t n = 1; n <= count; ++n)
        if (GetPhysicalFieldDefinitionByPos(n)->FieldNum == num) {
          // num refers to the key entry itself, so the search has to stop here. With field numbers
          // 3, 1 at positions 1, 2, key field 3 becomes 1 and would otherwise match again at
          // position 2.
          num = n;
          break;
        }
    }
    DataTable()->SetIndexDefinition(pos, index);
  };
  // The bound is inclusive because IndexCount() leaves out the primary index at position 0. The
  // full-text index lies outside this run and gets its own call.
  for (uint8_t pos = 0; pos <= IndexCount(); ++pos) renumber(pos);
  renumber(kTextIndexPos);
  for (uint16_t n = 1; n <= count; ++n) {
    TFieldDefinition field = *GetPhysicalFieldDefinitionByPos(n);
    field.FieldNum = n;
    UpdatePhysicalFieldDefinitionByPos(n, field);
  }
}

// ---- Field lists of result sets ----

void TDataCursor::PlaceExpressionFields() {
  // Computed fields follow the stored record, however often the mapping
  // is set: the layout starts from the stored record length each time.
  layout_.PlaceExpressionFields(static_cast<uint16_t>(PhysicalRecordSize()));
}

void TDataCursor::SetFieldMapping(std::vector<TFieldDefinition>& NewFieldDefinitions) {
  // The check comes before the layout is touched, so a list it rejects by raising leaves the
  // current mapping in place.
  CheckFieldDefinitions(/*AssignOffsets=*/false, /*AllowExpressionFields=*/true,
                        NewFieldDefinitions);
  layout_.MapFields(NewFieldDefinitions);
  PlaceExpressionFields();
}

// Every field becomes its own origin: Name of table book gets the origin "book.Name", its own
// number as origin number and the table's folder as database origin.
void TDataCursor::SetDefaultFieldMapping() {
  PlaceExpressionFields();
  for (const std::unique_ptr<TFieldDefinition>& field : FieldDefinitions()) {
    field->FieldOrigin = Cut(TableName() + "." + field->FieldName, kMaxOriginLength);
    field->OriginFieldNum = field->FieldNum;
    field->FieldDatabaseOrigin = Cut(DataDirectory()->Directory, kMaxOriginLength);
  }
}

}  // namespace kormel
