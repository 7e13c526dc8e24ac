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
// Date, Time, Timestamp, and a text and a Boolean that stay with the
// evaluator. A flag byte and the value's bytes each.
struct TConditionColumn {
  uint8_t Type;
  uint8_t Decimals;
  uint16_t Size;
  uint32_t Offset;
};

constexpr uint8_t kConditionTypes[][2] = {
    {dtSmallInt, 0}, {dtWord, 0}, {dtInteger, 0},   {dtLargeInt, 0}, {dtFloat, 0},
    {dtBCD, 2},      {dtDate, 0}, {dtTime, 0},      {dtTimestamp, 0}, {dtFloat, 0},
    {dtString, 0},   {dtBoolean, 0}};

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
    case dtString:
      return 10;
    default:
      return 8;
  }
}

struct TConditionRecord {
  std::vector<TConditionColumn> Columns;
  std::vector<uint8_t> Bytes;

  TConditionRecord() {
    uint32_t offset = 0;
    for (const auto& kind : kConditionTypes) {
      const uint16_t size = ConditionColumnSize(kind[0]);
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
  return true;
}

bool PlaceConditionColumn(intptr_t clientData, const TExpToken& node,
                          TNumericProgram::TColumnPlace& place) {
  const auto& record = *reinterpret_cast<const TConditionRecord*>(clientData);
  const TConditionColumn& column = record.Columns[node.FieldNumber - 1u];
  if (column.Type == dtString) return false;  // as a source table answers for a text
  place = {&record.Bytes, column.Offset, column.Size};
  return true;
}

// Values from small sets, so that equal values, ties between types and a
// Date meeting a Timestamp at its midnight come up often; now and then a
// float that overflows when multiplied.
void FillConditionRecord(TConditionRecord& record, std::mt19937& rng) {
  for (const TConditionColumn& column : record.Columns) {
    uint8_t* at = record.Bytes.data() + column.Offset;
    std::memset(at, 0, 1u + column.Size);
    if (rng() % 6 == 0) continue;  // NULL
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
      default:
        std::memcpy(value, "text", 5);
        break;
    }
  }
}

TExpToken* ConditionNode(TExpTokenType type, TExpOperator op, TExpToken* left,
                         TExpToken* right) {
  auto* node = new TExpToken;
  node->TokenType = type;
  node->TokenOperator = op;
  node->LeftExpToken = left;
  node->RightExpToken = right;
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

// A side of a comparison: a column (now and then a text or Boolean one), a
// constant of a number, date or time type or NULL, or arithmetic of numbers.
TExpToken* RandomConditionSide(const TConditionRecord& record, std::mt19937& rng, int depth) {
  const uint32_t pick = depth <= 0 ? rng() % 2 : rng() % 3;
  if (pick == 0) return ConditionColumnNode(record, rng() % record.Columns.size());
  if (pick == 1) {
    auto* node = new TExpToken;
    node->TokenType = etCONST;
    const int32_t k = static_cast<int32_t>(rng() % 7) - 3;
    switch (rng() % 5) {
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
      default:
        node->DataType = dtTimestamp;
        node->SetDataSize(8);
        PutLEDouble(node->Value(), (730000.0 + k) * kMSecsPerDay);
        break;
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
    if (side->TokenType == etCONST && (side->DataType == dtDate || side->DataType == dtTimestamp)) {
      side->DataType = dtInteger;
      side->SetDataSize(4);
      PutLE32(side->Value(), 2);
    }
    return side;
  };
  node->LeftExpToken = operand();
  node->RightExpToken = operand();
  node->DataType = dtFloat;
  node->SetDataSize(8);
  return node;
}

TExpToken* RandomCondition(const TConditionRecord& record, std::mt19937& rng, int depth) {
  const uint32_t pick = depth <= 0 ? 2 + rng() % 2 : rng() % 4;
  if (pick == 0 || pick == 1)
    return ConditionNode(etBINARY, pick == 0 ? eoAND : eoOR, RandomCondition(record, rng, depth - 1),
                         RandomCondition(record, rng, depth - 1));
  if (pick == 2 && rng() % 2 == 0)
    return ConditionNode(etUNARY, eoNOT, RandomCondition(record, rng, depth - 1), nullptr);
  if (pick == 2) {
    // [NOT] BETWEEN, or [NOT] IN a list of one to four operands.
    const TExpOperator kOps[] = {eoBETWEEN, eoNOTBETWEEN, eoIN, eoNOTIN};
    const TExpOperator op = kOps[rng() % std::size(kOps)];
    TExpToken* node = ConditionNode(etEXTBINARY, op, nullptr, nullptr);
    const int operands = op == eoBETWEEN || op == eoNOTBETWEEN ? 3 : 2 + static_cast<int>(rng() % 4);
    for (int i = 0; i < operands; ++i)
      node->ArgumentExpTokens.push_back(RandomConditionSide(record, rng, 1));
    return node;
  }
  const TExpOperator kOps[] = {eoEQ, eoNE, eoLT, eoGT, eoLE, eoGE};
  return ConditionNode(rng() % 2 ? etCOMPARE : etBINARY, kOps[rng() % std::size(kOps)],
                       RandomConditionSide(record, rng, 1), RandomConditionSide(record, rng, 1));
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
  int compiled = 0, held = 0, notHeld = 0, failures = 0;
  for (int t = 0; t < 1500; ++t) {
    const uint32_t seed = rng();
    std::mt19937 a(seed), b(seed);
    TExpToken* slow = RandomCondition(record, a, t % 4);
    TExpToken* fast = RandomCondition(record, b, t % 4);
    TConditionProgram program;
    if (program.Compile(fast, client, &PlaceConditionColumn)) {
      ++compiled;
      ASSERT_EQ(program.Root(), fast);
      for (int row = 0; row < 30; ++row) {
        FillConditionRecord(record, rng);
        const std::string slowFailure = ConditionFailure(
            [&] { EvaluateExpression(slow, nullptr, client, &LoadConditionColumn, 0); });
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
  TDecline declines[] = {
      {"a text comparison", compare(eoEQ, column(kText), column(kText))},
      {"a Boolean column under AND",
       ConditionNode(etBINARY, eoAND, column(kBool), compare(eoEQ, column(kInt), column(kInt)))},
      {"a Boolean comparison", compare(eoEQ, column(kBool), column(kInt))},
      {"a Date against a number", compare(eoLT, column(kDate), column(kInt))},
      {"a Time against a Date", compare(eoLT, column(kTime), column(kDate))},
      {"an untyped NULL", compare(eoEQ, column(kInt), untypedNull())},
      {"a bound constant", compare(eoEQ, column(kInt), boundConstant())},
      {"LIKE", ConditionNode(etEXTBINARY, eoLIKE, column(kText), column(kText))},
      {"IN without items", ConditionNode(etEXTBINARY, eoIN, nullptr, nullptr)},
      {"BETWEEN of a Date and numbers", ConditionNode(etEXTBINARY, eoBETWEEN, nullptr, nullptr)},
      {"a lone column", column(kInt)},
      {"a missing operand", compare(eoGT, column(kFloat), nullptr)},
  };
  TExpToken* const noItems = declines[std::size(declines) - 4].tree;
  noItems->ArgumentExpTokens.push_back(column(kInt));
  TExpToken* const mixed = declines[std::size(declines) - 3].tree;
  for (const size_t c : {kDate, kInt, kFloat}) mixed->ArgumentExpTokens.push_back(column(c));
  for (TDecline& d : declines) {
    TConditionProgram program;
    EXPECT_FALSE(program.Compile(d.tree, client, &PlaceConditionColumn)) << d.what;
    EXPECT_TRUE(program.Empty()) << d.what;
    FreeExpression(d.tree);
  }
  TExpToken* covered = ConditionNode(
      etBINARY, eoOR, compare(eoGE, column(kDate), column(8)),
      ConditionNode(etUNARY, eoNOT, compare(eoNE, column(kFloat), column(kInt)), nullptr));
  TConditionProgram program;
  EXPECT_TRUE(program.Compile(covered, client, &PlaceConditionColumn));
  FreeExpression(covered);
}

}  // namespace
}  // namespace kormel
