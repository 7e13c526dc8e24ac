// Bulk work beside SQLite on the same rows, in the same run: a table of
// Id INTEGER (the primary key), Name VARCHAR(20) (indexed) and Qty INTEGER
// (Id 1..rows, Name a scattered text, Qty = Id % 1000), on each side:
//   - the rows appended in one transaction through the cursor and through
//     a prepared SQL INSERT (two tables of their own; SQLite's prepared
//     INSERT into each);
//   - as many key lookups as rows, random Ids of a fixed seed, through the
//     cursor's Find on the primary key and through a prepared SELECT with
//     one parameter, each on its own table (SQLite's prepared SELECT ...
//     WHERE Id = ? on items for both);
//   - UPDATE of a tenth of the rows (Qty < 100) in one transaction: the
//     cursor walks the table in physical order and changes each (an
//     exclusive cursor, open through the cursor's steps: the shared one's
//     record locks are their own case in posting_bench);
//     SQL's one UPDATE statement;
//   - INSERT ... SELECT of every row into an empty table of the same keys,
//     as written (SQLite copies the records and index entries of a table of
//     the same shape as they lie, its transfer optimization) and with a
//     WHERE that holds for every row (the statement's rows one by one on
//     both sides); the table emptied untimed between the two.
// Each side runs in a forked child of its own, whose peak resident size is
// read by its parent (getrusage of its children), so that the figures do not
// mix; the files' sizes are taken at the end. Printed: the CPU time of each
// step on each side (wall time beside it), their ratio, the peak resident
// sizes, the files' sizes and the configuration; and the journaled commit
// that ends the cursor's UPDATE, alone, with the journal bytes it wrote.
//
//   bulk_work_bench [rows=200000] [cache_mb=256] [side=both|engine|sqlite] [steps]
//
// Environment: BULK_WORK_INDEX_SHARE=N/D, the share of each engine table's
// budget given to index pages (the rest to records), 1/2 when unset.
//
// Steps, for profiling one by hand: a comma-separated list of the steps that
// follow the appends (lookup_cursor, lookup_sql, update_cursor, update_sql,
// insert_select, insert_select_where); the appends always run, as the others
// need their rows.
//
// Both sides get the same total cache budget: the engine's is per table, so
// each of its three tables gets a third of it, split between records and
// index pages by the index share (BLOB blocks 1 MB; no BLOB field);
// SQLite's cache_size is the whole. Durability on both sides: nothing forced to
// the disk (the engine with its journal, no FLUSH; SQLite journal_mode=WAL,
// synchronous=OFF).
//
// Why half of a table's budget goes to index pages: the budget counts what
// a cached block costs in memory, and at a million rows a table's records
// cost about 138 MB of it (61 bytes on disk each) and its two indexes about
// 58 MB decoded, against a table's third of 256 MB (85 MB). The records
// cannot be held whatever the split, and most of their accesses are
// sequential (the appends at the end, the walks of UPDATE and INSERT ...
// SELECT), which read ahead; only a key lookup reads one anywhere, a read of
// a clean block. The index pages are met at random by every append (a Name
// leaf anywhere: a changed page pushed out is written and read back later)
// and by every lookup (its path from the root), and they can be held whole
// or nearly: so the index takes the larger share the records can spare. It
// stops at half because the records' budget also sets a statement's own
// commit interval (twice that budget over the record length): with three
// quarters for the index the interval falls below a million rows, and
// INSERT ... SELECT then builds its keys sorted only up to its first
// interval commit.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/table_journal.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/query_statement.h"

namespace kormel {
namespace {

struct TConfig {
  int32_t Rows = 200000;
  int32_t CacheMb = 256;
  std::string Side = "both";
  std::string Steps;  // empty: all

  bool Runs(const std::string& step) const {
    return Steps.empty() || step.rfind("append", 0) == 0 ||
           ("," + Steps + ",").find("," + step + ",") != std::string::npos;
  }

