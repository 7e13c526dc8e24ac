/*
 * Checks the text helpers against fixed inputs and expected results, with most weight on the
 * edges: counts that are negative or too large, empty texts, and starts outside the text. Helpers
 * that write to a caller's buffer run on one filled with '#', either through RunInto or, for
 * replacement, on a buffer sized from StrReplacedLength, which ties the predicted length to what
 * StrReplaceAll really writes.
 */
#include "engine/lib/string_utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace kormel {
namespace {

TEST(TextHelpersTest, PartsAndPositions) {
  EXPECT_EQ(PadLeftText("7", 3, '0'), "007");
  EXPECT_EQ(PadLeftText("1234", 3, '0'), "1234");
  EXPECT_EQ(PadRightText("ab", 4, '.'), "ab..");
  EXPECT_EQ(RepeatText("ab", 3), "ababab");
  EXPECT_EQ(RepeatText("ab", -1), "");
  EXPECT_EQ(CopyLeftText("abc", 2), "ab");
  EXPECT_EQ(CopyLeftText("abc", 5), "abc");
  EXPECT_EQ(CopyTailText("abc", 5), "abc");
  EXPECT_EQ(CopyTailText("abc", 2), "bc");
  EXPECT_EQ(CopyTailText("abc", 0), "");
  EXPECT_EQ(CopyMidText("abcdef", 2, 3), "bcd");
  // The start is raised to 1 while the count stays 2.
  EXPECT_EQ(CopyMidText("abcdef", -4, 2), "ab");
  EXPECT_EQ(CopyMidText("abcdef", 5, 10), "ef");
  EXPECT_EQ(CopyMidText("abcdef", 9, 1), "");
  EXPECT_EQ(FindTextPos("b", "abcb"), 2);
  EXPECT_EQ(FindTextPos("B", "abcb"), 0);
  EXPECT_EQ(FindTextPos("", "abc"), 0);
  EXPECT_EQ(FindLastTextPos(".", "a.b.c"), 4);
  EXPECT_EQ(FindLastTextPos("x", "a.b.c"), 0);
  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");
  // Code 1 is below 33 and is trimmed like the tab and the space, but the inner space stays.
  EXPECT_EQ(TrimText("\t a b \x01"), "a b");
}

// Each NUL-terminated helper writes into a buffer padded with a guard byte
// pattern, so a write past the result shows.
std::string RunInto(void (*fn)(const char*, int32_t, char*), const char* source, int32_t count) {
  // The fill holds no zero byte, so the returned string ends at the NUL the helper wrote. Results
  // must stay under 64 characters.
  std::vector<char> dest(64, '#');
  fn(source, count, dest.data());
  return dest.data();
}

TEST(NulTextHelpersTest, CopiesAndTrims) {
  EXPECT_EQ(RunInto(StrLeft, "abcdef", 3), "abc");
  EXPECT_EQ(RunInto(StrLeft, "ab", 5), "ab");
  EXPECT_EQ(RunInto(StrLeft, "ab", -1), "");
  EXPECT_EQ(RunInto(StrRight, "abc", 5), "abc");
  EXPECT_EQ(RunInto(StrRight, "abcdef", 2), "ef");
  EXPECT_EQ(RunInto(StrRight, "abc", 0), "");
  EXPECT_EQ(RunInto(StrRepeat, "ab", 3), "ababab");
  EXPECT_EQ(RunInto(StrRepeat, "ab", 0), "");

  char text[] = "xxabcxx";
  TrimLeftChar(text, 'x');
  EXPECT_STREQ(text, "abcxx");
  TrimRightChar(text, 'x');
  EXPECT_STREQ(text, "abc");
  char both[] = "--a-b--";
  TrimChar(both, '-');
  EXPECT_STREQ(both, "a-b");
  // The right trim already empties the text, and the left trim must then stop at the NUL.
  char all[] = "----";
  TrimChar(all, '-');
  EXPECT_STREQ(all, "");
}

TEST(NulTextHelpersTest, SearchAndReplace) {
  EXPECT_EQ(StrPosition("cd", "abcdcd"), 3);
  EXPECT_EQ(StrPosition("", "abc"), 0);
  EXPECT_EQ(StrPosition("a", ""), 0);
  // Matches start at offsets 0 and 2, and the single 'a' left over is no match.
  EXPECT_EQ(StrOccurs("aa", "aaaaa"), 2);
  EXPECT_EQ(StrOccurs("", "abc"), 0);

  struct Case {
    const char *old_text, *new_text, *text, *expected;
  };
  // The cases cover results that shrink, grow, vanish and stay the same. In the first, two matches
  // of "aa" become "bb" and the odd 'a' follows.
  for (const Case& c : {Case{"aa", "b", "aaaaa", "bba"}, Case{"a", "xyz", "banana", "bxyznxyznxyz"},
                        Case{"", "x", "abc", "abc"}, Case{"q", "x", "abc", "abc"},
                        Case{"abc", "", "abcabc", ""},
                        // Equal under an accent-blind locale, but not the same bytes.
                        Case{"\xE9", "e", "caf\xE9", "cafe"}}) {
    const int32_t length = StrReplacedLength(c.old_text, c.new_text, c.text);
    EXPECT_EQ(length, static_cast<int32_t>(std::string(c.expected).size())) << c.text;
    // Room for the text and its NUL, plus eight filler bytes.
    std::vector<char> dest(length + 1 + 8, '#');
    StrReplaceAll(c.old_text, c.new_text, c.text, dest.data());
    EXPECT_STREQ(dest.data(), c.expected);
    // The NUL sits at dest[length], so the byte after it must still be filler.
    EXPECT_EQ(dest[length + 1], '#');
  }
}

TEST(SqlTextTest, QuoteSQLString) {
  EXPECT_EQ(QuoteSQLString("O'Brien"), "'O''Brien'");
  EXPECT_EQ(QuoteSQLString("A\rB"), "'A'+#13+'B'");
  EXPECT_EQ(QuoteSQLString(""), "''");
  // The explicit size of 4 is needed because the text begins with a NUL. Codes 0 and 31 are joined
  // by number, while 127 and 233 stay inside the literal.
  EXPECT_EQ(QuoteSQLString(std::string("\0\x1F\x7F\xE9", 4)), "''+#0+''+#31+'\x7F\xE9'");
}

TEST(SqlTextTest, RemoveQuotes) {
  struct Case {
    char quote;
    const char *text, *expected;
  };
  // With quote 0 both kinds are reduced, yet a single quote next to a double quote is no pair and
  // stays.
  for (const Case& c : {Case{'\'', "''''", "''"}, Case{'\'', "O''Brien", "O'Brien"},
                        Case{'\'', "a\"\"b", "a\"\"b"}, Case{'"', "a\"\"b''", "a\"b''"},
                        Case{0, "a\"\"b''c", "a\"b'c"}, Case{0, "'\"", "'\""},
                        Case{'\'', "'''", "''"}, Case{'\'', "", ""}}) {
    EXPECT_EQ(RemoveQuotes(c.quote, c.text), c.expected) << c.text;
  }
}

TEST(CounterTest, NextCounterValueWraps) {
  EXPECT_EQ(NextCounterValue(INT32_MAX), 1);
  EXPECT_EQ(NextCounterValue(0), 1);
  // Only the largest value wraps; negative values just count up.
  EXPECT_EQ(NextCounterValue(-5), -4);
}

}  // namespace
}  // namespace kormel
