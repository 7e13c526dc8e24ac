// Small SELECT statements by key beside SQLite in its WAL and its rollback
// journal mode, on the same 2,000 receipt lines (200 receipts of 10 lines,
// key on receipt and line), for counting instructions (valgrind
// --tool=callgrind with --benchmark_filter) as much as for timing:
//   - a point select by the whole key, prepared once, two parameters bound
//     per execution: canned (a result table) and live (the table's cursor);
//   - a receipt's 10 lines by the key's first field, prepared once, canned;
//   - a one-shot point select, and a one-shot receipt's 10 lines: prepared,
//     executed and freed each time;
//   - a kept SELECT of every line, canned (the cost per row of a result).
// Each benchmark iteration runs QBENCH_EXECUTIONS statements (default
// 2,000), every row read. Both sides: the same rows, no forced flush
// (SQLite synchronous=OFF), the same total cache budget: QBENCH_CACHE_KB
// (default 2,048, SQLite's own default) is SQLite's cache_size and the
// engine's record and index page budgets, half each (no BLOB field).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/result_rows.h"

namespace kormel {
namespace {

constexpr int32_t kReceipts = 200;
constexpr int32_t kLinesPerReceipt = 10;

const char* const kPointSql = "SELECT * FROM lines WHERE TransNo = ? AND LineNo = ?";
const char* const kReceiptSql = "SELECT LineNo, Qty, Price FROM lines WHERE TransNo = ?";
const char* const kEverySql = "SELECT * FROM lines";

int64_t CacheKb() {
  const char* value = std::getenv("QBENCH_CACHE_KB");
  return value != nullptr && *value != '\0' ? std::atoll(value) : 2048;
}

const bool kConfigurationNoted = [] {
  benchmark::AddCustomContext(
      "cache per side", std::to_string(CacheKb()) +
                            " KB (engine: half records, half index pages; SQLite cache_size)");
  benchmark::AddCustomContext("durability", "nothing forced; SQLite synchronous=OFF");
  return true;
}();

int64_t Executions() {
  const char* value = std::getenv("QBENCH_EXECUTIONS");
  return value != nullptr && *value != '\0' ? std::atoll(value) : 2000;
}

struct TKey {
  int32_t receipt;
  int32_t line;
};

std::string OneShotPointSql(const TKey& key) {
  return "SELECT * FROM lines WHERE TransNo = " + std::to_string(key.receipt) +
         " AND LineNo = " + std::to_string(key.line);
}

std::string OneShotReceiptSql(const TKey& key) {
  return "SELECT LineNo, Qty, Price FROM lines WHERE TransNo = " + std::to_string(key.receipt);
}

using TOneShotSql = std::string (*)(const TKey&);

// ---- the engine ----

struct TEngineSide {
  TDataEngine engine;
  testing::TTempFolder folder;
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TQueryStatement> pointCanned, pointLive, receipt, every;

  TEngineSide() {
    engine.Initialize("kormel.lck");
    engine.PopulateLocales();
    engine.MaxDataBufferSize = static_cast<int32_t>(CacheKb() * 1024 / 2);
    engine.MaxIndexBufferSize = static_cast<int32_t>(CacheKb() * 1024 / 2);
    TDataTable::Install();
    TDataSession* session = engine.StartDataSession();
    directory = session->OpenDataDirectory(folder.Path(), folder.Path(), {});
    Run("CREATE TABLE lines (TransNo INTEGER, LineNo INTEGER, Qty INTEGER, Price INTEGER, "
        "PRIMARY KEY (TransNo, LineNo))");
    TQueryStatement insert(directory);
    insert.PrepareStatement("INSERT INTO lines VALUES (?, ?, ?, ?)", 1, 1);
    for (int32_t receipt = 1; receipt <= kReceipts; ++receipt)
      for (int32_t line = 1; line <= kLinesPerReceipt; ++line)
        testing::ExecuteWithIntegers(insert, {receipt, line, receipt % 7 + line, receipt * 3});
    pointCanned = Prepare(kPointSql, false);
    pointLive = Prepare(kPointSql, true);
    receipt = Prepare(kReceiptSql, false);
    every = Prepare(kEverySql, false);
  }
  void Run(const std::string& sql) {
    TQueryStatement statement(directory);
    statement.PrepareStatement(sql.c_str(), 1, 1);
    testing::ExecuteWithIntegers(statement, {});
  }
  std::unique_ptr<TQueryStatement> Prepare(const char* sql, bool live) {
    auto statement = std::make_unique<TQueryStatement>(directory);
    statement->SetWantLiveResult(live);
    statement->PrepareStatement(sql, 1, 1);
    return statement;
  }
};

TEngineSide& Engine() {
  static TEngineSide side;
  return side;
}

using testing::ReadEveryRow;

// ---- SQLite ----

struct TSqliteSide {
  testing::TTempFolder folder;
  sqlite3* db = nullptr;