  // The engine's budgets are per table (each file's cache its own), and
  // three tables stay open with their caches (the folder keeps a closed
  // table's cache for its next open): each gets a third of the total.
  static constexpr int kTables = 3;
  // The share of a table's budget that goes to index pages, as a fraction
  // IndexShareNum / IndexShareDen (0 < Num < Den: each file keeps a cache).
  int32_t IndexShareNum = 1;
  int32_t IndexShareDen = 2;
  int64_t TableCacheBytes() const { return int64_t{CacheMb} * (1 << 20) / kTables; }
  int64_t RecordCacheBytes() const {
    return TableCacheBytes() * (IndexShareDen - IndexShareNum) / IndexShareDen;
  }
  int64_t IndexCacheBytes() const { return TableCacheBytes() - RecordCacheBytes(); }

  // Reads "N/D" into the index share; false leaves the share as it was.
  bool SetIndexShare(const char* text) {
    int num = 0, den = 0;
    char rest = 0;
    if (std::sscanf(text, "%d/%d%c", &num, &den, &rest) != 2) return false;
    if (num <= 0 || den <= num || den > 1000) return false;
    IndexShareNum = num;
    IndexShareDen = den;
    return true;
  }
};

// One step's cost on one side.
struct TCost {
  double CpuMs = 0;
  double WallMs = 0;
};

// The figures one side's child hands its parent, as "name value value" lines.
class TFigures {
 public:
  void Add(const std::string& name, TCost cost) {
    order_.push_back(name);
    costs_[name] = cost;
  }
  // Measures Work as the step Name, when Config runs it; a failure names
  // the step.
  void Step(const TConfig& config, const std::string& name, const std::function<void()>& work);
  void AddValue(const std::string& name, double value) { values_[name] = value; }

  std::string Text() const {
    std::ostringstream out;
    for (const std::string& name : order_)
      out << "cost " << name << ' ' << costs_.at(name).CpuMs << ' ' << costs_.at(name).WallMs
          << '\n';
    for (const auto& [name, value] : values_) out << "value " << name << ' ' << value << '\n';
    return out.str();
  }
  static TFigures Parse(const std::string& text) {
    TFigures figures;
    std::istringstream in(text);
    std::string kind, name;
    while (in >> kind >> name) {
      if (kind == "cost") {
        TCost cost;
        in >> cost.CpuMs >> cost.WallMs;
        figures.Add(name, cost);
      } else {
        double value = 0;
        in >> value;
        figures.AddValue(name, value);
      }
    }
    return figures;
  }

  const std::vector<std::string>& Order() const { return order_; }
  bool Has(const std::string& name) const { return costs_.count(name) != 0; }
  TCost Cost(const std::string& name) const { return costs_.at(name); }
  double Value(const std::string& name) const {
    const auto found = values_.find(name);
    return found == values_.end() ? 0 : found->second;
  }

