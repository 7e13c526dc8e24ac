// Whole SQL statements of each class beside SQLite on the same rows, in the
// same run: a seeded generator makes four small tables (id, group, join key,
// text, amount; indexes on some of the columns that are joined) and
// statements of each class, and every statement runs once on each side in
// alternating order (prepare, execute, every row of the result read).
//   Small-statement classes: SELECT with WHERE, with ORDER BY, with TOP;
//   aggregates with and without GROUP BY; INSERT VALUES, INSERT ... SELECT,
//   UPDATE, DELETE.
//   Join and set shapes: inner joins of 2, 3 and 4 tables (joined columns
//   indexed and not), LEFT and RIGHT OUTER joins, self-joins, comma joins
//   with and without a condition, IN and NOT IN sub-selects, the six set
//   operations; and generated joins (gen_*) of 2 to 4 tables drawn at
//   random, inner, outer, self, comma-listed with the conditions in the
//   WHERE, and comma-listed without any.
// Printed per class: the median and 90th-percentile ratio (this engine's
// time over SQLite's, statement by statement), each side's median time,
// read and write syscalls per statement of each side (from /proc/self/io),
// and the worst statement with both times. Sizes and counts by environment:
//   QBENCH_ROWS=300[,3000,30000]  rows per table, one pass per size (the
//                                 growth table at the end compares them)
//   QBENCH_STATEMENTS=30          statements per class
//   QBENCH_LARGE_STATEMENTS=8     at most this many at 10,000 rows or more
//   QBENCH_CLASSES=select,join    only classes whose name holds one of these
//   QBENCH_REPEAT=1               executions of each statement per side (for
//                                 profiling one class by hand)
//   QBENCH_PREPARED=10            also per class a line of the same statements
//                                 prepared once and executed this many times
//                                 on each side (the time is per execution;
//                                 reads warmed by one untimed execution;
//                                 changes run in a transaction of each side,
//                                 rolled back untimed); 0 leaves it out
//   QBENCH_SEED=20261213
//   QBENCH_CACHE_MB=32            cache budget of each side
//   QBENCH_HOLD_OPEN=1            this engine keeps a cursor open on each
//                                 table while statements run, as a caller
//                                 with open datasets does (SQLite keeps its
//                                 connection and schema throughout)
//   QBENCH_BIG_GROUP=1            also GROUP BY over 1,024,000 rows at each
//                                 cache budget of QBENCH_BIG_GROUP_MB
//                                 (default 4,64,256; per side: this
//                                 engine's record cache three quarters and
//                                 its index cache one quarter of it,
//                                 SQLite's cache the whole)
// Durability on both sides: nothing forces data to the disk. This engine
// runs with its default commit behaviour and no FLUSH; SQLite runs with
// journal_mode=WAL and synchronous=OFF.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"

namespace kormel {
namespace {

using Clock = std::chrono::steady_clock;

std::string EnvText(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}
int EnvInt(const char* name, int fallback) {
  return std::atoi(EnvText(name, std::to_string(fallback).c_str()).c_str());
}
std::vector<int> EnvInts(const char* name, const char* fallback) {
  std::vector<int> values;
  std::stringstream in(EnvText(name, fallback));
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) values.push_back(std::atoi(item.c_str()));
  return values;
}

// Read and write syscalls of this process so far. The file stays open so
// that one pread is the only cost of a reading; that pread's own count is
// taken off by the caller through a calibrated baseline.
class TSyscallCounter {
 public:
  TSyscallCounter() : fd_(open("/proc/self/io", O_RDONLY | O_CLOEXEC)) {
    const int64_t a = Read();
    const int64_t b = Read();
    baseline_ = b - a;
  }
  ~TSyscallCounter() {
    if (fd_ >= 0) close(fd_);
  }
  TSyscallCounter(const TSyscallCounter&) = delete;
  TSyscallCounter& operator=(const TSyscallCounter&) = delete;
  int64_t Read() const {
    if (fd_ < 0) return 0;
    char text[512];
    const ssize_t n = pread(fd_, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = '\0';
    int64_t total = 0;
    for (const char* key : {"syscr: ", "syscw: "}) {
      const char* at = std::strstr(text, key);
      if (at != nullptr) total += std::atoll(at + std::strlen(key));
    }
    return total;
  }
  int64_t Since(int64_t start) const { return Read() - start - baseline_; }

 private:
  int fd_;
  int64_t baseline_ = 0;
};

// One side's execution of one statement.
struct TRun {
  double micros = 0;
  int64_t syscalls = 0;
  int64_t rows = 0;
};

// ---- this engine ----

class TEngineSide {
 public:
  // The buffer counts are raised so that the bytes bind.
  TEngineSide(int indexMb, int recordMb) {
    engine_.MaxIndexBufferSize = indexMb << 20;
    engine_.MaxDataBufferSize = recordMb << 20;
    engine_.MaxIndexBufferCount = 1 << 22;
    engine_.MaxDataBufferCount = 1 << 22;
    engine_.Initialize("kormel.lck");
    engine_.PopulateLocales();
    TDataTable::Install();
    TDataSession* session = engine_.StartDataSession();
    directory_ = session->OpenDataDirectory(folder_.Path(), folder_.Path(), {});
  }

