// Bulk transfer beside SQLite on the same 1,000,000 records (a String(20)
// name and an Integer quantity): export to delimited text, import of that
// text into an empty table, backup of the folder into one file and restore
// from it. SQLite's side runs in the same program: SELECT written as the same
// CSV, CSV lines parsed into one prepared INSERT in one transaction (what the
// sqlite3 program's .import does), and the online backup API to a file and
// back. Figures are MB/s of the text or of the backup file.
//
// Fairness: both sides get the same cache budget, KORMEL_BENCH_CACHE_MB
// (default 64): the engine's record cache three quarters and its index
// cache one quarter of it (BLOB cache 1 MB; the tables have no BLOB field),
// SQLite's cache_size the whole. Durability on both sides: nothing forced to
// the disk (the engine without FLUSH; SQLite journal_mode=OFF,
// synchronous=OFF). Both sides do the whole work of the text: the export
// doubles the quotes inside a quoted name, the import takes quoted fields
// with doubled quotes apart and refuses a quantity that is no number.
// Counters give the process's peak resident size so far.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/testing/temp_folder.h"
#include "engine//core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/testing/field_definition.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_create.h"
#include "engine/cursor/text_import_export.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

// KORMEL_BENCH_RECORDS overrides the count.
const int32_t kRecords = [] {
  const char* text = std::getenv("KORMEL_BENCH_RECORDS");
  // Used as given, with no lower limit. NameOf divides by this count and both fills run up to it,
  // so it has to be at least 1.
  return text != nullptr ? std::atoi(text) : 1000000;
}();

// KORMEL_BENCH_PAGE_SIZE overrides the tables' index page size.
const int32_t kIndexPageSize = [] {
  const char* text = std::getenv("KORMEL_BENCH_PAGE_SIZE");
  return text != nullptr ? std::atoi(text) : 4096;
}();

// Both sides take their budget from here, so one setting moves them together. Text that isn't a
// number reads as 0 and is raised to 1 MB.
int32_t CacheMb() {
  const char* text = std::getenv("KORMEL_BENCH_CACHE_MB");
  return text != nullptr ? std::max(1, std::atoi(text)) : 64;
}
// 3 * (1 << 18) is three quarters of a megabyte: a budget of 64 gives 50,331,648 bytes, or 48 MB.
// The product is formed in 64 bits because it passes INT32_MAX from 2,731 MB up, where the result
// stays at that limit.
int32_t RecordCacheBytes() {
  return static_cast<int32_t>(std::min<int64_t>(int64_t{CacheMb()} * 3 * (1 << 18), INT32_MAX));
}
// Whatever the record cache leaves of the budget: 64 MB less 48 MB is 16 MB. Because it subtracts
// the limited figure, the two still add up to the whole budget after the record cache has reached
// its limit, until this one reaches INT32_MAX too, at 4,096 MB.
int32_t IndexCacheBytes() {
  return static_cast<int32_t>(
      std::min<int64_t>(int64_t{CacheMb()} * (1 << 20) - RecordCacheBytes(), INT32_MAX));
}

// The configuration, printed with the results.
const bool kConfigurationNoted = [] {
  // Runs during static initialization, before main. kRecords and kIndexPageSize must stay defined
  // above it, since the dynamic initializers of one source file run in the order of their
  // definitions.
  benchmark::AddCustomContext("records", std::to_string(kRecords));
  benchmark::AddCustomContext("index page size", std::to_string(kIndexPageSize));
  benchmark::AddCustomContext(
      "cache budget per side",
      std::to_string(CacheMb()) + " MB (engine: records " +
          std::to_string(RecordCacheBytes() >> 10) + " KB, index pages " +
          std::to_string(IndexCacheBytes() >> 10) + " KB; SQLite cache_size=-" +
          std::to_string(CacheMb() * 1024) + ")");
  benchmark::AddCustomContext(
      "durability", "engine: exclusive tables, no FLUSH; SQLite: journal_mode=OFF, "
                    "synchronous=OFF, the import in one transaction");
  benchmark::AddCustomContext("sqlite", sqlite3_libversion());
  return true;
}();

