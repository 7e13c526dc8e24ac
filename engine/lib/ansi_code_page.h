// Windows-1252, the engine's one text encoding, against UTF-16 for the ICU
// calls. The five codes Windows leaves undefined (81, 8D, 8F, 90, 9D hex)
// map to the C1 controls of the same value, as Windows maps them, so every
// byte round-trips.
#pragma once

#include <cstdint>
#include <string>

#include <unicode/umachine.h>

namespace kormel {

// The codes of bytes 80-9F, the only bytes whose code is not their value.
extern const UChar kAnsiHighCodes[32];

// Inline, as the collation widens every character it compares.
inline UChar AnsiCharToUnicode(unsigned char c) {
  return (c & 0xE0) == 0x80 ? kAnsiHighCodes[c - 0x80] : static_cast<UChar>(c);
}

// -1 when the character has no Windows-1252 code.
int UnicodeCharToAnsi(UChar c);

// A UTF-16 text in Windows-1252; false (and `out` incomplete) when some
// character has no code.
bool UnicodeToAnsi(const UChar* text, int32_t length, std::string& out);

}  // namespace kormel
