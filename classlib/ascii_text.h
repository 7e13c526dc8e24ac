// Case rules of keywords and format tokens: only the ASCII letters fold;
// every other byte (the accented letters of Windows-1252 included) stands as
// it is, whatever the locale.
#pragma once

#include <cstddef>
#include <string_view>

namespace classlib {

constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Equal without regard to ASCII case.
constexpr bool SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// The text from pos (at most its size) begins with word, without regard to
// ASCII case; an empty word always does.
constexpr bool StartsWithAsciiText(std::string_view text, size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  return SameAsciiText(text.substr(pos, word.size()), word);
}

}  // namespace classlib
