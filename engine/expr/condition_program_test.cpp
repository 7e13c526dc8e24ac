#include "engine/expr/condition_program.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "classlib/exceptions.h"
#include "engine/expr/expression_evaluation.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/bcd.h"
#include "engine/lib/data_types.h"
#include "engine/lib/date_time.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

// One record with a column of every type a condition meets: the numbers,
// Date, Time, Timestamp, two texts of different sizes and two Booleans. A
// flag byte and the value's bytes each.
struct TConditionColumn {
  uint8_t Type;
  uint8_t Decimals;
  uint16_t Size;
  uint32_t Offset;
};

constexpr uint8_t kConditionTypes[][2] = {
    {dtSmallInt, 0}, {dtWord, 0}, {dtInteger, 0},   {dtLargeInt, 0}, {dtFloat, 0},
    {dtBCD, 2},      {dtDate, 0}, {dtTime, 0},      {dtTimestamp, 0}, {dtFloat, 0},
    {dtString, 0},   {dtBoolean, 0}, {dtString, 1},   {dtBoolean, 0}};

uint16_t ConditionColumnSize(uint8_t type) {
  switch (type) {
    case dtSmallInt:
    case dtWord:
    case dtBoolean:
      return 2;
    case dtInteger:
    case dtDate:
    case dtTime:
      return 4;
    case dtBCD:
      return uint16_t{kBCDRecordSize};
    default:
      return 8;
  }
}

// A text column's size: the second text is short, so that its longer
// values fill it without a terminator.
uint16_t ConditionTextSize(uint8_t decimals) { return decimals == 0 ? 10 : 4; }

struct TConditionRecord {
  std::vector<TConditionColumn> Columns;
  std::vector<uint8_t> Bytes;

  TConditionRecord() {
    uint32_t offset = 0;
    for (const auto& kind : kConditionTypes) {
      const uint16_t size =
          kind[0] == dtString ? ConditionTextSize(kind[1]) : ConditionColumnSize(kind[0]);
      Columns.push_back({kind[0], kind[1], size, offset});
      offset += 1u + size;
    }
    Bytes.assign(offset, 0);
  }
};

bool LoadConditionColumn(intptr_t clientData, uint8_t*, TExpToken* node) {
  const auto& record = *reinterpret_cast<const TConditionRecord*>(clientData);
  const TConditionColumn& column = record.Columns[node->FieldNumber - 1u];
  std::memcpy(node->Value(), record.Bytes.data() + column.Offset + 1, column.Size);
  node->IsNull = record.Bytes[column.Offset] == 0;
  node->SetDataSize(column.Size);
  if (column.Type == dtString) {
    // As a source table loads a stored text: its last byte read as the end.
    char* text = reinterpret_cast<char*>(node->Value());
    text[column.Size - 1] = 0;
    node->SetDataSize(static_cast<int32_t>(std::strlen(text)) + 1);
  }
  return true;
}

bool PlaceConditionColumn(intptr_t clientData, const TExpToken& node,
                          TNumericProgram::TColumnPlace& place) {
  const auto& record = *reinterpret_cast<const TConditionRecord*>(clientData);
  const TConditionColumn& column = record.Columns[node.FieldNumber - 1u];
  place = {&record.Bytes, column.Offset, column.Size};
  return true;
}

// Texts that tie under one collation and not another: case variants,
// trailing blanks, an accented letter (Windows-1252), the empty text,
// LIKE's wildcards and escape characters as plain characters, and texts
// longer than the short column holds.
constexpr const char* kConditionTexts[] = {"",    "a",   "A",     "ab",     "ab ", "Ab",
                                           "abc", "b",   "\xe9", "e",      "a%b", "a_b",
                                           "x!y", "%",   "abcd",  "ABCDEF", "  a", "ba"};

std::string ConditionText(std::mt19937& rng) {
  return kConditionTexts[rng() % std::size(kConditionTexts)];
}

