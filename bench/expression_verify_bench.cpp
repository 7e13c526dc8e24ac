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

struct TColumn {
  const char* name;
  uint8_t type;
  int32_t size;
};

const TColumn kColumns[] = {
    {"Name", dtString, 21}, {"Qty", dtInteger, 4},     {"Price", dtFloat, 8},
    {"Cost", dtBCD, 34},    {"OrderDate", dtDate, 4},  {"Active", dtBoolean, 2},
};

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

int CountNodes(const TExpToken* n) {
  if (n == nullptr) return 0;
  int count = 1 + CountNodes(n->LeftExpToken) + CountNodes(n->RightExpToken);
  for (const TExpToken* a : n->ArgumentExpTokens) count += CountNodes(a);
  return count;
}

// 50 nodes: comparisons, arithmetic over every numeric class, a LIKE, an
// IN list, string functions and a CASE.
const char* const kExpression =
    "(Qty + 1) * 2 > Price - 3.5 AND Cost * Qty >= 10 AND Name LIKE 'ab%' "
    "AND OrderDate + 7 > OrderDate AND UPPER(LEFT(Name, 3)) = 'ABC' "
    "AND Qty IN (1, 2) "
    "AND CASE WHEN Qty > 10 THEN Price ELSE Price / 2 END < 100";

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

void SetNode(TExpToken& node, uint8_t type, int32_t size) {
  node.DataType = type;
  node.SetDataSize(size);
}

void RunOperator(benchmark::State& state, TExpOperator op, TExpToken& left, TExpToken& right,
                 TExpToken& result) {
  for (auto _ : state) {
    EvaluateBinaryOperator(op, left, right, result, 0);
    benchmark::DoNotOptimize(result.Value()[0]);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_IntegerAdd(benchmark::State& state) {
  TExpToken l, r, result;
  SetNode(l, dtInteger, 4);
  SetNode(r, dtInteger, 4);
  SetNode(result, dtInteger, 4);
  PutLE32(l.Value(), 123456);
  PutLE32(r.Value(), 654321);
  RunOperator(state, eoADD, l, r, result);
}
BENCHMARK(BM_IntegerAdd);

void BM_IntegerCompare(benchmark::State& state) {
  TExpToken l, r, result;
  SetNode(l, dtInteger, 4);
  SetNode(r, dtLargeInt, 8);
  SetNode(result, dtBoolean, 2);
  PutLE32(l.Value(), 123456);
  PutLE64(r.Value(), uint64_t{654321});
  RunOperator(state, eoLT, l, r, result);
}
BENCHMARK(BM_IntegerCompare);

void BM_FloatMultiply(benchmark::State& state) {
  TExpToken l, r, result;
  SetNode(l, dtFloat, 8);
  SetNode(r, dtFloat, 8);
  SetNode(result, dtFloat, 8);
  PutLEDouble(l.Value(), 1.25);
  PutLEDouble(r.Value(), 3.5);
  RunOperator(state, eoMUL, l, r, result);
}
BENCHMARK(BM_FloatMultiply);

void BM_BCDAdd(benchmark::State& state) {
  TExpToken l, r, result;
  SetNode(l, dtBCD, 34);
  SetNode(r, dtBCD, 34);
  SetNode(result, dtBCD, 34);
  l.DataDecimals = r.DataDecimals = 2;
  CurrencyToBCD(2, l.Value(), 1234567800);
  CurrencyToBCD(2, r.Value(), 8765400);
  RunOperator(state, eoADD, l, r, result);
}
BENCHMARK(BM_BCDAdd);

void BM_StringCompare(benchmark::State& state) {
  TExpToken l, r, result;
  SetNode(l, dtString, 21);
  SetNode(r, dtString, 21);
  SetNode(result, dtBoolean, 2);
  std::strcpy(reinterpret_cast<char*>(l.Value()), "Journal entry 000123");
  std::strcpy(reinterpret_cast<char*>(r.Value()), "Journal entry 000124");
  RunOperator(state, eoLT, l, r, result);
}
BENCHMARK(BM_StringCompare);

}  // namespace
