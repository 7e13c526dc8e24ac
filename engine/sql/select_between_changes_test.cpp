// SELECTs over one small table, each prepared and run once and each kept
// and run again, between changes made by another session of this process
// and by another process: every execution answers as SQLite does on the
// same rows. The one table's read lock then spans the WHERE and the rows'
// production; the lock and its header check must still be taken anew by
// every execution, and given back before the statement ends, so that a
// change made between two executions is seen and a writer is let in.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/file_faults.h"
#include "engine/core/testing/table_fixture.h"
#include "engine/sql/testing/dml_fixture.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/sql/testing/result_rows.h"

namespace kormel {
namespace {

using testing::TChildProcess;

// Results compared in order where the statement orders its rows fully,
// else sorted.
struct TBetweenChangesCase {
  const char* sql;
  bool ordered;
};

const TBetweenChangesCase kSelects[] = {
    {"SELECT * FROM t WHERE g = 3", false},
    {"SELECT k, s FROM t WHERE k BETWEEN 20 AND 70", false},
    {"SELECT k, x FROM t WHERE g < 4 ORDER BY x DESC, k", true},
    {"SELECT g, COUNT(*), SUM(x) FROM t GROUP BY g", false},
    {"SELECT COUNT(*), MIN(k), MAX(s) FROM t WHERE g <> 2", false},
    {"SELECT DISTINCT s FROM t WHERE k > 30", false},
    {"SELECT k, g FROM t ORDER BY g DESC, k", true},
};

// Changes between executions, each run by this session, another session
// or the other process, as the step says.
enum class TBy { kThisSession, kOtherSession, kOtherProcess };
struct TChange {
  const char* sql;
  TBy by;
};

const TChange kChanges[] = {
    {"UPDATE t SET g = 3 WHERE k < 15", TBy::kOtherProcess},
    {"DELETE FROM t WHERE k BETWEEN 40 AND 48", TBy::kOtherSession},
    {"INSERT INTO t VALUES (500, 3, 41.25, 'LATE')", TBy::kOtherProcess},
    {"UPDATE t SET x = x + 1.5, s = 'MOVED' WHERE g = 1", TBy::kThisSession},
    {"DELETE FROM t WHERE g = 3", TBy::kOtherProcess},
    {"INSERT INTO t VALUES (45, 2, 7.5, 'BACK')", TBy::kOtherSession},
    {"UPDATE t SET k = k + 1000 WHERE k > 100", TBy::kOtherProcess},
    {"DELETE FROM t WHERE k > 1100", TBy::kOtherProcess},
};

class SelectBetweenChangesTest : public testing::DmlFixture {
 protected:
  void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
  void TearDown() override { sqlite3_close(db_); }

  // The statements in a session of their own that is closed again, so
  // that this process holds no table file when it forks.
  void RunAside(const std::vector<std::string>& statements) {
    TDataSession* s = NewSession();
    TDataDirectory* d = Folder(s);
    for (const std::string& sql : statements) testing::ExecuteText(d, sql);
    s->CloseDataDirectory(d, false);
    engine.CloseDataSession(s);
  }

  void OnSqlite(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "") << " in " << sql;
  }

  // t: k 1..120 (indexed), g k mod 7, x a quarter amount, s one of 9 texts.
  std::vector<std::string> TableStatements() const {
    std::vector<std::string> sql = {"CREATE TABLE t (k INTEGER, g INTEGER, x FLOAT, s CHAR(12))",
                                    "CREATE INDEX ByK ON t (k)"};
    for (int k = 1; k <= 120; ++k)
      sql.push_back("INSERT INTO t VALUES (" + std::to_string(k) + ", " + std::to_string(k % 7) +
                    ", " + std::to_string((k * 37 % 400) / 4.0) + ", 'S" + std::to_string(k % 9) +
                    "')");
    return sql;
  }

