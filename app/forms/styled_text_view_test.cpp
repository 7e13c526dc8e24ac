#include "app/forms/styled_text_view.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace vantrel {
namespace {

TFont Font(unsigned style = 0, TColor color = clBlack, int size = 10) {
  TFont f;
  f.Style = style;
  f.Color = color;
  f.Size = size;
  return f;
}

// The control always shows the model's lines and text, whatever line ends
// the appends used and however they were split.
TEST(StyledTextView, ControlFollowsTheModelLineForLine) {
  const std::vector<std::vector<const char*>> cases = {
      {"AB\r\n", "C"},
      {"one\r", "\ntwo"},  // a CR LF split over two appends: two line ends
      {"a\rb\nc\r\nd"},
      {"", "\r\n\r\n", "x"},
  };
  for (const auto& appends : cases) {
    TStyledText text;
    QTextEdit edit;
    TStyledTextView view(text, edit);
    for (const char* p : appends) text.Append(QString::fromLatin1(p), Font());
    view.Flush();
    EXPECT_EQ(edit.document()->blockCount(), text.LineCount()) << appends[0];
    QString expected = text.PlainText();
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_EQ(edit.toPlainText(), expected) << appends[0];
  }
}

TEST(StyledTextView, FontsReachTheControlAndClearEmptiesIt) {
  TStyledText text;
  text.Append(QStringLiteral("pre\r\n"), Font());  // shown by the first render
  QTextEdit edit;
  TStyledTextView view(text, edit);
  EXPECT_EQ(edit.toPlainText(), QStringLiteral("pre\n"));
  text.Append(QStringLiteral("BOLD"), Font(fsBold, RGBColor(255, 0, 0), 14));
  text.Append(QStringLiteral("plain"), Font(fsItalic | fsUnderline));
  view.ShowEnd();
  EXPECT_EQ(edit.toPlainText(), QStringLiteral("pre\nBOLDplain"));

  QTextCursor c(edit.document());
  c.setPosition(6);  // inside "BOLD"
  EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);
  EXPECT_EQ(c.charFormat().foreground().color(), QColor(255, 0, 0));
  EXPECT_EQ(c.charFormat().fontPointSize(), 14);
  c.setPosition(11);  // inside "plain"
  EXPECT_TRUE(c.charFormat().fontItalic());
  EXPECT_TRUE(c.charFormat().fontUnderline());
  EXPECT_NE(c.charFormat().fontWeight(), QFont::Bold);

  text.Append(QStringLiteral("gone"), Font());
  text.Clear();
  view.Flush();
  EXPECT_EQ(edit.toPlainText(), QString());
}

}  // namespace
}  // namespace vantrel
