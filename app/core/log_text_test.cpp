/*
 * Checks the converters between styled text and its saved forms by running small displays and
 * hand-written byte strings through them. The RTF tests write a display and read it back, then
 * read control-style markup and broken markup directly. The plain-text test pins exact
 * Windows-1252 bytes, since that form can lose characters. Each test builds its own displays, so
 * no state passes between them.
 */
#include "app/core/log_text.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TFont F(const char* name, int size, unsigned style = 0, TColor color = clBlack) {
  TFont f;
  f.Name = QString::fromUtf8(name);
  f.Size = size;
  f.Style = style;
  f.Color = color;
  return f;
}

// A display with every attribute, characters that need escaping, empty lines
// in other fonts and an open last line.
TStyledText Sample() {
  TStyledText t;
  const TFont plain = F("Courier New", 12);
  const TFont bold = F("Courier New", 12, fsBold);
  const TFont small = F("Lucida Console", 8, fsItalic | fsUnderline, RGBColor(153, 0, 255));
  t.Append(QStringLiteral("plain {braces} \\back\\ tab\there"), plain);
  t.Append(QStringLiteral("  BOLD"), bold);
  t.AppendLineBreak(bold);
  // The second break in a row ends a line without runs, so its font can survive only through the
  // break itself.
  t.AppendLineBreak(small);
  // The emoji is a surrogate pair in UTF-16, and U+0081 and the box line have no Windows-1252
  // character, so the writer can't rely on code page bytes alone.
  t.Append(QString::fromUtf8("caf\u00e9 \u20ac \u2022 \u2502 \U0001F600 \u0081 \u00a0;"), small);
  t.Append(QStringLiteral("\r\n"), plain);
  t.Append(QStringLiteral("green"), F("Courier New", 14, 0, RGBColor(0, 144, 0)));
  t.Append(QStringLiteral("open"), F("Arial;{x}", 10, fsBold | fsItalic));
  return t;
}

TEST(Rtf, RoundTripKeepsTextAndAttributes) {
  const TStyledText original = Sample();
  const std::string rtf = WriteRtf(original);
  for (unsigned char c : rtf) ASSERT_LT(c, 0x80) << "RTF is 7-bit";
  TStyledText back;
  ReadRtf(rtf, back);
  EXPECT_EQ(back.PlainText(), original.PlainText());
  ASSERT_EQ(back.LineCount(), original.LineCount());
  for (int i = 0; i < original.LineCount(); ++i) {
    const TTextLine& a = original.Line(i);
    const TTextLine& b = back.Line(i);
    // Stops the test before the loop below could index past the shorter run list.
    ASSERT_EQ(a.Runs.size(), b.Runs.size()) << "line " << i;
    for (size_t r = 0; r < a.Runs.size(); ++r) {
      EXPECT_EQ(a.Runs[r].Text, b.Runs[r].Text) << i << "/" << r;
      EXPECT_EQ(a.Runs[r].Font.Size, b.Runs[r].Font.Size) << i << "/" << r;
      EXPECT_EQ(a.Runs[r].Font.Style, b.Runs[r].Font.Style) << i << "/" << r;
      EXPECT_EQ(a.Runs[r].Font.Color, b.Runs[r].Font.Color) << i << "/" << r;
    }
  }
  // Font names lose only the ";" an RTF font table can't hold.
  EXPECT_EQ(back.Line(3).Runs.back().Font.Name, QStringLiteral("Arial{x}"));
  // The display comparison needs matching font names, so the expected text is rebuilt with the ";"
  // removed from each name. Runs are copied by value, which leaves the original as it was.
  TStyledText expected = original;
  TStyledText fixed;
  for (const TTextLine& l : expected.Lines()) {
    for (TTextRun r : l.Runs) {
      r.Font.Name.remove(u';');
      fixed.Append(r.Text, r.Font);
    }
    // An open last line gets no break here, otherwise the rebuilt display would have one line too
    // many.
    if (l.Ended) fixed.AppendLineBreak(l.EndFont);
  }
  EXPECT_TRUE(back == fixed);
  // Writing what was read gives the same bytes.
  EXPECT_EQ(WriteRtf(back), WriteRtf(fixed));
}

