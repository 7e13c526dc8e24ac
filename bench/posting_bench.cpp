// Appending receipt-detail records through the cursor's posting beside
// SQLite: transaction number, line number, PLU text, description, quantity,
// price and date, with two secondary indexes (transaction and line; PLU).
//
//  - Each post alone: the engine writes every post to the operating system
//    before it returns (a shared cursor: write lock, record lock, flush);
//    SQLite in WAL mode with synchronous=OFF, one autocommit INSERT each.
//  - All in one transaction: the folder's transaction on the engine side,
//    BEGIN ... COMMIT on SQLite's.
//  - The engine's two again without the table's journal, for its cost.
//  - Lookups: KORMEL_BENCH_RECORDS random record IDs (a fixed seed) looked
//    up one call at a time, each alone: the engine's Find on the primary
//    index (the record ID) against SQLite's prepared SELECT by rowid, every
//    field of the row read on both sides. The table is filled in one
//    transaction before the timing starts.
//
// Records: KORMEL_BENCH_RECORDS (default 1,000,000). Cache budget of each
// side: KORMEL_BENCH_CACHE_MB (default 64): the engine's record cache three
// quarters and its index cache one quarter of it (BLOB cache 1 MB; the
// tables have no BLOB field), SQLite's cache_size the whole. Durability on
// both sides: nothing forced to the disk (the engine posts through the
// operating system without FLUSH; SQLite journal_mode=WAL,
// synchronous=OFF). Each benchmark runs once on a new table; counters give
// records per second, the files' sizes, SQLite's memory high-water mark and
// the process's peak resident size so far.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/core/testing/temp_folder.h"
#include "engine//core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/core/testing/field_definition.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_create.h"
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
  return text != nullptr ? std::max(1, std::atoi(text)) : 64;
}
int32_t RecordCacheBytes() {
  return static_cast<int32_t>(std::min<int64_t>(int64_t{CacheMb()} * 3 * (1 << 18), INT32_MAX));
}
int32_t IndexCacheBytes() {
  return static_cast<int32_t>(
      std::min<int64_t>(int64_t{CacheMb()} * (1 << 20) - RecordCacheBytes(), INT32_MAX));
}

// The configuration, printed with the results.
const bool kConfigurationNoted = [] {
  benchmark::AddCustomContext("records", std::to_string(Records()));
  benchmark::AddCustomContext(
      "cache budget per side",
      std::to_string(CacheMb()) + " MB (engine: records " +
          std::to_string(RecordCacheBytes() >> 10) + " KB, index pages " +
          std::to_string(IndexCacheBytes() >> 10) + " KB; SQLite cache_size=-" +
          std::to_string(CacheMb() * 1024) + ")");
  benchmark::AddCustomContext("durability",
                              "engine: no FLUSH; SQLite: journal_mode=WAL, synchronous=OFF");
  benchmark::AddCustomContext("sqlite", sqlite3_libversion());
  return true;
}();

// One receipt line; the same sequence for both engines.
struct TLine {
  int32_t Trans;
  int16_t Line;
  char Plu[14];
  const char* Description;
  double Quantity;
  double Price;
  int32_t Day;
};

class TLines {
 public:
  TLines() : rng_(20261212) {}
  TLine Next(int32_t n) {
    static const char* const kWords[] = {"Milk 1L",        "Bread white",    "Coffee beans 500g",
                                         "Apples loose",   "Butter 250g",    "Cheddar slices",
                                         "Orange juice",   "Pasta fusilli",  "Tomato passata",
                                         "Dish soap lemon"};
    TLine line{};
    line.Trans = n / 5 + 1;
    line.Line = static_cast<int16_t>(n % 5 + 1);
    for (int k = 0; k < 13; ++k) line.Plu[k] = static_cast<char>('0' + rng_() % 10);
    line.Description = kWords[rng_() % 10];
    line.Quantity = static_cast<double>(1 + rng_() % 10);
    line.Price = static_cast<double>(rng_() % 100000) / 100.0;
    line.Day = 739000 + n / 2000;
    return line;
  }

 private:
  std::mt19937 rng_;
};

int64_t PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

