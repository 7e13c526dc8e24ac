/*
 * Checks the tokenizer through its public methods: token kinds and values, line and column
 * counting, very long fields, error texts with their positions, and the token checks. Tokens
 * gathers a whole text into a list for comparison, and Raised runs a few calls and hands back the
 * error they cause. Each parser only points into its text, so the tests keep that string alive in
 * a variable for as long as the parser is used.
 */
#include "engine/lib/import_parser.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

// One expected or actual token. The kind is an int so that a delimiter can be written as its
// character in the tables, such as ',' beside 1 or 3.
struct Tok {
  int kind;
  std::string value;
  bool operator==(const Tok& o) const { return kind == o.kind && value == o.value; }
};

// Lets a failed comparison print its tokens in readable form.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << t.kind << ",\"" << t.value << "\"}";
}

// The end token is not put in the list, so an empty text gives an empty list. An unterminated
// quote would leave through the parser's exception.
std::vector<Tok> Tokens(const std::string& text, char delimiter = ',') {
  TImportParser parser(nullptr);
  parser.SetFieldDelimiter(delimiter);
  parser.SetExpression(text.c_str());
  std::vector<Tok> out;
  while (parser.NextToken() != kImportTokenEnd) out.push_back({parser.Token(), parser.TokenAsString()});
  EXPECT_EQ(parser.NextToken(), kImportTokenEnd);  // the end stays the end
  return out;
}

