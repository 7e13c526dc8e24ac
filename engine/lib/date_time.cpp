#include "engine/lib/date_time.h"

namespace kormel {

int DayOfWeekMondayFirst(TDateTime value) { return (DayOfWeekSundayFirst(value) + 5) % 7 + 1; }

int DayOfYearOf(TDateTime value) {
  const int32_t day = DateTimeToTimeStamp(value).Date;
  const TDateParts parts = DecodeDayNumber(day);
  return static_cast<int>(day - DayNumberOf(parts.Year, 1, 1) + 1);
}

namespace {

// Day number of the Monday of the week holding 4 January; any year.
int64_t FirstWeekStartDay(int year) {
  int64_t day = DayNumberOf(year, 1, 1);
  // Day 1 was a Monday: Monday is day % 7 == 1.
  while (((day % 7) + 7) % 7 != 1) ++day;
  if (day > DayNumberOf(year, 1, 4)) day -= 7;
  return day;
}

}  // namespace

TDateTime FirstWeekStart(int year) {
  return static_cast<double>(FirstWeekStartDay(year) - kDateDelta);
}

int WeekOfYearOf(TDateTime value) {
  const int64_t day = DateTimeToTimeStamp(value).Date;
  const int year = DecodeDayNumber(static_cast<int32_t>(day)).Year;
  int64_t e;
  if (day >= FirstWeekStartDay(year + 1))
    e = day - FirstWeekStartDay(year + 1) + 1;
  else if (day >= FirstWeekStartDay(year))
    e = day - FirstWeekStartDay(year) + 1;
  else
    e = day - FirstWeekStartDay(year - 1) + 1;
  return static_cast<int>(e / 7 + (e % 7 != 0 ? 1 : 0));
}

namespace {
constexpr int64_t kMSecsPerYear = 31536000000;
constexpr int64_t kMSecsPerHour = 3600000;
}  // namespace

int64_t YearsFromMSecs(int64_t m) { return m / kMSecsPerYear; }
int64_t DaysFromMSecs(int64_t m) { return m % kMSecsPerYear / kMSecsPerDay; }
int64_t HoursFromMSecs(int64_t m) { return m % kMSecsPerYear % kMSecsPerDay / kMSecsPerHour; }
int64_t MinutesFromMSecs(int64_t m) { return m % kMSecsPerHour / 60000; }
int64_t SecondsFromMSecs(int64_t m) { return m % 60000 / 1000; }
int64_t MSecsFromMSecs(int64_t m) { return m % 1000; }

}  // namespace kormel
