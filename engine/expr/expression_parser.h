// TExpressionParser reads filter expressions and the expressions of SQL
// text into trees of TExpToken (exp_token.h).
//
// Each table cursor owns one parser for its filters and each SQL statement
// one for its text. The owner sets the error code and context, hands over
// the text (SetExpression), reads the first token (NextToken) and calls the
// grammar level it needs; each level parses from the current token and
// stops at the first token that cannot continue it, leaving that token
// current. ParseWholeExpression is the form a filter uses: the text must
// end after the expression.
//
// Tokens (the kind NextToken answers, compared as a character code):
//   0  end of text; the scan stays there, so later calls answer 0 again
//   1  identifier: A-Z, a-z, "_" or codes 128-254, then those, digits,
//      "!", "$" and "@"
//   2  bracketed name "[...]", up to the first "]"
//   3  string '...'; two quotes in a row inside stand for one
//   4  quoted name "..."; two double quotes in a row stand for one
//   5  character code: "#" and any number of digits
//   6  integer: digits only
//   7  number: digits with a decimal point or exponent, or "." and a digit
//   any other code: that single character. Two-character operators
//   (<> <= >= >< ||) are two tokens, so blanks may stand between them.
// Blanks (codes 1-32), "--" comments to the end of the line and "/* */"
// comments are skipped. A LF, a CR, or a CR and LF end a line; columns count
// from the caller's ColumnOffset until the first line end and from 1 after
// it. Keywords are not tokens of their own: an identifier is a keyword where
// the grammar asks for one, in any case; a bracketed or quoted name never
// is, so it can name a column spelled like a keyword.
//
// Grammar levels (ParseExpression1 ... 8):
//   e1  e2 { OR e2 }                      e5  e6 { (+ | - | "||") e6 }
//   e2  e3 { AND e3 }                     e6  e7 { (* | / | MOD) e7 }
//   e3  NOT e4 | e4                       e7  + e8 | - e8 | e8
//   e4  e5 [ one comparison or predicate ]
//   e8  a primary: "(" e1 ")", a literal, "?", "*", a column with its
//       optional qualifier, a built-in function with its own syntax, or a
//       custom function registered with the engine
// Only the leftmost operand of an expression keeps the caller's
// pmAllowAllFields; every other operand is parsed without it.
//
// Limits: parentheses and function calls nest at most kMaxExpressionNesting
// deep and a tree is at most kMaxExpressionHeight nodes high (a chain of
// ANDs and ORs counts one level per operator), so hostile or generated text
// cannot exhaust the stack of the parser or of the walks over its trees.
// The copies of CASE operands, one per WHEN, add at most
// kMaxCaseOperandCopyNodes nodes to the trees of one text (a long value
// counting one for every 1,024 bytes), so a short text cannot ask for
// millions of nodes or gigabytes of copied values.
//
// Errors: every error is an engine error with the parser's ErrorCode (10051
// filters, 11949 SQL, 11309 import), database and table names, the line and
// column of the token named, and a message of at most 255 characters built
// from fixed pieces ("<context>" is ErrorContext):
//   "Missing <x> in <context>"                      at the end of the text
//   "Expected <x> but instead found <text> in <context>"
//   "Invalid expression <text> found  in <context>" (two blanks before "in")
// On an error each level frees the part of the tree it built, so a failed
// parse leaves no nodes behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/exp_token.h"

namespace kormel {

class TExpObject;

// Token kinds other than single characters.
inline constexpr uint8_t kTokenEnd = 0;
inline constexpr uint8_t kTokenIdentifier = 1;
inline constexpr uint8_t kTokenBracketedName = 2;
inline constexpr uint8_t kTokenString = 3;
inline constexpr uint8_t kTokenQuotedName = 4;
inline constexpr uint8_t kTokenCharCode = 5;
inline constexpr uint8_t kTokenInteger = 6;
inline constexpr uint8_t kTokenNumber = 7;

inline constexpr int32_t kMaxExpressionNesting = 256;
inline constexpr int32_t kMaxExpressionHeight = 1000;
inline constexpr int64_t kMaxCaseOperandCopyNodes = 10000;

class TExpressionParser {
 public:
  // owner is the cursor or SQL statement (a TExpStatementClient, which
  // then receives the "?" nodes and creates sub-select queries).
  explicit TExpressionParser(TExpObject* owner);
  virtual ~TExpressionParser() = default;
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  // ---- Owner's settings ----
  TExpObject* Owner() const { return owner_; }
  uint16_t ErrorCode() const { return error_code_; }
  void SetErrorCode(uint16_t code) { error_code_ = code; }
  // Each name is cut to 255 characters.
  const std::string& ErrorDBName() const { return error_db_name_; }
  void SetErrorDBName(std::string_view name);
  const std::string& ErrorTableName() const { return error_table_name_; }
  void SetErrorTableName(std::string_view name);
  // What is being parsed; every message ends in " in " and this text.
  const std::string& ErrorContext() const { return error_context_; }
  void SetErrorContext(std::string_view context);
  // The statement-tree node being parsed, or the cursor; new nodes take it
  // as their SourceObject.
  TExpObject* ObjectContext() const { return object_context_; }
  void SetObjectContext(TExpObject* context) { object_context_ = context; }

