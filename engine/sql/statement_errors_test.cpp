// Every failure of preparing or executing a statement reaches the caller as
// an engine error: IN sub-selects over memos and BLOBs, the class library's
// conversion and floating-point errors, and trees the processor builds
// deeper than the parser allows.
//   t (a INTEGER, M MEMO, B BLOB): (1, 'x', NULL), (2, NULL, NULL)
//   v (i INTEGER, f FLOAT, s VARCHAR(10)): (1, 1e300, ''), (2, 2, 'x')
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/lib/engine_error_codes.h"
#include "engine/sql/testing/dml_fixture.h"
#include "engine/sql/testing/result_rows.h"

namespace kormel {
namespace {

class StatementErrorsTest : public testing::DmlFixture {
 protected:
  void SetUp() override {
    Run("CREATE TABLE t (a INTEGER, M MEMO, B BLOB)");
    Run("INSERT INTO t VALUES (1, 'x', NULL)");
    Run("INSERT INTO t VALUES (2, NULL, NULL)");
    Run("CREATE TABLE v (i INTEGER, f FLOAT, s VARCHAR(10))");
    Run("INSERT INTO v VALUES (1, 1e300, NULL)");
    Run("INSERT INTO v VALUES (2, 2, 'x')");
  }

  struct TFailure {
    uint16_t Code = 0;
    std::string Message;
    int32_t Line = 0;
    int32_t Column = 0;
  };

