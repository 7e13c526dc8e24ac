/*
 * Checks the literal tests at the edges of each type's range, then the readers of the user's date
 * and time forms. Most cases need only the yes or no answer; the last one decodes the value to
 * prove that the parts landed in the right places.
 */
#include "engine/lib/literal_checks.h"

#include <gtest/gtest.h>

namespace kormel {
namespace {

TEST(LiteralChecks, IntegerRanges) {
  // Each boundary is paired with its neighbour: 65535 fits a word and 65536 does not, while 32768
  // fits a word but no longer a smallint.
  struct Case {
    const char* text;
    bool word, smallint, integer, largeint;
  } cases[] = {
      {"65535", true, false, true, true},   {"65536", false, false, true, true},
      {"-1", false, true, true, true},      {"1.5", false, false, false, false},
      {"-32768", false, true, true, true},  {"32768", true, false, true, true},
      {"2147483648", false, false, false, true},
      {"9223372036854775808", false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidWordText(c.text), c.word) << c.text;
    EXPECT_EQ(IsValidSmallIntText(c.text), c.smallint) << c.text;
    EXPECT_EQ(IsValidIntegerText(c.text), c.integer) << c.text;
    EXPECT_EQ(IsValidLargeIntText(c.text), c.largeint) << c.text;
  }
}

TEST(LiteralChecks, OtherTypesNeverRaise) {
  EXPECT_TRUE(IsValidBooleanText("false"));
  EXPECT_FALSE(IsValidBooleanText("yes"));
  EXPECT_TRUE(IsValidFloatText("1E300"));
  EXPECT_FALSE(IsValidFloatText("1E5000"));
  EXPECT_TRUE(IsValidCurrencyText("922337203685477.5807"));
  // Valid as a float, yet far beyond the currency range, whose upper end is tested just above.
  EXPECT_FALSE(IsValidCurrencyText("1E300"));
  EXPECT_TRUE(IsValidDateText("2024-2-29"));
  EXPECT_FALSE(IsValidDateText("2023-2-29"));
  EXPECT_TRUE(IsValidTimeText("12:00 AM"));
  EXPECT_FALSE(IsValidTimeText("24:00"));
  EXPECT_TRUE(IsValidTimestampText("2024-03-07 10:30"));
  // The leading blank alone makes this one invalid.
  EXPECT_FALSE(IsValidTimestampText(" 2024-03-07"));
}

TEST(LiteralChecks, UserForms) {
  // The fixed defaults: M/d/yyyy and h:mm:ss AMPM.
  EXPECT_TRUE(IsValidLocaleDateText("3/7/2024"));
  EXPECT_TRUE(IsValidLocaleDateText("12/31/99"));
  EXPECT_FALSE(IsValidLocaleDateText("2024-03-07"));
  // The month comes first in this format, so 31 is taken as a month and refused.
  EXPECT_FALSE(IsValidLocaleDateText("31/12/2024"));
  EXPECT_FALSE(IsValidLocaleDateText("3/7/2024x"));
  EXPECT_TRUE(IsValidLocaleTimeText("1:05:09 PM"));
  EXPECT_TRUE(IsValidLocaleTimeText("13:05"));
  // An hour above 12 cannot carry a marker, though 13:05 without one is valid.
  EXPECT_FALSE(IsValidLocaleTimeText("13:05 PM"));
  EXPECT_FALSE(IsValidLocaleTimeText("1:05:09 XM"));
  EXPECT_TRUE(IsValidLocaleDateTimeText("3/7/2024 1:05:09 PM"));
  EXPECT_TRUE(IsValidLocaleDateTimeText("3/7/2024"));
  EXPECT_TRUE(IsValidLocaleDateTimeText("1:05 AM"));
  // The date part is good, so this shows that a bad time spoils the whole text.
  EXPECT_FALSE(IsValidLocaleDateTimeText("3/7/2024 25:00"));

  TDateTime v = 0;
  ASSERT_TRUE(TryLocaleTextToDateTime("3/7/2024 1:05:09 PM", v));
  const TDateParts d = DecodeDate(v);
  const TTimeParts t = DecodeTime(v);
  // Packs the parts into one number for a single comparison: 2024 * 10000 + 3 * 100 + 7 is
  // 20240307.
  EXPECT_EQ(d.Year * 10000 + d.Month * 100 + d.Day, 20240307);
  EXPECT_EQ(t.Hour * 10000 + t.Minute * 100 + t.Second, 130509);
}

}  // namespace
}  // namespace kormel