  // ---- Scanner (expression_tokenizer.cpp) ----
  // Drops the previous text and keeps a private copy of this one, up to its
  // first NUL. No token is read yet: the caller calls NextToken first. The
  // first line is LineOffset; its columns count from ColumnOffset. A filter
  // passes 1 and 1, an SQL statement its text's place in the script.
  void SetExpression(std::string_view expressionBuffer, int32_t lineOffset,
                     int32_t columnOffset);
  const std::string& Expression() const { return text_; }
  uint8_t NextToken();
  uint8_t Token() const { return token_; }

  bool CheckToken(char value) const { return token_ == static_cast<uint8_t>(value); }
  // Moves past the token when it is value.
  bool SkipToken(char value);
  void ErrorIfNotToken(char value);
  void ErrorIfNotSkipToken(char value);
  // An identifier, bracketed name or quoted name.
  bool TokenIsSymbol() const;
  bool TokenIsString() const { return token_ == kTokenString; }
  // An identifier equal to value without regard to case.
  bool CheckTokenSymbol(std::string_view value) const;
  // A string whose text equals value without regard to case.
  bool CheckTokenString(std::string_view value) const;
  // ExpectedExpressionError(value) unless CheckTokenSymbol(value).
  void ErrorIfNotSymbol(std::string_view value);

  // The current token's raw text.
  std::string TokenLiteralString() const;
  // The raw text from the saved token through the current token.
  std::string SaveTokenLiteralString() const;
  // The token's value: the text inside brackets or quotes, with doubled
  // quotes made single (for strings single quotes only, else both kinds).
  std::string TokenAsString() const;

  // The current token becomes the saved token.
  void MarkSaveToken();
  void MarkStatement() { statement_pos_ = token_pos_; }
  // The statement mark as an opaque position, so that a caller who parses
  // a nested statement (a set-operation partner) can give the enclosing
  // statement its own mark back.
  size_t StatementMark() const { return statement_pos_; }
  void RestoreStatementMark(size_t mark) { statement_pos_ = mark; }
  void MarkExpression() { expression_pos_ = token_pos_; }
  // From the mark to the end of the token before the current one;
  // ExpressionAsString without CR and LF.
  std::string StatementAsString() const;
  std::string ExpressionAsString() const;

  int32_t CurLine() const { return cur_line_; }
  int32_t CurColumn() const;
  int32_t CurSaveTokenLine() const { return save_line_; }
  int32_t CurSaveTokenColumn() const;

  // A new node with the saved token's text through the current token as
  // its literal, the saved token's line and column, and ObjectContext as
  // its SourceObject. The caller owns it.
  TExpToken* GetNewExpToken();

  // ---- Error raisers; none returns ----
  // At the current token: "Missing c" when the token starts with a NUL, CR
  // or LF, else "Expected c but instead found <token>".
  [[noreturn]] void ExpectedTokenError(char expectedToken);
  // At the saved token (found text through the current token) or the
  // current one: "Missing x" at the end of the text, else "Expected x but
  // instead found <text>".
  [[noreturn]] void ExpectedExpressionError(std::string_view expectedExpression, bool saved);
  // "Invalid expression <text> found  in <context>", positioned as above.
  [[noreturn]] void InvalidExpressionError(bool saved);

