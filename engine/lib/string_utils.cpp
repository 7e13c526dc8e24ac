/*
 * Trims, pads, cuts, searches, replaces and quotes 8-bit text. One group takes std::string and
 * hands back new values; the other works on NUL-terminated buffers, either in place or into a
 * destination the caller has sized. For a replacement the caller first asks StrReplacedLength,
 * allocates one byte more for the NUL, then calls StrReplaceAll; the two agree because both step
 * over matches in the same way. Offsets found inside count from 0 and are raised by one on return,
 * which leaves 0 free to mean not found.
 */
#include "engine/lib/string_utils.h"

#include <cstring>
#include <limits>

namespace kormel {

namespace {
// Without the cast, bytes from 128 up would be negative where char is signed, and accented letters
// would be trimmed as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) < 33; }
}  // namespace

// The view points into the caller's characters and must not outlive them. For an all-blank text
// begin meets end, and the view is empty.
std::string_view TrimmedView(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string TrimText(const std::string& text) { return std::string(TrimmedView(text)); }

std::string PadLeftText(const std::string& text, int length, char ch) {
  // The size is cast to int so that a negative length compares as smaller; as an unsigned value it
  // would become a huge pad count.
  if (length <= static_cast<int>(text.size())) return text;
  return std::string(length - text.size(), ch) + text;
}

std::string PadRightText(const std::string& text, int length, char ch) {
  if (length <= static_cast<int>(text.size())) return text;
  return text + std::string(length - text.size(), ch);
}

std::string RepeatText(const std::string& text, int count) {
  std::string result;
  if (count <= 0) return result;
  result.reserve(text.size() * count);
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

std::string CopyLeftText(const std::string& text, int count) {
  if (count <= 0) return {};
  return text.substr(0, static_cast<size_t>(count));
}

std::string CopyTailText(const std::string& text, int count) {
  if (count <= 0) return {};
  // Must come before the subtraction below, which would wrap around for a count larger than the
  // text.
  if (static_cast<size_t>(count) >= text.size()) return text;
  return text.substr(text.size() - count);
}

std::string CopyMidText(const std::string& text, int from, int count) {
  // Raising the start does not shorten the count: from -4 with count 2 on "abcdef" still gives
  // "ab".
  if (from < 1) from = 1;
  // A start past the end has to be caught here, since substr throws when its position exceeds the
  // size.
  if (count <= 0 || static_cast<size_t>(from) > text.size()) return {};
  return text.substr(from - 1, static_cast<size_t>(count));
}

int FindTextPos(const std::string& sub_text, const std::string& text) {
  if (sub_text.empty()) return 0;
  const size_t at = text.find(sub_text);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

int FindLastTextPos(const std::string& sub_text, const std::string& text) {
  if (sub_text.empty()) return 0;
  const size_t at = text.rfind(sub_text);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

std::string RemoveLineBreaks(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') result.push_back(c);
  return result;
}

void TrimLeftChar(char* text, char ch) {
  size_t skip = 0;
  while (text[skip] != 0 && text[skip] == ch) ++skip;
  // Source and target overlap, hence memmove; the extra byte carries the terminating NUL along.
  if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
}

void TrimRightChar(char* text, char ch) {
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ch) --length;
  text[length] = 0;
}

void TrimChar(char* text, char ch) {
  // The right end goes first, so the left trim has fewer bytes to move.
  TrimRightChar(text, ch);
  TrimLeftChar(text, ch);
}

void StrLeft(const char* source, int32_t count, char* dest) {
  // strnlen looks at no more than count bytes, so the source needs no NUL within them. The
  // destination needs n + 1 bytes.
  const size_t n = count <= 0 ? 0 : strnlen(source, static_cast<size_t>(count));
  std::memmove(dest, source, n);
  dest[n] = 0;
}

void StrRight(const char* source, int32_t count, char* dest) {
  const size_t length = std::strlen(source);
  const size_t n = count <= 0 ? 0 : (static_cast<size_t>(count) >= length ? length : count);
  std::memmove(dest, source + (length - n), n);
  dest[n] = 0;
}

// The destination needs length * count + 1 bytes and must not overlap the source. A count of zero
// or less writes just the NUL.
void StrRepeat(const char* source, int32_t count, char* dest) {
  const size_t length = std::strlen(source);
  char* out = dest;
  for (int32_t i = 0; i < count; ++i, out += length) std::memcpy(out, source, length);
  *out = 0;
}

// Text is single-byte (the lead-byte test of the engine's code page is always
// false), so a bytewise search is the character search.
int32_t StrPosition(const char* sub_text, const char* text) {
  if (*sub_text == 0 || *text == 0) return 0;
  const char* at = std::strstr(text, sub_text);
  return at == nullptr ? 0 : static_cast<int32_t>(at - text) + 1;
}

int32_t StrOccurs(const char* sub_text, const char* text) {
  const size_t sub_length = std::strlen(sub_text);
  if (sub_length == 0) return 0;
  int32_t count = 0;
  for (const char* at = std::strstr(text, sub_text); at != nullptr;
       at = std::strstr(at + sub_length, sub_text))
    ++count;
  return count;
}

// The difference is signed, so a shorter replacement shrinks the result. Replacing "a" by "xyz" in
// "banana" gives 6 + 3 * 2 = 12. An empty old text occurs 0 times and leaves the length as it was,
// matching the plain copy in StrReplaceAll.
int32_t StrReplacedLength(const char* old_text, const char* new_text, const char* text) {
  const int64_t length = static_cast<int64_t>(std::strlen(text));
  const int64_t delta =
      static_cast<int64_t>(std::strlen(new_text)) - static_cast<int64_t>(std::strlen(old_text));
  return static_cast<int32_t>(length + StrOccurs(old_text, text) * delta);
}

void StrReplaceAll(const char* old_text, const char* new_text, const char* text, char* dest) {
  const size_t old_length = std::strlen(old_text);
  // The shortcut compares bytes: texts equal under a locale that ignores
  // accents ('e' and an accented e) must still be replaced.
  if (old_length == 0 || std::strcmp(old_text, new_text) == 0) {
    std::memmove(dest, text, std::strlen(text) + 1);
    return;
  }
  const size_t new_length = std::strlen(new_text);
  char* out = dest;
  const char* from = text;
  // The search goes on in the source text after each match and never looks at the output, so a new
  // text that contains the old one is not replaced again. The memcpy calls require that dest does
  // not overlap the inputs.
  for (const char* at = std::strstr(from, old_text); at != nullptr;
       at = std::strstr(from, old_text)) {
    std::memcpy(out, from, at - from);
    out += at - from;
    std::memcpy(out, new_text, new_length);
    out += new_length;
    from = at + old_length;
  }
  const size_t rest = std::strlen(from);
  std::memcpy(out, from, rest);
  out[rest] = 0;
}

std::string QuoteSQLString(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    const unsigned char code = static_cast<unsigned char>(c);
    if (code < 32) {
      // Closes the literal, joins the character code and opens a new literal. A control character
      // at the very start therefore leaves an empty literal before it: a lone line feed becomes
      // ''+#10+''.
      result += "'+#" + std::to_string(code) + "+'";
    } else if (c == '\'') {
      result += "''";
    } else {
      result.push_back(c);
    }
  }
  result.push_back('\'');
  return result;
}

std::string RemoveQuotes(char quote_char, const std::string& text) {
  auto is_quote = [quote_char](char c) {
    if (quote_char == '"' || quote_char == '\'') return c == quote_char;
    return c == '"' || c == '\'';
  };
  // Pairs are taken within runs of one quote character, so pairing from the
  // start answers what pairing from the end does, in one pass.
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    result.push_back(c);
    // Skips the second quote of a pair, so each quote is used once: three in a row give two, one
    // from the pair and one left single.
    if (is_quote(c) && i + 1 < text.size() && text[i + 1] == c) ++i;
  }
  return result;
}

// The limit is tested before adding because signed overflow is undefined.
int32_t NextCounterValue(int32_t value) {
  return value == std::numeric_limits<int32_t>::max() ? 1 : value + 1;
}

}  // namespace kormel
