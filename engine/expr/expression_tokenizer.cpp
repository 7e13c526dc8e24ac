// The scanner half of TExpressionParser: tokens, marks, node making and the
// error raisers.
#include <string>

#include "engine/expr/expression_parser.h"
#include "engine/lib/char_classes.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/string_utils.h"

namespace kormel {

namespace {

std::string Cut(std::string_view text) { return std::string(text.substr(0, kMaxExpNameLength)); }

// NUL counts as a line end, so a loop that stops at line ends also stops at the end of the text
// without a length check.
bool IsLineEnd(char c) { return c == '\0' || c == '\n' || c == '\r'; }

// Windows-1252 letters without regard to case, as the names compare.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AnsiUpperChar(static_cast<unsigned char>(a[i])) !=
        AnsiUpperChar(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

TExpressionParser::TExpressionParser(TExpObject* owner) : owner_(owner) {}

void TExpressionParser::SetErrorDBName(std::string_view name) { error_db_name_ = Cut(name); }
void TExpressionParser::SetErrorTableName(std::string_view name) { error_table_name_ = Cut(name); }
void TExpressionParser::SetErrorContext(std::string_view context) { error_context_ = Cut(context); }

// Drops whatever follows the first NUL and restarts positions, marks and counters, while the error
// names and error context stay as set. No token is read yet: token_ is kTokenEnd until the first
// NextToken call. The two offsets become the line and column of the first character.
void TExpressionParser::SetExpression(std::string_view expressionBuffer, int32_t lineOffset,
                                      int32_t columnOffset) {
  text_.assign(expressionBuffer.substr(0, expressionBuffer.find('\0')));
  scan_pos_ = token_pos_ = save_token_pos_ = line_pos_ = save_line_pos_ = 0;
  string_end_ = statement_pos_ = expression_pos_ = last_pos_ = 0;
  token_ = kTokenEnd;
  cur_line_ = save_line_ = lineOffset;
  column_offset_ = save_column_offset_ = columnOffset;
  nesting_ = 0;
  case_copy_nodes_ = 0;
}

// CR LF counts as one line end, but LF CR as two. After a line end the offset becomes 1, so the
// caller's column offset affects the first line only. At NUL the position stays put and can't run
// past the text.
void TExpressionParser::AdvanceChar() {
  const char c = text_[scan_pos_];
  if (c == '\n' || c == '\r') {
    ++scan_pos_;
    if (c == '\r' && text_[scan_pos_] == '\n') ++scan_pos_;
    ++cur_line_;
    line_pos_ = scan_pos_;
    column_offset_ = 1;
  } else if (c != '\0') {
    ++scan_pos_;
  }
}

uint8_t TExpressionParser::NextToken() {
  const char* s = text_.c_str();  // s[text_.size()] is the ending NUL
  // Taken before blanks and comments are skipped, so it is the end of the previous token;
  // StatementAsString and ExpressionAsString cut their text here.
  last_pos_ = scan_pos_;
  // The current token's place, for an unterminated comment reported there.
  const int32_t token_line = cur_line_;
  const size_t token_line_pos = line_pos_;
  const int32_t token_column_offset = column_offset_;
  for (;;) {
    const unsigned char c = static_cast<unsigned char>(s[scan_pos_]);
    if (c >= 1 && c <= 32) {
      AdvanceChar();
    } else if (c == '-' && s[scan_pos_ + 1] == '-') {
      while (!IsLineEnd(s[scan_pos_])) ++scan_pos_;
    } else if (c == '/' && s[scan_pos_ + 1] == '*') {
      scan_pos_ += 2;
      // AdvanceChar keeps the line count right across the comment. A star right before the end of
      // the text stops the loop too, so the test below finds the comment unterminated and the
      // found text leaves that star out.
      while (s[scan_pos_] != '\0' &&
             !(s[scan_pos_] == '*' && (s[scan_pos_ + 1] == '/' || s[scan_pos_ + 1] == '\0')))
        AdvanceChar();
      if (s[scan_pos_] != '*' || s[scan_pos_ + 1] != '/') {
        // token_pos_ still marks the previous token, so the line state must go back to that
        // token's as well; otherwise its column would be measured from the start of a later line.
        cur_line_ = token_line;
        line_pos_ = token_line_pos;
        column_offset_ = token_column_offset;
        ExpectedTokenError('/');
      }
      scan_pos_ += 2;
    } else {
      break;
    }
  }

  token_pos_ = scan_pos_;
  const unsigned char c = static_cast<unsigned char>(s[scan_pos_]);
  size_t p = scan_pos_;
  if (IsIdentifierStartChar(c)) {
    ++p;
    while (IsIdentifierChar(static_cast<unsigned char>(s[p])) ||
           IsIdentifierExtraChar(static_cast<unsigned char>(s[p])))
      ++p;
    token_ = kTokenIdentifier;
  } else if (c == '#') {
    ++p;
    while (IsDigitChar(static_cast<unsigned char>(s[p]))) ++p;
    token_ = kTokenCharCode;
  } else if (c == '\'' || c == '"' || c == '[') {
    const char close = c == '[' ? ']' : static_cast<char>(c);
    token_ = c == '\'' ? kTokenString : (c == '"' ? kTokenQuotedName : kTokenBracketedName);
    ++p;
    for (;;) {
      if (s[p] == close) {
        // A doubled quote belongs to the token, so 'It''s' is read as one string. Brackets have no
        // such escape: [a]b] gives [a], then b, then a lone ].
        if (c != '[' && s[p + 1] == close) {
          p += 2;
          continue;
        }
        ++p;
        break;
      }
      if (IsLineEnd(s[p])) {
        // The found text of the message stops one character short of the
        // line end.
        scan_pos_ = string_end_ = p - 1;
        ExpectedTokenError(close);
      }
      ++p;
    }
    string_end_ = p;
  } else if (IsDigitChar(c)) {
    while (IsDigitChar(static_cast<unsigned char>(s[p]))) ++p;
    token_ = kTokenInteger;
    // A point, an exponent letter or a sign right after that letter turns the integer into
    // kTokenNumber. The form isn't checked, so 1.2.3 is one token. In 1+2 the plus follows a
    // digit, so the 1 ends there and stays an integer.
    for (;;) {
      const char n = s[p];
      const bool sign_after_exponent =
          (n == '+' || n == '-') && (s[p - 1] == 'E' || s[p - 1] == 'e');
      if (!(IsDigitChar(static_cast<unsigned char>(n)) || n == '.' || n == 'E' || n == 'e' ||
            sign_after_exponent))
        break;
      ++p;
      token_ = kTokenNumber;
    }
  } else if (c == '.' && IsDigitChar(static_cast<unsigned char>(s[p + 1]))) {
    ++p;
    for (;;) {
      const char n = s[p];
      const bool sign_after_exponent =
          (n == '+' || n == '-') && (s[p - 1] == 'E' || s[p - 1] == 'e');
      if (!(IsDigitChar(static_cast<unsigned char>(n)) || n == 'E' || n == 'e' ||
            sign_after_exponent))
        break;
      ++p;
    }
    token_ = kTokenNumber;
  } else {
    // The character's own code serves as the kind, so <> arrives as two tokens. At NUL p doesn't
    // move, and further calls keep returning kTokenEnd.
    token_ = c;
    if (c != '\0') ++p;
  }
  scan_pos_ = p;
  return token_;
}

bool TExpressionParser::SkipToken(char value) {
  if (!CheckToken(value)) return false;
  NextToken();
  return true;
}

void TExpressionParser::ErrorIfNotToken(char value) {
  if (!CheckToken(value)) ExpectedTokenError(value);
}

void TExpressionParser::ErrorIfNotSkipToken(char value) {
  ErrorIfNotToken(value);
  NextToken();
}

bool TExpressionParser::TokenIsSymbol() const {
  return token_ == kTokenIdentifier || token_ == kTokenBracketedName ||
         token_ == kTokenQuotedName;
}

// Bracketed and quoted forms fail the test, so [select] can still serve as a name where the
// keyword select is tested for.
bool TExpressionParser::CheckTokenSymbol(std::string_view value) const {
  // An identifier holds no quotes, so its raw text is its value.
  return token_ == kTokenIdentifier &&
         SameNoCase(std::string_view(text_).substr(token_pos_, scan_pos_ - token_pos_), value);
}

bool TExpressionParser::CheckTokenString(std::string_view value) const {
  return token_ == kTokenString && SameNoCase(TokenAsString(), value);
}

void TExpressionParser::ErrorIfNotSymbol(std::string_view value) {
  if (!CheckTokenSymbol(value)) ExpectedExpressionError(value, /*saved=*/false);
}

std::string TExpressionParser::TokenLiteralString() const {
  if (scan_pos_ <= token_pos_) return "";
  return text_.substr(token_pos_, scan_pos_ - token_pos_);
}

// Runs from the saved token through the current one with the text between them, so NOT and LIKE on
// two lines yield one literal, line break included.
std::string TExpressionParser::SaveTokenLiteralString() const {
  if (scan_pos_ <= save_token_pos_) return "";
  return text_.substr(save_token_pos_, scan_pos_ - save_token_pos_);
}

std::string TExpressionParser::TokenAsString() const {
  if (token_ == kTokenString || token_ == kTokenQuotedName || token_ == kTokenBracketedName) {
    const size_t begin = token_pos_ + 1;
    // string_end_ is one past the closing quote: for 'ab' at position 0 it is 4, so begin 1 and
    // end 3 cut out ab. For a lone unclosed quote it doesn't exceed begin, and the guard keeps the
    // unsigned length from wrapping.
    const size_t end = string_end_ > begin ? string_end_ - 1 : begin;
    const std::string inner = text_.substr(begin, end - begin);
    return RemoveQuotes(token_ == kTokenString ? '\'' : 0, inner);
  }
  return RemoveQuotes(0, TokenLiteralString());
}

// Call it while the wanted token is current. The values must be saved together, because the column
// is computed from a position, a line start and an offset that belong to the same line.
void TExpressionParser::MarkSaveToken() {
  save_token_pos_ = token_pos_;
  save_line_ = cur_line_;
  save_line_pos_ = line_pos_;
  save_column_offset_ = column_offset_;
}

// The current token is left out, as the text ends where the token before it ended: with FROM
// current, the result stops ahead of the blanks before FROM.
std::string TExpressionParser::StatementAsString() const {
  if (last_pos_ <= statement_pos_) return "";
  return text_.substr(statement_pos_, last_pos_ - statement_pos_);
}

std::string TExpressionParser::ExpressionAsString() const {
  if (last_pos_ <= expression_pos_) return "";
  return RemoveLineBreaks(text_.substr(expression_pos_, last_pos_ - expression_pos_));
}

int32_t TExpressionParser::CurColumn() const {
  return static_cast<int32_t>(token_pos_ - line_pos_) + column_offset_;
}

int32_t TExpressionParser::CurSaveTokenColumn() const {
  // The offset of the saved token's own line: a line end read since then
  // must not move it.
  return static_cast<int32_t>(save_token_pos_ - save_line_pos_) + save_column_offset_;
}

// Needs an earlier MarkSaveToken, since literal, line and column start from that mark. The caller
// owns the returned node.
TExpToken* TExpressionParser::GetNewExpToken() {
  TExpToken* node = new TExpToken;
  node->TokenLiteral = SaveTokenLiteralString();
  node->Line = CurSaveTokenLine();
  node->Column = CurSaveTokenColumn();
  node->SourceObject = object_context_;
  return node;
}

void TExpressionParser::RaiseParseError(std::string message, int32_t line, int32_t column) {
  RaiseTextError(error_code_, error_db_name_, error_table_name_, std::move(message), line, column);
}

// Says Missing when the current token starts at a line end or at the end of the text, where there
// is nothing to quote as found. The code relies on RaiseParseError not returning, as the second
// message follows without a return.
void TExpressionParser::ExpectedTokenError(char expectedToken) {
  if (IsLineEnd(text_.c_str()[token_pos_]))
    RaiseParseError(std::string("Missing ") + expectedToken + " in " + error_context_, cur_line_,
                    CurColumn());
  RaiseParseError(std::string("Expected ") + expectedToken + " but instead found " +
                      TokenLiteralString() + " in " + error_context_,
                  cur_line_, CurColumn());
}

// With saved set, position and found text come from the marked token, but the test for Missing
// looks at the current token either way.
void TExpressionParser::ExpectedExpressionError(std::string_view expectedExpression, bool saved) {
  const int32_t line = saved ? CurSaveTokenLine() : CurLine();
  const int32_t column = saved ? CurSaveTokenColumn() : CurColumn();
  if (token_ == kTokenEnd)
    RaiseParseError("Missing " + std::string(expectedExpression) + " in " + error_context_, line,
                    column);
  RaiseParseError("Expected " + std::string(expectedExpression) + " but instead found " +
                      (saved ? SaveTokenLiteralString() : TokenLiteralString()) + " in " +
                      error_context_,
                  line, column);
}

void TExpressionParser::InvalidExpressionError(bool saved) {
  RaiseParseError("Invalid expression " +
                      (saved ? SaveTokenLiteralString() : TokenLiteralString()) + " found  in " +
                      error_context_,
                  saved ? CurSaveTokenLine() : CurLine(),
                  saved ? CurSaveTokenColumn() : CurColumn());
}

void TExpressionParser::NestingTooDeepError(int32_t limit, int32_t line, int32_t column) {
  RaiseParseError("Expression nested more than " + std::to_string(limit) +
                      " levels deep in " + error_context_,
                  line, column);
}

}  // namespace kormel
