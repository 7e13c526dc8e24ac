// Texts of typed values under the process-wide format settings: what fields,
// parameters and variants show and read. Readers raise EConvertError naming
// the text; nothing here looks at the host's locale.
//
//   integers    optional blanks and sign, decimal digits, nothing else
//   floats      the number syntax of float_text.h with the settings' decimal
//               separator; written in the general 15-digit form
//   currency    the same syntax, rounded to four places; written with up to
//               four decimals
//   booleans    "True" / "False", read without regard to case
//   dates       the short date format's order of day, month and year with the
//               date separator; a year of one or two digits falls into the
//               window around the current year
//   times       hours, minutes, optional seconds and milliseconds separated
//               by the time separator, optionally followed by the AM or PM
//               string
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "classlib/currency.h"
#include "classlib/date_time.h"

namespace classlib {

bool TryStrToInt64(std::string_view text, int64_t& value);
int64_t StrToInt64(std::string_view text);
int32_t StrToInt(std::string_view text);  // also refuses values beyond 32 bits

double StrToFloat(std::string_view text);
std::string FloatToStr(double value);
TCurrency StrToCurr(std::string_view text);
std::string CurrToStr(TCurrency value);

bool StrToBool(std::string_view text);
std::string BoolToStr(bool value);

TDateTime StrToDate(std::string_view text);
TDateTime StrToTime(std::string_view text);
// A date, optionally followed by a blank and a time.
TDateTime StrToDateTime(std::string_view text);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
// The date, and the time when it is not midnight.
std::string DateTimeToStr(TDateTime value);

// The template with its one %s replaced by the text.
std::string FormatText(std::string_view messageTemplate, std::string_view text);
// Formats the template's one %s with the text and throws EConvertError.
[[noreturn]] void RaiseConversionError(const char* messageTemplate, std::string_view text);

// Equal without regard to ASCII case.
bool SameText(std::string_view a, std::string_view b);

inline constexpr const char* kInvalidIntegerText = "'%s' is not a valid integer value";
inline constexpr const char* kInvalidFloatMessage = "'%s' is not a valid floating point value";
inline constexpr const char* kInvalidBooleanMessage = "'%s' is not a valid boolean";
inline constexpr const char* kInvalidDateMessage = "'%s' is not a valid date";
inline constexpr const char* kInvalidTimeMessage = "'%s' is not a valid time";
inline constexpr const char* kInvalidDateTimeMessage = "'%s' is not a valid date and time";

}  // namespace classlib