  explicit TSqliteSide(const char* journalMode) {
    sqlite3_open((folder.Path() + "/bench.db").c_str(), &db);
    Exec(std::string("PRAGMA journal_mode=") + journalMode);
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA cache_size=-" + std::to_string(CacheKb()));
    Exec("CREATE TABLE lines (TransNo INTEGER, LineNo INTEGER, Qty INTEGER, Price INTEGER, "
         "PRIMARY KEY (TransNo, LineNo))");
    Exec("BEGIN");
    for (int32_t receipt = 1; receipt <= kReceipts; ++receipt)
      for (int32_t line = 1; line <= kLinesPerReceipt; ++line)
        Exec("INSERT INTO lines VALUES (" + std::to_string(receipt) + ", " +
             std::to_string(line) + ", " + std::to_string(receipt % 7 + line) + ", " +
             std::to_string(receipt * 3) + ")");
    Exec("COMMIT");
  }
  ~TSqliteSide() { sqlite3_close(db); }
  void Exec(const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    return stmt;
  }
};

TSqliteSide& Sqlite(bool wal) {
  static TSqliteSide walSide("WAL");
  static TSqliteSide rollbackSide("DELETE");
  return wal ? walSide : rollbackSide;
}

int64_t StepEveryRow(sqlite3_stmt* stmt) {
  int64_t rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int column = 0; column < sqlite3_column_count(stmt); ++column)
      benchmark::DoNotOptimize(sqlite3_column_int(stmt, column));
    ++rows;
  }
  sqlite3_reset(stmt);
  return rows;
}

// ---- the statements ----

// The same keys on every side and in every run.
std::vector<TKey> Keys() {
  std::mt19937 rng(7);
  std::vector<TKey> keys(static_cast<size_t>(Executions()));
  for (TKey& key : keys)
    key = {static_cast<int32_t>(rng() % kReceipts) + 1,
           static_cast<int32_t>(rng() % kLinesPerReceipt) + 1};
  return keys;
}

