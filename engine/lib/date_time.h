// The engine's view of the date-time value: the shared value and timestamp
// form (classlib/date_time.h) under the engine's names, and the date parts
// and millisecond splitting of the expression language.
//
// Stored forms, all derived through TTimeStamp:
//   Date        the 32-bit day number (1 = 1 January of year 1)
//   Time        the 32-bit milliseconds since midnight (0 .. 86,399,999)
//   Timestamp   a 64-bit float: day number * 86,400,000 + milliseconds
#pragma once

#include <cstdint>

#include "classlib/date_time.h"

namespace kormel {

using classlib::ComposeDateTime;
using classlib::DateTimeToTimeStamp;
using classlib::DayNumberOf;
using classlib::DayOfWeekSundayFirst;
using classlib::DaysInMonth;
using classlib::DecodeDate;
using classlib::DecodeDayNumber;
using classlib::DecodeTime;
using classlib::IsLeapYear;
using classlib::kDateDelta;
using classlib::kMaxDayNumber;
using classlib::kMSecsPerDay;
using classlib::Now;
using classlib::SplitMSecsOfDay;
using classlib::TDateParts;
using classlib::TDateTime;
using classlib::TimeStampToDateTime;
using classlib::TryDateTimeToTimeStamp;
using classlib::TryEncodeDate;
using classlib::TryEncodeDayNumber;
using classlib::TryEncodeTime;
using classlib::TTimeParts;
using classlib::TTimeStamp;

// Date parts of the expression language (whole numbers).
int DayOfWeekMondayFirst(TDateTime value);  // 1 = Monday .. 7 = Sunday
int DayOfYearOf(TDateTime value);           // 1 = 1 January
// The Monday of the week that holds 4 January of the year.
TDateTime FirstWeekStart(int year);
// The ISO 8601 week number: week 1 holds 4 January.
int WeekOfYearOf(TDateTime value);

// A signed millisecond count split into 365-day years, days, hours, minutes,
// seconds and milliseconds, each division truncating toward zero.
int64_t YearsFromMSecs(int64_t msecs);
int64_t DaysFromMSecs(int64_t msecs);
int64_t HoursFromMSecs(int64_t msecs);
int64_t MinutesFromMSecs(int64_t msecs);
int64_t SecondsFromMSecs(int64_t msecs);
int64_t MSecsFromMSecs(int64_t msecs);

}  // namespace kormel
