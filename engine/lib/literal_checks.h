// Whether a literal text is valid for a data type. None of these raises.
//
// The locale tests read the user's forms from the process-wide format
// settings: the date as numbers in the order of ShortDateFormat, separated by
// DateSeparator (a missing year is this year, a year of at most two digits
// is windowed by TwoDigitYearCenturyWindow); the time as
// hour TimeSeparator minute [TimeSeparator second [. milliseconds]] with the
// AM and PM strings (or "AM"/"PM") before or after it; the date and time as a
// date, a time, or a date, blanks and a time. They serve the upgrade of older
// tables, whose field definitions held these texts in the user's forms.
#pragma once

#include <string_view>

#include "engine/lib/date_time.h"

namespace kormel {

bool IsValidWordText(std::string_view text);
bool IsValidSmallIntText(std::string_view text);
bool IsValidIntegerText(std::string_view text);
bool IsValidLargeIntText(std::string_view text);
bool IsValidBooleanText(std::string_view text);
bool IsValidFloatText(std::string_view text);
bool IsValidCurrencyText(std::string_view text);
bool IsValidDateText(std::string_view text);
bool IsValidTimeText(std::string_view text);
bool IsValidTimestampText(std::string_view text);
bool IsValidLocaleDateText(std::string_view text);
bool IsValidLocaleTimeText(std::string_view text);
bool IsValidLocaleDateTimeText(std::string_view text);

// The user's-form readers behind the locale tests.
bool TryLocaleTextToDate(std::string_view text, TDateTime& value);
bool TryLocaleTextToTime(std::string_view text, TDateTime& value);
bool TryLocaleTextToDateTime(std::string_view text, TDateTime& value);

}  // namespace kormel
