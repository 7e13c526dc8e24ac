/*
 * Checks compiled numeric programs against EvaluateExpression by running both over the same record
 * and comparing failure, NULL flag, type, size and value bytes of the two roots. Trees come in
 * identical pairs, one for each side, because an evaluation writes its result into the nodes. The
 * record's address travels as client data: the evaluator copies column values through
 * LoadProgramColumn, while PlaceProgramColumn tells a program once, at compile time, where the
 * bytes lie. One test walks random trees and rows, one checks which trees are refused, and one
 * crosses Float edge values in the shapes that get their own steps.
 */
#include "engine/expr/numeric_program.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "classlib/exceptions.h"
#include "engine/expr/expression_evaluation.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/bcd.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

// One record of a column of every number type (BCD with 0, 2 and 4
// decimals, a second Float), and a text last: a flag byte and the value's
// bytes each.
struct TProgramColumn {
  uint8_t Type;
  uint8_t Decimals;
  uint16_t Size;
  uint32_t Offset;
};

// Each column starts one flag byte and one value after the column before it: SmallInt at 0, Word
// at 3, Integer at 6, LargeInt at 11, the first Float at 20.
struct TProgramRecord {
  std::vector<TProgramColumn> Columns;
  std::vector<uint8_t> Bytes;

  TProgramRecord() {
    // The order here fixes the field numbers, which count from 1. The tests below name columns by
    // number (3 Integer, 5 and 9 Float, 10 text), and RandomProgramTree relies on the text being
    // last.
    const std::pair<uint8_t, uint8_t> kinds[] = {{dtSmallInt, 0}, {dtWord, 0}, {dtInteger, 0},
                                                 {dtLargeInt, 0}, {dtFloat, 0}, {dtBCD, 0},
                                                 {dtBCD, 2},      {dtBCD, 4},   {dtFloat, 0},
                                                 {dtString, 0}};
    uint32_t offset = 0;
    for (const auto& [type, decimals] : kinds) {
      const uint16_t size = type == dtSmallInt || type == dtWord ? 2
                            : type == dtInteger                  ? 4
                            : type == dtBCD                      ? uint16_t{kBCDRecordSize}
                            : type == dtString                   ? 10
                                                                 : 8;
      Columns.push_back({type, decimals, size, offset});
      offset += 1u + size;
    }
    // The buffer gets its full size once and is only overwritten afterwards, as a compiled program
    // requires of the records it reads. All flag bytes are 0, so a new record is NULL in every
    // column.
    Bytes.assign(offset, 0);
  }
};

// The column callback as a statement's source table reads it.
bool LoadProgramColumn(intptr_t clientData, uint8_t*, TExpToken* node) {
  const auto& record = *reinterpret_cast<const TProgramRecord*>(clientData);
  const TProgramColumn& column = record.Columns[node->FieldNumber - 1u];
  // The copy comes before SetDataSize, so the node needs room for the value already; the leaves
  // that get evaluated are sized when they are built. The bytes are copied for a NULL as well,
  // which is why the record keeps those at zero.
  std::memcpy(node->Value(), record.Bytes.data() + column.Offset + 1, column.Size);
  node->IsNull = record.Bytes[column.Offset] == 0;
  node->SetDataSize(column.Size);
  return true;
}

// Hands out the vector and an offset into it, so a program compiled once sees the bytes of each
// later row. It accepts any column, the text included, so a refusal in these tests is Compile's
// own decision.
bool PlaceProgramColumn(intptr_t clientData, const TExpToken& node,
                        TNumericProgram::TColumnPlace& place) {
  const auto& record = *reinterpret_cast<const TProgramRecord*>(clientData);
  const TProgramColumn& column = record.Columns[node.FieldNumber - 1u];
  place = {&record.Bytes, column.Offset, column.Size};
  return true;
}

