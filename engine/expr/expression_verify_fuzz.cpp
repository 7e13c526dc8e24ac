// Fuzzes verifying: expressions built from the input over a table of every
// column type verify or fail with an engine error, never crash, and a
// verified tree frees cleanly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"

namespace {

using namespace kormel;

// One row per column that generated expressions can name; LookUpColumn copies its type, subtype
// and size onto the field token.
struct TColumn {
  const char* name;
  uint8_t type, subType;
  int32_t size;
};

const TColumn kColumns[] = {
    {"S", dtString, stNoSubType, 21}, {"C", dtString, stFixedChar, 5},
    {"I", dtInteger, stNoSubType, 4},  {"A", dtInteger, stAutoInc, 4},
    {"M", dtSmallInt, stNoSubType, 2}, {"W", dtWord, stNoSubType, 2},
    {"L", dtLargeInt, stNoSubType, 8}, {"B", dtBoolean, stNoSubType, 2},
    {"F", dtFloat, stNoSubType, 8},    {"Y", dtFloat, stCurrency, 8},
    {"N", dtBCD, stNoSubType, 34},     {"D", dtDate, stNoSubType, 4},
    {"T", dtTime, stNoSubType, 4},     {"P", dtTimestamp, stNoSubType, 8},
    {"O", dtBlob, stMemo, 8},          {"G", dtBlob, stGraphic, 8},
    {"R", dtBytes, stNoSubType, 8},
};

// Resolves a name by walking kColumns; the integer argument goes unused because the table is
// fixed. A name outside the table, such as the leaf Z, returns false with the token untouched, so
// the verifier also meets unknown columns.
bool LookUpColumn(intptr_t, TExpToken* field) {
  for (const TColumn& c : kColumns) {
    if (field->FieldName != c.name) continue;
    field->DataType = c.type;
    field->SubType = c.subType;
    field->SetDataSize(c.size);
    field->DataDecimals = c.type == dtBCD ? 2 : 0;
    return true;
  }
  return false;
}

// Mixes the names in kColumns with Z, which is not among them, and with literals at the edges:
// 2147483648 is one above the largest signed 32-bit integer, and 2024-02-29 is a leap day.
const char* const kLeaves[] = {
    "S",    "C",     "I",   "A",     "M",           "W",       "L",       "B",
    "F",    "Y",     "N",   "D",     "T",           "P",       "O",       "G",
    "R",    "Z",     "?",   "NULL",  "TRUE",        "0",       "1",       "2147483648",
    "1.5",  "'abc'", "''",  "'2024-02-29'", "'10:30'", "'2024-03-07 10:30'", "#65", "1e308",
};
const char* const kBinary[] = {"+", "-", "*", "/", "MOD", "||", "=",   "<>",
                               "<", ">", "<=", ">=", "AND", "OR"};
// The arity is the number of arguments Expression writes into a generated call.
const struct {
  const char* name;
  int arity;
} kFunctions[] = {
    {"UPPER", 1},    {"LOWER", 1},    {"LEFT", 2},     {"RIGHT", 2},   {"REPEAT", 2},
    {"CONCAT", 2},   {"POS", 2},      {"OCCURS", 2},   {"LENGTH", 1},  {"ABS", 1},
    {"ROUND", 2},    {"TRUNCATE", 2}, {"MOD", 2},      {"SQRT", 1},    {"POWER", 2},
    {"CEILING", 1},  {"SIGN", 1},     {"IF", 3},       {"IFNULL", 3},  {"COALESCE", 3},
    {"NULLIF", 2},   {"SUM", 1},      {"MIN", 1},      {"AVG", 1},     {"COUNT", 1},
    {"LIST", 1},     {"STDDEV", 1},   {"TEXTSEARCH", 2}, {"LASTAUTOINC", 1},
    {"YEARSFROMMSECS", 1}, {"SUBSTRING", 3},
};
const char* const kTypes[] = {"CHAR(10)", "CHAR(0)", "VARCHAR(600)", "INTEGER", "SMALLINT",
                              "DECIMAL(10,2)", "DECIMAL(10,7)", "FLOAT", "DATE", "TIME",
                              "TIMESTAMP", "BOOLEAN", "BLOB", "BYTES(8)", "LARGEINT"};
const char* const kParts[] = {"YEAR", "MONTH", "DAY", "HOUR", "MSECOND", "DAYOFWEEK"};

// Builds an expression that mostly parses from the input bytes, so that the
// verifier, not the parser, sees most inputs.
class TGenerator {
 public:
  TGenerator(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Spends one byte on the choice before testing the limits. Past depth 6, or when that byte was
  // the last, it falls back to a leaf, so the recursion ends for any input. Bytes 5, 0, 0, 1 give
  // UPPER(C): a function call, the first function, a leaf, the second leaf.
  std::string Expression(int depth) {
    const uint8_t choice = Next();
    if (depth > 6 || pos_ >= size_) return Leaf();
    switch (choice % 10) {
      case 0:
      case 1:
        return Leaf();
      case 2:
      case 3:
        // The parentheses keep the nesting chosen here, whatever the precedence of the operator.
        return "(" + Expression(depth + 1) + " " + Pick(kBinary) + " " + Expression(depth + 1) +
               ")";
      case 4:
        return (Next() % 2 ? "NOT " : "-") + Expression(depth + 1);
      case 5: {
        const auto& f = kFunctions[Next() % (sizeof kFunctions / sizeof kFunctions[0])];
        std::string text = std::string(f.name) + "(";
        for (int i = 0; i < f.arity; ++i) text += (i > 0 ? ", " : "") + Expression(depth + 1);
        return text + ")";
      }
      case 6:
        // These forms add no parentheses of their own, so the parser's precedence decides how a
        // nested operand groups.
        switch (Next() % 4) {
          case 0:
            return Expression(depth + 1) + " LIKE " + Expression(depth + 1);
          case 1:
            return Expression(depth + 1) + " BETWEEN " + Expression(depth + 1) + " AND " +
                   Expression(depth + 1);
          case 2:
            return Expression(depth + 1) + " IN (" + Expression(depth + 1) + ", " +
                   Expression(depth + 1) + ")";
          default:
            return Expression(depth + 1) + " IS NULL";
        }
      case 7:
        return "CAST(" + Expression(depth + 1) + " AS " + Pick(kTypes) + ")";
      case 8:
        return "EXTRACT(" + Pick(kParts) + " FROM " + Expression(depth + 1) + ")";
      default:
        return "CASE WHEN " + Expression(depth + 1) + " THEN " + Expression(depth + 1) +
               " ELSE " + Expression(depth + 1) + " END";
    }
  }

 private:
  // Yields 0 once the bytes run out instead of reading past the end; a leaf picked then is S, the
  // first entry.
  uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string Leaf() { return Pick(kLeaves); }
  template <size_t N>
  std::string Pick(const char* const (&words)[N]) {
    return words[Next() % N];
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Byte 0 is kept for the two verifier flags below, and the rest shapes the text. An input of one
  // byte leaves the generator empty, which gives the expression S.
  TGenerator generator(data + 1, size - 1);
  const std::string text = generator.Expression(0);
  TExpressionParser parser(nullptr);
  parser.SetExpression(text, 1, 1);
  // Declared outside the try block so that a tree that parsed but failed to verify is still freed
  // below. If the parser throws, it stays null.
  TExpToken* tree = nullptr;
  // Engine errors are an expected outcome; an exception of another type escapes, and libFuzzer
  // reports it as a crash.
  try {
    parser.NextToken();
    tree = parser.ParseWholeExpression(TParseOptions::FromByte(0x2F));
    TExpressionVerifier verifier(nullptr);
    verifier.SetFieldCallback(0, LookUpColumn);
    verifier.VerifyExpression(tree, (data[0] & 0x40) != 0, (data[0] & 0x80) != 0);
  } catch (const EKORMELEngineError&) {
  }
  FreeExpression(tree);
  return 0;
}
