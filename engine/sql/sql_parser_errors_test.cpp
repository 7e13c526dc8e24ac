// Bad statements and their exact messages, lines and columns.
#include <gtest/gtest.h>

#include "engine/lib/engine_error_codes.h"
#include "engine/sql/testing/sql_fixture.h"

namespace kormel {
namespace {

using testing::SqlFixture;

// Feeds malformed statements to the fixture's Prepare and compares the reported error with the
// expected message and position. Most rows go through ExpectErrors, which checks code, message,
// line and column; two tests keep their own row type because they match only part of a message or
// pass a starting position. Since messages are compared word for word, a change in the parser's
// wording, in the order of its checks or in the token it stops at shows up here.
struct ErrorCase {
  const char* text;
  const char* message;  // LEADINS stands for the list of lead-in words
  // Line and column count from 1. A token that is wrong is reported at its first character, and
  // one that is missing at the column just past the text: START TRANSACTION WITH has 22
  // characters, so the missing table name is at column 23.
  int32_t line;
  int32_t column;
};

// The order, the commas and the final "or" are part of the expected message, so a new lead-in word
// must be added here exactly where the parser lists it.
const char* const kLeadIns =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, "
    "IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT";

class SqlParserErrorsTest : public SqlFixture {
 protected:
  // Uses EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the
  // statement text is appended to each failure to tell which row it was.
  void ExpectErrors(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
      std::string message = c.message;
      // Only the first LEADINS is replaced, and 7 is the length of that word. Rows without it keep
      // their message unchanged.
      if (const size_t at = message.find("LEADINS"); at != std::string::npos)
        message.replace(at, 7, kLeadIns);
      const auto outcome = Prepare(c.text);
      EXPECT_EQ(outcome.Code, KORMEL_SQLPARSE) << c.text;
      EXPECT_EQ(outcome.Message, message) << c.text;
      EXPECT_EQ(outcome.Line, c.line) << c.text;
      EXPECT_EQ(outcome.Column, c.column) << c.text;
    }
  }
};

// Several rows depend on a word being accepted as a name before the error arises. In "select a t"
// the t is taken as the column's name, so FROM is missing at column 11, past the ten characters.
// In "FROM t FULL OUTER JOIN u" FULL becomes the correlation name of t and OUTER is the first word
// that does not fit. After an ON condition, however, FULL is itself reported as an invalid
// expression.
TEST_F(SqlParserErrorsTest, LeadInsAndSelect) {
  // Duplicate names are compared without regard to case. The message spells the later name, but
  // the position is that of the earlier table: in "SELECT a FROM t, T" the message says T while
  // column 15 is where t stands. In the JOIN row x repeats X, and column 22 is the start of "u X",
  // not of "v x". Other rows fix the clause order, such as TOP being refused once LOCALE has been
  // read.
  const std::vector<ErrorCase> cases = {
      {"", "Missing LEADINS in SQL statement", 1, 1},
      {"FOO", "Expected LEADINS but instead found FOO in SQL statement", 1, 1},
      {"(INSERT", "Expected SELECT but instead found INSERT in SQL statement", 1, 2},
      {"CREATE VIEW v", "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL statement", 1, 8},
      {"ALTER t", "Expected TABLE but instead found t in SQL statement", 1, 7},
      {"DROP VIEW", "Expected TABLE or INDEX but instead found VIEW in SQL statement", 1, 6},
      {"START WORK", "Expected TRANSACTION but instead found WORK in SQL statement", 1, 7},
      {"SELECT @@IDENTITY FROM t", "Expected end of statement but instead found FROM in SELECT SQL statement", 1, 19},
      {"SELECT @IDENTITY", "Expected @ but instead found IDENTITY in SELECT SQL statement", 1, 9},
      {"SELECT @@x", "Expected IDENTITY but instead found x in SELECT SQL statement", 1, 10},
      {"select a t", "Missing FROM in SELECT SQL statement", 1, 11},
      {"SELECT a FROM t ORDER BY a UNION SELECT a FROM u", "Expected end of statement but instead found UNION in SELECT SQL statement", 1, 28},
      {"SELECT a FROM t x, u x", "Duplicate table or table correlation name x in SELECT SQL statement", 1, 15},
      {"SELECT a FROM t, T", "Duplicate table or table correlation name T in SELECT SQL statement", 1, 15},
      {"DELETE FROM t x, u x", "Duplicate table or table correlation name x in DELETE SQL statement", 1, 13},
      {"SELECT a FROM t JOIN u X ON 1 = 1 JOIN v x ON 1 = 1", "Duplicate table or table correlation name x in SELECT SQL statement", 1, 22},
      {"SELECT * FROM t FULL OUTER JOIN u ON t.a = u.a", "Expected end of statement but instead found OUTER in SELECT SQL statement", 1, 22},
      {"SELECT * FROM t JOIN u ON t.a = u.a FULL JOIN v ON u.b = v.b", "Invalid expression FULL found  in SELECT SQL statement", 1, 37},
      {"SELECT * FROM t INNER u", "Expected JOIN but instead found u in SELECT SQL statement", 1, 23},
      {"SELECT * FROM t LEFT OUTER u", "Expected JOIN but instead found u in SELECT SQL statement", 1, 28},
      // After a JOIN table only EXCLUSIVE and ON are reserved: WHERE names the table.
      {"SELECT * FROM t JOIN u WHERE", "Missing ON in SELECT SQL statement", 1, 29},
      {"SELECT * FROM t JOIN u AS 'x' ON 1 = 1", "Expected table correlation name but instead found 'x' in SELECT SQL statement", 1, 27},
      {"SELECT * FROM (a)", "Expected end of statement but instead found ) in SELECT SQL statement", 1, 17},
      {"SELECT * FROM (a JOIN b ON a.x = b.x", "Missing ) in SELECT SQL statement", 1, 37},
      {"SELECT * FROM a\\'b'", "Expected table name but instead found 'b' in SELECT SQL statement", 1, 17},
      {"SELECT a FROM t LOCALE CODE 1033 TOP 10", "Expected end of statement but instead found TOP in SELECT SQL statement", 1, 34},
      {"SELECT a FROM t LOCALE 'ANSI Standard'", "Expected locale constant but instead found 'ANSI Standard' in SELECT SQL statement", 1, 24},
      {"SELECT a FROM t LOCALE Klingon", "Expected locale constant but instead found Klingon in SELECT SQL statement", 1, 24},
      {"SELECT a FROM t LOCALE CODE 99999", "Expected locale code but instead found 99999 in SELECT SQL statement", 1, 29},
      {"SELECT a FROM t TOP x", "Expected Integer but instead found x in SELECT SQL statement", 1, 21},
      {"SELECT a FROM t ENCRYPTED 'x'", "Expected WITH but instead found 'x' in SELECT SQL statement", 1, 27},
      {"SELECT a FROM t ENCRYPTED WITH x", "Expected String but instead found x in SELECT SQL statement", 1, 32},
      {"SELECT a FROM t GROUP a", "Expected BY but instead found a in SELECT SQL statement", 1, 23},
      {"SELECT a FROM t ORDER BY a + 1", "Expected end of statement but instead found + in SELECT SQL statement", 1, 28},
      {"SELECT a FROM t GROUP BY UPPER(a)", "Expected column name, or constant value but instead found UPPER in SELECT SQL statement", 1, 26},
      {"SELECT a, SUM(b) + a FROM t", "Invalid use of non-aggregated column in expression in SELECT SQL statement", 1, 20},
      {"SELECT SUM(MAX(a)) FROM t", "Invalid nesting of aggregate functions in SELECT SQL statement", 1, 12},
      {"SELECT a AS 'x' FROM t", "Expected column name but instead found 'x' in SELECT SQL statement", 1, 13},
      {"SELECT a FROM t WHERE a IN (SELECT b INTO c FROM u)", "Invalid expression INTO found  in SELECT SQL statement", 1, 38},
      {"SELECT a FROM t RANGE 1", "Expected end of statement but instead found RANGE in SELECT SQL statement", 1, 17},
      {"SELECT a FROM t UNION SELECT b FROM u TOP 1 ORDER BY 1 x", "Expected end of statement but instead found x in SELECT SQL statement", 1, 56},
  };
  ExpectErrors(cases);
}

// Here the errors show where each clause of a data change stops reading. In "INSERT INTO t (a +
// 1)" the target is read as a plain column name, so the parser wants a closing parenthesis at the
// plus sign in column 18. In "UPDATE t a = 1" the a is taken as a correlation name, and SET is
// therefore expected only at the equals sign in column 12.
TEST_F(SqlParserErrorsTest, DataChangesAndTransactions) {
  // The FROM list of an UPDATE has to begin with the updated table under the same correlation
  // name, which the rows with u and y break in turn. FLUSH is accepted after COMMIT but not after
  // ROLLBACK, and ORDER BY has no place in a DELETE. An aggregate such as SUM is refused as an
  // update value at its own name, column 18, rather than at its argument.
  const std::vector<ErrorCase> cases = {
      {"INSERT t VALUES (1)", "Expected INTO but instead found t in INSERT SQL statement", 1, 8},
      {"INSERT INTO t (a) (1)", "Expected VALUES or SELECT but instead found ( in INSERT SQL statement", 1, 19},
      {"INSERT INTO t VALUES 1", "Expected ( but instead found 1 in INSERT SQL statement", 1, 22},
      {"INSERT INTO t (a + 1) VALUES (1)", "Expected ) but instead found + in INSERT SQL statement", 1, 18},
      {"INSERT INTO t (1) VALUES (1)", "Expected column name but instead found 1 in INSERT SQL statement", 1, 16},
      {"INSERT INTO t VALUES (1) COMMIT NOW", "Expected INTERVAL and/or FLUSH but instead found NOW in INSERT SQL statement", 1, 33},
      {"INSERT INTO t VALUES (1) COMMIT INTERVAL 0", "Expected Integer but instead found 0 in INSERT SQL statement", 1, 42},
      // The sub-select's lead-in is the context for the rest of the text.
      {"INSERT INTO t SELECT a FROM u COMMIT INTERVAL x", "Expected Integer but instead found x in SELECT SQL statement", 1, 47},
      {"INSERT INTO t (SELECT a FROM u", "Missing ) in SELECT SQL statement", 1, 31},
      {"UPDATE t a = 1", "Expected SET but instead found = in UPDATE SQL statement", 1, 12},
      {"UPDATE t SET a 1", "Expected = but instead found 1 in UPDATE SQL statement", 1, 16},
      {"UPDATE t SET a = 1 FROM u, t WHERE u.k = t.k", "Expected UPDATE table name but instead found u in UPDATE SQL statement", 1, 25},
      {"UPDATE t x SET a = 1 FROM t y", "Expected UPDATE table correlation name but instead found y in UPDATE SQL statement", 1, 29},
      {"UPDATE 'x' SET a = 1", "Expected table name but instead found 'x' in UPDATE SQL statement", 1, 8},
      {"UPDATE t SET a = SUM(b)", "Invalid expression SUM found  in UPDATE SQL statement", 1, 18},
      {"DELETE t", "Expected FROM but instead found t in DELETE SQL statement", 1, 8},
      {"DELETE FROM t WHERE a = 1 ORDER BY a", "Expected end of statement but instead found ORDER in DELETE SQL statement", 1, 27},
      {"COMMIT WORK NOW", "Expected end of statement but instead found NOW in COMMIT SQL statement", 1, 13},
      {"ROLLBACK FLUSH", "Expected end of statement but instead found FLUSH in ROLLBACK SQL statement", 1, 10},
      {"START TRANSACTION WITH", "Missing table name in START TRANSACTION SQL statement", 1, 23},
  };
  ExpectErrors(cases);
}

// Column options have a fixed order, so NOT NULL after DEFAULT is leftover text and the parser
// asks for the closing parenthesis instead. A word that can open an option may also be read as a
// name: in ", INDEX PAGE SIZE 8192" INDEX is taken as a column, and PAGE is then reported where a
// data type should be. In "a INTEGER DESCRIPTION)" the option swallows the parenthesis as its
// token, which leaves the closing one missing at column 39, after 38 characters.
TEST_F(SqlParserErrorsTest, DefinitionsAndMaintenance) {
  // The statement named in a message consists of the first two words in upper case, even when the
  // text is in lower case: "create nocase unique ix" is reported as CREATE NOCASE. Quoted strings
  // are refused where a table, column, index or file name is wanted. Numbers outside the accepted
  // range give the same "Expected Integer" message as a word would, as with 65536 for the major
  // version or 70000 for a column position.
  const std::vector<ErrorCase> cases = {
      {"CREATE TABLE t (a INTEGER DEFAULT 0 NOT NULL)", "Expected ) but instead found NOT in CREATE TABLE SQL statement", 1, 37},
      {"CREATE TABLE t (a INTEGER DEFAULT abc)", "Expected default expression but instead found abc in CREATE TABLE SQL statement", 1, 35},
      {"CREATE TABLE t (a INTEGER MIN x)", "Expected minimum expression but instead found x in CREATE TABLE SQL statement", 1, 31},
      {"CREATE TABLE t (a INTEGER MAXIMUM x)", "Expected maximum expression but instead found x in CREATE TABLE SQL statement", 1, 35},
      {"CREATE TABLE t (a)", "Expected SQL data type but instead found ) in CREATE TABLE SQL statement", 1, 18},
      {"CREATE TABLE t (a INTEGER, INDEX PAGE SIZE 8192)", "Expected SQL data type but instead found PAGE in CREATE TABLE SQL statement", 1, 34},
      // Unbracketed, the word starts the DESCRIPTION option, which takes any one token.
      {"CREATE TABLE t (Description VARCHAR(10))", "Expected ) but instead found ( in CREATE TABLE SQL statement", 1, 36},
      {"CREATE TABLE t (a INTEGER DESCRIPTION)", "Missing ) in CREATE TABLE SQL statement", 1, 39},
      {"CREATE TABLE t ('a' INTEGER)", "Expected column name but instead found 'a' in CREATE TABLE SQL statement", 1, 17},
      {"CREATE TABLE t (a INTEGER CHARCASE MIXED)", "Expected UPPER, LOWER, or NOCHANGE but instead found MIXED in CREATE TABLE SQL statement", 1, 36},
      {"CREATE TABLE t (a BLOB COMPRESS 265)", "Expected Integer but instead found 265 in CREATE TABLE SQL statement", 1, 33},
      {"CREATE TABLE t (a INTEGER PRIMARY a)", "Expected KEY but instead found a in CREATE TABLE SQL statement", 1, 35},
      {"CREATE TABLE t (a INTEGER NOT a)", "Expected NULL but instead found a in CREATE TABLE SQL statement", 1, 31},
      {"CREATE TABLE t (a INTEGER, PRIMARY (a))", "Expected KEY but instead found ( in CREATE TABLE SQL statement", 1, 36},
      {"CREATE TABLE t (a INTEGER, UNIQUE KEY (a))", "Expected PRIMARY but instead found KEY in CREATE TABLE SQL statement", 1, 35},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY a)", "Expected ( but instead found a in CREATE TABLE SQL statement", 1, 40},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS ALL)", "Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found ALL in CREATE TABLE SQL statement", 1, 53},
      {"CREATE TABLE t (a INTEGER USER VERSION 1)", "Expected MAJOR or MINOR but instead found VERSION in CREATE TABLE SQL statement", 1, 32},
      {"CREATE TABLE t (a INTEGER USER MAJOR VERSION 65536)", "Expected Integer but instead found 65536 in CREATE TABLE SQL statement", 1, 46},
      {"CREATE TABLE t (a INTEGER USER MINOR 2)", "Expected VERSION but instead found 2 in CREATE TABLE SQL statement", 1, 38},
      {"CREATE TABLE t (a INTEGER BLOB SIZE 1)", "Expected BLOCK but instead found SIZE in CREATE TABLE SQL statement", 1, 32},
      {"CREATE TABLE t (a INTEGER BLOB BLOCK 1)", "Expected SIZE but instead found 1 in CREATE TABLE SQL statement", 1, 38},
      {"CREATE TABLE t (a INTEGER LAST 5)", "Expected AUTOINC but instead found 5 in CREATE TABLE SQL statement", 1, 32},
      {"CREATE TABLE t (a INTEGER TEXT (a))", "Expected INDEX but instead found ( in CREATE TABLE SQL statement", 1, 32},
      {"CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP 'x')", "Expected WORDS but instead found 'x' in CREATE TABLE SQL statement", 1, 47},
      {"CREATE TABLE t (a INTEGER TEXT INDEX (a) SPACE 'x')", "Expected CHARS but instead found 'x' in CREATE TABLE SQL statement", 1, 48},
      {"CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP WORDS b)", "Expected constant value but instead found b in CREATE TABLE SQL statement", 1, 53},
      {"CREATE TABLE t (a INTEGER) x", "Expected end of statement but instead found x in CREATE TABLE SQL statement", 1, 28},
      {"CREATE TABLE IF EXISTS t (a INTEGER)", "Expected NOT but instead found EXISTS in CREATE TABLE SQL statement", 1, 17},
      {"CREATE TABLE t a INTEGER", "Expected ( but instead found a in CREATE TABLE SQL statement", 1, 16},
      {"CREATE INDEX 'i' ON t (a)", "Expected index name but instead found 'i' in CREATE INDEX SQL statement", 1, 14},
      {"CREATE UNIQUE ix ON t (a)", "Expected INDEX but instead found ix in CREATE UNIQUE SQL statement", 1, 15},
      {"create nocase unique ix ON t (a)", "Expected INDEX but instead found ix in CREATE NOCASE SQL statement", 1, 22},
      {"CREATE INDEX i t (a)", "Expected ON but instead found t in CREATE INDEX SQL statement", 1, 16},
      {"CREATE INDEX i ON t (a b)", "Expected ) but instead found b in CREATE INDEX SQL statement", 1, 24},
      {"ALTER TABLE t ADD a", "Missing SQL data type in ALTER TABLE SQL statement", 1, 20},
      {"ALTER TABLE t REDEFINE a AT x", "Expected Integer but instead found x in ALTER TABLE SQL statement", 1, 29},
      {"ALTER TABLE t ADD a INTEGER AT 70000", "Expected Integer but instead found 70000 in ALTER TABLE SQL statement", 1, 32},
      {"ALTER TABLE t DROP CONSTRAINT x KEY", "Expected PRIMARY but instead found KEY in ALTER TABLE SQL statement", 1, 33},
      {"ALTER TABLE t ADD a INTEGER, NOBACKUP x", "Expected end of statement but instead found x in ALTER TABLE SQL statement", 1, 39},
      {"ALTER TABLE t DROP IF a", "Expected EXISTS but instead found a in ALTER TABLE SQL statement", 1, 23},
      {"RENAME TABLE t u", "Expected TO but instead found u in RENAME TABLE SQL statement", 1, 16},
      {"DROP INDEX t.'x'", "Expected index name but instead found 'x' in DROP INDEX SQL statement", 1, 14},
      {"OPTIMIZE TABLE t ON 'x'", "Expected index name but instead found 'x' in OPTIMIZE TABLE SQL statement", 1, 21},
      {"EMPTY TABLE IF t", "Expected EXISTS but instead found t in EMPTY TABLE SQL statement", 1, 16},
      {"EXPORT TABLE t TO 'c:\\x.txt'", "Expected file name but instead found 'c:\\x.txt' in EXPORT TABLE SQL statement", 1, 19},
      {"EXPORT TABLE t f", "Expected TO but instead found f in EXPORT TABLE SQL statement", 1, 16},
      {"IMPORT TABLE t TO f", "Expected FROM but instead found TO in IMPORT TABLE SQL statement", 1, 16},
      {"EXPORT TABLE t TO f WITH HEADERS DELIMITER ','", "Expected end of statement but instead found DELIMITER in EXPORT TABLE SQL statement", 1, 34},
      {"EXPORT TABLE t TO f DELIMITER x", "Expected constant value but instead found x in EXPORT TABLE SQL statement", 1, 31},
      {"EXPORT TABLE t TO f WITH x", "Expected HEADERS but instead found x in EXPORT TABLE SQL statement", 1, 26},
      {"EXPORT TABLE t TO f COLUMNS (a, 'b')", "Expected column name but instead found 'b' in EXPORT TABLE SQL statement", 1, 33},
      {"EXPORT TABLE t TO f DATE x", "Expected date format string but instead found x in EXPORT TABLE SQL statement", 1, 26},
      {"EXPORT TABLE t TO f TIME x", "Expected time format string but instead found x in EXPORT TABLE SQL statement", 1, 26},
  };
  ExpectErrors(cases);
}

