/*
 * Turns dates, times, timestamps, booleans and numbers into fixed texts and back. Date and time
 * texts are cut at their separators, and the pieces go through the same integer scanner as plain
 * integers before the encoders check the ranges. The Try functions report failure as false, and
 * the raising readers turn that into a conversion error that quotes the text. Float and currency
 * readers first change "." to the user's decimal separator and then share one decimal scanner.
 * Stored date-time fields are converted inside their own buffer.
 */
#include "engine/lib/canonical_text.h"

#include <cstring>

#include "classlib/ascii_text.h"
#include "classlib/exceptions.h"
#include "classlib/format_settings.h"
#include "engine/lib/float_text.h"
#include "engine/lib/little_endian.h"

namespace kormel {

namespace {

using classlib::AsciiUpper;
using classlib::SameAsciiText;

// The width counts digits only, so -5 with width 2 gives "-05", and longer numbers are never cut.
// Widening to 64 bits before the negation keeps the smallest int from overflowing.
std::string PadNumber(int value, size_t width) {
  std::string digits = std::to_string(value < 0 ? -static_cast<int64_t>(value) : value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

// Answers -1 for any other character, which the scanner takes as the end of a valid number and
// rejects.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The shared integer syntax; bits is 32 or 64.
bool ScanInteger(std::string_view text, int bits, int64_t& value) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= n) return false;

  bool hex = false;
  // A lone "0" must not count as a prefix, so the "0x" form is tested with a look at the next
  // character. "0" then goes on to the decimal branch.
  if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
    hex = true;
    ++i;
  } else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A prefix with nothing after it, such as "$" or "0x", is no number.
  if (i >= n) return false;