int64_t FileBytes(const std::filesystem::path& path) {
  std::error_code ignored;  // a file not made counts 0
  const auto size = std::filesystem::file_size(path, ignored);
  return ignored ? 0 : static_cast<int64_t>(size);
}

struct TBenchFolder {
  testing::TTempFolder Temp;
  std::filesystem::path Path = Temp.Folder();
};

// ---- the engine ----

struct TEngineSide {
  TBenchFolder Folder;
  TDataEngine Engine;
  TDataSession* Session = nullptr;
  TDataDirectory* Directory = nullptr;

  TEngineSide() {
    // The counts are raised so that the bytes bind.
    Engine.MaxDataBufferSize = RecordCacheBytes();
    Engine.MaxIndexBufferSize = IndexCacheBytes();
    Engine.MaxBlobBufferSize = 1 << 20;
    Engine.MaxDataBufferCount = 1 << 22;
    Engine.MaxIndexBufferCount = 1 << 22;
    Engine.Initialize("kormel.lck");
    TDataTable::Install();
    Session = Engine.StartDataSession();
    Directory = Session->OpenDataDirectory("Bench", Folder.Path.string() + "/", false, false, true);
  }

  void CreateLines(const std::string& name) {
    using testing::MakeField;
    std::vector<TFieldDefinition> fields = {
        MakeField(1, "TransNo", dtInteger, 0),      MakeField(2, "LineNo", dtSmallInt, 0),
        MakeField(3, "PLU", dtString, 13),          MakeField(4, "Description", dtString, 30),
        MakeField(5, "Quantity", dtFloat, 0),       MakeField(6, "Price", dtFloat, 0),
        MakeField(7, "SaleDate", dtDate, 0)};
    std::vector<TIndexDefinition> indexes(kIndexSlotCount);
    indexes[1].IndexName = "ByTrans";
    indexes[1].KeyUnique = true;
    indexes[1].KeyFields[0] = 1;
    indexes[1].KeyFields[1] = 2;
    indexes[2].IndexName = "ByPLU";
    indexes[2].KeyFields[0] = 3;
    TDataCursor creator(Directory);
    creator.SetTableName(name);
    creator.SetExclusive(true);
    TTableSettings settings;
    settings.IndexPageSize = 4096;
    settings.BlobBlockSize = 512;
    settings.LastAutoIncID = -1;
    settings.FieldDefinitions = fields;
    settings.IndexDefinitions = indexes;
    settings.SecondaryIndexCount = 2;
    CreateTable(creator, settings, /*Overwrite=*/true, /*OpenAfterCreate=*/false);
  }

  static void Fill(TDataCursor& cursor, const TLine& line, std::vector<uint8_t>& image) {
    cursor.ClearRecord(image.data());
    uint8_t bytes[8];
    PutLE32(bytes, static_cast<uint32_t>(line.Trans));
    cursor.PutField(1, image.data(), bytes, false, false);
    PutLE16(bytes, static_cast<uint16_t>(line.Line));
    cursor.PutField(2, image.data(), bytes, false, false);
    char plu[14];
    std::memcpy(plu, line.Plu, 13);
    plu[13] = 0;
    cursor.PutField(3, image.data(), reinterpret_cast<const uint8_t*>(plu), false, false);
    cursor.PutField(4, image.data(), reinterpret_cast<const uint8_t*>(line.Description), false,
                    false);
    std::memcpy(bytes, &line.Quantity, 8);
    cursor.PutField(5, image.data(), bytes, false, false);
    std::memcpy(bytes, &line.Price, 8);
    cursor.PutField(6, image.data(), bytes, false, false);
    PutLE32(bytes, static_cast<uint32_t>(line.Day));
    cursor.PutField(7, image.data(), bytes, false, false);
  }

