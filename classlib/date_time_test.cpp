/*
 * Checks day numbers at the ends of the valid range and around leap days, then the split of
 * date-times that are negative or round up to midnight.
 */
#include "classlib/date_time.h"

#include <gtest/gtest.h>

#include "classlib/testing/conversion_testing.h"

namespace classlib {
namespace {

using testing::DateOf;

TEST(DateTime, DayNumbersAndStoredForms) {
  int32_t day = 0;
  ASSERT_TRUE(TryEncodeDayNumber(1, 1, 1, day));
  EXPECT_EQ(day, 1);
  ASSERT_TRUE(TryEncodeDayNumber(1899, 12, 30, day));
  EXPECT_EQ(day, kDateDelta);
  ASSERT_TRUE(TryEncodeDayNumber(9999, 12, 31, day));
  EXPECT_EQ(day, kMaxDayNumber);
  EXPECT_FALSE(TryEncodeDayNumber(2023, 2, 29, day));
  EXPECT_TRUE(TryEncodeDayNumber(2000, 2, 29, day));
  EXPECT_FALSE(TryEncodeDayNumber(1900, 2, 29, day));
  // Includes both sides of the end of February in year 1 (59 and 60) and 29 February 2000
  // (730179).
  for (int32_t n : {1, 59, 60, 693594, 730179, kMaxDayNumber}) {
    const TDateParts p = DecodeDayNumber(n);
    ASSERT_TRUE(TryEncodeDayNumber(p.Year, p.Month, p.Day, day));
    EXPECT_EQ(day, n);
  }

  // Negative values count the fraction forward from midnight.
  TTimeStamp s = DateTimeToTimeStamp(-1.25);
  EXPECT_EQ(s.Date, kDateDelta - 1);
  EXPECT_EQ(s.Time, 6 * 3600000);
  EXPECT_EQ(TimeStampToDateTime(s), -1.25);
  // The value is under 0.01 ms short of midnight, so the carry must reach the date.
  s = DateTimeToTimeStamp(0.9999999999);  // rounds up to the next midnight
  EXPECT_EQ(s.Date, kDateDelta + 1);
  EXPECT_EQ(s.Time, 0);
  // Subtracting half a day from a negative whole date means noon of that same date, not of the day
  // before.
  EXPECT_EQ(DateTimeToTimeStamp(DateOf(1800, 1, 1) - 0.5).Time, 43200000);
  EXPECT_EQ(DecodeDate(ComposeDateTime(DateOf(1800, 1, 1), 0.25)).Day, 1);
}

}  // namespace
}  // namespace classlib
