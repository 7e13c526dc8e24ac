// Joins and WHERE filters of SQL statements beside SQLite on the same rows:
// 1,000,000 receipt lines (transaction number, line number, PLU text,
// description, quantity, price, date; key on transaction and line, indexes
// on PLU and on date) and 100,000 receipt headers (number, customer, date;
// index on date).
//   - one month's headers joined to their lines through the lines' key,
//     every joined row walked;
//   - a date-range count of the lines through the statement's WHERE filter,
//     written with BETWEEN and as two comparisons joined by AND;
//   - the lines copied into an empty table of the same indexes by one
//     INSERT ... SELECT (this engine with its default commit interval and
//     no FLUSH), and by an INSERT ... VALUES prepared once and executed with
//     each line's values (both engines commit every 10,000 rows);
//   - an UPDATE of the price of the lines of 37 days (10 percent), found
//     through the date index (this engine with its default commit interval
//     and no FLUSH).
// The engine's statements are prepared once; each run installs the WHERE
// filters and the join filter anew and walks the joined rows. The SELECT
// benchmarks at the end execute whole statements (see there). SQLite runs
// with WAL and synchronous=OFF, its statements prepared once. Both sides
// have 256 MB of cache for keys and pages.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/key_image.h"
#include "engine/core/testing/field_definition.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/joined_rows.h"
#include "engine/sql/testing/result_rows.h"

namespace kormel {
namespace {

constexpr int32_t kLines = 1000000;
constexpr int32_t kHeaders = 100000;
constexpr int32_t kDay2020 = 737424;  // 2019-12-31
// Headers are dated through 2020 in number order: March is one month.
constexpr int32_t kMarchFirst = kDay2020 + 61;
constexpr int32_t kMarchLast = kDay2020 + 91;

int32_t HeaderDay(int32_t number) { return kDay2020 + 1 + (number - 1) * 366 / kHeaders; }

const char* const kJoinSql =
    "SELECT * FROM headers h INNER JOIN lines l ON h.TransNo = l.TransNo "
    "WHERE h.Day BETWEEN '2020-03-01' AND '2020-03-31'";
const char* const kCountSql =
    "SELECT * FROM lines WHERE Day BETWEEN '2020-03-01' AND '2020-03-31'";
const char* const kCountBoundsSql =
    "SELECT * FROM lines WHERE Day >= '2020-03-01' AND Day <= '2020-03-31'";

TIndexDefinition IndexOn(const std::string& name, std::vector<uint16_t> fieldNums,
                         const std::vector<TFieldDefinition>& fields) {
  TIndexDefinition index;
  index.IndexName = name;
  index.KeyFieldCount = static_cast<uint8_t>(fieldNums.size());
  uint16_t size = 4;
  for (size_t n = 0; n < fieldNums.size(); ++n) {
    index.KeyFields[n] = fieldNums[n];
    size = static_cast<uint16_t>(size + KeyFieldPartSize(fields[fieldNums[n] - 1u]));
  }
  index.KeySize = size;
  return index;
}

// ---- the engine ----

struct TEngineTables {
  TDataEngine engine;
  testing::TTempFolder folder;
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TQueryStatement> join;
  std::unique_ptr<TQueryStatement> count;
  std::unique_ptr<TQueryStatement> countBounds;

  void Create(const std::string& name, std::vector<TFieldDefinition> fields,
              std::vector<TIndexDefinition> indexes) {
    TTableSettings definition;
    definition.IndexPageSize = 4096;
    definition.BlobBlockSize = 512;
    uint16_t offset = static_cast<uint16_t>(kRecordHeaderSize);
    for (TFieldDefinition& field : fields) {
      field.Offset = offset;
      offset = static_cast<uint16_t>(offset + field.DataSize + 1);
    }
    definition.FieldDefinitions = fields;
    definition.SecondaryIndexCount = static_cast<int32_t>(indexes.size());
    indexes.insert(indexes.begin(), MakeAutoPrimaryIndexDefinition());
    definition.IndexDefinitions = indexes;
    TSharedTable* created = directory->CreateDataTable(name, false, definition);
    directory->CloseDataTable(created, true, {});
  }

