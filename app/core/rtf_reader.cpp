/*
 * Turns RTF bytes, or plain Windows-1252 bytes, into styled text. ReadRichOrPlain picks the way by
 * the first bytes; for RTF, Run walks the input once and hands braces, control words and
 * characters to their handlers. These change the current group state, and Char sends each
 * character to the text, a table or nowhere, as that state says. Text gathers in pending_ while
 * its font stays the same and goes to the output when the font changes, a line breaks or the input
 * ends.
 */
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <map>
#include <vector>

#include "app/core/code_page.h"
#include "app/core/log_text.h"

namespace vantrel {

namespace {

enum TDestination : unsigned char { dText, dSkip, dFontTable, dColorTable };

// The state that belongs to a brace group: "{" saves a copy and "}" brings it back, so a change
// made inside a group ends with it. The size is in half points, so 24 means 12 points.
struct TGroupState {
  int font = 0;
  int halfPoints = 24;
  unsigned style = 0;
  int color = 0;
  int uc = 1;
  TDestination dest = dText;
};

// Groups whose content is not text.
bool IsIgnoredDestination(std::string_view w) {
  static const char* const kWords[] = {
      "author",     "buptim",      "colorschememapping", "comment",   "company",
      "creatim",    "datastore",   "doccomm",   "falt",      "filetbl",     "fldinst",
      "footer",     "footerf",     "footerl",   "footerr",   "footnote",    "generator",
      "header",     "headerf",     "headerl",   "headerr",   "info",        "keywords",
      "latentstyles", "listoverridetable", "listtable", "object", "operator", "panose",
      "pict",       "printim",     "private",   "revtbl",    "revtim",      "rsidtbl",
      "stylesheet", "subject",     "themedata", "title",     "xmlnstbl",    "pgdsctbl",
  };
  for (const char* k : kWords)
    if (w == k) return true;
  return false;
}

class TRtfReader {
 public:
  TRtfReader(std::string_view rtf, TStyledText& out, const TFont& defaultFont)
      : in_(rtf), out_(out), defaultFont_(defaultFont) {}

  void Run();

 private:
  // Every group nests at most this deep; deeper braces are only counted (their
  // content takes the deepest kept group's state), so a hostile file costs no
  // memory, still balances and keeps its text.
  static constexpr size_t kMaxDepth = 4096;

  void OpenGroup();
  void CloseGroup();
  void ControlWord(std::string_view word, bool hasNum, int num);
  void ControlSymbol(char c);
  void Char(char16_t c);  // a character of the current destination
  void Byte(unsigned char b) { Char(CodePageChar(page_, b)); }
  bool SkipFallback();
  void LineBreak();
  void FlushText();
  TFont CurrentFont() const;
  void CommitFont();
  void CommitColor();

  std::string_view in_;
  size_t pos_ = 0;
  TStyledText& out_;
  TFont defaultFont_;
  // Kept outside TGroupState, so a code page set inside a group stays in force after its "}".
  TCodePage page_ = TCodePage::cp1252;

  TGroupState st_;
  std::vector<TGroupState> stack_;
  // Open braces beyond kMaxDepth. They have no entry in stack_, so CloseGroup must use up this
  // count before it pops anything.
  size_t overflowDepth_ = 0;
  int deff_ = 0;
  int fallbackToSkip_ = 0;

  std::map<int, QString> fonts_;
  int tableFont_ = 0;
  QString fontName_;
  // Set while fontName_ holds characters not yet stored. It keeps the "}" after "Arial;" from
  // storing a second, empty name over the first.
  bool fontPending_ = false;

  // The flag is false for an entry with no colour words, such as the empty one that usually opens
  // the table; CurrentFont then stays with black.
  std::vector<std::pair<bool, TColor>> colors_;
  int red_ = 0, green_ = 0, blue_ = 0;
  bool colorSet_ = false;

