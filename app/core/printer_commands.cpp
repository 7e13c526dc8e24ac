/*
 * Tells the interpreter how many bytes after a command belong to it, so that they don't end up as
 * text. Fixed counts come from a table made at compile time; commands with their own length fields
 * go through TLengthForm, a state machine fed one byte at a time. The interpreter tries Start
 * first and asks FixedParamCount when that returns false, then calls Take and skips what it
 * returns until the form is no longer active. The code table functions serve another step, the
 * choice of characters for bytes from 0x80 up.
 */
#include "app/core/printer_commands.h"

#include <array>
#include <memory>

namespace vantrel {

namespace {


struct TCounts {
  std::array<signed char, 256> Esc, Fs, Gs;
};

constexpr TCounts MakeCounts() {
  TCounts t{};
  // A zero would mean "no parameters", so unlisted commands must be set to -1 first. The
  // interpreter's fallback then usually skips one byte for them.
  t.Esc.fill(-1);
  t.Fs.fill(-1);
  t.Gs.fill(-1);
  auto set = [](std::array<signed char, 256>& a, const char* cmds, int n) {
    for (const char* c = cmds; *c; ++c) a[static_cast<unsigned char>(*c)] = static_cast<signed char>(n);
  };
  set(t.Esc, "2<LSm\f45", 0);  // ESC 4 and ESC 5: italic on and off
  set(t.Esc, " %3?GJMTUa{", 1);
  set(t.Esc, "$\\", 2);
  set(t.Esc, "p", 3);  // drawer kick: m t1 t2
  set(t.Esc, "W", 8);
  set(t.Gs, ":", 0);
  set(t.Gs, "HTabfhw", 1);
  set(t.Gs, "$\\LWP", 2);
  set(t.Gs, "^", 3);
  set(t.Gs, "g", 4);
  set(t.Fs, "&.", 0);
  set(t.Fs, "CW", 1);
  set(t.Fs, "Sp", 2);
  set(t.Fs, "2", 74);  // c1 c2 and a 72-byte pattern
  return t;
}

constexpr TCounts kCounts = MakeCounts();

// GS V m: the cuts that feed the paper first take the feed as n after m.
bool IsCutWithFeed(unsigned char m) {
  return m == 65 || m == 66 || m == 97 || m == 98 || m == 103 || m == 104;
}

}  // namespace

// Asked before CodeTableChars. A page found here goes through the interpreter's UsePage, which
// also applies the register maker's own character changes when it is that maker's page.
std::optional<TCodePage> CodeTablePage(unsigned char n) {
  switch (n) {
    case 0: return TCodePage::cp437;
    case 2: return TCodePage::cp850;
    case 16: return TCodePage::cp1252;
    case 19: return TCodePage::cp858;
    default: return std::nullopt;
  }
}

namespace {

struct TTableName {
  unsigned char n;
  const char* converter;
};

// The tables ICU's converters know. Table 13 is PC857 as the printers have
// it since the euro: the sign at 0xD5, which the plain page leaves undefined
// (as PC858 is PC850 with the euro at 0xD5).
constexpr TTableName kTableNames[] = {
    {0, "ibm-437"},       {2, "ibm-850"},       {3, "ibm-860"},       {4, "ibm-863"},
    {5, "ibm-865"},       {11, "ibm-851"},      {13, "ibm-857"},      {14, "ibm-737"},
    {15, "iso-8859-7"},   {16, "windows-1252"}, {17, "ibm-866"},      {18, "ibm-852"},
    {19, "ibm-858"},      {32, "ibm-720"},      {33, "ibm-775"},      {34, "ibm-855"},
    {35, "ibm-861"},      {36, "ibm-862"},      {37, "ibm-864"},      {38, "ibm-869"},
    {39, "iso-8859-2"},   {40, "iso-8859-15"},  {45, "windows-1250"}, {46, "windows-1251"},
    {47, "windows-1253"}, {48, "windows-1254"}, {49, "windows-1255"}, {50, "windows-1256"},
    {51, "windows-1257"}, {52, "windows-1258"},
};
constexpr unsigned char kEuroTable = 13;
constexpr int kEuroByte = 0xD5;

using TCodeTables = std::array<THighHalf, 256>;

std::unique_ptr<const TCodeTables> BuildCodeTables() {
  auto tables = std::make_unique<TCodeTables>();
  // Every one of the 256 tables starts as byte 0x80 + i to the same code point, so any table
  // number can be looked up and one without a converter keeps its bytes as they are.
  for (THighHalf& t : *tables)
    for (int i = 0; i < 128; ++i) t[i] = static_cast<char16_t>(0x80 + i);
  for (const TTableName& name : kTableNames) ConverterHighHalf(name.converter, (*tables)[name.n]);
  char16_t& euro = (*tables)[kEuroTable][kEuroByte - 0x80];
  // Only a slot that still holds its own byte value is replaced; a converter that does define 0xD5
  // keeps its character.
  if (euro == kEuroByte) euro = u'\u20AC';
  return tables;
}

}  // namespace

const THighHalf& CodeTableChars(unsigned char n) {
  // Built once, on the first selection of a table.
  static const std::unique_ptr<const TCodeTables> tables = BuildCodeTables();
  return (*tables)[n];
}

int FixedParamCount(unsigned char prefix, unsigned char cmd) {
  switch (prefix) {
    case kESC: return kCounts.Esc[cmd];
    case kFS: return kCounts.Fs[cmd];
    case kGS: return kCounts.Gs[cmd];
    default: return -1;
  }
}

// Also drops a form still under way: without a match the kind becomes kNone. height_ needs no
// reset, as kUserChars sets it before it is read.
bool TLengthForm::Start(unsigned char prefix, unsigned char cmd) {
  TKind kind = kNone;
  if (prefix == kESC) {
    if (cmd == '*') kind = kColumnImage;
    else if (cmd == '&') kind = kUserChars;
    else if (cmd == 'Z') kind = kTwoDCode;
    else if (cmd == '(') kind = kFunction;
  } else if (prefix == kGS) {
    if (cmd == '*') kind = kDownloadImage;
    else if (cmd == 'v') kind = kRasterImage;
    else if (cmd == '(') kind = kFunction;
    else if (cmd == '8') kind = kGraphics;
    else if (cmd == 'k') kind = kBarcode;
    else if (cmd == 'V') kind = kCut;
  } else if (prefix == kFS) {
    if (cmd == 'q') kind = kNvImageCount;
    else if (cmd == '(') kind = kFunction;
  }
  kind_ = kind;
  got_ = 0;
  left_ = 0;
  return kind != kNone;
}

// got_ goes back to 0 on the last byte, so the next part can reuse the buffer, while h_ keeps its
// values for the caller to read. n must not exceed 6, the size of h_.
bool TLengthForm::Header(unsigned char b, unsigned n) {
  h_[got_++] = b;
  if (got_ < n) return false;
  got_ = 0;
  return true;
}

// A result of 0 while the form stays active means that the next byte is a parameter too. Finish
// ends the form yet passes the count on, so the last data is still skipped after Active turns
// false.
std::uint64_t TLengthForm::Take(unsigned char b) {
  switch (kind_) {
    case kNone:
      return 0;
    case kColumnImage: {
      if (!Header(b, 3)) return 0;
      const std::uint64_t n = Word(1);
      if (h_[0] == 0 || h_[0] == 1) return Finish(n);
      // These modes have three bytes to a column: 21846 columns are 65538 data bytes.
      if (h_[0] == 32 || h_[0] == 33) return Finish(3 * n);
      return Finish(0);
    }
    case kRasterImage:
      if (got_ == 0 && b != '0') return Finish(0);
      if (!Header(b, 6)) return 0;
      return Finish(Word(2) * Word(4));
    case kFunction:
      if (!Header(b, 3)) return 0;
      return Finish(Word(1));
    case kGraphics:
      // L p1 p2 p3 p4: the four p bytes count what follows them.
      if (got_ == 0 && b != 'L') return Finish(0);
      if (!Header(b, 5)) return 0;
      // With p bytes 8 0 1 0 the sum is 8 + 65536 * 1 = 65544.
      return Finish(Word(1) + 65536 * Word(3));
    case kBarcode:
      if (got_ == 0) {
        // The low kinds have no count, so each data byte must come through Take until the NUL;
        // kinds 65 to 79 give a count byte instead.
        if (b <= 6) {
          kind_ = kBarcodeData;
          return 0;
        }
        if (b < 65 || b > 79) return Finish(0);
      }
      if (!Header(b, 2)) return 0;
      return Finish(h_[1]);
    case kBarcodeData:
      if (b == 0) Finish(0);
      return 0;
    case kDownloadImage:
      if (!Header(b, 2)) return 0;
      return Finish(std::uint64_t(h_[0]) * h_[1] * 8);
    case kNvImageCount:
      left_ = b;
      if (left_ == 0) return Finish(0);
      kind_ = kNvImage;
      return 0;
    case kNvImage: {
      if (!Header(b, 4)) return 0;
      const std::uint64_t k = Word(0) * Word(2) * 8;
      // The last image ends the form, but its k data bytes are still returned. One of 256 by 32
      // units has 256 * 32 * 8 = 65536 bytes.
      if (--left_ == 0) Finish(0);
      return k;
    }
    case kUserChars:
      if (!Header(b, 3)) return 0;
      if (h_[2] < h_[1]) return Finish(0);
      height_ = h_[0];
      // Both ends count: 'A' to 'C' is three characters. The check before it keeps the subtraction
      // from going below zero.
      left_ = h_[2] - h_[1] + 1u;
      kind_ = kUserChar;
      return 0;
    case kUserChar:
      if (--left_ == 0) Finish(0);
      // b is this character's width: 12 columns of 3 bytes are 36 bytes, and after them comes the
      // next width.
      return std::uint64_t(height_) * b;
    case kCut:
      return Finish(IsCutWithFeed(b) ? 1 : 0);
    case kTwoDCode:
      // m (the code's kind), n and k (its size and error level), dL dH.
      if (!Header(b, 5)) return 0;
      return Finish(Word(3));
  }
  return 0;
}

}  // namespace vantrel
