// Fuzzes verifying and evaluating: expressions built from the input over a
// table of every column type write back a text that parses to the same
// tree, and verify or fail with an engine error, never crash; a verified
// tree evaluates against a record of extreme values (or of NULLs), as it is
// and prepared as a filter, or fails with an engine error or the platform's
// floating-point or conversion error; every tree frees cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "classlib/exceptions.h"
#include "engine/expr/expression_evaluation.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/filter_preparation.h"
#include "engine/lib/bcd.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/little_endian.h"

namespace {

using namespace kormel;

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

// The record: every column at an edge of its type, or every column NULL.
bool LoadColumn(intptr_t clientData, uint8_t*, TExpToken* field) {
  const bool nulls = clientData != 0;
  field->IsNull = nulls;
  uint8_t* v = field->Value();
  std::memset(v, 0, static_cast<size_t>(field->ValueBufferSize()));
  if (nulls) {
    if (field->DataType == dtString || field->DataType == dtBlob) field->SetDataSize(1);
    return true;
  }
  auto text = [&](const char* t) {
    field->SetDataSize(static_cast<int32_t>(std::strlen(t) + 1));
    std::memcpy(field->Value(), t, std::strlen(t) + 1);
  };
  switch (field->DataType) {
    case dtString:
      text(field->SubType == stFixedChar ? "ab " : "abc%_*");
      break;
    case dtBlob:
      text("memo text");
      break;
    case dtInteger:
      PutLE32(v, field->SubType == stAutoInc ? 7u : 0x80000000u);
      break;
    case dtSmallInt:
      PutLE16(v, 0x8000);
      break;
    case dtWord:
      PutLE16(v, 0xFFFF);
      break;
    case dtLargeInt:
      PutLE64(v, static_cast<uint64_t>(0x8000000000000000ull));
      break;
    case dtBoolean:
      PutLE16(v, 1);
      break;
    case dtFloat:
      PutLEDouble(v, field->SubType == stCurrency ? 2.5 : -1e308);
      break;
    case dtBCD:
      CurrencyToBCD(2, v, 999999999999990000);
      break;
    case dtDate:
      PutLE32(v, 738948);
      break;
    case dtTime:
      PutLE32(v, 86399999);
      break;
    case dtTimestamp:
      PutLEDouble(v, 63845152496789.0);
      break;
    default:
      std::memset(v, 0xFF, static_cast<size_t>(field->DataSize() > 0 ? field->DataSize() : 0));
      break;
  }
  return true;
}

// Evaluates the tree; what may fail must fail as the engine's or the
// platform's error.
void Evaluate(TExpToken* tree, bool nulls) {
  try {
    EvaluateExpression(tree, nullptr, nulls ? 1 : 0, LoadColumn, 0);
  } catch (const EKORMELEngineError&) {
  } catch (const classlib::EMathError&) {
  } catch (const classlib::EConvertError&) {
  }
}

// The text of a parsed tree parses to the same tree.
void CheckWrittenText(const TExpToken* tree, const std::string& source) {
  const std::string text = ExpressionToText(tree);
  TExpressionParser parser(nullptr);
  parser.SetExpression(text, 1, 1);
  TExpToken* again = nullptr;
  try {
    parser.NextToken();
    again = parser.ParseWholeExpression(TParseOptions::FromByte(0x2F));
  } catch (const EKORMELEngineError&) {
  }
  if (!SameExpression(tree, again)) {
    std::fprintf(stderr, "%s\nwritten as\n%s\n", source.c_str(), text.c_str());
    __builtin_trap();
  }
  FreeExpression(again);
}

const char* const kLeaves[] = {
    "S",    "C",     "I",   "A",     "M",           "W",       "L",       "B",
    "F",    "Y",     "N",   "D",     "T",           "P",       "O",       "G",
    "R",    "Z",     "?",   "NULL",  "TRUE",        "0",       "1",       "2147483648",
    "1.5",  "'abc'", "''",  "'2024-02-29'", "'10:30'", "'2024-03-07 10:30'", "#65", "1e308",
};
const char* const kBinary[] = {"+", "-", "*", "/", "MOD", "||", "=",   "<>",
                               "<", ">", "<=", ">=", "AND", "OR"};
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

  std::string Expression(int depth) {
    const uint8_t choice = Next();
    if (depth > 6 || pos_ >= size_) return Leaf();
    switch (choice % 10) {
      case 0:
      case 1:
        return Leaf();
      case 2:
      case 3:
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
  TGenerator generator(data + 1, size - 1);
  const std::string text = generator.Expression(0);
  TExpressionParser parser(nullptr);
  parser.SetExpression(text, 1, 1);
  TExpToken* tree = nullptr;
  try {
    parser.NextToken();
    tree = parser.ParseWholeExpression(TParseOptions::FromByte(0x2F));
    CheckWrittenText(tree, text);
    TExpressionVerifier verifier(nullptr);
    verifier.SetFieldCallback(0, LookUpColumn);
    verifier.VerifyExpression(tree, (data[0] & 0x40) != 0, (data[0] & 0x80) != 0);
  } catch (const EKORMELEngineError&) {
    FreeExpression(tree);
    return 0;
  }
  const bool nulls = (data[0] & 0x20) != 0;
  Evaluate(tree, nulls);
  TExpToken* prepared = nullptr;
  try {
    prepared = PrepareFilterExpression(tree, nulls ? 1 : 0, LoadColumn, 0, (data[0] & 1) != 0,
                                       (data[0] & 2) != 0);
  } catch (const EKORMELEngineError&) {
  } catch (const classlib::EMathError&) {
  } catch (const classlib::EConvertError&) {
  }
  if (prepared != nullptr) Evaluate(prepared, nulls);
  FreeExpression(prepared);
  FreeExpression(tree);
  return 0;
}