// A value can fail in two ways at the same column. "DELIMITER x" above is not a constant at all
// and gives "Expected constant value", whereas "DELIMITER 1" is a constant of the wrong type and
// gives the list of types, both at column 31. STOP WORDS with b and with 5 differ in the same way
// at column 53.
TEST_F(SqlParserErrorsTest, TypeErrorsOfConstantsComeFromTheVerifier) {
  // The exact list of types is the verifier's; what matters here is which
  // check answers and where.
  struct Case {
    const char* text;
    // Holds the tail of the message, from the found token onwards, so the list of types before it
    // can change without breaking the test.
    const char* found;
    int32_t column;
  };
  const Case cases[] = {
      {"SELECT a FROM t ORDER BY 'x'", "but instead found 'x' in SELECT SQL statement", 26},
      {"EXPORT TABLE t TO f DELIMITER 1", "but instead found 1 in EXPORT TABLE SQL statement", 31},
      {"EXPORT TABLE t TO f DECIMAL 1.5", "but instead found 1.5 in EXPORT TABLE SQL statement", 29},
      {"CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP WORDS 5)", "but instead found 5 in CREATE TABLE SQL statement", 53},
  };
  for (const Case& c : cases) {
    const auto outcome = Prepare(c.text);
    EXPECT_EQ(outcome.Code, KORMEL_SQLPARSE) << c.text;
    // Searching backwards from position 0 can match only at the very start, so this checks a
    // prefix; a result of 0 means the message begins with "Expected NULL".
    EXPECT_EQ(outcome.Message.rfind("Expected NULL", 0), 0u) << outcome.Message;
    EXPECT_NE(outcome.Message.find(c.found), std::string::npos) << outcome.Message;
    EXPECT_EQ(outcome.Column, c.column) << c.text;
  }
  // These types parse correctly but carry a length or scale that is refused. Only a fragment of
  // the message is compared, and the position is left unchecked.
  for (const char* text : {"CREATE TABLE t (a VARCHAR(0))", "CREATE TABLE t (a DECIMAL(10,5))"}) {
    const auto outcome = Prepare(text);
    EXPECT_EQ(outcome.Code, KORMEL_SQLPARSE) << text;
    EXPECT_NE(outcome.Message.find("argument must be"), std::string::npos) << outcome.Message;
  }
}

