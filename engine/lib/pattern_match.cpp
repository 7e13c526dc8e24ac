#include "engine/lib/pattern_match.h"

#include <cstring>

#include "engine/lib/locale_compare.h"

namespace kormel {

namespace {

// Engine text is single-byte (the code page has no lead bytes), so a
// character is always one byte.
bool SameLikeChar(uint32_t locale_id, char a, char b) {
  return a == b || (locale_id != 0 && CompareLocaleChar(locale_id, a, b) == 0);
}

}  // namespace

bool MatchLike(uint32_t locale_id, const char* text, const char* pattern, char escape_char) {
  const size_t pattern_length = std::strlen(pattern);
  // Where the trailing run of '%' begins. The pattern position only ever
  // stands on the start of a pattern element, never on an escaped character,
  // so from there on the rest of the pattern is wildcards alone and matches
  // whatever text is left, the empty rest included ('' LIKE '%%').
  size_t tail_wildcards = pattern_length;
  if (escape_char != '%')
    while (tail_wildcards > 0 && pattern[tail_wildcards - 1] == '%') --tail_wildcards;

  size_t t = 0, p = 0;
  bool saved = false;
  size_t saved_t = 0, saved_p = 0;
  for (;;) {
    if (p >= tail_wildcards && p < pattern_length) return true;
    bool matched = false;
    if (text[t] == 0) {
      if (p == pattern_length) return true;
    } else if (p < pattern_length) {
      char pc = pattern[p];
      size_t step = 1;
      bool literal = false;
      if (escape_char != 0 && pc == escape_char) {
        literal = true;  // a trailing escape character stands for itself
        if (p + 1 < pattern_length) {
          pc = pattern[p + 1];
          step = 2;
        }
      }
      if (!literal && pc == '%') {
        saved = true;
        saved_t = t;
        saved_p = p;
        ++p;
        continue;
      }
      if ((!literal && pc == '_') || SameLikeChar(locale_id, text[t], pc)) {
        ++t;
        p += step;
        matched = true;
      }
    }
    if (matched) continue;
    // Mismatch: let the last '%' take one more character.
    if (!saved || text[saved_t] == 0) return false;
    saved = false;
    p = saved_p;
    t = saved_t + 1;
  }
}

bool IsWildcardMatch(const std::string& name, const std::string& pattern, bool percent_mode,
                     bool case_sensitive, const std::string& escape_text) {
  const char multi = percent_mode ? '%' : '*';
  const bool has_escape = escape_text.size() == 1;
  const char escape = has_escape ? escape_text[0] : 0;
  auto same = [case_sensitive](char a, char b) {
    if (case_sensitive) return a == b;
    return AnsiUpperChar(static_cast<unsigned char>(a)) ==
           AnsiUpperChar(static_cast<unsigned char>(b));
  };
  auto is_escape_at = [&](size_t p) {
    return has_escape && pattern[p] == escape && p + 1 < pattern.size();
  };

  // Greedy match with one backtrack point: with a single multi-character
  // wildcard kind and single-character elements otherwise, retrying only the
  // last wildcard is enough, and it avoids the exponential recursion.
  size_t n = 0, p = 0;
  size_t star_p = std::string::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      if (is_escape_at(p)) {
        if (same(pattern[p + 1], name[n])) {
          p += 2;
          ++n;
          continue;
        }
      } else if (pattern[p] == multi) {
        star_p = p++;
        star_n = n;
        continue;
      } else if ((percent_mode && pattern[p] == '_') || same(pattern[p], name[n])) {
        ++p;
        ++n;
        continue;
      }
    }
    if (star_p == std::string::npos) return false;
    p = star_p + 1;
    n = ++star_n;
  }
  while (p < pattern.size() && pattern[p] == multi && !is_escape_at(p)) ++p;
  return p == pattern.size();
}

}  // namespace kormel