  QString pending_;
  TFont pendingFont_;
  // Set when the state may have changed, so that Char builds and compares a TFont then and not for
  // each character.
  bool fontDirty_ = true;
};

// Builds the font from the group state. An unknown font number falls back to the \deff font, then
// to the caller's default name. Odd half points round down: 21 gives size 10.
TFont TRtfReader::CurrentFont() const {
  TFont f;
  auto it = fonts_.find(st_.font);
  if (it == fonts_.end()) it = fonts_.find(deff_);
  f.Name = it != fonts_.end() ? it->second : defaultFont_.Name;
  f.Size = st_.halfPoints / 2;
  f.Style = st_.style;
  f.Color = clBlack;
  if (st_.color > 0 && size_t(st_.color) < colors_.size() && colors_[size_t(st_.color)].first)
    f.Color = colors_[size_t(st_.color)].second;
  return f;
}

// Must run before pendingFont_ changes, or the gathered text would go out in the new font.
void TRtfReader::FlushText() {
  if (!pending_.isEmpty()) {
    out_.Append(pending_, pendingFont_);
    pending_.clear();
  }
}

void TRtfReader::Char(char16_t c) {
  switch (st_.dest) {
    case dText:
      if (fontDirty_) {
        TFont f = CurrentFont();
        // Comparing whole fonts keeps a run together when the words between two characters cancel
        // out, as in "\b\b0".
        if (!(f == pendingFont_)) {
          FlushText();
          pendingFont_ = f;
        }
        fontDirty_ = false;
      }
      pending_ += QChar(c);
      break;
    case dFontTable:
      if (c == u';') {
        CommitFont();
      } else {
        fontName_ += QChar(c);
        fontPending_ = true;
      }
      break;
    case dColorTable:
      if (c == u';') CommitColor();
      break;
    case dSkip:
      break;
  }
}

void TRtfReader::LineBreak() {
  if (st_.dest != dText) return;
  // Text gathered so far has to go out before the break. The break carries the current font, so an
  // empty line has one too.
  FlushText();
  TFont f = CurrentFont();
  pendingFont_ = f;
  fontDirty_ = false;
  out_.AppendLineBreak(f);
}

// Stores the gathered name under tableFont_; a later entry with the same number replaces it. The
// current font may depend on it, hence fontDirty_.
void TRtfReader::CommitFont() {
  fonts_[tableFont_] = fontName_.trimmed();
  fontName_.clear();
  fontPending_ = false;
  fontDirty_ = true;
}

void TRtfReader::CommitColor() {
  colors_.emplace_back(colorSet_, RGBColor(red_, green_, blue_));
  // Back to zero, so parts left out of the next entry count as 0: "\red255;" gives 255, 0, 0.
  red_ = green_ = blue_ = 0;
  colorSet_ = false;
  fontDirty_ = true;
}

void TRtfReader::OpenGroup() {
  fallbackToSkip_ = 0;
  // With 4096 groups saved, the next "{" is just counted, and so is each one after it until the
  // count is back to zero.
  if (overflowDepth_ > 0 || stack_.size() >= kMaxDepth) {
    ++overflowDepth_;
    return;
  }
  stack_.push_back(st_);
}

void TRtfReader::CloseGroup() {
  fallbackToSkip_ = 0;
  if (overflowDepth_ > 0) {
    --overflowDepth_;
    return;
  }
  if (stack_.empty()) return;  // a stray "}" closes nothing
  // Takes a name that lacks its ";", as in "{\f0 Arial}". It has to happen before st_ is restored,
  // because the outer group may not be a font table.
  if (st_.dest == dFontTable && fontPending_) CommitFont();
  st_ = stack_.back();
  stack_.pop_back();
  fontDirty_ = true;
}

// Consumes one fallback character after \uN; true when it was one.
bool TRtfReader::SkipFallback() {
  if (fallbackToSkip_ <= 0) return false;
  --fallbackToSkip_;
  return true;
}

void TRtfReader::ControlSymbol(char c) {
  switch (c) {
    case '\\':
    case '{':
    case '}':
      if (!SkipFallback()) Char(static_cast<unsigned char>(c));
      break;
    case '*':
      // Lasts until the "}" of this group restores the old destination, unless a later word in the
      // group sets another one.
      st_.dest = dSkip;
      break;
    case '~':
      if (!SkipFallback()) Char(0x00A0);
      break;
    case '_':
      if (!SkipFallback()) Char(u'-');
      break;
    case '\r':
    case '\n':
      LineBreak();
      break;
    default:  // "\-" optional hyphen, "\|" and the rest: nothing to show
      SkipFallback();
      break;
  }
}

void TRtfReader::ControlWord(std::string_view w, bool hasNum, int num) {
  if (w == "u") {
    // A \u never counts as the fallback of an earlier one.
    fallbackToSkip_ = 0;
    Char(static_cast<char16_t>(static_cast<unsigned>(num) & 0xFFFF));
    fallbackToSkip_ = st_.uc;
    return;
  }
  // A whole control word counts as one fallback character and has no effect of its own.
  if (SkipFallback()) return;
  if (w == "par" || w == "line" || w == "page" || w == "sect" || w == "row") {
    LineBreak();
  } else if (w == "tab" || w == "cell") {
    Char(u'\t');
  } else if (w == "emdash") {
    Char(0x2014);
  } else if (w == "endash") {
    Char(0x2013);
  } else if (w == "bullet") {
    Char(0x2022);
  } else if (w == "lquote") {
    Char(0x2018);
  } else if (w == "rquote") {
    Char(0x2019);
  } else if (w == "ldblquote") {
    Char(0x201C);
  } else if (w == "rdblquote") {
    Char(0x201D);
  } else if (w == "f") {
    if (st_.dest == dFontTable) {
      // A new \f inside the table starts another entry, so a name still waiting belongs to the
      // previous number and is stored first.
      if (fontPending_) CommitFont();
      tableFont_ = num;
    } else {
      st_.font = num;
    }
  } else if (w == "fs") {
    st_.halfPoints = hasNum ? num : 24;
  } else if (w == "b") {
    // "\b" and "\b0" both arrive with num 0; hasNum tells on from off.
    st_.style = (!hasNum || num != 0) ? (st_.style | fsBold) : (st_.style & ~unsigned(fsBold));
  } else if (w == "i") {
    st_.style = (!hasNum || num != 0) ? (st_.style | fsItalic) : (st_.style & ~unsigned(fsItalic));
  } else if (w == "ul" || w == "ulw" || w == "uld" || w == "uldb" || w == "ulth" ||
             w == "uldash" || w == "ulwave") {
    st_.style = (!hasNum || num != 0) ? (st_.style | fsUnderline)
                                      : (st_.style & ~unsigned(fsUnderline));
  } else if (w == "ulnone") {
    st_.style &= ~unsigned(fsUnderline);
  } else if (w == "cf") {
    st_.color = num;
  } else if (w == "plain") {
    st_.font = deff_;
    st_.halfPoints = 24;
    st_.style = 0;
    st_.color = 0;
  } else if (w == "uc") {
    st_.uc = num < 0 ? 0 : num;
  } else if (w == "deff") {
    deff_ = num;
    // Text before the first \f uses the default font as well. The name is looked up when text
    // arrives, so \deff may come before the font table.
    st_.font = num;
  } else if (w == "ansicpg") {
    page_ = num == 437 ? TCodePage::cp437 : num == 850 ? TCodePage::cp850 : TCodePage::cp1252;
  } else if (w == "pc") {
    page_ = TCodePage::cp437;
  } else if (w == "pca") {
    page_ = TCodePage::cp850;
  } else if (w == "fonttbl") {
    st_.dest = dFontTable;
  } else if (w == "colortbl") {
    st_.dest = dColorTable;
  } else if (w == "red") {
    red_ = num, colorSet_ = true;
  } else if (w == "green") {
    green_ = num, colorSet_ = true;
  } else if (w == "blue") {
    blue_ = num, colorSet_ = true;
  } else if (w == "bin") {
    // Raw bytes follow the word; skip them.
    size_t n = num < 0 ? 0 : static_cast<size_t>(num);
    // Limited to what is left, so pos_ never passes the end and a length too large just ends the
    // reading.
    pos_ += std::min(n, in_.size() - pos_);
    return;
  } else if (IsIgnoredDestination(w)) {
    st_.dest = dSkip;
  }
  fontDirty_ = true;
}

// The main loop. pos_ is shared with ControlWord, which moves it on for \bin, so it must already
// stand behind the word when that is called.
void TRtfReader::Run() {
  out_.Clear();
  pendingFont_ = CurrentFont();
  const size_t n = in_.size();
  while (pos_ < n) {
    const char c = in_[pos_++];
    if (c == '{') {
      OpenGroup();
    } else if (c == '}') {
      CloseGroup();
    } else if (c == '\\') {
      if (pos_ >= n) break;
      const char d = in_[pos_];
      if (!std::isalpha(static_cast<unsigned char>(d))) {
        ++pos_;
        if (d == '\'') {
          int v = 0, digits = 0;
          // Takes up to two hex digits: \'e9 gives 14 * 16 + 9 = 233. Setting bit 0x20 makes a
          // capital letter small, so "E9" gives the same.
          while (digits < 2 && pos_ < n && std::isxdigit(static_cast<unsigned char>(in_[pos_]))) {
            const char h = in_[pos_++];
            v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                                                                    : (h | 0x20) - 'a' + 10);
            ++digits;
          }
          if (!SkipFallback()) Byte(static_cast<unsigned char>(v));
        } else {
          ControlSymbol(d);
        }
        continue;
      }
      const size_t start = pos_;
      while (pos_ < n && pos_ - start < 32 && std::isalpha(static_cast<unsigned char>(in_[pos_])))
        ++pos_;
      std::string_view word = in_.substr(start, pos_ - start);
      bool hasNum = false, neg = false;
      long long num = 0;
      if (pos_ < n && in_[pos_] == '-') {
        neg = true;
        ++pos_;
      }
      while (pos_ < n && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
        // Stops adding digits once INT_MAX is reached, so num cannot overflow however long the
        // number is; the line after the loop cuts it to INT_MAX, whose negative also fits an int.
        if (num < INT_MAX) num = num * 10 + (in_[pos_] - '0');
        hasNum = true;
        ++pos_;
      }
      if (num > INT_MAX) num = INT_MAX;
      if (neg) num = -num;
      // One space after a control word ends it and is not text; a second space is.
      if (pos_ < n && in_[pos_] == ' ') ++pos_;
      ControlWord(word, hasNum, static_cast<int>(num));
    } else if (c == '\r' || c == '\n' || c == '\0') {
      // Line ends in the source are not text.
    } else if (!SkipFallback()) {
      Byte(static_cast<unsigned char>(c));
    }
  }
  // The last text may have no break or font change after it to send it out.
  FlushText();
}

}  // namespace

// The mark must be at the very start; with even one blank before it the bytes are read as plain
// text.
bool LooksLikeRtf(std::string_view bytes) {
  return bytes.substr(0, 5) == "{\\rtf";
}

void ReadRtf(std::string_view rtf, TStyledText& out, const TFont& defaultFont) {
  TRtfReader(rtf, out, defaultFont).Run();
}

void ReadPlainText(std::string_view bytes, TStyledText& out, const TFont& font) {
  out.Clear();
  out.Append(FromWindows1252(bytes), font);
}

void ReadRichOrPlain(std::string_view bytes, TStyledText& out, const TFont& font) {
  if (LooksLikeRtf(bytes)) ReadRtf(bytes, out, font);
  else ReadPlainText(bytes, out, font);
}

}  // namespace vantrel