// Values from small sets, so that equal values, ties between types and a
// Date meeting a Timestamp at its midnight come up often; now and then a
// float that overflows when multiplied.
void FillConditionRecord(TConditionRecord& record, std::mt19937& rng) {
  for (const TConditionColumn& column : record.Columns) {
    uint8_t* at = record.Bytes.data() + column.Offset;
    std::memset(at, 0, 1u + column.Size);
    if (rng() % 6 == 0) {
      // NULL; a NULL text or Boolean now and then keeps bytes, which
      // orderings of texts and AND/OR/NOT read.
      if (rng() % 2 == 0 && (column.Type == dtString || column.Type == dtBoolean))
        std::memcpy(at + 1, "b", 2);
      continue;
    }
    at[0] = 1;
    uint8_t* value = at + 1;
    const int32_t small = static_cast<int32_t>(rng() % 7) - 3;
    switch (column.Type) {
      case dtSmallInt:
      case dtWord:
      case dtBoolean:
        PutLE16(value, static_cast<uint16_t>(rng() % 9 == 0 ? 0xFFFF : small));
        break;
      case dtInteger:
      case dtTime:
        PutLE32(value, static_cast<uint32_t>(small));
        break;
      case dtDate:
        PutLE32(value, static_cast<uint32_t>(730000 + small));
        break;
      case dtLargeInt:
        PutLE64(value, static_cast<uint64_t>(rng() % 9 == 0 ? INT64_MIN : int64_t{small}));
        break;
      case dtTimestamp:
        PutLEDouble(value, (730000.0 + small) * kMSecsPerDay + (rng() % 2 ? 0 : 1));
        break;
      case dtFloat:
        PutLEDouble(value, rng() % 11 == 0 ? 1e308 : small * 0.5);
        break;
      case dtBCD:
        CurrencyToBCD(column.Decimals, value, int64_t{small} * 5000);
        break;
      default: {
        const std::string text = ConditionText(rng);
        // A text as long as the column or longer fills it without a NUL.
        std::memcpy(value, text.data(), std::min<size_t>(text.size() + 1, column.Size));
        break;
      }
    }
  }
}

TExpToken* ConditionNode(TExpTokenType type, TExpOperator op, TExpToken* left,
                         TExpToken* right) {
  auto* node = new TExpToken;
  node->TokenType = type;
  node->TokenOperator = op;
  node->LeftExpToken.reset(left);
  node->RightExpToken.reset(right);
  node->DataType = dtBoolean;
  node->SetDataSize(2);
  return node;
}

TExpToken* ConditionColumnNode(const TConditionRecord& record, size_t c) {
  auto* node = new TExpToken;
  node->TokenType = etFIELD;
  node->FieldNumber = static_cast<uint16_t>(c + 1);
  node->DataType = record.Columns[c].Type;
  node->DataDecimals = record.Columns[c].Decimals;
  node->SetDataSize(record.Columns[c].Size);
  return node;
}

TExpToken* ConditionTextConstant(const std::string& text, bool null) {
  auto* node = new TExpToken;
  node->TokenType = etCONST;
  node->DataType = dtString;
  node->SetDataSize(static_cast<int32_t>(text.size()) + 1);
  std::memcpy(node->Value(), text.c_str(), text.size() + 1);
  node->IsNull = null;
  return node;
}

constexpr size_t kConditionTextColumns[] = {10, 12};
constexpr size_t kConditionBooleanColumns[] = {11, 13};

// A text side: one of the text columns, or a text constant.
TExpToken* RandomTextSide(const TConditionRecord& record, std::mt19937& rng) {
  if (rng() % 3 == 0) return ConditionTextConstant(ConditionText(rng), rng() % 10 == 0);
  return ConditionColumnNode(record, kConditionTextColumns[rng() % 2]);
}

