// Evaluating a filter of three conditions against 1M records in memory,
// records per second: the prepared filter (the LIKE turned into a prefix
// compare), the tree as verified, and SQLite evaluating the same WHERE over
// an in-memory table in the same run, for reference. Then a WHERE as a
// statement evaluates it row by row (argument 1: two comparisons of
// numbers; 0: the three conditions above, LIKE included; 2: two
// comparisons of texts): each record
// copied into the row buffer, then the tree walked or the compiled
// condition run over it, and SQLite's count of the same WHERE.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/condition_program.h"
#include "engine/expr/expression_evaluation.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/filter_preparation.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace {

using namespace kormel;

// One pass over the table evaluates this many rows. Items processed are iterations times this
// number, so the reported rate is records per second.
constexpr int kRecords = 1000000;
const char* const kFilter = "Qty > 500 AND Price < 250.0 AND Name LIKE 'ab%'";
const char* const kNumericFilter = "Qty > 500 AND Price < 250.0";
// Names use only the letters a to d, so a name reaches 'dd' or above only when its first two
// letters are both d, about one in 16.
const char* const kTextFilter = "Name = 'abca' OR Name >= 'dd'";

// The WHERE of a row-by-row benchmark by its argument.
const char* RowFilter(int64_t argument) {
  // Only 1 and 2 are told apart; every other argument, 0 included, gets the three conditions.
  return argument == 1 ? kNumericFilter : argument == 2 ? kTextFilter : kFilter;
}

// A record as the cursor holds it: per column a flag byte (1 = not NULL)
// and the value.
struct TColumn {
  const char* name;
  uint8_t type;
  int32_t size;
  int32_t offset;
};
// Offsets point at the flag byte, and the value starts one byte later: Qty has its flag at 0 and
// value at 1 to 4, Price its flag at 5 and value at 6 to 13, Name its flag at 14 and text from 15.
// The 21 bytes of Name include the terminator.
const TColumn kColumns[] = {
    {"Qty", dtInteger, 4, 0}, {"Price", dtFloat, 8, 5}, {"Name", dtString, 21, 14}};
// Must match the last column's end: offset 14, plus 1 flag byte, plus 21 bytes of text. A changed
// column needs this and the fixed offsets in Table() changed too.
constexpr int kRecordSize = 36;

// The same rows held twice: packed in Records for the engine, and as separate values for binding
// into SQLite, so both sides evaluate identical data.
struct TTable {
  std::vector<uint8_t> Records;
  std::vector<std::string> Names;
  std::vector<int32_t> Quantities;
  std::vector<double> Prices;
};

// Built once, on the first call, and kept for the whole process. Callers fetch it before their
// timed loop, so the building is not measured.
const TTable& Table() {
  static const TTable table = [] {
    TTable t;
    t.Records.resize(static_cast<size_t>(kRecords) * kRecordSize);
    // A fixed seed makes every run produce the same rows and match counts. It must not be zero,
    // because the shifts and XORs below would then yield zero forever.
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    for (int i = 0; i < kRecords; ++i) {
      uint8_t* r = &t.Records[static_cast<size_t>(i) * kRecordSize];
      const int32_t qty = static_cast<int32_t>(next() % 1000);
      const double price = static_cast<double>(next() % 100000) / 100.0;
      std::string name;
      // Lengths run from 3 to 10, so a name with its terminator takes at most 11 of the 21 bytes;
      // the rest stays zero from the resize.
      for (int n = 3 + static_cast<int>(next() % 8); n > 0; --n)
        name += static_cast<char>('a' + next() % 4);
      r[0] = 1;
      PutLE32(r + 1, static_cast<uint32_t>(qty));
      r[5] = 1;
      PutLEDouble(r + 6, price);
      r[14] = 1;
      std::memcpy(r + 15, name.c_str(), name.size() + 1);
      t.Names.push_back(name);
      t.Quantities.push_back(qty);
      t.Prices.push_back(price);
    }
    return t;
  }();
  return table;
}