TEST(ImportParser, SplitsLines) {
  using V = std::vector<Tok>;
  struct Case {
    const char* text;
    V tokens;
  } cases[] = {
      {"a,'b,c',\"d\"\"e\"", {{1, "a"}, {',', ","}, {3, "b,c"}, {',', ","}, {4, "d\"e"}}},
      {"  abc  ,x", {{1, "abc  "}, {',', ","}, {1, "x"}}},
      {"'ab'cd,", {{3, "ab"}, {1, "cd"}, {',', ","}}},
      {",,", {{',', ","}, {',', ","}}},
      {"a\r\nb", {{1, "a"}, {13, "\r"}, {10, "\n"}, {1, "b"}}},
      {"a\tb,\tc", {{1, "a\tb"}, {',', ","}, {1, "\tc"}}},
      {"it''s,x\"\"y", {{1, "it's"}, {',', ","}, {1, "x\"y"}}},
      {"'it''s \"q\"'", {{3, "it's \"q\""}}},
      {"''", {{3, ""}}},
      {"a;b,c", {{1, "a"}, {';', ";"}, {1, "b,c"}}},
      {"ab'c", {{1, "ab'c"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // A semicolon anywhere in the text makes it the delimiter; in a;b,c the comma then belongs to
    // the second field.
    const char delimiter = std::string(c.text).find(';') != std::string::npos ? ';' : ',';
    EXPECT_EQ(Tokens(c.text, delimiter), c.tokens) << c.text;
  }
}

TEST(ImportParser, CountsLinesAndColumns) {
  TImportParser parser(nullptr);
  const std::string text = "ab,cd\r\n  ef";
  parser.SetExpression(text.c_str());
  EXPECT_EQ(parser.CurLine(), 1);
  parser.NextToken();
  parser.NextToken();
  parser.NextToken();
  // The third token, cd, follows two letters and a comma, so it starts at column 4.
  EXPECT_EQ(parser.CurColumn(), 4);
  parser.NextToken();  // CR
  parser.NextToken();  // LF
  // Reading the line feed does not move the line by itself; only the IncLine below does.
  EXPECT_EQ(parser.CurLine(), 1);
  parser.IncLine();
  parser.NextToken();
  EXPECT_EQ(parser.TokenAsString(), "ef");
  EXPECT_EQ(parser.CurLine(), 2);
  // Two blanks come before ef on the new line, so its column is 3, counted from the place IncLine
  // recorded.
  EXPECT_EQ(parser.CurColumn(), 3);
}

TEST(ImportParser, LongLines) {
  // Longer than 65535, so a length or column held in 16 bits would show up as a failure.
  const std::string field(70000, 'x');
  const std::string text = "'" + field + "'," + field + ",'" + field;
  TImportParser parser(nullptr);
  parser.SetExpression(text.c_str());
  EXPECT_EQ(parser.NextToken(), kImportTokenSingleQuoted);
  EXPECT_EQ(parser.TokenAsString(), field);
  parser.NextToken();
  EXPECT_EQ(parser.NextToken(), kImportTokenField);
  EXPECT_EQ(parser.TokenAsString().size(), field.size());
  parser.NextToken();
  try {
    parser.NextToken();
    FAIL() << "an unterminated quote must raise";
  } catch (const EKORMELEngineError& e) {
    // The first field takes 70002 characters with its quotes, the comma makes 70003, the second
    // field and its comma reach 140004, and the open quote stands at 140005.
    EXPECT_EQ(e.ErrorColumn, 2 * 70000 + 5);
    EXPECT_EQ(e.ErrorMessage.size(), 255u);  // cut to 255 characters
  }
}

// The parser gets fixed names and context, so the cases differ only in text and calls. The error
// is returned as a copy, which outlives the parser.
EKORMELEngineError Raised(const std::function<void(TImportParser&)>& call, const std::string& text) {
  TImportParser parser(nullptr);
  parser.SetErrorCode(KORMEL_IMPORTERROR);
  parser.SetErrorDBName("db");
  parser.SetErrorTableName("customers");
  parser.SetErrorContext("import data");
  parser.SetExpression(text.c_str());
  try {
    call(parser);
  } catch (const EKORMELEngineError& e) {
    return e;
  }
  // ADD_FAILURE is used because FAIL returns without a value and cannot stand in a function that
  // returns one. The dummy error then lets the remaining cases run.
  ADD_FAILURE() << "no error raised";
  return EKORMELEngineError(0, "");
}

TEST(ImportParser, Errors) {
  // Each call first reads tokens to reach the one at fault, then raises. The column is that
  // token's start: in the second case the open quote follows x, a comma and a blank, so it is 4.
  struct Case {
    std::function<void(TImportParser&)> call;
    std::string text, message;
    int line, column;
  } cases[] = {
      {[](TImportParser& p) { p.NextToken(); }, "'abc\r\n", "Expected ' but instead found 'ab in import data", 1, 1},
      {[](TImportParser& p) { p.NextToken(); p.NextToken(); p.NextToken(); }, "x, \"ab", "Expected \" but instead found \"a in import data", 1, 4},
      {[](TImportParser& p) { p.NextToken(); p.ExpectedTokenError(','); }, "\r", "Missing , in import data", 1, 1},
      {[](TImportParser& p) { p.NextToken(); p.ExpectedTokenError(','); }, "ab", "Expected , but instead found ab in import data", 1, 1},
      {[](TImportParser& p) { p.NextToken(); p.ExpectedExpressionError("field"); }, "", "Missing field in import data", 1, 1},
      {[](TImportParser& p) { p.NextToken(); p.NextToken(); p.ExpectedExpressionError("field"); }, "a,,", "Expected field but instead found , in import data", 1, 2},
      {[](TImportParser& p) { p.NextToken(); p.InvalidExpressionError(); }, " zz", "Invalid expression zz found  in import data", 1, 2},
      {[](TImportParser& p) { p.NextToken(); p.InvalidError("Invalid number of fields"); }, "a", "Invalid number of fields in import data", 1, 1},
  };
  for (const Case& c : cases) {
    const EKORMELEngineError e = Raised(c.call, c.text);
    EXPECT_EQ(e.ErrorCode, KORMEL_IMPORTERROR);
    EXPECT_EQ(e.ErrorMessage, c.message);
    EXPECT_EQ(e.ErrorTableName, "customers");
    EXPECT_EQ(e.ErrorDatabaseName, "db");
    EXPECT_EQ(e.ErrorLine, c.line);
    EXPECT_EQ(e.ErrorColumn, c.column) << c.message;
  }
}

TEST(ImportParser, ChecksTokens) {
  TImportParser parser(nullptr);
  const std::string text = "Null,'nULL',\"x\"";
  parser.SetExpression(text.c_str());
  parser.NextToken();
  EXPECT_TRUE(parser.CheckTokenSymbol("NULL"));
  // A check for the wrong kind must fail even though the text matches; the quoted token below
  // proves the reverse.
  EXPECT_FALSE(parser.CheckTokenString("NULL"));
  parser.NextToken();
  EXPECT_TRUE(parser.CheckToken(','));
  parser.NextToken();
  EXPECT_TRUE(parser.CheckTokenString("null"));
  EXPECT_FALSE(parser.CheckTokenSymbol("null"));
  // The literal text keeps the quotes that TokenAsString removes.
  EXPECT_EQ(parser.TokenLiteralString(), "'nULL'");
  parser.NextToken();
  parser.NextToken();
  EXPECT_TRUE(parser.CheckTokenString("X"));
}

}  // namespace
}  // namespace kormel