  // Prepares, executes and reads every row of the result.
  int64_t Execute(const std::string& sql) {
    TQueryStatement statement(directory_);
    statement.PrepareStatement(sql.c_str(), 1, 1);
    return Run(statement);
  }

  // A statement prepared once, for Run.
  std::unique_ptr<TQueryStatement> Prepare(const std::string& sql) {
    auto statement = std::make_unique<TQueryStatement>(directory_);
    statement->PrepareStatement(sql.c_str(), 1, 1);
    return statement;
  }

  // Executes a prepared statement and reads every row of the result.
  int64_t Run(TQueryStatement& statement) {
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
    if (result == nullptr) return statement.RowsAffected();
    std::vector<uint8_t> row(static_cast<size_t>(result->RecordSize()));
    int64_t rows = 0;
    result->SetToBegin();
    while (result->GetNextRecord(row.data()) == 0) ++rows;
    return rows;
  }

  // A cursor open on each table until the side ends: statements then find
  // the tables open in the folder.
  void HoldOpen(const std::vector<std::string>& tables) {
    for (const std::string& table : tables) {
      held_.push_back(std::make_unique<TDataCursor>(directory_));
      held_.back()->SetTableName(table);
      held_.back()->OpenCursor();
    }
  }

  void Begin() { directory_->StartTransaction(false, nullptr); }
  void Commit() { directory_->CommitTransaction({}); }
  void Rollback() { directory_->RollbackTransaction(false); }
  void RollbackIfOpen() {
    if (directory_->InTransaction) Rollback();
  }

 private:
  TDataEngine engine_;
  testing::TTempFolder folder_;
  TDataDirectory* directory_ = nullptr;
  // Closed before the folder goes (declared after it).
  std::vector<std::unique_ptr<TDataCursor>> held_;
};

// ---- SQLite ----

class TSqliteSide {
 public:
  explicit TSqliteSide(int cacheMb) {
    sqlite3_open((folder_.Path() + "/bench.db").c_str(), &db_);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=OFF");
    Exec(("PRAGMA cache_size=-" + std::to_string(cacheMb * 1024)).c_str());
  }
  ~TSqliteSide() { sqlite3_close(db_); }
  TSqliteSide(const TSqliteSide&) = delete;
  TSqliteSide& operator=(const TSqliteSide&) = delete;

  void Exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

  // A statement prepared once, for Run; finalized with the pointer.
  using TPrepared = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;
  TPrepared Prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    return TPrepared(stmt, &sqlite3_finalize);
  }

  // Steps a prepared statement through every row and resets it.
  int64_t Run(sqlite3_stmt* stmt) {
    int64_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) ++rows;
    const bool reads = sqlite3_column_count(stmt) > 0;
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    return reads ? rows : sqlite3_changes(db_);
  }

  // Prepares, steps every row and finalizes; throws on an error.
  int64_t Execute(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    int64_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) ++rows;
    const bool reads = sqlite3_column_count(stmt) > 0;
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    return reads ? rows : sqlite3_changes(db_);
  }

 private:
  testing::TTempFolder folder_;
  sqlite3* db_ = nullptr;
};

// ---- statements ----

// The same statement in each side's words: TOP n after ORDER BY here,
// LIMIT n there; INTERSECT ALL and EXCEPT ALL written there by numbering
// the duplicates of each row.
struct TStatement {
  std::string engineSql;
  std::string sqliteSql;
  bool changesData = false;
};

// Four tables t1..t4 of the columns id, g (10 groups), k (a join key with
// about three rows per value), s (text of 40 values) and x (an amount in
// quarters). Indexes: t1 on id and k, t2 on k and s, t3 and t4 none, so
// that joins on k and s come with and without an index.
const char* const kTableNames[] = {"t1", "t2", "t3", "t4"};

class TGenerator {
 public:
  TGenerator(uint32_t seed, int rows) : rng_(seed), rows_(rows) {}

  int Rand(int bound) { return static_cast<int>(rng_() % static_cast<uint32_t>(bound)); }
  std::string Table() { return kTableNames[Rand(4)]; }
  std::string Text() { return "'S" + std::to_string(Rand(40)) + "'"; }
  std::string Amount() { return std::to_string(Rand(400) / 4) + "." + std::to_string(25 * Rand(4)); }
  std::string Id() { return std::to_string(Rand(rows_) + 1); }
  std::string Key() { return std::to_string(Rand(rows_ / 3 + 1)); }

  std::string RowValues(int id) {
    return "(" + std::to_string(id) + ", " + std::to_string(Rand(10)) + ", " +
           std::to_string(Rand(rows_ / 3 + 1)) + ", " + Text() + ", " + Amount() + ")";
  }

