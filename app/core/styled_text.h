// The styled text a collection window shows and saves: lines of runs, each
// run a text in one font. The printer-stream interpreter appends to it, the
// log writers save it, the readers load saved logs back into it.
#pragma once

#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace vantrel {

// A colour in the class library's $00BBGGRR form.
using TColor = std::uint32_t;

constexpr TColor RGBColor(int r, int g, int b) {
  return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int ColorRed(TColor c) { return static_cast<int>(c & 0xFF); }
constexpr int ColorGreen(TColor c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int ColorBlue(TColor c) { return static_cast<int>((c >> 16) & 0xFF); }

constexpr TColor clBlack = 0x000000;

// Font style set.
enum TFontStyle : unsigned {
  fsBold = 1,
  fsItalic = 2,
  fsUnderline = 4,
};

struct TFont {
  QString Name = QStringLiteral("Courier New");
  int Size = 10;  // points
  unsigned Style = 0;  // TFontStyle bits
  TColor Color = clBlack;

  bool Bold() const { return Style & fsBold; }
  bool Italic() const { return Style & fsItalic; }
  bool Underline() const { return Style & fsUnderline; }
  void SetStyle(TFontStyle s, bool on) { Style = on ? (Style | s) : (Style & ~unsigned(s)); }

  // The numbers first: fonts of one display mostly share their name.
  friend bool operator==(const TFont& a, const TFont& b) {
    return a.Size == b.Size && a.Style == b.Style && a.Color == b.Color && a.Name == b.Name;
  }
};

struct TTextRun {
  QString Text;
  TFont Font;
  friend bool operator==(const TTextRun&, const TTextRun&) = default;
};

// One line of the display. Runs never hold line breaks; adjacent runs differ
// in font. EndFont is the font the line's break was written in (it sets the
// height of an empty line); it is unset on the last, still open line.
struct TTextLine {
  std::vector<TTextRun> Runs;
  TFont EndFont;
  bool Ended = false;

  QString Text() const;
};

class TStyledText {
 public:
  TStyledText();

  // Appends `text` at the end in `font`. CR LF, a lone CR and a lone LF each
  // end the current line (a CR LF split over two appends ends two lines).
  void Append(const QString& text, const TFont& font);
  // Appends `text`, which holds no CR or LF, without looking for breaks.
  void AppendUnbroken(QStringView text, const TFont& font);
  // Ends the current line in `font`.
  void AppendLineBreak(const TFont& font);
  void Clear();

  // There is always at least one line: the last is the open one.
  int LineCount() const { return static_cast<int>(lines_.size()); }
  const TTextLine& Line(int i) const { return lines_[static_cast<size_t>(i)]; }
  const std::deque<TTextLine>& Lines() const { return lines_; }
  bool IsEmpty() const { return lines_.size() == 1 && lines_[0].Runs.empty(); }

  // The whole text, lines joined by CR LF.
  QString PlainText() const;
  // Number of characters of PlainText(), kept without building it.
  qsizetype Length() const { return length_; }

  // Observers for a view that mirrors the text: called after every append
  // (with the text as given) and after Clear.
  std::function<void(const QString& text, const TFont& font)> OnAppend;
  std::function<void()> OnClear;

  friend bool operator==(const TStyledText& a, const TStyledText& b);

 private:
  void AppendBreaks(QStringView text, const TFont& font);
  void AppendPiece(QStringView text, const TFont& font);
  void EndLine(const TFont& font);

  // A long display grows without moving the lines it has.
  std::deque<TTextLine> lines_;
  qsizetype length_ = 0;
};

}  // namespace vantrel