  TEngineTables() {
    // The same cache budget on both sides (SQLite's cache_size below, 256 MB
    // for pages of every kind): 224 MB keep the keys in memory between runs,
    // 32 MB hold records. The record buffer count is raised with the byte cap
    // so that the bytes bind, not the default count of 8,192; the default
    // commit interval follows from the record cache (262,144 rows here).
    engine.MaxIndexBufferSize = 224 << 20;
    engine.MaxDataBufferSize = 32 << 20;
    engine.MaxIndexBufferCount = 1 << 20;
    engine.MaxDataBufferCount = 1 << 18;
    engine.Initialize("kormel.lck");
    engine.PopulateLocales();
    TDataTable::Install();
    TDataSession* session = engine.StartDataSession();
    directory = session->OpenDataDirectory(folder.Path(), folder.Path(), {});
    using testing::MakeField;
    std::vector<TFieldDefinition> lines = {
        MakeField(1, "TransNo", dtInteger, 0), MakeField(2, "LineNo", dtInteger, 0),
        MakeField(3, "PLU", dtString, 14),     MakeField(4, "Description", dtString, 30),
        MakeField(5, "Qty", dtFloat, 0),       MakeField(6, "Price", dtFloat, 0),
        MakeField(7, "Day", dtDate, 0)};
    Create("lines", lines,
           {IndexOn("ByKey", {1, 2}, lines), IndexOn("ByPLU", {3}, lines),
            IndexOn("ByDay", {7}, lines)});
    std::vector<TFieldDefinition> headers = {MakeField(1, "TransNo", dtInteger, 0),
                                             MakeField(2, "Customer", dtInteger, 0),
                                             MakeField(3, "Day", dtDate, 0)};
    Create("headers", headers, {IndexOn("ByDay", {3}, headers)});
    Fill();
    join = Prepare(kJoinSql);
    count = Prepare(kCountSql);
    countBounds = Prepare(kCountBoundsSql);
  }

  void Fill() {
    std::mt19937 rng(20261212);
    uint8_t v[8];
    {
      TDataCursor cursor(directory);
      cursor.SetTableName("headers");
      cursor.SetExclusive(true);
      cursor.OpenCursor();
      std::vector<uint8_t> image(cursor.RecordSize());
      for (int32_t n = 1; n <= kHeaders; ++n) {
        std::fill(image.begin(), image.end(), 0);
        PutLE32(v, static_cast<uint32_t>(n));
        cursor.PutField(1, image.data(), v, false, false);
        PutLE32(v, static_cast<uint32_t>(rng() % 5000));
        cursor.PutField(2, image.data(), v, false, false);
        PutLE32(v, static_cast<uint32_t>(HeaderDay(n)));
        cursor.PutField(3, image.data(), v, false, false);
        cursor.AppendRecord(image.data(), {.SetRecordHash = true});
      }
      cursor.FlushBuffers({.ForceFlush = true, .ForceDataHeader = true, .ForceIndexHeader = true});
      cursor.CloseCursor(false);
    }
    TDataCursor cursor(directory);
    cursor.SetTableName("lines");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    std::vector<uint8_t> image(cursor.RecordSize());
    for (int32_t n = 0; n < kLines; ++n) {
      const int32_t number = n / 10 + 1;
      std::fill(image.begin(), image.end(), 0);
      PutLE32(v, static_cast<uint32_t>(number));
      cursor.PutField(1, image.data(), v, false, false);
      PutLE32(v, static_cast<uint32_t>(n % 10 + 1));
      cursor.PutField(2, image.data(), v, false, false);
      const std::string plu = "P" + std::to_string(1000000 + rng() % 300000);
      cursor.PutField(3, image.data(), reinterpret_cast<const uint8_t*>(plu.c_str()), false,
                      false);
      const std::string text = "Item " + std::to_string(rng() % 5000);
      cursor.PutField(4, image.data(), reinterpret_cast<const uint8_t*>(text.c_str()), false,
                      false);
      const double qty = static_cast<double>(rng() % 100) / 10.0;
      const double price = static_cast<double>(rng() % 10000) / 100.0;
      std::memcpy(v, &qty, 8);
      cursor.PutField(5, image.data(), v, false, false);
      std::memcpy(v, &price, 8);
      cursor.PutField(6, image.data(), v, false, false);
      PutLE32(v, static_cast<uint32_t>(HeaderDay(number)));
      cursor.PutField(7, image.data(), v, false, false);
      cursor.AppendRecord(image.data(), {.SetRecordHash = true});
    }
    cursor.FlushBuffers({.ForceFlush = true, .ForceDataHeader = true, .ForceIndexHeader = true});
    cursor.CloseCursor(false);
  }