  TStatement Make(const std::string& shape) {
    const std::string t = Table();
    const std::string u = Table();
    const std::string g = std::to_string(Rand(10));
    auto same = [](std::string sql) { return TStatement{sql, sql, false}; };
    auto top = [](const std::string& body, int n) {
      return TStatement{body + " TOP " + std::to_string(n), body + " LIMIT " + std::to_string(n),
                        false};
    };
    if (shape == "select_where") {
      switch (Rand(4)) {
        case 0: return same("SELECT * FROM " + t + " WHERE id = " + Id());
        case 1: {
          const int a = Rand(rows_ / 3 + 1);
          return same("SELECT * FROM " + t + " WHERE k BETWEEN " + std::to_string(a) + " AND " +
                      std::to_string(a + 5));
        }
        case 2: return same("SELECT id, s, x FROM " + t + " WHERE s = " + Text());
        default: return same("SELECT * FROM " + t + " WHERE g = " + g + " AND x > " + Amount());
      }
    }
    if (shape == "select_order")
      return same("SELECT id, s, x FROM " + t + " WHERE g = " + g + " ORDER BY x DESC, id");
    if (shape == "select_top")
      return Rand(2) == 0 ? top("SELECT * FROM " + t + " ORDER BY id", 1 + Rand(10))
                          : top("SELECT id, x FROM " + t + " WHERE g < " + g + " ORDER BY x, id",
                                1 + Rand(10));
    if (shape == "aggregate")
      return same("SELECT COUNT(*), SUM(x), MIN(id), MAX(s) FROM " + t + " WHERE g <= " + g);
    if (shape == "aggregate_group")
      return Rand(2) == 0 ? same("SELECT g, COUNT(*), SUM(x) FROM " + t + " GROUP BY g")
                          : same("SELECT s, MAX(x), COUNT(*) FROM " + t + " WHERE g <> " + g +
                                 " GROUP BY s");
    TStatement change;
    change.changesData = true;
    if (shape == "insert_values") {
      change.engineSql = "INSERT INTO " + t + " VALUES " + RowValues(rows_ + 1 + Rand(rows_));
    } else if (shape == "insert_select") {
      const int a = Rand(rows_) + 1;
      change.engineSql = "INSERT INTO " + t + " SELECT * FROM " + u + " WHERE id BETWEEN " +
                         std::to_string(a) + " AND " + std::to_string(a + 2);
    } else if (shape == "update") {
      change.engineSql = Rand(2) == 0
                             ? "UPDATE " + t + " SET x = x + 1 WHERE id = " + Id()
                             : "UPDATE " + t + " SET s = " + Text() + " WHERE k = " + Key();
    } else if (shape == "delete") {
      change.engineSql = "DELETE FROM " + t + " WHERE id = " + Id();
    }
    if (!change.engineSql.empty()) {
      change.sqliteSql = change.engineSql;
      return change;
    }
    if (shape.rfind("gen_", 0) == 0) return MakeGeneratedJoin(shape);
    return MakeJoinOrSet(shape, g);
  }

 private:
  // ---- generated joins ----
  // Joins of 2 to 4 tables picked at random from t1..t4 (a table may come
  // twice: a self-join), each joined on k to an earlier one, sometimes on
  // s as well; whether an index serves a join depends on the tables drawn.
  // The driver is narrowed to a tenth of its rows by g, so a 4-table join
  // on k yields about 2.7 rows per table row.
  struct TJoinPick {
    std::vector<std::string> tables;  // table of alias a, b, c, d
    std::vector<int> parent;          // the earlier alias each joins to
  };

  TJoinPick PickJoin(int minTables) {
    TJoinPick pick;
    const int count = minTables + Rand(5 - minTables);
    for (int n = 0; n < count; ++n) {
      pick.tables.push_back(Table());
      pick.parent.push_back(n == 0 ? -1 : Rand(n));
    }
    return pick;
  }

  static std::string Alias(int n) { return std::string(1, static_cast<char>('a' + n)); }

  std::string EdgeCondition(int from, int to) {
    std::string on = Alias(from) + ".k = " + Alias(to) + ".k";
    if (Rand(3) == 0) on += " AND " + Alias(from) + ".s = " + Alias(to) + ".s";
    return on;
  }

  std::string SelectList(size_t count) {
    std::string list;
    for (size_t n = 0; n < count; ++n) list += (n == 0 ? "" : ", ") + Alias(int(n)) + ".id";
    return list + ", " + Alias(int(count) - 1) + ".s";
  }

