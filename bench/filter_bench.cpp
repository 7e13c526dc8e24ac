// Filters on 1,000,000 receipt lines beside SQLite on the same rows:
// a count on an indexed range (the last quarter of the year's dates), on an
// indexed equality (one PLU, a few lines), on an unindexed condition (a
// full scan of every record), and navigating the range's filtered view from
// the first record to the last. The engine's counts add, activate and drop
// a filter (parse, verify, optimize, bitmap, count); SQLite's prepare and
// step SELECT COUNT(*). A point query's cost: the equality's view built
// and its first record read. Beside them: counting the bits of a ready bitmap of
// the range's records, and the range's count from the index's subtree
// counts alone.
//
// Rows: transaction number, line number, PLU text (14), description (30),
// quantity, price (floats) and date; indexes on the date and on the PLU in
// both. Each side has the same cache budget, 256 MB (the engine: 64 MB of
// index pages and 192 MB of records; SQLite's cache_size the whole), and
// holds its file alone: the engine's table is opened exclusively (posts stay
// in its cache), SQLite's connection runs with locking_mode=EXCLUSIVE. SQLite
// runs with synchronous=OFF, its rows inserted in one transaction; the
// engine's posts are flushed once at the end. The configuration is printed
// with the results.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/testing/field_definition.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/cursor/data_cursor.h"
#include "engine/core/key_image.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

constexpr int32_t kRows = 1000000;
constexpr int32_t kPlus = 300000;
// Day number of 2019-12-31 (day 1 is 1 January of year 1).
constexpr int32_t kDay2020 = 737424;
const char* const kRangeText = "Day >= '2020-10-02'";
const char* const kRangeSql = "Day >= 737700";
const char* const kEqualText = "PLU = 'P0012345'";
const char* const kEqualSql = "PLU = 'P0012345'";
const char* const kScanText = "Qty > 9";
const char* const kScanSql = "Qty > 9";

struct TRow {
  int32_t TransNo, LineNo, Day;
  std::string PLU, Description;
  double Qty, Price;
};

TRow MakeRow(int32_t n, std::mt19937& rng) {
  char plu[16];
  std::snprintf(plu, sizeof plu, "P%07u", static_cast<unsigned>(rng() % kPlus));
  TRow row{n / 4 + 1, n % 4 + 1, kDay2020 + 1 + static_cast<int32_t>(rng() % 366), plu,
           "Item " + std::to_string(rng() % 5000), static_cast<double>(rng() % 100) / 10.0,
           static_cast<double>(rng() % 10000) / 100.0};
  return row;
}

// ---- the engine ----

TIndexDefinition IndexOn(const std::string& name, uint16_t field_num,
                         const std::vector<TFieldDefinition>& fields) {
  TIndexDefinition index;
  index.IndexName = name;
  index.KeyFieldCount = 1;
  index.KeyFields[0] = field_num;
  index.KeySize = static_cast<uint16_t>(4 + KeyFieldPartSize(fields[field_num - 1u]));
  return index;
}

struct TEngineTable {
  TDataEngine engine;
  testing::TTempFolder folder;
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TDataCursor> cursor;

  TEngineTable() {
    // The budget SQLite's cache has, split between keys and records; the
    // counts are raised so that the bytes bind.
    engine.MaxIndexBufferSize = 64 << 20;
    engine.MaxIndexBufferCount = 1 << 22;
    engine.MaxDataBufferSize = 192 << 20;
    engine.MaxDataBufferCount = 1 << 22;
    engine.Initialize("kormel.lck");
    TDataTable::Install();
    TDataSession* session = engine.StartDataSession();
    directory = session->OpenDataDirectory("Bench", folder.Path(), {.CompareNames = true});
    std::vector<TFieldDefinition> fields = {
        testing::MakeField(1, "TransNo", dtInteger, 0), testing::MakeField(2, "LineNo", dtSmallInt, 0),
        testing::MakeField(3, "PLU", dtString, 14),     testing::MakeField(4, "Description", dtString, 30),
        testing::MakeField(5, "Qty", dtFloat, 0),       testing::MakeField(6, "Price", dtFloat, 0),
        testing::MakeField(7, "Day", dtDate, 0)};
    TTableSettings definition;
    definition.IndexPageSize = 4096;
    definition.BlobBlockSize = 512;
    uint16_t offset = static_cast<uint16_t>(kRecordHeaderSize);
    for (TFieldDefinition& field : fields) {
      field.Offset = offset;
      offset = static_cast<uint16_t>(offset + field.DataSize + 1);
    }
    definition.FieldDefinitions = fields;
    definition.IndexDefinitions = {MakeAutoPrimaryIndexDefinition(), IndexOn("ByDay", 7, fields),
                                   IndexOn("ByPLU", 3, fields)};
    definition.SecondaryIndexCount = 2;
    TSharedTable* created = directory->CreateDataTable("lines", false, definition);
    directory->CloseDataTable(created, true, {});
    cursor = std::make_unique<TDataCursor>(directory);
    cursor->SetTableName("lines");
    cursor->SetExclusive(true);
    cursor->OpenCursor();
    std::mt19937 rng(20261212);
    std::vector<uint8_t> image(cursor->RecordSize());
    uint8_t v[8];
    for (int32_t n = 0; n < kRows; ++n) {
      const TRow row = MakeRow(n, rng);
      std::fill(image.begin(), image.end(), 0);
      PutLE32(v, static_cast<uint32_t>(row.TransNo));
      cursor->PutField(1, image.data(), v, false, false);
      PutLE16(v, static_cast<uint16_t>(row.LineNo));
      cursor->PutField(2, image.data(), v, false, false);
      cursor->PutField(3, image.data(), reinterpret_cast<const uint8_t*>(row.PLU.c_str()), false,
                       false);
      cursor->PutField(4, image.data(),
                       reinterpret_cast<const uint8_t*>(row.Description.c_str()), false, false);
      std::memcpy(v, &row.Qty, 8);
      cursor->PutField(5, image.data(), v, false, false);
      std::memcpy(v, &row.Price, 8);
      cursor->PutField(6, image.data(), v, false, false);
      PutLE32(v, static_cast<uint32_t>(row.Day));
      cursor->PutField(7, image.data(), v, false, false);
      cursor->AppendRecord(image.data(), {.SetRecordHash = true});
    }
    cursor->FlushBuffers({.ForceFlush = true, .ForceDataHeader = true, .ForceIndexHeader = true});
  }