 private:
  std::vector<std::string> order_;
  std::map<std::string, TCost> costs_;
  std::map<std::string, double> values_;
};

double CpuNowMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

TCost Measure(const std::function<void()>& work) {
  const double cpu = CpuNowMs();
  const auto wall = std::chrono::steady_clock::now();
  work();
  TCost cost;
  cost.CpuMs = CpuNowMs() - cpu;
  cost.WallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
  return cost;
}

// The process's peak resident size so far (VmHWM), in KB.
double PeakResidentKbSoFar() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
  std::fclose(status);
  return kb;
}

void TFigures::Step(const TConfig& config, const std::string& name,
                    const std::function<void()>& work) {
  if (!config.Runs(name)) return;
  try {
    Add(name, Measure(work));
    // Which step raised the peak: the figure after each.
    AddValue("peak_after_" + name, PeakResidentKbSoFar());
  } catch (const std::exception& e) {
    throw std::runtime_error(name + ": " + e.what());
  }
}

// The same rows on both sides.
std::string NameOf(int32_t id) {
  return "N" + std::to_string(static_cast<uint32_t>(id) * 2654435761u % 1000003u);
}
int32_t QtyOf(int32_t id) { return id % 1000; }
// A tenth of the rows: Qty below 100.
int64_t UpdatedRows(int32_t rows) {
  int64_t count = 0;
  for (int32_t id = 1; id <= rows; ++id) count += QtyOf(id) < 100;
  return count;
}
// The UPDATE's change moves Qty out of its range, so a row is changed once.
constexpr int32_t kQtyRaise = 1000;

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// As many lookups as Rows of random Ids (a fixed seed, the same on both
// sides); LookUp answers the Qty of the row of an Id. A sum of them unlike
// the rows' own is a lookup that read another row.
template <class TLookUp>
void LookUpRandomIds(int32_t Rows, const std::string& Who, TLookUp&& LookUp) {
  std::mt19937 rng(20261214);
  int64_t qtySum = 0, expected = 0;
  for (int32_t n = 0; n < Rows; ++n) {
    const int32_t id = static_cast<int32_t>(rng() % static_cast<uint32_t>(Rows)) + 1;
    qtySum += LookUp(id);
    expected += QtyOf(id);
  }
  Check(qtySum == expected, Who + " lookups read other rows");
}

int64_t FolderBytes(const std::filesystem::path& folder, const std::string& prefix) {
  int64_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().filename().string().rfind(prefix, 0) == 0)
      total += static_cast<int64_t>(entry.file_size());
  return total;
}

// ---- the engine ----
// Each step's function stays out of line, so that a profiler's filter can
// name it (valgrind --toggle-collect='*TEngineSide::InsertSelect*').

class TEngineSide {
 public:
  explicit TEngineSide(const TConfig& config) : config_(config) {
    engine_.MaxDataBufferSize =
        static_cast<int32_t>(std::min<int64_t>(config.RecordCacheBytes(), INT32_MAX));
    engine_.MaxIndexBufferSize =
        static_cast<int32_t>(std::min<int64_t>(config.IndexCacheBytes(), INT32_MAX));
    engine_.MaxBlobBufferSize = 1 << 20;
    // The counts are raised so that the bytes bind.
    engine_.MaxDataBufferCount = 1 << 22;
    engine_.MaxIndexBufferCount = 1 << 22;
    engine_.Initialize("kormel.lck");
    TDataTable::Install();
    TDataSession* session = engine_.StartDataSession();
    directory_ = session->OpenDataDirectory(folder_.Path(), folder_.Path(), {});
    for (const char* table : {"items", "items_sql", "copy"}) {
      Execute(std::string("CREATE TABLE ") + table +
              " (Id INTEGER, Name VARCHAR(20), Qty INTEGER, PRIMARY KEY (Id))");
      Execute(std::string("CREATE INDEX ByName ON ") + table + " (Name)");
    }
  }

  TFigures Run() {
    TFigures figures;
    figures.Step(config_, "append_cursor", [&] { AppendThroughCursor(); });
    figures.Step(config_, "append_sql", [&] { AppendThroughSql(); });
    figures.Step(config_, "lookup_cursor", [&] { LookupThroughCursor(); });
    figures.Step(config_, "update_cursor", [&] { UpdateThroughCursor(); });
    // The journaled commit that ends it, alone.
    if (figures.Has("update_cursor")) {
      figures.AddValue("update_cursor_commit_cpu_ms", update_commit_.CpuMs);
      figures.AddValue("update_cursor_commit_wall_ms", update_commit_.WallMs);
      figures.AddValue("update_cursor_journal_bytes", update_journal_bytes_);
    }
    // The statements open the table themselves.
    CloseItems();
    figures.Step(config_, "lookup_sql", [&] { LookupThroughSql(); });
    figures.Step(config_, "update_sql", [&] { UpdateThroughSql(); });
    figures.Step(config_, "insert_select", [&] { InsertSelect(""); });
    if (config_.Runs("insert_select_where")) Execute("EMPTY TABLE copy");
    figures.Step(config_, "insert_select_where", [&] { InsertSelect(" WHERE Id > 0"); });
    figures.AddValue("files_bytes", static_cast<double>(FolderBytes(folder_.Path(), "")));
    figures.AddValue("items_bytes", static_cast<double>(FolderBytes(folder_.Path(), "items.")));
    figures.AddValue("items_data_bytes",
                     static_cast<double>(FolderBytes(folder_.Path(), "items.dat")));
    figures.AddValue("items_index_bytes",
                     static_cast<double>(FolderBytes(folder_.Path(), "items.idx")));
    return figures;
  }

