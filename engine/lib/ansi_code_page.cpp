/*
 * Narrows UTF-16 to Windows-1252 one unit at a time, stopping at the first that has no code.
 */
#include "engine/lib/ansi_code_page.h"

#include "classlib/windows_1252.h"

namespace kormel {

int UnicodeCharToAnsi(UChar c) { return classlib::UnicodeToWindows1252(c); }

bool UnicodeToAnsi(const UChar* text, int32_t length, std::string& out) {
  out.clear();
  // length must not be negative: reserve takes an unsigned size and would throw.
  out.reserve(length);
  for (int32_t i = 0; i < length; ++i) {
    const int c = UnicodeCharToAnsi(text[i]);
    if (c < 0) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace kormel
