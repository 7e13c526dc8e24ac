// Field values in record buffers, field and index definitions by position,
// number and name, and the table's figures for open and closed cursors.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_evaluation.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/locale_compare.h"

namespace kormel {

namespace {

// These two fields have no flag byte in front of their value: they can be read like fields, but
// writes to them are ignored.
bool IsPseudoField(uint16_t FieldNum) {
  return FieldNum == kRecordIDFieldNum || FieldNum == kRecordHashFieldNum;
}

}  // namespace

// ---- Values ----

void TDataCursor::ReadFieldValue(const TFieldDefinition& Definition, const uint8_t* RecordBuffer,
                                 bool& IsBlank, uint8_t* FieldBuffer) const {
  // The value starts at Offset itself, not one byte later, and is never blank.
  if (IsPseudoField(Definition.FieldNum)) {
    IsBlank = false;
    if (FieldBuffer != nullptr)
      std::memcpy(FieldBuffer, RecordBuffer + Definition.Offset, Definition.DataSize);
    return;
  }
  // Other fields are a flag byte, 0 for NULL, followed by the value. Callers pass a null
  // FieldBuffer when they need only the flag.
  IsBlank = RecordBuffer[Definition.Offset] == 0;
  if (FieldBuffer == nullptr) return;
  // A BLOB field holds four bytes in the record, a block number or the negative handle of an open
  // BLOB; the contents are not read here.
  const size_t size = Definition.DataType == dtBlob ? 4 : Definition.DataSize;
  std::memcpy(FieldBuffer, RecordBuffer + Definition.Offset + 1, size);
}

// Stores one value, or NULL when FieldBuffer is null. A write to a stored field ends by
// recalculating the computed fields, and CalculateFields comes back here with WriteToExpressions
// set to store each result. Those are expression fields, so they skip the last step and the
// recursion ends after one level.
void TDataCursor::WriteFieldValue(const TFieldDefinition& Definition, uint8_t* RecordBuffer,
                                  bool BlobEmpty, bool WriteToExpressions,
                                  const uint8_t* FieldBuffer) {
  if (IsPseudoField(Definition.FieldNum)) return;
  if (Definition.ExpressionField && !WriteToExpressions) return;
  if (FieldBuffer == nullptr) {
    StoreNullValue(RecordBuffer, Definition);
  } else if (Definition.DataType == dtString) {
    // Longer texts are cut: writing never fails.
    const size_t limit = Definition.DataSize > 0 ? Definition.DataSize - 1u : 0u;
    // One byte is kept for the NUL: with DataSize 13 at most 12 characters are taken. The length
    // is bounded, so a text that fills the limit needs no terminator.
    const char* chars = reinterpret_cast<const char*>(FieldBuffer);
    const std::string_view given(chars, strnlen(chars, limit));
    // The case is changed on a copy; the caller's buffer stays as given.
    if (Definition.CharCase == 1 || Definition.CharCase == 2) {
      std::string text(given);
      if (Definition.CharCase == 1) LowerCaseLocale(static_cast<uint32_t>(locale_id_), text);
      if (Definition.CharCase == 2) UpperCaseLocale(static_cast<uint32_t>(locale_id_), text);
      StoreStringValue(RecordBuffer, Definition, text);
    } else {
      StoreStringValue(RecordBuffer, Definition, given);
    }
  } else if (Definition.DataType == dtBlob) {
    std::memcpy(RecordBuffer + Definition.Offset + 1, FieldBuffer, 4);
    int32_t value;
    std::memcpy(&value, FieldBuffer, 4);
    // A negative value is the handle of an open BLOB; a block number leaves
    // the flag as it was.
    if (value < 0) RecordBuffer[Definition.Offset] = BlobEmpty ? 0 : 1;
  } else if (Definition.DataType == dtBoolean) {
    bool value = false;
    // One nonzero byte anywhere in the value makes it true, so the bytes 0 and 1 of a two-byte
    // boolean give true.
    for (uint16_t i = 0; i < Definition.DataSize; ++i) value = value || FieldBuffer[i] != 0;
    StoreBooleanValue(RecordBuffer, Definition, value);
  } else {
    StoreRawValue(RecordBuffer, Definition, FieldBuffer);
  }
  if (!Definition.ExpressionField) CalculateFields(RecordBuffer);
}

// Evaluates the computed fields in list order over one record and stores each result in it. While
// CalcFieldCallback loads a column the flag is set, and a field write made during that load
// returns here without starting another round.
void TDataCursor::CalculateFields(uint8_t* RecordBuffer) {
  if (!HasExpressionFields() || CalculatingFields) return;
  const intptr_t client = reinterpret_cast<intptr_t>(this);
  const uint32_t locale = static_cast<uint32_t>(LocaleID());
  for (const std::unique_ptr<TFieldDefinition>& field : FieldDefinitions()) {
    TExpToken* tree = field->ExpressionTokens;
    if (!field->ExpressionField || tree == nullptr) continue;
    EvaluateExpression(tree, RecordBuffer, client, &TDataCursor::CalcFieldCallback, locale);
    // A result without bytes is stored as NULL too, as it has no value to copy.
    const bool is_null = tree->IsNull || tree->DataSize() <= 0;
    WriteFieldValue(*field, RecordBuffer, /*BlobEmpty=*/false, /*WriteToExpressions=*/true,
                    is_null ? nullptr : tree->Value());
  }
}

// Gives the evaluator a column's value out of the record being calculated. FieldNumber counts the
// table's fields, not the cursor's mapped ones.
bool TDataCursor::CalcFieldCallback(intptr_t ClientData, uint8_t* RecordData,
                                    TExpToken* FieldToken) {
  auto* cursor = reinterpret_cast<TDataCursor*>(ClientData);
  // A nested call leaves the token as it is.
  if (cursor->CalculatingFields) return true;
  cursor->CalculatingFields = true;
  // Clears the flag when an error is raised as well; if it stayed set, later writes would no
  // longer calculate anything.
  TScopeGuard done([&] { cursor->CalculatingFields = false; });
  // Numbers start at 1, so 0 is refused like one past the last field.
  const uint16_t n = FieldToken->FieldNumber;
  if (n == 0 || n > cursor->PhysicalFieldCount())
    cursor->RaiseError(KORMEL_OUTOFRANGE, std::to_string(n));
  cursor->LoadColumnIntoNode(*cursor->GetPhysicalFieldDefinitionByPos(n), n,
                             /*UsePhysicalFields=*/true, RecordData, FieldToken);
  return true;
}

// Copies a column's value into an expression token and sets the token's size to the length in use.
// Texts and memos count their NUL, other types do not. FieldNum and UsePhysicalFields have to name
// the same field as Field, because the BLOB calls look it up again by number.
void TDataCursor::LoadColumnIntoNode(const TFieldDefinition& Field, uint16_t FieldNum,
                                     bool UsePhysicalFields, uint8_t* RecordData,
                                     TExpToken* Node) {
  const bool is_null = RecordData[Field.Offset] == 0;
  if (Field.DataType == dtBlob) {
    const int32_t terminator = Field.SubType == stMemo ? 1 : 0;
    // Stays 0 for a NULL BLOB, so a NULL memo becomes an empty text of size 1 and other BLOBs get
    // size 0.
    int32_t read = 0;
    if (!is_null) {
      // The BLOB is opened on a copy: RecordData may be a record of the
      // shared cache, which other cursors read meanwhile.
      std::vector<uint8_t> copy(std::max<size_t>(RecordSize(), PhysicalRecordSize()), 0);
      // Only the bytes up to the end of this field are needed to open the BLOB; the rest of the
      // copy stays zero. The copy has room for the longer of the cursor's and the table's record.
      std::memcpy(copy.data(), RecordData, Field.Offset + 1u + Field.DataSize);
      int32_t size = 0;
      OpenBlob(FieldNum, copy.data(), kBlobOpenForReading,
               {.UsePhysicalFields = UsePhysicalFields, .SystemBlob = true}, size);
      // Frees the BLOB also when sizing the token or reading raises. The handle lives in the copy,
      // so RecordData keeps its block number.
      TScopeGuard release([&] {
        FreeBlob(FieldNum, copy.data(),
                 {.UsePhysicalFields = UsePhysicalFields, .SystemBlob = true});
      });
      Node->SetDataSize(size + terminator);
      if (size > 0) GetBlob(FieldNum, copy.data(), 0, Node->Value(), size, read, UsePhysicalFields);
    }
    // The size follows what was really read, so the NUL lands right behind the last byte: "hello"
    // gives 5 + 1 = 6.
    Node->SetDataSize(read + terminator);
    if (terminator != 0) Node->Value()[read] = 0;
  } else {
    // A token used for an earlier record may have been shrunk to a short text below, so it is
    // grown again before the whole field is copied.
    if (Node->DataSize() < Field.DataSize) Node->SetDataSize(Field.DataSize);
    uint8_t* value = Node->Value();
    std::memcpy(value, RecordData + Field.Offset + 1, Field.DataSize);
    if (Field.DataType == dtString) {
      // A stored text fills its field without a NUL only when damaged.
      const size_t length = strnlen(reinterpret_cast<const char*>(value), Field.DataSize);
      if (length == Field.DataSize) value[Field.DataSize - 1] = 0;
      // Counts the text and its NUL: "nut" gives 4. A text that filled the field is held to
      // DataSize, the last byte having become the NUL.
      Node->SetDataSize(static_cast<int32_t>(std::min<size_t>(length + 1, Field.DataSize)));
    } else {
      Node->SetDataSize(Field.DataSize);
    }
  }
  // Set apart from the value: a NULL column's token still gets a buffer and a size.
  Node->IsNull = is_null;
}

// FieldNum counts the cursor's mapped fields, except that the pseudo fields are looked up through
// the table.
void TDataCursor::GetField(uint16_t FieldNum, const uint8_t* RecordBuffer, uint8_t* FieldBuffer,
                           bool& IsBlank) {
  const TFieldDefinition& field = IsPseudoField(FieldNum)
                                      ? *GetPhysicalFieldDefinitionByPos(FieldNum)
                                      : *GetFieldDefinition(FieldNum);
  ReadFieldValue(field, RecordBuffer, IsBlank, FieldBuffer);
}

// The offset comes from the table's definition, so RecordBuffer has to be laid out as the table's
// record.
void TDataCursor::GetPhysicalField(uint16_t FieldNum, const uint8_t* RecordBuffer,
                                   uint8_t* FieldBuffer, bool& IsBlank) {
  ReadFieldValue(*GetPhysicalFieldDefinition(FieldNum), RecordBuffer, IsBlank, FieldBuffer);
}

void TDataCursor::PutField(uint16_t FieldNum, uint8_t* RecordBuffer, const uint8_t* FieldBuffer,
                           bool WriteToExpressions, bool BlobEmpty) {
  // Tested before the lookup, so that such a write is ignored without searching the field list.
  if (IsPseudoField(FieldNum)) return;
  WriteFieldValue(*GetFieldDefinition(FieldNum), RecordBuffer, BlobEmpty, WriteToExpressions,
                  FieldBuffer);
}

void TDataCursor::PutPhysicalField(uint16_t FieldNum, uint8_t* RecordBuffer,
                                   const uint8_t* FieldBuffer, bool BlobEmpty) {
  if (IsPseudoField(FieldNum)) return;
  WriteFieldValue(*GetPhysicalFieldDefinition(FieldNum), RecordBuffer, BlobEmpty,
                  /*WriteToExpressions=*/false, FieldBuffer);
}

// ---- Definitions ----

TFieldDefinition* TDataCursor::GetFieldDefinition(uint16_t FieldNum) {
  // While the structure is being altered, FieldNum is matched against each definition's own
  // number; otherwise it is taken as the position, without a search.
  return AlteringStructure() ? GetFieldDefinitionByNumber(FieldNum)
                           : GetFieldDefinitionByPos(FieldNum);
}

TFieldDefinition* TDataCursor::GetPhysicalFieldDefinition(uint16_t FieldNum) {
  // Pseudo fields go by position even then, because that lookup is the one that translates their
  // numbers.
  return AlteringStructure() && !IsPseudoField(FieldNum) ? GetPhysicalFieldDefinitionByNumber(FieldNum)
                                                       : GetPhysicalFieldDefinitionByPos(FieldNum);
}

TFieldDefinition* TDataCursor::GetFieldDefinitionByPos(int32_t FieldIndex) {
  // Position 1 is element 0 of the list; 0 and negative positions raise.
  if (FieldIndex < 1 || FieldIndex > static_cast<int32_t>(FieldDefinitions().size()))
    RaiseError(KORMEL_OUTOFRANGE, std::to_string(FieldIndex));
  return FieldDefinitions()[static_cast<size_t>(FieldIndex - 1)].get();
}

TFieldDefinition* TDataCursor::GetFieldDefinitionByNumber(uint16_t FieldNum) {
  for (const auto& field : FieldDefinitions())
    if (field->FieldNum == FieldNum) return field.get();
  // RaiseError does not return, so a caller gets a valid pointer and need not test for null.
  RaiseError(KORMEL_OUTOFRANGE, std::to_string(FieldNum));
}

TFieldDefinition* TDataCursor::GetFieldDefinitionByName(const std::string& NameOfField) {
  for (const auto& field : FieldDefinitions())
    if (CompareNamesText(field->FieldName, NameOfField) == 0) return field.get();
  RaiseError(KORMEL_OUTOFRANGE, NameOfField);
}

// Answers without raising, for callers to whom a missing name is no error.
bool TDataCursor::FieldExists(const std::string& NameOfField) {
  for (const auto& field : FieldDefinitions())
    if (CompareNamesText(field->FieldName, NameOfField) == 0) return true;
  return false;
}

TFieldDefinition* TDataCursor::GetPhysicalFieldDefinitionByPos(int32_t FieldIndex) {
  // The table's list answers the pseudo fields at -1 and -2.
  const int32_t pos = FieldIndex == kRecordIDFieldNum     ? -1
                      : FieldIndex == kRecordHashFieldNum ? -2
                                                          : FieldIndex;
  // Position 0 is never passed on to the table. The error names the number the caller gave, not
  // the translated one.
  TFieldDefinition* field = pos == 0 ? nullptr : DataTable()->GetFieldDefinitionByPos(pos);
  if (field == nullptr) RaiseError(KORMEL_OUTOFRANGE, std::to_string(FieldIndex));
  return field;
}

TFieldDefinition* TDataCursor::GetPhysicalFieldDefinitionByNumber(uint16_t FieldNum) {
  TFieldDefinition* field = DataTable()->GetFieldDefinitionByNumber(FieldNum);
  if (field == nullptr) RaiseError(KORMEL_OUTOFRANGE, std::to_string(FieldNum));
  return field;
}

TFieldDefinition* TDataCursor::GetPhysicalFieldDefinitionByName(const std::string& NameOfField) {
  TFieldDefinition* field = DataTable()->GetFieldDefinitionByName(NameOfField);
  if (field == nullptr) RaiseError(KORMEL_OUTOFRANGE, NameOfField);
  return field;
}

uint16_t TDataCursor::GetPhysicalFieldNumber(const std::string& NameOfField) {
  return DataTable()->GetFieldNumber(NameOfField);
}

// Goes from a name in the cursor's mapping to the table's field behind it. An unknown name raises,
// but a field with no origin, marked by number 0, gives null, so callers have to test the result.
TFieldDefinition* TDataCursor::GetPhysicalFieldDefinitionForFieldName(
    const std::string& NameOfField) {
  const TFieldDefinition& field = *GetFieldDefinitionByName(NameOfField);
  if (field.OriginFieldNum == 0) return nullptr;
  return DataTable()->GetFieldDefinitionByNumber(field.OriginFieldNum);
}

// Overwrites the definition in place: pointers handed out earlier stay valid and show the new
// contents.
void TDataCursor::UpdateFieldDefinitionByPos(int32_t FieldIndex, const TFieldDefinition& Buffer) {
  *GetFieldDefinitionByPos(FieldIndex) = Buffer;
}

void TDataCursor::UpdatePhysicalFieldDefinitionByPos(int32_t FieldIndex,
                                                     const TFieldDefinition& Buffer) {
  DataTable()->UpdateFieldDefinitionByPos(FieldIndex, Buffer);
}

// Index positions start at 0, unlike field positions, and the last valid one is kIndexSlotCount -
// 1.
const TIndexDefinition& TDataCursor::GetIndexDefinition(uint8_t CurIndexPos) {
  if (CurIndexPos >= kIndexSlotCount) RaiseError(KORMEL_INVALIDIDXDESC);
  return DataTable()->GetIndexDefinition(CurIndexPos);
}

// ---- Table figures ----

int32_t TDataCursor::PhysicalRecordSize() const { return DataTable()->RecordSize(); }
// These figures go straight to the table object, so the cursor must have one. The functions
// further down that test IsOpen also answer for a closed cursor.
uint16_t TDataCursor::PhysicalFieldCount() const { return DataTable()->FieldCount(); }
uint16_t TDataCursor::BlobFieldCount() const { return DataTable()->BlobFieldCount(); }
int32_t TDataCursor::PhysicalRecordsUsed() const { return DataTable()->PhysicalRecordsUsed(); }
int32_t TDataCursor::PhysicalPagesUsed() const { return DataTable()->PhysicalPagesUsed(); }
int32_t TDataCursor::PhysicalBlocksUsed() const { return DataTable()->PhysicalBlocksUsed(); }
int64_t TDataCursor::DataFileSize() const { return DataTable()->DataFileSize(); }
int64_t TDataCursor::IndexFileSize() const { return DataTable()->IndexFileSize(); }
int64_t TDataCursor::BlobFileSize() const { return DataTable()->BlobFileSize(); }
uint8_t TDataCursor::IndexCount() const { return DataTable()->IndexCount(); }

int64_t TDataCursor::TableSize() const {
  if (!IsOpen()) return 0;
  return DataFileSize() + IndexFileSize() + BlobFileSize();
}

std::string TDataCursor::Description() {
  return IsOpen() ? DataTable()->Description() : ClosedTableHeader().Description;
}

double TDataCursor::LastUpdated() {
  // The closed table's header holds the value without the bias, so it is added to match what an
  // open table answers.
  return IsOpen() ? DataTable()->LastUpdated() : ClosedTableHeader().LastUpdated + kLastUpdatedBias;
}

bool TDataCursor::Encrypted() {
  return IsOpen() ? DataTable()->Encrypted() : ClosedTableHeader().Encrypted;
}

std::string TDataCursor::Password() {
  if (IsOpen()) return DataTable()->Password();
  std::string password;
  // Called for the password it writes through the pointer; the header it returns is not used.
  ClosedTableHeader(&password);
  return password;
}

// Counts the whole table, whatever range or filter the cursor has; RecordCount answers for the
// view.
int32_t TDataCursor::TotalRecordCount() const { return DataTable()->RecordCount(); }
void TDataCursor::SetTotalRecordCount(int32_t Value) { DataTable()->SetRecordCount(Value); }

int32_t TDataCursor::RecordCount() const {
  // Where the header's count stood in for deleted slots, the view is built
  // first, so the count answered is the one the view's walk gives (a built
  // view is still capped at the header's live count).
  if (view_pending_ && view_count_from_header_) SettlePendingView();
  // Sequence numbers also count records that a filter rejects, so with filters in effect their
  // difference would not be the answer.
  if (FiltersInEffect()) return FilterRecordCount();
  // A number of 0 or less at either end means an empty range. Both ends belong to the range, so 5
  // to 9 gives 9 - 5 + 1 = 5.
  if (BeginSequenceNumber() <= 0 || EndSequenceNumber() <= 0) return 0;
  return EndSequenceNumber() - BeginSequenceNumber() + 1;
}

int32_t TDataCursor::RecordNumber() const {
  // Settled first, so that the position and the start of the range come from the same view.
  SettlePendingView();
  if (RecordCount() == 0 || SequenceNumber() <= 0) return 0;
  // Counts from 1 within the range: sequence number 7 in a range that begins at 5 is record 3. An
  // answer of 0 means no position.
  return SequenceNumber() - BeginSequenceNumber() + 1;
}

}  // namespace kormel