 private:
  int64_t Execute(const std::string& sql) {
    TQueryStatement statement(directory_);
    statement.PrepareStatement(sql.c_str(), 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
    return statement.RowsAffected();
  }

  // The cursor steps share one exclusive cursor on items, open from the
  // first of them to the last, as a caller keeps its table open (SQLite
  // keeps its connection and its cache throughout): an exclusive table's
  // cache goes with its last close.
  TDataCursor& Items() {
    if (items_ == nullptr) {
      items_ = std::make_unique<TDataCursor>(directory_);
      items_->SetTableName("items");
      items_->SetExclusive(true);
      items_->OpenCursor();
    }
    return *items_;
  }
  void CloseItems() {
    if (items_ != nullptr) items_->CloseCursor(false);
    items_.reset();
  }

  [[gnu::noinline]] void AppendThroughCursor() {
    TDataCursor* cursor = &Items();
    std::vector<uint8_t> record(static_cast<size_t>(cursor->RecordSize()));
    directory_->StartTransaction(false, nullptr);
    for (int32_t id = 1; id <= config_.Rows; ++id) {
      cursor->ClearRecord(record.data());
      uint8_t value[24] = {};
      PutLE32(value, static_cast<uint32_t>(id));
      cursor->PutField(1, record.data(), value, false, false);
      const std::string name = NameOf(id);
      std::memset(value, 0, sizeof value);
      std::memcpy(value, name.data(), name.size());
      cursor->PutField(2, record.data(), value, false, false);
      PutLE32(value, static_cast<uint32_t>(QtyOf(id)));
      cursor->PutField(3, record.data(), value, false, false);
      cursor->AppendRecord(record.data(), {.SetRecordHash = true});
    }
    directory_->CommitTransaction({});
    // Each append left the view as it was (an exclusive cursor detects no
    // change): the records join it once, as a caller's refresh after a
    // batch does.
    cursor->RefreshRangeAndFilters();
    Check(cursor->TotalRecordCount() == config_.Rows, "engine cursor appends lost rows");
  }

  // The parameter buffer: a flag byte before each value.
  struct TParameters {
    std::vector<TFieldDefinition> Fields;
    std::vector<TFieldDefinition*> Descriptors;
    std::vector<uint8_t> Buffer;

    explicit TParameters(const std::vector<std::pair<uint8_t, uint16_t>>& types) {
      Fields.resize(types.size());
      for (size_t n = 0; n < types.size(); ++n) {
        Fields[n].DataType = types[n].first;
        Fields[n].DataSize = types[n].second;
        Fields[n].Offset = static_cast<uint16_t>(Buffer.size());
        Buffer.resize(Buffer.size() + 1 + types[n].second, 0);
        Buffer[Fields[n].Offset] = 1;
      }
      for (TFieldDefinition& field : Fields) Descriptors.push_back(&field);
    }
    uint8_t* Value(size_t n) { return Buffer.data() + Fields[n].Offset + 1; }
    void Execute(TQueryStatement& statement, TDataCursor*& result) {
      std::string plan;
      statement.ExecuteStatement(result, static_cast<uint16_t>(Descriptors.size()),
                                 Descriptors.data(), static_cast<int32_t>(Buffer.size()),
                                 Buffer.data(), {}, plan);
    }
  };

  [[gnu::noinline]] void AppendThroughSql() {
    TQueryStatement insert(directory_);
    insert.PrepareStatement("INSERT INTO items_sql VALUES (?, ?, ?)", 1, 1);
    TParameters parameters({{dtInteger, 4}, {dtString, 21}, {dtInteger, 4}});
    directory_->StartTransaction(false, nullptr);
    for (int32_t id = 1; id <= config_.Rows; ++id) {
      PutLE32(parameters.Value(0), static_cast<uint32_t>(id));
      const std::string name = NameOf(id);
      std::memset(parameters.Value(1), 0, 21);
      std::memcpy(parameters.Value(1), name.data(), name.size());
      PutLE32(parameters.Value(2), static_cast<uint32_t>(QtyOf(id)));
      TDataCursor* result = nullptr;
      parameters.Execute(insert, result);
    }
    directory_->CommitTransaction({});
  }

  [[gnu::noinline]] void LookupThroughCursor() {
    TDataCursor* cursor = &Items();
    cursor->SetIndexPosition(0);
    std::vector<uint8_t> key(static_cast<size_t>(cursor->RecordSize()));
    std::vector<uint8_t> row(static_cast<size_t>(cursor->RecordSize()));
    LookUpRandomIds(config_.Rows, "engine cursor", [&](int32_t id) {
      cursor->ClearRecord(key.data());
      uint8_t value[24] = {};
      PutLE32(value, static_cast<uint32_t>(id));
      cursor->PutField(1, key.data(), value, false, false);
      Check(cursor->Find(key.data(), 1, 0, row.data(), {}), "engine lookup missed");
      bool blank = false;
      cursor->GetField(2, row.data(), value, blank);
      cursor->GetField(3, row.data(), value, blank);
      return static_cast<int32_t>(GetLE32(value));
    });
  }

  [[gnu::noinline]] void LookupThroughSql() {
    TQueryStatement select(directory_);
    select.SetWantLiveResult(false);
    // items_sql: the same rows, not yet updated (the cursor's update of
    // items comes first).
    select.PrepareStatement("SELECT Name, Qty FROM items_sql WHERE Id = ?", 1, 1);
    TParameters parameters({{dtInteger, 4}});
    std::vector<uint8_t> row;
    LookUpRandomIds(config_.Rows, "engine SQL", [&](int32_t id) {
      PutLE32(parameters.Value(0), static_cast<uint32_t>(id));
      TDataCursor* result = nullptr;
      parameters.Execute(select, result);
      Check(result != nullptr, "engine SQL lookup gave no result");
      row.resize(static_cast<size_t>(result->RecordSize()));
      result->SetToBegin();
      Check(result->GetNextRecord(row.data()) == 0, "engine SQL lookup missed");
      uint8_t value[24] = {};
      bool blank = false;
      result->GetField(1, row.data(), value, blank);
      result->GetField(2, row.data(), value, blank);
      return static_cast<int32_t>(GetLE32(value));
    });
  }

  [[gnu::noinline]] void UpdateThroughSql() {
    const int64_t changed = Execute("UPDATE items_sql SET Qty = Qty + " +
                                    std::to_string(kQtyRaise) + " WHERE Qty < 100");
    Check(changed == UpdatedRows(config_.Rows),
          "engine SQL UPDATE changed " + std::to_string(changed) + " rows");
  }

  [[gnu::noinline]] void InsertSelect(const std::string& where) {
    const int64_t copied = Execute("INSERT INTO copy SELECT * FROM items" + where);
    Check(copied == config_.Rows,
          "engine INSERT ... SELECT copied " + std::to_string(copied) + " rows");
  }

  [[gnu::noinline]] void UpdateThroughCursor() {
    TDataCursor* cursor = &Items();
    std::vector<uint8_t> row(static_cast<size_t>(cursor->RecordSize()));
    int64_t changed = 0;
    // A walk over every record needs no index: physical order, as SQLite
    // walks its rows in their table's own order.
    cursor->SetIndexPosition(kPhysicalOrder);
    directory_->StartTransaction(false, nullptr);
    // Each record is read once, in order: said so, the walk reads past the
    // cache as SQLite's walk reads its pages.
    cursor->BeginForwardPass();
    cursor->SetToBegin();
    while (cursor->GetNextRecord(row.data()) == 0) {
      uint8_t value[4];
      bool blank = false;
      cursor->GetField(3, row.data(), value, blank);
      const int32_t qty = static_cast<int32_t>(GetLE32(value));
      if (qty >= 100) continue;
      // An edit reads the record again under its lock, as an editing caller does.
      Check(cursor->GetCurrentRecord(row.data(), /*LockIt=*/true) == 0, "engine edit refused");
      PutLE32(value, static_cast<uint32_t>(qty + kQtyRaise));
      cursor->PutField(3, row.data(), value, false, false);
      cursor->ModifyRecord(row.data(), {.UnlockIt = true});
      ++changed;
    }
    const TTableJournal& journal = static_cast<TDataTable*>(cursor->DataTable())->Journal();
    const uint64_t journaled = journal.BodyBytesWritten();
    update_commit_ = Measure([&] { directory_->CommitTransaction({}); });
    update_journal_bytes_ = static_cast<double>(journal.BodyBytesWritten() - journaled);
    Check(changed == UpdatedRows(config_.Rows),
          "engine cursor update changed " + std::to_string(changed) + " rows");
  }

  TConfig config_;
  testing::TTempFolder folder_;
  TDataEngine engine_;
  TDataDirectory* directory_ = nullptr;
  // Closed before the engine ends (declared after it).
  std::unique_ptr<TDataCursor> items_;
  // The commit of the cursor's UPDATE and the journal body bytes it wrote.
  TCost update_commit_;
  double update_journal_bytes_ = 0;
};

// ---- SQLite ----

class TSqliteSide {
 public:
  explicit TSqliteSide(const TConfig& config) : config_(config) {
    path_ = folder_.Path() + "/bulk.db";
    sqlite3_open(path_.c_str(), &db_);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=OFF");
    Exec(("PRAGMA cache_size=-" + std::to_string(config.CacheMb * 1024)).c_str());
    for (const char* table : {"items", "items_sql", "copy"}) {
      Exec((std::string("CREATE TABLE ") + table +
            " (Id INTEGER PRIMARY KEY, Name TEXT, Qty INTEGER)")
               .c_str());
      Exec((std::string("CREATE INDEX ") + table + "_by_name ON " + table + " (Name)").c_str());
    }
  }
  ~TSqliteSide() { sqlite3_close(db_); }
  TSqliteSide(const TSqliteSide&) = delete;
  TSqliteSide& operator=(const TSqliteSide&) = delete;

