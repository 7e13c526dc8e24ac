#include "engine/lib/date_time.h"

#include <gtest/gtest.h>

#include "classlib/testing/conversion_testing.h"

namespace kormel {
namespace {

using classlib::testing::DateOf;

TEST(DateTime, DateParts) {
  EXPECT_EQ(DayOfWeekMondayFirst(DateOf(2024, 3, 10)), 7);  // a Sunday
  EXPECT_EQ(DayOfWeekMondayFirst(DateOf(2024, 3, 11)), 1);
  EXPECT_EQ(DayOfWeekMondayFirst(DateOf(1, 1, 1)), 1);
  EXPECT_EQ(DayOfYearOf(DateOf(2024, 12, 31)), 366);
  EXPECT_EQ(DayOfYearOf(DateOf(2023, 12, 31)), 365);
  EXPECT_EQ(DayOfYearOf(DateOf(2024, 3, 1) + 0.75), 61);
  EXPECT_EQ(FirstWeekStart(2021), DateOf(2021, 1, 4));
  EXPECT_EQ(FirstWeekStart(2020), DateOf(2019, 12, 30));

  struct Case {
    int y, m, d, week;
  } weeks[] = {
      {2021, 1, 1, 53}, {2024, 12, 31, 1}, {2020, 12, 31, 53}, {2019, 12, 30, 1},
      {2016, 1, 3, 53}, {2024, 3, 7, 10},  {2000, 1, 1, 52},   {2009, 12, 31, 53},
  };
  for (const Case& c : weeks) EXPECT_EQ(WeekOfYearOf(DateOf(c.y, c.m, c.d)), c.week) << c.y;
  for (int year = 1990; year <= 2040; ++year) {
    EXPECT_EQ(WeekOfYearOf(DateOf(year, 1, 4)), 1) << year;
    const int last = WeekOfYearOf(DateOf(year, 12, 28));
    EXPECT_TRUE(last == 52 || last == 53) << year;
  }
}

TEST(DateTime, DatePartsAcrossLeapYearsAndBeforeDayZero) {
  // Dates before 30 December 1899 are negative values whose fraction counts
  // forward from midnight: a late hour must not move the date back a day.
  struct Case {
    int y, m, d, h;
    int weekday, dayOfYear, week;
  } cases[] = {
      {1800, 1, 1, 23, 3, 1, 1},     {1800, 3, 1, 18, 6, 60, 9},   {1900, 3, 1, 0, 4, 60, 9},
      {2000, 2, 29, 12, 2, 60, 9},   {2000, 3, 1, 0, 3, 61, 9},    {2100, 12, 31, 6, 5, 365, 52},
      {1899, 12, 30, 0, 6, 364, 52}, {1899, 12, 29, 21, 5, 363, 52}, {1600, 12, 31, 23, 7, 366, 52},
  };
  for (const Case& c : cases) {
    const TDateTime value = classlib::testing::At(c.y, c.m, c.d, c.h);
    EXPECT_EQ(DayOfWeekMondayFirst(value), c.weekday) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(DayOfYearOf(value), c.dayOfYear) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(WeekOfYearOf(value), c.week) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(DateTime, SplitsMillisecondCounts) {
  const int64_t m = 31535999999;
  EXPECT_EQ(YearsFromMSecs(m), 0);
  EXPECT_EQ(DaysFromMSecs(m), 364);
  EXPECT_EQ(HoursFromMSecs(m), 23);
  EXPECT_EQ(MinutesFromMSecs(m), 59);
  EXPECT_EQ(SecondsFromMSecs(m), 59);
  EXPECT_EQ(MSecsFromMSecs(m), 999);
  EXPECT_EQ(MSecsFromMSecs(-1), -1);
  EXPECT_EQ(YearsFromMSecs(-31536000001), -1);
  EXPECT_EQ(MSecsFromMSecs(-31536000001), -1);
  EXPECT_EQ(HoursFromMSecs(-7200000), -2);
}

}  // namespace
}  // namespace kormel
