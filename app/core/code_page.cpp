/*
 * Converts between single-byte pages and UTF-16 by table. Bytes below 0x80 are ASCII and bypass
 * the tables; the rest index a 128-entry array chosen by page. The way back searches a hash map
 * built from that same array on first use, so the two directions can't disagree. ConverterHighHalf
 * stands apart: it fills an array of the same shape from an ICU converter and leaves the built-in
 * pages alone.
 */
#include "app/core/code_page.h"

#include <unicode/ucnv.h>

#include <array>
#include <memory>
#include <unordered_map>

#include "classlib/windows_1252.h"

namespace vantrel {

namespace {

// Bytes 0x80 to 0xFF of each page.
constexpr THighHalf kCp437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Also the base of kCp858, so an edit here changes both pages.
constexpr THighHalf kCp850 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Byte 0xD5 sits at index 0x55 (85), where page 850 has U+0131; this page therefore has no byte
// for that character.
constexpr THighHalf MakeCp858() {
  THighHalf t = kCp850;
  t[0xD5 - 0x80] = 0x20AC;
  return t;
}
constexpr THighHalf kCp858 = MakeCp858();

// Built at compile time from the class library's mapping, so its conversion and this table can't
// drift apart.
constexpr THighHalf MakeCp1252() {
  THighHalf t{};
  for (int i = 0; i < 128; ++i)
    t[i] = classlib::Windows1252ToUnicode(static_cast<unsigned char>(0x80 + i));
  return t;
}
constexpr THighHalf kCp1252 = MakeCp1252();

// The last page leaves the switch by break, so the function ends in a return on every path; a
// value outside the enumeration would get Windows-1252 too.
const THighHalf& HighHalf(TCodePage page) {
  switch (page) {
    case TCodePage::cp437: return kCp437;
    case TCodePage::cp850: return kCp850;
    case TCodePage::cp858: return kCp858;
    case TCodePage::cp1252: break;
  }
  return kCp1252;
}

using TReverse = std::unordered_map<char16_t, unsigned char>;

// For every byte to survive a round trip, the 128 characters of a table must differ: emplace keeps
// the first entry, so of two bytes with the same character only the lower one would ever be
// written.
TReverse MakeReverse(const THighHalf& t) {
  TReverse r;
  for (int i = 0; i < 128; ++i) r.emplace(t[i], static_cast<unsigned char>(0x80 + i));
  return r;
}

// The first call builds all four maps, whichever page it asks for. Initialization of local statics
// is thread-safe and the maps are only read afterwards, so lookups need no lock.
const TReverse& Reverse(TCodePage page) {
  static const TReverse r437 = MakeReverse(kCp437);
  static const TReverse r850 = MakeReverse(kCp850);
  static const TReverse r858 = MakeReverse(kCp858);
  static const TReverse r1252 = MakeReverse(kCp1252);
  switch (page) {
    case TCodePage::cp437: return r437;
    case TCodePage::cp850: return r850;
    case TCodePage::cp858: return r858;
    case TCodePage::cp1252: break;
  }
  return r1252;
}

// The byte for `c`, or -1.
int ByteOf(TCodePage page, char16_t c) {
  // ASCII is the same in all four pages and isn't in the maps. Above it, U+2500 gives 0xC4 in page
  // 437 but -1 in Windows-1252.
  if (c < 0x80) return c;
  const TReverse& r = Reverse(page);
  auto it = r.find(c);
  return it == r.end() ? -1 : it->second;
}

}  // namespace

// Byte 0x9B in page 850, for example, reads index 27 and gives U+00F8.
char16_t CodePageChar(TCodePage page, unsigned char b) {
  return b < 0x80 ? static_cast<char16_t>(b) : HighHalf(page)[b - 0x80];
}

QString FromCodePage(TCodePage page, std::string_view bytes) {
  QString s;
  s.resize(static_cast<qsizetype>(bytes.size()));
  QChar* out = s.data();
  for (size_t i = 0; i < bytes.size(); ++i)
    out[i] = QChar(CodePageChar(page, static_cast<unsigned char>(bytes[i])));
  return s;
}

// The result has at most one byte per UTF-16 unit, which is what the reserve counts on. A
// surrogate without its partner goes through the normal lookup and gets a replacement of its own.
std::string ToCodePage(TCodePage page, const QString& text, char replacement) {
  std::string out;
  out.reserve(static_cast<size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    char16_t c = text.at(i).unicode();
    // A surrogate pair is one character the page can't hold: one replacement.
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
        QChar::isLowSurrogate(text.at(i + 1).unicode())) {
      // Steps over the low half; the loop's own increment then leaves the pair.
      ++i;
      out.push_back(replacement);
      continue;
    }
    int b = ByteOf(page, c);
    out.push_back(b < 0 ? replacement : static_cast<char>(b));
  }
  return out;
}

// `out` is first written after the last check that can return false, which is how a refused name
// leaves it untouched. The size check turns down multi-byte pages, and it runs only if the
// converter was opened.
bool ConverterHighHalf(const char* name, THighHalf& out) {
  UErrorCode err = U_ZERO_ERROR;
  const std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open(name, &err), ucnv_close);
  if (U_FAILURE(err) || ucnv_getMaxCharSize(cnv.get()) != 1) return false;
  // Stop at an undefined byte instead of taking the converter's substitute.
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return false;
  for (int i = 0; i < 128; ++i) {
    const char byte = static_cast<char>(0x80 + i);
    // Room for one unit and its terminator, or for a surrogate pair, which converts but then fails
    // the n == 1 test.
    UChar ch[2];
    // ICU functions do nothing when handed a failed status, so without this one undefined byte
    // would make all later bytes look undefined.
    err = U_ZERO_ERROR;
    ucnv_reset(cnv.get());
    const int32_t n = ucnv_toUChars(cnv.get(), ch, 2, &byte, 1, &err);
    // One unit per byte: a page that maps a byte to a pair or to nothing
    // keeps that byte as it is.
    out[i] = U_SUCCESS(err) && n == 1 ? ch[0] : static_cast<char16_t>(0x80 + i);
  }
  return true;
}

// Zero counts as found, since U+0000 has the byte 0.
bool CodePageHas(TCodePage page, char16_t c) { return ByteOf(page, c) >= 0; }

int CodePageByte(TCodePage page, char16_t c) { return ByteOf(page, c); }

}  // namespace vantrel