  TFigures Run() {
    TFigures figures;
    const int32_t rows = config_.Rows;
    // Both engine ways of appending and of looking up meet SQLite's
    // prepared statement.
    figures.Step(config_, "append_cursor", [&] { Append("items"); });
    figures.Step(config_, "append_sql", [&] { Append("items_sql"); });
    figures.Step(config_, "lookup_cursor", [&] { Lookup(); });
    figures.Step(config_, "lookup_sql", [&] { Lookup(); });
    figures.Step(config_, "update_cursor", [&] { Update("items"); });
    figures.Step(config_, "update_sql", [&] { Update("items_sql"); });
    for (const char* where : {"", " WHERE Id > 0"}) {
      const std::string step = *where == '\0' ? "insert_select" : "insert_select_where";
      if (*where != '\0' && config_.Runs(step)) Exec("DELETE FROM copy");
      figures.Step(config_, step, [&] {
        Exec(("INSERT INTO copy SELECT * FROM items" + std::string(where)).c_str());
        Check(sqlite3_changes(db_) == rows, "SQLite INSERT ... SELECT lost rows");
      });
    }
    Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    figures.AddValue("files_bytes", static_cast<double>(FolderBytes(folder_.Path(), "")));
    figures.AddValue("sqlite_highwater", static_cast<double>(sqlite3_memory_highwater(0)));
    return figures;
  }

