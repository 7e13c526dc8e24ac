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
//  - Update through an index: on a filled table, the price of every line
//    whose PLU begins with '0' (about a tenth of the lines, scattered over
//    the file) raised by one, in one transaction, commit included. The
//    engine walks a range of the PLU index record by record (read, lock,
//    modify); SQLite runs it twice: one UPDATE statement (its own best
//    plan), and the like-for-like of the cursor's walk, a prepared SELECT
//    over the PLU index with a prepared UPDATE by rowid per row. The
//    engine's walk runs on a shared cursor (each record locked at its edit
//    and held to the commit) and on an exclusive one (no record locks).
//    The kernel checks each new record lock against every lock held on
//    the file, so the shared walk is quadratic in the records it changes:
//    its cases run on a table of their own size, KORMEL_BENCH_SHARED_RECORDS
//    (default the smaller of 200,000 and KORMEL_BENCH_RECORDS). A walk that
//    stops early or changes another number of lines than the table has
//    with a '0' PLU is reported as an error, on either side.
//  - Commit: the same changes made untimed in the folder's transaction,
//    then only the commit timed (journal, block and header writes, no
//    FLUSH); against one pwrite per run of consecutive blocks the commit
//    changed (found by comparing the files before and after), the same
//    bytes written again into the same files; shared and exclusive, each
//    followed by its own pwrite run.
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

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

int32_t Records() {
  const char* text = std::getenv("KORMEL_BENCH_RECORDS");
  return text != nullptr ? std::max(1, std::atoi(text)) : 1000000;
}

