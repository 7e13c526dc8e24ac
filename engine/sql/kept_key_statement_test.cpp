// Statements by key kept between executions on a table with deleted rows:
// a kept DELETE that finds nothing after its first execution, and kept
// lookups by a parameter, answer as freshly prepared statements do while
// rows are deleted, added and changed between executions by this session
// and by another one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/testing/dml_fixture.h"
#include "engine/sql/testing/result_rows.h"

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
    statement.ExecuteStatement(result, 1, descriptors, sizeof values, values, false, plan, false,
                               false, false);
    return statement.RowsAffected();
  }

  std::vector<std::string> Rows(const std::string& sql) {
    TQueryStatement statement(Folder());
    statement.PrepareStatement(sql.c_str(), 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, false, plan, false, false, false);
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

}  // namespace
}  // namespace kormel