void Report(benchmark::State& state, int64_t rows) {
  state.counters["rows"] = static_cast<double>(rows);
  // Microseconds of processor time per statement.
  state.counters["us_per_statement"] = benchmark::Counter(
      static_cast<double>(Executions()) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void EnginePoint(benchmark::State& state, TQueryStatement& statement) {
  const std::vector<TKey> keys = Keys();
  int64_t rows = 0;
  for (auto _ : state)
    for (const TKey& key : keys)
      rows += ReadEveryRow(*testing::ExecuteWithIntegers(statement, {key.receipt, key.line}));
  Report(state, rows);
}
void BM_Engine_PointCanned(benchmark::State& state) { EnginePoint(state, *Engine().pointCanned); }
void BM_Engine_PointLive(benchmark::State& state) { EnginePoint(state, *Engine().pointLive); }

void BM_Engine_ReceiptLines(benchmark::State& state) {
  const std::vector<TKey> keys = Keys();
  int64_t rows = 0;
  for (auto _ : state)
    for (const TKey& key : keys)
      rows += ReadEveryRow(*testing::ExecuteWithIntegers(*Engine().receipt, {key.receipt}));
  Report(state, rows);
}

// Each statement prepared, executed and freed: the whole work a caller asks
// of a statement it runs once.
void EngineOneShot(benchmark::State& state, TOneShotSql sql) {
  const std::vector<TKey> keys = Keys();
  int64_t rows = 0;
  for (auto _ : state)
    for (const TKey& key : keys) {
      TQueryStatement statement(Engine().directory);
      statement.PrepareStatement(sql(key).c_str(), 1, 1);
      rows += ReadEveryRow(*testing::ExecuteWithIntegers(statement, {}));
    }
  Report(state, rows);
}
void BM_Engine_OneShotPoint(benchmark::State& state) { EngineOneShot(state, OneShotPointSql); }
void BM_Engine_OneShotReceipt(benchmark::State& state) {
  EngineOneShot(state, OneShotReceiptSql);
}

void BM_Engine_EveryLineCanned(benchmark::State& state) {
  int64_t rows = 0;
  for (auto _ : state)
    for (int64_t n = 0; n < Executions() / 100; ++n)
      rows += ReadEveryRow(*testing::ExecuteWithIntegers(*Engine().every, {}));
  state.counters["rows"] = static_cast<double>(rows);
}

// A statement prepared once, bound with the receipt (and with bindLine the
// line) of each key.
void SqliteKept(benchmark::State& state, bool wal, const char* sql, bool bindLine) {
  sqlite3_stmt* stmt = Sqlite(wal).Prepare(sql);
  const std::vector<TKey> keys = Keys();
  int64_t rows = 0;
  for (auto _ : state)
    for (const TKey& key : keys) {
      sqlite3_bind_int(stmt, 1, key.receipt);
      if (bindLine) sqlite3_bind_int(stmt, 2, key.line);
      rows += StepEveryRow(stmt);
    }
  sqlite3_finalize(stmt);
  Report(state, rows);
}
void BM_SqliteWal_Point(benchmark::State& state) { SqliteKept(state, true, kPointSql, true); }
void BM_SqliteRollback_Point(benchmark::State& state) {
  SqliteKept(state, false, kPointSql, true);
}
void BM_SqliteWal_ReceiptLines(benchmark::State& state) {
  SqliteKept(state, true, kReceiptSql, false);
}
void BM_SqliteRollback_ReceiptLines(benchmark::State& state) {
  SqliteKept(state, false, kReceiptSql, false);
}

void SqliteOneShot(benchmark::State& state, bool wal, TOneShotSql sql) {
  TSqliteSide& side = Sqlite(wal);
  const std::vector<TKey> keys = Keys();
  int64_t rows = 0;
  for (auto _ : state)
    for (const TKey& key : keys) {
      sqlite3_stmt* stmt = side.Prepare(sql(key));
      rows += StepEveryRow(stmt);
      sqlite3_finalize(stmt);
    }
  Report(state, rows);
}
void BM_SqliteWal_OneShotPoint(benchmark::State& state) {
  SqliteOneShot(state, true, OneShotPointSql);
}
void BM_SqliteRollback_OneShotPoint(benchmark::State& state) {
  SqliteOneShot(state, false, OneShotPointSql);
}
void BM_SqliteWal_OneShotReceipt(benchmark::State& state) {
  SqliteOneShot(state, true, OneShotReceiptSql);
}
void BM_SqliteRollback_OneShotReceipt(benchmark::State& state) {
  SqliteOneShot(state, false, OneShotReceiptSql);
}

void SqliteEveryLine(benchmark::State& state, bool wal) {
  sqlite3_stmt* stmt = Sqlite(wal).Prepare(kEverySql);
  int64_t rows = 0;
  for (auto _ : state)
    for (int64_t n = 0; n < Executions() / 100; ++n) rows += StepEveryRow(stmt);
  sqlite3_finalize(stmt);
  state.counters["rows"] = static_cast<double>(rows);
}
void BM_SqliteWal_EveryLine(benchmark::State& state) { SqliteEveryLine(state, true); }
void BM_SqliteRollback_EveryLine(benchmark::State& state) { SqliteEveryLine(state, false); }

// Interleaved: each side's statement of a kind runs right after the other's.
BENCHMARK(BM_Engine_PointCanned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_PointLive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteWal_Point)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRollback_Point)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_ReceiptLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteWal_ReceiptLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRollback_ReceiptLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_OneShotPoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteWal_OneShotPoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRollback_OneShotPoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_OneShotReceipt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteWal_OneShotReceipt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRollback_OneShotReceipt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_EveryLineCanned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteWal_EveryLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRollback_EveryLine)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kormel