// The shared cursor's update and commit: at a million records a run took
// longer than ten minutes (one byte-range lock per changed record).
int32_t SharedRecords() {
  const char* text = std::getenv("KORMEL_BENCH_SHARED_RECORDS");
  return text != nullptr ? std::max(1, std::atoi(text)) : std::min(Records(), 200000);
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
  benchmark::AddCustomContext("records, shared cursor's update and commit",
                              std::to_string(SharedRecords()));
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

// The lines among the first Records whose PLU begins with '0': the count
// the update through the PLU index must change on either side.
int64_t LinesOfPluZero(int32_t Records) {
  TLines lines;
  int64_t count = 0;
  for (int32_t n = 0; n < Records; ++n) count += lines.Next(n).Plu[0] == '0';
  return count;
}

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
    Directory =
        Session->OpenDataDirectory("Bench", Folder.Path.string() + "/", {.CompareNames = true});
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
        cursor.AppendRecord(image.data(), {.SetRecordHash = true});
      }
      if (transaction) Directory->CommitTransaction({});
      if (cursor.TotalRecordCount() != records) state.SkipWithError("records lost");
      // What the journal's batches carried, per record posted (its header
      // and clearing writes not counted).
      const TTableJournal& journal = static_cast<TDataTable*>(cursor.DataTable())->Journal();
      state.counters["journal_bytes_per_record"] =
          static_cast<double>(journal.BodyBytesWritten()) / records;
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
    FillUntimed(cursor, records);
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
        if (!cursor.Find(key.data(), 0, 0, row.data(), {})) continue;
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

  // The table filled in one transaction, before any timing.
  void FillUntimed(TDataCursor& cursor, int32_t records) {
    std::vector<uint8_t> image(cursor.RecordSize(), 0);
    TLines lines;
    Directory->StartTransaction(false, nullptr);
    for (int32_t n = 0; n < records; ++n) {
      Fill(cursor, lines.Next(n), image);
      cursor.AppendRecord(image.data(), {.SetRecordHash = true});
    }
    Directory->CommitTransaction({});
  }

  // Every line whose PLU begins with '0', walked over the PLU index and
  // modified one by one as an editing caller does: its price raised by one.
  // A walk that ends on anything but the range's end, or changes another
  // number of lines than Expected, is the state's error: it timed less work.
  static int64_t RaisePricesThroughIndex(benchmark::State& state, TDataCursor& cursor,
                                         int64_t Expected) {
    std::vector<uint8_t> low(cursor.RecordSize(), 0), high(cursor.RecordSize(), 0);
    std::vector<uint8_t> row(cursor.RecordSize(), 0);
    cursor.ClearRecord(low.data());
    cursor.PutField(3, low.data(), reinterpret_cast<const uint8_t*>("0000000000000"), false, false);
    cursor.ClearRecord(high.data());
    cursor.PutField(3, high.data(), reinterpret_cast<const uint8_t*>("0999999999999"), false,
                    false);
    cursor.SetIndexPosition(2);
    cursor.SetRange(false, low.data(), 1, high.data(), 1);
    cursor.SetToBegin();
    int64_t changed = 0;
    uint16_t code = 0;
    while ((code = cursor.GetNextRecord(row.data())) == 0) {
      if ((code = cursor.GetCurrentRecord(row.data(), /*LockIt=*/true)) != 0) break;
      uint8_t bytes[8];
      bool blank = false;
      cursor.GetField(6, row.data(), bytes, blank);
      double price;
      std::memcpy(&price, bytes, 8);
      price += 1;
      std::memcpy(bytes, &price, 8);
      cursor.PutField(6, row.data(), bytes, false, false);
      cursor.ModifyRecord(row.data(), {.UnlockIt = true});
      ++changed;
    }
    cursor.ResetRange();
    if (code != KORMEL_EOF)
      state.SkipWithError(("the walk ended on code " + std::to_string(code)).c_str());
    else if (changed != Expected)
      state.SkipWithError(("changed " + std::to_string(changed) + " lines, not " +
                           std::to_string(Expected)).c_str());
    return changed;
  }

  // Shared: each record locked at its edit and held to the commit, as the
  // lock protocol between processes asks; exclusive: no record locks.
  void Update(benchmark::State& state, const std::string& name, bool exclusive) {
    const int32_t records = exclusive ? Records() : SharedRecords();
    CreateLines(name);
    TDataCursor cursor(Directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(exclusive);
    cursor.OpenCursor();
    FillUntimed(cursor, records);
    const int64_t expected = LinesOfPluZero(records);
    int64_t changed = 0;
    for (auto _ : state) {
      Directory->StartTransaction(false, nullptr);
      changed = RaisePricesThroughIndex(state, cursor, expected);
      Directory->CommitTransaction({});
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * changed);
    state.counters["records"] = static_cast<double>(records);
    state.counters["changed"] = static_cast<double>(changed);
    state.counters["peak_rss"] = static_cast<double>(PeakResidentBytes());
    cursor.CloseCursor(false);
  }

  // The commit alone; the files before it are kept for the pwrite side.
  void Commit(benchmark::State& state, const std::string& name, bool exclusive);
};

// One pwrite per run of consecutive blocks the engine's commit changed.
struct TChangedRuns {
  struct TRun {
    int64_t Offset;
    int64_t Length;
  };
  struct TFileRuns {
    std::filesystem::path Path;  // the engine's file, rewritten with its own bytes
    std::string After;           // the runs' bytes after the commit, one after the other
    std::vector<TRun> Runs;
  };
  std::vector<TFileRuns> Files;

  static void SyncFile(const std::filesystem::path& path) {
    const int handle = ::open(path.c_str(), O_RDWR);
    if (handle < 0) return;
    ::fsync(handle);
    ::close(handle);
  }
  static std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The header as one block, then blocks of BlockSize from HeaderSize on.
  void Add(const std::string& old, const std::filesystem::path& path, int64_t header_size,
           int64_t block_size) {
    const std::string now = ReadWhole(path);
    TFileRuns file{path, {}, {}};
    const int64_t size = static_cast<int64_t>(now.size());
    auto changed = [&](int64_t offset, int64_t length) {
      length = std::min(length, size - offset);
      return offset + length > static_cast<int64_t>(old.size()) ||
             std::memcmp(now.data() + offset, old.data() + offset,
                         static_cast<size_t>(length)) != 0;
    };
    if (changed(0, header_size)) file.Runs.push_back({0, header_size});
    for (int64_t offset = header_size; offset < size; offset += block_size) {
      if (!changed(offset, block_size)) continue;
      const int64_t length = std::min(block_size, size - offset);
      if (!file.Runs.empty() && file.Runs.back().Offset + file.Runs.back().Length == offset)
        file.Runs.back().Length += length;
      else
        file.Runs.push_back({offset, length});
    }
    // Packed, as a writer's buffers hold them: the writes read memory in
    // order, not scattered over a copy of the whole file.
    for (const TRun& run : file.Runs)
      file.After.append(now, static_cast<size_t>(run.Offset), static_cast<size_t>(run.Length));
    Files.push_back(std::move(file));
  }
  int64_t RunCount() const {
    int64_t count = 0;
    for (const TFileRuns& f : Files) count += static_cast<int64_t>(f.Runs.size());
    return count;
  }
  int64_t ByteCount() const {
    int64_t bytes = 0;
    for (const TFileRuns& f : Files)
      for (const TRun& r : f.Runs) bytes += r.Length;
    return bytes;
  }
};