  std::vector<std::string> SqliteRows(const std::string& sql) {
    sqlite3_stmt* select = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &select, nullptr), SQLITE_OK) << sql;
    std::vector<std::string> rows;
    while (sqlite3_step(select) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(select); ++c) {
        if (c > 0) row += "|";
        switch (sqlite3_column_type(select, c)) {
          case SQLITE_NULL: row += "NULL"; break;
          case SQLITE_INTEGER: row += std::to_string(sqlite3_column_int64(select, c)); break;
          case SQLITE_FLOAT: row += testing::FloatText(sqlite3_column_double(select, c)); break;
          default: row += reinterpret_cast<const char*>(sqlite3_column_text(select, c));
        }
      }
      rows.push_back(row);
    }
    sqlite3_finalize(select);
    return rows;
  }

  static std::vector<std::string> Sorted(std::vector<std::string> rows, bool ordered) {
    if (!ordered) std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Every select once on a fresh statement and once on its kept one,
  // against SQLite.
  void CheckSelects(std::vector<std::unique_ptr<TQueryStatement>>& kept) {
    for (size_t n = 0; n < std::size(kSelects); ++n) {
      const TBetweenChangesCase& c = kSelects[n];
      SCOPED_TRACE(c.sql);
      const std::vector<std::string> expected = Sorted(SqliteRows(c.sql), c.ordered);
      TQueryStatement fresh(Folder());
      fresh.PrepareStatement(c.sql, 1, 1);
      Execute(fresh);
      EXPECT_EQ(Sorted(testing::ResultRows(*fresh.DataQuery()), c.ordered), expected);
      Execute(*kept[n]);
      EXPECT_EQ(Sorted(testing::ResultRows(*kept[n]->DataQuery()), c.ordered), expected);
    }
  }

  // The table on both sides, made before the other process is forked.
  void MakeTable() {
    const std::vector<std::string> table = TableStatements();
    RunAside(table);
    for (const std::string& sql : table)
      OnSqlite(sql.find("CREATE TABLE") == 0
                   ? "CREATE TABLE t (k INTEGER, g INTEGER, x REAL, s TEXT)"
                   : sql);
  }

  // A kept statement for each select.
  std::vector<std::unique_ptr<TQueryStatement>> KeepSelects() {
    std::vector<std::unique_ptr<TQueryStatement>> kept;
    for (const TBetweenChangesCase& c : kSelects) {
      kept.push_back(std::make_unique<TQueryStatement>(Folder()));
      kept.back()->PrepareStatement(c.sql, 1, 1);
    }
    return kept;
  }

  sqlite3* db_ = nullptr;
};

TEST_F(SelectBetweenChangesTest, EachExecutionSeesTheChangesMadeBeforeIt) {
  MakeTable();
  // The other process waits for its turn ('c'), makes the next change of
  // its own in a session it closes again, and answers ('d').
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    int step = 0;
    for (const TChange& change : kChanges) {
      ++step;
      if (change.by != TBy::kOtherProcess) continue;
      if (!c.FromParent('c')) return step;
      TDataSession* s = NewSession();
      TDataDirectory* d = Folder(s);
      testing::ExecuteText(d, change.sql);
      s->CloseDataDirectory(d, false);
      engine.CloseDataSession(s);
      if (!c.ToParent('d')) return 100 + step;
    }
    return 0;
  });
  std::vector<std::unique_ptr<TQueryStatement>> kept = KeepSelects();
  CheckSelects(kept);
  TDataSession* other = NewSession();
  for (const TChange& change : kChanges) {
    SCOPED_TRACE(change.sql);
    switch (change.by) {
      case TBy::kThisSession: Run(change.sql); break;
      case TBy::kOtherSession: testing::ExecuteText(Folder(other), change.sql); break;
      case TBy::kOtherProcess:
        ASSERT_TRUE(child.ToChild('c'));
        ASSERT_TRUE(child.FromChild('d'));
        break;
    }
    OnSqlite(change.sql);
    CheckSelects(kept);
  }
  EXPECT_EQ(child.Wait(), 0);
}