  // Prepares and executes with the result asked live or canned; the engine
  // error (code 0 for none). Any other exception fails the test.
  TFailure Failed(const std::string& sql, bool live) {
    TQueryStatement statement(Folder());
    statement.SetWantLiveResult(live);
    TFailure failure;
    try {
      statement.PrepareStatement(sql.c_str(), 1, 1);
      Execute(statement);
    } catch (const EKORMELEngineError& e) {
      failure = {e.ErrorCode, e.ErrorMessage, e.ErrorLine, e.ErrorColumn};
    }
    return failure;
  }
};

TEST_F(StatementErrorsTest, InSubSelectOverMemoOrBlobIsRefusedAtItsColumn) {
  struct Case {
    const char* sql;
    int32_t column;
  };
  const Case cases[] = {
      {"SELECT a FROM t WHERE a IN (SELECT M FROM t)", 36},
      {"SELECT a FROM t WHERE a NOT IN (SELECT B FROM t)", 40},
      {"SELECT a FROM t WHERE a IN (SELECT M FROM t ORDER BY 1)", 54},
  };
  for (const Case& c : cases)
    for (const bool live : {true, false}) {
      const TFailure f = Failed(c.sql, live);
      EXPECT_EQ(f.Code, KORMEL_SQLPARSE) << c.sql;
      EXPECT_EQ(f.Message, "Invalid ORDER BY BLOB column number in SELECT SQL statement") << c.sql;
      EXPECT_EQ(f.Line, 1) << c.sql;
      EXPECT_EQ(f.Column, c.column) << c.sql;
    }
  // The same sub-select over a plain column still answers.
  TQueryStatement statement(Folder());
  statement.PrepareStatement("SELECT a FROM t WHERE a IN (SELECT i FROM v)", 1, 1);
  Execute(statement);
  EXPECT_EQ(testing::ResultRows(*statement.DataQuery()),
            (std::vector<std::string>{"1", "2"}));
}

TEST_F(StatementErrorsTest, ClassLibraryErrorsLeaveAsExecutionErrors) {
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT f * f FROM v", "Floating point overflow"},
      {"SELECT SUM(f * 1e10) FROM v", "Floating point overflow"},
      {"SELECT POWER(f, 10) FROM v", "Floating point overflow"},
      {"SELECT SQRT(0 - f) FROM v", "Invalid floating point operation"},
      {"UPDATE v SET f = f * f", "Floating point overflow"},
  };
  for (const Case& c : cases) {
    const TFailure f = Failed(c.sql, false);
    EXPECT_EQ(f.Code, KORMEL_SQLEXEC) << c.sql;
    EXPECT_EQ(f.Message, c.message) << c.sql;
  }
  // The statement stays usable after such an error.
  EXPECT_EQ(Rows("v"), (std::vector<std::string>{"1|1e+300|NULL", "2|2|x"}));
}

// A join condition whose constant cannot be folded to its column's type
// fails the statement; the copy of the condition built for the joined
// table's filter goes with the failure (the sanitizer build finds a leak).
TEST_F(StatementErrorsTest, AJoinConditionThatCannotBeBoundFailsWithoutLeaks) {
  Run("CREATE TABLE A (ID INTEGER, Qty INTEGER)");
  Run("CREATE TABLE B (ID INTEGER)");
  Run("INSERT INTO A VALUES (1, 5)");
  Run("INSERT INTO B VALUES (1)");
  const char* const statements[] = {
      "SELECT * FROM B LEFT OUTER JOIN A ON B.ID = A.ID AND A.Qty < 1e308",
      "SELECT * FROM B INNER JOIN A ON B.ID = A.ID AND A.Qty < 1e308",
  };
  for (const char* sql : statements) {
    for (const bool live : {false, true}) {
      SCOPED_TRACE(std::string(sql) + (live ? ", live" : ", canned"));
      EXPECT_EQ(Failed(sql, live).Code, KORMEL_SQLEXEC);
    }
  }
}

// (l AND r) over the leaves in order, split in halves: as high as the
// logarithm of their count, so the parser takes any number of them.
std::string BalancedAnd(const std::vector<std::string>& leaves, size_t from, size_t to) {
  if (to - from == 1) return leaves[from];
  const size_t middle = from + (to - from) / 2;
  return "(" + BalancedAnd(leaves, from, middle) + " AND " + BalancedAnd(leaves, middle, to) + ")";
}

TEST_F(StatementErrorsTest, ConditionChainsTheStatementBuildsAreBoundedLikeParsedOnes) {
  // Every leaf is a condition of its own once the WHERE is taken apart: a
  // join comparison, or a comparison of both tables applied to each row.
  struct Case {
    const char* leaf;
    const char* other;  // every second leaf, empty for none
  };
  const Case cases[] = {
      {"t.a = v.i", ""},
      {"t.a + 0 < v.i + 1", ""},
      {"t.a = v.i", "t.a + 0 < v.i + 1"},
  };
  for (const Case& c : cases)
    for (const size_t count : {size_t{40}, size_t{4000}}) {
      std::vector<std::string> leaves;
      for (size_t n = 0; n < count; ++n)
        leaves.push_back(n % 2 == 1 && *c.other != 0 ? c.other : c.leaf);
      const std::string sql = "SELECT t.a, v.i FROM t, v WHERE " +
                              BalancedAnd(leaves, 0, leaves.size());
      for (const bool live : {true, false}) {
        const TFailure f = Failed(sql, live);
        if (count < 1000) {
          EXPECT_EQ(f.Code, 0) << c.leaf << ": " << f.Message;
          continue;
        }
        EXPECT_EQ(f.Code, KORMEL_SQLPARSE) << c.leaf;
        EXPECT_EQ(f.Message, "Expression nested more than 1000 levels deep in SELECT SQL statement")
            << c.leaf;
        EXPECT_EQ(f.Line, 1) << c.leaf;
        EXPECT_GT(f.Column, 30) << c.leaf;
      }
    }
}



// An aggregate inside an expression is checked as a copy of its own; its
// errors still point at the offending token of the text.
TEST_F(StatementErrorsTest, ErrorsInAggregatesInsideExpressionsCarryTheirPosition) {
  struct Case {
    const char* sql;
    int32_t line;
    int32_t column;
    const char* found;
  };
  const Case cases[] = {
      {"SELECT 1 + LIST(M, a) FROM t", 1, 20, "a"},
      {"SELECT COUNT(*) + LIST(M, UPPER(M)) FROM t", 1, 27, "UPPER"},
      {"SELECT SUM(a) / COUNT(*)+ LIST(M, '; ' / CO + '|') FROM t", 1, 42, "CO"},
      {"SELECT COUNT(*),\n  MAX(a) + LIST(M, 'x' + M)\nFROM t", 2, 26, "M"},
      {"SELECT 2 * LIST(M, a) FROM t GROUP BY a", 1, 20, "a"},
  };
  for (const Case& c : cases)
    for (const bool live : {true, false}) {
      const TFailure f = Failed(c.sql, live);
      EXPECT_EQ(f.Code, KORMEL_SQLPARSE) << c.sql;
      EXPECT_EQ(f.Message, std::string("Expected constant value but instead found ") + c.found +
                               " in SELECT SQL statement")
          << c.sql;
      EXPECT_EQ(f.Line, c.line) << c.sql;
      EXPECT_EQ(f.Column, c.column) << c.sql;
    }
}

// An evaluation error on one row of a running statement fails the statement
// with that error, in the WHERE, the select list, an aggregate or an ORDER BY
// column, live or canned, fresh or kept; no row set is handed out as if the
// statement had answered, and the session answers the next statement. The
// row where i = 5 makes a text longer than any expression value may be.
TEST_F(StatementErrorsTest, AnEvaluationErrorOnOneRowFailsTheStatement) {
  Run("CREATE TABLE q (i INTEGER, s VARCHAR(10))");
  for (int i = 1; i <= 8; ++i) Run("INSERT INTO q VALUES (" + std::to_string(i) + ", 'ab')");
  const std::string big = "REPEAT(s, 20000000 - ABS(i - ?) * 20000000)";
  const std::string big5 = "REPEAT(s, 20000000 - ABS(i - 5) * 20000000)";
  struct Case {
    std::string sql;
    int32_t fine;     // a parameter under which no row fails
    int32_t failing;  // one under which the row i = 5 is evaluated
    size_t rows;      // the rows answered under the fine one
  };
  const Case cases[] = {
      {"SELECT i, s FROM q WHERE (" + big + " IS NULL OR i > -1)", 100, 5, 8},
      {"SELECT i, " + big5 + " FROM q WHERE i > ?", 5, -1, 3},
      {"SELECT i, " + big5 + " FROM q WHERE i > ? ORDER BY 2", 5, -1, 3},
      {"SELECT COUNT(" + big5 + ") FROM q WHERE i > ?", 5, -1, 1},
      {"SELECT MAX(" + big5 + ") FROM q WHERE i > ?", 5, -1, 1},
  };
  // The error code of executing and reading the result (0 for none); the
  // rows read.
  auto outcome = [](TQueryStatement& statement, int32_t value) {
    std::pair<uint16_t, size_t> got{0, 0};
    try {
      got.second = testing::ResultRowsWith(statement, value).size();
    } catch (const EKORMELEngineError& e) {
      got.first = e.ErrorCode;
    }
    return got;
  };
  const std::pair<uint16_t, size_t> failed{KORMEL_OSENOMEM, 0};
  for (const Case& c : cases)
    for (const bool live : {true, false}) {
      const std::string what = c.sql + (live ? " live" : " canned");
      TQueryStatement kept(Folder());
      kept.SetWantLiveResult(live);
      kept.PrepareStatement(c.sql.c_str(), 1, 1);
      EXPECT_EQ(outcome(kept, c.fine), std::make_pair(uint16_t{0}, c.rows)) << what;
      EXPECT_EQ(outcome(kept, c.failing), failed) << what;
      EXPECT_EQ(outcome(kept, c.failing), failed) << what;
      for (const bool failing : {true, false}) {
        TQueryStatement fresh(Folder());
        fresh.SetWantLiveResult(live);
        fresh.PrepareStatement(c.sql.c_str(), 1, 1);
        EXPECT_EQ(outcome(fresh, failing ? c.failing : c.fine),
                  failing ? failed : std::make_pair(uint16_t{0}, c.rows))
            << what;
      }
    }
}

// A kept live statement whose read failed on a row answers its next run as
// a fresh statement does: the failed read leaves the cursor on that row,
// and the next run must not read and compute it again before it stands
// anywhere. The bad row comes first, in the middle and last, in a table
// read in physical order and one with a primary index; its parameters
// leave the bad row out, or keep rows on both sides of it.
TEST_F(StatementErrorsTest, AKeptLiveStatementAnswersAfterItsReadFailed) {
  struct Shape {
    const char* create;
    const char* where;
    int32_t failing;
  };
  const Shape shapes[] = {
      {"CREATE TABLE p (i INTEGER, s VARCHAR(10))", "i > ?", -1},
      {"CREATE TABLE p (i INTEGER, s VARCHAR(10))", "i <> ?", 0},
      {"CREATE TABLE p (i INTEGER, s VARCHAR(10), PRIMARY KEY (i))", "i > ?", -1},
      {"CREATE TABLE p (i INTEGER, s VARCHAR(10), PRIMARY KEY (i))", "i <> ?", 0},
  };
  // The error code of executing and reading the result (0 for none); the
  // rows read.
  auto outcome = [](TQueryStatement& statement, int32_t value) {
    std::pair<uint16_t, std::vector<std::string>> got;
    try {
      got.second = testing::ResultRowsWith(statement, value);
    } catch (const EKORMELEngineError& e) {
      got.first = e.ErrorCode;
    }
    return got;
  };
  for (const Shape& shape : shapes)
    for (const int32_t bad : {1, 5, 8}) {
      Run("DROP TABLE IF EXISTS p");
      Run(shape.create);
      for (int i = 1; i <= 8; ++i) Run("INSERT INTO p VALUES (" + std::to_string(i) + ", 'ab')");
      const std::string sql = "SELECT i, REPEAT(s, 20000000 - ABS(i - " + std::to_string(bad) +
                              ") * 20000000) FROM p WHERE " + shape.where;
      const std::string what = std::string(shape.create) + ": " + sql;
      // Under the bad row's own value the WHERE leaves it out.
      const int32_t fine = bad;
      TQueryStatement fresh(Folder());
      fresh.SetWantLiveResult(true);
      fresh.PrepareStatement(sql.c_str(), 1, 1);
      const auto answer = outcome(fresh, fine);
      ASSERT_EQ(answer.first, 0) << what;
      ASSERT_EQ(answer.second.size(), std::string(shape.where) == "i > ?" ? size_t(8 - bad) : 7u)
          << what;
      TQueryStatement kept(Folder());
      kept.SetWantLiveResult(true);
      kept.PrepareStatement(sql.c_str(), 1, 1);
      for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(outcome(kept, shape.failing).first, KORMEL_OSENOMEM) << what;
        EXPECT_EQ(outcome(kept, fine), answer) << what << " round " << round;
        EXPECT_EQ(outcome(kept, shape.failing).first, KORMEL_OSENOMEM) << what;
        EXPECT_EQ(outcome(kept, shape.failing).first, KORMEL_OSENOMEM) << what;
        EXPECT_EQ(outcome(kept, fine), answer) << what << " round " << round;
      }
    }
}

}  // namespace
}  // namespace kormel
