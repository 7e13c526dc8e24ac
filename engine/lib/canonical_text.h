// The engine's fixed, locale-independent texts of dates, times, timestamps,
// booleans and numbers: SQL and filter literals, the default, minimum and
// maximum texts of field definitions, and the conversions between a text
// value and a typed value.
//
//   date       yyyy-mm-dd (year at least four digits)
//   time       hh:mm[:ss[.z]] in 24-hour form, or the same with " AM"/" PM";
//              the digits after "." are a whole number of milliseconds
//              (5 ms is ".5", 50 ms ".50")
//   timestamp  date, one blank, time
//   boolean    True / False
//   numbers    "." as the decimal point (see float_text.h)
//
// Every reader raises classlib::EConvertError with one of the messages below
// and never an engine error. %s is the text as passed in; for numbers, the
// text after "." became the user's decimal separator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "classlib/value_texts.h"
#include "engine/lib/data_types.h"
#include "engine/lib/date_time.h"

namespace kormel {

using classlib::kInvalidBooleanMessage;
using classlib::kInvalidDateMessage;
using classlib::kInvalidDateTimeMessage;
using classlib::kInvalidFloatMessage;
using classlib::kInvalidTimeMessage;
inline constexpr const char* kInvalidIntegerMessage = "''%s'' is not a valid integer value";

// Formats the template's one %s with the text and throws EConvertError.
using classlib::RaiseConversionError;

// Integers: optional leading blanks (code 32), an optional sign, then decimal
// digits or, after "$", "x", "X", "0x" or "0X", hexadecimal digits taken as
// the bit pattern (at most 8 for 32 bits, 16 for 64 bits). Nothing may
// follow; a decimal value must fit the signed range. Failure raises
// kInvalidIntegerMessage.
bool TryTextToInt(std::string_view text, int32_t& value);
bool TryTextToInt64(std::string_view text, int64_t& value);
int32_t TextToInt(std::string_view text);
int64_t TextToInt64(std::string_view text);
std::string IntToText(int32_t value);

std::string DateToCanonicalText(TDateTime value);
// MilitaryTime false writes the 12-hour form with " AM"/" PM". Seconds are
// written when they or the milliseconds are not 0, so every millisecond
// value survives a round trip through its text.
std::string TimeToCanonicalText(bool militaryTime, TDateTime value);
std::string TimestampToCanonicalText(bool militaryTime, TDateTime value);

TDateTime CanonicalTextToDate(std::string_view text);       // whole days
TDateTime CanonicalTextToTime(std::string_view text);       // fraction only
TDateTime CanonicalTextToTimestamp(std::string_view text);  // a blank separates date and time

std::string BooleanToText(bool value);
bool TextToBoolean(std::string_view text);  // TRUE / FALSE in any case, untrimmed

// The general 15-digit form with "." as the decimal point; the reader takes
// "." or the user's own decimal separator.
std::string FloatToCanonicalText(long double value);
long double CanonicalTextToFloat(std::string_view text);

// Currency values are the decimal value times 10,000.
std::string CurrencyToCanonicalText(int64_t value);
int64_t CanonicalTextToCurrency(std::string_view text);  // rounds a tie to even

// Reads the NUL-terminated text at the start of buffer (at most 255
// characters are looked at) and writes the stored form over it for data type
// 2 (Date: int32 day number), 10 (Time: int32 milliseconds) or 11 (Timestamp:
// 64-bit float), all little-endian. A bad text stores the form of date-time 0
// and answers false; other types leave the buffer alone and answer true. The
// buffer must hold at least 8 bytes and the text's terminator.
bool CanonicalTextToDateTimeValue(uint8_t* buffer, int dataType);

// Little-endian stored forms of the date-time types (dtDate, dtTime,
// dtTimestamp); other types write nothing.
void StoreDateTimeValue(uint8_t* buffer, int dataType, const TTimeStamp& stamp);

}  // namespace kormel
