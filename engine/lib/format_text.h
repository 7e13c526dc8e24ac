// Date, time and number texts whose layout comes from the caller: the
// delimited-text import and export of tables.
//
// FormatDateTimeText (classlib/format_date_time.h) writes the export texts.
//
// The readers raise classlib::EConvertError with the canonical messages
// ("'%s' is not a valid date", "... time", "... date and time"); the buffer
// operations never raise and answer false instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "classlib/format_date_time.h"
#include "classlib/format_settings.h"
#include "engine/lib/date_time.h"
#include "engine/lib/numbers.h"

namespace kormel {

using classlib::FormatDateTimeText;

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
