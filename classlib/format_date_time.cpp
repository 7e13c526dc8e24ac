/*
 * Writes a date-time value by walking a format string from left to right. The public functions
 * check the range and break the value into Parts once; AppendFormatted then handles one specifier,
 * quoted text or literal piece per turn and appends it to a shared output string. Specifiers that
 * stand for a settings format call it again with that format, the same Parts and a greater depth.
 * Each such call judges hours, minutes and am/pm within its own format only.
 */
#include "classlib/format_date_time.h"

#include "classlib/ascii_text.h"
#include "classlib/exceptions.h"

namespace classlib {

namespace {

// Zeros only pad: a number wider than width is written in full.
void AppendNumber(std::string& out, int value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

struct Parts {
  TDateParts date;
  TTimeParts time;
  int dayOfWeek;  // 0 = Sunday
  bool midnight;
};

// Whether an am/pm specifier follows pos before the next hour specifier.
bool TwelveHourFollows(std::string_view format, size_t pos) {
  while (pos < format.size()) {
    const char c = format[pos];
    if (c == '\'' || c == '"') {
      // Quoted text is jumped over, so letters in it count neither as an hour nor as am/pm; an
      // unclosed quote ends the search.
      const size_t close = format.find(c, pos + 1);
      if (close == std::string_view::npos) return false;
      pos = close + 1;
      continue;
    }
    if (c == 'h' || c == 'H') return false;
    if (StartsWithAsciiText(format, pos, "am/pm") || StartsWithAsciiText(format, pos, "a/p") ||
        StartsWithAsciiText(format, pos, "ampm"))
      return true;
    ++pos;
  }
  return false;
}

void AppendFormatted(std::string& out, std::string_view format, const Parts& p,
                     const classlib::TFormatSettings& fs, int depth) {
  // The caller's format is depth 0, so two nested levels of settings formats are written and a
  // third adds nothing.
  if (depth > 2) return;  // a format that names itself
  char lastToken = ' ';
  size_t i = 0;
  const size_t n = format.size();
  while (i < n) {
    const char c = format[i];
    char token = AsciiUpper(c);
    if (token >= 'A' && token <= 'Z') {
      // In "h:mm" the colon is not a letter and leaves lastToken alone, so mm means minutes; in "h
      // d m" the day comes between and m is the month.
      if (token == 'M' && lastToken == 'H') token = 'N';
      lastToken = token;
    }
    size_t count = 1;
    // The run is measured on the letter c, as token may just have turned from M into N. A is left
    // out because its specifiers are matched as whole words below.
    if (token >= 'A' && token <= 'Z' && token != 'A')
      while (i + count < n && AsciiUpper(format[i + count]) == AsciiUpper(c)) ++count;
    switch (token) {
      case 'Y':
        if (count <= 2)
          AppendNumber(out, p.date.Year % 100, 2);
        else
          AppendNumber(out, p.date.Year, 4);
        break;
      case 'M':
        if (count <= 2)
          AppendNumber(out, p.date.Month, static_cast<int>(count));
        else
          out += count == 3 ? fs.ShortMonthNames[p.date.Month - 1] : fs.LongMonthNames[p.date.Month - 1];
        break;
      case 'N':
        AppendNumber(out, p.time.Minute, count >= 2 ? 2 : 1);
        break;
      case 'D':
        if (count <= 2)
          AppendNumber(out, p.date.Day, static_cast<int>(count));
        else if (count == 3)
          out += fs.ShortDayNames[p.dayOfWeek];
        else if (count == 4)
          out += fs.LongDayNames[p.dayOfWeek];
        else
          AppendFormatted(out, count == 5 ? fs.ShortDateFormat : fs.LongDateFormat, p, fs, depth + 1);
        break;
      case 'H': {
        int hour = p.time.Hour;
        if (TwelveHourFollows(format, i + count)) {
          // Hours 0 and 12 both show as 12, and 13 as 1.
          hour %= 12;
          if (hour == 0) hour = 12;
        }
        AppendNumber(out, hour, count >= 2 ? 2 : 1);
        break;
      }
      case 'S':
        AppendNumber(out, p.time.Second, count >= 2 ? 2 : 1);
        break;
      case 'Z':
        AppendNumber(out, p.time.MSec, count >= 2 ? 3 : 1);
        break;
      case 'T':
        AppendFormatted(out, count == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, fs, depth + 1);
        break;
      case 'C':
        AppendFormatted(out, fs.ShortDateFormat, p, fs, depth + 1);
        if (!p.midnight) {
          out.push_back(' ');
          AppendFormatted(out, fs.LongTimeFormat, p, fs, depth + 1);
        }
        break;
      case 'A': {
        const bool pm = p.time.Hour >= 12;
        if (StartsWithAsciiText(format, i, "am/pm")) {
          // The "pm" of "am/pm" starts three characters in; copying from the format keeps its
          // case.
          out.append(format.substr(pm ? i + 3 : i, 2));
          count = 5;
        } else if (StartsWithAsciiText(format, i, "a/p")) {
          out.push_back(format[pm ? i + 2 : i]);
          count = 3;
        } else if (StartsWithAsciiText(format, i, "ampm")) {
          out += pm ? fs.TimePMString : fs.TimeAMString;
          count = 4;
        } else {
          out.push_back(c);
        }
        break;
      }
      case '/':
        out.push_back(fs.DateSeparator);
        break;
      case ':':
        out.push_back(fs.TimeSeparator);
        break;
      case '\'':
      case '"': {
        size_t close = format.find(c, i + 1);
        if (close == std::string_view::npos) close = n;
        out.append(format.substr(i + 1, close - i - 1));
        // count covers both quotes; without a closing one the rest of the format is copied and the
        // loop ends.
        count = close < n ? close - i + 1 : n - i;
        break;
      }
      default:
        out.append(format.substr(i, count));
        break;
    }
    i += count;
  }
}

}  // namespace

std::string FormatDateTimeText(std::string_view format, const TTimeStamp& stamp,
                               const TFormatSettings& settings) {
  // Checked before decoding, since the month and weekday derived from the stamp later serve as
  // array indexes.
  if (stamp.Date < 1 || stamp.Date > kMaxDayNumber || stamp.Time < 0 || stamp.Time >= kMSecsPerDay)
    throw EConvertError("Invalid date-time value");
  Parts p;
  p.date = DecodeDayNumber(stamp.Date);
  p.time = SplitMSecsOfDay(stamp.Time);
  p.dayOfWeek = stamp.Date % 7;  // day 1 was a Monday
  p.midnight = stamp.Time == 0;
  std::string out;
  AppendFormatted(out, format, p, settings, 0);
  return out;
}

std::string FormatDateTimeText(std::string_view format, TDateTime value,
                               const TFormatSettings& settings) {
  return FormatDateTimeText(format, DateTimeToTimeStamp(value), settings);
}

}  // namespace classlib