TChangedRuns& CommitRuns() {
  static TChangedRuns runs;
  return runs;
}

void TEngineSide::Commit(benchmark::State& state, const std::string& name, bool exclusive) {
  const int32_t records = exclusive ? Records() : SharedRecords();
  CreateLines(name);
  TDataCursor cursor(Directory);
  cursor.SetTableName(name);
  cursor.SetExclusive(exclusive);
  cursor.OpenCursor();
  FillUntimed(cursor, records);
  const int64_t expected = LinesOfPluZero(records);
  auto* table = static_cast<TDataTable*>(cursor.DataTable());
  const std::filesystem::path data = Folder.Path / (name + ".dat");
  const std::filesystem::path index = Folder.Path / (name + ".idx");
  int64_t changed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CommitRuns() = TChangedRuns{};
    const std::string old_data = TChangedRuns::ReadWhole(data);
    const std::string old_index = TChangedRuns::ReadWhole(index);
    // The files on the disk before anything is timed: both sides write
    // into the same clean cached pages, with no write-back of earlier
    // writes running under theirs.
    for (const std::filesystem::path& file : {data, index}) TChangedRuns::SyncFile(file);
    Directory->StartTransaction(false, nullptr);
    changed = RaisePricesThroughIndex(state, cursor, expected);
    state.ResumeTiming();
    Directory->CommitTransaction({});
    state.PauseTiming();
    CommitRuns().Add(old_data, data, table->DataFile().HeaderSize(),
                     table->DataFile().IOBlockSize());
    CommitRuns().Add(old_index, index, table->IndexFile().HeaderSize(),
                     table->IndexFile().IOBlockSize());
    for (const std::filesystem::path& file : {data, index}) TChangedRuns::SyncFile(file);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * changed);
  state.counters["records"] = static_cast<double>(records);
  state.counters["changed"] = static_cast<double>(changed);
  state.counters["runs"] = static_cast<double>(CommitRuns().RunCount());
  state.counters["changed_bytes"] = static_cast<double>(CommitRuns().ByteCount());
  state.counters["peak_rss"] = static_cast<double>(PeakResidentBytes());
  cursor.CloseCursor(false);
}

