// The tokenizer of delimited import text. The importing cursor points it at a
// NUL-terminated buffer of file text (not copied, not owned; refilled and set
// again to go on) and walks the tokens: fields, delimiters, carriage returns
// and line feeds. It keeps the line and column of the current token so that
// every import error names its place in the file.
//
// Tokens (the kind NextToken answers):
//   0    the end of the buffer; every later call answers 0 again
//   1    an unquoted field: up to the next NUL, LF, CR or delimiter; blanks
//        before it are skipped, blanks inside and after it belong to it
//   3    a field in single quotes, 4 in double quotes; a doubled quote
//        inside stands for one; a quote opens a field only as the first
//        character of a token, and whatever follows the closing quote up to
//        the next stop character is a token of its own
//   10   a line feed, 13 a carriage return
//   the delimiter's own code for a delimiter
// An empty field is no token at all: the caller sees two delimiters in a row.
// Lines are counted only when the caller calls IncLine after a line end.
//
// Every error is raised through RaiseEngineError with ErrorCode, the database
// and table names, the message (" in " and the context appended, cut to 255
// characters), the current line and column; none returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kormel {

inline constexpr uint8_t kImportTokenEnd = 0;
inline constexpr uint8_t kImportTokenField = 1;
inline constexpr uint8_t kImportTokenSingleQuoted = 3;
inline constexpr uint8_t kImportTokenDoubleQuoted = 4;
inline constexpr uint8_t kImportTokenLineFeed = 10;
inline constexpr uint8_t kImportTokenReturn = 13;

class TImportParser {
 public:
  // owner is the importing cursor; only kept for the caller.
  explicit TImportParser(void* owner);
  virtual ~TImportParser() = default;
  TImportParser(const TImportParser&) = delete;
  TImportParser& operator=(const TImportParser&) = delete;

  void* Owner() const { return FOwner; }
  char FieldDelimiter() const { return FFieldDelimiter; }
  void SetFieldDelimiter(char delimiter) { FFieldDelimiter = delimiter; }
  uint16_t ErrorCode() const { return FErrorCode; }
  void SetErrorCode(uint16_t code) { FErrorCode = code; }
  // Each name is cut to 255 characters.
  void SetErrorDBName(std::string_view name);
  void SetErrorTableName(std::string_view name);
  void SetErrorContext(std::string_view context);

  // Starts over at the buffer's start: kind 0, line firstLine (the lines of
  // earlier buffers of the same file).
  void SetExpression(const char* expressionBuffer, int32_t firstLine = 1);
  // Line + 1; the line starts at the scan position.
  void IncLine();
  // Skips blanks (code 32 only; a tab is part of a field).
  void SkipBlanks();
  uint8_t NextToken();

  uint8_t Token() const { return FToken; }
  const char* TokenPtr() const { return FTokenPtr; }
  int32_t CurLine() const { return FCurLine; }
  int32_t CurColumn() const { return static_cast<int32_t>(FTokenPtr - FLinePtr + 1); }

  bool CheckToken(char value) const { return FToken == static_cast<uint8_t>(value); }
  // An unquoted field equal to value without regard to case.
  bool CheckTokenSymbol(std::string_view value) const;
  // A quoted field whose value equals value without regard to case.
  bool CheckTokenString(std::string_view value) const;

  // The raw text from the token's first character to the scan position.
  std::string TokenLiteralString() const;
  // A quoted field's text between its quotes with doubled quotes of its kind
  // made single; any other token's raw text with doubled single and doubled
  // double quotes made single.
  std::string TokenAsString() const;
  // The same text into out, whose room is kept for the next token.
  void TokenText(std::string& out) const;

  // "Missing c in <context>" at a line end or the end, else
  // "Expected c but instead found <token> in <context>".
  [[noreturn]] void ExpectedTokenError(char expectedToken);
  // "Missing x in <context>" at the end, else "Expected x but instead found
  // <token> in <context>".
  [[noreturn]] void ExpectedExpressionError(std::string_view expectedExpression);
  // "Invalid expression <token> found  in <context>".
  [[noreturn]] void InvalidExpressionError();
  // "<message> in <context>".
  [[noreturn]] void InvalidError(std::string_view invalidMessage);

 private:
  bool IsStopChar(char c) const;
  [[noreturn]] void RaiseImportError(std::string message);

  void* FOwner;
  char FFieldDelimiter = ',';
  uint16_t FErrorCode = 0;
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext;
  const char* FExpression = nullptr;
  const char* FPtr = nullptr;
  const char* FTokenPtr = nullptr;
  uint8_t FToken = kImportTokenEnd;
  const char* FStringPtr = nullptr;
  int32_t FCurLine = 0;
  const char* FLinePtr = nullptr;
};

}  // namespace kormel
