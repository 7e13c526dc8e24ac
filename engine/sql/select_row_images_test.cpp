// Result rows as their bytes count: computed texts that follow longer ones
// under DISTINCT, UNION, INTERSECT, EXCEPT and GROUP BY, and the order of a
// live SELECT without ORDER BY.
//   t1 (k INTEGER NOT NULL, s1 VARCHAR(4), PRIMARY KEY (k)), posted in this
//   order: (3,'PPPP') (1,'Q') (4,'PPP') (2,'PPP') (5,'Q') (6,NULL)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/sql/testing/dml_fixture.h"
#include "engine/sql/testing/result_rows.h"

namespace kormel {
namespace {

class SelectRowImagesTest : public testing::DmlFixture {
 protected:
  void SetUp() override {
    Run("CREATE TABLE t1 (k INTEGER NOT NULL, s1 VARCHAR(4), PRIMARY KEY (k))");
    for (const char* row : {"3, 'PPPP'", "1, 'Q'", "4, 'PPP'", "2, 'PPP'", "5, 'Q'", "6, NULL"})
      Run(std::string("INSERT INTO t1 VALUES (") + row + ")");
  }

  // The rows of the statement's result, with its plan when asked for.
  std::vector<std::string> Select(const std::string& sql, bool live,
                                  std::vector<std::string>* plan = nullptr) {
    TQueryStatement statement(Folder());
    statement.SetWantLiveResult(live);
    statement.PrepareStatement(sql.c_str(), 1, 1);
    Execute(statement, plan != nullptr);
    if (plan != nullptr) *plan = statement.Plan();
    return testing::ResultRows(*statement.DataQuery());
  }
};

TEST_F(SelectRowImagesTest, EqualComputedTextsAreOneRowWhateverCameBefore) {
  struct Case {
    const char* sql;
    std::vector<std::string> rows;  // sorted
  };
  const Case cases[] = {
      {"SELECT DISTINCT (COALESCE(s1, 'Pp') + 'x') FROM t1", {"PPPPx", "PPPx", "Ppx", "Qx"}},
      {"SELECT DISTINCT s1 + 'x', 'y' + s1 FROM t1",
       {"PPPPx|yPPPP", "PPPx|yPPP", "Qx|yQ", "x|y"}},
      {"SELECT s1 + 'x' FROM t1 UNION SELECT 'Qx' FROM t1", {"PPPPx", "PPPx", "Qx", "x"}},
      {"SELECT s1 + 'x' FROM t1 INTERSECT SELECT 'Qx' FROM t1", {"Qx"}},
      {"SELECT s1 + 'x' FROM t1 EXCEPT SELECT 'Qx' FROM t1", {"PPPPx", "PPPx", "x"}},
      {"SELECT s1 + 'x', COUNT(*) FROM t1 GROUP BY 1",
       {"PPPPx|1", "PPPx|2", "Qx|2", "x|1"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> rows = Select(c.sql, false);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.rows) << c.sql;
  }
}

TEST_F(SelectRowImagesTest, LiveSelectWithoutOrderByFollowsThePrimaryIndex) {
  const std::vector<std::string> keyOrder = {"1|Q", "2|PPP", "3|PPPP", "4|PPP", "5|Q", "6|NULL"};
  for (const bool live : {true, false}) {
    std::vector<std::string> plan;
    EXPECT_EQ(Select("SELECT k, s1 FROM t1", live, &plan), keyOrder) << live;
    const bool primary =
        std::find(plan.begin(), plan.end(),
                  "Result set will be ordered by the primary index for the table t1") != plan.end();
    // A canned result keeps its own order index and names none of the table.
    EXPECT_EQ(primary, live);
  }
  // A filtered live result walks the same order.
  EXPECT_EQ(Select("SELECT k FROM t1 WHERE s1 = 'Q' OR s1 = 'PPPP'", true),
            (std::vector<std::string>{"1", "3", "5"}));
}

}  // namespace
}  // namespace kormel