  std::unique_ptr<TQueryStatement> Prepare(const char* sql) {
    auto statement = std::make_unique<TQueryStatement>(directory);
    statement->PrepareStatement(sql, 1, 1);
    return statement;
  }
};

TEngineTables& Engine() {
  static TEngineTables tables;
  return tables;
}

// Installs the WHERE filters and walks the joined rows; answers the rows.
int64_t WalkRows(TDataQuery& q) {
  q.Run().Reset();
  q.DropSourceFilters();
  q.ApplyWhereConditions(/*OptimizedPass=*/true);
  if (q.Shape().JoinedResult) q.OptimizeJoinOrder();
  q.ApplyWhereConditions(/*OptimizedPass=*/false);
  int64_t rows = 0;
  for (bool more = q.FirstJoinedRow(); more; more = q.NextJoinedRow())
    if (q.EvaluateScanExpression() && q.EvaluateTempScanExpression()) ++rows;
  return rows;
}

// ---- SQLite ----

struct TSqliteTables {
  testing::TTempFolder folder;
  sqlite3* db = nullptr;
  sqlite3_stmt* join = nullptr;
  sqlite3_stmt* count = nullptr;
  sqlite3_stmt* countBounds = nullptr;

  TSqliteTables() {
    sqlite3_open((folder.Path() + "/bench.db").c_str(), &db);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA cache_size=-262144");
    Exec("CREATE TABLE headers (TransNo INTEGER, Customer INTEGER, Day INTEGER)");
    Exec("CREATE INDEX HByDay ON headers (Day)");
    Exec("CREATE TABLE lines (TransNo INTEGER, LineNo INTEGER, PLU TEXT, Description TEXT, "
         "Qty REAL, Price REAL, Day INTEGER)");
    Exec("CREATE INDEX ByKey ON lines (TransNo, LineNo)");
    Exec("CREATE INDEX ByPLU ON lines (PLU)");
    Exec("CREATE INDEX ByDay ON lines (Day)");
    Exec("BEGIN");
    std::mt19937 rng(20261212);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO headers VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (int32_t n = 1; n <= kHeaders; ++n) {
      sqlite3_bind_int(insert, 1, n);
      sqlite3_bind_int(insert, 2, static_cast<int>(rng() % 5000));
      sqlite3_bind_int(insert, 3, HeaderDay(n));
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_prepare_v2(db, "INSERT INTO lines VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &insert,
                       nullptr);
    for (int32_t n = 0; n < kLines; ++n) {
      const int32_t number = n / 10 + 1;
      const std::string plu = "P" + std::to_string(1000000 + rng() % 300000);
      const std::string text = "Item " + std::to_string(rng() % 5000);
      sqlite3_bind_int(insert, 1, number);
      sqlite3_bind_int(insert, 2, n % 10 + 1);
      sqlite3_bind_text(insert, 3, plu.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 5, static_cast<double>(rng() % 100) / 10.0);
      sqlite3_bind_double(insert, 6, static_cast<double>(rng() % 10000) / 100.0);
      sqlite3_bind_int(insert, 7, HeaderDay(number));
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    Exec("ANALYZE");
    const std::string range = std::to_string(kMarchFirst) + " AND " + std::to_string(kMarchLast);
    sqlite3_prepare_v2(db,
                       ("SELECT * FROM headers h JOIN lines l ON h.TransNo = l.TransNo "
                        "WHERE h.Day BETWEEN " + range).c_str(),
                       -1, &join, nullptr);
    sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM lines WHERE Day BETWEEN " + range).c_str(),
                       -1, &count, nullptr);
    sqlite3_prepare_v2(db,
                       ("SELECT COUNT(*) FROM lines WHERE Day >= " + std::to_string(kMarchFirst) +
                        " AND Day <= " + std::to_string(kMarchLast)).c_str(),
                       -1, &countBounds, nullptr);
  }
  ~TSqliteTables() {
    sqlite3_finalize(join);
    sqlite3_finalize(count);
    sqlite3_finalize(countBounds);
    sqlite3_close(db);
  }
  void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

TSqliteTables& Sqlite() {
  static TSqliteTables tables;
  return tables;
}

void BM_Engine_MonthOfHeadersJoinedToLines(benchmark::State& state) {
  TDataQuery& q = *Engine().join->DataQuery();
  int64_t rows = 0;
  for (auto _ : state) rows = WalkRows(q);
  state.counters["rows"] = static_cast<double>(rows);
}
void BM_Sqlite_MonthOfHeadersJoinedToLines(benchmark::State& state) {
  sqlite3_stmt* stmt = Sqlite().join;
  int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
    sqlite3_reset(stmt);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
// Installs the statement's WHERE filter anew each run and reads the count
// of its view.
void CountThroughWhere(benchmark::State& state, TQueryStatement& statement) {
  TDataQuery& q = *statement.DataQuery();
  int64_t rows = 0;
  for (auto _ : state) {
    q.DropSourceFilters();
    q.Run().Reset();
    q.ApplyWhereConditions(/*OptimizedPass=*/true);
    rows = q.MasterSourceTable()->FDataCursor->RecordCount();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
void SqliteCount(benchmark::State& state, sqlite3_stmt* stmt) {
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_step(stmt);
    rows = sqlite3_column_int64(stmt, 0);
    sqlite3_reset(stmt);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
void BM_Engine_CountDateRangeThroughWhere(benchmark::State& state) {
  CountThroughWhere(state, *Engine().count);
}
void BM_Sqlite_CountDateRangeThroughWhere(benchmark::State& state) {
  SqliteCount(state, Sqlite().count);
}
void BM_Engine_CountDateBoundsThroughWhere(benchmark::State& state) {
  CountThroughWhere(state, *Engine().countBounds);
}
void BM_Sqlite_CountDateBoundsThroughWhere(benchmark::State& state) {
  SqliteCount(state, Sqlite().countBounds);
}
BENCHMARK(BM_Engine_MonthOfHeadersJoinedToLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_MonthOfHeadersJoinedToLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_CountDateRangeThroughWhere)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite_CountDateRangeThroughWhere)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Engine_CountDateBoundsThroughWhere)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite_CountDateBoundsThroughWhere)->Unit(benchmark::kMicrosecond);

// ---- Data changes ----

constexpr int32_t kCopyBatch = 10000;
const char* const kCopyColumns =
    "(TransNo INTEGER, LineNo INTEGER, PLU VARCHAR(14), \"Description\" VARCHAR(30), Qty FLOAT, "
    "Price FLOAT, Day DATE)";
// 37 days of 366: a tenth of the lines.
const char* const kUpdateSql =
    "UPDATE lines SET Price = Price + 0.01 WHERE Day BETWEEN '2020-04-01' AND '2020-05-07'";
constexpr int32_t kAprilFirst = kDay2020 + 92;
constexpr int32_t kMaySeventh = kDay2020 + 128;

// Executes a prepared statement that takes no parameters; its rows affected.
int64_t ExecuteWithoutParameters(TQueryStatement& statement) {
  TDataCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
  return statement.RowsAffected();
}

void RunEngine(const std::string& sql) {
  TQueryStatement statement(Engine().directory);
  statement.PrepareStatement(sql.c_str(), 1, 1);
  ExecuteWithoutParameters(statement);
}

// The empty copy of lines with the same indexes.
void MakeEngineCopy() {
  static bool made = false;
  if (made) {
    RunEngine("EMPTY TABLE copy");
    return;
  }
  made = true;
  RunEngine(std::string("CREATE TABLE copy ") + kCopyColumns);
  RunEngine("CREATE INDEX ByKey ON copy (TransNo, LineNo)");
  RunEngine("CREATE INDEX ByPLU ON copy (PLU)");
  RunEngine("CREATE INDEX ByDay ON copy (Day)");
}

void BM_Engine_InsertValuesOfEveryLine(benchmark::State& state) {
  TDataDirectory* directory = Engine().directory;
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MakeEngineCopy();
    state.ResumeTiming();
    TQueryStatement insert(directory);
    insert.PrepareStatement("INSERT INTO copy VALUES (?, ?, ?, ?, ?, ?, ?)", 1, 1);
    TDataCursor lines(directory);
    lines.SetTableName("lines");
    lines.OpenCursor();
    // A record image is the parameter buffer: a flag byte and the value at
    // each field's offset.
    std::vector<TFieldDefinition*> descriptors;
    for (uint16_t n = 1; n <= lines.FieldCount(); ++n)
      descriptors.push_back(lines.GetFieldDefinitionByPos(n));
    std::vector<uint8_t> image(static_cast<size_t>(lines.RecordSize()));
    TDataCursor* result = nullptr;
    std::string plan;
    rows = 0;
    lines.SetToBegin();
    directory->StartTransaction(false, nullptr);
    while (lines.GetNextRecord(image.data()) == 0) {
      insert.ExecuteStatement(result, static_cast<uint16_t>(descriptors.size()), descriptors.data(),
                              lines.RecordSize(), image.data(), {}, plan);
      if (++rows % kCopyBatch == 0) {
        directory->CommitTransaction({});
        directory->StartTransaction(false, nullptr);
      }
    }
    directory->CommitTransaction({});
    lines.CloseCursor(false);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// The empty copy of lines in SQLite.
void MakeSqliteCopy(sqlite3* db) {
  static bool made = false;
  if (!made)
    sqlite3_exec(db,
                 (std::string("CREATE TABLE copy ") + kCopyColumns +
                  "; CREATE INDEX CByKey ON copy (TransNo, LineNo); CREATE INDEX CByPLU ON "
                  "copy (PLU); CREATE INDEX CByDay ON copy (Day)")
                     .c_str(),
                 nullptr, nullptr, nullptr);
  made = true;
  sqlite3_exec(db, "DELETE FROM copy", nullptr, nullptr, nullptr);
}

void BM_Sqlite_InsertValuesOfEveryLine(benchmark::State& state) {
  sqlite3* db = Sqlite().db;
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MakeSqliteCopy(db);
    state.ResumeTiming();
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM lines", -1, &select, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO copy VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
    rows = 0;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
      for (int c = 0; c < 7; ++c) sqlite3_bind_value(insert, c + 1, sqlite3_column_value(select, c));
      sqlite3_step(insert);
      sqlite3_reset(insert);
      if (++rows % kCopyBatch == 0) {
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(select);
    sqlite3_finalize(insert);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_Engine_InsertSelectOfEveryLine(benchmark::State& state) {
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MakeEngineCopy();
    TQueryStatement insert(Engine().directory);
    insert.PrepareStatement("INSERT INTO copy SELECT * FROM lines", 1, 1);
    state.ResumeTiming();
    rows = ExecuteWithoutParameters(insert);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_Sqlite_InsertSelectOfEveryLine(benchmark::State& state) {
  sqlite3* db = Sqlite().db;
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MakeSqliteCopy(db);
    state.ResumeTiming();
    sqlite3_exec(db, "INSERT INTO copy SELECT * FROM lines", nullptr, nullptr, nullptr);
    rows = sqlite3_changes(db);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_Engine_UpdatePriceOfTenPercentByDate(benchmark::State& state) {
  TQueryStatement update(Engine().directory);
  update.PrepareStatement(kUpdateSql, 1, 1);
  int64_t rows = 0;
  for (auto _ : state) rows = ExecuteWithoutParameters(update);
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_Sqlite_UpdatePriceOfTenPercentByDate(benchmark::State& state) {
  sqlite3* db = Sqlite().db;
  const std::string sql = "UPDATE lines SET Price = Price + 0.01 WHERE Day BETWEEN " +
                          std::to_string(kAprilFirst) + " AND " + std::to_string(kMaySeventh);
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &update, nullptr);
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_step(update);
    sqlite3_reset(update);
    rows = sqlite3_changes(db);
  }
  sqlite3_finalize(update);
  state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_Engine_InsertValuesOfEveryLine)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Sqlite_InsertValuesOfEveryLine)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Engine_InsertSelectOfEveryLine)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Sqlite_InsertSelectOfEveryLine)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Engine_UpdatePriceOfTenPercentByDate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_UpdatePriceOfTenPercentByDate)->Unit(benchmark::kMillisecond);

// ---- Whole SELECT statements, executed as a caller executes them ----
//   - a point select by key (two "?" prepared once, bound per execution),
//     live (the base cursor) and canned (a one-row result table);
//   - an indexed range count;
//   - SUM(Qty * Price) grouped by day over every line;
//   - a receipt's lines looked up by its number (one "?" prepared once,
//     bound per execution, 1,000,000 executions, canned);
//   - the month of headers joined to their lines, every row into a result.

const char* const kPointSql = "SELECT * FROM lines WHERE TransNo = ? AND LineNo = ?";
const char* const kRangeCountSql =
    "SELECT COUNT(*) FROM lines WHERE Day BETWEEN '2020-03-01' AND '2020-03-31'";
const char* const kGroupSql = "SELECT Day, SUM(Qty * Price) FROM lines GROUP BY Day";
const char* const kKeyLookupSql = "SELECT LineNo, Qty, Price FROM lines WHERE TransNo = ?";

struct TSelectStatements {
  std::unique_ptr<TQueryStatement> pointLive, pointCanned, rangeCount, grouped, joined, keyLookup;
  TSelectStatements() {
    TEngineTables& e = Engine();
    auto prepare = [&](const char* sql, bool live) {
      auto statement = std::make_unique<TQueryStatement>(e.directory);
      statement->SetWantLiveResult(live);
      statement->PrepareStatement(sql, 1, 1);
      return statement;
    };
    pointLive = prepare(kPointSql, true);
    pointCanned = prepare(kPointSql, false);
    rangeCount = prepare(kRangeCountSql, false);
    grouped = prepare(kGroupSql, false);
    joined = prepare(kJoinSql, false);
    keyLookup = prepare(kKeyLookupSql, false);
  }
};

TSelectStatements& Selects() {
  static TSelectStatements statements;
  return statements;
}

using testing::ReadEveryRow;

// Executes with the two integer parameters (none when both are 0) and
// reads every row of the result; answers the rows read.
int64_t ExecuteAndRead(TQueryStatement& statement, int32_t a, int32_t b) {
  return ReadEveryRow(*testing::ExecuteWithIntegers(
      statement, a != 0 ? std::vector<int32_t>{a, b} : std::vector<int32_t>{}));
}

// Executes with one integer parameter and reads every row of the result;
// answers the rows read.
int64_t ExecuteWithKeyAndRead(TQueryStatement& statement, int32_t key) {
  return ReadEveryRow(*testing::ExecuteWithIntegers(statement, {key}));
}

// state.range(0) executions per iteration: 100,000 for the goal; fewer
// where a single execution is too slow to repeat that often here.
void PointSelect(benchmark::State& state, TQueryStatement& statement) {
  std::mt19937 rng(7);
  int64_t rows = 0;
  for (auto _ : state) {
    for (int64_t n = 0; n < state.range(0); ++n) {
      const auto number = static_cast<int32_t>(rng() % kHeaders) + 1;
      rows += ExecuteAndRead(statement, number, static_cast<int32_t>(rng() % 10) + 1);
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
}
void BM_Engine_PointSelectLive100k(benchmark::State& state) {
  PointSelect(state, *Selects().pointLive);
}
void BM_Engine_PointSelectCanned100k(benchmark::State& state) {
  PointSelect(state, *Selects().pointCanned);
}
void BM_Sqlite_PointSelect100k(benchmark::State& state) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(Sqlite().db, "SELECT * FROM lines WHERE TransNo = ? AND LineNo = ?", -1,
                     &stmt, nullptr);
  std::mt19937 rng(7);
  int64_t rows = 0;
  for (auto _ : state) {
    for (int64_t n = 0; n < state.range(0); ++n) {
      sqlite3_bind_int(stmt, 1, static_cast<int>(rng() % kHeaders) + 1);
      sqlite3_bind_int(stmt, 2, static_cast<int>(rng() % 10) + 1);
      while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
      sqlite3_reset(stmt);
    }
  }
  sqlite3_finalize(stmt);
  state.counters["rows"] = static_cast<double>(rows);
}
void BM_Engine_IndexedRangeCount(benchmark::State& state) {
  TQueryStatement& statement = *Selects().rangeCount;
  for (auto _ : state) ExecuteAndRead(statement, 0, 0);
  TDataCursor& result = *statement.DataQuery()->FResultTable;
  std::vector<uint8_t> row(result.RecordSize());
  uint8_t count[4] = {};
  bool blank = false;
  result.SetToBegin();
  if (result.GetNextRecord(row.data()) == 0) result.GetField(1, row.data(), count, blank);
  state.counters["count"] = static_cast<double>(GetLE32(count));
}
void BM_Engine_SumGroupedByDay(benchmark::State& state) {
  TQueryStatement& statement = *Selects().grouped;
  int64_t rows = 0;
  for (auto _ : state) rows = ExecuteAndRead(statement, 0, 0);
  state.counters["rows"] = static_cast<double>(rows);
}
// Prepares sql once and steps every row of it in each run.
void StepSqliteRows(benchmark::State& state, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(Sqlite().db, sql.c_str(), -1, &stmt, nullptr);
  int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  state.counters["rows"] = static_cast<double>(rows);
}
void BM_Sqlite_SumGroupedByDay(benchmark::State& state) {
  StepSqliteRows(state, "SELECT Day, SUM(Qty * Price) FROM lines GROUP BY Day");
}
void BM_Engine_JoinedRowsIntoResult(benchmark::State& state) {
  TQueryStatement& statement = *Selects().joined;
  int64_t rows = 0;
  for (auto _ : state) rows = ExecuteAndRead(statement, 0, 0);
  state.counters["rows"] = static_cast<double>(rows);
}
// The same join stepped row by row (SQLite has no result table to fill).
void BM_Sqlite_JoinedRowsIntoResult(benchmark::State& state) {
  StepSqliteRows(state, "SELECT * FROM headers h JOIN lines l ON h.TransNo = l.TransNo "
                        "WHERE h.Day BETWEEN " + std::to_string(kMarchFirst) + " AND " +
                        std::to_string(kMarchLast));
}
// state.range(0) look-ups of a receipt's lines by a random receipt number.
void BM_Engine_KeyLookupPrepared(benchmark::State& state) {
  TQueryStatement& statement = *Selects().keyLookup;
  std::mt19937 rng(11);
  int64_t rows = 0;
  for (auto _ : state)
    for (int64_t n = 0; n < state.range(0); ++n)
      rows += ExecuteWithKeyAndRead(statement, static_cast<int32_t>(rng() % kHeaders) + 1);
  state.counters["rows"] = static_cast<double>(rows);
}
void BM_Sqlite_KeyLookupPrepared(benchmark::State& state) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(Sqlite().db, "SELECT LineNo, Qty, Price FROM lines WHERE TransNo = ?", -1,
                     &stmt, nullptr);
  std::mt19937 rng(11);
  int64_t rows = 0;
  for (auto _ : state) {
    for (int64_t n = 0; n < state.range(0); ++n) {
      sqlite3_bind_int(stmt, 1, static_cast<int>(rng() % kHeaders) + 1);
      while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
      sqlite3_reset(stmt);
    }
  }
  sqlite3_finalize(stmt);
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_Engine_PointSelectLive100k)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(100000)->Arg(200);
BENCHMARK(BM_Engine_PointSelectCanned100k)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(100000)->Arg(200);
BENCHMARK(BM_Sqlite_PointSelect100k)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(100000);
BENCHMARK(BM_Engine_KeyLookupPrepared)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1000000)->Arg(1000);
BENCHMARK(BM_Sqlite_KeyLookupPrepared)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1000000);
BENCHMARK(BM_Engine_IndexedRangeCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Engine_SumGroupedByDay)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Sqlite_SumGroupedByDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_JoinedRowsIntoResult)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_JoinedRowsIntoResult)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kormel