  void Run(benchmark::State& state, const std::string& name, bool transaction,
           bool journal = true) {
    const int32_t records = Records();
    for (auto _ : state) {
      CreateLines(name);
      TDataCursor cursor(Directory);
      cursor.SetTableName(name);
      cursor.OpenCursor();
      // Without it, for the journal's cost alone.
      static_cast<TDataTable*>(cursor.DataTable())->Journal().SetEnabled(journal);
      std::vector<uint8_t> image(cursor.RecordSize(), 0);
      TLines lines;
      if (transaction) Directory->StartTransaction(false, nullptr);
      for (int32_t n = 0; n < records; ++n) {
        Fill(cursor, lines.Next(n), image);
        cursor.AppendRecord(image.data(), /*RefreshFilter=*/false, /*SetRecordHash=*/true,
                            /*SkipKeyChecks=*/false, /*SkipAutoInc=*/false,
                            /*CopyRecordNo=*/false);
      }
      if (transaction) Directory->CommitTransaction(true, true, false);
      if (cursor.TotalRecordCount() != records) state.SkipWithError("records lost");
      state.counters["data_bytes"] = static_cast<double>(cursor.DataFileSize());
      state.counters["index_bytes"] = static_cast<double>(cursor.IndexFileSize());
      cursor.CloseCursor(false);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
    state.counters["peak_rss"] = static_cast<double>(PeakResidentBytes());
  }

  // Fills a table in one transaction, untimed, then looks up random IDs.
  void Lookup(benchmark::State& state, const std::string& name) {
    const int32_t records = Records();
    CreateLines(name);
    TDataCursor cursor(Directory);
    cursor.SetTableName(name);
    cursor.OpenCursor();
    std::vector<uint8_t> image(cursor.RecordSize(), 0);
    {
      TLines lines;
      Directory->StartTransaction(false, nullptr);
      for (int32_t n = 0; n < records; ++n) {
        Fill(cursor, lines.Next(n), image);
        cursor.AppendRecord(image.data(), false, true, false, false, false);
      }
      Directory->CommitTransaction(true, true, false);
    }
    cursor.SetIndexPosition(0);
    std::vector<uint8_t> key(cursor.RecordSize(), 0);
    std::vector<uint8_t> row(cursor.RecordSize(), 0);
    std::vector<uint8_t> field(64, 0);
    int64_t found = 0;
    for (auto _ : state) {
      std::mt19937 rng(20261213);
      for (int32_t n = 0; n < records; ++n) {
        const int32_t id = static_cast<int32_t>(rng() % static_cast<uint32_t>(records)) + 1;
        cursor.ClearRecord(key.data());
        TDataCursor::PutRecordID(id, key.data());
        if (!cursor.Find(false, key.data(), 0, false, 0, row.data())) continue;
        if (TDataCursor::GetRecordID(row.data()) != id) continue;
        ++found;
        // Every field, as SQLite's side reads every column.
        for (uint16_t f = 1; f <= 7; ++f) {
          bool blank = false;
          cursor.GetField(f, row.data(), field.data(), blank);
        }
        benchmark::DoNotOptimize(field.data());
      }
    }
    if (found != static_cast<int64_t>(state.iterations()) * records)
      state.SkipWithError("a record was not found");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
    state.counters["found"] = static_cast<double>(found);
    state.counters["peak_rss"] = static_cast<double>(PeakResidentBytes());
    cursor.CloseCursor(false);
  }
};

TEngineSide& Engine() {
  static TEngineSide side;
  return side;
}

// ---- SQLite ----

struct TSqliteSide {
  TBenchFolder Folder;

  static void Exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  static void Configure(sqlite3* db) {
    Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
    Exec(db, ("PRAGMA cache_size=-" + std::to_string(CacheMb() * 1024)).c_str());
  }

  // The lines table with the engine's two indexes, and its insert prepared.
  static sqlite3_stmt* CreateLines(sqlite3* db) {
    Exec(db,
         "CREATE TABLE lines(trans INTEGER, line INTEGER, plu TEXT, description TEXT,"
         " quantity REAL, price REAL, sale_date INTEGER);"
         "CREATE UNIQUE INDEX by_trans ON lines(trans, line);"
         "CREATE INDEX by_plu ON lines(plu);");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO lines VALUES(?,?,?,?,?,?,?)", -1, &insert, nullptr);
    return insert;
  }

