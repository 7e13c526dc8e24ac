// The SELECT sections of the plan, over a result table with an order index
// and a grouping index and a master table with a secondary index.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/cursor/testing/cursor_fixture.h"
#include "engine/expr/expression_tree.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_plan.h"
#include "engine/sql/query_statement.h"

namespace kormel {
namespace {

using testing::CursorTableDefinition;
using testing::IndexOn;

// Executes SELECT statements against a small on-disk table and compares the query plan text they
// produce, line by line. SetUp builds and fills the table "res" once per test. Each test prepares
// a TQueryStatement, and Sections executes it and cuts the root query's part out of the plan.
// Where long lines are expected, Wrapped folds them the way the plan does before the comparison.
// Preparation must come before Sections, since the choice between a live and a canned result is
// made there.
class SelectPlanTest : public testing::CursorFixture {
 protected:
  void SetUp() override {
    const std::vector<TFieldDefinition> fields = OrderFields();
    // Index 0 leads with field 2 descending, then field 1, so a query ordered by Qty DESC alone
    // can match its leading key.
    TIndexDefinition order = IndexOn("", {2, 1}, fields, /*unique=*/true);
    order.KeyDescendingFields[0] = 1;
    order.KeyDescending = true;
    CreateTable("res", CursorTableDefinition(
                           fields, {order, IndexOn("GroupBy", {1}, fields, /*unique=*/false)}));
    table = NewCursor("res");
    // The name x occurs twice, which the non-unique GroupBy index accepts, while the pairs of Qty
    // and Name stay distinct for the unique index 0.
    for (auto [name, qty] : std::vector<std::pair<const char*, int>>{{"x", 1}, {"x", 2}, {"y", 3}})
      PostOrder(*table, name, qty);
    FreeCursor(table);
    table = nullptr;
  }

  // Executes with a plan and answers the root's own sections: the entries
  // from its "Result Set Generation" (after every sub-node's) to its footer.
  std::vector<std::string> Sections(TQueryStatement& statement) {
    TDataCursor* result = nullptr;
    std::string text;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {.GeneratePlan = true}, text);
    const auto& plan = statement.Plan();
    // The search runs backwards to hit the last heading. base() points one past the element found,
    // so with the heading at position 6 it gives 7, and the step back returns to 6. The plan must
    // contain the heading for that step to be valid.
    auto first = std::find(plan.rbegin(), plan.rend(), "Result Set Generation").base() - 1;
    // The footer itself is left out, because the range ends before it.
    auto last = std::find(first, plan.end(), std::string(80, '='));
    return std::vector<std::string>(first, last);
  }

  // A folded line stays a single element, so element counts and positions still agree with the
  // plan's.
  static std::vector<std::string> Wrapped(std::vector<std::string> lines) {
    for (std::string& line : lines) line = WrapPlanText(line, kPlanLineWidth);
    return lines;
  }

