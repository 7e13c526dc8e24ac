#include "app/core/styled_text.h"

namespace vantrel {

QString TTextLine::Text() const {
  QString s;
  for (const TTextRun& r : Runs) s += r.Text;
  return s;
}

TStyledText::TStyledText() { lines_.emplace_back(); }

void TStyledText::AppendPiece(const QString& text, qsizetype from, qsizetype count,
                              const TFont& font) {
  if (count <= 0) return;
  std::vector<TTextRun>& runs = lines_.back().Runs;
  if (!runs.empty() && runs.back().Font == font)
    runs.back().Text.append(QStringView(text).mid(from, count));
  else
    runs.push_back(TTextRun{text.mid(from, count), font});
  length_ += count;
}

void TStyledText::EndLine(const TFont& font) {
  TTextLine& last = lines_.back();
  last.EndFont = font;
  last.Ended = true;
  lines_.emplace_back();
  length_ += 2;  // CR LF in PlainText()
}

void TStyledText::Append(const QString& text, const TFont& font) {
  qsizetype start = 0;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    char16_t c = text.at(i).unicode();
    if (c != u'\r' && c != u'\n') continue;
    AppendPiece(text, start, i - start, font);
    EndLine(font);
    if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ++i;
    start = i + 1;
  }
  AppendPiece(text, start, n - start, font);
  if (OnAppend) OnAppend(text, font);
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
    if (x.Ended && x.EndFont != y.EndFont) return false;
  }
  return true;
}

}  // namespace vantrel
