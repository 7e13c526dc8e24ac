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
