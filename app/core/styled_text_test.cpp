#include "app/core/styled_text.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace vantrel {
namespace {

TEST(StyledText, EveryKindOfBreakEndsALine) {
  TStyledText t;
  QStringList appended;
  t.OnAppend = [&](const QString& text, const TFont&) { appended << text; };
  t.Append(QStringLiteral("a\r\nb\rc\nd\n\re\r"), TFont());
  t.Append(QStringLiteral("\nf"), TFont());  // a CR LF split over two appends ends two lines
  t.AppendUnbroken(u"g", TFont());
  EXPECT_EQ(t.PlainText(), QStringLiteral("a\r\nb\r\nc\r\nd\r\n\r\ne\r\n\r\nfg"));
  EXPECT_EQ(t.LineCount(), 8);
  EXPECT_EQ(t.Length(), t.PlainText().size());
  EXPECT_EQ(t.Line(7).Runs.size(), 1u);  // one font, one run
  EXPECT_EQ(appended, (QStringList{"a\r\nb\rc\nd\n\re\r", "\nf", "g"}));
}

}  // namespace
}  // namespace vantrel
