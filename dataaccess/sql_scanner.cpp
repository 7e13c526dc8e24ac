// The statement scanner: cuts the next statement out of an SQL script.
//
// A ";" ends a statement only at the top level: inside quotes ('...' or
// "...", the quote doubled standing for itself), brackets ([...]) and
// comments (-- to the end of the line, /* to */) it is text. A parameter
// reference is a ":" and a name, quoted (:"a b"), bracketed (:[a b]) or a
// run of identifier characters; the reference becomes one "?". Every line
// break passed (LF, CR, or CR LF counted once) moves to the next line.
#include <string>

#include "dataaccess/kormel_params.h"

namespace kormel {

namespace {

bool IsBlank(unsigned char c) { return c < 33; }

bool IsIdentifierChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || (c >= 128 && c <= 254) || c == '!' || c == '$' || c == '@';
}

// Walks the text keeping the line and the start of the current line.
class TScanner {
 public:
  TScanner(const std::string& sql, TScanPosition& position)
      : sql_(sql), pos_(position.Pos), line_(position.Line),
        line_start_(position.Pos - position.Column + 1) {}

  bool AtEnd() const { return pos_ > static_cast<int32_t>(sql_.size()); }
  // The character at the scan position plus ahead (0 past the end).
  unsigned char Peek(int ahead = 0) const {
    const int64_t at = static_cast<int64_t>(pos_) - 1 + ahead;
    return at < static_cast<int64_t>(sql_.size()) ? static_cast<unsigned char>(sql_[at]) : 0;
  }
  // Passes one character, counting a line break at an LF, or at a CR that
  // no LF follows.
  char Take() {
    const unsigned char c = Peek();
    ++pos_;
    if (c == '\n' || (c == '\r' && Peek() != '\n')) {
      ++line_;
      line_start_ = pos_;
    }
    return static_cast<char>(c);
  }
  void Copy(std::string& out) { out.push_back(Take()); }

  // Copies blanks and comments; false when the position holds neither.
  bool CopyBlankOrComment(std::string& out) {
    const unsigned char c = Peek();
    if (IsBlank(c)) {
      Copy(out);
      return true;
    }
    if (c == '-' && Peek(1) == '-') {
      while (!AtEnd() && Peek() != '\r' && Peek() != '\n') Copy(out);
      return true;
    }
    if (c == '/' && Peek(1) == '*') {
      Copy(out);
      Copy(out);
      while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) Copy(out);
      if (!AtEnd()) {
        Copy(out);
        Copy(out);
      }
      return true;
    }
    return false;
  }

  // From an opening quote to its match; a doubled quote stands for itself.
  // Appends the text inside (undoubled) to inner when given.
  void CopyQuoted(std::string* out, std::string* inner) {
    const char quote = Take();
    if (out != nullptr) out->push_back(quote);
    while (!AtEnd()) {
      const char c = Take();
      if (out != nullptr) out->push_back(c);
      if (c != quote) {
        if (inner != nullptr) inner->push_back(c);
        continue;
      }
      if (Peek() != static_cast<unsigned char>(quote)) return;
      const char again = Take();
      if (out != nullptr) out->push_back(again);
      if (inner != nullptr) inner->push_back(quote);
    }
  }

  // From "[" up to and including the next "]".
  void CopyBracketed(std::string* out, std::string* inner) {
    const char open = Take();
    if (out != nullptr) out->push_back(open);
    while (!AtEnd()) {
      const char c = Take();
      if (out != nullptr) out->push_back(c);
      if (c == ']') return;
      if (inner != nullptr) inner->push_back(c);
    }
  }

  // After the ":": the name of the reference.
  std::string TakeParamName() {
    std::string name;
    if (Peek() == '"') {
      CopyQuoted(nullptr, &name);
    } else if (Peek() == '[') {
      CopyBracketed(nullptr, &name);
    } else {
      while (!AtEnd() && IsIdentifierChar(Peek())) name.push_back(Take());
    }
    return name;
  }

  void Store(TScanPosition& position) const {
    position.Pos = pos_;
    position.Line = line_;
    position.Column = pos_ - line_start_ + 1;
  }

 private:
  const std::string& sql_;
  int32_t pos_;
  int32_t line_;
  int32_t line_start_;
};

}  // namespace

void TKORMELParams::ParseSQL(const std::string& SQL, TScanPosition& Position,
                             TScanPosition& Begin, bool CreateParams, std::string& Statement) {
  if (CreateParams) Clear();
  Begin = Position;
  Statement.clear();
  TScanner scan(SQL, Position);
  while (!scan.AtEnd()) {
    const unsigned char c = scan.Peek();
    if (c == ';') {
      scan.Take();
      // What follows up to the next token belongs to this statement, so
      // that the next one begins at its first token.
      while (!scan.AtEnd() && scan.CopyBlankOrComment(Statement)) {
      }
      break;
    }
    if (scan.CopyBlankOrComment(Statement)) continue;
    if (c == '\'' || c == '"') {
      scan.CopyQuoted(&Statement, nullptr);
    } else if (c == '[') {
      scan.CopyBracketed(&Statement, nullptr);
    } else if (c == ':') {
      scan.Take();
      const std::string name = scan.TakeParamName();
      Statement.push_back('?');
      if (CreateParams && !name.empty()) CreateParam(classlib::ftUnknown, name);
    } else {
      scan.Copy(Statement);
    }
  }
  scan.Store(Position);
}

}  // namespace kormel
