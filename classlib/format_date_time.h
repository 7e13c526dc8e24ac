// Date-time texts by a format: the one formatter of the system's date and
// time texts (import and export, log-file names, activity logs).
//
// Format language of FormatDateTimeText (letters in either case):
//   d dd          day, without / with a leading zero
//   ddd dddd      short / long day name
//   ddddd dddddd  the short / long date format
//   m mm          month; minutes when right after an hour specifier
//   mmm mmmm      short / long month name
//   yy yyyy       two-digit / four-digit year
//   h hh          hour; 12-hour form when an am/pm specifier follows before
//                 the next hour specifier (outside quotes)
//   n nn s ss     minutes, seconds
//   z zzz         milliseconds, without / with leading zeros
//   t tt          the short / long time format
//   c             the short date format, and the long time format when the
//                 time is not midnight
//   am/pm a/p     "am"/"pm" or "a"/"p", in the format's own case
//   ampm          the AM and PM strings of the settings
//   / :           the date and time separators of the settings
//   '...' "..."   copied as they stand; any other character is copied
#pragma once

#include <string>
#include <string_view>

#include "classlib/date_time.h"
#include "classlib/format_settings.h"

namespace classlib {

// Raises EConvertError for a value outside the years 1 to 9999.
std::string FormatDateTimeText(std::string_view format, TDateTime value,
                               const TFormatSettings& settings = FormatSettings());
std::string FormatDateTimeText(std::string_view format, const TTimeStamp& stamp,
                               const TFormatSettings& settings = FormatSettings());

}  // namespace classlib
