// The date-time value shared by the engine and the application, its
// timestamp form and the calendar arithmetic under it.
//
// TDateTime is a 64-bit float whose whole part counts days from 30 December
// 1899 (0; negative before it) and whose fraction is the part of the day,
// counted forward from midnight for negative days too: -1.25 is 29 December
// 1899 at 06:00.
//
// Stored forms, all derived through TTimeStamp:
//   day number  1 = 1 January of year 1; 30 December 1899 = 693,594 (kDateDelta)
//   Date        the 32-bit day number
//   Time        the 32-bit milliseconds since midnight (0 .. 86,399,999)
//   Timestamp   a 64-bit float: day number * 86,400,000 + milliseconds
//
// Conversion to a TTimeStamp rounds the value to the nearest whole
// millisecond, so splitting a value into calendar parts never yields 1000 ms
// or 24:00. Valid day numbers cover the years 1 to 9999 (1 .. kMaxDayNumber).
#pragma once

#include <cstdint>

namespace classlib {

using TDateTime = double;

inline constexpr int32_t kDateDelta = 693594;
inline constexpr int32_t kMSecsPerDay = 86400000;
inline constexpr int32_t kMaxDayNumber = 3652059;  // 31 December 9999

struct TTimeStamp {
  int32_t Date = kDateDelta;  // day number
  int32_t Time = 0;           // milliseconds since midnight
};

struct TDateParts {
  int Year = 0, Month = 0, Day = 0;
};
struct TTimeParts {
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

bool IsLeapYear(int year);
// 28..31; 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

// Day number of any proleptic Gregorian date, unchecked (any year).
int64_t DayNumberOf(int64_t year, int month, int day);

// Calendar date <-> day number. TryEncodeDayNumber refuses any year outside
// 1..9999, month outside 1..12 or day outside the month.
bool TryEncodeDayNumber(int year, int month, int day, int32_t& dayNumber);
// Any day number is split by the proleptic Gregorian calendar.
TDateParts DecodeDayNumber(int32_t dayNumber);

// Date-time <-> timestamp, by the rules above. A value whose day number does
// not fit 32 bits (or that is not a number) is refused by the Try form.
bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& stamp);
TTimeStamp DateTimeToTimeStamp(TDateTime value);  // raises EConvertError
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);

// Calendar parts <-> date-time. The encoders refuse what TryEncodeDayNumber
// refuses and a time outside 0:00:00.000 .. 23:59:59.999.
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value);
// Split through the timestamp, so the time parts are rounded to milliseconds.
TDateParts DecodeDate(TDateTime value);
TTimeParts DecodeTime(TDateTime value);
TTimeParts SplitMSecsOfDay(int32_t msecs);

// The value of a date (whole days) at a time of day (fraction 0 .. <1):
// for dates before 30 December 1899 the fraction is subtracted, so that the
// result still reads as that date at that time.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// 1 = Sunday .. 7 = Saturday (the platform's day of week).
int DayOfWeekSundayFirst(TDateTime value);

// Today's local date and time.
TDateTime Now();

}  // namespace classlib
