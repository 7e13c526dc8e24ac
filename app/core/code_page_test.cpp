/*
 * Checks the page tables from three sides: chosen bytes against known characters, all 256 bytes
 * there and back, and characters a page lacks. The round trip alone would not notice two swapped
 * table entries, which is why the samples name their expected values.
 */
#include "app/core/code_page.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(CodePage, SampleBytes) {
  struct Case {
    TCodePage page;
    unsigned char byte;
    char16_t expected;
  };
  // Byte 0xD5 appears for both 850 and 858 because it is the one place where those pages differ;
  // 0x81 covers an undefined Windows-1252 byte.
  const Case cases[] = {
      {TCodePage::cp437, 'A', u'A'},      {TCodePage::cp437, 0x80, 0x00C7},
      {TCodePage::cp437, 0xC4, 0x2500},   {TCodePage::cp437, 0xE1, 0x00DF},
      {TCodePage::cp437, 0xFF, 0x00A0},   {TCodePage::cp850, 0x9B, 0x00F8},
      {TCodePage::cp850, 0xE1, 0x00DF},   {TCodePage::cp850, 0xDF, 0x2580},
      {TCodePage::cp850, 0xD5, 0x0131},   {TCodePage::cp858, 0xD5, 0x20AC},
      {TCodePage::cp858, 0x82, 0x00E9},   {TCodePage::cp858, 0x96, 0x00FB},
      {TCodePage::cp1252, 0x80, 0x20AC},
      {TCodePage::cp1252, 0x81, 0x0081},  {TCodePage::cp1252, 0x9F, 0x0178},
      {TCodePage::cp1252, 0xC4, 0x00C4},  {TCodePage::cp1252, 0xFF, 0x00FF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CodePageChar(c.page, c.byte), c.expected) << int(c.page) << " " << int(c.byte);
}

// Every byte of every page converts to one character and back to itself.
TEST(CodePage, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (TCodePage page :
       {TCodePage::cp437, TCodePage::cp850, TCodePage::cp858, TCodePage::cp1252}) {
    QString text = FromCodePage(page, all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(ToCodePage(page, text), all) << int(page);
  }
}

TEST(CodePage, MissingCharactersBecomeTheReplacement) {
  EXPECT_EQ(ToWindows1252(QString::fromUtf8("a\u2500b")), "a?b");
  // The emoji is two UTF-16 units but must give a single underscore.
  EXPECT_EQ(ToWindows1252(QString::fromUtf8("x\U0001F600y"), '_'), "x_y");
  EXPECT_EQ(ToWindows1252(QString::fromUtf8("\u20ac")), "\x80");
  EXPECT_FALSE(CodePageHas(TCodePage::cp1252, 0x2500));
  EXPECT_TRUE(CodePageHas(TCodePage::cp437, 0x2500));
}

}  // namespace
}  // namespace vantrel