// Values near every edge: zeros, extremes, wrap-arounds, floats that
// overflow when multiplied, infinities and not-a-number.
void FillProgramRecord(TProgramRecord& record, std::mt19937& rng) {
  const double kFloats[] = {0.0,     -0.0,     1.5,     -2.25,    1e308,   -1e308,
                            1e-310,  DBL_MAX,  3.1e-5,  123456.789, HUGE_VAL, std::nan("")};
  const int64_t kLarge[] = {0, 1, -1, INT64_MAX, INT64_MIN, 4294967296LL, -77};
  for (const TProgramColumn& column : record.Columns) {
    uint8_t* at = record.Bytes.data() + column.Offset;
    // Clearing flag and value together makes a NULL column all zeros, with nothing left over from
    // the previous row.
    std::memset(at, 0, 1u + column.Size);
    if (rng() % 6 == 0) continue;  // NULL
    at[0] = 1;
    uint8_t* value = at + 1;
    const bool edge = rng() % 3 == 0;
    switch (column.Type) {
      case dtSmallInt:
      case dtWord:
        // The same bits serve both types: 0x8000 is -32768 as a SmallInt and 32768 as a Word,
        // 0xFFFF is -1 and 65535.
        PutLE16(value, static_cast<uint16_t>(edge ? (rng() % 2 ? 0x8000 : 0xFFFF) : rng()));
        break;
      case dtInteger:
        PutLE32(value, edge ? (rng() % 2 ? 0x80000000u : 0u) : static_cast<uint32_t>(rng()));
        break;
      case dtLargeInt:
        // Ordinary values stay below 2^52 in magnitude, so a 64-bit float holds them exactly and
        // they meet a Float as one. Of the edge values only INT64_MAX does not fit, which sends it
        // past that shortcut in EvaluateNumeric.
        PutLE64(value, static_cast<uint64_t>(edge ? kLarge[rng() % std::size(kLarge)]
                                                  : (static_cast<int64_t>(rng()) << 20) - (int64_t{1} << 40)));
        break;
      case dtFloat: {
        // Full 53-bit mantissas: products round twice in extended precision.
        const uint64_t mantissa = ((uint64_t{rng()} << 21) ^ rng()) & ((uint64_t{1} << 53) - 1);
        // The exponents run from -90 to -11, so an ordinary value stays below 2^42 and a product
        // of two is far from overflow.
        const double d = edge ? kFloats[rng() % std::size(kFloats)]
                              : std::ldexp(rng() % 2 ? -static_cast<double>(mantissa)
                                                     : static_cast<double>(mantissa),
                                           static_cast<int>(rng() % 80) - 90);
        PutLEDouble(value, d);
        break;
      }
      case dtBCD: {
        // Two of the large edge values can still be added within 64 bits, but their product cannot
        // be stored and raises EOverflow.
        const int64_t c = edge ? (rng() % 2 ? 0 : INT64_MAX / 3)
                               : static_cast<int64_t>(rng() % 2000000000) - 1000000000;
        CurrencyToBCD(column.Decimals, value, c);
        break;
      }
      default:
        std::memcpy(value, "text", 5);
        break;
    }
  }
}

// A random tree of numbers over the record's columns, its nodes typed as
// the verifier types them before the first evaluation.
TExpToken* RandomProgramTree(const TProgramRecord& record, std::mt19937& rng, int depth) {
  auto* node = new TExpToken;
  // At depth 0 only the two leaf kinds remain, which ends the recursion. Above that, five picks in
  // eight give a binary node, and one each a column, a constant and a sign.
  const uint32_t pick = depth <= 0 ? rng() % 2 : rng() % 8;
  if (pick == 0) {
    const size_t c = rng() % (record.Columns.size() - 1);  // no text
    node->TokenType = etFIELD;
    node->FieldNumber = static_cast<uint16_t>(c + 1);
    node->DataType = record.Columns[c].Type;
    node->DataDecimals = record.Columns[c].Decimals;
    node->SetDataSize(record.Columns[c].Size);
  } else if (pick == 1) {
    node->TokenType = etCONST;
    // k runs from -3 to 3, so constants include 0, a divisor that makes the result NULL, and -1,
    // which MOD handles apart.
    const int32_t k = static_cast<int32_t>(rng() % 7) - 3;
    if (rng() % 2 == 0) {
      node->DataType = dtInteger;
      node->SetDataSize(4);
      PutLE32(node->Value(), static_cast<uint32_t>(k));
    } else {
      node->DataType = dtFloat;
      node->SetDataSize(8);
      PutLEDouble(node->Value(), k * 0.75);
    }
    node->IsNull = rng() % 10 == 0;
  } else if (pick == 2) {
    node->TokenType = etUNARY;
    node->TokenOperator = rng() % 2 ? eoMINUS : eoPLUS;
    node->LeftExpToken.reset(RandomProgramTree(record, rng, depth - 1));
    node->DataType = node->LeftExpToken->DataType;
    node->DataDecimals = node->LeftExpToken->DataDecimals;
    node->SetDataSize(node->LeftExpToken->DataSize());
  } else {
    const TExpOperator kOps[] = {eoADD, eoSUB, eoMUL, eoDIV, eoMOD};
    node->TokenType = etBINARY;
    node->TokenOperator = kOps[rng() % std::size(kOps)];
    // The operands are built in two statements, left first, so the random draws have a fixed
    // order. As two arguments of one call their order would be open, and the twin trees might
    // differ.
    node->LeftExpToken.reset(RandomProgramTree(record, rng, depth - 1));
    node->RightExpToken.reset(RandomProgramTree(record, rng, depth - 1));
    // This is only the type before the first evaluation. Adding two Integers turns the node into a
    // 4-byte Integer, and a later NULL row keeps that type, so a root's state depends on the rows
    // before it.
    node->DataType = dtFloat;
    node->DataDecimals = std::max(node->LeftExpToken->DataDecimals,
                                  node->RightExpToken->DataDecimals);
    node->SetDataSize(8);
  }
  return node;
}

