/*
 * Tests whether a text can be read as a given data type, and reads dates and times written in the
 * user's format. Integer tests parse and compare ranges, while the other canonical tests run a
 * converter and turn its conversion error into false. The locale readers share a Scanner whose
 * position moves forward through ScanDate and then ScanTime. Those two accept a leading part of
 * the text, so the public readers must check that nothing is left over.
 */
#include "engine/lib/literal_checks.h"

#include <string>

#include "classlib/ascii_text.h"
#include "classlib/exceptions.h"
#include "classlib/format_settings.h"
#include "engine/lib/canonical_text.h"

namespace kormel {

namespace {

// Only EConvertError means an invalid text; any other exception passes through to the caller.
template <typename F>
bool Succeeds(F&& f) {
  try {
    f();
    return true;
  } catch (const classlib::EConvertError&) {
    return false;
  }
}

using classlib::AsciiUpper;

// A cursor over the text for the user's-form readers.
struct Scanner {
  std::string_view text;
  size_t pos = 0;

  bool AtEnd() const { return pos >= text.size(); }
  void SkipBlanks() {
    while (pos < text.size() && text[pos] == ' ') ++pos;
  }
  // Stops after nine digits, which keeps the value within an int. Further digits stay unread and
  // make the caller's next step fail.
  bool Number(int& value, int& digits) {
    value = 0;
    digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 9) {
      value = value * 10 + (text[pos++] - '0');
      ++digits;
    }
    return digits > 0;
  }
  bool Char(char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // Consumes word without regard to case.
  bool Word(std::string_view word) {
    // An empty AM or PM string in the settings would otherwise match anywhere and mark every time.
    if (word.empty() || !classlib::StartsWithAsciiText(text, pos, word)) return false;
    pos += word.size();
    return true;
  }
  // 0 none, 1 AM, 2 PM.
  int AmPm() {
    const classlib::TFormatSettings& fs = classlib::FormatSettings();
    if (Word(fs.TimeAMString) || Word("AM")) return 1;
    if (Word(fs.TimePMString) || Word("PM")) return 2;
    return 0;
  }
};

// Takes the order of day, month and year from the first appearance of each letter in
// ShortDateFormat, so M/d/yyyy gives M, D, Y. A format lacking one of them makes every date fail.
bool ScanDate(Scanner& s, TDateTime& value) {
  const classlib::TFormatSettings& fs = classlib::FormatSettings();
  char order[3] = {0, 0, 0};
  int count = 0;
  for (char c : fs.ShortDateFormat) {
    const char u = AsciiUpper(c);
    if ((u == 'D' || u == 'M' || u == 'Y') && count < 3) {
      bool seen = false;
      for (int k = 0; k < count; ++k) seen |= order[k] == u;
      if (!seen) order[count++] = u;
    }
  }
  if (count != 3) return false;

  int n[3] = {0, 0, 0}, digits[3] = {0, 0, 0};
  s.SkipBlanks();
  if (!s.Number(n[0], digits[0])) return false;
  s.SkipBlanks();
  if (!s.Char(fs.DateSeparator)) return false;
  s.SkipBlanks();
  if (!s.Number(n[1], digits[1])) return false;
  s.SkipBlanks();
  int parts = 2;
  if (s.Char(fs.DateSeparator)) {
    s.SkipBlanks();
    if (!s.Number(n[2], digits[2])) return false;
    parts = 3;
  }

  const int currentYear = DecodeDate(Now()).Year;
  // With yearDigits at 4, a date without a year keeps the current year and skips the windowing
  // below.
  int year = currentYear, month = 0, day = 0, yearDigits = 4;
  if (parts == 3) {
    for (int k = 0; k < 3; ++k) {
      if (order[k] == 'Y') {
        year = n[k];
        yearDigits = digits[k];
      } else if (order[k] == 'M') {
        month = n[k];
      } else {
        day = n[k];
      }
    }
  } else {
    // Without a year the day and month keep their order in the format.
    int k = 0;
    for (char o : order) {
      if (o == 'Y') continue;
      (o == 'M' ? month : day) = n[k++];
    }
  }
  if (yearDigits <= 2) {
    // With a current year of 2024 and a window of 50 the pivot is 1974: 99 becomes 1999, while 10
    // becomes 1910, lies before the pivot and moves to 2010. With a window of 0 there is no shift,
    // and 99 becomes 2099.
    const int pivot = currentYear - fs.TwoDigitYearCenturyWindow;
    year += (pivot / 100) * 100;
    if (fs.TwoDigitYearCenturyWindow > 0 && year < pivot) year += 100;
  }
  return TryEncodeDate(year, month, day, value);
}

// Seconds are optional, and milliseconds can follow only directly after them. Trailing blanks are
// consumed, so callers can test for the end at once.
bool ScanTime(Scanner& s, TDateTime& value) {
  const char separator = classlib::FormatSettings().TimeSeparator;
  s.SkipBlanks();
  int marker = s.AmPm();
  s.SkipBlanks();
  int hour, minute, second = 0, msec = 0, digits;
  if (!s.Number(hour, digits)) return false;
  s.SkipBlanks();
  if (!s.Char(separator)) return false;
  s.SkipBlanks();
  if (!s.Number(minute, digits)) return false;
  s.SkipBlanks();
  if (s.Char(separator)) {
    s.SkipBlanks();
    if (!s.Number(second, digits)) return false;
    if (s.Char('.') && !s.Number(msec, digits)) return false;
  }
  s.SkipBlanks();
  // A marker is looked for here only if none came first; in AM 1:05 PM the PM stays unread and the
  // caller refuses the text.
  if (marker == 0) marker = s.AmPm();
  s.SkipBlanks();
  if (marker != 0) {
    if (hour > 12) return false;
    // Twelve counts as zero before the PM shift: 12 AM gives 0, 12 PM gives 12 and 1 PM gives 13.
    if (hour == 12) hour = 0;
    if (marker == 2) hour += 12;
  }
  return TryEncodeTime(hour, minute, second, msec, value);
}

}  // namespace

bool IsValidWordText(std::string_view text) {
  int32_t v;
  // The parse covers the 32-bit range, so 65536 is read and then refused here.
  return TryTextToInt(text, v) && v >= 0 && v <= 65535;
}

bool IsValidSmallIntText(std::string_view text) {
  int32_t v;
  return TryTextToInt(text, v) && v >= -32768 && v <= 32767;
}

bool IsValidIntegerText(std::string_view text) {
  int32_t v;
  return TryTextToInt(text, v);
}

bool IsValidLargeIntText(std::string_view text) {
  int64_t v;
  return TryTextToInt64(text, v);
}

bool IsValidBooleanText(std::string_view text) {
  return Succeeds([&] { TextToBoolean(text); });
}
bool IsValidFloatText(std::string_view text) {
  return Succeeds([&] { CanonicalTextToFloat(text); });
}
bool IsValidCurrencyText(std::string_view text) {
  return Succeeds([&] { CanonicalTextToCurrency(text); });
}
bool IsValidDateText(std::string_view text) {
  return Succeeds([&] { CanonicalTextToDate(text); });
}
bool IsValidTimeText(std::string_view text) {
  return Succeeds([&] { CanonicalTextToTime(text); });
}
bool IsValidTimestampText(std::string_view text) {
  return Succeeds([&] { CanonicalTextToTimestamp(text); });
}

// Use value only when the answer is true: for 3/7/2024x the date is converted before the leftover
// x is noticed.
bool TryLocaleTextToDate(std::string_view text, TDateTime& value) {
  Scanner s{text};
  if (!ScanDate(s, value)) return false;
  s.SkipBlanks();
  return s.AtEnd();
}

bool TryLocaleTextToTime(std::string_view text, TDateTime& value) {
  Scanner s{text};
  return ScanTime(s, value) && s.AtEnd();
}

bool TryLocaleTextToDateTime(std::string_view text, TDateTime& value) {
  Scanner s{text};
  TDateTime date = 0, time = 0;
  if (ScanDate(s, date)) {
    s.SkipBlanks();
    if (s.AtEnd()) {
      value = date;
      return true;
    }
    // Once a date has been read, a bad time refuses the whole text; it is not tried again as a
    // time alone.
    if (!ScanTime(s, time) || !s.AtEnd()) return false;
    value = ComposeDateTime(date, time);
    return true;
  }
  // Starts over from the beginning, since ScanDate may have moved its scanner: in 1:05 AM it reads
  // the 1 before failing at the colon.
  return TryLocaleTextToTime(text, value);
}

bool IsValidLocaleDateText(std::string_view text) {
  TDateTime v;
  return TryLocaleTextToDate(text, v);
}
bool IsValidLocaleTimeText(std::string_view text) {
  TDateTime v;
  return TryLocaleTextToTime(text, v);
}
bool IsValidLocaleDateTimeText(std::string_view text) {
  TDateTime v;
  return TryLocaleTextToDateTime(text, v);
}

}  // namespace kormel