// Linux gives ru_maxrss in kilobytes, hence the division by 1024. It is a high-water mark of the
// whole process and never falls, so a later benchmark's figure includes whatever an earlier one,
// or the fill of either side, needed at its highest.
double PeakResidentMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

std::string NameOf(int32_t n) {
  char text[24];
  // Nine letters and signs plus ten digits make 19 characters, which fit the String(20) field.
  // With 1,000,000 records, n = 1 gives customer-0000007919. The name depends on n and the record
  // count alone, so both sides are filled with the same names.
  std::snprintf(text, sizeof(text), "customer-%010d", n * 7919 % kRecords);
  return text;
}

// The first call makes the temporary folder and its two subfolders; later calls only join strings.
// Names are appended with no separator, so this relies on folder.Path() ending in one.
std::string Path(const std::string& name) {
  static const testing::TTempFolder folder;
  static const std::string root = [] {
    const std::string dir = folder.Path();
    std::filesystem::create_directories(dir + "db");
    std::filesystem::create_directories(dir + "restored");
    return dir;
  }();
  return root + name;
}

// Megabytes of 1,048,576 bytes. This form of file_size throws when the file isn't there, so a
// benchmark may ask only after the file has been written.
double FileMB(const std::string& path) {
  return static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
}

// ---- The engine ----

struct TEngineSide {
  TDataEngine engine;
  // The session and the directory below are handed out by the engine and are not deleted here.
  TDataSession* session = nullptr;
  TDataDirectory* folder = nullptr;

  // Sets the limits, starts the engine, creates both tables, then fills orders alone; imported
  // stays empty for the import benchmark. All of this belongs to the first call of Engine().
  TEngineSide() {
    // The counts are raised so that the bytes bind.
    engine.MaxDataBufferSize = RecordCacheBytes();
    engine.MaxIndexBufferSize = IndexCacheBytes();
    engine.MaxBlobBufferSize = 1 << 20;
    // 4,194,304 buffers, well above the default 1,000,000 records.
    engine.MaxDataBufferCount = 1 << 22;
    engine.MaxIndexBufferCount = 1 << 22;
    engine.Initialize("kormel.lck");
    TDataTable::Install();
    session = engine.StartDataSession();
    folder = session->OpenDataDirectory("Db", Path("db"), {.CompareNames = true});
    MakeTable("orders");
    MakeTable("imported");
    TDataCursor cursor(folder);
    cursor.SetTableName("orders");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    // One buffer serves all records. It can be sized only once the cursor is open, and InitRecord
    // resets it each round so that nothing of the previous record stays in it.
    std::vector<uint8_t> record(cursor.RecordSize());
    uint8_t qty[4];
    for (int32_t n = 0; n < kRecords; ++n) {
      cursor.InitRecord(record.data());
      const std::string name = NameOf(n);
      cursor.PutField(1, record.data(), reinterpret_cast<const uint8_t*>(name.c_str()), false,
                      false);
      // Quantities run from 0 to 999 and repeat, the same rule as in the SQLite fill. The field
      // takes them as four little-endian bytes.
      PutLE32(qty, n % 1000);
      cursor.PutField(2, record.data(), qty, false, false);
      cursor.AppendRecord(record.data(), {.SetRecordHash = true});
    }
    // The fill held the table exclusively; it is closed here so that the benchmarks can open it
    // exclusively themselves.
    cursor.CloseCursor(false);
  }
  void MakeTable(const std::string& name) {
    TDataCursor creator(folder);
    creator.SetTableName(name);
    creator.SetExclusive(true);
    std::vector<TFieldDefinition> fields = {testing::MakeField(1, "Name", dtString, 20),
                                            testing::MakeField(2, "Qty", dtInteger, 0)};
    // The 32 definitions are left as constructed: no index is described, just as the SQLite tables
    // are created without one.
    std::vector<TIndexDefinition> indexes(32);
    TTableSettings settings;
    settings.IndexPageSize = kIndexPageSize;
    settings.BlobBlockSize = 512;
    settings.LastAutoIncID = 0;
    settings.FieldDefinitions = fields;
    settings.IndexDefinitions = indexes;
    CreateTable(creator, settings, /*Overwrite=*/true, /*OpenAfterCreate=*/false);
  }
  // The caller owns the cursor. Each benchmark keeps it in a local, so it is destroyed before the
  // next benchmark asks for a table exclusively.
  std::unique_ptr<TDataCursor> Open(const std::string& name) {
    auto cursor = std::make_unique<TDataCursor>(folder);
    cursor->SetTableName(name);
    cursor->SetExclusive(true);
    cursor->OpenCursor();
    return cursor;
  }
};

