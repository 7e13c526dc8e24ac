// The statement node's items: source-table names, correlation-name lists and
// the orders of source tables.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/sql/data_query.h"
#include "engine/sql/testing/sql_fixture.h"

namespace kormel {
namespace {

using testing::SqlFixture;

// Runs the statement node's parts directly, through statements made by the fixture's
// NewStatement(), without opening a table. Names go in through SetTableName() or AddExtraTable()
// and come back split into folder and table. Correlation names are checked for order and case,
// with and without duplicates. Source tables come from a parsed SELECT and are sorted by both
// comparison functions. The last test hands over texts that fail in mid-parse, so that destroying
// the statement has a partial tree to free.
class DataQueryTest : public SqlFixture {};

TEST_F(DataQueryTest, SourceTableNamesSplitTheFolderAndDropTheExtension) {
  struct Case {
    const char* written;
    const char* folder;
    const char* table;
  };
  // The split is at the last separator of either kind, so c:/data/db\Sales keeps its mixed slashes
  // in the folder. The extension .dat goes in any case, while .txt stays part of the name. The
  // folder memory comes back spelled Memory.
  const Case cases[] = {
      {"Sales", "", "Sales"},
      {"Sales.dat", "", "Sales"},
      {"Sales.txt", "", "Sales.txt"},
      {"db\\Sales.DAT", "db", "Sales"},
      {"c:/data/db\\Sales", "c:/data/db", "Sales"},
      {"memory\\Sales", "Memory", "Sales"},
  };
  TQueryStatement& statement = NewStatement();
  for (const Case& c : cases) {
    TSourceTable table(statement.DataQuery());
    table.SetTableName(c.written);
    EXPECT_EQ(table.FDirectoryName, c.folder) << c.written;
    EXPECT_EQ(table.TableName(), c.table) << c.written;
    EXPECT_EQ(table.FAliasName, c.table) << c.written;
  }
  // The extra tables of LASTAUTOINC and IDENT_CURRENT are the node's own.
  TExpSourceTableClient* extra = statement.DataQuery()->AddExtraTable("db\\Orders.dat");
  EXPECT_EQ(extra->TableName(), "Orders");
  EXPECT_EQ(statement.DataQuery()->FExtraTables.size(), 1u);
  EXPECT_EQ(extra->DataCursor(), nullptr);
}

TEST_F(DataQueryTest, CorrelationNameListsCompareWithoutCase) {
  TSourceAliasStringList names;
  for (const char* name : {"b", "A", "c", "B", "a"}) names.Add(name);
  // B and a are dropped as equal to b and A, so the spelling added first stays.
  EXPECT_EQ(names.Items(), (std::vector<std::string>{"A", "b", "c"}));
  int32_t index = -1;
  EXPECT_TRUE(names.Find("C", index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(names.Find("bb", index));
  EXPECT_EQ(index, 2);

  TSourceAliasStringList duplicates(/*AllowDuplicates=*/true);
  // The sorted list is w followed by the three spellings of x, which puts the first of them at
  // index 1.
  for (const char* name : {"x", "X", "w", "x"}) duplicates.Add(name);
  EXPECT_EQ(duplicates.Count(), 4);
  EXPECT_TRUE(duplicates.Find("X", index));
  EXPECT_EQ(index, 1);  // the first of the equal names
}

TEST_F(DataQueryTest, SourceTablesSortByOutputAndJoinOrder) {
  TQueryStatement& statement = NewStatement();
  statement.ParseStatement("SELECT * FROM a, b, c", 1, 1);
  std::vector<TSourceTable*> tables;
  for (auto& table : statement.DataQuery()->Clauses().SourceTables) tables.push_back(table.get());
  // Join orders 3, 1, 2 for a, b, c sort to b, c, a; the output order then restores the order
  // written in FROM.
  tables[0]->FJoinOrder = 3;
  tables[1]->FJoinOrder = 1;
  tables[2]->FJoinOrder = 2;
  std::sort(tables.begin(), tables.end(), SourceTableJoinOrderLess);
  EXPECT_EQ(tables[0]->FTableName + tables[1]->FTableName + tables[2]->FTableName, "bca");
  std::sort(tables.begin(), tables.end(), SourceTableOutputOrderLess);
  EXPECT_EQ(tables[0]->FTableName + tables[1]->FTableName + tables[2]->FTableName, "abc");
}

TEST_F(DataQueryTest, AFailedParseLeavesATreeTheStatementFrees) {
  // Items, hidden aggregates, sub-selects and partners made before the
  // error go with the statement (the sanitizer build checks for leaks).
  for (const char* text :
       {"SELECT SUM(a) / COUNT(b), x FROM t WHERE a IN (SELECT b FROM u) UNION SELECT",
        "SELECT SUM(a) + MAX(b) + c FROM t", "INSERT INTO t (SELECT a FROM u",
        "CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(5) UNIQUE, TEXT INDEX (a) STOP x"}) {
    const auto outcome = Prepare(text);
    EXPECT_NE(outcome.Code, 0) << text;
  }
}

}  // namespace
}  // namespace kormel
