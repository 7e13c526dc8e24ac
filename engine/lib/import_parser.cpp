/*
 * Splits delimited import text into tokens held as pointers into the caller's buffer.
 * SetExpression places the scan at the buffer's start; NextToken then moves it forward, leaving
 * the token's start, kind and end for the text and check methods to read. That buffer must stay
 * alive and unchanged while these are in use, since text is copied out only on request. Line ends
 * come back as tokens, and the caller reports them through IncLine to keep error positions right.
 * The error methods build their messages from the current token.
 */
#include "engine/lib/import_parser.h"

#include <cstring>

#include "engine/lib/engine_error.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/string_utils.h"

namespace kormel {

namespace {

constexpr size_t kMaxName = 255;

std::string Cut(std::string_view text) { return std::string(text.substr(0, kMaxName)); }

bool SameNoCase(const std::string& a, std::string_view b) {
  return CompareLocaleText(0, a, std::string(b), 0, true) == 0;
}

}  // namespace

TImportParser::TImportParser(void* owner) : FOwner(owner) {}

void TImportParser::SetErrorDBName(std::string_view name) { FErrorDBName = Cut(name); }
void TImportParser::SetErrorTableName(std::string_view name) { FErrorTableName = Cut(name); }
void TImportParser::SetErrorContext(std::string_view context) { FErrorContext = Cut(context); }

// The delimiter and the error names survive a refill. Columns count from the start of this buffer
// until the first IncLine. A null buffer is accepted and yields only end tokens.
void TImportParser::SetExpression(const char* expressionBuffer, int32_t firstLine) {
  FExpression = expressionBuffer;
  FPtr = FTokenPtr = FLinePtr = FStringPtr = expressionBuffer;
  FToken = kImportTokenEnd;
  FCurLine = firstLine;
}

// Call it right after the line feed token, while the scan stands on the next line's first
// character; a token later, columns would be counted from the wrong place.
void TImportParser::IncLine() {
  ++FCurLine;
  FLinePtr = FPtr;
}

void TImportParser::SkipBlanks() {
  while (FPtr != nullptr && *FPtr == ' ') ++FPtr;
}

// Neither a blank nor a quote stops a field, so ab'c is one token and trailing blanks stay in the
// value.
bool TImportParser::IsStopChar(char c) const {
  return c == '\0' || c == '\n' || c == '\r' || c == FFieldDelimiter;
}

uint8_t TImportParser::NextToken() {
  if (FPtr == nullptr) return kImportTokenEnd;  // no buffer yet
  SkipBlanks();
  // Set after the blanks are skipped, so the column and the literal text begin at the token
  // itself. A field of blanks alone yields no token.
  FTokenPtr = FPtr;
  const char c = *FPtr;
  if (c == '\'' || c == '"') {
    const char* p = FPtr + 1;
    for (;;) {
      if (*p == c) {
        // Reading p[1] stays within the buffer, because p[0] is a quote and not the closing NUL.
        if (p[1] == c) {
          p += 2;
          continue;
        }
        // Both pointers end just past the closing quote; TokenText steps back one from FStringPtr
        // to leave that quote out.
        FPtr = FStringPtr = p + 1;
        FToken = c == '\'' ? kImportTokenSingleQuoted : kImportTokenDoubleQuoted;
        return FToken;
      }
      // A quoted field cannot span lines. Kind and scan position are set before raising because
      // the message quotes the text between FTokenPtr and FPtr: 'abc before a line end is shown as
      // 'ab.
      if (*p == '\0' || *p == '\n' || *p == '\r') {
        FPtr = FStringPtr = p - 1;
        FToken = c == '\'' ? kImportTokenSingleQuoted : kImportTokenDoubleQuoted;
        ExpectedTokenError(c);
      }
      ++p;
    }
  }
  if (IsStopChar(c)) {
    FToken = static_cast<uint8_t>(c);
    // The scan stays on the NUL, which makes every later call answer the end again.
    if (c != '\0') ++FPtr;
    return FToken;
  }
  const char* p = FPtr;
  while (!IsStopChar(*p)) ++p;
  FPtr = p;
  FToken = kImportTokenField;
  return FToken;
}

// The kind is tested first, so a bare NULL can be told from the quoted text 'NULL'.
bool TImportParser::CheckTokenSymbol(std::string_view value) const {
  return FToken == kImportTokenField && SameNoCase(TokenAsString(), value);
}

bool TImportParser::CheckTokenString(std::string_view value) const {
  return (FToken == kImportTokenSingleQuoted || FToken == kImportTokenDoubleQuoted) &&
         SameNoCase(TokenAsString(), value);
}

std::string TImportParser::TokenLiteralString() const {
  if (FTokenPtr == nullptr || FPtr <= FTokenPtr) return "";
  return std::string(FTokenPtr, static_cast<size_t>(FPtr - FTokenPtr));
}

std::string TImportParser::TokenAsString() const {
  std::string text;
  TokenText(text);
  return text;
}

void TImportParser::TokenText(std::string& out) const {
  out.clear();
  const char* begin = FTokenPtr;
  const char* end = FPtr;
  char quote = 0;  // 0: both kinds of doubled quotes are made single
  if (FToken == kImportTokenSingleQuoted || FToken == kImportTokenDoubleQuoted) {
    // Between the opening quote and the one before the string's end.
    begin = FTokenPtr + 1;
    end = FStringPtr - 1;
    quote = FToken == kImportTokenSingleQuoted ? '\'' : '"';
  }
  // Covers the empty quoted field, the end token and a parser that has no buffer yet.
  if (begin == nullptr || end <= begin) return;
  const size_t length = static_cast<size_t>(end - begin);
  const bool has_quote = quote != 0 ? std::memchr(begin, quote, length) != nullptr
                                    : std::memchr(begin, '"', length) != nullptr ||
                                          std::memchr(begin, '\'', length) != nullptr;
  if (!has_quote) {
    out.assign(begin, length);
    return;
  }
  // Pairs are taken within runs of one quote character, so pairing from the
  // start answers what pairing from the end does, in one pass.
  for (const char* p = begin; p < end; ++p) {
    const char c = *p;
    out.push_back(c);
    const bool is_quote = quote != 0 ? c == quote : (c == '"' || c == '\'');
    // Skips the second quote of a pair; a run of three gives two.
    if (is_quote && p + 1 < end && p[1] == c) ++p;
  }
}

void TImportParser::RaiseImportError(std::string message) {
  RaiseTextError(FErrorCode, FErrorDBName, FErrorTableName, std::move(message), FCurLine,
                 FTokenPtr ? CurColumn() : 0);
}

void TImportParser::ExpectedTokenError(char expectedToken) {
  // Judges by the token's first character, so a line end counts as missing here, while
  // ExpectedExpressionError tests only for the end of the buffer.
  const char first = FTokenPtr ? *FTokenPtr : '\0';
  if (first == '\0' || first == '\n' || first == '\r')
    RaiseImportError(std::string("Missing ") + expectedToken + " in " + FErrorContext);
  RaiseImportError(std::string("Expected ") + expectedToken + " but instead found " +
                   TokenLiteralString() + " in " + FErrorContext);
}

void TImportParser::ExpectedExpressionError(std::string_view expectedExpression) {
  if (FToken == kImportTokenEnd)
    RaiseImportError("Missing " + std::string(expectedExpression) + " in " + FErrorContext);
  RaiseImportError("Expected " + std::string(expectedExpression) + " but instead found " +
                   TokenLiteralString() + " in " + FErrorContext);
}

void TImportParser::InvalidExpressionError() {
  RaiseImportError("Invalid expression " + TokenLiteralString() + " found  in " + FErrorContext);
}

void TImportParser::InvalidError(std::string_view invalidMessage) {
  RaiseImportError(std::string(invalidMessage) + " in " + FErrorContext);
}

}  // namespace kormel
