/*
 * Builds a display's text as lines of font runs, where the last line is the open one that new text
 * joins. Appending comes down to AppendPiece, which extends the open line, and EndLine, which
 * closes it and opens the next; both keep length_ equal to the size of PlainText(). Observers are
 * called last, when the text has already changed.
 */
#include "app/core/styled_text.h"

#include <algorithm>

namespace vantrel {

QString TTextLine::Text() const {
  QString s;
  for (const TTextRun& r : Runs) s += r.Text;
  return s;
}

TStyledText::TStyledText() { lines_.emplace_back(); }

void TStyledText::AppendPiece(QStringView text, const TFont& font) {
  // Without this, a break at the start of a text would leave an empty run in the line.
  if (text.isEmpty()) return;
  std::vector<TTextRun>& runs = lines_.back().Runs;
  if (!runs.empty() && runs.back().Font == font)
    runs.back().Text.append(text);
  else
    runs.push_back(TTextRun{text.toString(), font});
  length_ += text.size();
}

void TStyledText::EndLine(const TFont& font) {
  TTextLine& last = lines_.back();
  last.EndFont = font;
  last.Ended = true;
  lines_.emplace_back();
  length_ += 2;  // CR LF in PlainText()
}

void TStyledText::AppendBreaks(QStringView text, const TFont& font) {
  // Breaks are found by the library's vector search rather than a character
  // loop; each search goes on from where the last one stopped.
  const qsizetype n = text.size();
  qsizetype pos = 0;
  qsizetype cr = text.indexOf(u'\r');
  qsizetype lf = text.indexOf(u'\n');
  while (cr >= 0 || lf >= 0) {
    const qsizetype at = cr < 0 ? lf : (lf < 0 ? cr : std::min(cr, lf));
    AppendPiece(text.sliced(pos, at - pos), font);
    EndLine(font);
    pos = at + 1;
    // A CR LF counts as one break: in "a\r\nb" the CR is at 1, so pos moves on to 3.
    if (text[at] == u'\r' && pos < n && text[pos] == u'\n') ++pos;
    // Only a hit that now lies behind pos is searched again; one still ahead stays valid, which
    // saves rescanning the text at every break.
    if (cr >= 0 && cr < pos) cr = text.indexOf(u'\r', pos);
    if (lf >= 0 && lf < pos) lf = text.indexOf(u'\n', pos);
  }
  AppendPiece(text.sliced(pos), font);
}

void TStyledText::Append(const QString& text, const TFont& font) {
  AppendBreaks(text, font);
  if (OnAppend) OnAppend(text, font);
}

void TStyledText::AppendUnbroken(QStringView text, const TFont& font) {
  Q_ASSERT(!text.contains(u'\r') && !text.contains(u'\n'));
  AppendPiece(text, font);
  if (OnAppend) OnAppend(text.toString(), font);
}

void TStyledText::AppendLineBreak(const TFont& font) {
  EndLine(font);
  if (OnAppend) OnAppend(QStringLiteral("\r\n"), font);
}

void TStyledText::Clear() {
  lines_.clear();
  lines_.emplace_back();
  length_ = 0;
  if (OnClear) OnClear();
}

QString TStyledText::PlainText() const {
  QString s;
  s.reserve(length_);
  for (size_t i = 0; i < lines_.size(); ++i) {
    for (const TTextRun& r : lines_[i].Runs) s += r.Text;
    if (lines_[i].Ended) s += QStringLiteral("\r\n");
  }
  return s;
}

bool operator==(const TStyledText& a, const TStyledText& b) {
  if (a.lines_.size() != b.lines_.size()) return false;
  for (size_t i = 0; i < a.lines_.size(); ++i) {
    const TTextLine& x = a.lines_[i];
    const TTextLine& y = b.lines_[i];
    if (x.Runs != y.Runs || x.Ended != y.Ended) return false;
    // The open line's EndFont has no meaning yet, so it is left out.
    if (x.Ended && x.EndFont != y.EndFont) return false;
  }
  return true;
}

}  // namespace vantrel
