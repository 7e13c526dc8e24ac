// The select list: "*" expanded, names made and made unique, types capped,
// and the messages of bad select lists, ORDER BY and GROUP BY items.
#include <gtest/gtest.h>

#include "engine/sql/testing/join_fixture.h"

namespace kormel {
namespace {

using ResultColumnsTest = testing::JoinFixture;

TEST_F(ResultColumnsTest, NamesAndMessages) {
  // Ten characters over the limit: the expected name is substr(10), the last 60, which shows that
  // the front is cut.
  const std::string seventy(70, 'n');
  // Exactly at the limit, so the first use stays whole. The second clashes and gives up two
  // characters at the front to make room for "_1".
  const std::string sixty(60, 'x');
  struct Case {
    std::string sql;
    std::string names;  // or the start of the message
  };
  // Names are separated by "|", and "~" marks a hidden column: SUM(Qty) / COUNT(ID) shows its two
  // aggregates behind the visible expression.
  const Case cases[] = {
      {"SELECT * FROM A, B", "ID|Qty|ID_1|Name"},
      {"SELECT B.*, A.* FROM A, B", "ID|Name|ID_1|Qty"},
      {"SELECT ID AS RecordID, Qty AS RecordHash FROM A", "RecordID_1|RecordHash_1"},
      {"SELECT SUM(Qty), SUM(Qty) FROM A", "Sum Of Qty|Sum Of Qty_1"},
      {"SELECT COUNT(*), MIN(Qty), MAX(Qty), AVG(Qty) FROM A",
       "Count Of *|Min Of Qty|Max Of Qty|Average Of Qty"},
      {"SELECT Qty * 2, ID + 1 FROM A", "Expression|Expression_1"},
      {"SELECT LIST(Name || 'x'), SUM(ID + 1) FROM B", "List of Expr|Sum Of Expr"},
      {"SELECT SUM(Qty) / COUNT(ID) FROM A", "Expression|~Sum Of Qty|~Count Of ID"},
      {"SELECT ID AS " + seventy + " FROM A", seventy.substr(10)},
      {"SELECT ID AS " + sixty + ", Qty AS " + sixty + " FROM A",
       sixty + "|" + sixty.substr(2) + "_1"},
      {"SELECT ID FROM A ORDER BY Qty", "Expected column name but instead found Qty"},
      {"SELECT ID FROM A ORDER BY 2", "Expected column number but instead found 2"},
      {"SELECT SUM(Qty) FROM A ORDER BY Qty", "Expected column name but instead found Qty"},
      {"SELECT ID, SUM(Qty) FROM A",
       "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
      {"SELECT ID, SUM(Qty) FROM A GROUP BY ID", "ID|Sum Of Qty"},
      {"SELECT A.* AS x FROM A", "Invalid use of column correlation name x"},
      {"SELECT NULL FROM A", "Invalid column expression"},
      {"SELECT Z.* FROM A", "Expected column name but instead found"},
  };
  for (const Case& c : cases) {
    // Only the start is compared, so messages may go on after the expected text. For the same
    // reason surplus columns at the end go unnoticed: an expected "ID" would also accept "ID|Qty".
    const std::string got = Columns(c.sql);
    EXPECT_EQ(got.substr(0, c.names.size()), c.names) << c.sql;
  }
}

}  // namespace
}  // namespace kormel
