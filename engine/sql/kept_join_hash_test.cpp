// Kept joins whose target is read into a hash, executed again and again:
// the hash of an earlier execution serves a later one only while the
// target's records and the statement's parameters are those it was read
// from. Another session's inserts, updates and deletes on either table,
// and new parameters, between executions: every answer (rows, their
// order) is the one a freshly prepared statement gives, and the rows are
// SQLite's; the plan of an execution that took the hash over is the one
// its build wrote.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/join_hash.h"
#include "engine/sql/testing/bound_values.h"
#include "engine/sql/testing/result_rows.h"
#include "engine/sql/testing/sql_fixture.h"
#include "engine/sql/testing/sqlite_rows.h"

namespace kormel {
namespace {

// No index serves a joined column, so each join reads its target into a
// hash from the first outer row. Each takes one Integer parameter.
const char* const kKeptJoins[] = {
    "SELECT a.k, b.k, b.w FROM a INNER JOIN b ON a.g = b.a WHERE b.w < ?",
    "SELECT a.k, b.k FROM a, b WHERE a.q = b.w AND a.k < ?",
    "SELECT a.k, b.k FROM a LEFT OUTER JOIN b ON a.q = b.w AND b.k > ?",
    "SELECT b.k, a.k FROM b INNER JOIN a ON b.a = a.g AND a.q <> ? ORDER BY b.k",
    "SELECT a.k, b.k FROM a, b WHERE a.k < 4 AND b.w = ?",
    "SELECT a.k, b.k FROM a INNER JOIN b ON a.g = b.a WHERE b.w < ABS(?)",
};

std::string Filled(std::string sql, int32_t value) {
  sql.replace(sql.find('?'), 1, std::to_string(value));
  return sql;
}

// The plan of the statement's last execution from its result on, without
// its time.
std::string LastPlan(const std::string& plan) {
  std::string last = plan.substr(std::min(plan.rfind("Result Set Generation"), plan.size()));
  const size_t at = last.find(" rows affected in ");
  if (at != std::string::npos) last.erase(at, last.find(" seconds", at) - at);
  return last;
}

// The statement's rows in result order, and its plan.
std::vector<std::string> RowsAndPlan(TQueryStatement& statement, int32_t value,
                                     std::string& plan) {
  const std::vector<testing::TBound> values = {testing::BoundInteger(value)};
  std::vector<TFieldDefinition> fields(1);
  fields[0].DataType = values[0].Type;
  fields[0].DataSize = values[0].Size;
  TFieldDefinition* descriptors[] = {&fields[0]};
  std::vector<uint8_t> buffer = {1};
  buffer.insert(buffer.end(), values[0].Bytes.begin(), values[0].Bytes.end());
  TDataCursor* result = nullptr;
  plan.clear();
  statement.ExecuteStatement(result, 1, descriptors, static_cast<int32_t>(buffer.size()),
                             buffer.data(), {.GeneratePlan = true}, plan);
  plan = LastPlan(plan);
  return testing::ResultRows(*statement.DataQuery());
}

class KeptJoinHashTest : public testing::SqlFixture {
 protected:
  KeptJoinHashTest() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    Both("CREATE TABLE a (k INTEGER, g INTEGER, q INTEGER, PRIMARY KEY (k))");
    Both("CREATE TABLE b (k INTEGER, a INTEGER, w INTEGER, PRIMARY KEY (k))");
    for (int32_t k = 1; k <= 60; ++k) {
      Both("INSERT INTO a VALUES (" + std::to_string(k) + ", " + std::to_string(k % 7) + ", " +
           std::to_string(k % 9) + ")");
      Both("INSERT INTO b VALUES (" + std::to_string(k) + ", " + std::to_string(k % 11) + ", " +
           std::to_string(k % 6) + ")");
    }
  }
  ~KeptJoinHashTest() override { sqlite3_close(db_); }

  void Both(const std::string& sql, TDataSession* session = nullptr) {
    testing::ExecuteText(Folder(session), sql);
    testing::SortedSqliteRows(db_, sql);
  }

  std::unique_ptr<TQueryStatement> Prepared(const char* sql) {
    auto statement = std::make_unique<TQueryStatement>(Folder());
    statement->PrepareStatement(sql, 1, 1);
    return statement;
  }

