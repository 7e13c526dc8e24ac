// Windows-1252, the engine's one text encoding, against UTF-16 for the ICU
// calls (the table itself is the class library's).
#pragma once

#include <cstdint>
#include <string>

#include <unicode/umachine.h>

#include "classlib/windows_1252.h"

namespace kormel {

// Inline, as the collation widens every character it compares.
inline UChar AnsiCharToUnicode(unsigned char c) {
  return static_cast<UChar>(classlib::Windows1252ToUnicode(c));
}

// -1 when the character has no Windows-1252 code.
int UnicodeCharToAnsi(UChar c);

// A UTF-16 text in Windows-1252; false (and `out` incomplete) when some
// character has no code.
bool UnicodeToAnsi(const UChar* text, int32_t length, std::string& out);

}  // namespace kormel