// A side of a comparison: a column of any type, a constant of a number,
// date, time, text or Boolean type, NULL or an untyped NULL, or arithmetic
// of numbers.
TExpToken* RandomConditionSide(const TConditionRecord& record, std::mt19937& rng, int depth) {
  const uint32_t pick = depth <= 0 ? rng() % 2 : rng() % 3;
  if (pick == 0) return ConditionColumnNode(record, rng() % record.Columns.size());
  if (pick == 1) {
    auto* node = new TExpToken;
    node->TokenType = etCONST;
    const int32_t k = static_cast<int32_t>(rng() % 7) - 3;
    switch (rng() % 8) {
      case 0:
        node->DataType = dtInteger;
        node->SetDataSize(4);
        PutLE32(node->Value(), static_cast<uint32_t>(k));
        break;
      case 1:
        node->DataType = dtFloat;
        node->SetDataSize(8);
        PutLEDouble(node->Value(), k * 0.5);
        break;
      case 2:
        node->DataType = dtBCD;
        node->DataDecimals = 2;
        node->SetDataSize(kBCDRecordSize);
        CurrencyToBCD(2, node->Value(), int64_t{k} * 5000);
        break;
      case 3:
        node->DataType = dtDate;
        node->SetDataSize(4);
        PutLE32(node->Value(), static_cast<uint32_t>(730000 + k));
        break;
      case 4:
        node->DataType = dtTimestamp;
        node->SetDataSize(8);
        PutLEDouble(node->Value(), (730000.0 + k) * kMSecsPerDay);
        break;
      case 5:
        delete node;
        return ConditionTextConstant(ConditionText(rng), rng() % 10 == 0);
      case 6:
        node->DataType = dtBoolean;
        node->SetDataSize(2);
        PutLE16(node->Value(), static_cast<uint16_t>(k < 0 ? 0 : k));
        break;
      default:
        // IS [NOT] NULL's operand: an untyped NULL without a buffer.
        node->DataType = dtNone;
        node->IsNull = true;
        return node;
    }
    node->IsNull = rng() % 10 == 0;
    return node;
  }
  const TExpOperator kOps[] = {eoADD, eoSUB, eoMUL, eoDIV, eoMOD};
  auto* node = new TExpToken;
  node->TokenType = etBINARY;
  node->TokenOperator = kOps[rng() % std::size(kOps)];
  // Numbers only below arithmetic (the first six columns, a constant).
  auto operand = [&]() -> TExpToken* {
    if (rng() % 3 != 0) {
      const size_t numbers[] = {0, 1, 2, 3, 4, 5, 9};
      return ConditionColumnNode(record, numbers[rng() % std::size(numbers)]);
    }
    TExpToken* side = RandomConditionSide(record, rng, 0);
    if (side->TokenType == etCONST && side->DataType != dtInteger && side->DataType != dtFloat &&
        side->DataType != dtBCD) {
      side->DataType = dtInteger;
      side->IsNull = false;
      side->SetDataSize(4);
      PutLE32(side->Value(), 2);
    }
    return side;
  };
  node->LeftExpToken.reset(operand());
  node->RightExpToken.reset(operand());
  node->DataType = dtFloat;
  node->SetDataSize(8);
  return node;
}

// LIKE patterns: each shape a plain search can take, wildcards in the
// middle, the escape characters used below, and characters a collation
// ties (case, an accent).
constexpr const char* kConditionPatterns[] = {
    "",     "%",   "%%",   "a%",  "ab%",  "A%",  "%b",   "%b%", "%\xe9%", "e%",  "a_b", "_",
    "a!%b", "x!y", "a\\_b", "abc", "ab ", "%a%b%", "!",  "a!",  "%%a", "!%%", "_%", "ab"};

// [NOT] LIKE of a text side and a pattern (a constant, or a text column);
// now and then with an escape character, '%' itself among them.
TExpToken* RandomLike(const TConditionRecord& record, std::mt19937& rng) {
  const TExpOperator op = rng() % 3 == 0 ? eoNOTLIKE : eoLIKE;
  TExpToken* node = ConditionNode(etEXTBINARY, op, nullptr, nullptr);
  node->ArgumentExpTokens.emplace_back(RandomTextSide(record, rng));
  node->ArgumentExpTokens.emplace_back(
      rng() % 5 == 0
          ? ConditionColumnNode(record, kConditionTextColumns[rng() % 2])
          : ConditionTextConstant(kConditionPatterns[rng() % std::size(kConditionPatterns)],
                                  rng() % 12 == 0));
  constexpr const char* kEscapes[] = {"!", "\\", "%", ""};
  if (rng() % 2 == 0)
    node->ArgumentExpTokens.emplace_back(ConditionTextConstant(kEscapes[rng() % 4], false));
  return node;
}

