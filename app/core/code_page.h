// Single-byte code pages of the registers and of the program's own files.
//
// The program keeps its 8-bit texts (plain-text logs, the settings file, the
// activity log) in Windows-1252; registers print in code page 437 or 850 when
// their maker says so, or in a page a print job selects (858 is 850 with the
// euro sign in place of the dotless i). Every byte converts to exactly one UTF-16 unit, so a
// conversion never loses or adds a character. The five bytes Windows-1252
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control code
// points of the same value, which keeps Windows-1252 round trips lossless.
#pragma once

#include <QString>
#include <array>
#include <string>
#include <string_view>

namespace vantrel {

enum class TCodePage { cp437, cp850, cp858, cp1252 };

// The characters of bytes 0x80 to 0xFF of a single-byte page.
using THighHalf = std::array<char16_t, 128>;

// The character that byte `b` stands for in `page`; bytes below 0x80 are ASCII.
char16_t CodePageChar(TCodePage page, unsigned char b);

// Bytes in `page` to text.
QString FromCodePage(TCodePage page, std::string_view bytes);

// Bytes 0x80 to 0xFF of the single-byte page ICU's converters know by
// `name`; a byte the page leaves undefined stands for itself (U+0080 to
// U+00FF). False, with `out` untouched, when ICU has no single-byte page of
// that name.
bool ConverterHighHalf(const char* name, THighHalf& out);

// Text to bytes in `page`; a character the page lacks becomes `replacement`.
std::string ToCodePage(TCodePage page, const QString& text, char replacement = '?');

// Windows-1252, the program's 8-bit text.
inline QString FromWindows1252(std::string_view bytes) {
  return FromCodePage(TCodePage::cp1252, bytes);
}
inline std::string ToWindows1252(const QString& text, char replacement = '?') {
  return ToCodePage(TCodePage::cp1252, text, replacement);
}

// True when `c` has a byte in `page`.
bool CodePageHas(TCodePage page, char16_t c);
// The byte of `c` in `page`, or -1 when the page lacks it.
int CodePageByte(TCodePage page, char16_t c);

}  // namespace vantrel