  // ---- Grammar (expression_parser.cpp, function_syntax.cpp) ----
  // Each answers the root of a new tree, which the caller owns.
  TExpToken* ParseExpression1(TParseOptions options);
  TExpToken* ParseExpression2(TParseOptions options);
  TExpToken* ParseExpression3(TParseOptions options);
  TExpToken* ParseExpression4(TParseOptions options);
  TExpToken* ParseExpression5(TParseOptions options);
  TExpToken* ParseExpression6(TParseOptions options);
  TExpToken* ParseExpression7(TParseOptions options);
  TExpToken* ParseExpression8(TParseOptions options);
  // ParseExpression1, after which the text must end: anything left over is
  // an invalid expression at the first token left.
  TExpToken* ParseWholeExpression(TParseOptions options);
  // (data_type_syntax.cpp) An SQL data type into fieldToken: DataType,
  // SubType where the type has one, a length or precision as argument 1 and
  // a scale as argument 2. With ignoreMissing an unknown word answers false
  // and stays current; otherwise it is an error.
  bool ParseDataTypeExpression(TExpToken* fieldToken, TParseOptions options,
                               bool ignoreMissing);

 private:
  [[noreturn]] void RaiseParseError(std::string message, int32_t line, int32_t column);
  [[noreturn]] void NestingTooDeepError(int32_t limit, int32_t line, int32_t column);
  void AdvanceChar();
  TExpToken* CheckedHeight(TExpToken* tree);

  // The levels without the height check of the public entries.
  TExpToken* Expr1(TParseOptions options);
  TExpToken* Expr2(TParseOptions options);
  TExpToken* Expr3(TParseOptions options);
  TExpToken* Expr4(TParseOptions options);
  TExpToken* Expr5(TParseOptions options);
  TExpToken* Expr6(TParseOptions options);
  TExpToken* Expr7(TParseOptions options);
  TExpToken* Expr8(TParseOptions options);

  TExpToken* ParseBooleanChain(const char* keyword, TExpOperator op,
                               TExpToken* (TExpressionParser::*operand)(TParseOptions),
                               TParseOptions options);
  // Level 4 and level 8 pieces (expression_parser.cpp, function_syntax.cpp).
  void ParsePredicate(TExpToken*& left, TParseOptions options);
  void ParseInList(TExpToken* node, TParseOptions options);
  void ParseSubSelect(TExpToken* node);
  TExpToken* ParseColumn(TParseOptions options);
  TExpToken* ParseNumber();
  TExpToken* ParseIdentifier(TParseOptions options);
  TExpToken* ParseFunction(int keywordIndex, TParseOptions options);
  // The steps of ParseFunction after the keyword: RAND and the functions
  // without parentheses, the arguments between the parentheses, and the
  // arguments of TRIM and EXTRACT, which begin with a word of their own.
  void ParseFunctionWithoutParentheses(TExpToken* node, int keywordIndex, TParseOptions rest);
  void ParseFunctionArguments(TExpToken* node, int keywordIndex, TParseOptions options,
                              TParseOptions rest);
  void ParseTrimArguments(TExpToken* node, TParseOptions rest);
  void ParseExtractArguments(TExpToken* node, TParseOptions rest);
  TExpToken* ParseCase(TParseOptions options);
  TExpToken* ParseCustomFunction(const TFunctionDefinition& definition, TParseOptions options);
  // Moves past "<keyword> or ," or raises "Expected <keyword> or ,".
  void SkipKeywordOrComma(const char* keyword);
  // Before an operator is made over left: a "*" column is refused.
  void CheckLeftOperand(const TExpToken* left);
  TExpToken* NewNode(TExpTokenType type, TExpOperator op);

  TExpObject* owner_;
  uint16_t error_code_ = 0;
  std::string error_db_name_;
  std::string error_table_name_;
  std::string error_context_;
  TExpObject* object_context_ = nullptr;

  // Positions are offsets into text_, whose c_str() ends in the NUL that
  // ends the scan.
  std::string text_;
  size_t scan_pos_ = 0;        // just after the current token
  size_t token_pos_ = 0;       // first character of the current token
  size_t save_token_pos_ = 0;  // first character of the saved token
  uint8_t token_ = kTokenEnd;
  size_t string_end_ = 0;      // just after a quoted token's closing character
  size_t statement_pos_ = 0;
  size_t expression_pos_ = 0;
  size_t last_pos_ = 0;  // end of the previous token
  int32_t cur_line_ = 0;
  size_t line_pos_ = 0;  // first character of the current line
  int32_t save_line_ = 0;
  size_t save_line_pos_ = 0;
  int32_t save_column_offset_ = 1;
  int32_t column_offset_ = 1;
  int32_t nesting_ = 0;
  int64_t case_copy_nodes_ = 0;  // nodes of the CASE operand copies made so far
};

}  // namespace kormel
