/*
 * Converts between calendar parts, 32-bit day numbers and floating-point date-times. Encoding
 * checks the parts and counts days with DaysFromCivil; decoding a date-time first makes a
 * TTimeStamp, then splits its day number or its milliseconds. Both halves come from one rounded
 * total, so a time that rounds up to midnight moves the date too.
 */
#include "classlib/date_time.h"

#include <cmath>
#include <ctime>
#include <sys/time.h>

#include "classlib/exceptions.h"

namespace classlib {

namespace {

// Days from 1 March of year 0 based arithmetic (proleptic Gregorian), shifted
// so that 1 January of year 1 is day 1.
constexpr int64_t kCivilShift = 719163;  // day number of 1 January 1970

// Years are counted from March, so the leap day comes last and January and February belong to the
// year before.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  // Integer division truncates toward zero; taking off 399 first rounds negative years down, so
  // year -1 gives era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days before the month, with March as 0: 1 April gives (153 + 2) / 5 = 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

int64_t DayNumberOf(int64_t year, int month, int day) {
  return DaysFromCivil(year, month, day) + kCivilShift;
}

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDayNumber(int year, int month, int day, int32_t& dayNumber) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  dayNumber = static_cast<int32_t>(DaysFromCivil(year, month, day) + kCivilShift);
  return true;
}

TDateParts DecodeDayNumber(int32_t dayNumber) {
  int64_t z = static_cast<int64_t>(dayNumber) - kCivilShift + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term keeps the era's final day,
  // 146096, in year 399 instead of 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  TDateParts parts;
  parts.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  parts.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  parts.Year = static_cast<int>(yoe + era * 400 + (parts.Month <= 2));
  return parts;
}

bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& stamp) {
  if (!std::isfinite(value)) return false;
  // Rounds the magnitude, as the fraction counts forward for negative values too: -1.25 gives
  // 108,000,000 ms, which is one day back and 21,600,000 ms (06:00).
  const double ms = std::round(std::fabs(value) * kMSecsPerDay);
  // Keep the day count well inside 32 bits before converting to integers.
  if (ms > 2.0e9 * static_cast<double>(kMSecsPerDay)) return false;
  const int64_t total = static_cast<int64_t>(ms);
  const int64_t days = total / kMSecsPerDay;
  const int64_t day = value < 0 ? kDateDelta - days : kDateDelta + days;
  if (day < INT32_MIN || day > INT32_MAX) return false;
  stamp.Date = static_cast<int32_t>(day);
  stamp.Time = static_cast<int32_t>(total % kMSecsPerDay);
  return true;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  TTimeStamp stamp;
  if (!TryDateTimeToTimeStamp(value, stamp))
    throw EConvertError("Invalid date-time value");
  return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  const double days = static_cast<double>(stamp.Date) - kDateDelta;
  const double fraction = static_cast<double>(stamp.Time) / kMSecsPerDay;
  // Mirrors the split above: one day before the base date at 06:00 gives -1 - 0.25 = -1.25.
  return days < 0 ? days - fraction : days + fraction;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
  int32_t dayNumber;
  if (!TryEncodeDayNumber(year, month, day, dayNumber)) return false;
  value = static_cast<double>(dayNumber) - kDateDelta;
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      msec < 0 || msec > 999)
    return false;
  // The largest accepted time is 86,399,999 ms, so the sum fits an int and the fraction stays
  // below 1.
  value = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / kMSecsPerDay;
  return true;
}

TDateParts DecodeDate(TDateTime value) {
  return DecodeDayNumber(DateTimeToTimeStamp(value).Date);
}

TTimeParts SplitMSecsOfDay(int32_t msecs) {
  TTimeParts parts;
  parts.MSec = msecs % 1000;
  msecs /= 1000;
  parts.Second = msecs % 60;
  msecs /= 60;
  parts.Minute = msecs % 60;
  parts.Hour = msecs / 60;
  return parts;
}

TTimeParts DecodeTime(TDateTime value) { return SplitMSecsOfDay(DateTimeToTimeStamp(value).Time); }

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  // With -2 and 0.25 this gives -2.25; adding would give -1.75, which reads as the following day
  // at 18:00.
  return date < 0 ? date - time : date + time;
}

int DayOfWeekSundayFirst(TDateTime value) {
  // Day 1 (1 January of year 1) was a Monday.
  const int64_t day = DateTimeToTimeStamp(value).Date;
  // The remainder is negative for days before day 0: day -1 gives -1, then 6, and returns 7
  // (Saturday).
  int64_t r = day % 7;
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

TDateTime Now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm local{};
  const std::time_t seconds = tv.tv_sec;
  localtime_r(&seconds, &local);
  TDateTime date = 0, time = 0;
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
  // A leap second is held at 59, since TryEncodeTime would refuse 60 and leave the time at
  // midnight.
  TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                static_cast<int>(tv.tv_usec / 1000), time);
  return date + time;
}

}  // namespace classlib