// A comparison whose sides are likely to pair: two texts, two Booleans (or
// a Boolean and an integer), anything against an untyped NULL, or any two
// sides. A filter's compare node now and then takes its case and
// partial-length rules.
TExpToken* RandomComparison(const TConditionRecord& record, std::mt19937& rng) {
  const TExpOperator kOps[] = {eoEQ, eoNE, eoLT, eoGT, eoLE, eoGE};
  TExpOperator op = kOps[rng() % std::size(kOps)];
  TExpToken* left;
  TExpToken* right;
  switch (rng() % 6) {
    case 5: {
      // IS [NOT] NULL.
      op = rng() % 2 == 0 ? eoEQ : eoNE;
      left = RandomConditionSide(record, rng, 1);
      right = new TExpToken;
      right->TokenType = etCONST;
      right->DataType = dtNone;
      right->IsNull = true;
      break;
    }
    case 0:
    case 1:
      left = RandomTextSide(record, rng);
      right = RandomTextSide(record, rng);
      break;
    case 2:
      left = ConditionColumnNode(record, kConditionBooleanColumns[rng() % 2]);
      right = rng() % 2 == 0 ? ConditionColumnNode(record, kConditionBooleanColumns[rng() % 2])
                             : RandomConditionSide(record, rng, 0);
      break;
    default:
      left = RandomConditionSide(record, rng, 1);
      right = RandomConditionSide(record, rng, 1);
      break;
  }
  if (rng() % 2 == 0) std::swap(left, right);
  TExpToken* node = ConditionNode(rng() % 2 ? etCOMPARE : etBINARY, op, left, right);
  if (node->TokenType == etCOMPARE && rng() % 2 == 0) {
    node->CaseInsensitive = rng() % 2 == 0;
    node->PartialLength = static_cast<int32_t>(rng() % 4);
  }
  return node;
}

TExpToken* RandomCondition(const TConditionRecord& record, std::mt19937& rng, int depth,
                           bool operand = false) {
  // A Boolean column or constant as an operand of AND, OR or NOT.
  if (operand && rng() % 6 == 0) {
    if (rng() % 4 != 0) return ConditionColumnNode(record, kConditionBooleanColumns[rng() % 2]);
    auto* node = new TExpToken;
    node->TokenType = etCONST;
    node->DataType = dtBoolean;
    node->SetDataSize(2);
    PutLE16(node->Value(), static_cast<uint16_t>(rng() % 2));
    node->IsNull = rng() % 4 == 0;
    return node;
  }
  const uint32_t pick = depth <= 0 ? 2 + rng() % 2 : rng() % 4;
  if (pick == 0 || pick == 1)
    return ConditionNode(etBINARY, pick == 0 ? eoAND : eoOR,
                         RandomCondition(record, rng, depth - 1, true),
                         RandomCondition(record, rng, depth - 1, true));
  if (pick == 2 && rng() % 2 == 0)
    return ConditionNode(etUNARY, eoNOT, RandomCondition(record, rng, depth - 1, true), nullptr);
  if (pick == 2 && rng() % 3 == 0) return RandomLike(record, rng);
  if (pick == 2) {
    // [NOT] BETWEEN, or [NOT] IN a list of one to four operands.
    const TExpOperator kOps[] = {eoBETWEEN, eoNOTBETWEEN, eoIN, eoNOTIN};
    const TExpOperator op = kOps[rng() % std::size(kOps)];
    TExpToken* node = ConditionNode(etEXTBINARY, op, nullptr, nullptr);
    const int operands = op == eoBETWEEN || op == eoNOTBETWEEN ? 3 : 2 + static_cast<int>(rng() % 4);
    const bool texts = rng() % 2 == 0;
    for (int i = 0; i < operands; ++i)
      node->ArgumentExpTokens.emplace_back(texts ? RandomTextSide(record, rng)
                                                 : RandomConditionSide(record, rng, 1));
    return node;
  }
  return RandomComparison(record, rng);
}

// Whether a node of the tree is one of the kinds added to the program
// since numbers: a text, a Boolean, an untyped NULL or LIKE.
bool HasConditionKind(const TExpToken* node, bool (*kind)(const TExpToken&)) {
  if (node == nullptr) return false;
  if (kind(*node)) return true;
  if (HasConditionKind(node->LeftExpToken.get(), kind) ||
      HasConditionKind(node->RightExpToken.get(), kind))
    return true;
  for (const TExpToken* argument : node->Arguments())
    if (HasConditionKind(argument, kind)) return true;
  return false;
}

