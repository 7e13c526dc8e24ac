// Parsing filter and WHERE texts into expression trees: a typical filter
// and a generated WHERE clause of about 2 KB, each parsed whole (tokens,
// tree, height check) and freed. SQLite preparing a SELECT with the same
// condition is the peer: its prepare parses and also plans, so the ratio
// bounds the parser's share from above.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"

namespace {

using kormel::TExpressionParser;
using kormel::TExpToken;

const char kTypicalFilter[] = "(Name >= 'A' AND Name < 'B') OR Qty IN (1,2,3)";

// About 2 KB of conditions as generated filters and reports write them,
// in the syntax both engines read.
std::string LongWhereClause() {
  const char* terms[] = {
      "(Name >= 'A' AND Name < 'B')",
      "Qty IN (1, 2, 3, 5, 8, 13)",
      "UPPER(City) LIKE 'NEW%'",
      "Price * 1.19 BETWEEN 10.5 AND 99.95",
      "(Code IS NOT NULL AND Code <> '')",
      "LENGTH(RTRIM(Notes)) > 20",
      "Qty - Returned >= 4",
      "SUBSTRING(Sku, 1, 3) || '-' = 'ABC-'",
  };
  std::string text;
  for (int i = 0; text.size() < 2048; ++i) {
    if (!text.empty()) text += i % 3 == 0 ? " AND " : " OR ";
    text += terms[i % 8];
  }
  return text;
}

void BM_ParseExpression(benchmark::State& state, const std::string& text) {
  TExpressionParser parser(nullptr);
  parser.SetErrorContext("filter expression");
  for (auto _ : state) {
    parser.SetExpression(text, 1, 1);
    parser.NextToken();
    TExpToken* tree = parser.ParseWholeExpression({kormel::pmAllowExtPredicates});
    benchmark::DoNotOptimize(tree);
    kormel::FreeExpression(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_SQLitePrepare(benchmark::State& state, const std::string& text) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db,
               "CREATE TABLE t(Name TEXT, Qty INT, City TEXT, Price REAL, Code TEXT, "
               "Notes TEXT, Returned INT, Sku TEXT)",
               nullptr, nullptr, nullptr);
  const std::string sql = "SELECT * FROM t WHERE " + text;
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
}

BENCHMARK_CAPTURE(BM_ParseExpression, typical_filter, std::string(kTypicalFilter))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ParseExpression, where_2kb, LongWhereClause())
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SQLitePrepare, typical_filter, std::string(kTypicalFilter))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SQLitePrepare, where_2kb, LongWhereClause())
    ->Unit(benchmark::kMicrosecond);

}  // namespace