  // Records lines, each insert a statement of its own.
  static void InsertLines(benchmark::State& state, sqlite3_stmt* insert, int32_t records) {
    TLines lines;
    for (int32_t n = 0; n < records; ++n) {
      const TLine line = lines.Next(n);
      sqlite3_bind_int(insert, 1, line.Trans);
      sqlite3_bind_int(insert, 2, line.Line);
      sqlite3_bind_text(insert, 3, line.Plu, 13, SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, line.Description, -1, SQLITE_STATIC);
      sqlite3_bind_double(insert, 5, line.Quantity);
      sqlite3_bind_double(insert, 6, line.Price);
      sqlite3_bind_int(insert, 7, line.Day);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
      sqlite3_reset(insert);
    }
  }

  void Run(benchmark::State& state, const std::string& name, bool transaction) {
    const int32_t records = Records();
    const std::filesystem::path path = Folder.Path / (name + ".db");
    for (auto _ : state) {
      sqlite3* db = nullptr;
      sqlite3_open(path.c_str(), &db);
      Configure(db);
      sqlite3_stmt* insert = CreateLines(db);
      if (transaction) Exec(db, "BEGIN");
      InsertLines(state, insert, records);
      if (transaction) Exec(db, "COMMIT");
      state.counters["db_bytes"] = static_cast<double>(FileBytes(path));
      state.counters["wal_bytes"] = static_cast<double>(FileBytes(path.string() + "-wal"));
      state.counters["sqlite_highwater"] = static_cast<double>(sqlite3_memory_highwater(0));
      sqlite3_finalize(insert);
      sqlite3_close(db);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
    state.counters["peak_rss"] = static_cast<double>(PeakResidentBytes());
  }

  // Fills a table in one transaction, untimed, then looks up random rowids.
  void Lookup(benchmark::State& state, const std::string& name) {
    const int32_t records = Records();
    const std::filesystem::path path = Folder.Path / (name + ".db");
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    Configure(db);
    sqlite3_stmt* insert = CreateLines(db);
    Exec(db, "BEGIN");
    InsertLines(state, insert, records);
    Exec(db, "COMMIT");
    sqlite3_finalize(insert);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM lines WHERE rowid=?", -1, &select, nullptr);
    int64_t found = 0;
    for (auto _ : state) {
      std::mt19937 rng(20261213);
      for (int32_t n = 0; n < records; ++n) {
        const int32_t id = static_cast<int32_t>(rng() % static_cast<uint32_t>(records)) + 1;
        sqlite3_bind_int(select, 1, id);
        if (sqlite3_step(select) == SQLITE_ROW) {
          ++found;
          for (int c = 0; c < 7; ++c) benchmark::DoNotOptimize(sqlite3_column_blob(select, c));
        }
        sqlite3_reset(select);
      }
    }
    if (found != static_cast<int64_t>(state.iterations()) * records)
      state.SkipWithError("a row was not found");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
    state.counters["found"] = static_cast<double>(found);
    state.counters["sqlite_highwater"] = static_cast<double>(sqlite3_memory_highwater(0));
    state.counters["peak_rss"] = static_cast<double>(PeakResidentBytes());
    sqlite3_finalize(select);
    sqlite3_close(db);
  }
};

TSqliteSide& Sqlite() {
  static TSqliteSide side;
  return side;
}

void BM_EngineEachPosted(benchmark::State& state) { Engine().Run(state, "each", false); }
void BM_SqliteEachPosted(benchmark::State& state) { Sqlite().Run(state, "each", false); }
void BM_EngineOneTransaction(benchmark::State& state) { Engine().Run(state, "batch", true); }
void BM_EngineEachPostedNoJournal(benchmark::State& state) {
  Engine().Run(state, "each_plain", false, false);
}
void BM_EngineOneTransactionNoJournal(benchmark::State& state) {
  Engine().Run(state, "batch_plain", true, false);
}
void BM_SqliteOneTransaction(benchmark::State& state) { Sqlite().Run(state, "batch", true); }
void BM_EngineLookup(benchmark::State& state) { Engine().Lookup(state, "lookup"); }
void BM_SqliteLookup(benchmark::State& state) { Sqlite().Lookup(state, "lookup"); }

BENCHMARK(BM_EngineEachPosted)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteEachPosted)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineEachPostedNoJournal)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineOneTransactionNoJournal)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineLookup)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteLookup)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kormel
