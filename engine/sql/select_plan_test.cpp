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

class SelectPlanTest : public testing::CursorFixture {
 protected:
  void SetUp() override {
    const std::vector<TFieldDefinition> fields = OrderFields();
    TIndexDefinition order = IndexOn("", {2, 1}, fields, /*unique=*/true);
    order.KeyDescendingFields[0] = 1;
    CreateTable("res", CursorTableDefinition(
                           fields, {order, IndexOn("GroupBy", {1}, fields, /*unique=*/false)}));
    table = NewCursor("res");
  }

  // Executes with a plan and answers the node's own sections: the entries
  // from "Result Set Generation" to the root's footer.
  std::vector<std::string> Sections(TQueryStatement& statement) {
    TDataCursor* result = nullptr;
    std::string text;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, true, text, false, false, false);
    const auto& plan = statement.Plan();
    auto first = std::find(plan.begin(), plan.end(), "Result Set Generation");
    auto last = std::find(first, plan.end(), std::string(80, '='));
    return std::vector<std::string>(first, last);
  }

  static std::vector<std::string> Wrapped(std::vector<std::string> lines) {
    for (std::string& line : lines) line = WrapPlanText(line, kPlanLineWidth);
    return lines;
  }

  TDataCursor* table = nullptr;
};

TEST_F(SelectPlanTest, CannedGroupedOrderedMergedScannedAndJoined) {
  TQueryStatement statement(Folder());
  statement.PrepareStatement(
      "SELECT Name FROM res WHERE Qty > 1 GROUP BY Name HAVING COUNT(*) > 1 "
      "UNION SELECT Name FROM res ORDER BY 1 NOCASE",
      1, 1);
  TDataQuery& root = *statement.DataQuery();
  root.FResultTable = table;
  root.FHasScanExpressions = true;
  root.FScanExpressionTokens = CopyExpression(root.FWhereExpressionTokens);
  root.FJoinedResult = true;
  EXPECT_EQ(Sections(statement),
            Wrapped({"Result Set Generation", "---------------------", "",
                     "Result set will be canned", "",
                     "Result set will consist of one or more grouped rows", "",
                     "Result set will be grouped by the following column(s) using a temporary "
                     "index:",
                     "", "Name", "", "The expression:", "", "COUNT(*) > 1", "",
                     "will be applied to each grouped row in the result set after the result "
                     "set is generated",
                     "",
                     "Result set will be ordered by the following column(s) using a "
                     "case-insensitive temporary index:",
                     "", "Qty DESC", "Name ASC", "",
                     "Result set will be merged with another result set by the UNION, "
                     "INTERSECT, or EXCEPT operations, and any distinct merging will use a "
                     "temporary index",
                     "", "Scan Expression Execution", "-------------------------", "",
                     "The expression:", "", "Qty > 1", "",
                     "is UN-OPTIMIZED and will be applied to each candidate row in the result "
                     "set as the result set is generated",
                     "", "Join Execution", "--------------", "",
                     "Costs ARE NOT being taken into account when executing this join",
                     "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force "
                     "the optimizer to consider costs when optimizing this join",
                     ""}));
  EXPECT_TRUE(root.FIsOpen);
  root.FResultTable = nullptr;  // the fixture's cursor
}

TEST_F(SelectPlanTest, CannedSingleRowDistinctAndPlainResults) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;  // after "Result set will be canned", ""
  };
  const Case cases[] = {
      // After a correlation name the word is the option, not a name.
      {"SELECT COUNT(*) FROM res x JOINOPTIMIZECOSTS",
       {"Result set will consist of one grouped row", "", "Join Execution", "--------------", "",
        "Costs ARE being taken into account when executing this join",
        "Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the "
        "optimizer to stop considering costs when optimizing this join",
        ""}},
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
      {"SELECT Name FROM res ORDER BY Name", {"Result set will consist of one or more rows", "",
        "Result set will be ordered by the following column(s) using a case-sensitive temporary "
        "index:", "", "Qty DESC", "Name ASC", ""}},
  };
  for (const Case& c : cases) {
    TQueryStatement statement(Folder());
    statement.PrepareStatement(c.text, 1, 1);
    TDataQuery& root = *statement.DataQuery();
    root.FResultTable = table;
    // What preparation decides for these statements.
    root.FSingleRowResult = root.FHasAggregateCalcs && root.FGroupByFields.empty();
    root.FGroupedResult = root.FGroupedResult || root.FSingleRowResult;
    root.FJoinedResult = root.FJoinOptimizeCosts;
    std::vector<std::string> expected = {"Result Set Generation", "---------------------", "",
                                         "Result set will be canned", ""};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(Sections(statement), Wrapped(expected)) << c.text;
    root.FResultTable = nullptr;
  }
}

TEST_F(SelectPlanTest, LiveResultsNameTheOrderOfTheMasterTable) {
  struct Case {
    uint8_t position;
    const char* line;
  };
  const Case cases[] = {
      {255, "Result set will be in physical record order for the table res"},
      {0, "Result set will be ordered by the primary index for the table res"},
      {1, "Result set will be ordered by the secondary index GroupBy for the table res"},
  };
  for (const Case& c : cases) {
    TQueryStatement statement(Folder());
    statement.PrepareStatement("SELECT * FROM res", 1, 1);
    TDataQuery& root = *statement.DataQuery();
    root.FInPlaceResult = true;
    root.FOrderByIndexPos = c.position;
    root.MasterSourceTable()->FDataCursor = table;
    EXPECT_EQ(Sections(statement),
              (std::vector<std::string>{"Result Set Generation", "---------------------", "",
                                        "Result set will be live", "",
                                        "Result set will consist of one or more rows", "",
                                        c.line, ""}));
    root.MasterSourceTable()->FDataCursor = nullptr;
  }
}

}  // namespace
}  // namespace kormel