  int32_t Count(const char* text) {
    TFilter* filter = nullptr;
    cursor->AddFilter(0, text, nullptr, nullptr, {.CalculateCosts = true}, filter);
    cursor->ActivateFilter(filter);
    const int32_t count = cursor->RecordCount();
    cursor->DropFilter(filter);
    return count;
  }
};

const bool kConfigurationNoted = [] {
  benchmark::AddCustomContext("cache budget per side",
                              "256 MB (engine: index pages 64 MB, records 192 MB; SQLite "
                              "cache_size=-262144)");
  benchmark::AddCustomContext("locking",
                              "engine: exclusive cursor; SQLite: locking_mode=EXCLUSIVE");
  benchmark::AddCustomContext("durability", "engine: one flush after the posts; SQLite: "
                                            "synchronous=OFF, rows in one transaction");
  return true;
}();

TEngineTable& Engine() {
  static TEngineTable table;
  return table;
}

// ---- SQLite ----

struct TSqliteTable {
  testing::TTempFolder folder;
  sqlite3* db = nullptr;

  TSqliteTable() {
    sqlite3_open((folder.Path() + "/lines.db").c_str(), &db);
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA locking_mode=EXCLUSIVE");
    Exec("PRAGMA cache_size=-262144");
    Exec("CREATE TABLE lines (TransNo INTEGER, LineNo INTEGER, PLU TEXT, Description TEXT, "
         "Qty REAL, Price REAL, Day INTEGER)");
    Exec("CREATE INDEX ByDay ON lines (Day)");
    Exec("CREATE INDEX ByPLU ON lines (PLU)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO lines VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &insert,
                       nullptr);
    std::mt19937 rng(20261212);
    for (int32_t n = 0; n < kRows; ++n) {
      const TRow row = MakeRow(n, rng);
      sqlite3_bind_int(insert, 1, row.TransNo);
      sqlite3_bind_int(insert, 2, row.LineNo);
      sqlite3_bind_text(insert, 3, row.PLU.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, row.Description.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 5, row.Qty);
      sqlite3_bind_double(insert, 6, row.Price);
      sqlite3_bind_int(insert, 7, row.Day);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  ~TSqliteTable() { sqlite3_close(db); }
  void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

  int64_t Count(const char* where) {
    const std::string sql = std::string("SELECT COUNT(*) FROM lines WHERE ") + where;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    sqlite3_step(stmt);
    const int64_t count = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return count;
  }
};

TSqliteTable& Sqlite() {
  static TSqliteTable table;
  return table;
}

// ---- counts ----

void EngineCount(benchmark::State& state, const char* text) {
  TEngineTable& t = Engine();
  int32_t count = 0;
  for (auto _ : state) count = t.Count(text);
  state.counters["rows"] = count;
}
void SqliteCount(benchmark::State& state, const char* where) {
  TSqliteTable& t = Sqlite();
  int64_t count = 0;
  for (auto _ : state) count = t.Count(where);
  state.counters["rows"] = static_cast<double>(count);
}

void BM_Engine_CountIndexedRange(benchmark::State& state) { EngineCount(state, kRangeText); }
void BM_Sqlite_CountIndexedRange(benchmark::State& state) { SqliteCount(state, kRangeSql); }
void BM_Engine_CountIndexedEquality(benchmark::State& state) { EngineCount(state, kEqualText); }
void BM_Sqlite_CountIndexedEquality(benchmark::State& state) { SqliteCount(state, kEqualSql); }
void BM_Engine_CountUnindexed(benchmark::State& state) { EngineCount(state, kScanText); }
void BM_Sqlite_CountUnindexed(benchmark::State& state) { SqliteCount(state, kScanSql); }
BENCHMARK(BM_Engine_CountIndexedRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_CountIndexedRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_CountIndexedEquality)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite_CountIndexedEquality)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Engine_CountUnindexed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_CountUnindexed)->Unit(benchmark::kMillisecond);