// Built on the first call, fill included, and never deleted, so no engine destructor runs at
// program exit. The call that builds it should come before a timed loop, or the fill is counted.
TEngineSide& Engine() {
  static TEngineSide* side = new TEngineSide();
  return *side;
}

void BM_EngineExport(benchmark::State& state) {
  auto cursor = Engine().Open("orders");
  std::vector<TFieldDefinition*> fields = {cursor->GetFieldDefinitionByPos(1),
                                           cursor->GetFieldDefinitionByPos(2)};
  for (auto _ : state) {
    // The 2 is the number of entries in fields and has to match it.
    ExportTable(*cursor, Path("engine.txt"), {.Delimiter = ','}, 2, fields, 1023);
  }
  // kIsRate divides by the elapsed time, so the size is multiplied by the rounds: a 30 MB file
  // written three times in 1.5 seconds shows 60 MB/s.
  state.counters["MB/s"] = benchmark::Counter(FileMB(Path("engine.txt")) * state.iterations(),
                                              benchmark::Counter::kIsRate);
  state.counters["peak MB"] = PeakResidentMB();
}

// Reads engine.txt, which BM_EngineExport leaves behind, so that one has to run first.
void BM_EngineImport(benchmark::State& state) {
  auto cursor = Engine().Open("imported");
  std::vector<TFieldDefinition*> fields = {cursor->GetFieldDefinitionByPos(1),
                                           cursor->GetFieldDefinitionByPos(2)};
  for (auto _ : state) {
    // Emptying the table is kept off the clock, yet must happen every round, or the second import
    // would add to the first one's records.
    state.PauseTiming();
    EmptyTable(*cursor);
    state.ResumeTiming();
    uint16_t count = 2;
    ImportTable(*cursor, Path("engine.txt"), {.Delimiter = ','}, count, fields, 1023);
    // Inside the timed part, so that writing out what the import left in the buffers is counted,
    // as COMMIT is on SQLite's side.
    cursor->FlushBuffers({.ForceFlush = true, .ForceDataHeader = true, .ForceIndexHeader = true});
  }
  state.counters["MB/s"] = benchmark::Counter(FileMB(Path("engine.txt")) * state.iterations(),
                                              benchmark::Counter::kIsRate);
  state.counters["peak MB"] = PeakResidentMB();
}

// Expects an earlier benchmark to have built the engine side, since Engine() is called inside the
// timed loop here.
void BM_EngineBackup(benchmark::State& state) {
  for (auto _ : state) {
    if (!Engine().folder->Backup(Path("engine.bak"), "", 0, {"orders"}, false, false))
      state.SkipWithError("backup failed");
  }
  state.counters["MB/s"] = benchmark::Counter(FileMB(Path("engine.bak")) * state.iterations(),
                                              benchmark::Counter::kIsRate);
  state.counters["peak MB"] = PeakResidentMB();
}