// The offsets give the line and column at which the statement begins inside a larger script, both
// counted from 1. The column offset shifts only the statement's first line, because later lines
// start at the script's own left margin, while the line offset applies throughout.
TEST_F(SqlParserErrorsTest, ErrorsInsideAScriptCarryTheScriptsPositions) {
  struct Case {
    const char* text;
    int32_t lineOffset;
    int32_t columnOffset;
    const char* message;
    int32_t line;
    int32_t column;
  };
  const Case cases[] = {
      {"SELECT * FROM t WHERE", 5, 7, "Missing expression in SELECT SQL statement", 5, 28},
      {"SELECT a\r\nFROM t x, u x", 5, 7, "Duplicate table or table correlation name x in SELECT SQL statement", 6, 6},
      {"SELECT a FROM t\n  WHERE a = 1 x", 12, 30, "Expected end of statement but instead found x in SELECT SQL statement", 13, 15},
      {"\n\nDELETE t", 1, 40, "Expected FROM but instead found t in DELETE SQL statement", 3, 8},
  };
  for (const Case& c : cases) {
    const auto outcome = Prepare(c.text, c.lineOffset, c.columnOffset);
    EXPECT_EQ(outcome.Message, c.message) << c.text;
    EXPECT_EQ(outcome.Line, c.line) << c.text;
    EXPECT_EQ(outcome.Column, c.column) << c.text;
  }
}

// Such numbers must be refused, not cut down to 32 bits. Truncated, 99999999999 would become
// 1215752191, a plausible row count for TOP, and 4294967296, which is 2 to the power 32, would
// become 0. LOCALE CODE keeps its own wording, "Expected locale code", for the same failure.
TEST_F(SqlParserErrorsTest, IntegersBeyondThirtyTwoBitsAreExpectedIntegers) {
  ExpectErrors({
      {"SELECT a FROM t TOP 99999999999",
       "Expected Integer but instead found 99999999999 in SELECT SQL statement", 1, 21},
      {"SELECT a FROM t LOCALE CODE 99999999999",
       "Expected locale code but instead found 99999999999 in SELECT SQL statement", 1, 29},
      {"CREATE TABLE u (a INTEGER, BLOB BLOCK SIZE 4294967296)",
       "Expected Integer but instead found 4294967296 in CREATE TABLE SQL statement", 1, 44},
  });
}

}  // namespace
}  // namespace kormel
