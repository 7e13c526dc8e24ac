// Statements and the trees they give (testing/query_dump.h explains the
// one-line form).
#include <gtest/gtest.h>

#include "engine/expr/exp_token.h"
#include "engine/sql/data_query.h"
#include "engine/sql/testing/sql_fixture.h"

namespace kormel {
namespace {

using testing::SqlFixture;

// One statement and the exact dump expected of its tree.
struct TreeCase {
  const char* text;
  const char* tree;
};

class SqlParserTest : public SqlFixture {
 protected:
  // Uses EXPECT rather than ASSERT, so one bad case doesn't hide the later ones; the statement
  // text is printed to identify the case.
  void ExpectTrees(const std::vector<TreeCase>& cases) {
    for (const TreeCase& c : cases) {
      const auto outcome = Parse(c.text);
      // Compared before the tree, so that a refused statement shows its error and not just a
      // differing dump.
      EXPECT_EQ(outcome.Message, "") << c.text;
      EXPECT_EQ(outcome.Tree, c.tree) << c.text;
    }
  }
};

// The text after ";" in the third case holds an unterminated quote: it would fail if it were
// scanned, so the case shows that CheckEndOfStatement really stops at the ";".
TEST_F(SqlParserTest, SelectClausesAndOptions) {
  // Numbers in GROUP BY and ORDER BY become positions, as in #2 and #1, while names stay names.
  // The quoted [db\t.dat] loses its extension and is dumped as db/t. A locale of 0 and an empty
  // password are dumped when written and absent otherwise, so they count as given options.
  const std::vector<TreeCase> cases = {
      {"select * from T", "SELECT all* cols[*=*] from[T]"},
      {"SELECT * FROM t;", "SELECT all* cols[*=*] from[t]"},
      {"SELECT * FROM t; garbage 'unterminated", "SELECT all* cols[*=*] from[t]"},
      {"SELECT ALL DISTINCT a FROM t", "SELECT distinct cols[a=a] from[t]"},
      {"SELECT @@IDENTITY", "SELECT identity"},
      {"SELECT x.a AS Name, b c, 1 + a, t.* FROM [Select] x, \"t\" EXCLUSIVE",
       "SELECT cols[x.a AS Name=x.a, b AS c=b, 1 + a~, t.*=t.*] from[Select x, t EXCLUSIVE] "
       "joined"},
      {"SELECT a INTO [Memory\\r] FROM [db\\t.dat]", "SELECT cols[a=a] into=Memory\\r from[db/t]"},
      {"SELECT a FROM t WHERE a = ? AND b IN (1, 2) GROUP BY a, 2 HAVING SUM(b) > 1 "
       "ORDER BY 1 DESC, t.a ASCENDING NOCASE",
       "SELECT cols[a=a] from[t] where=a = ? AND b IN (1 , 2) group[a, #2] having=SUM(b) > 1 "
       "order[#1 DESC, t.a] nocase"},
      {"SELECT a FROM t TOP 10 LOCALE CODE 1033 ENCRYPTED WITH 'pw' NOJOINOPTIMIZE "
       "JOINOPTIMIZECOSTS",
       "SELECT cols[a=a] from[t] top=10 locale=1033 encrypted='pw' nojoinopt joincosts"},
      {"SELECT a FROM t LOCALE \"ANSI Standard\" ENCRYPTED WITH ''",
       "SELECT cols[a=a] from[t] locale=0 encrypted=''"},
      {"SELECT a FROM t LOCALE [ansi standard]", "SELECT cols[a=a] from[t] locale=0"},
      // JOINOPTIMIZECOSTS is not reserved after a table: it names the table.
      {"SELECT a FROM t, u JOINOPTIMIZECOSTS", "SELECT cols[a=a] from[t, u JOINOPTIMIZECOSTS] joined"},
      {"(SELECT a FROM t)", "SELECT ( cols[a=a] from[t]"},
  };
  ExpectTrees(cases);
}

// An item that is a single aggregate call carries the aggregate itself: SUM(a) is dumped as a:sum.
// Aggregates inside a larger expression become hidden fields, so SUM(b) / COUNT(b) adds two of
// them and its visible item is marked ~agg.
TEST_F(SqlParserTest, SelectItemsAndAggregates) {
  // The separator of LIST may be a constant expression, and the tree holds its value: '; ' + '|'
  // is dumped as '; |'.
  const std::vector<TreeCase> cases = {
      {"SELECT COUNT(*), SUM(a) Total, RUNSUM(t.b), MIN(c), MAX(d), AVG(e), STDDEV(f) FROM t",
       "SELECT cols[COUNT(*)=*:count, SUM(a) AS Total=a:sum, RUNSUM(t.b)=t.b:runsum, "
       "MIN(c)=c:min, MAX(d)=d:max, AVG(e)=e:avg, STDDEV(f)=f:stddev] from[t]"},
      {"SELECT LIST(a), LIST(a, '; ' + '|'), SUM(a * 2) FROM t",
       "SELECT cols[LIST(a)=a:list, LIST(a, '; ' + '|')=a:list'; |', SUM(a * 2):sum~] from[t]"},
      {"SELECT SUM(b) / COUNT(b) AS Mean, UPPER(a) FROM t",
       "SELECT cols[SUM(b) / COUNT(b) AS Mean~agg, UPPER(a)~] hidden[SUM(b)=b:sum, "
       "COUNT(b)=b:count] from[t]"},
  };
  ExpectTrees(cases);
}

// Tables keep their written order even when a join is bracketed, and a RIGHT JOIN is dumped as a
// left outer join marked (RIGHT). All merged queries hang directly on the first SELECT, in written
// order, rather than nesting in one another.
TEST_F(SqlParserTest, JoinsAndSetOperations) {
  // An ORDER BY or TOP after the last SELECT of an unbracketed chain belongs to the first one,
  // hence order[#1] top=5 ahead of the UNION. The bracketed SELECT keeps its own TOP 2. A
  // sub-select with a UNION and no ORDER BY gets order[#1] marked auto, while one that writes
  // ORDER BY d keeps just that.
  const std::vector<TreeCase> cases = {
      {"SELECT * FROM a JOIN b ON a.x = b.x INNER JOIN c cc ON b.y = cc.y LEFT OUTER JOIN d ON "
       "d.z = a.z RIGHT JOIN e EXCLUSIVE ON e.k = a.k",
       "SELECT all* cols[*=*] from[a, b, c cc, d, e EXCLUSIVE] joins[INNER JOIN b ON a.x = b.x, "
       "INNER JOIN cc ON b.y = cc.y, LEFT OUTER JOIN d ON d.z = a.z, LEFT OUTER JOIN(RIGHT) e ON "
       "e.k = a.k] joined"},
      {"SELECT * FROM (a JOIN b ON a.x = b.x) JOIN c ON b.y = c.y",
       "SELECT all* cols[*=*] from[a, b, c] joins[INNER JOIN b ON a.x = b.x, INNER JOIN c ON "
       "b.y = c.y] joined"},
      {"SELECT a FROM t UNION SELECT b FROM u UNION ALL (SELECT c FROM v TOP 2) INTERSECT "
       "DISTINCT SELECT d FROM w EXCEPT ALL SELECT e FROM x ORDER BY 1 TOP 5",
       "SELECT cols[a=a] from[t] order[#1] top=5 UNION{SELECT cols[b=b] from[u]} "
       "UNION ALL{SELECT ( cols[c=c] from[v] top=2} INTERSECT{SELECT cols[d=d] from[w]} "
       "EXCEPT ALL{SELECT cols[e=e] from[x]}"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u UNION SELECT c FROM v) AND a NOT IN "
       "(SELECT d FROM w ORDER BY d)",
       "SELECT cols[a=a] from[t] where=a IN (SELECT b FROM u UNION SELECT c FROM v) AND "
       "a NOT IN (SELECT d FROM w ORDER BY d) "
       "sub{SELECT cols[b=b] from[u] order[#1] auto UNION{SELECT cols[c=c] from[v]}} "
       "sub{SELECT cols[d=d] from[w] order[d]}"},
  };
  ExpectTrees(cases);
}

// COMMIT options after INSERT ... SELECT go to the INSERT and not to its sub-select. In "u x
// COMMIT FLUSH" the alias is x, and COMMIT is left for the option.
TEST_F(SqlParserTest, DataChangesAndTransactions) {
  // An INSERT without a column list is dumped as set[*]. An UPDATE whose FROM repeats its target
  // lists that table once: T x and t X match despite their letter case, and the dump keeps the
  // first spelling. The quoted db\t.dat also matches t, and its EXCLUSIVE moves to the target.
  const std::vector<TreeCase> cases = {
      {"INSERT INTO t VALUES (1, ?)", "INSERT from[t] set[*] values[1, ?]"},
      {"INSERT INTO t AS x EXCLUSIVE (a, x.b) SELECT x, y FROM u COMMIT INTERVAL 100 FLUSH",
       "INSERT from[t x EXCLUSIVE] set[a, x.b] commit=100 flush sub{SELECT cols[x=x, y=y] "
       "from[u]}"},
      {"INSERT INTO t (SELECT * FROM u)", "INSERT from[t] set[*] sub{SELECT all* cols[*=*] from[u]}"},
      {"INSERT INTO t SELECT a FROM u x COMMIT FLUSH",
       "INSERT from[t] set[*] flush sub{SELECT cols[a=a] from[u x]}"},
      {"UPDATE t x SET a = 1, x.b = a + ? FROM t x JOIN u ON u.k = x.k, v WHERE v.a = x.a "
       "COMMIT INTERVAL 5 NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
       "UPDATE from[t x, u, v] joins[INNER JOIN u ON u.k = x.k] joined where=v.a = x.a "
       "nojoinopt joincosts set[a, x.b] values[1, a + ?] commit=5"},
      {"UPDATE t SET a = 1 FROM \"db\\t.dat\" EXCLUSIVE", "UPDATE from[t EXCLUSIVE] set[a] values[1]"},
      {"UPDATE T x SET a = 1 FROM t X", "UPDATE from[T x] set[a] values[1]"},
      {"DELETE FROM t x, u WHERE x.a = ? COMMIT FLUSH NOJOINOPTIMIZE",
       "DELETE from[t x, u] joined where=x.a = ? nojoinopt flush"},
      {"START TRANSACTION", "START TRANSACTION"},
      {"START TRANSACTION WITH a, db\\b;", "START TRANSACTION with[a, db\\b]"},
      {"ROLLBACK WORK", "ROLLBACK"},
      {"COMMIT WORK FLUSH", "COMMIT flush"},
  };
  ExpectTrees(cases);
}

// Column and table options are accepted in varying order: the first case writes the minor version
// before the major one, and the second puts DESCRIPTION ahead of NULLABLE and UNIQUE.
TEST_F(SqlParserTest, TableDefinitions) {
  // A UNIQUE column becomes an index named after the column, and a PRIMARY KEY column becomes
  // PK(n). Stop words are split at spaces without empty entries, so 'a an  the ' gives three
  // words. REDEFINE a b VARCHAR(30) renames a to b, whereas REDEFINE a NOT NULL keeps the name.
  // The version 65535 is the largest 16-bit value.
  const std::vector<TreeCase> cases = {
      {"CREATE TABLE t (a INTEGER NOT NULL, b VARCHAR(20) DEFAULT 'x' CHARCASE UPPER, "
       "PRIMARY KEY (a) DESCRIPTION 'demo' INDEX PAGE SIZE 8192 USER MINOR VERSION 2 "
       "USER MAJOR VERSION 3)",
       "CREATE TABLE table=t fields[a t6/0 NOT NULL, b t1/0 len20 def=x case2] indexes[PK(a)] "
       "desc='demo' pagesize=8192 major=3 minor=2"},
      {"CREATE TABLE IF NOT EXISTS t ([Description] VARCHAR(10) DESCRIPTION 'd' NULLABLE "
       "UNIQUE DEFAULT -5 MIN - 'x' MAXIMUM CURRENT_DATE CHARCASE NOCHANGE COMPRESS 9, "
       "n DECIMAL(10,2) PRIMARY KEY, m MEMO, CONSTRAINT pk NOCASE PRIMARY KEY (n DESC, a) "
       "COMPRESS TRAILBYTE NOKEYSTATS TEXT INDEX (m) STOP WORDS 'a an  the ' SPACE CHARS "
       "'-' + '/' INCLUDE CHARS '_' BLOB BLOCK SIZE 1024 LOCALE CODE 0 ENCRYPTED WITH 'k' "
       "LAST AUTOINC 7)",
       "CREATE TABLE locale=0 encrypted='k' table=t ifnotexists fields[Description t1/0 len10 desc='d' NULLABLE "
       "def=-5 min=-x max=CURRENT_DATE case0 comp9, n t8/0 dec2, m t3/22] indexes[Description "
       "UNIQUE(Description), PK(n), PK NOCASE(n DESC,a) comp2 nokeystats] text=PK(m) "
       "stop[a, an, the] space='-/' include='_' blocksize=1024 lastautoinc=7"},
      {"CREATE TABLE t (a INTEGER, TEXT INDEX () STOP WORDS 'a an the')",
       "CREATE TABLE table=t fields[a t6/0] text=PK() stop[a, an, the]"},
      {"CREATE UNIQUE NOCASE INDEX IF NOT EXISTS ix ON t (a, b DESC) COMPRESS FULL",
       "CREATE INDEX table=t ifnotexists indexes[ix UNIQUE NOCASE(a,b DESC) comp3]"},
      {"CREATE NOCASE UNIQUE INDEX ix ON t (a)", "CREATE INDEX table=t indexes[ix UNIQUE NOCASE(a)]"},
      {"CREATE INDEX ix ON db\\t (a) NOKEYSTATS", "CREATE INDEX table=db\\t indexes[ix(a) nokeystats]"},
      {"ALTER TABLE t REDEFINE a b VARCHAR(30), DROP c, ADD d INTEGER AT 1 NOBACKUP",
       "ALTER TABLE table=t fields[REDEFINE a->b t1/0 len30, DROP c, ADD d t6/0 at1] nobackup"},
      {"ALTER TABLE IF EXISTS t REDEFINE a NOT NULL, REDEFINE COLUMN IF EXISTS b INTEGER AT 2, "
       "ADD IF NOT EXISTS e BOOLEAN DEFAULT TRUE, DROP COLUMN IF EXISTS f, DROP PRIMARY KEY, "
       "ADD CONSTRAINT x PRIMARY KEY (a) COMPRESS NONE, REDEFINE UNIQUE PRIMARY KEY (b), "
       "DESCRIPTION 'new' USER MAJOR VERSION 65535",
       "ALTER TABLE table=t ifexists fields[REDEFINE a NOT NULL, REDEFINE b t6/0 at2 ifexists, "
       "ADD e t4/0 def=TRUE ifnotexists, DROP f ifexists] indexes[DROP PK(), ADD PK(a), "
       "REDEFINE PK UNIQUE(b)] desc='new' major=65535"},
  };
  ExpectTrees(cases);
}

// IF EXISTS must show up in the dump as a flag of its own and not as part of the table name.
TEST_F(SqlParserTest, MaintenanceStatements) {
  // A delimiter is stored as a character code, written either as a number or as a quoted
  // character: #9 gives 9 and ';' gives 59.
  const std::vector<TreeCase> cases = {
      {"EMPTY TABLE IF EXISTS t", "EMPTY TABLE table=t ifexists"},
      {"VERIFY TABLE t", "VERIFY TABLE table=t"},
      {"UPGRADE TABLE t", "UPGRADE TABLE table=t"},
      {"DROP TABLE IF EXISTS db\\t", "DROP TABLE table=db\\t ifexists"},
      {"REPAIR TABLE t FORCEINDEXREBUILD", "REPAIR TABLE table=t forceindexrebuild"},
      {"OPTIMIZE TABLE t ON ix NOBACKUP", "OPTIMIZE TABLE table=t nobackup index='ix'"},
      {"RENAME TABLE t TO u", "RENAME TABLE table=t to=u"},
      {"DROP INDEX t.ix", "DROP INDEX table=t index='ix'"},
      // No index name: the empty name, which is the primary index's.
      {"DROP INDEX t", "DROP INDEX table=t index=''"},
      {"EXPORT TABLE t EXCLUSIVE TO [c:\\x.txt] DELIMITER #9 WITH HEADERS COLUMNS (b, [a]) "
       "DATE 'dd.mm.yyyy' TIME 'hh:mm' DECIMAL ','",
       "EXPORT TABLE table=t exclusive file=c:\\x.txt delimiter=9 headers columns[b, a] "
       "date=dd.mm.yyyy time=hh:mm decimal=,"},
      {"IMPORT TABLE t FROM \"in.csv\" DELIMITER ';'",
       "IMPORT TABLE table=t file=in.csv delimiter=59"},
  };
  ExpectTrees(cases);
}

TEST_F(SqlParserTest, NodesKnowTheirTextsParentsAndPositions) {
  TQueryStatement& statement = NewStatement();
  statement.ParseStatement(
      "SELECT a\r\nFROM t WHERE a IN (SELECT b FROM u) UNION SELECT c FROM v", 3, 10);
  const TDataQuery& root = *statement.DataQuery();
  EXPECT_EQ(statement.StatementType(), qtSelect);
  // The root's text covers the whole statement, with the sub-select and the UNION part included;
  // the nested nodes below hold only their own stretch of it.
  EXPECT_EQ(root.FStatementText,
            "SELECT a\r\nFROM t WHERE a IN (SELECT b FROM u) UNION SELECT c FROM v");
  // ASSERT stops the test here, as the next lines index the list.
  ASSERT_EQ(root.FSubQueries.size(), 1u);
  // The brackets around the sub-select are not part of its text.
  EXPECT_EQ(root.FSubQueries[0]->FStatementText, "SELECT b FROM u");
  EXPECT_EQ(root.FSubQueries[0]->FParentQuery, &root);
  ASSERT_EQ(root.FMergeQueries.size(), 1u);
  EXPECT_EQ(root.FMergeQueries[0]->FStatementText, "SELECT c FROM v");
  EXPECT_EQ(root.FMergeQueries[0]->FParentQuery, &root);
  EXPECT_TRUE(root.FMergeQueries[0]->Shape().WantLiveResult);
  // The table's position counts from the script's offsets on the first line only.
  EXPECT_EQ(root.Clauses().SourceTables[0]->FLine, 4);
  // The t of "FROM t" is the sixth character of its line. The starting column 10 is not added,
  // while the line is 3 + 1 = 4.
  EXPECT_EQ(root.Clauses().SourceTables[0]->FColumn, 6);
  EXPECT_EQ(root.Clauses().SourceTables[0]->FOutputOrder, 1);
  // The sub-select's nodes belong to the sub-select.
  EXPECT_EQ(root.FWhereExpressionTokens->GetArgument(1)->SourceObject, root.FSubQueries[0].get());
  // Holds only if the parser's object context was the sub-select while its columns were read,
  // which is what ParseChildNode arranges.
  EXPECT_EQ(root.FSubQueries[0]->Clauses().ResultFields[0]->FExpressionTokens->SourceObject,
            root.FSubQueries[0].get());
}

// The operands of the division must point to the hidden fields themselves, so the test compares
// pointers and not contents.
TEST_F(SqlParserTest, HiddenAggregatesAreTheDataSourcesOfTheirCalls) {
  TQueryStatement& statement = NewStatement();
  statement.ParseStatement("SELECT SUM(b) / COUNT(*) FROM t", 1, 1);
  const TDataQuery& root = *statement.DataQuery();
  ASSERT_EQ(root.Clauses().HiddenResultFields.size(), 2u);
  const TExpToken* division = root.Clauses().ResultFields[0]->FExpressionTokens;
  // Hidden fields follow the order of the calls in the expression: SUM(b) is the first and
  // COUNT(*) the second.
  EXPECT_EQ(division->LeftExpToken->DataSource, root.Clauses().HiddenResultFields[0]);
  EXPECT_EQ(division->RightExpToken->DataSource, root.Clauses().HiddenResultFields[1]);
  EXPECT_TRUE(root.Clauses().HiddenResultFields[1]->FIsHidden);
  // Set although the only visible column is a division and not itself an aggregate call.
  EXPECT_TRUE(root.Shape().HasAggregateCalcs);
  EXPECT_TRUE(root.Shape().HasExpressions);
}

// Kinds are written as plain numbers instead of constants, so that renumbering them makes the test
// fail.
TEST_F(SqlParserTest, StatementKindsAndTheirNames) {
  struct Case {
    const char* text;
    uint8_t kind;
  };
  const Case cases[] = {{"SELECT a FROM t", 1},   {"INSERT INTO t VALUES (1)", 2},
                        {"UPDATE t SET a = 1", 3}, {"DELETE FROM t", 4},
                        {"CREATE TABLE t (a INTEGER)", 5}, {"ALTER TABLE t DROP a", 6},
                        {"EMPTY TABLE t", 7},      {"OPTIMIZE TABLE t", 8},
                        {"EXPORT TABLE t TO f", 9}, {"IMPORT TABLE t FROM f", 10},
                        {"VERIFY TABLE t", 11},    {"REPAIR TABLE t", 12},
                        {"UPGRADE TABLE t", 13},   {"DROP TABLE t", 14},
                        {"RENAME TABLE t TO u", 15}, {"CREATE INDEX i ON t (a)", 16},
                        {"DROP INDEX t.i", 17},    {"START TRANSACTION", 18},
                        {"ROLLBACK", 19},          {"COMMIT", 20}};
  for (const Case& c : cases) {
    TQueryStatement& statement = NewStatement();
    statement.ParseStatement(c.text, 1, 1);
    EXPECT_EQ(statement.StatementType(), c.kind) << c.text;
    // Checks that the statement begins with the name of its kind. The space added to both sides
    // makes the name end at a word boundary: "DROP TABLE" is compared with the first 11
    // characters, "DROP TABLE ", and a name cut to "DRO" would not match. It also lets a one-word
    // text such as ROLLBACK match.
    EXPECT_EQ(StatementKindName(c.kind) + std::string(" "),
              (std::string(c.text) + " ").substr(0, StatementKindName(c.kind).size() + 1))
        << c.text;
  }
  // These two kinds have names but no statement in the table above.
  EXPECT_EQ(StatementKindName(21), "BACKUP");
  EXPECT_EQ(StatementKindName(22), "RESTORE");
  // 0 and 23 lie just outside the named range on either side and must give a fallback name.
  EXPECT_EQ(StatementKindName(0), "UNKNOWN");
  EXPECT_EQ(StatementKindName(23), "UNKNOWN");
}

}  // namespace
}  // namespace kormel
