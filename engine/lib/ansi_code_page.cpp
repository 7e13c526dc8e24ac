#include "engine/lib/ansi_code_page.h"

namespace kormel {

const UChar kAnsiHighCodes[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

int UnicodeCharToAnsi(UChar c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (int i = 0; i < 32; ++i)
    if (kAnsiHighCodes[i] == c) return 0x80 + i;
  return -1;
}

bool UnicodeToAnsi(const UChar* text, int32_t length, std::string& out) {
  out.clear();
  out.reserve(length);
  for (int32_t i = 0; i < length; ++i) {
    const int c = UnicodeCharToAnsi(text[i]);
    if (c < 0) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace kormel