  TDataCursor* table = nullptr;
};

// The rows pair up as 2 = 1 + 1 and 3 = 2 + 1, giving x and y one joined row each, so HAVING
// leaves no group of the first SELECT. The plan still describes every step.
TEST_F(SelectPlanTest, CannedGroupedOrderedMergedScannedAndJoined) {
  TQueryStatement statement(Folder());
  statement.PrepareStatement(
      "SELECT a.Name, COUNT(*) AS N FROM res a, res b WHERE a.Qty = b.Qty + 1 GROUP BY Name "
      "HAVING COUNT(*) > 1 UNION SELECT Name, Qty FROM res ORDER BY 2 DESC, 1 NOCASE",
      1, 1);
  const std::vector<std::string> sections = Sections(statement);
  // COUNT(*) in the HAVING clause appears as N, the result column that holds it, and the ORDER BY
  // numbers 2 and 1 appear as column names.
  const std::vector<std::string> generation = Wrapped(
      {"Result Set Generation", "---------------------", "", "Result set will be canned", "",
       "Result set will consist of one or more grouped rows", "",
       "Result set will be grouped by the following column(s) using a temporary index:", "",
       "Name", "", "The expression:", "", "N > 1", "",
       "will be applied to each grouped row in the result set after the result set is generated",
       "",
       "Result set will be ordered by the following column(s) using a case-insensitive "
       "temporary index:",
       "", "N DESC", "Name ASC", "",
       "Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT "
       "operations, and any distinct merging will use a temporary index",
       ""});
  // Stops the test before the slice below could run past the end of a shorter plan.
  ASSERT_GE(sections.size(), generation.size());
  EXPECT_EQ(std::vector<std::string>(sections.begin(), sections.begin() + generation.size()),
            generation);
  // The condition computes b.Qty + 1, and the plan reports it as a scan expression, not as a join.
  const std::vector<std::string> tail = Wrapped(
      {"Scan Expression Execution", "-------------------------", "", "The expression:", "",
       "a.Qty = b.Qty + 1", "",
       "is UN-OPTIMIZED and will be applied to each candidate row in the result set as the "
       "result set is generated",
       "", "Join Execution", "--------------", "",
       "Costs ARE NOT being taken into account when executing this join",
       "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer "
       "to consider costs when optimizing this join",
       ""});
  // Looks for the lines as one unbroken run at any position, so sections between the generation
  // part and these are not pinned down.
  const auto at = std::search(sections.begin(), sections.end(), tail.begin(), tail.end());
  EXPECT_NE(at, sections.end());
  EXPECT_TRUE(statement.DataQuery()->Run().IsOpen());
}

TEST_F(SelectPlanTest, CannedSingleRowDistinctAndPlainResults) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;  // after "Result set will be canned", ""
  };
  // The aggregate without GROUP BY yields a single row. Grouping without ORDER BY reuses the
  // grouping columns as the key of index 0, hence the line about the grouping's index.
  const Case cases[] = {
      {"SELECT COUNT(*) FROM res x, res y JOINOPTIMIZECOSTS",
       {"Result set will consist of one grouped row", ""}},
      {"SELECT DISTINCT Name FROM res",
       {"Result set will consist of one or more distinct rows", "",
        "Duplicate result set rows will be removed using a temporary index on all of the "
        "result set columns",
        ""}},
      {"SELECT Name FROM res GROUP BY Name",
       {"Result set will consist of one or more grouped rows", "",
        "Result set will be grouped by the following column(s) using a temporary index:", "",
        "Name", "", "Result set will be ordered by the temporary index created for the grouping",
        ""}},
      {"SELECT Name, Qty FROM res ORDER BY Qty DESC, Name", {"Result set will consist of one or more rows", "",
        "Result set will be ordered by the following column(s) using a case-sensitive temporary "
        "index:", "", "Qty DESC", "Name ASC", ""}},
  };
  // SetWantLiveResult is not called here, so even the last SELECT, whose ORDER BY follows the keys
  // of index 0, is canned.
  for (const Case& c : cases) {
    TQueryStatement statement(Folder());
    statement.PrepareStatement(c.text, 1, 1);
    std::vector<std::string> expected = {"Result Set Generation", "---------------------", "",
                                         "Result set will be canned", ""};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    const std::vector<std::string> sections = Sections(statement);
    ASSERT_GE(sections.size(), expected.size()) << c.text;
    // Only the opening lines are compared, since a case such as the self join has further sections
    // after them.
    EXPECT_EQ(std::vector<std::string>(sections.begin(), sections.begin() + expected.size()),
              Wrapped(expected))
        << c.text;
  }
  // With JOINOPTIMIZECOSTS the join section says costs count.
  TQueryStatement costs(Folder());
  // The loop above stops short of the join section, so the same SELECT is run again to look for
  // its costs line.
  costs.PrepareStatement("SELECT COUNT(*) FROM res x, res y JOINOPTIMIZECOSTS", 1, 1);
  const std::vector<std::string> sections = Sections(costs);
  EXPECT_NE(std::find(sections.begin(), sections.end(),
                      "Costs ARE being taken into account when executing this join"),
            sections.end());
}

TEST_F(SelectPlanTest, LiveResultsNameTheOrderOfTheMasterTable) {
  struct Case {
    const char* text;
    const char* line;
  };
  // Without ORDER BY the primary index is taken by default. Qty DESC matches the first key of
  // index 0, as a partial match is enough. Name is not the leading key there, so the search moves
  // on to GroupBy.
  const Case cases[] = {
      {"SELECT * FROM res", "Result set will be ordered by the primary index for the table res"},
      {"SELECT * FROM res ORDER BY Qty DESC",
       "Result set will be ordered by the primary index for the table res"},
      {"SELECT * FROM res ORDER BY Name",
       "Result set will be ordered by the secondary index GroupBy for the table res"},
  };
  for (const Case& c : cases) {
    TQueryStatement statement(Folder());
    // Must precede PrepareStatement, which decides whether the result is live.
    statement.SetWantLiveResult(true);
    statement.PrepareStatement(c.text, 1, 1);
    EXPECT_TRUE(statement.IsLiveResult()) << c.text;
    // The whole list is compared, so an added scan or join section would fail the test too.
    EXPECT_EQ(Sections(statement),
              (std::vector<std::string>{"Result Set Generation", "---------------------", "",
                                        "Result set will be live", "",
                                        "Result set will consist of one or more rows", "",
                                        c.line, ""}))
        << c.text;
  }
}

}  // namespace
}  // namespace kormel
