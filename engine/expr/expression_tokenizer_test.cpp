/*
 * Checks the scanner by feeding it short texts and comparing what it reports. A helper flattens a
 * whole scan into one string of kinds, literals and positions, so a table row can state the
 * expected tokens or the raised error. The later tests drive a parser by hand, because marks,
 * token values and new nodes depend on which token is current when they are taken. A null owner is
 * enough for them, and each test builds its own parser, so they share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/expression_parser.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

// Every token of a text as "kind:literal@line:column", or the error as
// "error:message@line:column".
std::string Scan(const std::string& text, int32_t columnOffset = 1) {
  TExpressionParser parser(nullptr);
  parser.SetErrorCode(KORMEL_INVALIDFILTER);
  parser.SetErrorContext("filter expression");
  parser.SetExpression(text, 1, columnOffset);
  std::string out;
  try {
    // The bound ends the loop even if the scanner stopped advancing, so such a failure shows as a
    // wrong string and not as a hang.
    for (int guard = 0; guard < 100; ++guard) {
      const uint8_t kind = parser.NextToken();
      if (kind == kTokenEnd) break;
      if (!out.empty()) out += " ";
      // Named kinds lie below 32 and are printed as numbers, while a single-character token prints
      // as itself: 1+2 gives 6:1, +:+ and 6:2.
      out += (kind < 32 ? std::to_string(kind) : std::string(1, static_cast<char>(kind))) + ":" +
             parser.TokenLiteralString() + "@" + std::to_string(parser.CurLine()) + ":" +
             std::to_string(parser.CurColumn());
    }
  } catch (const EKORMELEngineError& e) {
    if (!out.empty()) out += " ";
    out += "error:" + e.ErrorMessage + "@" + std::to_string(e.ErrorLine) + ":" +
           std::to_string(e.ErrorColumn);
  }
  return out;
}

TEST(ExpressionTokenizerTest, TokensWithLineAndColumn) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  const Case cases[] = {
      {"a--note\n= 1", "1:a@1:1 =:=@2:1 6:1@2:3"},
      {"a - -1", "1:a@1:1 -:-@1:3 -:-@1:5 6:1@1:6"},
      {"/**/x", "1:x@1:5"},
      {"/* one\r\ntwo */ x", "1:x@2:8"},
      {"a\r\rb\n\rc\r\nd", "1:a@1:1 1:b@3:1 1:c@5:1 1:d@6:1"},
      {"'It''s' [Order Date] \"q\"\"n\"", "3:'It''s'@1:1 2:[Order Date]@1:9 4:\"q\"\"n\"@1:22"},
      {"[a]b]", "2:[a]@1:1 1:b@1:4 ]:]@1:5"},
      {"#65 # #x", "5:#65@1:1 5:#@1:5 5:#@1:7 1:x@1:8"},
      {"12 1.5 1e5 1E-3 1.2.3", "6:12@1:1 7:1.5@1:4 7:1e5@1:8 7:1E-3@1:12 7:1.2.3@1:17"},
      {"1+2", "6:1@1:1 +:+@1:2 6:2@1:3"},
      {"t.5 .5e+2", "1:t@1:1 7:.5@1:2 7:.5e+2@1:5"},
      {"A$B A!B _x@1 \xE9t\xE9", "1:A$B@1:1 1:A!B@1:5 1:_x@1@1:9 1:\xE9t\xE9@1:14"},
      {"\xFF", "\xFF:\xFF@1:1"},
      {"<>||?", "<:<@1:1 >:>@1:2 |:|@1:3 |:|@1:4 ?:?@1:5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(c.text), c.tokens) << c.text;
}

TEST(ExpressionTokenizerTest, ColumnOffsetHoldsOnTheFirstLineOnly) {
  // The b lies 2 characters past the line start, so 2 + 5 gives column 7; the line end then sets
  // the offset to 1 for c.
  EXPECT_EQ(Scan("a b\nc", 5), "1:a@1:5 1:b@1:7 1:c@2:1");
}

