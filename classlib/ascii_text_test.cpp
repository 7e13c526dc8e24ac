/*
 * Checks that case folding stops at the ASCII letters and that prefix matching respects the start
 * position and the end of the text.
 */
#include "classlib/ascii_text.h"

#include <gtest/gtest.h>

namespace classlib {
namespace {

TEST(AsciiText, OnlyAsciiLettersFold) {
  EXPECT_EQ(AsciiUpper('a'), 'A');
  EXPECT_EQ(AsciiUpper('z'), 'Z');
  EXPECT_EQ(AsciiUpper('A'), 'A');
  // '{' is the byte right after 'z', so it would expose a range one too wide.
  EXPECT_EQ(AsciiUpper('{'), '{');
  EXPECT_EQ(AsciiUpper('\xE9'), '\xE9');  // e acute keeps its case
  EXPECT_TRUE(SameAsciiText("Current_Date", "CURRENT_DATE"));
  EXPECT_FALSE(SameAsciiText("\xE9t\xE9", "\xC9T\xC9"));
  EXPECT_FALSE(SameAsciiText("TRUE", "TRUE "));
}

TEST(AsciiText, StartsWithFromAPosition) {
  struct Case {
    std::string_view text;
    size_t pos;
    std::string_view word;
    bool starts;
  };
  // Position 4 is the end of "ampm": nothing is left there, so the empty word matches and "a" does
  // not.
  const Case cases[] = {
      {"hh:nn AM/PM", 6, "am/pm", true}, {"hh:nn am/p", 6, "am/pm", false},
      {"ampm", 0, "AMPM", true},         {"ampm", 4, "", true},
      {"ampm", 4, "a", false},           {"xa/p", 1, "A/P", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StartsWithAsciiText(c.text, c.pos, c.word), c.starts) << c.text << " @" << c.pos;
}

}  // namespace
}  // namespace classlib
