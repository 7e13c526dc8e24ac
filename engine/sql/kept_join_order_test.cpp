// A kept joined statement executed again and again while the tables' sizes
// change: the driver an execution chose is where the next one starts from
// (its plan describes that order before any new choice), a smaller table
// takes over as the driver when the counts turn, and the rows, in their
// order, are a freshly prepared statement's every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/testing/result_rows.h"
#include "engine/sql/testing/sql_fixture.h"

namespace kormel {
namespace {

// The correlation names of the driver tables the last execution's plan
// describes, in the order it describes them: the order the execution
// started from, then the one it chose when it chose another.
std::vector<std::string> DriversDescribed(const std::string& statementPlan) {
  static const std::string kDriver = "The driver table is the ";
  const std::string plan =
      statementPlan.substr(std::min(statementPlan.rfind("Tables Involved"), statementPlan.size()));
  std::vector<std::string> drivers;
  for (size_t at = plan.find(kDriver); at != std::string::npos;
       at = plan.find(kDriver, at + 1)) {
    const size_t open = plan.find('(', at);
    const size_t close = plan.find(')', open);
    drivers.push_back(plan.substr(open + 1, close - open - 1));
  }
  return drivers;
}

std::vector<std::string> RowsAndPlan(TQueryStatement& statement, std::string& plan) {
  TDataCursor* result = nullptr;
  plan.clear();
  statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {.GeneratePlan = true}, plan);
  return testing::ResultRows(*statement.DataQuery());
}

class KeptJoinOrderTest : public testing::SqlFixture {
 protected:
  KeptJoinOrderTest() {
    // Indexes on both sides of every join condition: a join stays as well
    // served whichever table drives.
    Execute("CREATE TABLE a (k INTEGER, g INTEGER, PRIMARY KEY (k))");
    Execute("CREATE INDEX ag ON a (g)");
    Execute("CREATE TABLE b (k INTEGER, v INTEGER, PRIMARY KEY (k))");
    Execute("CREATE INDEX bv ON b (v)");
    Execute("CREATE TABLE c (k INTEGER, PRIMARY KEY (k))");
    for (int32_t k = 1; k <= 60; ++k)
      Execute("INSERT INTO a VALUES (" + std::to_string(k) + ", " + std::to_string(k % 5 + 1) +
              ")");
    for (int32_t k = 1; k <= 5; ++k) Rows("b", k);
    for (int32_t k = 1; k <= 80; ++k) Execute("INSERT INTO c VALUES (" + std::to_string(k) + ")");
  }

  void Execute(const std::string& sql) { testing::ExecuteText(Folder(), sql); }
  void Rows(const char* table, int32_t k) {
    Execute(std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(k) + ", " +
            std::to_string(k % 7) + ")");
  }
};

TEST_F(KeptJoinOrderTest, TheChosenDriverStaysForTheNextExecutionUntilCountsTurn) {
  const char* const statements[] = {
      "SELECT a.k, b.k FROM a INNER JOIN b ON a.g = b.k",
      "SELECT a.k, b.v FROM a, b WHERE a.g = b.k",
      "SELECT a.k, b.k, c.k FROM a INNER JOIN b ON a.g = b.k INNER JOIN c ON a.k = c.k",
  };
  // Before each execution b may grow; then the drivers the kept
  // statement's plan describes.
  struct TRound {
    int32_t grow_b_to;  // 0: b stays as it is
    std::vector<std::string> drivers;
  };
  const TRound rounds[] = {
      {0, {"a", "b"}},    // b is smaller: it takes over
      {0, {"b"}},         // and the next execution starts from it
      {100, {"b", "a"}},  // b outgrew a: a drives again
      {0, {"a"}},
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    Execute("DELETE FROM b WHERE k > 5");
    TQueryStatement& kept = NewStatement();
    kept.PrepareStatement(sql, 1, 1);
    int32_t b_rows = 5;
    for (const TRound& round : rounds) {
      for (; b_rows < round.grow_b_to; ++b_rows) Rows("b", b_rows + 1);
      std::string plan;
      const std::vector<std::string> rows = RowsAndPlan(kept, plan);
      EXPECT_EQ(DriversDescribed(plan), round.drivers) << plan;
      TQueryStatement& fresh = NewStatement();
      fresh.PrepareStatement(sql, 1, 1);
      std::string freshPlan;
      EXPECT_EQ(rows, RowsAndPlan(fresh, freshPlan));
      EXPECT_FALSE(rows.empty());
    }
  }
}

}  // namespace
}  // namespace kormel