  TStatement MakeGeneratedJoin(const std::string& shape) {
    auto same = [](std::string sql) { return TStatement{sql, sql, false}; };
    const std::string g = std::to_string(Rand(10));
    if (shape == "gen_inner" || shape == "gen_outer" || shape == "gen_self") {
      TJoinPick pick = PickJoin(2);
      if (shape == "gen_self")
        for (std::string& table : pick.tables) table = pick.tables.front();
      std::string sql = "SELECT " + SelectList(pick.tables.size()) + " FROM " +
                        pick.tables[0] + " a";
      for (size_t n = 1; n < pick.tables.size(); ++n) {
        std::string type = "INNER";
        // Outer joins hang off the driver, each a LEFT OUTER join or a
        // RIGHT OUTER join written the other way round where it is the
        // only one.
        if (shape == "gen_outer") {
          pick.parent[n] = 0;
          type = pick.tables.size() == 2 && Rand(2) == 0 ? "RIGHT OUTER" : "LEFT OUTER";
        }
        sql += " " + type + " JOIN " + pick.tables[n] + " " + Alias(int(n)) + " ON " +
               EdgeCondition(pick.parent[n], int(n));
        if (type == "LEFT OUTER" && Rand(2) == 0)
          sql += " AND " + Alias(int(n)) + ".g < " + std::to_string(1 + Rand(9));
      }
      const std::string narrowed = shape == "gen_outer" && sql.find("RIGHT OUTER") != std::string::npos ? "b" : "a";
      sql += " WHERE " + narrowed + ".g = " + g;
      if (Rand(2) == 0 && shape != "gen_outer")
        sql += " AND " + Alias(int(pick.tables.size()) - 1) + ".x < " + Amount();
      return same(sql);
    }
    if (shape == "gen_comma") {
      // The join conditions written in the WHERE of a comma list.
      const TJoinPick pick = PickJoin(2);
      std::string from, where;
      for (size_t n = 0; n < pick.tables.size(); ++n) {
        from += (n == 0 ? "" : ", ") + pick.tables[n] + " " + Alias(int(n));
        if (n > 0) where += EdgeCondition(pick.parent[n], int(n)) + " AND ";
      }
      return same("SELECT " + SelectList(pick.tables.size()) + " FROM " + from + " WHERE " +
                  where + "a.g = " + g);
    }
    // gen_cartesian: comma-joined tables without a condition between them,
    // each narrowed to a few rows by its own WHERE condition (an index
    // serves it on t1 only).
    const int tables = 2 + Rand(2);
    std::string from, where;
    for (int n = 0; n < tables; ++n) {
      const std::string first = std::to_string(Rand(rows_) + 1);
      from += (n == 0 ? "" : ", ") + Table() + " " + Alias(n);
      where += std::string(n == 0 ? "" : " AND ") + Alias(n) + ".id BETWEEN " + first +
               " AND " + first + " + " + std::to_string(3 + Rand(4));
    }
    return same("SELECT " + SelectList(size_t(tables)) + " FROM " + from + " WHERE " + where);
  }

  TStatement MakeJoinOrSet(const std::string& shape, const std::string& g) {
    auto same = [](std::string sql) { return TStatement{sql, sql, false}; };
    // Joined on k: t1 and t2 have an index on it, t3 and t4 none.
    if (shape == "join2_indexed")
      return same("SELECT * FROM t1 a INNER JOIN t2 b ON a.k = b.k WHERE a.g = " + g);
    if (shape == "join2_unindexed")
      return same("SELECT * FROM t3 a INNER JOIN t4 b ON a.k = b.k WHERE a.g = " + g);
    if (shape == "join3")
      return same("SELECT a.id, b.id, c.id FROM t1 a INNER JOIN t3 b ON a.k = b.k INNER JOIN t4 c "
                  "ON b.k = c.k WHERE a.g = " + g);
    if (shape == "join4")
      return same("SELECT a.id, b.id, c.id, d.id FROM t1 a INNER JOIN t2 b ON a.k = b.k INNER "
                  "JOIN t3 c ON b.k = c.k INNER JOIN t4 d ON c.k = d.k WHERE a.g = " + g +
                  " AND b.g = " + std::to_string(Rand(10)));
    if (shape == "left_outer")
      return same("SELECT * FROM t3 a LEFT OUTER JOIN t4 b ON a.k = b.k AND b.g = " + g +
                  " WHERE a.g < 3");
    if (shape == "right_outer")
      return same("SELECT * FROM t2 a RIGHT OUTER JOIN t1 b ON a.k = b.k AND a.g = " + g +
                  " WHERE b.g < 3");
    if (shape == "self_join")
      return Rand(2) == 0 ? same("SELECT a.id, b.id FROM t3 a INNER JOIN t3 b ON a.s = b.s "
                                 "WHERE a.g = " + g + " AND b.g = " + std::to_string(Rand(10)))
                          : same("SELECT a.id, b.id FROM t2 a INNER JOIN t2 b ON a.k = b.k "
                                 "WHERE a.id <> b.id AND a.g = " + g);
    if (shape == "comma_condition")
      return same("SELECT a.id, b.s FROM t1 a, t4 b WHERE a.k = b.k AND b.g = " + g);
    if (shape == "comma_no_condition") {
      const std::string body = "SELECT a.id, b.id, c.id FROM t1 a INNER JOIN t2 b ON a.k = b.k, "
                               "t3 c WHERE a.g = " + g + " ORDER BY c.id, a.id, b.id";
      return TStatement{body + " TOP 4", body + " LIMIT 4", false};
    }
    return MakeSubSelectOrSet(shape);
  }