// Needs engine.bak from BM_EngineBackup. The restore goes to a second folder, so the source tables
// aren't touched, and the rate is counted on the backup file's size.
void BM_EngineRestore(benchmark::State& state) {
  TDataDirectory* target =
      Engine().session->OpenDataDirectory("Restored", Path("restored"), {.CompareNames = true});
  for (auto _ : state) {
    if (!target->Restore(Path("engine.bak"), {"orders"}, false, false))
      state.SkipWithError("restore failed");
  }
  state.counters["MB/s"] = benchmark::Counter(FileMB(Path("engine.bak")) * state.iterations(),
                                              benchmark::Counter::kIsRate);
  state.counters["peak MB"] = PeakResidentMB();
}

// ---- SQLite ----

sqlite3* SQLite() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(Path("sqlite.db").c_str(), &d);
    // A negative cache_size is counted in units of 1024 bytes, not pages: 64 MB becomes -65536.
    sqlite3_exec(d, ("PRAGMA cache_size=-" + std::to_string(CacheMb() * 1024) + ";").c_str(),
                 nullptr, nullptr, nullptr);
    sqlite3_exec(d, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;"
                 "CREATE TABLE orders(name TEXT, qty INTEGER);"
                 "CREATE TABLE imported(name TEXT, qty INTEGER); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO orders VALUES(?, ?)", -1, &insert, nullptr);
    for (int32_t n = 0; n < kRecords; ++n) {
      const std::string name = NameOf(n);
      sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 2, n % 1000);
      sqlite3_step(insert);
      // A statement that has been stepped must be reset before it can take new values.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(d, "COMMIT;", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

void BM_SQLiteExport(benchmark::State& state) {
  sqlite3* db = SQLite();
  for (auto _ : state) {
    std::FILE* out = std::fopen(Path("sqlite.txt").c_str(), "wb");
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, qty FROM orders", -1, &select, nullptr);
    std::string line;
    while (sqlite3_step(select) == SQLITE_ROW) {
      line.assign(1, '"');
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
      // Quotes are doubled as they are copied: a"b with quantity 5 becomes "a""b",5. A NULL name
      // gives a null pointer and is written as an empty quoted field.
      for (const char* p = name; p != nullptr && *p != '\0'; ++p) {
        if (*p == '"') line += '"';
        line += *p;
      }
      line += "\",";
      line += std::to_string(sqlite3_column_int(select, 1));
      line += "\r\n";
      std::fwrite(line.data(), 1, line.size(), out);
    }
    sqlite3_finalize(select);
    // Closed within the timed loop, so the last buffered output is counted and the file has its
    // full size when FileMB asks.
    std::fclose(out);
  }
  state.counters["MB/s"] = benchmark::Counter(FileMB(Path("sqlite.txt")) * state.iterations(),
                                              benchmark::Counter::kIsRate);
  state.counters["peak MB"] = PeakResidentMB();
}