 private:
  void Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string text = message != nullptr ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error(text);
    }
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK,
          sqlite3_errmsg(db_));
    return statement;
  }

  void Append(const std::string& table) {
    sqlite3_stmt* insert = Prepare("INSERT INTO " + table + " VALUES (?, ?, ?)");
    Exec("BEGIN");
    for (int32_t id = 1; id <= config_.Rows; ++id) {
      const std::string name = NameOf(id);
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, QtyOf(id));
      Check(sqlite3_step(insert) == SQLITE_DONE, "SQLite insert failed");
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    sqlite3_finalize(insert);
  }

  void Lookup() {
    sqlite3_stmt* select = Prepare("SELECT Name, Qty FROM items WHERE Id = ?");
    LookUpRandomIds(config_.Rows, "SQLite", [&](int32_t id) {
      sqlite3_bind_int(select, 1, id);
      Check(sqlite3_step(select) == SQLITE_ROW, "SQLite lookup missed");
      (void)sqlite3_column_text(select, 0);
      const int32_t qty = sqlite3_column_int(select, 1);
      sqlite3_reset(select);
      return qty;
    });
    sqlite3_finalize(select);
  }

  void Update(const std::string& table) {
    sqlite3_stmt* update = Prepare("UPDATE " + table + " SET Qty = Qty + " +
                                   std::to_string(kQtyRaise) + " WHERE Qty < 100");
    Check(sqlite3_step(update) == SQLITE_DONE, "SQLite update failed");
    Check(sqlite3_changes(db_) == UpdatedRows(config_.Rows), "SQLite update changed other rows");
    sqlite3_finalize(update);
  }

  TConfig config_;
  testing::TTempFolder folder_;
  std::string path_;
  sqlite3* db_ = nullptr;
};

