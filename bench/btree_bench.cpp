// The B-tree of one index beside SQLite on the same keys: 1,000,000 random
// inserts of 20-character string keys, 1,000,000 point lookups in random
// order, a full scan in key order, and the count of a quarter of the keys
// between two keys (by sequence numbers here, by an index range in SQLite).
//
// The engine's index is a unique index on a String(20) field (22-byte keys,
// 4,096-byte pages, uncompressed); SQLite's is the one tree of a table
// without rowid whose primary key is the TEXT column, so that both sides
// keep one unique tree of the keys and nothing else. SQLite runs with
// synchronous=OFF, the inserts in one transaction and the lookups in one
// read transaction. Both caches get 64 MB (printed with the results).
// Each benchmark runs once on the state the one before it left; memory is
// reported as counters (cache bytes, SQLite's high-water mark, the
// process's peak resident size).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/testing/temp_folder.h"
#include "engine//core/data_engine.h"
#include "engine/core/data_file.h"
#include "engine/core/field_sizes.h"
#include "engine/core/index_file.h"
#include "engine/core/testing/field_definition.h"
#include "engine/core/testing/table_context_stub.h"
#include "engine/cursor/btree.h"
#include "engine/cursor/testing/index_tree_host.h"
#include "engine/lib/data_types.h"

namespace kormel {
namespace {

constexpr int32_t kKeys = 1000000;
constexpr size_t kKeyChars = 20;
constexpr int64_t kCacheBytes = 64ll << 20;

const bool kConfigurationNoted = [] {
  benchmark::AddCustomContext("trees", "engine: one unique index tree (String(20) keys, 4 KB "
                                       "pages); SQLite: a WITHOUT ROWID table keyed by the text");
  benchmark::AddCustomContext("cache per side", "64 MB (engine index pages; SQLite cache_size)");
  benchmark::AddCustomContext("durability", "nothing forced; SQLite synchronous=OFF");
  return true;
}();

// ---- the keys, the same for both ----

struct TKeys {
  std::vector<std::string> Inserted;  // in insertion order
  std::vector<std::string> Lookups;   // the same keys shuffled
  std::string RangeLow, RangeHigh;    // the 37.5% and 62.5% keys in order

  TKeys() {
    std::mt19937_64 rng(20261212);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    Inserted.resize(kKeys);
    for (std::string& k : Inserted) {
      k.resize(kKeyChars);
      for (char& c : k) c = letters[rng() % 36];
    }
    Lookups = Inserted;
    std::shuffle(Lookups.begin(), Lookups.end(), rng);
    std::vector<std::string> sorted = Inserted;
    std::sort(sorted.begin(), sorted.end());
    RangeLow = sorted[kKeys * 3 / 8];
    RangeHigh = sorted[kKeys * 5 / 8 - 1];
  }
};

const TKeys& Keys() {
  static const TKeys keys;
  return keys;
}

// Made before the files in it and removed after them.
struct TBenchFolder {
  testing::TTempFolder Temp;
  std::filesystem::path Path = Temp.Folder();
};

std::filesystem::path BenchFolder() {
  static const TBenchFolder folder;
  return folder.Path;
}

double PeakResidentMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// ---- the engine's index ----

struct TEngineIndex {
  TDataEngine engine;
  testing::TTableContextStub table;
  TDataFile data{engine.Files(), &table};
  std::unique_ptr<TIndexFile> index;
  std::unique_ptr<testing::TIndexTreeHost> host;
  TKeyCompare compare;
  std::unique_ptr<TBTree> tree;
  TFieldDefinition field = testing::MakeField(1, "Name", dtString, kKeyChars);

  TEngineIndex() {
    engine.MaxIndexBufferSize = static_cast<int32_t>(kCacheBytes);
    engine.MaxIndexBufferCount = 1 << 20;
    data.UpdateHeader(0, 1, 0, false, TMD5Digest{}, "", 4096, 512, 0);
    field.Offset = kRecordHeaderSize;
    data.SetupFieldDefinitions({field});
    TIndexDefinition d;
    d.IndexName = "ByName";
    d.KeyUnique = true;
    d.KeyFieldCount = 1;
    d.KeyFields[0] = 1;
    d.KeySize = static_cast<uint16_t>(KeyFieldPartSize(field));
    index = std::make_unique<TIndexFile>(engine.Files(), &table, &data);
    index->FileName = (BenchFolder() / "keys.idx").string();
    index->CreateFile();
    index->SetIndexDefinition(0, MakeAutoPrimaryIndexDefinition());
    index->AddSecondaryIndex(d);
    index->InitializeBuffers();
    host = std::make_unique<testing::TIndexTreeHost>(*index, 1);
    compare.SetupParts({{d.KeySize, true, false}}, d.KeySize, 0);
    tree = std::make_unique<TBTree>(*host, compare);
  }

