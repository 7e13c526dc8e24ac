/*
 * Reads integers, floats, currency, booleans, dates and times from text and writes them back. The
 * Try readers answer false on bad input; the StrTo functions turn a failure into an EConvertError
 * that quotes the caller's text as given, blanks included. Dates and times are split into digit
 * runs, which the encode functions then check as a calendar date or a clock time. Separators,
 * field order and AM/PM strings are looked up in FormatSettings() during the call, so a change
 * there affects the next reading.
 */
#include "classlib/value_texts.h"

#include <cctype>
#include <cmath>
#include <vector>

#include "classlib/exceptions.h"
#include "classlib/float_text.h"
#include "classlib/format_date_time.h"
#include "classlib/format_settings.h"

namespace classlib {

namespace {

// Strips blanks only, not tabs or line ends; the result points into the caller's buffer and must
// not outlive it.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Splits "12/31/2024" into its digit runs; false when anything but digits
// and the separator appears or a run is empty.
bool SplitNumbers(std::string_view text, char separator, std::vector<int>& parts) {
  parts.clear();
  int value = 0;
  int digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      // Nine digits at most keep the value at 999,999,999 or less, so the int cannot overflow.
      if (++digits > 9) return false;
      value = value * 10 + (c - '0');
    } else if (c == separator) {
      if (digits == 0) return false;
      parts.push_back(value);
      value = digits = 0;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  parts.push_back(value);
  return true;
}

bool TryStrToDate(std::string_view text, TDateTime& value) {
  const TFormatSettings& fs = FormatSettings();
  std::vector<int> parts;
  if (!SplitNumbers(Trimmed(text), fs.DateSeparator, parts) || parts.size() != 3) return false;
  // Order of day, month and year as the short date format names them.
  std::string order;
  // Only the first appearance of a letter counts: M/d/yyyy gives MDY and dd.mm.yyyy gives DMY. A
  // format lacking one of the three falls back to MDY.
  for (char c : fs.ShortDateFormat) {
    const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if ((u == 'D' || u == 'M' || u == 'Y') && order.find(u) == std::string::npos) order += u;
  }
  if (order.size() != 3) order = "MDY";
  int year = 0, month = 0, day = 0;
  for (int i = 0; i < 3; ++i) {
    if (order[i] == 'D') day = parts[i];
    if (order[i] == 'M') month = parts[i];
    if (order[i] == 'Y') year = parts[i];
  }
  if (year < 100) {
    // The window starts at the pivot. In 2024 with a window of 50 the pivot is 1974: 80 becomes
    // 1980 and stays, while 24 becomes 1924, lies before the pivot and moves on to 2024. A window
    // of 0 just takes the current century.
    const int current = DecodeDate(Now()).Year;
    const int pivot = current - fs.TwoDigitYearCenturyWindow;
    year += pivot / 100 * 100;
    if (fs.TwoDigitYearCenturyWindow > 0 && year < pivot) year += 100;
  }
  return TryEncodeDate(year, month, day, value);
}

bool TryStrToTime(std::string_view text, TDateTime& value) {
  const TFormatSettings& fs = FormatSettings();
  text = Trimmed(text);
  int pm = -1;
  // The configured strings are tried before the plain AM and PM. The text must be longer than the
  // marker, so a lone "PM" keeps its letters and is refused as a number.
  for (const auto& [marker, isPM] : {std::pair{fs.TimeAMString, 0}, std::pair{fs.TimePMString, 1},
                                     std::pair{std::string("AM"), 0}, std::pair{std::string("PM"), 1}}) {
    if (!marker.empty() && text.size() > marker.size() &&
        SameText(text.substr(text.size() - marker.size()), marker)) {
      pm = isPM;
      text = Trimmed(text.substr(0, text.size() - marker.size()));
      break;
    }
  }
  int msec = 0;
  const size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    std::vector<int> ms;
    // With NUL as separator no ordinary character can split the run, so success means at least one
    // number and ms[0] exists.
    if (!SplitNumbers(text.substr(dot + 1), '\0', ms) || ms[0] > 999) return false;
    msec = ms[0];
    text = text.substr(0, dot);
  }
  std::vector<int> parts;
  if (!SplitNumbers(text, fs.TimeSeparator, parts) || parts.size() < 2 || parts.size() > 3)
    return false;
  int hour = parts[0];
  if (pm >= 0) {
    if (hour < 1 || hour > 12) return false;
    // 12 wraps to 0 before the half day is added: 12 AM gives 0, 12 PM gives 12 and 1 PM gives 13.
    hour = hour % 12 + (pm ? 12 : 0);
  }
  return TryEncodeTime(hour, parts[1], parts.size() == 3 ? parts[2] : 0, msec, value);
}

}  // namespace