// The equality's view built and its first record read, as a point query
// does: the bitmap, the key list of a small view and the record.
void BM_Engine_FirstOfIndexedEquality(benchmark::State& state) {
  TEngineTable& t = Engine();
  std::vector<uint8_t> image(t.cursor->RecordSize());
  for (auto _ : state) {
    TFilter* filter = nullptr;
    t.cursor->AddFilter(0, kEqualText, nullptr, nullptr, {.CalculateCosts = true}, filter);
    t.cursor->ActivateFilter(filter);
    t.cursor->SetToBegin();
    benchmark::DoNotOptimize(t.cursor->GetNextRecord(image.data()));
    t.cursor->DropFilter(filter);
  }
}
BENCHMARK(BM_Engine_FirstOfIndexedEquality)->Unit(benchmark::kMicrosecond);

// The range's view built whole (bitmap from the index's leaves, combined
// and counted), as a view that is navigated, or a join's per outer row.
void BM_Engine_BuildRangeView(benchmark::State& state) {
  TEngineTable& t = Engine();
  TFilter* filter = nullptr;
  t.cursor->AddFilter(0, kRangeText, nullptr, nullptr, {.CalculateCosts = true}, filter);
  for (auto _ : state) {
    t.cursor->ActivateFilter(filter);
    t.cursor->SettleUnderReadAccess();
  }
  t.cursor->DropFilter(filter);
}
BENCHMARK(BM_Engine_BuildRangeView)->Unit(benchmark::kMicrosecond);

// The range's records counted from a bitmap already built.
void BM_Engine_CountReadyBitmap(benchmark::State& state) {
  TEngineTable& t = Engine();
  TFilter* filter = nullptr;
  t.cursor->AddFilter(0, kRangeText, nullptr, nullptr, {.CalculateCosts = true}, filter);
  t.cursor->ActivateFilter(filter);
  // A count-only activation leaves the bitmap to the first navigation.
  t.cursor->SettleUnderReadAccess();
  uint32_t count = 0;
  for (auto _ : state) count = t.cursor->FilterBitmap().GetTotalBitsSet();
  t.cursor->DropFilter(filter);
  state.counters["rows"] = count;
}
BENCHMARK(BM_Engine_CountReadyBitmap)->Unit(benchmark::kMicrosecond);

// The range's keys counted from the index's subtree counts (the optimizer's
// estimate, exact for one indexed condition).
void BM_Engine_CountByKeyStatistics(benchmark::State& state) {
  TEngineTable& t = Engine();
  TFilter* filter = nullptr;
  t.cursor->AddFilter(0, kRangeText, nullptr, nullptr, {.CalculateCosts = true}, filter);
  int32_t count = 0;
  for (auto _ : state) {
    t.cursor->GetExpressionOptimizeLevel(filter->FilterTokens, /*CalculateCosts=*/true);
    count = filter->FilterTokens->OptimizeCount;
  }
  t.cursor->DropFilter(filter);
  state.counters["rows"] = count;
}
BENCHMARK(BM_Engine_CountByKeyStatistics)->Unit(benchmark::kMicrosecond);

// ---- navigating the range's view ----

void BM_Engine_NavigateRange(benchmark::State& state) {
  TEngineTable& t = Engine();
  TFilter* filter = nullptr;
  t.cursor->AddFilter(0, kRangeText, nullptr, nullptr, {.CalculateCosts = true}, filter);
  t.cursor->ActivateFilter(filter);
  std::vector<uint8_t> image(t.cursor->RecordSize());
  int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    t.cursor->SetToBegin();
    while (t.cursor->GetNextRecord(image.data()) == 0) ++rows;
  }
  t.cursor->DropFilter(filter);
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_Engine_NavigateRange)->Unit(benchmark::kMillisecond);

void BM_Sqlite_NavigateRange(benchmark::State& state) {
  TSqliteTable& t = Sqlite();
  int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(t.db, (std::string("SELECT * FROM lines WHERE ") + kRangeSql).c_str(), -1,
                       &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
      ++rows;
    }
    sqlite3_finalize(stmt);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_Sqlite_NavigateRange)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kormel