template <class Step>
std::string ConditionFailure(Step step) {
  try {
    step();
  } catch (const classlib::EOverflow&) {
    return "EOverflow";
  } catch (const classlib::EInvalidOp&) {
    return "EInvalidOp";
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "";
}

// Compiled against the tree over generated conditions and rows: the root's
// null flag, type, size and value, the answer, and which failure is raised
// (AND and OR end early in both, so an overflow right of a decided AND is
// raised by neither; IN stops at its first equal item in both).
TEST(ConditionProgram, AnswersAsTheEvaluatorOverRandomConditionsAndRows) {
  std::mt19937 rng(5607);
  TConditionRecord record;
  const auto client = reinterpret_cast<intptr_t>(&record);
  // Byte order, and collations that tie case variants or accents
  // differently (English, traditional Spanish, Danish).
  constexpr uint32_t kLocales[] = {0, 0x0409, 0x040A, 0x0406};
  int compiled = 0, held = 0, notHeld = 0, failures = 0;
  int texts = 0, likes = 0, booleans = 0, nulls = 0;
  for (int t = 0; t < 2500; ++t) {
    const uint32_t seed = rng();
    const uint32_t locale = kLocales[t % std::size(kLocales)];
    std::mt19937 a(seed), b(seed);
    TExpToken* slow = RandomCondition(record, a, t % 4);
    TExpToken* fast = RandomCondition(record, b, t % 4);
    // A root that held a wider value before: the evaluator keeps that size
    // where it stores a truth as an early end does, and sets 2 elsewhere.
    if (t % 3 == 0) {
      slow->SetDataSize(8);
      fast->SetDataSize(8);
    }
    TConditionProgram program;
    if (program.Compile(fast, client, &PlaceConditionColumn, locale)) {
      ++compiled;
      ASSERT_EQ(program.Root(), fast);
      texts += HasConditionKind(fast, [](const TExpToken& n) { return n.DataType == dtString; });
      likes += HasConditionKind(fast, [](const TExpToken& n) {
        return n.TokenOperator == eoLIKE || n.TokenOperator == eoNOTLIKE;
      });
      booleans += HasConditionKind(fast, [](const TExpToken& n) {
        return n.DataType == dtBoolean && (n.TokenType == etFIELD || n.TokenType == etCONST);
      });
      nulls += HasConditionKind(fast, [](const TExpToken& n) { return n.DataType == dtNone; });
      for (int row = 0; row < 30; ++row) {
        FillConditionRecord(record, rng);
        const std::string slowFailure = ConditionFailure(
            [&] { EvaluateExpression(slow, nullptr, client, &LoadConditionColumn, locale); });
        bool answer = false;
        const std::string fastFailure = ConditionFailure([&] { answer = program.Run(); });
        ASSERT_EQ(slowFailure, fastFailure) << "tree " << t << " row " << row;
        if (!slowFailure.empty()) {
          ++failures;
          fast->CopyValue(*slow);
          continue;
        }
        const bool expected = !slow->IsNull && slow->Value()[0] != 0;
        (expected ? held : notHeld) += 1;
        ASSERT_EQ(expected, answer) << "tree " << t << " row " << row;
        ASSERT_EQ(slow->IsNull, fast->IsNull) << "tree " << t << " row " << row;
        ASSERT_EQ(slow->DataType, fast->DataType) << "tree " << t << " row " << row;
        ASSERT_EQ(slow->DataSize(), fast->DataSize()) << "tree " << t << " row " << row;
        ASSERT_EQ(0, std::memcmp(slow->Value(), fast->Value(),
                                 static_cast<size_t>(slow->DataSize())))
            << "tree " << t << " row " << row;
        ASSERT_FALSE(fast->InvalidValue);
      }
    } else {
      EXPECT_TRUE(program.Empty());
      EXPECT_EQ(program.Root(), nullptr);
    }
    FreeExpression(slow);
    FreeExpression(fast);
  }
  // The cases met what they are there for.
  EXPECT_GT(compiled, 300);
  EXPECT_GT(held, 2000);
  EXPECT_GT(notHeld, 2000);
  EXPECT_GT(failures, 10) << compiled << " " << held << " " << notHeld;
  EXPECT_GT(texts, 300);
  EXPECT_GT(likes, 100);
  EXPECT_GT(booleans, 100);
  EXPECT_GT(nulls, 50) << texts << " " << likes << " " << booleans << " " << nulls;
}

TEST(ConditionProgram, LeavesWhatItDoesNotCoverToTheEvaluator) {
  TConditionRecord record;
  const auto client = reinterpret_cast<intptr_t>(&record);
  auto column = [&](size_t c) { return ConditionColumnNode(record, c); };
  auto compare = [](TExpOperator op, TExpToken* l, TExpToken* r) {
    return ConditionNode(etCOMPARE, op, l, r);
  };
  constexpr size_t kInt = 2, kFloat = 4, kDate = 6, kTime = 7, kText = 10, kBool = 11;
  auto untypedNull = [] {
    auto* node = new TExpToken;
    node->TokenType = etCONST;
    node->DataType = dtNone;
    node->IsNull = true;
    return node;
  };
  TExpToken bound;
  auto boundConstant = [&] {
    auto* node = new TExpToken;
    node->TokenType = etCONST;
    node->DataType = dtInteger;
    node->SetDataSize(4);
    node->ParamExpToken = &bound;
    return node;
  };
  struct TDecline {
    const char* what;
    TExpToken* tree;
  };
  auto like = [](std::initializer_list<TExpToken*> arguments) {
    TExpToken* node = ConditionNode(etEXTBINARY, eoLIKE, nullptr, nullptr);
    for (TExpToken* argument : arguments) node->ArgumentExpTokens.emplace_back(argument);
    return node;
  };
  TDecline declines[] = {
      {"a filter's text ordering", compare(eoLT, column(kText), column(kText))},
      {"a text against a number", compare(eoEQ, column(kText), column(kInt))},
      {"a Boolean against a Float", compare(eoEQ, column(kBool), column(kFloat))},
      {"an integer under AND", ConditionNode(etBINARY, eoAND, column(kInt), column(kBool))},
      {"a lone Boolean column", column(kBool)},
      {"a Date against a number", compare(eoLT, column(kDate), column(kInt))},
      {"a Time against a Date", compare(eoLT, column(kTime), column(kDate))},
      {"an ordering against an untyped NULL",
       ConditionNode(etBINARY, eoGE, column(kText), untypedNull())},
      {"a bound constant", compare(eoEQ, column(kInt), boundConstant())},
      {"LIKE of a number", like({column(kInt), column(kText)})},
      {"LIKE with a column's escape", like({column(kText), column(kText), column(kText)})},
      {"IN without items", ConditionNode(etEXTBINARY, eoIN, nullptr, nullptr)},
      {"BETWEEN of a Date and numbers", ConditionNode(etEXTBINARY, eoBETWEEN, nullptr, nullptr)},
      {"a lone column", column(kInt)},
      {"a missing operand", compare(eoGT, column(kFloat), nullptr)},
  };
  TExpToken* const noItems = declines[std::size(declines) - 4].tree;
  noItems->ArgumentExpTokens.emplace_back(column(kInt));
  TExpToken* const mixed = declines[std::size(declines) - 3].tree;
  for (const size_t c : {kDate, kInt, kFloat}) mixed->ArgumentExpTokens.emplace_back(column(c));
  for (TDecline& d : declines) {
    TConditionProgram program;
    EXPECT_FALSE(program.Compile(d.tree, client, &PlaceConditionColumn, 0)) << d.what;
    EXPECT_TRUE(program.Empty()) << d.what;
    FreeExpression(d.tree);
  }
  TExpToken* covered[] = {
      ConditionNode(
          etBINARY, eoOR, compare(eoGE, column(kDate), column(8)),
          ConditionNode(etUNARY, eoNOT, compare(eoNE, column(kFloat), column(kInt)), nullptr)),
      ConditionNode(etBINARY, eoAND, column(kBool),
                    ConditionNode(etBINARY, eoLT, column(kText), column(12))),
      ConditionNode(etBINARY, eoOR, compare(eoEQ, column(kText), untypedNull()),
                    like({column(kText), column(12)})),
      compare(eoNE, column(kBool), column(kInt)),
  };
  for (TExpToken* tree : covered) {
    TConditionProgram program;
    EXPECT_TRUE(program.Compile(tree, client, &PlaceConditionColumn, 0));
    FreeExpression(tree);
  }
}

// Bytes of a value of a number column's type: the edges of its range, zero
// and its neighbours, and for Float the infinities, -0, the smallest
// denormal and NaN.
std::vector<std::vector<uint8_t>> EdgeValues(uint8_t type) {
  std::vector<std::vector<uint8_t>> values;
  auto add = [&](auto value) {
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);  // the test host is little-endian
    values.push_back(bytes);
  };
  switch (type) {
    case dtSmallInt:
      for (const int16_t v : {INT16_MIN, -1, 0, 1, 7, INT16_MAX}) add(v);
      break;
    case dtWord:
      for (const uint16_t v : {0, 1, 7, 0x7FFF, 0xFFFF}) add(v);
      break;
    case dtInteger:
    case dtDate:
    case dtTime:
      for (const int32_t v : {INT32_MIN, -1, 0, 1, 7, 730000, INT32_MAX}) add(v);
      break;
    case dtLargeInt:
      for (const int64_t v : {INT64_MIN, INT64_MIN + 1, int64_t{-1}, int64_t{0}, int64_t{1},
                              int64_t{7}, int64_t{65535}, INT64_MAX - 1, INT64_MAX})
        add(v);
      break;
    default:
      for (const double v : {-HUGE_VAL, -DBL_MAX, -1.5, -0.0, 0.0, DBL_TRUE_MIN, 1.0, 7.0, DBL_MAX,
                             HUGE_VAL, std::nan("")})
        add(v);
      break;
  }
  return values;
}

