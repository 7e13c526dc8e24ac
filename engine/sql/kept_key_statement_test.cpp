// Statements by key kept between executions on a table with deleted rows:
// a kept DELETE that finds nothing after its first execution, and kept
// lookups by a parameter, answer as freshly prepared statements do while
// rows are deleted, added and changed between executions by this session
// and by another one. Kept UPDATE, DELETE and INSERT ... SELECT walks over
// a table many times the record cache (changes sparse, dense, and sparse
// turning dense within one walk) leave the rows SQLite leaves.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/testing/dml_fixture.h"
#include "engine/sql/testing/result_rows.h"
#include "engine/sql/testing/sqlite_rows.h"

namespace kormel {
namespace {

class KeptKeyStatementTest : public testing::DmlFixture {
 protected:
  // t: k 1..200 (primary key), g k mod 7 (a descending index, not
  // unique), s a text; every tenth row deleted, so that the table holds
  // deleted slots from the start.
  void MakeTable() {
    Run("CREATE TABLE t (k INTEGER, g INTEGER, s CHAR(20), PRIMARY KEY (k))");
    Run("CREATE INDEX ByG ON t (g DESC)");
    for (int32_t k = 1; k <= 200; ++k)
      Run("INSERT INTO t VALUES (" + std::to_string(k) + ", " + std::to_string(k % 7) +
          ", '" + (k % 2 == 0 ? "Row " : "ROW ") + std::to_string(k % 13) + "')");
    for (int32_t k = 3; k <= 200; k += 10) Run("DELETE FROM t WHERE k = " + std::to_string(k));
  }

  // Executes with one Integer parameter (NULL when null); the rows affected.
  static int32_t ExecuteWith(TQueryStatement& statement, int32_t value, bool null = false) {
    TFieldDefinition descriptor;
    descriptor.DataType = dtInteger;
    descriptor.DataSize = 4;
    descriptor.Offset = 0;
    TFieldDefinition* descriptors[] = {&descriptor};
    uint8_t values[5] = {static_cast<uint8_t>(null ? 0 : 1)};
    PutLE32(values + 1, static_cast<uint32_t>(value));
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 1, descriptors, sizeof values, values, {}, plan);
    return statement.RowsAffected();
  }

  std::vector<std::string> Rows(const std::string& sql) {
    TQueryStatement statement(Folder());
    statement.PrepareStatement(sql.c_str(), 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
    return testing::ResultRows(*statement.DataQuery());
  }
};

// Lookups by a parameter: by the unique key, by a key many rows share, by
// ranges, with a NULL parameter; live and canned.
const char* const kLookups[] = {
    "SELECT k, g, s FROM t WHERE k = ?",
    "SELECT * FROM t WHERE g = ?",
    "SELECT k, s FROM t WHERE k >= ? AND k < 40",
    "SELECT COUNT(*) FROM t WHERE g = ?",
};

TEST_F(KeptKeyStatementTest, KeptDeletesAndLookupsAnswerAsFreshOnes) {
  MakeTable();
  TQueryStatement kept(Folder());
  kept.PrepareStatement("DELETE FROM t WHERE k = ?", 1, 1);
  std::vector<std::unique_ptr<TQueryStatement>> lookups;
  for (const char* sql : kLookups) {
    for (const bool live : {false, true}) {
      lookups.push_back(std::make_unique<TQueryStatement>(Folder()));
      lookups.back()->SetWantLiveResult(live);
      lookups.back()->PrepareStatement(sql, 1, 1);
    }
  }
  TDataSession* other = NewSession();
  auto byOther = [&](const std::string& sql) {
    TQueryStatement statement(Folder(other));
    statement.PrepareStatement(sql.c_str(), 1, 1);
    Execute(statement);
  };
  struct TStep {
    int32_t key;      // deleted by the kept DELETE
    const char* own;  // then run by this session, or nullptr
    const char* others;  // then run by the other session, or nullptr
  };
  // Keys found, deleted before (by the kept statement or the set-up), and
  // never there; rows added again under a deleted key and changed.
  const TStep steps[] = {
      {17, nullptr, nullptr},
      {17, nullptr, nullptr},
      {23, nullptr, nullptr},
      {500, "INSERT INTO t VALUES (17, 3, 'back')", nullptr},
      {17, nullptr, "DELETE FROM t WHERE g = 5"},
      {40, nullptr, "INSERT INTO t VALUES (500, 5, 'row 500')"},
      {500, "UPDATE t SET g = 2 WHERE k < 30", nullptr},
      {500, nullptr, "UPDATE t SET k = k + 1000 WHERE k > 190"},
      {1195, nullptr, nullptr},
      {1195, "DELETE FROM t WHERE k > 1000", nullptr},
      {12, nullptr, nullptr},
  };
  int32_t value = 3;
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.key);
    const std::string where = " FROM t WHERE k = " + std::to_string(step.key);
    const std::vector<std::string> before = Rows("SELECT COUNT(*)" + where);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(std::to_string(ExecuteWith(kept, step.key)), before[0]);
    EXPECT_EQ(Rows("SELECT COUNT(*)" + where), std::vector<std::string>{"0"});
    if (step.own != nullptr) Run(step.own);
    if (step.others != nullptr) byOther(step.others);
    for (size_t n = 0; n < lookups.size(); ++n) {
      SCOPED_TRACE(kLookups[n / 2]);
      for (const int32_t v : {value, step.key}) {
        TQueryStatement fresh(Folder());
        fresh.PrepareStatement(kLookups[n / 2], 1, 1);
        EXPECT_EQ(testing::ResultRowsWith(*lookups[n], v), testing::ResultRowsWith(fresh, v));
      }
      // A NULL parameter matches no row, as the comparison says.
      ExecuteWith(*lookups[n], 0, /*null=*/true);
      const std::vector<std::string> none = testing::ResultRows(*lookups[n]->DataQuery());
      EXPECT_TRUE(none.empty() || none == std::vector<std::string>{"0"});
    }
    value = (value * 5 + 1) % 211;
  }
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM t"), Rows("SELECT COUNT(*) FROM t WHERE k > 0"));
  // A NULL key deletes nothing.
  const std::vector<std::string> all = Rows("SELECT k FROM t");
  EXPECT_EQ(ExecuteWith(kept, 0, /*null=*/true), 0);
  EXPECT_EQ(Rows("SELECT k FROM t"), all);
}

