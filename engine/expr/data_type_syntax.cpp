// The SQL data types of CAST and of column definitions.
#include "engine/expr/expression_parser.h"
#include "engine/lib/data_types.h"

namespace kormel {

namespace {

// Data type words, tested in this order.
enum class TTypeArgs : uint8_t { kNone, kOptionalScale, kLength };
// One data type with its spellings. Places left out of Names are null pointers, which the lookup
// has to skip before comparing.
struct TDataTypeWord {
  const char* Names[3];
  uint8_t DataType;
  // Wider than the 8-bit subtypes, so that -1 cannot collide with one of them.
  int16_t SubType;  // -1 keeps the node's subtype
  TTypeArgs Args;
};

constexpr TDataTypeWord kDataTypes[] = {
    {{"SMALLINT"}, dtSmallInt, -1, TTypeArgs::kNone},
    {{"WORD"}, dtWord, -1, TTypeArgs::kNone},
    {{"INTEGER", "INT"}, dtInteger, -1, TTypeArgs::kNone},  // [IDENTITY]
    {{"LARGEINT"}, dtLargeInt, -1, TTypeArgs::kNone},
    {{"AUTOINC"}, dtInteger, stAutoInc, TTypeArgs::kNone},
    {{"DECIMAL", "NUMERIC"}, dtBCD, -1, TTypeArgs::kOptionalScale},
    {{"FLOAT"}, dtFloat, -1, TTypeArgs::kOptionalScale},
    {{"MONEY"}, dtFloat, stCurrency, TTypeArgs::kNone},
    {{"CHARACTER", "CHAR"}, dtString, stFixedChar, TTypeArgs::kLength},
    {{"VARCHAR"}, dtString, stNoSubType, TTypeArgs::kLength},
    {{"WIDECHAR"}, dtString, stWideChar, TTypeArgs::kLength},
    {{"GUID"}, dtString, stGUID, TTypeArgs::kNone},
    {{"BYTES", "BINARY"}, dtBytes, -1, TTypeArgs::kLength},
    {{"VARBYTES", "VARBINARY"}, dtVarBytes, -1, TTypeArgs::kLength},
    {{"DATE"}, dtDate, -1, TTypeArgs::kNone},
    {{"TIME"}, dtTime, -1, TTypeArgs::kNone},
    {{"TIMESTAMP"}, dtTimestamp, -1, TTypeArgs::kNone},
    {{"BOOLEAN", "BOOL", "BIT"}, dtBoolean, -1, TTypeArgs::kNone},
    {{"BLOB", "LONGVARBINARY"}, dtBlob, stNoSubType, TTypeArgs::kNone},
    {{"LONGVARCHAR", "MEMO"}, dtBlob, stMemo, TTypeArgs::kNone},
    {{"GRAPHIC"}, dtBlob, stGraphic, TTypeArgs::kNone},
};

}  // namespace

// Matches the current token against the table and writes the type into fieldToken, with a length
// or the two decimal numbers as argument nodes. If no word matches and ignoreMissing is set, it
// returns false before the node is changed or the token passed.
bool TExpressionParser::ParseDataTypeExpression(TExpToken* fieldToken, TParseOptions options,
                                                bool ignoreMissing) {
  const TDataTypeWord* word = nullptr;
  for (const TDataTypeWord& w : kDataTypes) {
    for (const char* name : w.Names)
      if (name != nullptr && CheckTokenSymbol(name)) word = &w;
    if (word != nullptr) break;
  }
  if (word == nullptr) {
    if (ignoreMissing) return false;
    ExpectedExpressionError("SQL data type", /*saved=*/false);
  }
  fieldToken->DataType = word->DataType;
  if (word->SubType >= 0) fieldToken->SubType = static_cast<uint8_t>(word->SubType);
  // AUTOINC is dtInteger too, but its row names a subtype, so IDENTITY is looked for after INTEGER
  // or INT and not after AUTOINC.
  const bool integer = word->DataType == dtInteger && word->SubType < 0;
  NextToken();
  if (integer && CheckTokenSymbol("IDENTITY")) {
    fieldToken->SubType = stAutoInc;
    NextToken();
  }
  const TParseOptions rest = options.Without(pmAllowAllFields);
  if (word->Args == TTypeArgs::kLength) {
    ErrorIfNotSkipToken('(');
    // VARCHAR(20) puts the node for 20 in slot 1. Slot 0 is left as it was, or empty if the list
    // has to grow.
    fieldToken->SetArgument(1, Expr8(rest));
    ErrorIfNotSkipToken(')');
  } else if (word->Args == TTypeArgs::kOptionalScale && SkipToken('(')) {
    // DECIMAL alone sets no arguments; once the bracket is open both numbers are needed.
    // DECIMAL(10, 2) puts 10 in slot 1 and 2 in slot 2.
    fieldToken->SetArgument(1, Expr8(rest));
    ErrorIfNotSkipToken(',');
    fieldToken->SetArgument(2, Expr8(rest));
    ErrorIfNotSkipToken(')');
  }
  return true;
}

}  // namespace kormel
