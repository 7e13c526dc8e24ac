// Date, time and number texts whose layout comes from the caller: the
// delimited-text import and export of tables, and any date-time text of the
// system (log-file names, activity logs) through FormatDateTimeText.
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
//
// The readers raise classlib::EConvertError with the canonical messages
// ("'%s' is not a valid date", "... time", "... date and time"); the buffer
// operations never raise and answer false instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "classlib/format_settings.h"
#include "engine/lib/date_time.h"
#include "engine/lib/numbers.h"

namespace kormel {

// Raises EConvertError for a value outside the years 1 to 9999.
std::string FormatDateTimeText(std::string_view format, TDateTime value,
                               const classlib::TFormatSettings& settings = classlib::FormatSettings());
std::string FormatDateTimeText(std::string_view format, const TTimeStamp& stamp,
                               const classlib::TFormatSettings& settings = classlib::FormatSettings());

// The year of today's local date.
int CurrentYear();

// The date format gives the order of day, month and year by its letters D,
// M and Y and the separator by its first other non-blank character; a year of
// at most two digits falls into CurrentYear() - 50 .. CurrentYear() + 49.
TDateTime TextToDateWithFormat(std::string_view text, std::string_view dateFormat);
TDateTime TextToDateWithFormat(std::string_view text, std::string_view dateFormat, int currentYear);
// The time format gives the slots H, M, S and Z and the separator ("." also
// cuts); "am"/"pm" in it marks the 12-hour form, where a text without a
// marker is AM. Every slot must find its piece.
TDateTime TextToTimeWithFormat(std::string_view text, std::string_view timeFormat);
// The date and the time are cut at the text's first blank.
TDateTime TextToTimestampWithFormat(std::string_view text, std::string_view dateFormat,
                                    std::string_view timeFormat);

// The decimal character stands for the user's own decimal separator.
long double TextToFloatWithDecimal(std::string_view text, char decimal);
TCurrency TextToCurrencyWithDecimal(std::string_view text, char decimal);
std::string FloatToTextWithDecimal(char decimal, long double value);
std::string CurrencyToTextWithDecimal(char decimal, TCurrency value);

// In-place conversions in one value buffer of at least 256 bytes: the
// NUL-terminated text (at most 255 characters are read or written) and the
// stored value share it. Date-time types: dtDate, dtTime, dtTimestamp;
// number types: dtFloat (64-bit float) and dtBCD (the 34-byte record with the
// field's decimal places). Any other type leaves the buffer alone and
// answers true. A failed read stores date-time 0 (or 0 for numbers) and a
// failed write leaves an empty text; both answer false.
bool TextToDateTimeValue(uint8_t* buffer, int dataType, std::string_view dateFormat,
                         std::string_view timeFormat);
bool DateTimeValueToText(uint8_t* buffer, int dataType, std::string_view dateFormat,
                         std::string_view timeFormat);
bool TextToNumberValue(uint8_t* buffer, int dataType, uint8_t places, char decimal);
bool NumberValueToText(uint8_t* buffer, int dataType, char decimal);

}  // namespace kormel
