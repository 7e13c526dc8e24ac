// A source table's current row: its buffer, the column values expressions
// read from it (the statement's column-value callback and the places a
// compiled program reads), and the row conditions it is checked against.
// Everything that moves a table from row to row calls in here, and nothing
// here moves one.
#include <cstring>
#include <typeinfo>

#include "engine/core/data_format.h"
#include "engine/expr/expression_evaluation.h"
#include "engine/lib/data_types.h"
#include "engine/sql/data_query.h"
#include "engine/sql/select_rows.h"

namespace kormel {
namespace {

// The source table a column node reads, or nullptr. Read for every column of
// every row: the class is final, so a node whose object is exactly one is
// answered without dynamic_cast's search, which stays for everything else.
TSourceTable* SourceTableOf(TExpObject* object) {
  if (object != nullptr && &typeid(*object) == &typeid(TSourceTable))
    return static_cast<TSourceTable*>(object);
  return dynamic_cast<TSourceTable*>(object);
}

}  // namespace

void TSourceTable::InitializeCurRecordBuffer() {
  FRecordSize = FDataCursor->RecordSize();
  FCurRecordBuffer.assign(static_cast<size_t>(FRecordSize), 0);
}

bool TSourceTable::PassesWhereRowCondition() {
  if (FWhereRowTokens == nullptr) return true;
  EvaluateExpression(FWhereRowTokens, nullptr, reinterpret_cast<intptr_t>(FDataQuery),
                     &TDataQuery::ReadSourceField, static_cast<uint32_t>(FDataQuery->FLocaleID));
  return !FWhereRowTokens->IsNull && FWhereRowTokens->Value()[0] != 0;
}

bool TSourceTable::PassesScanCondition() {
  if (!PassesWhereRowCondition()) return false;
  if (FJoinScanTokens == nullptr) return true;
  EvaluateExpression(FJoinScanTokens, nullptr, reinterpret_cast<intptr_t>(FDataQuery),
                     &TDataQuery::ReadSourceField, static_cast<uint32_t>(FDataQuery->FLocaleID));
  return !FJoinScanTokens->IsNull && FJoinScanTokens->Value()[0] != 0;
}

bool TSourceTable::PassesJoinRowCondition() {
  if (FJoinRowTokens == nullptr) return true;
  EvaluateExpression(FJoinRowTokens, nullptr, reinterpret_cast<intptr_t>(FDataQuery),
                     &TDataQuery::ReadSourceField, static_cast<uint32_t>(FDataQuery->FLocaleID));
  return !FJoinRowTokens->IsNull && FJoinRowTokens->Value()[0] != 0;
}

bool TDataQuery::ReadSourceField(intptr_t /*ClientData*/, uint8_t* /*RecordData*/,
                                 TExpToken* FieldToken) {
  TSourceTable* table = SourceTableOf(FieldToken->DataSource);
  if (table == nullptr || table->FDataCursor == nullptr || table->FCurRecordBuffer.empty()) {
    FieldToken->IsNull = true;
    return true;
  }
  TDataCursor& cursor = *table->FDataCursor;
  const uint16_t fieldNum = FieldToken->FieldNumber;
  const TFieldDefinition& field =
      fieldNum >= kRecordHashFieldNum ? *cursor.GetPhysicalFieldDefinitionByPos(fieldNum)
                                      : *cursor.GetFieldDefinition(fieldNum);
  uint8_t* row = table->FCurRecordBuffer.data();
  bool blank = false;
  if (field.DataType == dtBlob) {
    uint8_t handle[4] = {};
    cursor.GetField(fieldNum, row, handle, blank);
    const bool memo = field.SubType == stMemo;
    if (blank) {
      FieldToken->IsNull = true;
      FieldToken->SetDataSize(memo ? 1 : 0);
      if (memo) FieldToken->Value()[0] = 0;
      return true;
    }
    // On a copy: a BLOB newer than the row reads its record again whole
    // into the buffer it is opened on, and the row must stay as the
    // statement read it (its joins were found for it) until the statement
    // reads it again or passes it over (RowReadAgain).
    row = table->BlobRowCopy();
    int32_t size = 0;
    cursor.OpenBlob(fieldNum, row, /*Mode=*/1, {}, size);
    FieldToken->SetValueBufferSize(size + 1);
    int32_t got = 0;
    if (size > 0)
      cursor.GetBlob(fieldNum, row, 0, FieldToken->Value(), size, got,
                     /*UsePhysicalFields=*/false);
    cursor.FreeBlob(fieldNum, row, {});
    FieldToken->IsNull = false;
    if (memo) {
      FieldToken->Value()[got] = 0;
      FieldToken->SetDataSize(got + 1);
    } else {
      FieldToken->SetDataSize(got);
    }
    return true;
  }
  if (FieldToken->ValueBufferSize() < field.DataSize + 1)
    FieldToken->SetValueBufferSize(field.DataSize + 1);
  // As the cursor's GetField reads it, from the definition already found:
  // a pseudo field's bytes have no null flag.
  const bool pseudo = fieldNum >= kRecordHashFieldNum;
  std::memcpy(FieldToken->Value(), row + field.Offset + (pseudo ? 0 : 1), field.DataSize);
  FieldToken->IsNull = !pseudo && row[field.Offset] == 0;
  SizeLoadedValue(*FieldToken, field);
  return true;
}

bool TDataQuery::PlaceSourceColumn(intptr_t /*ClientData*/, const TExpToken& FieldToken,
                                   TNumericProgram::TColumnPlace& Place) {
  // The bytes ReadSourceField copies: a stored column's value after its
  // flag byte in the table's current row.
  const TSourceTable* table = SourceTableOf(FieldToken.DataSource);
  const uint16_t fieldNum = FieldToken.FieldNumber;
  if (table == nullptr || table->FDataCursor == nullptr || table->FCurRecordBuffer.empty() ||
      fieldNum == 0 || fieldNum >= kRecordHashFieldNum || fieldNum > table->FDataCursor->FieldCount())
    return false;
  const TFieldDefinition& field = *table->FDataCursor->GetFieldDefinition(fieldNum);
  if (field.DataType == dtBlob || field.DataType != FieldToken.DataType) return false;
  Place.Record = &table->FCurRecordBuffer;
  Place.Offset = field.Offset;
  Place.Size = field.DataSize;
  return true;
}

void SizeLoadedValue(TExpToken& node, const TFieldDefinition& field) {
  if (field.DataType != dtString) {
    node.SetDataSize(field.DataSize);
    return;
  }
  char* text = reinterpret_cast<char*>(node.Value());
  text[field.DataSize > 0 ? field.DataSize - 1 : 0] = 0;
  node.SetDataSize(static_cast<int32_t>(std::strlen(text)) + 1);
}

}  // namespace kormel