  sqlite3* db_ = nullptr;
};

TEST_F(KeptJoinHashTest, KeptJoinsAnswerAsFreshOnesBetweenChangesAndNewParameters) {
  std::vector<std::unique_ptr<TQueryStatement>> kept;
  for (const char* sql : kKeptJoins) kept.push_back(Prepared(sql));
  TDataSession* other = NewSession();
  // The parameter of each round, then what the other session changes.
  struct TRound {
    int32_t value;
    const char* change;
  };
  const TRound rounds[] = {
      {3, nullptr},
      {3, nullptr},
      {3, "UPDATE b SET w = 2 WHERE k = 7 OR k = 8"},
      {3, "DELETE FROM b WHERE a = 4"},
      {3, "INSERT INTO b VALUES (61, 4, 1)"},
      {4, nullptr},
      {2, "UPDATE a SET g = 4, q = 1 WHERE k > 50"},
      {2, "DELETE FROM a WHERE g = 3"},
      {2, "INSERT INTO a VALUES (61, 3, 2)"},
      {5, "UPDATE b SET a = 5 WHERE w = 1"},
      {5, nullptr},
  };
  for (const TRound& round : rounds) {
    for (size_t n = 0; n < kept.size(); ++n) {
      const std::string filled = Filled(kKeptJoins[n], round.value);
      SCOPED_TRACE(filled);
      std::string keptPlan;
      const std::vector<std::string> rows = RowsAndPlan(*kept[n], round.value, keptPlan);
      std::unique_ptr<TQueryStatement> fresh = Prepared(kKeptJoins[n]);
      std::string freshPlan;
      EXPECT_EQ(rows, RowsAndPlan(*fresh, round.value, freshPlan));
      std::vector<std::string> sorted = rows;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, testing::SortedSqliteRows(db_, filled));
    }
    if (round.change != nullptr) Both(round.change, other);
  }
}

// Whether an execution read the target again, by what changed before it.
// The joins stay in their written order: b is read into the hash.
TEST_F(KeptJoinHashTest, KeptJoinReadsItsTargetAgainOnlyWhenItsRowsMayDiffer) {
  std::unique_ptr<TQueryStatement> kept =
      Prepared("SELECT a.k, b.k, b.w FROM a INNER JOIN b ON a.g = b.a WHERE b.w < ? NOJOINOPTIMIZE");
  std::unique_ptr<TQueryStatement> withFunction = Prepared(
      "SELECT a.k, b.k FROM a INNER JOIN b ON a.g = b.a WHERE b.w < ABS(?) NOJOINOPTIMIZE");
  TDataSession* other = NewSession();
  struct TStep {
    const char* change;  // by the other session, before the execution
    int32_t value;
    bool readAgain;
    bool functionReadAgain;
  };
  const TStep steps[] = {
      {nullptr, 3, true, true},
      {nullptr, 3, false, true},
      {nullptr, 3, false, true},
      {nullptr, 4, true, true},
      {"UPDATE b SET w = 0 WHERE k = 9", 4, true, true},
      {nullptr, 4, false, true},
      {"UPDATE a SET q = 0 WHERE k = 9", 4, false, true},
      {"DELETE FROM b WHERE k = 10", 4, true, true},
      {"INSERT INTO b VALUES (70, 3, 0)", 4, true, true},
      {nullptr, 4, false, true},
  };
  std::string lastPlan;
  for (size_t n = 0; n < std::size(steps); ++n) {
    const TStep& step = steps[n];
    SCOPED_TRACE(n);
    if (step.change != nullptr) testing::ExecuteText(Folder(other), step.change);
    std::string plan;
    uint64_t before = TJoinHash::BuildCount();
    RowsAndPlan(*kept, step.value, plan);
    EXPECT_EQ(TJoinHash::BuildCount() != before, step.readAgain);
    // The hash taken over tells its rows as the one it was built as.
    if (!step.readAgain) {
      EXPECT_EQ(plan, lastPlan);
    }
    lastPlan = plan;
    before = TJoinHash::BuildCount();
    RowsAndPlan(*withFunction, step.value, plan);
    EXPECT_EQ(TJoinHash::BuildCount() != before, step.functionReadAgain);
  }
}

}  // namespace
}  // namespace kormel
