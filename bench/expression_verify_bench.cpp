// Verifying an expression tree of 50 nodes, and the throughput of the
// operators by type pair: Integer, Float, BCD and String comparison.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/operators_by_type.h"
#include "engine/lib/bcd.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace {

using namespace kormel;

// Holds only what verification needs. There is no offset, since no record is ever read here.
struct TColumn {
  const char* name;
  uint8_t type;
  int32_t size;
};

const TColumn kColumns[] = {
    {"Name", dtString, 21}, {"Qty", dtInteger, 4},     {"Price", dtFloat, 8},
    {"Cost", dtBCD, 34},    {"OrderDate", dtDate, 4},  {"Active", dtBoolean, 2},
};

// Gives a field node its type, size and decimals by name, and returns false for a name not in the
// table. Only the BCD column gets decimals, 2 of them; the others get 0.
bool LookUpColumn(intptr_t, TExpToken* field) {
  for (const TColumn& c : kColumns) {
    if (field->FieldName != c.name) continue;
    field->DataType = c.type;
    field->SetDataSize(c.size);
    field->DataDecimals = c.type == dtBCD ? 2 : 0;
    return true;
  }
  return false;
}

// Counts a node, both of its subtrees and its arguments, with null as 0. A plain comparison such
// as Qty > 10 makes 3: the operator and its two operands.
int CountNodes(const TExpToken* n) {
  if (n == nullptr) return 0;
  int count = 1 + CountNodes(n->LeftExpToken.get()) + CountNodes(n->RightExpToken.get());
  for (const TExpToken* a : n->Arguments()) count += CountNodes(a);
  return count;
}

// 50 nodes: comparisons, arithmetic over every numeric class, a LIKE, an
// IN list, string functions and a CASE.
const char* const kExpression =
    "(Qty + 1) * 2 > Price - 3.5 AND Cost * Qty >= 10 AND Name LIKE 'ab%' "
    "AND OrderDate + 7 > OrderDate AND UPPER(LEFT(Name, 3)) = 'ABC' "
    "AND Qty IN (1, 2) "
    "AND CASE WHEN Qty > 10 THEN Price ELSE Price / 2 END < 100";

// Parsing and counting happen once, before the loop, so the time is that of verification alone.
// The nodes counter is taken from the tree as parsed, before the first verification.
void BM_VerifyExpression50Nodes(benchmark::State& state) {
  TExpressionParser parser(nullptr);
  parser.SetExpression(kExpression, 1, 1);
  parser.NextToken();
  TExpToken* tree = parser.ParseWholeExpression(TParseOptions{pmAllowExtPredicates});
  TExpressionVerifier verifier(nullptr);
  verifier.SetFieldCallback(0, LookUpColumn);
  state.counters["nodes"] = CountNodes(tree);
  for (auto _ : state) {
    // Without the rewrite of bare conditions a verified tree verifies again
    // to the same result, so one tree serves every iteration.
    verifier.VerifyExpression(tree, /*transformBooleans=*/false, /*allowUnknownTypes=*/true);
    benchmark::DoNotOptimize(tree->DataType);
  }
  state.SetItemsProcessed(state.iterations());
  FreeExpression(tree);
}
BENCHMARK(BM_VerifyExpression50Nodes);

// The default of 8 bytes serves dtFloat and dtLargeInt. A new type of another width needs its own
// case, or its operand nodes get the wrong size.
int32_t SizeOf(uint8_t type) {
  switch (type) {
    case dtString:
      return 21;
    case dtBCD:
      return 34;
    case dtBoolean:
      return 2;
    case dtInteger:
      return 4;
    default:
      return 8;
  }
}

// Evaluates op over two operands of the given types, whose values `put`
// writes, into a result node of the given type.
template <class Put>
void RunOperator(benchmark::State& state, TExpOperator op, uint8_t leftType, uint8_t rightType,
                 uint8_t resultType, Put put) {
  // Types and sizes are set before put runs, because put writes straight into the value buffers.
  // The operands are written once and the same pair is evaluated in every iteration, so the loop
  // measures the operator without loading or parsing.
  TExpToken left, right, result;
  left.DataType = leftType;
  left.SetDataSize(SizeOf(leftType));
  right.DataType = rightType;
  right.SetDataSize(SizeOf(rightType));
  result.DataType = resultType;
  result.SetDataSize(SizeOf(resultType));
  put(left, right);
  for (auto _ : state) {
    EvaluateBinaryOperator(op, left, right, result, 0);
    benchmark::DoNotOptimize(result.Value()[0]);
  }
  state.SetItemsProcessed(state.iterations());
}

// The sum, 777777, fits the 4-byte result.
void BM_IntegerAdd(benchmark::State& state) {
  RunOperator(state, eoADD, dtInteger, dtInteger, dtInteger, [](TExpToken& l, TExpToken& r) {
    PutLE32(l.Value(), 123456);
    PutLE32(r.Value(), 654321);
  });
}
BENCHMARK(BM_IntegerAdd);

// The operands differ in width, 4 bytes against 8, so each is written with the matching Put call.
// The comparison is true, as 123456 is below 654321.
void BM_IntegerCompare(benchmark::State& state) {
  RunOperator(state, eoLT, dtInteger, dtLargeInt, dtBoolean, [](TExpToken& l, TExpToken& r) {
    PutLE32(l.Value(), 123456);
    PutLE64(r.Value(), uint64_t{654321});
  });
}
BENCHMARK(BM_IntegerCompare);

// Both operands and their product, 4.375, are exact in binary floating point.
void BM_FloatMultiply(benchmark::State& state) {
  RunOperator(state, eoMUL, dtFloat, dtFloat, dtFloat, [](TExpToken& l, TExpToken& r) {
    PutLEDouble(l.Value(), 1.25);
    PutLEDouble(r.Value(), 3.5);
  });
}
BENCHMARK(BM_FloatMultiply);

void BM_BCDAdd(benchmark::State& state) {
  RunOperator(state, eoADD, dtBCD, dtBCD, dtBCD, [](TExpToken& l, TExpToken& r) {
    // RunOperator sets types and sizes but no decimals, so they are set here, to the same 2 that
    // is passed to CurrencyToBCD.
    l.DataDecimals = r.DataDecimals = 2;
    CurrencyToBCD(2, l.Value(), 1234567800);
    CurrencyToBCD(2, r.Value(), 8765400);
  });
}
BENCHMARK(BM_BCDAdd);

// The texts differ only in their last character, so the comparison has to go through the common 19
// before it can decide. Each has 20 characters and fills the 21 bytes of SizeOf(dtString) with its
// terminator; a longer text would overrun the buffer size set there.
void BM_StringCompare(benchmark::State& state) {
  RunOperator(state, eoLT, dtString, dtString, dtBoolean, [](TExpToken& l, TExpToken& r) {
    std::strcpy(reinterpret_cast<char*>(l.Value()), "Journal entry 000123");
    std::strcpy(reinterpret_cast<char*>(r.Value()), "Journal entry 000124");
  });
}
BENCHMARK(BM_StringCompare);

}  // namespace