TExpToken* NumberConstant(uint8_t type, const std::vector<uint8_t>& bytes) {
  auto* node = new TExpToken;
  node->TokenType = etCONST;
  node->DataType = type;
  node->SetDataSize(static_cast<int32_t>(bytes.size()));
  std::memcpy(node->Value(), bytes.data(), bytes.size());
  return node;
}

// A number column against constants at the edges of every type it may
// meet, under each comparison (the constant on either side), BETWEEN and
// NOT BETWEEN, for column values at the edges and NULL: the compiled
// program answers and leaves the root as the evaluator does.
TEST(ConditionProgram, AnswersAsTheEvaluatorForNumberColumnsAgainstEdgeConstants) {
  TConditionRecord record;
  const auto client = reinterpret_cast<intptr_t>(&record);
  constexpr size_t kColumns[] = {0, 1, 2, 3, 4, 6, 7};  // SmallInt .. Float, Date, Time
  constexpr uint8_t kConstantTypes[] = {dtSmallInt, dtWord,  dtInteger, dtLargeInt,
                                        dtFloat,    dtDate, dtTime};
  constexpr TExpOperator kOps[] = {eoEQ, eoNE, eoLT, eoGT, eoLE, eoGE};
  int checked = 0, held = 0;
  auto check = [&](TExpToken* slow, TExpToken* fast, size_t c, const char* what) {
    TConditionProgram program;
    // Pairs of types the comparison does not take stay with the evaluator.
    if (!program.Compile(fast, client, &PlaceConditionColumn, 0)) {
      FreeExpression(slow);
      FreeExpression(fast);
      return;
    }
    const TConditionColumn& column = record.Columns[c];
    std::vector<std::vector<uint8_t>> rows = EdgeValues(column.Type);
    rows.emplace_back();  // NULL
    for (const std::vector<uint8_t>& row : rows) {
      uint8_t* at = record.Bytes.data() + column.Offset;
      std::memset(at, 0, 1u + column.Size);
      at[0] = row.empty() ? 0 : 1;
      if (!row.empty()) std::memcpy(at + 1, row.data(), row.size());
      EvaluateExpression(slow, nullptr, client, &LoadConditionColumn, 0);
      const bool answer = program.Run();
      const bool expected = !slow->IsNull && slow->Value()[0] != 0;
      ++checked;
      held += expected;
      ASSERT_EQ(expected, answer) << what << " column " << c << " row null " << row.empty();
      ASSERT_EQ(slow->IsNull, fast->IsNull) << what;
      ASSERT_EQ(slow->DataType, fast->DataType) << what;
      ASSERT_EQ(slow->DataSize(), fast->DataSize()) << what;
      ASSERT_EQ(0, std::memcmp(slow->Value(), fast->Value(), 2)) << what;
    }
    FreeExpression(slow);
    FreeExpression(fast);
  };
  for (const size_t c : kColumns) {
    for (const uint8_t type : kConstantTypes) {
      const std::vector<std::vector<uint8_t>> constants = EdgeValues(type);
      for (const std::vector<uint8_t>& constant : constants) {
        for (const TExpOperator op : kOps) {
          for (const bool constantLeft : {false, true}) {
            auto make = [&] {
              TExpToken* column = ConditionColumnNode(record, c);
              TExpToken* value = NumberConstant(type, constant);
              return constantLeft ? ConditionNode(etBINARY, op, value, column)
                                  : ConditionNode(etBINARY, op, column, value);
            };
            ASSERT_NO_FATAL_FAILURE(check(make(), make(), c, "comparison"));
          }
        }
        // BETWEEN this constant and each edge of the same type, both ways
        // round (a low above the high holds nothing).
        for (const std::vector<uint8_t>& other : constants) {
          for (const TExpOperator op : {eoBETWEEN, eoNOTBETWEEN}) {
            auto make = [&] {
              TExpToken* node = ConditionNode(etEXTBINARY, op, nullptr, nullptr);
              node->ArgumentExpTokens.emplace_back(ConditionColumnNode(record, c));
              node->ArgumentExpTokens.emplace_back(NumberConstant(type, constant));
              node->ArgumentExpTokens.emplace_back(NumberConstant(type, other));
              return node;
            };
            ASSERT_NO_FATAL_FAILURE(check(make(), make(), c, "between"));
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 20000);
  EXPECT_GT(held, 5000) << checked;
}

// LIKE of a text column with literal patterns as long as the column's room,
// one shorter and one longer, against texts that end early, fill the
// column or run past it (the column's last byte always reads as the end).
TEST(ConditionProgram, MatchesLiteralPatternsAsTheEvaluatorAtAColumnsEdge) {
  TConditionRecord record;
  const auto client = reinterpret_cast<intptr_t>(&record);
  constexpr const char* kTexts[] = {"", "a", "abc", "abcd", "abcde", "abcdefghi", "abcdefghijk"};
  constexpr const char* kPatterns[] = {"",          "%",          "abc",       "abcd",
                                       "abcde",     "abc%",       "abcd%",     "abcde%",
                                       "abcdefghi", "abcdefghi%", "abcdefghij", "abcdefghij%"};
  int checked = 0, held = 0;
  for (const size_t c : kConditionTextColumns) {
    const TConditionColumn& column = record.Columns[c];
    for (const char* pattern : kPatterns) {
      for (const TExpOperator op : {eoLIKE, eoNOTLIKE}) {
        auto make = [&] {
          TExpToken* node = ConditionNode(etEXTBINARY, op, nullptr, nullptr);
          node->ArgumentExpTokens.emplace_back(ConditionColumnNode(record, c));
          node->ArgumentExpTokens.emplace_back(ConditionTextConstant(pattern, false));
          return node;
        };
        TExpToken* slow = make();
        TExpToken* fast = make();
        TConditionProgram program;
        ASSERT_TRUE(program.Compile(fast, client, &PlaceConditionColumn, 0)) << pattern;
        for (size_t t = 0; t <= std::size(kTexts); ++t) {
          // The record's bytes past the column hold a text too, so that a
          // read past its end would show.
          std::memset(record.Bytes.data(), 'a', record.Bytes.size());
          uint8_t* at = record.Bytes.data() + column.Offset;
          at[0] = t < std::size(kTexts) ? 1 : 0;  // the last: NULL
          if (t < std::size(kTexts)) {
            const std::string text = kTexts[t];
            std::memcpy(at + 1, text.c_str(), std::min<size_t>(text.size() + 1, column.Size));
          }
          EvaluateExpression(slow, nullptr, client, &LoadConditionColumn, 0);
          const bool expected = !slow->IsNull && slow->Value()[0] != 0;
          ++checked;
          held += expected;
          ASSERT_EQ(expected, program.Run())
              << "column " << c << " text " << t << " pattern '" << pattern << "'";
        }
        FreeExpression(slow);
        FreeExpression(fast);
      }
    }
  }
  EXPECT_GT(held, checked / 4);
  EXPECT_LT(held, checked * 3 / 4);
}

}  // namespace
}  // namespace kormel