// Tells the verifier a column's type and size, and stores the column's index, which LoadColumn and
// PlaceRowColumn later use to find it. An unknown name returns false.
bool LookUpColumn(intptr_t, TExpToken* field) {
  for (const TColumn& c : kColumns) {
    if (field->FieldName != c.name) continue;
    field->DataType = c.type;
    field->SetDataSize(c.size);
    // The loop variable is a reference into the array, so the pointer difference is the index:
    // Price gives 1.
    field->FieldNumber = static_cast<uint16_t>(&c - kColumns);
    return true;
  }
  return false;
}

// Loads a column as the cursor's loader does.
bool LoadColumn(intptr_t, uint8_t* record, TExpToken* field) {
  const TColumn& c = kColumns[field->FieldNumber];
  const uint8_t* at = record + c.offset;
  if (c.type == dtString) {
    const char* text = reinterpret_cast<const char*>(at + 1);
    // The scan stops at 20 characters, which leaves room for the terminator written below. The
    // field's size then follows the text: 'abca' sets 5.
    const size_t length = strnlen(text, static_cast<size_t>(c.size - 1));
    field->SetDataSize(static_cast<int32_t>(length + 1));
    std::memcpy(field->Value(), text, length);
    field->Value()[length] = 0;
  } else {
    std::memcpy(field->Value(), at + 1, static_cast<size_t>(c.size));
  }
  field->IsNull = at[0] == 0;
  return true;
}

// Returns a tree the caller must release with FreeExpression; it outlives the parser and verifier,
// which are local. NextToken has to load the first token before the parse starts.
TExpToken* VerifiedFilter(const char* text = kFilter) {
  TExpressionParser parser(nullptr);
  parser.SetExpression(text, 1, 1);
  parser.NextToken();
  TExpToken* tree = parser.ParseWholeExpression(TParseOptions{pmAllowExtPredicates});
  TExpressionVerifier verifier(nullptr);
  verifier.SetFieldCallback(0, LookUpColumn);
  verifier.VerifyExpression(tree, true, false);
  return tree;
}