  if (hex) {
    // Leading zeros count towards the 8 or 16 digits, so "$000000001" fails for 32 bits. The limit
    // also keeps the shifts below from losing bits.
    if (n - i > static_cast<size_t>(bits / 4)) return false;
    uint64_t pattern = 0;
    for (; i < n; ++i) {
      const int digit = HexDigit(text[i]);
      if (digit < 0) return false;
      pattern = pattern << 4 | static_cast<uint64_t>(digit);
    }
    if (negative) pattern = 0 - pattern;
    // The low 32 bits are taken first and then sign-extended: $FFFFFFFF becomes -1, and -$10
    // becomes -16.
    value = bits == 32 ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(pattern)))
                       : static_cast<int64_t>(pattern);
    return true;
  }

  // The negative side reaches one further than the positive side.
  const uint64_t limit = bits == 32 ? (negative ? 2147483648ULL : 2147483647ULL)
                                    : (negative ? 9223372036854775808ULL : 9223372036854775807ULL);
  uint64_t magnitude = 0;
  for (; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tests before multiplying, so magnitude never passes the limit. For 2147483648 the last step
    // has magnitude 214748364 and digit 8; (2147483647 - 8) / 10 is 214748363, so it is rejected,
    // while digit 7 passes.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // Negating while still unsigned lets 9223372036854775808 become the smallest int64 without
  // signed overflow.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Strips blanks and control characters at both ends. The cast to unsigned char keeps bytes from
// 128 up from comparing as negative and being stripped.
std::string_view TrimControls(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

// Each part follows the integer syntax, so a leading blank is accepted and a trailing one is not.
// A missing part, as in "2024--1", is an empty integer and fails.
bool TryCanonicalTextToDate(std::string_view text, TDateTime& value) {
  const size_t first = text.find('-');
  if (first == std::string_view::npos) return false;
  const std::string_view rest = text.substr(first + 1);
  const size_t second = rest.find('-');
  if (second == std::string_view::npos) return false;
  int32_t year, month, day;
  if (!TryTextToInt(text.substr(0, first), year) || !TryTextToInt(rest.substr(0, second), month) ||
      !TryTextToInt(rest.substr(second + 1), day))
    return false;
  return TryEncodeDate(year, month, day, value);
}

// The AM or PM marker may stand anywhere in the text and in any case. It is cut out first, and the
// rest is split at the colons.
bool TryCanonicalTextToTime(std::string_view text, TDateTime& value) {
  std::string s(text);
  int marker = 0;  // 0 none, 1 AM, 2 PM
  std::string upper(s);
  for (char& c : upper) c = AsciiUpper(c);
  size_t pos = upper.find("AM");
  if (pos != std::string::npos) {
    marker = 1;
  } else if ((pos = upper.find("PM")) != std::string::npos) {
    marker = 2;
  }
  // Upper-casing keeps the length, so the position found in upper is also right in s.
  if (marker != 0) s.erase(pos, 2);
  // Removing the marker from "10:30 AM" leaves a trailing blank that the integer scanner would
  // refuse. The views below point into s, so s must not change from here on.
  const std::string_view t = TrimControls(s);

  const size_t colon = t.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view hourText = t.substr(0, colon);
  const std::string_view rest = t.substr(colon + 1);
  std::string_view minuteText = rest, secondText, msecText;
  bool hasSeconds = false, hasMSecs = false;
  const size_t colon2 = rest.find(':');
  if (colon2 != std::string_view::npos) {
    hasSeconds = true;
    minuteText = rest.substr(0, colon2);
    secondText = rest.substr(colon2 + 1);
    const size_t dot = secondText.find('.');
    if (dot != std::string_view::npos) {
      hasMSecs = true;
      msecText = secondText.substr(dot + 1);
      secondText = secondText.substr(0, dot);
    }
  }
  int32_t hour, minute, second = 0, msec = 0;
  if (!TryTextToInt(hourText, hour) || !TryTextToInt(minuteText, minute)) return false;
  // The flag tells absent seconds from empty ones: "10:30" is valid, "10:30:" is not.
  if (hasSeconds && !TryTextToInt(secondText, second)) return false;
  if (hasMSecs && !TryTextToInt(msecText, msec)) return false;
  // No hour above 23 can become valid, and adding 12 to one could overflow.
  if (hour > 23) return false;
  // 12 AM is hour 0 and 12 PM stays 12. An hour of 13 with AM is kept as it is, but with PM it
  // becomes 25, which TryEncodeTime has to refuse.
  if (marker == 1 && hour == 12) hour = 0;
  if (marker == 2 && hour != 12) hour += 12;
  return TryEncodeTime(hour, minute, second, msec, value);
}

}  // namespace

// On failure value keeps what it held before. The narrowing loses nothing, because a 32-bit scan
// yields only values in the int32 range.
bool TryTextToInt(std::string_view text, int32_t& value) {
  int64_t v;
  if (!ScanInteger(text, 32, v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool TryTextToInt64(std::string_view text, int64_t& value) { return ScanInteger(text, 64, value); }

int32_t TextToInt(std::string_view text) {
  int32_t value;
  if (!TryTextToInt(text, value)) RaiseConversionError(kInvalidIntegerMessage, text);
  return value;
}

int64_t TextToInt64(std::string_view text) {
  int64_t value;
  if (!TryTextToInt64(text, value)) RaiseConversionError(kInvalidIntegerMessage, text);
  return value;
}

std::string IntToText(int32_t value) { return std::to_string(value); }

std::string DateToCanonicalText(TDateTime value) {
  const TDateParts d = DecodeDayNumber(DateTimeToTimeStamp(value).Date);
  return PadNumber(d.Year, 4) + "-" + PadNumber(d.Month, 2) + "-" + PadNumber(d.Day, 2);
}

std::string TimeToCanonicalText(bool militaryTime, TDateTime value) {
  const TTimeParts t = SplitMSecsOfDay(DateTimeToTimeStamp(value).Time);
  int hour = t.Hour;
  // Must be taken before the hour is reduced, since the 12-hour value no longer tells morning from
  // afternoon.
  const bool afternoon = hour > 11;
  if (!militaryTime) {
    if (hour > 11) hour -= 12;
    if (hour == 0) hour = 12;
  }
  std::string out = PadNumber(hour, 2) + ":" + PadNumber(t.Minute, 2);
  if (t.Second != 0 || t.MSec != 0) {
    out += ":" + PadNumber(t.Second, 2);
    // Written without padding, because the reader takes these digits as a count: 7 ms is ".7".
    if (t.MSec != 0) out += "." + std::to_string(t.MSec);
  }
  if (!militaryTime) out += afternoon ? " PM" : " AM";
  return out;
}

std::string TimestampToCanonicalText(bool militaryTime, TDateTime value) {
  return DateToCanonicalText(value) + " " + TimeToCanonicalText(militaryTime, value);
}

TDateTime CanonicalTextToDate(std::string_view text) {
  TDateTime value;
  if (!TryCanonicalTextToDate(text, value)) RaiseConversionError(kInvalidDateMessage, text);
  return value;
}

TDateTime CanonicalTextToTime(std::string_view text) {
  TDateTime value;
  if (!TryCanonicalTextToTime(text, value)) RaiseConversionError(kInvalidTimeMessage, text);
  return value;
}

// The first blank decides the split. "10:30 PM" without a date therefore fails, since "10:30" is
// then read as the date, and so does a text with a leading blank.
TDateTime CanonicalTextToTimestamp(std::string_view text) {
  TDateTime date = 0, time = 0;
  bool ok;
  const size_t blank = text.find(' ');
  if (blank != std::string_view::npos) {
    ok = TryCanonicalTextToDate(text.substr(0, blank), date) &&
         TryCanonicalTextToTime(text.substr(blank + 1), time);
  } else if (text.find(':') != std::string_view::npos) {
    ok = TryCanonicalTextToTime(text, time);
  } else {
    ok = TryCanonicalTextToDate(text, date);
  }
  if (!ok) RaiseConversionError(kInvalidDateTimeMessage, text);
  return ComposeDateTime(date, time);
}

std::string BooleanToText(bool value) { return value ? "True" : "False"; }

// There is no return after the last line, so RaiseConversionError must throw.
bool TextToBoolean(std::string_view text) {
  if (SameAsciiText(text, "TRUE")) return true;
  if (SameAsciiText(text, "FALSE")) return false;
  RaiseConversionError(kInvalidBooleanMessage, text);
}

std::string FloatToCanonicalText(long double value) { return FormatGeneralFloat(value, '.'); }

long double CanonicalTextToFloat(std::string_view text) {
  const char separator = classlib::FormatSettings().DecimalSeparator;
  std::string local(text);
  for (char& c : local)
    if (c == '.') c = separator;
  TDecimalNumber number;
  long double value;
  // The range check runs only when the scan has succeeded and filled number.
  if (!ScanDecimalNumber(local, separator, number) || !DecimalNumberToFloat(number, value))
    RaiseConversionError(kInvalidFloatMessage, local);
  return value;
}

std::string CurrencyToCanonicalText(int64_t value) { return FormatCurrencyText(value, '.'); }

int64_t CanonicalTextToCurrency(std::string_view text) {
  const char separator = classlib::FormatSettings().DecimalSeparator;
  std::string local(text);
  for (char& c : local)
    if (c == '.') c = separator;
  TDecimalNumber number;
  int64_t value;
  if (!ScanDecimalNumber(local, separator, number) || !DecimalNumberToCurrency(number, value))
    RaiseConversionError(kInvalidFloatMessage, local);
  return value;
}

void StoreDateTimeValue(uint8_t* buffer, int dataType, const TTimeStamp& stamp) {
  switch (dataType) {
    case dtDate:
      PutLE32(buffer, stamp.Date);
      break;
    case dtTime:
      PutLE32(buffer, stamp.Time);
      break;
    case dtTimestamp:
      // The cast makes this a floating-point product, since milliseconds counted from day 0 far
      // exceed 32 bits. Day 1 at 1 ms is stored as 86400001.
      PutLEDouble(buffer, static_cast<double>(stamp.Date) * kMSecsPerDay + stamp.Time);
      break;
    default:
      break;
  }
}

bool CanonicalTextToDateTimeValue(uint8_t* buffer, int dataType) {
  if (dataType != dtDate && dataType != dtTime && dataType != dtTimestamp) return true;
  const char* text_start = reinterpret_cast<const char*>(buffer);
  // Looks at no more than 255 bytes, even when no terminator is found.
  const std::string text(text_start, strnlen(text_start, 255));
  TDateTime value = 0;
  bool ok = false;
  switch (dataType) {
    case dtDate:
      ok = TryCanonicalTextToDate(text, value);
      break;
    case dtTime:
      ok = TryCanonicalTextToTime(text, value);
      break;
    default:
      // Only the timestamp reader reports failure by throwing, so its conversion error is turned
      // into false here. Other exceptions pass through.
      try {
        value = CanonicalTextToTimestamp(text);
        ok = true;
      } catch (const classlib::EConvertError&) {
      }
      break;
  }
  TTimeStamp stamp;
  if (!ok || !TryDateTimeToTimeStamp(value, stamp)) {
    ok = false;
    stamp = TTimeStamp{};
  }
  // Also runs after a failure, so the text never stays behind as if it were a stored value. Dates
  // and times replace 4 bytes, timestamps 8.
  StoreDateTimeValue(buffer, dataType, stamp);
  return ok;
}

}  // namespace kormel