using testing::SortedSqliteRows;

TEST_F(KeptKeyStatementTest, KeptScanningChangesAnswerAsSqlite) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closeDb(db, &sqlite3_close);
  auto lite = [&](const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error != nullptr ? error : "");
    sqlite3_free(error);
    return sqlite3_changes(db);
  };
  auto mine = [&] {
    std::vector<std::string> rows = Rows("SELECT k, v, w FROM u");
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  TDataSession* other = NewSession();
  auto both = [&](const std::string& sql, TDataSession* session = nullptr) {
    TQueryStatement statement(Folder(session));
    statement.PrepareStatement(sql.c_str(), 1, 1);
    Execute(statement);
    lite(sql);
  };
  // u: 2,400 rows of about 40 bytes, several times the tests' record
  // cache, no index on w. w = k mod 89, but 500 on every 97th row and on
  // the run 1,600 .. 1,999, so a walk for 500 changes sparsely, then
  // densely, then sparsely again; deleted slots throughout.
  both("CREATE TABLE u (k INTEGER, v INTEGER, w INTEGER)");
  both("CREATE INDEX ByK ON u (k)");
  lite("BEGIN");
  Run("START TRANSACTION");
  for (int32_t k = 1; k <= 2400; ++k) {
    const int32_t w = k % 97 == 0 || (k >= 1600 && k < 2000) ? 500 : k % 89;
    both("INSERT INTO u VALUES (" + std::to_string(k) + ", " + std::to_string(k * 3) + ", " +
         std::to_string(w) + ")");
  }
  Run("COMMIT");
  lite("COMMIT");
  both("DELETE FROM u WHERE w = 13 OR w = 61");
  // Each kept statement takes w as its one parameter.
  const char* const kKept[] = {
      "UPDATE u SET v = v + k WHERE w = ?",
      "UPDATE u SET w = w + 1000, v = v - 1 WHERE w = ?",
      "INSERT INTO u SELECT k + 10000, v, w FROM u WHERE w = ?",
      "DELETE FROM u WHERE w = ?",
  };
  std::vector<std::unique_ptr<TQueryStatement>> kept;
  std::vector<sqlite3_stmt*> theirs;
  for (const char* sql : kKept) {
    kept.push_back(std::make_unique<TQueryStatement>(Folder()));
    kept.back()->PrepareStatement(sql, 1, 1);
    theirs.push_back(nullptr);
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &theirs.back(), nullptr), SQLITE_OK);
  }
  struct TFinalize {
    std::vector<sqlite3_stmt*>& statements;
    ~TFinalize() {
      for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
    }
  } finalize{theirs};
  struct TStep {
    int32_t w;
    const char* between;      // then run by this session or the other, or nullptr
    bool byOther;
    bool inTransaction;       // the step's four executions in one transaction
  };
  const TStep steps[] = {
      {5, nullptr, false, false},
      {500, nullptr, false, false},
      {500, "UPDATE u SET w = 500 WHERE k BETWEEN 200 AND 330", true, false},
      {1500, "INSERT INTO u SELECT k + 20000, v, 7 FROM u WHERE k < 900", false, true},
      {7, "DELETE FROM u WHERE w = 3 OR w = 50 OR w = 71", true, false},
      {1507, "UPDATE u SET w = 88 WHERE w = 1507", false, true},
      {88, nullptr, false, true},
      {1588, "UPDATE u SET w = 1588 WHERE k > 2300", true, false},
      {42, nullptr, false, false},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE("w = " + std::to_string(step.w));
    if (step.inTransaction) {
      Run("START TRANSACTION");
      lite("BEGIN");
    }
    for (size_t n = 0; n < kept.size(); ++n) {
      SCOPED_TRACE(kKept[n]);
      sqlite3_bind_int(theirs[n], 1, step.w);
      EXPECT_EQ(sqlite3_step(theirs[n]), SQLITE_DONE);
      sqlite3_reset(theirs[n]);
      EXPECT_EQ(ExecuteWith(*kept[n], step.w), sqlite3_changes(db));
      ASSERT_EQ(mine(), SortedSqliteRows(db, "SELECT k, v, w FROM u"));
      // Executed again at once: the changed rows are where the first
      // execution left them.
      if (n == 1) {
        sqlite3_bind_int(theirs[n], 1, step.w + 1000);
        EXPECT_EQ(sqlite3_step(theirs[n]), SQLITE_DONE);
        sqlite3_reset(theirs[n]);
        EXPECT_EQ(ExecuteWith(*kept[n], step.w + 1000), sqlite3_changes(db));
      }
    }
    if (step.inTransaction) {
      Run("COMMIT");
      lite("COMMIT");
    }
    if (step.between != nullptr) both(step.between, step.byOther ? other : nullptr);
    ASSERT_EQ(mine(), SortedSqliteRows(db, "SELECT k, v, w FROM u"));
  }
}

}  // namespace
}  // namespace kormel