// The same runs written again, with the same bytes, into the engine's files
// just committed (their pages cached and written back, as before the
// commit).
void PwriteChangedRuns(benchmark::State& state) {
  TChangedRuns& runs = CommitRuns();
  if (runs.Files.empty()) {
    state.SkipWithError("run the engine's commit first (filter on Commit)");
    return;
  }
  for (auto _ : state) {
    for (const TChangedRuns::TFileRuns& file : runs.Files) {
      const int handle = ::open(file.Path.c_str(), O_WRONLY);
      if (handle < 0) {
        state.SkipWithError("cannot open the file");
        return;
      }
      const char* bytes = file.After.data();
      for (const TChangedRuns::TRun& run : file.Runs) {
        if (::pwrite(handle, bytes, static_cast<size_t>(run.Length), run.Offset) != run.Length)
          state.SkipWithError("short write");
        bytes += run.Length;
      }
      ::close(handle);
    }
  }
  state.counters["runs"] = static_cast<double>(runs.RunCount());
  state.counters["changed_bytes"] = static_cast<double>(runs.ByteCount());
}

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

  // The engine's update, as one statement or as the cursor's walk: the
  // PLU index's range read by a prepared SELECT, each row's price written
  // by a prepared UPDATE by rowid. One transaction either way.
  void Update(benchmark::State& state, const std::string& name, bool per_row) {
    const std::filesystem::path path = Folder.Path / (name + ".db");
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    Configure(db);
    sqlite3_stmt* insert = CreateLines(db);
    Exec(db, "BEGIN");
    InsertLines(state, insert, Records());
    Exec(db, "COMMIT");
    sqlite3_finalize(insert);
    sqlite3_stmt* update = nullptr;
    sqlite3_stmt* select = nullptr;
    if (per_row) {
      sqlite3_prepare_v2(db,
                         "SELECT rowid, price FROM lines INDEXED BY by_plu"
                         " WHERE plu BETWEEN '0000000000000' AND '0999999999999'",
                         -1, &select, nullptr);
      sqlite3_prepare_v2(db, "UPDATE lines SET price=? WHERE rowid=?", -1, &update, nullptr);
    } else {
      sqlite3_prepare_v2(db,
                         "UPDATE lines SET price=price+1"
                         " WHERE plu BETWEEN '0000000000000' AND '0999999999999'",
                         -1, &update, nullptr);
    }
    int64_t changed = 0;
    for (auto _ : state) {
      changed = 0;
      Exec(db, "BEGIN");
      if (per_row) {
        while (sqlite3_step(select) == SQLITE_ROW) {
          sqlite3_bind_double(update, 1, sqlite3_column_double(select, 1) + 1);
          sqlite3_bind_int64(update, 2, sqlite3_column_int64(select, 0));
          if (sqlite3_step(update) != SQLITE_DONE) state.SkipWithError("update failed");
          sqlite3_reset(update);
          ++changed;
        }
        sqlite3_reset(select);
      } else {
        if (sqlite3_step(update) != SQLITE_DONE) state.SkipWithError("update failed");
        changed = sqlite3_changes(db);
        sqlite3_reset(update);
      }
      Exec(db, "COMMIT");
    }
    if (changed != LinesOfPluZero(Records()))
      state.SkipWithError(("changed " + std::to_string(changed) + " lines, not " +
                           std::to_string(LinesOfPluZero(Records()))).c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * changed);
    state.counters["changed"] = static_cast<double>(changed);
    state.counters["sqlite_highwater"] = static_cast<double>(sqlite3_memory_highwater(0));
    state.counters["peak_rss"] = static_cast<double>(PeakResidentBytes());
    sqlite3_finalize(select);
    sqlite3_finalize(update);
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

void BM_EngineUpdateThroughIndex(benchmark::State& state) {
  Engine().Update(state, "update", false);
}
void BM_EngineUpdateThroughIndexExclusive(benchmark::State& state) {
  Engine().Update(state, "update_excl", true);
}
void BM_SqliteUpdateStatement(benchmark::State& state) {
  Sqlite().Update(state, "update", false);
}
void BM_SqliteUpdateRowByRow(benchmark::State& state) {
  Sqlite().Update(state, "update_rows", true);
}
void BM_EngineCommit(benchmark::State& state) { Engine().Commit(state, "commit", false); }
void BM_EngineCommitExclusive(benchmark::State& state) {
  Engine().Commit(state, "commit_excl", true);
}
// Each after the commit of its name, whose changed runs it writes.
void BM_PwriteCommittedBlocks(benchmark::State& state) { PwriteChangedRuns(state); }
void BM_PwriteCommittedBlocksExclusive(benchmark::State& state) { PwriteChangedRuns(state); }

BENCHMARK(BM_EngineEachPosted)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteEachPosted)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineEachPostedNoJournal)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineOneTransactionNoJournal)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineLookup)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteLookup)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineUpdateThroughIndex)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineUpdateThroughIndexExclusive)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteUpdateStatement)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteUpdateRowByRow)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineCommit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PwriteCommittedBlocks)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineCommitExclusive)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PwriteCommittedBlocksExclusive)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kormel