std::string FormatText(std::string_view messageTemplate, std::string_view text) {
  std::string message(messageTemplate);
  // Only the first %s is replaced and the inserted text is not scanned, so a %s inside the value
  // stays.
  const size_t pos = message.find("%s");
  if (pos != std::string::npos) message.replace(pos, 2, text);
  return message;
}

void RaiseConversionError(const char* messageTemplate, std::string_view text) {
  throw EConvertError(FormatText(messageTemplate, text));
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  text = Trimmed(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying that magnitude * 10 + digit still fits in 64 unsigned bits, because
    // a wrapped result could pass the range test below.
    if (magnitude > (UINT64_MAX - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // The negative side reaches one further: 9223372036854775808 is accepted only with a minus sign.
  // Negating it as unsigned avoids signed overflow and yields INT64_MIN.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

int64_t StrToInt64(std::string_view text) {
  int64_t value;
  if (!TryStrToInt64(text, value)) RaiseConversionError(kInvalidIntegerText, text);
  return value;
}

int32_t StrToInt(std::string_view text) {
  int64_t value;
  if (!TryStrToInt64(text, value) || value < INT32_MIN || value > INT32_MAX)
    RaiseConversionError(kInvalidIntegerText, text);
  return static_cast<int32_t>(value);
}

double StrToFloat(std::string_view text) {
  TDecimalNumber number;
  long double value;
  // The range is checked while the value is still a long double, so a number too large for a
  // double raises the error before the narrowing.
  if (!ScanDecimalNumber(text, FormatSettings().DecimalSeparator, number) ||
      !DecimalNumberToFloat(number, value) || std::fabs(value) > 1.7976931348623157e308L)
    RaiseConversionError(kInvalidFloatMessage, text);
  return static_cast<double>(value);
}

std::string FloatToStr(double value) {
  return FormatGeneralFloat(value, FormatSettings().DecimalSeparator);
}

TCurrency StrToCurr(std::string_view text) {
  TDecimalNumber number;
  TCurrency value;
  if (!ScanDecimalNumber(text, FormatSettings().DecimalSeparator, number) ||
      !DecimalNumberToCurrency(number, value))
    RaiseConversionError(kInvalidFloatMessage, text);
  return value;
}

std::string CurrToStr(TCurrency value) {
  return FormatCurrencyText(value, FormatSettings().DecimalSeparator);
}

bool StrToBool(std::string_view text) {
  const std::string_view t = Trimmed(text);
  if (SameText(t, "True")) return true;
  if (SameText(t, "False")) return false;
  RaiseConversionError(kInvalidBooleanMessage, text);
}

std::string BoolToStr(bool value) { return value ? "True" : "False"; }

TDateTime StrToDate(std::string_view text) {
  TDateTime value;
  if (!TryStrToDate(text, value)) RaiseConversionError(kInvalidDateMessage, text);
  return value;
}

TDateTime StrToTime(std::string_view text) {
  TDateTime value;
  if (!TryStrToTime(text, value)) RaiseConversionError(kInvalidTimeMessage, text);
  return value;
}

TDateTime StrToDateTime(std::string_view text) {
  const std::string_view t = Trimmed(text);
  // Only the first blank separates date from time, so one before AM or PM stays with the time.
  // Without a blank, substr takes the whole text and time stays 0, midnight.
  const size_t blank = t.find(' ');
  TDateTime date, time = 0;
  if (!TryStrToDate(t.substr(0, blank), date) ||
      (blank != std::string_view::npos && !TryStrToTime(t.substr(blank + 1), time)))
    RaiseConversionError(kInvalidDateTimeMessage, text);
  return ComposeDateTime(date, time);
}

std::string DateToStr(TDateTime value) { return FormatDateTimeText("ddddd", value); }
std::string TimeToStr(TDateTime value) { return FormatDateTimeText("tt", value); }
std::string DateTimeToStr(TDateTime value) { return FormatDateTimeText("c", value); }

}  // namespace classlib
