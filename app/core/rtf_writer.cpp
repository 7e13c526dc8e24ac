/*
 * Writes styled text as RTF or as Windows-1252 plain text. WriteRtf goes over the lines twice:
 * first to collect fonts and colours for the tables in the header, then to write the runs, which
 * name them by index. Both passes must visit the same fonts, because the tables are already
 * written when the second one starts.
 */
#include <climits>
#include <vector>

#include "app/core/code_page.h"
#include "app/core/log_text.h"

namespace vantrel {

namespace {

// Index of `v` in `list`, appending it when missing.
template <typename T>
int IndexOf(std::vector<T>& list, const T& v) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == v) return static_cast<int>(i);
  list.push_back(v);
  return static_cast<int>(list.size() - 1);
}

void PutNumber(std::string& out, const char* word, long long n) {
  out += word;
  out += std::to_string(n);
}

void PutText(std::string& out, QStringView text, bool inTable) {
  static const char* kHex = "0123456789abcdef";
  for (QChar qc : text) {
    const char16_t c = qc.unicode();
    if (c == u'\\' || c == u'{' || c == u'}') {
      out += '\\';
      out += static_cast<char>(c);
      continue;
    }
    if (c == u'\t' && !inTable) {
      out += "\\tab ";
      continue;
    }
    if (c >= 0x20 && c < 0x7F) {
      // ";" ends a table entry, so a font name loses any it contains.
      if (!(inTable && c == u';')) out += static_cast<char>(c);
      continue;
    }
    // Windows-1252 characters as \'xx; everything else, controls included,
    // as \uN with "?" for readers that don't know \u.
    const bool c1Control = c >= 0x80 && c <= 0x9F;
    const int b = c > 0x7F && !c1Control ? CodePageByte(TCodePage::cp1252, c) : -1;
    if (b >= 0) {
      out += "\\'";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      PutNumber(out, "\\u", static_cast<short>(c));
      out += '?';
    }
  }
}

// The formatting last written. The start values match no index or usual font value, so the first
// setFont writes all of it.
struct TWriterState {
  int font = -1;
  int size = INT_MIN;
  unsigned style = ~0u;
  int color = -1;
};

}  // namespace

std::string WriteRtf(const TStyledText& text) {
  std::vector<QString> fonts;
  std::vector<TColor> colors;
  // Tables first: every font and colour used, in order of first use.
  for (const TTextLine& line : text.Lines()) {
    for (const TTextRun& r : line.Runs) {
      IndexOf(fonts, r.Font.Name);
      IndexOf(colors, r.Font.Color);
    }
    if (line.Ended) {
      IndexOf(fonts, line.EndFont.Name);
      IndexOf(colors, line.EndFont.Color);
    }
  }
  // The header says \deff0, so entry 0 must exist even for an empty text.
  if (fonts.empty()) fonts.push_back(TFont().Name);

  std::string out;
  out.reserve(static_cast<size_t>(text.Length()) + 512);
  out += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl";
  for (size_t i = 0; i < fonts.size(); ++i) {
    PutNumber(out, "{\\f", static_cast<long long>(i));
    out += "\\fnil\\fcharset0 ";
    PutText(out, fonts[i], true);
    out += ";}";
  }
  // The lone ";" is entry 0, the automatic colour; real colours start at 1, hence the + 1 in
  // setFont.
  out += "}\r\n{\\colortbl ;";
  for (TColor c : colors) {
    PutNumber(out, "\\red", ColorRed(c));
    PutNumber(out, "\\green", ColorGreen(c));
    PutNumber(out, "\\blue", ColorBlue(c));
    out += ';';
  }
  out += "}\r\n\\viewkind4\\pard\\plain";

  TWriterState cur;
  auto setFont = [&](const TFont& f) {
    const size_t before = out.size();
    int fi = IndexOf(fonts, f.Name);
    if (fi != cur.font) PutNumber(out, "\\f", cur.font = fi);
    if (f.Size != cur.size) PutNumber(out, "\\fs", 2LL * (cur.size = f.Size));
    if (f.Style != cur.style) {
      // The first time all three styles are written, on or off; later just those whose bit
      // differs.
      const unsigned changed = cur.style == ~0u ? ~0u : (f.Style ^ cur.style);
      if (changed & fsBold) out += f.Bold() ? "\\b" : "\\b0";
      if (changed & fsItalic) out += f.Italic() ? "\\i" : "\\i0";
      if (changed & fsUnderline) out += f.Underline() ? "\\ul" : "\\ulnone";
      cur.style = f.Style;
    }
    int ci = IndexOf(colors, f.Color) + 1;
    if (ci != cur.color) PutNumber(out, "\\cf", cur.color = ci);
    // Ends the last control word. Without one the space would show up as text.
    if (out.size() != before) out += ' ';
  };
  for (const TTextLine& line : text.Lines()) {
    for (const TTextRun& r : line.Runs) {
      setFont(r.Font);
      PutText(out, r.Text, false);
    }
    // A last line without a break gets no \par, so reading the file back adds no empty line.
    if (line.Ended) {
      setFont(line.EndFont);
      out += "\\par\r\n";
    }
  }
  out += "}\r\n";
  return out;
}

std::string WritePlainText(const TStyledText& text) {
  return ToWindows1252(text.PlainText());
}

}  // namespace vantrel
