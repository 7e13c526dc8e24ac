/*
 * Copies stored values into a record field by field: StoresAsGiven picks the columns that qualify,
 * StoredTextLimit gives the cut that CopyStoredColumn applies to texts.
 */
#include "engine/sql/stored_columns.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/cursor/data_cursor.h"
#include "engine/lib/data_types.h"
#include "engine/sql/data_query.h"

namespace kormel {

bool StoresAsGiven(TDataCursor& Target, const TFieldDefinition& To, const TUpdateField& Column) {
  if (Target.HasExpressionFields() || Target.AlteringStructure()) return false;
  const uint8_t type = To.DataType;
  if (type == dtBlob || type == dtBoolean || To.ExpressionField || type != Column.FDataType ||
      To.DataSize != Column.FDataSize)
    return false;
  return type != dtString || To.CharCase == 0;
}

size_t StoredTextLimit(size_t FromChars, const TFieldDefinition& To) {
  // One byte of DataSize is set aside, and a DataSize of 0 gives 0 instead of wrapping around: 600
  // source characters into a DataSize of 21 give min(600, 512, 20) = 20.
  return std::min<size_t>({FromChars, kValueCopySize - 1, To.DataSize > 0 ? To.DataSize - 1u : 0u});
}

void CopyStoredColumn(const TStoredColumn& Column, const uint8_t* Source, uint8_t* Record) {
  const TFieldDefinition& from = *Column.From;
  const TFieldDefinition& to = *Column.To;
  if (Source[from.Offset] == 0) {
    StoreNullValue(Record, to);
    return;
  }
  const uint8_t* value = Source + from.Offset + 1;
  if (to.DataType != dtString) {
    StoreRawValue(Record, to, value);
    return;
  }
  const char* text = reinterpret_cast<const char*>(value);
  // strnlen stops at TextLimit, so a text filling its field needs no NUL.
  StoreStringValue(Record, to, std::string_view(text, strnlen(text, Column.TextLimit)));
}

}  // namespace kormel
