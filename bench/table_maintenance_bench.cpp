// Table maintenance beside SQLite on the same records (Name String(20),
// Qty Integer; KORMEL_BENCH_RECORDS, default 1,000,000): adding a secondary
// index over the records (CREATE INDEX), verifying the table (PRAGMA
// integrity_check), repairing it with every index rebuilt, and optimizing
// it (VACUUM). Each side's table is filled once, outside the timings; the
// benchmarks run once each, in the order listed. After optimize and VACUUM
// each side's files are counted in bytes per record (SQLite's table and
// index apart where its dbstat table is there).
//
// Both sides get the same cache budget (KORMEL_BENCH_CACHE_MB, default 8):
// the engine's records, index pages and BLOB blocks share it, SQLite's
// cache_size is the whole. Durability: the engine flushes nothing to disk
// by force; SQLite runs WAL with synchronous=OFF. The engine's sorted index
// builds keep up to their 64 MB of keys in memory before spilling runs, as
// SQLite's sorter keeps its own working memory beside the cache.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/testing/temp_folder.h"
#include "engine//core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/core/testing/field_definition.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/index_management.h"
#include "engine/cursor/table_copy.h"
#include "engine/cursor/table_create.h"
#include "engine/cursor/table_verify.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

int32_t Records() {
  const char* text = std::getenv("KORMEL_BENCH_RECORDS");
  return text != nullptr ? std::max(1, std::atoi(text)) : 1000000;
}

int32_t CacheMb() {
  const char* text = std::getenv("KORMEL_BENCH_CACHE_MB");
  return text != nullptr ? std::max(1, std::atoi(text)) : 8;
}
// Records a quarter, BLOB blocks 1/16, index pages the rest.
int32_t RecordCacheBytes() { return CacheMb() << 18; }
int32_t BlobCacheBytes() { return CacheMb() << 16; }
int32_t IndexCacheBytes() { return (CacheMb() << 20) - RecordCacheBytes() - BlobCacheBytes(); }

// The configuration, printed with the results.
const bool kConfigurationNoted = [] {
  benchmark::AddCustomContext("records", std::to_string(Records()));
  benchmark::AddCustomContext(
      "cache budget per side",
      std::to_string(CacheMb()) + " MB (engine: records " +
          std::to_string(RecordCacheBytes() >> 10) + " KB, index pages " +
          std::to_string(IndexCacheBytes() >> 10) + " KB, BLOB blocks " +
          std::to_string(BlobCacheBytes() >> 10) + " KB; SQLite cache_size=-" +
          std::to_string(CacheMb() * 1024) + ")");
  benchmark::AddCustomContext("durability",
                              "engine: exclusive, no forced flush; SQLite: journal_mode=WAL, "
                              "synchronous=OFF");
  benchmark::AddCustomContext("table", "Name String(20), Qty Integer; engine 4 KB index pages");
  benchmark::AddCustomContext("sqlite", sqlite3_libversion());
  return true;
}();

std::string NameOf(uint32_t n) { return "N" + std::to_string(n * 2654435761u % 1000003u); }

// Made before, and so removed after, both sides.
struct TBenchFolder {
  testing::TTempFolder Temp;
  std::filesystem::path Path = Temp.Folder();
};

const std::filesystem::path& BenchPath() {
  static const TBenchFolder folder;
  return folder.Path;
}

// ---- the engine ----

struct TEngineSide {
  TDataEngine Engine;
  TDataSession* Session = nullptr;
  TDataDirectory* Directory = nullptr;

  TEngineSide() {
    std::filesystem::create_directories(BenchPath());
    // The counts are raised so that the bytes bind.
    Engine.MaxDataBufferSize = RecordCacheBytes();
    Engine.MaxIndexBufferSize = IndexCacheBytes();
    Engine.MaxBlobBufferSize = BlobCacheBytes();
    Engine.MaxDataBufferCount = 1 << 22;
    Engine.MaxIndexBufferCount = 1 << 22;
    Engine.MaxBlobBufferCount = 1 << 22;
    Engine.Initialize("kormel.lck");
    TDataTable::Install();
    Session = Engine.StartDataSession();
    Directory =
        Session->OpenDataDirectory("Bench", BenchPath().string() + "/", {.CompareNames = true});
    using testing::MakeField;
    std::vector<TFieldDefinition> fields = {MakeField(1, "Name", dtString, 20),
                                            MakeField(2, "Qty", dtInteger, 0)};
    std::vector<TIndexDefinition> indexes(kIndexSlotCount);
    TDataCursor creator(Directory);
    creator.SetTableName("items");
    creator.SetExclusive(true);
    TTableSettings settings;
    settings.IndexPageSize = 4096;
    settings.BlobBlockSize = 512;
    settings.LastAutoIncID = 0;
    settings.FieldDefinitions = fields;
    settings.IndexDefinitions = indexes;
    CreateTable(creator, settings, /*Overwrite=*/true, /*OpenAfterCreate=*/false);
    // An exclusive cursor writes at its close: the fill is not the subject.
    TDataCursor cursor(Directory);
    cursor.SetTableName("items");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    std::vector<uint8_t> record(cursor.RecordSize());
    const int32_t count = Records();
    for (int32_t n = 0; n < count; ++n) {
      cursor.InitRecord(record.data());
      const std::string name = NameOf(static_cast<uint32_t>(n));
      std::vector<uint8_t> text(21, 0);
      std::copy(name.begin(), name.end(), text.begin());
      cursor.PutField(1, record.data(), text.data(), false, false);
      uint8_t qty[4];
      PutLE32(qty, n % 1000);
      cursor.PutField(2, record.data(), qty, false, false);
      cursor.AppendRecord(record.data(), {.SetRecordHash = true});
    }
    cursor.CloseCursor(false);
  }