// The failure's class, or "".
template <class Step>
std::string ProgramFailure(Step step) {
  // The result is a string so that two runs compare with one equality: a different class, or a
  // failure on one side only, shows as unequal text. Other standard exceptions keep their message
  // for the same reason.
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

// Each compiled pair runs through 40 rows without being rebuilt, so that what one row leaves in
// the root is carried into the next on both sides.
TEST(NumericProgram, GivesTheRootTheEvaluatorsBitsOverRandomTreesAndRecords) {
  std::mt19937 rng(31);
  TProgramRecord record;
  const auto client = reinterpret_cast<intptr_t>(&record);
  int compiled = 0, nulls = 0, failures = 0;
  for (int t = 0; t < 1000; ++t) {
    // Two generators started from one seed build equal trees, while the rows are drawn from rng
    // itself.
    const uint32_t seed = rng();
    std::mt19937 a(seed), b(seed);
    TExpToken* slow = RandomProgramTree(record, a, 1 + t % 4);
    TExpToken* fast = RandomProgramTree(record, b, 1 + t % 4);
    TNumericProgram program;
    // A random tree may hold a MOD that does not compile; such pairs are skipped, and the count at
    // the end makes sure enough remain.
    if (program.Compile(fast, client, &PlaceProgramColumn)) {
      ++compiled;
      for (int row = 0; row < 40; ++row) {
        FillProgramRecord(record, rng);
        const std::string slowFailure = ProgramFailure(
            [&] { EvaluateExpression(slow, nullptr, client, &LoadProgramColumn, 0); });
        const std::string fastFailure = ProgramFailure([&] { program.Run(); });
        ASSERT_EQ(slowFailure, fastFailure) << "tree " << t << " row " << row;
        if (!slowFailure.empty()) {
          // Nodes keep what an error left; both go on from the same state.
          ++failures;
          fast->CopyValue(*slow);
          continue;
        }
        nulls += slow->IsNull;
        ASSERT_EQ(slow->IsNull, fast->IsNull) << "tree " << t << " row " << row;
        ASSERT_EQ(slow->DataType, fast->DataType) << "tree " << t << " row " << row;
        ASSERT_EQ(slow->DataSize(), fast->DataSize()) << "tree " << t << " row " << row;
        // NULL roots are compared byte by byte too. The operator code zeroes the value for a NULL
        // operand but leaves it alone for a zero divisor, so there the bytes of an earlier row
        // must agree.
        ASSERT_EQ(0, std::memcmp(slow->Value(), fast->Value(),
                                 static_cast<size_t>(slow->DataSize())))
            << "tree " << t << " row " << row;
        ASSERT_FALSE(fast->InvalidValue);
      }
    }
    // The trees belong to the test. The program still points to the root of fast, so it must not
    // run after this.
    FreeExpression(slow);
    FreeExpression(fast);
  }
  // The cases met what they are there for.
  EXPECT_GT(compiled, 400);
  // Without these floors the test could pass while hardly comparing anything, for instance if
  // Compile refused nearly every tree.
  EXPECT_GT(nulls, 1000);
  EXPECT_GT(failures, 10) << compiled << " " << nulls;
}

TEST(NumericProgram, LeavesAnythingButArithmeticOfNumbersToTheEvaluator) {
  TProgramRecord record;
  const auto client = reinterpret_cast<intptr_t>(&record);
  // These nodes are compiled but never evaluated, so their data size is left unset.
  auto column = [&](uint16_t number) {
    auto* node = new TExpToken;
    node->TokenType = etFIELD;
    node->FieldNumber = number;
    node->DataType = record.Columns[number - 1u].Type;
    return node;
  };
  auto binary = [](TExpOperator op, TExpTokenType type, TExpToken* l, TExpToken* r) {
    auto* node = new TExpToken;
    node->TokenType = type;
    node->TokenOperator = op;
    node->LeftExpToken.reset(l);
    node->RightExpToken.reset(r);
    return node;
  };
  struct TDecline {
    const char* what;
    TExpToken* tree;
  };
  // The operands are mostly columns 5 and 3, which are fine in themselves, so the operator or the
  // missing side is what gets a tree refused. The last entry is completed below.
  TDecline declines[] = {
      {"a lone column", column(5)},
      {"a comparison", binary(eoGT, etCOMPARE, column(5), column(3))},
      {"text", binary(eoADD, etBINARY, column(10), column(10))},
      {"MOD of a float", binary(eoMOD, etBINARY, column(5), column(3))},
      {"a missing operand", binary(eoMUL, etBINARY, column(5), nullptr)},
      {"a bound constant", binary(eoMUL, etBINARY, column(5), nullptr)},
  };
  // The constant takes its value from another node for each row.
  TExpToken bound;
  TExpToken* constant = new TExpToken;
  constant->TokenType = etCONST;
  // Type and size are those of a plain Float constant, leaving the binding as the only reason to
  // refuse it.
  constant->DataType = dtFloat;
  constant->SetDataSize(8);
  constant->ParamExpToken = &bound;
  // The bound constant is found by position, so its entry must stay last in the list.
  declines[std::size(declines) - 1].tree->RightExpToken.reset(constant);
  for (TDecline& d : declines) {
    TNumericProgram program;
    EXPECT_FALSE(program.Compile(d.tree, client, &PlaceProgramColumn)) << d.what;
    EXPECT_TRUE(program.Empty()) << d.what;
    FreeExpression(d.tree);
  }
  // The counterpart to the refusals: the same two columns compile once the operator is a
  // multiplication.
  TExpToken* product = binary(eoMUL, etBINARY, column(5), column(3));
  TNumericProgram program;
  EXPECT_TRUE(program.Compile(product, client, &PlaceProgramColumn));
  EXPECT_FALSE(program.Empty());
  FreeExpression(product);
}

// Two Floats take a step of their own, two Float columns or a Float column
// and a constant one that reads them in place: every pair of edge values and of full mantissas (whose
// products and sums round twice in extended precision), NULL on either
// side, columns and constants, against the evaluator's bits.
TEST(NumericProgram, FloatPairsGiveTheEvaluatorsBits) {
  std::mt19937 rng(4105);
  std::vector<double> values = {0.0,    -0.0,    1.5,     -2.25,  1e308,    -1e308, 1e-310,
                                DBL_MAX, DBL_MIN, 3.1e-5, HUGE_VAL, -HUGE_VAL, std::nan("")};
  for (int n = 0; n < 24; ++n) {
    // Setting bit 52 gives each mantissa its full 53 bits. With exponents from -112 to 7 the
    // values lie between 2^-60 and 2^60.
    const uint64_t mantissa = ((uint64_t{rng()} << 21) ^ rng()) | (uint64_t{1} << 52);
    values.push_back(std::ldexp(static_cast<double>(mantissa & ((uint64_t{1} << 53) - 1)),
                                static_cast<int>(rng() % 120) - 112));
  }
  TProgramRecord record;
  const auto client = reinterpret_cast<intptr_t>(&record);
  // Field numbers from the record's column list; the assertions below catch a reordering of it.
  constexpr uint16_t kLeft = 5, kRight = 9;
  ASSERT_EQ(record.Columns[kLeft - 1].Type, dtFloat);
  ASSERT_EQ(record.Columns[kRight - 1].Type, dtFloat);
  // A leaf: a Float column, or a constant of value (NULL when null).
  auto leaf = [](uint16_t column, double value, bool null) {
    auto* node = new TExpToken;
    // Column 0 means a constant, since field numbers start at 1. For a column, value and null are
    // ignored here and come from the record through put.
    node->TokenType = column != 0 ? etFIELD : etCONST;
    node->FieldNumber = column;
    node->DataType = dtFloat;
    node->SetDataSize(8);
    if (column == 0) {
      PutLEDouble(node->Value(), value);
      node->IsNull = null;
    }
    return node;
  };
  auto put = [&](uint16_t column, double value, bool null) {
    uint8_t* at = record.Bytes.data() + record.Columns[column - 1u].Offset;
    at[0] = null ? 0 : 1;
    PutLEDouble(at + 1, null ? 0.0 : value);
  };
  int failures = 0, nulls = 0;
  // Leaves: both columns, a column and a constant, a constant and a column.
  for (int shape = 0; shape < 3; ++shape) {
    for (const TExpOperator op : {eoADD, eoSUB, eoMUL, eoDIV}) {
      // The index goes one past the end to add NULL as a 38th choice to the 13 listed and 24
      // random values, giving 1444 pairs for each operator and shape.
      for (size_t x = 0; x <= values.size(); ++x) {
        for (size_t y = 0; y <= values.size(); ++y) {
          // Index values.size() stands for NULL.
          const bool xNull = x == values.size(), yNull = y == values.size();
          const double a = xNull ? 0 : values[x], b = yNull ? 0 : values[y];
          TExpToken* trees[2];
          for (TExpToken*& t : trees) {
            t = new TExpToken;
            t->TokenType = etBINARY;
            t->TokenOperator = op;
            // Shape 0 takes both columns, shape 1 puts the constant on the right and shape 2 on
            // the left, which matters for - and /.
            t->LeftExpToken.reset(leaf(shape == 2 ? 0 : kLeft, a, xNull));
            t->RightExpToken.reset(leaf(shape == 1 ? 0 : kRight, b, yNull));
            t->DataType = dtFloat;
            t->SetDataSize(8);
          }
          TExpToken* slow = trees[0];
          TExpToken* fast = trees[1];
          put(kLeft, a, xNull);
          put(kRight, b, yNull);
          // Trees and program are new for each pair, because a constant belongs to the tree and
          // its value can be held in the compiled step.
          TNumericProgram program;
          ASSERT_TRUE(program.Compile(fast, client, &PlaceProgramColumn));
          const std::string slowFailure = ProgramFailure(
              [&] { EvaluateExpression(slow, nullptr, client, &LoadProgramColumn, 0); });
          const std::string fastFailure = ProgramFailure([&] { program.Run(); });
          const std::string where = "shape " + std::to_string(shape) + " op " +
                                    std::to_string(op) + " " + std::to_string(x) + " " +
                                    std::to_string(y);
          ASSERT_EQ(slowFailure, fastFailure) << where;
          if (!slowFailure.empty()) {
            // Failures need finite operands: 1e308 + 1e308 exceeds DBL_MAX and raises EOverflow,
            // while infinity + 1.5 is stored as infinity.
            ++failures;
          } else {
            nulls += slow->IsNull;
            ASSERT_EQ(slow->IsNull, fast->IsNull) << where;
            ASSERT_EQ(slow->DataType, fast->DataType) << where;
            ASSERT_EQ(slow->DataSize(), fast->DataSize()) << where;
            ASSERT_EQ(0, std::memcmp(slow->Value(), fast->Value(),
                                     static_cast<size_t>(slow->DataSize())))
                << where;
          }
          FreeExpression(slow);
          FreeExpression(fast);
        }
      }
    }
  }
  EXPECT_GT(failures, 100);
  // NULL operands give 75 of the 1444 pairs, or 900 over 12 combinations of shape and operator.
  // Division by 0.0 and -0.0 adds 37 * 2 * 3 = 222, so the floor is reached only if zero divisors
  // give NULL too.
  EXPECT_GT(nulls, 1000);
}

}  // namespace
}  // namespace kormel