TEST(Rtf, EmptyDisplay) {
  TStyledText back;
  // Old content shows that reading replaces the display even when the document holds no text.
  back.Append(QStringLiteral("old"), TFont());
  ReadRtf(WriteRtf(TStyledText()), back);
  EXPECT_TRUE(back.IsEmpty());
}

// What a rich-text control typically writes.
TEST(Rtf, ReadsTheCommonSubset) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033"
      "{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}{\\f1\\fmodern\\fprq1 Courier New;}}\r\n"
      "{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
      "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
      "\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang9 Hello \\b bold\\b0  \\cf1 red\\cf0\\par\r\n"
      "\\f1\\fs20 caf\\'e9 \\u8364? \\u-10179?\\u-8704? tab\\tab x\\line next\\par\r\n"
      "{\\*\\unknown skipped}{\\pict\\pngblip 0011}{\\fldinst HYPERLINK}\\~done\\ul u\\ulnone}";
  TStyledText t;
  ReadRtf(rtf, t);
  EXPECT_EQ(t.PlainText(), QString::fromUtf8("Hello bold red\r\ncaf\u00e9 \u20ac \U0001F600 tab\tx\r\n"
                                             "next\r\n\u00a0doneu"));
  const TTextLine& first = t.Line(0);
  // The runs are "Hello ", "bold", " " and "red": the first blank after \b0 only ends the control
  // word, the second is text.
  ASSERT_EQ(first.Runs.size(), 4u);
  EXPECT_EQ(first.Runs[0].Font.Name, QStringLiteral("Calibri"));
  // \fs counts half points, so \fs22 is 11 points.
  EXPECT_EQ(first.Runs[0].Font.Size, 11);
  EXPECT_TRUE(first.Runs[1].Font.Bold());
  EXPECT_EQ(first.Runs[1].Text, QStringLiteral("bold"));
  EXPECT_EQ(first.Runs[3].Text, QStringLiteral("red"));
  EXPECT_EQ(first.Runs[3].Font.Color, RGBColor(255, 0, 0));
  EXPECT_EQ(t.Line(1).Runs[0].Font.Name, QStringLiteral("Courier New"));
  EXPECT_TRUE(t.Line(3).Runs.back().Font.Underline());
}

TEST(Rtf, DamagedInputNeverFails) {
  const std::string cases[] = {
      "{\\rtf1 abc",
      "{\\rtf1 a}}}}b{",
      "{\\rtf1 \\'",
      "{\\rtf1 \\'4",
      "{\\rtf1 \\",
      "{\\rtf1 \\bin999999999 x}",
      "{\\rtf1 \\fs99999999999999999999 x\\f-5 y\\cf77 z\\u99999999999 }",
      "{\\rtf1{\\fonttbl{\\f0 A",
      std::string("{\\rtf1 ") + std::string(100000, '{') + "deep" + std::string(100000, '}') + "tail}",
  };
  for (const std::string& c : cases) {
    TStyledText t;
    ReadRtf(c, t);
    (void)t.PlainText();
  }
  TStyledText deep;
  // Index 8 is the deeply nested case, so a new case belongs after it. "tail" appears only if all
  // 100000 closing braces match their groups.
  ReadRtf(cases[8], deep);
  EXPECT_EQ(deep.PlainText(), QStringLiteral("deeptail"));
}

TEST(PlainText, WindowsCodePageWithCrLf) {
  TStyledText t;
  t.Append(QString::fromUtf8("caf\u00e9 \u20ac\r\n\u2502x\r\n"), TFont());
  const std::string bytes = WritePlainText(t);
  // The euro sign is byte 0x80 in Windows-1252, while U+2502 has no byte there and becomes "?" for
  // good, as the read-back below expects.
  EXPECT_EQ(bytes, "caf\xe9 \x80\r\n?x\r\n");
  TStyledText back;
  ReadPlainText(bytes, back, F("Arial", 9));
  EXPECT_EQ(back.PlainText(), QString::fromUtf8("caf\u00e9 \u20ac\r\n?x\r\n"));
  EXPECT_EQ(back.Line(0).Runs[0].Font.Name, QStringLiteral("Arial"));
  // A file that is not RTF loads as plain text.
  TStyledText either;
  ReadRichOrPlain("line1\nline2", either, TFont());
  // The lone LF ends the first line, and the unended rest counts as the second.
  EXPECT_EQ(either.LineCount(), 2);
}

}  // namespace
}  // namespace vantrel
