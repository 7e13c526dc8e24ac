/*
 * Converts fonts and whole styled texts to Qt's formats and documents and back, run by run and
 * line by line. CharFormat and FontOf are the two halves of the font conversion, so a property
 * added to one is lost unless the other handles it too.
 */
#include "app/widgets/text_format.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace vantrel {

QTextCharFormat CharFormat(const TFont& font) {
  QTextCharFormat f;
  f.setFontFamilies({font.Name});
  // Qt needs a size above zero, so a size of 0 or less becomes 1 and reads back as 1.
  f.setFontPointSize(font.Size > 0 ? font.Size : 1);
  f.setFontWeight(font.Bold() ? QFont::Bold : QFont::Normal);
  f.setFontItalic(font.Italic());
  f.setFontUnderline(font.Underline());
  f.setForeground(QColor(ColorRed(font.Color), ColorGreen(font.Color), ColorBlue(font.Color)));
  return f;
}

TFont FontOf(const QTextCharFormat& f) {
  TFont font;
  const QStringList families = f.fontFamilies().toStringList();
  if (!families.isEmpty()) font.Name = families.first();
  // An unset size reads as 0 and leaves TFont's default; a fraction is rounded, 10.5 to 11.
  if (f.fontPointSize() > 0) font.Size = qRound(f.fontPointSize());
  font.SetStyle(fsBold, f.fontWeight() >= QFont::Bold);
  font.SetStyle(fsItalic, f.fontItalic());
  font.SetStyle(fsUnderline, f.fontUnderline());
  if (f.hasProperty(QTextFormat::ForegroundBrush)) {
    const QColor c = f.foreground().color();
    font.Color = RGBColor(c.red(), c.green(), c.blue());
  }
  return font;
}

void StyledTextToDocument(const TStyledText& text, QTextDocument& document) {
  document.clear();
  QTextCursor cursor(&document);
  for (const TTextLine& line : text.Lines()) {
    for (const TTextRun& run : line.Runs) cursor.insertText(run.Text, CharFormat(run.Font));
    if (line.Ended) cursor.insertText(QStringLiteral("\n"), CharFormat(line.EndFont));
  }
}

TStyledText DocumentToStyledText(const QTextDocument& document) {
  TStyledText text;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.isValid()) text.AppendUnbroken(fragment.text(), FontOf(fragment.charFormat()));
    }
    // Two lines make two blocks but only one break, so the last block adds none.
    if (block.next().isValid()) text.AppendLineBreak(FontOf(block.charFormat()));
  }
  return text;
}

}  // namespace vantrel
