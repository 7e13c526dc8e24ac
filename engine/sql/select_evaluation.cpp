// The field callbacks expressions of a SELECT read source and result
// columns through, and the evaluation of an expression on a source row, a
// result row or no row at all.
#include <cstring>
#include <vector>

#include "engine/expr/expression_evaluation.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/sql/data_query.h"
#include "engine/sql/select_rows.h"

namespace kormel {

// ---- Field callbacks and evaluation ----

bool TDataQuery::ReadOuterSourceField(intptr_t ClientData, uint8_t* RecordData,
                                      TExpToken* FieldToken) {
  return ReadSourceField(ClientData, RecordData, FieldToken);
}

// Loads a column of the result row in RecordData into FieldToken, with ClientData as the query
// whose result table lays out that row. Every path returns true: a column that cannot be reached
// is handed to the expression as NULL, not as a failure.
bool TDataQuery::ReadResultField(intptr_t ClientData, uint8_t* RecordData,
                                 TExpToken* FieldToken) {
  auto* query = reinterpret_cast<TDataQuery*>(ClientData);
  TDataCursor* result = query != nullptr ? query->FResultTable : nullptr;
  const uint16_t number = FieldToken->FieldNumber;
  // Columns count from 1, so 0 is out of range as much as a number past FieldCount().
  if (result == nullptr || RecordData == nullptr || number == 0 || number > result->FieldCount()) {
    FieldToken->IsNull = true;
    return true;
  }
  const TFieldDefinition& field = *result->GetFieldDefinition(number);
  if (field.DataType == dtBlob) {
    const bool memo = field.SubType == stMemo;
    if (ColumnIsNull(field, RecordData)) {
      FieldToken->IsNull = true;
      // A NULL memo still holds an empty string, whose size of 1 is its terminator; any other BLOB
      // has size 0.
      FieldToken->SetDataSize(memo ? 1 : 0);
      if (memo) FieldToken->Value()[0] = 0;
      return true;
    }
    // The BLOB is read on a copy of the row: the row may hold a handle the
    // caller still uses.
    std::vector<uint8_t> copy(RecordData, RecordData + result->RecordSize());
    int32_t size = 0;
    result->OpenBlob(number, copy.data(), kBlobOpenForReading, {.SystemBlob = true}, size);
    // Set once the BLOB is open, so the copy's handle is freed also when the read below throws.
    TScopeGuard release([&] { result->FreeBlob(number, copy.data(), {.SystemBlob = true}); });
    // The extra byte is for the terminator: 5 bytes read put a zero at index 5, and the data size
    // is 6 for a memo, 5 for another BLOB.
    FieldToken->SetValueBufferSize(size + 1);
    int32_t got = 0;
    if (size > 0) result->GetBlob(number, copy.data(), 0, FieldToken->Value(), size, got, false);
    FieldToken->IsNull = false;
    FieldToken->Value()[got] = 0;
    FieldToken->SetDataSize(memo ? got + 1 : got);
    return true;
  }
  if (FieldToken->ValueBufferSize() < field.DataSize + 1)
    FieldToken->SetValueBufferSize(field.DataSize + 1);
  std::memcpy(FieldToken->Value(), ColumnValue(field, RecordData), field.DataSize);
  FieldToken->IsNull = ColumnIsNull(field, RecordData);
  SizeLoadedValue(*FieldToken, field);
  return true;
}

void TDataQuery::EvaluateConstantExpression(TExpToken* Token) {
  EvaluateExpression(Token, nullptr, 0, nullptr, static_cast<uint32_t>(FLocaleID));
}

// Query supplies the result table that describes RecordBuffer, while the locale is this node's
// own.
void TDataQuery::EvaluateOnResultRow(TDataQuery* Query, uint8_t* RecordBuffer, TExpToken* Token) {
  EvaluateExpression(Token, RecordBuffer, reinterpret_cast<intptr_t>(Query), &ReadResultField,
                     static_cast<uint32_t>(FLocaleID));
}

void TDataQuery::EvaluateOnSourceRow(TExpToken* Token) {
  EvaluateExpression(Token, nullptr, reinterpret_cast<intptr_t>(this), &ReadSourceField,
                     static_cast<uint32_t>(FLocaleID));
}

// Without a HAVING every row passes. A condition that comes out NULL rejects the row just as false
// does.
bool TDataQuery::EvaluateHaving(uint8_t* RecordBuffer) {
  if (FHavingExpressionTokens == nullptr) return true;
  EvaluateOnResultRow(this, RecordBuffer, FHavingExpressionTokens);
  return !FHavingExpressionTokens->IsNull && FHavingExpressionTokens->Value()[0] != 0;
}
}  // namespace kormel