void RunFilter(benchmark::State& state, TExpToken* tree) {
  // The evaluator takes a mutable record pointer, while the shared table is const. LoadColumn only
  // reads through it.
  TTable& table = const_cast<TTable&>(Table());
  int64_t matches = 0;
  for (auto _ : state) {
    // Reset for each pass, so the counter shows the matches of one pass and can be compared
    // between benchmarks.
    matches = 0;
    for (int i = 0; i < kRecords; ++i) {
      EvaluateExpression(tree, &table.Records[static_cast<size_t>(i) * kRecordSize], 0, LoadColumn,
                         0);
      matches += GetLE16(tree->Value()) != 0 ? 1 : 0;
    }
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Preparation happens before the timed loop, so only evaluation is measured. The prepared tree and
// the verified one are each freed.
void BM_PreparedFilter(benchmark::State& state) {
  TExpToken* tree = VerifiedFilter();
  TExpToken* prepared = PrepareFilterExpression(tree, 0, LoadColumn, 0, false, false);
  RunFilter(state, prepared);
  FreeExpression(prepared);
  FreeExpression(tree);
}

void BM_VerifiedFilter(benchmark::State& state) {
  TExpToken* tree = VerifiedFilter();
  RunFilter(state, tree);
  FreeExpression(tree);
}

// The row buffer a statement's source table reads each record into.
std::vector<uint8_t>& RowBuffer() {
  // Shared by RunRowByRow, which fills it, and by both column callbacks, which read it. Its size
  // stays at kRecordSize.
  static std::vector<uint8_t> row(kRecordSize, 0);
  return row;
}

// Ignores the record pointer it is given and reads the row buffer, which is why
// BM_RowConditionTree can pass nullptr as the record.
bool LoadRowColumn(intptr_t, uint8_t*, TExpToken* field) {
  return LoadColumn(0, RowBuffer().data(), field);
}

// Describes where a column lies instead of loading it: the buffer, the offset of the flag byte (5
// for Price, not 6) and the value's size.
bool PlaceRowColumn(intptr_t, const TExpToken& field, TNumericProgram::TColumnPlace& place) {
  const TColumn& c = kColumns[field.FieldNumber];
  place = {&RowBuffer(), static_cast<uint32_t>(c.offset), static_cast<uint16_t>(c.size)};
  return true;
}

// The condition takes no arguments and finds its row in RowBuffer, so the copy must come before
// the call. The copy's cost is part of the time for tree and compiled program alike.
template <class Condition>
void RunRowByRow(benchmark::State& state, Condition holds) {
  const TTable& table = Table();
  std::vector<uint8_t>& row = RowBuffer();
  int64_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    for (int i = 0; i < kRecords; ++i) {
      std::memcpy(row.data(), &table.Records[static_cast<size_t>(i) * kRecordSize], kRecordSize);
      matches += holds() ? 1 : 0;
    }
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_RowConditionTree(benchmark::State& state) {
  TExpToken* tree = VerifiedFilter(RowFilter(state.range(0)));
  RunRowByRow(state, [tree] {
    EvaluateExpression(tree, nullptr, 0, LoadRowColumn, 0);
    // A NULL result counts as no match, as in a WHERE.
    return !tree->IsNull && tree->Value()[0] != 0;
  });
  FreeExpression(tree);
}

void BM_RowConditionCompiled(benchmark::State& state) {
  TExpToken* tree = VerifiedFilter(RowFilter(state.range(0)));
  TConditionProgram program;
  // After SkipWithError the benchmark loop runs no iterations, so a program that failed to compile
  // is never run, and the tree is still freed below.
  if (!program.Compile(tree, 0, PlaceRowColumn, 0)) state.SkipWithError("did not compile");
  RunRowByRow(state, [&program] { return program.Run(); });
  FreeExpression(tree);
}

void BM_SqliteWhere(benchmark::State& state) {
  const TTable& table = Table();
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  // SQLite's LIKE ignores the case of ASCII letters by default; this makes it compare them
  // exactly.
  sqlite3_exec(db, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE t(Qty INTEGER, Price REAL, Name TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr);
  for (int i = 0; i < kRecords; ++i) {
    sqlite3_bind_int(insert, 1, table.Quantities[i]);
    sqlite3_bind_double(insert, 2, table.Prices[i]);
    // SQLITE_STATIC makes SQLite use the string without copying it, which holds because the names
    // live in the static table.
    sqlite3_bind_text(insert, 3, table.Names[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* query = nullptr;
  const std::string sql =
      std::string("SELECT count(*) FROM t WHERE ") + RowFilter(state.range(0));
  sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr);
  int64_t matches = 0;
  for (auto _ : state) {
    // One step computes the whole count. It must be read before the reset, which readies the
    // statement for the next pass; preparing it is not timed.
    sqlite3_step(query);
    matches = sqlite3_column_int64(query, 0);
    sqlite3_reset(query);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetItemsProcessed(state.iterations() * kRecords);
  sqlite3_finalize(query);
  sqlite3_close(db);
}

BENCHMARK(BM_PreparedFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifiedFilter)->Unit(benchmark::kMillisecond);
// Argument 0 is the filter of the two benchmarks above, so this is their reference; arguments 1
// and 2 are registered last, after the row-by-row runs.
BENCHMARK(BM_SqliteWhere)->Unit(benchmark::kMillisecond)->Arg(0);
BENCHMARK(BM_RowConditionTree)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(0)->Arg(2);
BENCHMARK(BM_RowConditionCompiled)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(0)->Arg(2);
BENCHMARK(BM_SqliteWhere)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(2);

}  // namespace
