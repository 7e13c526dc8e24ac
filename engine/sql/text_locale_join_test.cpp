// A join compares texts under the statement's locale on every path: its
// rows equal those of the same condition as a WHERE on the target alone,
// whether the target is matched through the join hash or read per outer row
// through its filter (a budget no hash fits), for ON conditions of inner and
// LEFT OUTER joins and for the WHERE of a comma join.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/join_hash.h"
#include "engine/sql/testing/result_rows.h"
#include "engine/sql/testing/sql_fixture.h"

namespace kormel {
namespace {

class JoinLocaleTest : public testing::SqlFixture {
 protected:
  void Run(const std::string& sql) { testing::ExecuteText(Folder(), sql); }

  std::vector<std::string> Select(const std::string& sql) {
    std::string plan;
    std::vector<std::string> rows = testing::SortedRowsAndPlan(Folder(), sql, plan);
    EXPECT_EQ(plan.rfind("error ", 0), std::string::npos) << sql << ": " << plan;
    return rows;
  }
};

TEST_F(JoinLocaleTest, JoinedTextConditionsFollowTheStatementsLocale) {
  // Byte-order tables: only the statement's locale orders the texts.
  Run("CREATE TABLE X (G INTEGER, I INTEGER)");
  Run("CREATE TABLE Y (G INTEGER, I INTEGER, S VARCHAR(4))");
  Run("INSERT INTO X VALUES (0, 1)");
  const char* const texts[] = {"a", "B", "b", "A", "Ab", "ab", "ss", "\xDF", "\xE4"};
  int g = 0;
  for (const char* text : texts)
    Run("INSERT INTO Y VALUES (" + std::to_string(++g) + ", 1, '" + text + "')");
  Run("INSERT INTO Y VALUES (" + std::to_string(++g) + ", 2, 'a')");

  const char* const conditions[] = {"Y.S < 'B'",  "Y.S <= 'b'",  "Y.S > 'a'",
                                    "Y.S >= 'b'", "Y.S = 'ss'",  "Y.S <> 'A'",
                                    "Y.S LIKE 'a%'", "NOT (Y.S < 'B')"};
  const char* const locales[] = {" LOCALE CODE 1033", " LOCALE CODE 1031",
                                 " LOCALE CODE 66567"};
  const size_t budgets[] = {JoinHashBudget(), 0};
  for (const size_t budget : budgets) {
    const size_t previous = SetJoinHashBudget(budget);
    TScopeGuard restore([&] { SetJoinHashBudget(previous); });
    for (const char* locale : locales) {
      for (const char* condition : conditions) {
        SCOPED_TRACE(std::string(condition) + locale + ", budget " + std::to_string(budget));
        const std::string where = std::string(condition) + " AND Y.I = 1";
        std::vector<std::string> expected =
            Select("SELECT 0, Y.G, Y.S FROM Y WHERE " + where + locale);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(Select("SELECT X.G, Y.G, Y.S FROM X INNER JOIN Y ON X.I = Y.I AND " +
                         std::string(condition) + locale),
                  expected);
        EXPECT_EQ(Select("SELECT X.G, Y.G, Y.S FROM X LEFT OUTER JOIN Y ON X.I = Y.I AND " +
                         std::string(condition) + locale),
                  expected);
        EXPECT_EQ(Select("SELECT X.G, Y.G, Y.S FROM X, Y WHERE X.I = Y.I AND " +
                         std::string(condition) + locale),
                  expected);
      }
    }
  }
}

}  // namespace
}  // namespace kormel
