// Joins and WHERE through the joined-row driver: rows of INNER, LEFT and
// RIGHT OUTER joins and of WHERE conditions split into joins, filters and
// per-row conditions; the plan texts; the preparation's messages.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/lib/engine_error_codes.h"
#include "engine/sql/testing/join_fixture.h"

namespace kormel {
namespace {

using JoinedRowsTest = testing::JoinFixture;

TEST_F(JoinedRowsTest, JoinsAndConditionsGiveTheirRows) {
  struct Case {
    const char* sql;
    std::vector<std::string> rows;  // sorted
  };
  const Case cases[] = {
      {"SELECT * FROM A INNER JOIN B ON A.ID = B.ID",
       {"1|10|1|one", "1|10|1|uno", "3|7|3|three"}},
      // No match: the outer row once, the target's columns NULL (never the
      // values of the match before it).
      {"SELECT * FROM A LEFT OUTER JOIN B ON A.ID = B.ID",
       {"1|10|1|one", "1|10|1|uno", "2|3|NULL|NULL", "3|7|3|three", "4|1|NULL|NULL"}},
      {"SELECT * FROM B RIGHT OUTER JOIN A ON A.ID = B.ID",
       {"1|one|1|10", "1|uno|1|10", "3|three|3|7", "NULL|NULL|2|3", "NULL|NULL|4|1"}},
      {"SELECT * FROM A, B WHERE A.ID = B.ID AND A.Qty > 5",
       {"1|10|1|one", "1|10|1|uno", "3|7|3|three"}},
      // OR across tables: a per-row condition over the cartesian product.
      {"SELECT * FROM A, C WHERE A.ID = C.Code OR A.Qty = 1",
       {"1|10|1", "3|7|3", "4|1|1", "4|1|3"}},
      {"SELECT * FROM A, B WHERE A.ID = B.ID + 0 AND B.Name = 'uno'", {"1|10|1|uno"}},
      {"SELECT * FROM A, B WHERE A.ID + 2 = B.ID", {"1|10|3|three"}},
      // A condition on the LEFT OUTER target filters the joined rows.
      {"SELECT * FROM A LEFT OUTER JOIN B ON A.ID = B.ID WHERE B.Name IS NULL",
       {"2|3|NULL|NULL", "4|1|NULL|NULL"}},
      // One-table parts of an ON: the INNER one goes to the WHERE, the LEFT
      // OUTER one stays in the join.
      {"SELECT * FROM A INNER JOIN B ON A.ID = B.ID AND B.Name = 'one'", {"1|10|1|one"}},
      {"SELECT * FROM A LEFT OUTER JOIN B ON A.ID = B.ID AND B.Name = 'one'",
       {"1|10|1|one", "2|3|NULL|NULL", "3|7|NULL|NULL", "4|1|NULL|NULL"}},
      {"SELECT * FROM A LEFT OUTER JOIN B ON A.ID = B.ID AND A.Qty > 5",
       {"1|10|1|one", "1|10|1|uno", "2|3|NULL|NULL", "3|7|3|three", "4|1|NULL|NULL"}},
      // Two joins from one table: their cross product per outer row.
      {"SELECT * FROM A INNER JOIN B ON A.ID = B.ID INNER JOIN C ON A.ID = C.Code",
       {"1|10|1|one|1", "1|10|1|uno|1", "3|7|3|three|3"}},
      {"SELECT * FROM E, A", {}},
      {"SELECT * FROM A, E", {}},
      {"SELECT * FROM A LEFT OUTER JOIN E ON A.ID = E.ID WHERE A.ID < 3",
       {"1|10|NULL", "2|3|NULL"}},
      {"SELECT * FROM A WHERE Qty BETWEEN 3 AND 7 AND NOT (ID = 2)", {"3|7"}},
      // A comparison with the target of an outer join stays a per-row
      // condition instead of making that table a second join's target.
      {"SELECT * FROM A LEFT OUTER JOIN B ON A.ID = B.ID, C WHERE B.ID < C.Code",
       {"1|10|1|one|3", "1|10|1|uno|3"}},
      // A cartesian table after an outer join is no part of its missing
      // rows: empty, it empties the result.
      {"SELECT * FROM A LEFT OUTER JOIN B ON A.ID = B.ID, E", {}},
      {"SELECT * FROM A LEFT OUTER JOIN E ON A.ID = E.ID, C WHERE A.ID = 2",
       {"2|3|NULL|1", "2|3|NULL|3"}},
      // Outer rows one after another with the same key (B's two 1s): the
      // second finds the same rows, or again none.
      {"SELECT * FROM B b1 LEFT OUTER JOIN B b2 ON b1.ID = b2.ID",
       {"1|one|1|one", "1|one|1|uno", "1|uno|1|one", "1|uno|1|uno", "3|three|3|three",
        "9|nine|9|nine"}},
      {"SELECT * FROM B LEFT OUTER JOIN A ON B.ID = A.ID AND A.Qty < 5",
       {"1|one|NULL|NULL", "1|uno|NULL|NULL", "3|three|NULL|NULL", "9|nine|NULL|NULL"}},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(Rows(c.sql), c.rows) << c.sql;
    } catch (const EKORMELEngineError& e) {
      ADD_FAILURE() << c.sql << ": " << e.ErrorMessage;
    }
  }
}

TEST_F(JoinedRowsTest, PreparationRefusesBadJoinsWithTheirMessages) {
  struct Case {
    const char* sql;
    uint16_t code;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT * FROM A INNER JOIN B ON B.ID = 5", KORMEL_SQLPARSE,
       "JOIN clause expression for table B is invalid in SELECT SQL statement"},
      {"SELECT * FROM A INNER JOIN B ON A.ID = C.Code, C", KORMEL_SQLPARSE,
       "Table correlation name A in JOIN clause expression is invalid in SELECT SQL statement"},
  };
  for (const Case& c : cases) {
    const auto [code, message] = Failure(c.sql);
    EXPECT_EQ(code, c.code) << c.sql;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST_F(JoinedRowsTest, PlanShowsFiltersJoinsAndOrdering) {
  const std::vector<std::string> plan = Plan("SELECT * FROM A, B WHERE A.ID = B.ID AND A.Qty > 5");
  auto has = [&](const std::string& line) {
    return std::find(plan.begin(), plan.end(), line) != plan.end();
  };
  EXPECT_TRUE(has("WHERE Clause Execution"));
  EXPECT_TRUE(has("A.Qty > 5"));
  EXPECT_TRUE(has("Join Ordering"));
  EXPECT_TRUE(has("Optimizer will attempt to re-order the joins to a more optimal order"));
  const std::string declared =
      "The driver table is the A table (A)The A table (A) is joined to the B table (B) with the "
      "INNER JOIN expression:A.ID = B.ID";
  EXPECT_TRUE(has(declared));
  const bool filtered = std::any_of(plan.begin(), plan.end(), [](const std::string& l) {
    return l.find(", and will be applied to the A table (A) before any joins") != std::string::npos;
  });
  EXPECT_TRUE(filtered);


  const std::vector<std::string> fixed =
      Plan("SELECT * FROM A, B WHERE A.ID = B.ID NOJOINOPTIMIZE");
  EXPECT_NE(std::find(fixed.begin(), fixed.end(),
                      "The joins have not been attempted to be optimized due to the inclusion of "
                      "the NOJOINOPTIMIZE clause"),
            fixed.end());
}

TEST_F(JoinedRowsTest, SimpleFunctionResultInstallsEachConditionOnce) {
  // Both passes run for a canned result; the condition (one table's AND,
  // so one filter) is installed in the first only.
  TDataQuery& q = *Statement("SELECT COUNT(*) FROM A WHERE ID > 1 AND Qty < 9").DataQuery();
  ASSERT_TRUE(q.Plan().SimpleFunctionResult());
  q.ApplyWhereConditions(/*OptimizedPass=*/true);
  q.ApplyWhereConditions(/*OptimizedPass=*/false);
  TDataCursor& cursor = *q.MasterSourceTable()->FDataCursor;
  EXPECT_EQ(cursor.Filters().size(), 1u);
  EXPECT_EQ(cursor.RecordCount(), 3);
}

}  // namespace
}  // namespace kormel