// ---- each side in a child of its own ----

struct TSideResult {
  TFigures Figures;
  double PeakRssMb = 0;
  bool Ok = false;
};

// Everything the other end of a pipe writes until it closes it.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

void WriteAll(int fd, const std::string& text) {
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, at, left);
    if (n <= 0) return;
    at += n;
    left -= static_cast<size_t>(n);
  }
}

// Runs Work in a grandchild; the child between reads the grandchild's peak
// resident size alone (RUSAGE_CHILDREN holds the largest child waited for).
TSideResult RunSide(const std::function<TFigures()>& work) {
  int pipeline[2];
  if (pipe(pipeline) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipeline[0]);
    int inner[2];
    if (pipe(inner) != 0) _exit(2);
    const pid_t worker = fork();
    if (worker == 0) {
      close(inner[0]);
      std::string text;
      try {
        text = work().Text() + "ok 1 1\n";
      } catch (const std::exception& e) {
        std::fprintf(stderr, "side failed: %s\n", e.what());
      }
      WriteAll(inner[1], text);
      _exit(0);
    }
    close(inner[1]);
    std::string text = ReadAll(inner[0]);
    int status = 0;
    waitpid(worker, &status, 0);
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    text += "value peak_rss_kb " + std::to_string(usage.ru_maxrss) + "\n";
    WriteAll(pipeline[1], text);
    _exit(0);
  }
  close(pipeline[1]);
  const std::string text = ReadAll(pipeline[0]);
  close(pipeline[0]);
  int status = 0;
  waitpid(child, &status, 0);
  TSideResult result;
  result.Ok = text.find("ok 1 1") != std::string::npos;
  result.Figures = TFigures::Parse(text);
  result.PeakRssMb = result.Figures.Value("peak_rss_kb") / 1024.0;
  return result;
}