  std::unique_ptr<TDataCursor> Closed() {
    auto cursor = std::make_unique<TDataCursor>(Directory);
    cursor->SetTableName("items");
    cursor->SetExclusive(true);
    return cursor;
  }
};

TEngineSide& Engine() {
  static TEngineSide side;
  return side;
}

// ---- SQLite ----

struct TSqliteSide {
  sqlite3* Db = nullptr;
  TSqliteSide() {
    std::filesystem::create_directories(BenchPath());
    sqlite3_open((BenchPath() / "items.db").string().c_str(), &Db);
    Exec(("PRAGMA cache_size=-" + std::to_string(CacheMb() * 1024) + ";").c_str());
    Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
         "CREATE TABLE items(Name TEXT, Qty INTEGER);");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO items VALUES(?, ?)", -1, &insert, nullptr);
    for (int32_t n = 0; n < Records(); ++n) {
      const std::string name = NameOf(static_cast<uint32_t>(n));
      sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 2, n % 1000);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  void Exec(const char* sql) { sqlite3_exec(Db, sql, nullptr, nullptr, nullptr); }
};

TSqliteSide& Sqlite() {
  static TSqliteSide side;
  return side;
}

// ---- benchmarks ----

void BM_EngineAddSecondaryIndex(benchmark::State& state) {
  TEngineSide& side = Engine();
  for (auto _ : state) {
    auto cursor = side.Closed();
    cursor->OpenCursor();
    TIndexDefinition index;
    index.IndexName = "ByName";
    index.KeyFieldCount = 1;
    index.KeyFields[0] = 1;
    AddSecondaryIndex(*cursor, index, {});
    cursor->CloseCursor(false);
  }
}
BENCHMARK(BM_EngineAddSecondaryIndex)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SqliteCreateIndex(benchmark::State& state) {
  TSqliteSide& side = Sqlite();
  for (auto _ : state) side.Exec("CREATE INDEX ByName ON items(Name)");
}
BENCHMARK(BM_SqliteCreateIndex)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EngineVerify(benchmark::State& state) {
  TEngineSide& side = Engine();
  for (auto _ : state) {
    auto cursor = side.Closed();
    if (!RepairTable(*cursor, {.VerifyOnly = true}))
      state.SkipWithError("the table did not verify");
  }
}
BENCHMARK(BM_EngineVerify)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SqliteIntegrityCheck(benchmark::State& state) {
  TSqliteSide& side = Sqlite();
  for (auto _ : state) side.Exec("PRAGMA integrity_check");
}
BENCHMARK(BM_SqliteIntegrityCheck)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EngineRepairRebuildingIndexes(benchmark::State& state) {
  TEngineSide& side = Engine();
  for (auto _ : state) {
    auto cursor = side.Closed();
    RepairTable(*cursor, {.ForceIndexRebuild = true});
  }
}
BENCHMARK(BM_EngineRepairRebuildingIndexes)->Iterations(1)->Unit(benchmark::kMillisecond);

// Bytes per record of a file in the bench folder (0 when there is none).
double FileBytesPerRecord(const std::string& Name) {
  std::error_code error;
  const auto size = std::filesystem::file_size(BenchPath() / Name, error);
  return error ? 0.0 : static_cast<double>(size) / Records();
}

void BM_EngineOptimize(benchmark::State& state) {
  TEngineSide& side = Engine();
  for (auto _ : state) OptimizeTable(*side.Closed(), "", true, false);
  // What the optimized table's files hold per record.
  const double data = FileBytesPerRecord("items.dat");
  const double index = FileBytesPerRecord("items.idx");
  state.counters["data_B_per_row"] = data;
  state.counters["index_B_per_row"] = index;
  state.counters["file_B_per_row"] = data + index + FileBytesPerRecord("items.blb");
}
BENCHMARK(BM_EngineOptimize)->Iterations(1)->Unit(benchmark::kMillisecond);

// One integer a statement answers (0 when it fails).
int64_t SqliteNumber(sqlite3* Db, const char* Sql) {
  sqlite3_stmt* statement = nullptr;
  int64_t value = 0;
  if (sqlite3_prepare_v2(Db, Sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    value = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return value;
}

void BM_SqliteVacuum(benchmark::State& state) {
  TSqliteSide& side = Sqlite();
  for (auto _ : state) side.Exec("VACUUM");
  // The database's pages per record (the write-ahead log keeps some of them
  // until a checkpoint: the pages the database holds, not the file's size),
  // and the table's and its index's share where SQLite can tell them.
  const double records = Records();
  const int64_t pages = SqliteNumber(side.Db, "PRAGMA page_count");
  const int64_t page_size = SqliteNumber(side.Db, "PRAGMA page_size");
  state.counters["file_B_per_row"] = static_cast<double>(pages * page_size) / records;
  state.counters["table_B_per_row"] =
      SqliteNumber(side.Db, "SELECT SUM(pgsize) FROM dbstat WHERE name = 'items'") / records;
  state.counters["index_B_per_row"] =
      SqliteNumber(side.Db, "SELECT SUM(pgsize) FROM dbstat WHERE name = 'ByName'") / records;
}
BENCHMARK(BM_SqliteVacuum)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kormel