  uint16_t KeySize() const { return compare.KeySize(); }
  void Key(const std::string& text, uint8_t* key) const {
    std::memset(key, 0, KeySize());
    key[0] = 1;
    std::memcpy(key + 1, text.data(), text.size());
  }
  int64_t CacheBytes() const { return int64_t{index->BufferCount()} * 4096; }
};

TEngineIndex& Engine() {
  static TEngineIndex e;
  return e;
}

void Kormel_Insert(benchmark::State& state) {
  const TKeys& keys = Keys();
  // The keys' own memory, before either index exists.
  state.counters["keys_rss_MB"] = PeakResidentMB();
  TEngineIndex& e = Engine();
  for (auto _ : state) {
    TKeyBuffer key;
    for (int32_t i = 0; i < kKeys; ++i) {
      e.Key(keys.Inserted[static_cast<size_t>(i)], key.data());
      e.tree->AddIndexKey(key.data(), i + 1);
    }
    e.index->FlushBuffers(false);
    e.index->WriteHeader(false);
  }
  state.counters["cache_MB"] = static_cast<double>(e.CacheBytes()) / (1 << 20);
  state.counters["file_MB"] = static_cast<double>(e.index->FileSize()) / (1 << 20);
  state.counters["peak_rss_MB"] = PeakResidentMB();
}

void Kormel_Lookup(benchmark::State& state) {
  TEngineIndex& e = Engine();
  const TKeys& keys = Keys();
  int64_t found = 0;
  for (auto _ : state) {
    TKeyBuffer key;
    for (const std::string& k : keys.Lookups) {
      e.Key(k, key.data());
      found += e.tree->KeyExists(key.data());
    }
  }
  if (found != kKeys) state.SkipWithError("a key was not found");
}

void Kormel_Scan(benchmark::State& state) {
  TEngineIndex& e = Engine();
  int64_t seen = 0;
  for (auto _ : state) {
    TPage copy(e.index.get());
    TTreePlace place;
    place.Page = &copy;
    bool moved = false;
    bool restart = false;
    if (e.tree->MoveToFirstKey(place)) {
      do {
        ++seen;
        benchmark::DoNotOptimize(place.Page->GetRecordNumber(place.Pos));
      } while (e.tree->StepNextKey(*place.Page, place.Seq, moved, restart, place.Pos));
    }
  }
  if (seen != kKeys) state.SkipWithError("the scan missed keys");
}

void Kormel_RangeCount(benchmark::State& state) {
  TEngineIndex& e = Engine();
  TKeyBuffer low;
  TKeyBuffer high;
  e.Key(Keys().RangeLow, low.data());
  e.Key(Keys().RangeHigh, high.data());
  int32_t count = 0;
  for (auto _ : state) {
    int32_t begin = 0;
    int32_t end = 0;
    e.tree->ComputeRangeSequenceNumbers(low.data(), high.data(), begin, end);
    count = end - begin + 1;
  }
  if (count != kKeys / 4) state.SkipWithError("wrong count");
  state.counters["peak_rss_MB"] = PeakResidentMB();
}

// ---- SQLite ----

struct TSqlite {
  sqlite3* db = nullptr;
  TSqlite() {
    const std::string file = (BenchFolder() / "keys.sqlite").string();
    sqlite3_open(file.c_str(), &db);
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA cache_size=-" + std::to_string(kCacheBytes >> 10));
    Exec("CREATE TABLE t(k TEXT PRIMARY KEY) WITHOUT ROWID");
  }
  ~TSqlite() { sqlite3_close(db); }
  void Exec(const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    return s;
  }
};

TSqlite& Sqlite() {
  static TSqlite s;
  return s;
}

void Sqlite_Insert(benchmark::State& state) {
  TSqlite& s = Sqlite();
  for (auto _ : state) {
    s.Exec("BEGIN");
    sqlite3_stmt* insert = s.Prepare("INSERT INTO t(k) VALUES(?)");
    for (const std::string& k : Keys().Inserted) {
      sqlite3_bind_text(insert, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    s.Exec("COMMIT");
  }
  state.counters["highwater_MB"] =
      static_cast<double>(sqlite3_memory_highwater(0)) / (1 << 20);
  state.counters["peak_rss_MB"] = PeakResidentMB();
}

void Sqlite_Lookup(benchmark::State& state) {
  TSqlite& s = Sqlite();
  int64_t found = 0;
  for (auto _ : state) {
    // One read transaction, as the engine's walk takes no lock per lookup
    // here: without it every statement locks and checks the file anew.
    s.Exec("BEGIN");
    sqlite3_stmt* select = s.Prepare("SELECT 1 FROM t WHERE k = ?");
    for (const std::string& k : Keys().Lookups) {
      sqlite3_bind_text(select, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
      found += sqlite3_step(select) == SQLITE_ROW;
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    s.Exec("COMMIT");
  }
  if (found != kKeys) state.SkipWithError("a key was not found");
}

void Sqlite_Scan(benchmark::State& state) {
  TSqlite& s = Sqlite();
  int64_t seen = 0;
  for (auto _ : state) {
    sqlite3_stmt* scan = s.Prepare("SELECT k FROM t ORDER BY k");
    while (sqlite3_step(scan) == SQLITE_ROW) {
      ++seen;
      benchmark::DoNotOptimize(sqlite3_column_text(scan, 0));
    }
    sqlite3_finalize(scan);
  }
  if (seen != kKeys) state.SkipWithError("the scan missed keys");
}

void Sqlite_RangeCount(benchmark::State& state) {
  TSqlite& s = Sqlite();
  int64_t count = 0;
  sqlite3_stmt* select = s.Prepare("SELECT count(*) FROM t WHERE k BETWEEN ? AND ?");
  for (auto _ : state) {
    sqlite3_bind_text(select, 1, Keys().RangeLow.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(select, 2, Keys().RangeHigh.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(select);
    count = sqlite3_column_int64(select, 0);
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  if (count != kKeys / 4) state.SkipWithError("wrong count");
  state.counters["highwater_MB"] =
      static_cast<double>(sqlite3_memory_highwater(0)) / (1 << 20);
  state.counters["peak_rss_MB"] = PeakResidentMB();
}

// The keys are made before any timing.
const bool kKeysReady = (Keys(), true);

BENCHMARK(Kormel_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Kormel_Lookup)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Kormel_Scan)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Kormel_RangeCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(Sqlite_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Sqlite_Lookup)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Sqlite_Scan)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Sqlite_RangeCount)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kormel