void Print(const TConfig& config, const TSideResult& engine, const TSideResult& sqlite) {
  std::printf("bulk_work_bench: %d rows; cache budget per side %d MB (engine per table of 3: "
              "index share %d/%d, records %lld KB, index pages %lld KB; SQLite "
              "cache_size=-%d); engine journal on, no FLUSH; SQLite "
              "journal_mode=WAL, synchronous=OFF; SQLite %s\n",
              config.Rows, config.CacheMb, config.IndexShareNum, config.IndexShareDen,
              static_cast<long long>(config.RecordCacheBytes() >> 10),
              static_cast<long long>(config.IndexCacheBytes() >> 10), config.CacheMb * 1024,
              sqlite3_libversion());
  std::printf("%-19s %12s %12s %8s   %12s %12s %8s   %s\n", "work", "engine cpu",
              "sqlite cpu", "ratio", "engine wall", "sqlite wall", "ratio",
              "peak resident so far (engine / SQLite)");
  const TFigures& order = engine.Ok ? engine.Figures : sqlite.Figures;
  for (const std::string& name : order.Order()) {
    const bool e = engine.Ok && engine.Figures.Has(name);
    const bool s = sqlite.Ok && sqlite.Figures.Has(name);
    const TCost ec = e ? engine.Figures.Cost(name) : TCost{};
    const TCost sc = s ? sqlite.Figures.Cost(name) : TCost{};
    std::printf("%-19s %10.1f ms %10.1f ms %8.2f   %10.1f ms %10.1f ms %8.2f   %.0f / %.0f MB\n",
                name.c_str(), ec.CpuMs, sc.CpuMs, e && s ? ec.CpuMs / sc.CpuMs : 0.0, ec.WallMs,
                sc.WallMs, e && s ? ec.WallMs / sc.WallMs : 0.0,
                engine.Figures.Value("peak_after_" + name) / 1024,
                sqlite.Figures.Value("peak_after_" + name) / 1024);
  }
  const double mb = 1024.0 * 1024.0;
  if (engine.Figures.Has("update_cursor"))
    std::printf("update_cursor's journaled commit alone: %.1f ms cpu, %.1f ms wall, journal body "
                "%.1f MB\n",
                engine.Figures.Value("update_cursor_commit_cpu_ms"),
                engine.Figures.Value("update_cursor_commit_wall_ms"),
                engine.Figures.Value("update_cursor_journal_bytes") / mb);
  std::printf("peak resident       %10.1f MB %10.1f MB %8.2f\n", engine.PeakRssMb, sqlite.PeakRssMb,
              sqlite.PeakRssMb > 0 ? engine.PeakRssMb / sqlite.PeakRssMb : 0.0);
  const double ef = engine.Figures.Value("files_bytes"), sf = sqlite.Figures.Value("files_bytes");
  std::printf("files (3 tables)    %10.1f MB %10.1f MB %8.2f   (engine items table %.1f MB: "
              "records %.1f, indexes %.1f; SQLite memory high-water %.1f MB)\n",
              ef / mb, sf / mb, sf > 0 ? ef / sf : 0.0, engine.Figures.Value("items_bytes") / mb,
              engine.Figures.Value("items_data_bytes") / mb,
              engine.Figures.Value("items_index_bytes") / mb,
              sqlite.Figures.Value("sqlite_highwater") / mb);
}

}  // namespace
}  // namespace kormel

int main(int argc, char** argv) {
  using namespace kormel;
  TConfig config;
  if (argc > 1) config.Rows = std::max(1000, std::atoi(argv[1]));
  if (argc > 2) config.CacheMb = std::max(1, std::atoi(argv[2]));
  if (argc > 3) config.Side = argv[3];
  if (argc > 4) config.Steps = argv[4];
  if (const char* share = std::getenv("BULK_WORK_INDEX_SHARE");
      share != nullptr && !config.SetIndexShare(share)) {
    std::fprintf(stderr, "BULK_WORK_INDEX_SHARE=%s: expected N/D with 0 < N < D\n", share);
    return 2;
  }
  std::fflush(stdout);
  TSideResult engine, sqlite;
  if (config.Side != "sqlite")
    engine = RunSide([&] { return TEngineSide(config).Run(); });
  if (config.Side != "engine")
    sqlite = RunSide([&] { return TSqliteSide(config).Run(); });
  Print(config, engine, sqlite);
  const bool failed = (config.Side != "sqlite" && !engine.Ok) ||
                      (config.Side != "engine" && !sqlite.Ok);
  return failed ? 1 : 0;
}