TEST(ExpressionTokenizerTest, UnterminatedTokensAndComments) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  // A lone quote leaves an empty found text, which explains the two blanks after "found" in its
  // message.
  const Case cases[] = {
      // The found text stops one character short of the line end.
      {"'abc\nx", "error:Expected ' but instead found 'ab in filter expression@1:1"},
      {"x \"ab", "1:x@1:1 error:Expected \" but instead found \"a in filter expression@1:3"},
      {"[ab\r", "error:Expected ] but instead found [a in filter expression@1:1"},
      {"'", "error:Expected ' but instead found  in filter expression@1:1"},
      // An open comment is reported at the token before it.
      {"/* x", "error:Expected / but instead found /* x in filter expression@1:1"},
      {"a = /* x\ny", "1:a@1:1 =:=@1:3 error:Expected / but instead found = /* x\ny in "
                      "filter expression@1:3"},
      {"a /* *", "1:a@1:1 error:Expected / but instead found a /*  in filter expression@1:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Scan(c.text), c.tokens) << c.text;
}

TEST(ExpressionTokenizerTest, TokenValuesAndKeywordTests) {
  TExpressionParser parser(nullptr);
  // The word select appears bare, as a string and in brackets, to show that only the bare form
  // passes as a keyword.
  parser.SetExpression("'It''s' [a\"\"b] \"q\"\"n\" select 'Select' [select]", 1, 1);
  parser.NextToken();
  EXPECT_TRUE(parser.TokenIsString());
  EXPECT_EQ(parser.TokenAsString(), "It's");
  EXPECT_TRUE(parser.CheckTokenString("it's"));
  parser.NextToken();
  EXPECT_TRUE(parser.TokenIsSymbol());
  EXPECT_EQ(parser.TokenAsString(), "a\"b");
  parser.NextToken();
  EXPECT_EQ(parser.TokenAsString(), "q\"n");
  parser.NextToken();
  EXPECT_TRUE(parser.CheckTokenSymbol("SELECT"));
  parser.NextToken();
  EXPECT_FALSE(parser.CheckTokenSymbol("SELECT"));  // a string is no keyword
  EXPECT_TRUE(parser.CheckTokenString("SELECT"));
  parser.NextToken();
  EXPECT_FALSE(parser.CheckTokenSymbol("SELECT"));  // nor is a bracketed name
  EXPECT_EQ(parser.NextToken(), kTokenEnd);
  EXPECT_EQ(parser.NextToken(), kTokenEnd);
}

TEST(ExpressionTokenizerTest, MarksCutStatementAndExpressionTexts) {
  TExpressionParser parser(nullptr);
  // The line break and the double blank before FROM are deliberate: the statement text must keep
  // the break, the expression text must lose it, and both must end before the blanks.
  parser.SetExpression("SELECT a +\r\n b  FROM t", 1, 1);
  parser.NextToken();
  parser.MarkStatement();
  parser.NextToken();
  parser.MarkExpression();
  while (!parser.CheckTokenSymbol("FROM")) parser.NextToken();
  EXPECT_EQ(parser.StatementAsString(), "SELECT a +\r\n b");
  EXPECT_EQ(parser.ExpressionAsString(), "a + b");
}

TEST(ExpressionTokenizerTest, NewNodesTakeTheSavedTokenAndTheObjectContext) {
  TExpressionParser parser(nullptr);
  parser.SetExpression("  x NOT\n LIKE", 3, 1);
  parser.NextToken();
  parser.NextToken();
  parser.MarkSaveToken();
  parser.NextToken();
  TExpToken* node = parser.GetNewExpToken();
  EXPECT_EQ(node->TokenLiteral, "NOT\n LIKE");
  EXPECT_EQ(node->Line, 3);
  EXPECT_EQ(node->Column, 5);
  EXPECT_EQ(parser.CurLine(), 4);
  EXPECT_EQ(parser.CurColumn(), 2);
  delete node;
}

TEST(ExpressionTokenizerTest, ErrorsCarryTheOwnersNamesAndCutMessages) {
  TExpressionParser parser(nullptr);
  parser.SetErrorCode(KORMEL_SQLPARSE);
  parser.SetErrorDBName("Journal");
  parser.SetErrorTableName("Sales");
  parser.SetErrorContext("SELECT SQL statement");
  // The 300 letters push the message past 255 characters, the length at which it is expected to be
  // cut.
  parser.SetExpression("x " + std::string(300, 'y'), 1, 1);
  parser.NextToken();
  parser.NextToken();
  try {
    parser.InvalidExpressionError(false);
    FAIL();
  } catch (const EKORMELEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KORMEL_SQLPARSE);
    EXPECT_EQ(e.ErrorDatabaseName, "Journal");
    EXPECT_EQ(e.ErrorTableName, "Sales");
    EXPECT_EQ(e.ErrorMessage.size(), 255u);
    EXPECT_EQ(e.ErrorMessage.substr(0, 22), "Invalid expression yyy");
    EXPECT_EQ(e.ErrorColumn, 3);
  }
}

}  // namespace
}  // namespace kormel