// An execution that fails while its rows are produced (a read of the table
// refused in turn at each read of the execution: its header check and each
// of its record windows) gives its lock back: the other process changes a
// row after each one, and every select, the failed one's kept statement
// included, then answers as SQLite does.
TEST_F(SelectBetweenChangesTest, AnExecutionFailingMidwayGivesItsLockBack) {
  constexpr int kFailingReads = 4;
  MakeTable();
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    for (int n = 1; n <= kFailingReads; ++n) {
      if (!c.FromParent('c')) return n;
      TDataSession* s = NewSession();
      TDataDirectory* d = Folder(s);
      testing::ExecuteText(d, "UPDATE t SET x = x + 2.5 WHERE g = " + std::to_string(n));
      s->CloseDataDirectory(d, false);
      engine.CloseDataSession(s);
      if (!c.ToParent('d')) return 100 + n;
    }
    return 0;
  });
  std::vector<std::unique_ptr<TQueryStatement>> kept = KeepSelects();
  CheckSelects(kept);
  // A whole-table pass: its records come in windows past the cache, each
  // a read of the file.
  TQueryStatement& failing = *kept[3];
  int failed = 0;
  for (int at = 1; at <= kFailingReads; ++at) {
    SCOPED_TRACE(at);
    ArmFileFault({.FileName = "t.dat",
                  .Operations = FileOperationBit(TFileOperation::Read),
                  .FailAt = at});
    try {
      Execute(failing);
      EXPECT_EQ(Sorted(testing::ResultRows(*failing.DataQuery()), false),
                Sorted(SqliteRows(kSelects[3].sql), false));
    } catch (const EKORMELEngineError&) {
      ++failed;
    }
    DisarmFileFault();
    const std::string change = "UPDATE t SET x = x + 2.5 WHERE g = " + std::to_string(at);
    ASSERT_TRUE(child.ToChild('c'));
    ASSERT_TRUE(child.FromChild('d'));
    OnSqlite(change);
    CheckSelects(kept);
  }
  // The header check and at least one window failed.
  EXPECT_GE(failed, 2);
  EXPECT_EQ(child.Wait(), 0);
}

// A text index filter hook runs per row while TEXTSEARCH or TEXTOCCURS
// is evaluated, and may write the table being read from another session:
// the statement must not keep the table's read lock while it does.
struct TWritingHook {
  TDataDirectory* folder = nullptr;
  int calls = 0;
  uint16_t code = 0;  // the write's error; 0 once it succeeded
  void WriteOnce() {
    if (++calls != 1) return;
    try {
      testing::ExecuteText(folder, "UPDATE t SET g = g + 0 WHERE k = 1");
      code = 0;
    } catch (const EKORMELEngineError& e) {
      code = e.ErrorCode;
    }
  }
};

void WritingTextFilter(intptr_t clientData, const std::string&, const std::string&,
                       std::string&) {
  reinterpret_cast<TWritingHook*>(clientData)->WriteOnce();
}

void WritingTokenFilter(intptr_t clientData, const std::string&, const std::string&,
                        const std::string&, bool&) {
  reinterpret_cast<TWritingHook*>(clientData)->WriteOnce();
}

TEST_F(SelectBetweenChangesTest, ATextFilterHookMayWriteTheTableBeingRead) {
  MakeTable();
  const char* const selects[] = {
      "SELECT k, TEXTOCCURS('S1', s) FROM t",
      "SELECT k, s FROM t WHERE TEXTSEARCH('S1', s)",
      "SELECT g, SUM(TEXTOCCURS('S1', s)) FROM t GROUP BY g",
  };
  TDataSession* other = NewSession();
  for (const bool tokenFilter : {false, true}) {
    for (const char* sql : selects) {
      SCOPED_TRACE(std::string(sql) + (tokenFilter ? ", token filter" : ", text filter"));
      TWritingHook hook{Folder(other), 0, 1};
      const intptr_t data = reinterpret_cast<intptr_t>(&hook);
      if (tokenFilter)
        engine.SetTextIndexTokenFilterCallback(data, WritingTokenFilter);
      else
        engine.SetTextIndexFilterCallback(data, WritingTextFilter);
      TScopeGuard uninstall([&] {
        engine.SetTextIndexFilterCallback(0, nullptr);
        engine.SetTextIndexTokenFilterCallback(0, nullptr);
      });
      EXPECT_NO_THROW(Run(sql));
      EXPECT_GE(hook.calls, 1);
      EXPECT_EQ(hook.code, 0);
    }
  }
}

}  // namespace
}  // namespace kormel