// Reads sqlite.txt, so BM_SQLiteExport has to run first.
void BM_SQLiteImport(benchmark::State& state) {
  sqlite3* db = SQLite();
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3_exec(db, "DELETE FROM imported;", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    std::ifstream in(Path("sqlite.txt"), std::ios::binary);
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO imported VALUES(?, ?)", -1, &insert, nullptr);
    std::string line;
    std::string name;
    while (std::getline(in, line)) {
      // The file is opened in binary and its lines end in CR LF; getline removes only the LF. A CR
      // left over would fail the number check below.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A quoted name with doubled quotes inside, a comma, a number.
      size_t at = 0;
      name.clear();
      if (at < line.size() && line[at] == '"') {
        for (++at; at < line.size(); ++at) {
          // Of two quotes in a row the first is skipped and the second falls through to be added;
          // a single one ends the field, leaving at just past it. In "a""b",5 the quotes at 2 and
          // 3 add one quote, the one at 5 closes, and at stops on the comma at 6.
          if (line[at] == '"') {
            if (at + 1 < line.size() && line[at + 1] == '"') {
              ++at;
            } else {
              ++at;
              break;
            }
          }
          name += line[at];
        }
      } else {
        while (at < line.size() && line[at] != ',') name += line[at++];
      }
      // Catches a quoted name that never closes, which runs to the end of the line, and text
      // between the closing quote and the comma.
      if (at >= line.size() || line[at] != ',') {
        state.SkipWithError("bad line");
        break;
      }
      char* end = nullptr;
      const long qty = std::strtol(line.c_str() + at + 1, &end, 10);
      // The first test refuses a field without digits, the second one with anything after them,
      // such as 12x. The break leaves only the line loop, so the statement is still finalized and
      // the transaction ended.
      if (end == line.c_str() + at + 1 || *end != '\0') {
        state.SkipWithError("bad number");
        break;
      }
      // SQLITE_STATIC spares a copy: SQLite reads straight from name, which therefore must not
      // change until the step below has run.
      sqlite3_bind_text(insert, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_int(insert, 2, static_cast<int>(qty));
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  }
  state.counters["MB/s"] = benchmark::Counter(FileMB(Path("sqlite.txt")) * state.iterations(),
                                              benchmark::Counter::kIsRate);
  state.counters["peak MB"] = PeakResidentMB();
}

// Copies one database into another with the online backup API.
void SQLiteCopy(sqlite3* from, const std::string& to_path, bool into_file) {
  // The connection to to_path, whichever way the copy goes; only this one is opened and closed
  // here. The caller's connection is from, which is the one written to when into_file is false.
  sqlite3* file = nullptr;
  sqlite3_open(to_path.c_str(), &file);
  sqlite3* source = into_file ? from : file;
  sqlite3* target = into_file ? file : from;
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  // -1 copies all remaining pages in a single step.
  sqlite3_backup_step(backup, -1);
  // Has to come before the close: SQLite won't close a connection that still has an unfinished
  // backup.
  sqlite3_backup_finish(backup);
  sqlite3_close(file);
}

void BM_SQLiteBackup(benchmark::State& state) {
  sqlite3* db = SQLite();
  // Leaves orders as the only table with rows, to match the engine's backup of orders alone.
  // VACUUM is needed because pages freed by DELETE stay in the database and would be copied too.
  // Neither is timed.
  sqlite3_exec(db, "DELETE FROM imported; VACUUM;", nullptr, nullptr, nullptr);
  for (auto _ : state) SQLiteCopy(db, Path("sqlite.bak"), true);
  state.counters["MB/s"] = benchmark::Counter(FileMB(Path("sqlite.bak")) * state.iterations(),
                                              benchmark::Counter::kIsRate);
  state.counters["peak MB"] = PeakResidentMB();
}

// Needs sqlite.bak from BM_SQLiteBackup. It restores into a database of its own, kept open over
// the rounds, so the filled one isn't overwritten.
void BM_SQLiteRestore(benchmark::State& state) {
  sqlite3* target = nullptr;
  sqlite3_open(Path("sqlite_restored.db").c_str(), &target);
  for (auto _ : state) SQLiteCopy(target, Path("sqlite.bak"), false);
  sqlite3_close(target);
  state.counters["MB/s"] = benchmark::Counter(FileMB(Path("sqlite.bak")) * state.iterations(),
                                              benchmark::Counter::kIsRate);
  state.counters["peak MB"] = PeakResidentMB();
}

// Benchmarks run in the order registered, and that order matters: each export writes the text its
// import reads, and each backup the file its restore reads. UseRealTime bases the MB/s on
// wall-clock time, so waiting for files counts as well as processor time.
BENCHMARK(BM_EngineExport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SQLiteExport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EngineImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SQLiteImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EngineBackup)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SQLiteBackup)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EngineRestore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SQLiteRestore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace kormel