  // IN and NOT IN sub-selects over an indexed or unindexed column (a
  // sub-select cannot name the outer statement's tables, so none is
  // correlated), and the six set operations over generated selects of one
  // or two columns (duplicates, and rows on one side only, in every pair).
  TStatement MakeSubSelectOrSet(const std::string& shape) {
    auto same = [](std::string sql) { return TStatement{sql, sql, false}; };
    if (shape.find("in_sub") != std::string::npos) {
      const char* op = shape.rfind("not_", 0) == 0 ? " NOT IN " : " IN ";
      // Outer and inner tables and the column compared: k indexed in t1
      // and t2, s indexed in t2 only.
      static const char* const kPairs[][3] = {
          {"t3", "t4", "k"}, {"t1", "t3", "k"}, {"t4", "t2", "k"}, {"t3", "t2", "s"}};
      const auto& pair = kPairs[Rand(4)];
      const std::string column = pair[2];
      const std::string g = std::to_string(Rand(10));
      const std::string where = "b.g " + std::string(Rand(2) == 0 ? "= " : "<> ") + g;
      return same(std::string("SELECT a.id, a.") + column + ", a.x FROM " + pair[0] + " a WHERE a." +
                  column + op + "(SELECT b." + column + " FROM " + pair[1] + " b WHERE " + where +
                  ")");
    }
    // Selects of one or two columns over two tables; the left side keeps
    // more rows, so that both sides hold rows the other lacks.
    static const char* const kColumns[] = {"k", "g", "s", "g, s", "k, g"};
    const std::string columns = kColumns[Rand(5)];
    const std::string left = "SELECT " + columns + " FROM " + Table() + " WHERE g < " +
                             std::to_string(3 + Rand(5));
    const std::string right = "SELECT " + columns + " FROM " + Table() + " WHERE g > " +
                              std::to_string(Rand(5));
    for (const char* op : {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"})
      if (shape == "set_" + Lower(op)) return same(left + " " + op + " " + right);
    for (const char* op : {"INTERSECT", "EXCEPT"}) {
      if (shape != "set_" + Lower(op) + "_all") continue;
      // The n-th copy of a row pairs with the n-th copy on the other side.
      const auto numbered = [&](const std::string& q) {
        return "SELECT " + columns + ", ROW_NUMBER() OVER (PARTITION BY " + columns + ") FROM (" +
               q + ")";
      };
      return TStatement{left + " " + op + " ALL " + right,
                        "SELECT " + columns + " FROM (" + numbered(left) + " " + op + " " +
                            numbered(right) + ")",
                        false};
    }
    return same("");
  }

  static std::string Lower(std::string text) {
    for (char& c : text) c = c == ' ' ? '_' : static_cast<char>(std::tolower(c));
    return text;
  }

  std::mt19937 rng_;
  int rows_;
};

const std::vector<std::string> kShapes = {
    "select_where", "select_order", "select_top", "aggregate", "aggregate_group",
    "insert_values", "insert_select", "update", "delete",
    "join2_indexed", "join2_unindexed", "join3", "join4", "left_outer", "right_outer",
    "self_join", "comma_condition", "comma_no_condition", "in_sub", "not_in_sub",
    "set_union", "set_union_all", "set_intersect", "set_intersect_all", "set_except",
    "set_except_all", "gen_inner", "gen_outer", "gen_self", "gen_comma", "gen_cartesian"};

// Every figure of one class at one size.
struct TClassResult {
  std::vector<double> ratios, engineMicros, sqliteMicros;
  int64_t engineSyscalls = 0, sqliteSyscalls = 0;
  int runs = 0, failures = 0, rowMismatches = 0;
  double worstRatio = -1, worstEngine = 0, worstSqlite = 0;
  std::string worstSql, firstError;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  return values[at];
}

template <typename Side>
TRun Time(Side& side, const std::string& sql, const TSyscallCounter& counter, int repeat) {
  TRun run;
  const int64_t before = counter.Read();
  const auto start = Clock::now();
  for (int n = 0; n < repeat; ++n) run.rows = side.Execute(sql);
  run.micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / repeat;
  run.syscalls = counter.Since(before) / repeat;
  return run;
}

// Runs execute() repeat times (a prepared statement's executions).
template <typename Execute>
TRun TimeRuns(Execute execute, const TSyscallCounter& counter, int repeat) {
  TRun run;
  const int64_t before = counter.Read();
  const auto start = Clock::now();
  for (int n = 0; n < repeat; ++n) run.rows = execute();
  run.micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / repeat;
  run.syscalls = counter.Since(before) / repeat;
  return run;
}

// One pair of timed runs into a class's figures.
void Record(TClassResult& r, const TRun& e, const TRun& s, const std::string& sql) {
  ++r.runs;
  if (e.rows != s.rows) ++r.rowMismatches;
  const double ratio = e.micros / std::max(s.micros, 0.001);
  r.ratios.push_back(ratio);
  r.engineMicros.push_back(e.micros);
  r.sqliteMicros.push_back(s.micros);
  r.engineSyscalls += e.syscalls;
  r.sqliteSyscalls += s.syscalls;
  if (ratio > r.worstRatio) {
    r.worstRatio = ratio;
    r.worstEngine = e.micros;
    r.worstSqlite = s.micros;
    r.worstSql = sql;
  }
}

void Fill(TEngineSide& engine, TSqliteSide& sqlite, int rows, uint32_t seed) {
  TGenerator generator(seed ^ 0x5eedu, rows);
  for (const char* table : kTableNames) {
    const std::string create = std::string("CREATE TABLE ") + table +
                               " (id INTEGER, g INTEGER, k INTEGER, s VARCHAR(12), x FLOAT)";
    engine.Execute(create);
    sqlite.Execute(std::string("CREATE TABLE ") + table +
                   " (id INTEGER, g INTEGER, k INTEGER, s TEXT, x REAL)");
  }
  for (const auto& [table, column] : std::vector<std::pair<std::string, std::string>>{
           {"t1", "id"}, {"t1", "k"}, {"t2", "k"}, {"t2", "s"}}) {
    const std::string index = "CREATE INDEX By" + column + " ON " + table + " (" + column + ")";
    engine.Execute(index);
    sqlite.Execute("CREATE INDEX " + table + "By" + column + " ON " + table + " (" + column + ")");
  }
  engine.Begin();
  sqlite.Exec("BEGIN");
  for (const char* table : kTableNames) {
    for (int id = 1; id <= rows; ++id) {
      const std::string sql = std::string("INSERT INTO ") + table + " VALUES " +
                              generator.RowValues(id);
      engine.Execute(sql);
      sqlite.Execute(sql);
    }
  }
  engine.Commit();
  sqlite.Exec("COMMIT");
  sqlite.Exec("ANALYZE");
}

bool Wanted(const std::string& shape, const std::vector<std::string>& filters) {
  if (filters.empty()) return true;
  for (const std::string& f : filters)
    if (shape.find(f) != std::string::npos) return true;
  return false;
}

std::map<std::string, TClassResult> RunSize(int rows, uint32_t seed, int statements, int repeat,
                                            int cacheMb, const std::vector<std::string>& filters,
                                            int prepared,
                                            std::map<std::string, TClassResult>* preparedResults) {
  // The whole budget split as a caller with mostly key traffic would:
  // three quarters for index pages, a quarter for records.
  TEngineSide engine(cacheMb * 3 / 4, cacheMb / 4);
  TSqliteSide sqlite(cacheMb);
  const auto fillStart = Clock::now();
  Fill(engine, sqlite, rows, seed);
  std::printf("# %d rows per table filled in %.1f s (both sides)\n", rows,
              std::chrono::duration<double>(Clock::now() - fillStart).count());
  if (EnvInt("QBENCH_HOLD_OPEN", 0) != 0) {
    engine.HoldOpen(std::vector<std::string>(std::begin(kTableNames), std::end(kTableNames)));
    std::printf("# this engine holds a cursor open on every table\n");
  }
  std::fflush(stdout);
  TSyscallCounter counter;
  TGenerator generator(seed, rows);
  std::map<std::string, TClassResult> results;
  // Large tables take a bounded number of statements per class.
  const int largeStatements = EnvInt("QBENCH_LARGE_STATEMENTS", 8);
  const int count = rows >= 10000 ? std::min(statements, largeStatements) : statements;
  for (const std::string& shape : kShapes) {
    if (!Wanted(shape, filters)) continue;
    TClassResult& r = results[shape];
    for (int n = 0; n < count; ++n) {
      const TStatement statement = generator.Make(shape);
      // A read is run once untimed on each side first so that both start
      // from warm caches; a change runs once.
      const int reps = statement.changesData ? 1 : repeat;
      TRun e, s;
      try {
        if (!statement.changesData) {
          engine.Execute(statement.engineSql);
          sqlite.Execute(statement.sqliteSql);
        }
        if (n % 2 == 0) {
          e = Time(engine, statement.engineSql, counter, reps);
          s = Time(sqlite, statement.sqliteSql, counter, reps);
        } else {
          s = Time(sqlite, statement.sqliteSql, counter, reps);
          e = Time(engine, statement.engineSql, counter, reps);
        }
      } catch (const std::exception& error) {
        ++r.failures;
        if (r.firstError.empty()) r.firstError = statement.engineSql + ": " + error.what();
        continue;
      }
      Record(r, e, s, statement.engineSql);
      if (prepared > 0) {
        // The same statement prepared once on each side and executed again
        // and again: the kept plan's path.
        TClassResult& p = (*preparedResults)[shape];
        try {
          auto mine = engine.Prepare(statement.engineSql);
          auto theirs = sqlite.Prepare(statement.sqliteSql);
          if (!statement.changesData) {
            engine.Run(*mine);
            sqlite.Run(theirs.get());
          }
          // A change's executions run in a transaction of each side that is
          // rolled back untimed, so that later statements find the rows
          // the main line's statements left.
          const bool undo = statement.changesData;
          auto runMine = [&] {
            if (undo) engine.Begin();
            const TRun run = TimeRuns([&] { return engine.Run(*mine); }, counter, prepared);
            if (undo) engine.Rollback();
            return run;
          };
          auto runTheirs = [&] {
            if (undo) sqlite.Exec("BEGIN");
            const TRun run = TimeRuns([&] { return sqlite.Run(theirs.get()); }, counter, prepared);
            if (undo) sqlite.Exec("ROLLBACK");
            return run;
          };
          if (n % 2 == 0) {
            e = runMine();
            s = runTheirs();
          } else {
            s = runTheirs();
            e = runMine();
          }
        } catch (const std::exception& error) {
          if (statement.changesData) {
            engine.RollbackIfOpen();
            sqlite.Exec("ROLLBACK");
          }
          ++p.failures;
          if (p.firstError.empty()) p.firstError = statement.engineSql + ": " + error.what();
          continue;
        }
        Record(p, e, s, statement.engineSql);
      }
    }
  }
  return results;
}

void PrintSize(int rows, const std::map<std::string, TClassResult>& results,
               const char* heading = "") {
  std::printf("\n== %d rows per table%s ==\n", rows, heading);
  std::printf("%-20s %5s %9s %9s %11s %11s %8s %8s %4s %4s\n", "class", "runs", "ratio p50",
              "ratio p90", "engine p50", "sqlite p50", "sc/stmt", "sc/stmt", "err", "rows");
  std::printf("%-20s %5s %9s %9s %11s %11s %8s %8s %4s %4s\n", "", "", "", "", "us", "us",
              "engine", "sqlite", "", "diff");
  for (const std::string& shape : kShapes) {
    const auto found = results.find(shape);
    if (found == results.end()) continue;
    const TClassResult& r = found->second;
    const double n = std::max(r.runs, 1);
    std::printf("%-20s %5d %9.1f %9.1f %11.1f %11.1f %8.1f %8.1f %4d %4d\n", shape.c_str(), r.runs,
                Percentile(r.ratios, 0.5), Percentile(r.ratios, 0.9),
                Percentile(r.engineMicros, 0.5), Percentile(r.sqliteMicros, 0.5),
                static_cast<double>(r.engineSyscalls) / n,
                static_cast<double>(r.sqliteSyscalls) / n, r.failures, r.rowMismatches);
  }
  std::printf("\nworst statement per class (engine us / sqlite us = ratio):\n");
  for (const std::string& shape : kShapes) {
    const auto found = results.find(shape);
    if (found == results.end()) continue;
    const TClassResult& r = found->second;
    if (r.runs > 0)
      std::printf("  %-20s %.1f / %.1f = %.1f  %s\n", shape.c_str(), r.worstEngine, r.worstSqlite,
                  r.worstRatio, r.worstSql.c_str());
    if (!r.firstError.empty())
      std::printf("  %-20s first error: %s\n", shape.c_str(), r.firstError.c_str());
  }
  std::fflush(stdout);
}

void PrintGrowth(const std::vector<int>& sizes,
                 const std::vector<std::map<std::string, TClassResult>>& all) {
  if (sizes.size() < 2) return;
  std::printf("\n== growth: median us per statement, engine / sqlite ==\n%-20s", "class");
  for (int size : sizes) std::printf(" %22d", size);
  std::printf("\n");
  for (const std::string& shape : kShapes) {
    if (all.front().find(shape) == all.front().end()) continue;
    std::printf("%-20s", shape.c_str());
    for (const auto& results : all) {
      const TClassResult& r = results.at(shape);
      std::printf(" %10.1f / %9.1f", Percentile(r.engineMicros, 0.5),
                  Percentile(r.sqliteMicros, 0.5));
    }
    std::printf("\n");
  }
}

// GROUP BY over a table of 1,000 generated rows doubled ten times by
// INSERT ... SELECT, on each cache budget; three interleaved runs of each
// statement per side, the median and range printed.
void RunBigGroup(uint32_t seed) {
  const std::vector<std::string> statements = {
      "SELECT g, COUNT(*), SUM(x) FROM big GROUP BY g",
      "SELECT k, MIN(s), SUM(x) FROM big GROUP BY k"};
  std::printf("\n== GROUP BY over 1,024,000 rows: median of 3 [min-max], engine ms / sqlite ms "
              "= ratio ==\n");
  for (const int budgetMb : EnvInts("QBENCH_BIG_GROUP_MB", "4,64,256")) {
    const int recordMb = std::max(1, budgetMb * 3 / 4);
    const int indexMb = std::max(1, budgetMb - recordMb);
    TEngineSide engine(indexMb, recordMb);
    TSqliteSide sqlite(indexMb + recordMb);
    TGenerator generator(seed ^ 0xb16u, 1000);
    engine.Execute("CREATE TABLE big (id INTEGER, g INTEGER, k INTEGER, s VARCHAR(12), x FLOAT)");
    sqlite.Execute("CREATE TABLE big (id INTEGER, g INTEGER, k INTEGER, s TEXT, x REAL)");
    engine.Begin();
    sqlite.Exec("BEGIN");
    for (int id = 1; id <= 1000; ++id) {
      const std::string sql = "INSERT INTO big VALUES " + generator.RowValues(id);
      engine.Execute(sql);
      sqlite.Execute(sql);
    }
    engine.Commit();
    sqlite.Exec("COMMIT");
    for (int n = 0; n < 10; ++n) {
      engine.Execute("INSERT INTO big SELECT * FROM big");
      sqlite.Execute("INSERT INTO big SELECT * FROM big");
    }
    // Every row read once on each side: the tables agree before they are timed.
    const int64_t engineRows = engine.Execute("SELECT id FROM big");
    const int64_t sqliteRows = sqlite.Execute("SELECT id FROM big");
    std::printf("cache budget %d MB (engine record cache %d MB, index cache %d MB; SQLite "
                "cache_size=-%d); rows %lld / %lld\n",
                indexMb + recordMb, recordMb, indexMb, (indexMb + recordMb) * 1024,
                static_cast<long long>(engineRows),
                static_cast<long long>(sqliteRows));
    for (const std::string& sql : statements) {
      std::vector<double> e, s;
      int64_t groups[2] = {};
      for (int n = 0; n < 3; ++n) {
        auto start = Clock::now();
        groups[0] = engine.Execute(sql);
        e.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        groups[1] = sqlite.Execute(sql);
        s.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      const double em = Percentile(e, 0.5), sm = Percentile(s, 0.5);
      std::printf("  %9.1f [%.1f-%.1f] / %8.1f [%.1f-%.1f] = %6.1f  groups %lld / %lld  %s\n", em,
                  *std::min_element(e.begin(), e.end()), *std::max_element(e.begin(), e.end()),
                  sm, *std::min_element(s.begin(), s.end()), *std::max_element(s.begin(), s.end()),
                  em / std::max(sm, 0.001), static_cast<long long>(groups[0]),
                  static_cast<long long>(groups[1]), sql.c_str());
      std::fflush(stdout);
    }
  }
}

int Main() {
  const std::vector<int> sizes = EnvInts("QBENCH_ROWS", "300");
  const int statements = EnvInt("QBENCH_STATEMENTS", 30);
  const int repeat = std::max(1, EnvInt("QBENCH_REPEAT", 1));
  const int prepared = std::max(0, EnvInt("QBENCH_PREPARED", 10));
  const auto seed = static_cast<uint32_t>(EnvInt("QBENCH_SEED", 20261213));
  const int cacheMb = EnvInt("QBENCH_CACHE_MB", 32);
  std::vector<std::string> filters;
  {
    std::stringstream in(EnvText("QBENCH_CLASSES", ""));
    std::string item;
    while (std::getline(in, item, ','))
      if (!item.empty()) filters.push_back(item);
  }
  std::printf("# sql_statement_bench: seed %u, %d statements per class, repeat %d\n", seed,
              statements, repeat);
  std::printf("# cache budget per side: %d MB (engine: %d MB index pages + %d MB records; "
              "SQLite cache_size=-%d)\n",
              cacheMb, cacheMb * 3 / 4, cacheMb / 4, cacheMb * 1024);
  std::printf("# durability: engine default commits, no FLUSH; SQLite journal_mode=WAL, "
              "synchronous=OFF; SQLite %s\n",
              sqlite3_libversion());
  std::printf("# each statement: prepare + execute + every result row read, on each side; "
              "reads warmed by one untimed run; sides alternate who runs first\n");
  std::printf("# syscalls: read+write calls from /proc/self/io per statement\n");
  std::vector<std::map<std::string, TClassResult>> all;
  for (int rows : sizes) {
    std::map<std::string, TClassResult> preparedResults;
    all.push_back(
        RunSize(rows, seed, statements, repeat, cacheMb, filters, prepared, &preparedResults));
    PrintSize(rows, all.back());
    if (prepared > 0)
      PrintSize(rows, preparedResults,
                (", prepared once and executed " + std::to_string(prepared) + " times").c_str());
  }
  PrintGrowth(sizes, all);
  if (EnvInt("QBENCH_BIG_GROUP", 0) != 0) RunBigGroup(seed);
  return 0;
}

}  // namespace
}  // namespace kormel

int main() { return kormel::Main(); }
