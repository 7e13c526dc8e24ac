/*
 * Converts between stored field values and texts laid out by a caller's format. A reader first
 * turns the format into an ordered list of slots and one separator, then cuts the text piece by
 * piece and encodes the numbers found. The Try helpers answer false, the public readers turn that
 * into EConvertError, and the buffer operations catch it and answer false again. Text and value
 * share one buffer, so each buffer operation copies or decodes its input completely before it
 * writes the result over it.
 */
#include "engine/lib/format_text.h"

#include <cmath>
#include <cstring>

#include "classlib/ascii_text.h"
#include "classlib/exceptions.h"
#include "engine/lib/bcd.h"
#include "engine/lib/canonical_text.h"
#include "engine/lib/data_types.h"
#include "engine/lib/float_text.h"
#include "engine/lib/little_endian.h"

namespace kormel {

namespace {

// With the closing NUL, 255 characters exactly fill the 256 bytes a value buffer must have.
constexpr size_t kMaxText = 255;

using classlib::AsciiUpper;
using classlib::StartsWithAsciiText;

bool ReadInt(std::string_view text, int& value) {
  int32_t v;
  if (!TryTextToInt(text, v)) return false;
  value = v;
  return true;
}

// Cuts the next piece off rest at separator; without one the whole rest is
// the piece.
std::string_view CutPiece(std::string_view& rest, char separator) {
  // Separator 0 means the format named none. After the last piece rest is empty, so further calls
  // yield empty pieces, and a slot that still expects a number then fails in ReadInt.
  const size_t pos = separator ? rest.find(separator) : std::string_view::npos;
  std::string_view piece = rest;
  if (pos == std::string_view::npos) {
    rest = {};
  } else {
    piece = rest.substr(0, pos);
    rest = rest.substr(pos + 1);
  }
  return piece;
}

// Slots records the order of the letters: "mm/dd/yy" gives M, D, Y and the separator '/'. The
// pieces of the text are then read in that same order.
bool TryTextToDate(std::string_view text, std::string_view format, int currentYear,
                   TDateTime& value) {
  char slots[3] = {0, 0, 0};
  int slot = -1;
  char separator = 0;
  for (char c : format) {
    const char u = AsciiUpper(c);
    if (u == 'D' || u == 'M' || u == 'Y') {
      // A run of one letter is a single slot, so "yyyy" and "yy" read alike. Letters past the
      // third slot are ignored.
      if (slot >= 0 && slot < 3 && slots[slot] == u) continue;
      if (slot >= 0 && slot >= 3) continue;
      ++slot;
      if (slot < 3) slots[slot] = u;
    } else if (c != ' ' && separator == 0) {
      // Only the first such character counts. A format like "yyyymmdd" has none, so "20240307"
      // goes whole into the year, the month finds an empty piece and the read fails.
      separator = c;
    }
  }
  int year = 0, month = 0, day = 0;
  size_t yearLength = 0;
  std::string_view rest = text;
  for (int k = 0; k < 3; ++k) {
    const std::string_view piece = CutPiece(rest, separator);
    switch (slots[k]) {
      case 'D':
        if (!ReadInt(piece, day)) return false;
        break;
      case 'M':
        if (!ReadInt(piece, month)) return false;
        break;
      case 'Y':
        if (!ReadInt(piece, year)) return false;
        yearLength = piece.size();
        break;
      default:
        break;
    }
  }
  // The length of the written year decides, not its value: "24" is moved into the window, while
  // "024" stays the year 24. With currentYear 2026 the base is 1976; 75 becomes 1975, lies below
  // the base and moves on to 2075, whereas 76 stays 1976.
  if (yearLength <= 2) {
    const int base = currentYear - 50;
    year += (base / 100) * 100;
    if (year < base) year += 100;
  }
  return TryEncodeDate(year, month, day, value);
}

// Erases the first occurrence of the marker in either case and trims blanks and control characters
// at both ends, so "000 PM" becomes "000" and can be read as a number. Without a marker the piece
// stays as it was.
bool RemoveMarker(std::string& piece, std::string_view marker) {
  for (size_t pos = 0; pos + marker.size() <= piece.size(); ++pos) {
    if (StartsWithAsciiText(piece, pos, marker)) {
      piece.erase(pos, marker.size());
      size_t begin = 0, end = piece.size();
      while (begin < end && static_cast<unsigned char>(piece[begin]) <= 32) ++begin;
      while (end > begin && static_cast<unsigned char>(piece[end - 1]) <= 32) --end;
      piece = piece.substr(begin, end - begin);
      return true;
    }
  }
  return false;
}

bool TryTextToTime(std::string_view text, std::string_view format, TDateTime& value) {
  char slots[4] = {0, 0, 0, 0};
  int slot = -1;
  char separator = 0;
  bool twelveHour = false;
  for (size_t i = 0; i < format.size(); ++i) {
    const char u = AsciiUpper(format[i]);
    // Both letters are consumed here; otherwise the M of "am" or "pm" would be taken for a minute
    // slot.
    if ((u == 'A' || u == 'P') && i + 1 < format.size() && AsciiUpper(format[i + 1]) == 'M') {
      twelveHour = true;
      ++i;
    } else if (u == 'H' || u == 'M' || u == 'S' || u == 'Z') {
      if (slot >= 0 && slot < 4 && slots[slot] == u) continue;
      if (slot >= 4) continue;
      ++slot;
      if (slot < 4) slots[slot] = u;
    } else if (format[i] != ' ' && separator == 0) {
      separator = format[i];
    }
  }

  int hour = 0, minute = 0, second = 0, msec = 0, offset = 0;
  std::string_view rest = text;
  for (int k = 0; k < 4; ++k) {
    std::string_view view;
    // The format's separator goes first and '.' is tried only when none is left. "10:30:00.000 PM"
    // with "hh:mm:ss.zzz ampm" is cut into "10", "30", "00" and "000 PM".
    const size_t pos = separator ? rest.find(separator) : std::string_view::npos;
    if (pos != std::string_view::npos) {
      view = CutPiece(rest, separator);
    } else {
      view = CutPiece(rest, '.');
    }
    std::string piece(view);
    // The marker may stand in any piece, so each one is searched, and a piece without one leaves
    // the offset alone. In a format without am/pm the marker stays in the piece and the number
    // fails to read.
    if (twelveHour) {
      if (RemoveMarker(piece, "AM"))
        offset = 0;
      else if (RemoveMarker(piece, "PM"))
        offset = 12;
    }
    switch (slots[k]) {
      case 'H':
        if (!ReadInt(piece, hour)) return false;
        break;
      case 'M':
        if (!ReadInt(piece, minute)) return false;
        break;
      case 'S':
        if (!ReadInt(piece, second)) return false;
        break;
      case 'Z':
        if (!ReadInt(piece, msec)) return false;
        break;
      default:
        break;
    }
  }
  // No hour above 23 can become valid, and adding the offset to one could
  // overflow.
  if (hour > 23) return false;
  if (twelveHour) {
    // 12 AM is midnight and 12 PM noon; other hours take the offset, so
    // 24-hour values above 12 still read.
    if (hour == 12)
      hour = offset == 0 ? 0 : 12;
    else
      hour += offset;
  }
  return TryEncodeTime(hour, minute, second, msec, value);
}

// The view points into the buffer and ends at 255 characters even when no NUL is found. Callers
// copy it before they store a value over the same bytes.
std::string_view BufferText(const uint8_t* buffer) {
  const char* text = reinterpret_cast<const char*>(buffer);
  return std::string_view(text, strnlen(text, kMaxText));
}

// The copy includes the NUL, hence the limit of 255. A longer text is refused whole rather than
// cut, and an empty text is left behind.
bool WriteBufferText(uint8_t* buffer, const std::string& text) {
  if (text.size() > kMaxText) {
    buffer[0] = 0;
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

std::string ReplaceChar(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out)
    if (c == from) c = to;
  return out;
}

}  // namespace

int CurrentYear() { return DecodeDate(Now()).Year; }

TDateTime TextToDateWithFormat(std::string_view text, std::string_view dateFormat, int currentYear) {
  TDateTime value;
  if (!TryTextToDate(text, dateFormat, currentYear, value))
    RaiseConversionError(kInvalidDateMessage, text);
  return value;
}

TDateTime TextToDateWithFormat(std::string_view text, std::string_view dateFormat) {
  return TextToDateWithFormat(text, dateFormat, CurrentYear());
}

TDateTime TextToTimeWithFormat(std::string_view text, std::string_view timeFormat) {
  TDateTime value;
  if (!TryTextToTime(text, timeFormat, value)) RaiseConversionError(kInvalidTimeMessage, text);
  return value;
}

TDateTime TextToTimestampWithFormat(std::string_view text, std::string_view dateFormat,
                                    std::string_view timeFormat) {
  // Cutting at the first blank keeps later ones in the time part, as in "10:30:00.000 PM". A blank
  // that is missing, first or last fails here with the whole text in the message; later failures
  // quote only the date or time part.
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos || blank == 0 || blank + 1 == text.size() ||
      dateFormat.empty() || timeFormat.empty())
    RaiseConversionError(kInvalidDateTimeMessage, text);
  const TDateTime date = TextToDateWithFormat(text.substr(0, blank), dateFormat);
  const TDateTime time = TextToTimeWithFormat(text.substr(blank + 1), timeFormat);
  return ComposeDateTime(date, time);
}

long double TextToFloatWithDecimal(std::string_view text, char decimal) {
  const char separator = classlib::FormatSettings().DecimalSeparator;
  // The scanner expects the user's separator, so the caller's character is exchanged first. An
  // error message therefore quotes the exchanged text: "1;5;5" read with ';' is reported as
  // "1.5.5" when the user's separator is '.'.
  const std::string local = ReplaceChar(text, decimal, separator);
  TDecimalNumber number;
  long double value;
  if (!ScanDecimalNumber(local, separator, number) || !DecimalNumberToFloat(number, value))
    RaiseConversionError(kInvalidFloatMessage, local);
  return value;
}

TCurrency TextToCurrencyWithDecimal(std::string_view text, char decimal) {
  const char separator = classlib::FormatSettings().DecimalSeparator;
  const std::string local = ReplaceChar(text, decimal, separator);
  TDecimalNumber number;
  TCurrency value;
  if (!ScanDecimalNumber(local, separator, number) || !DecimalNumberToCurrency(number, value))
    RaiseConversionError(kInvalidFloatMessage, local);
  return value;
}

std::string FloatToTextWithDecimal(char decimal, long double value) {
  return FormatGeneralFloat(value, decimal);
}

std::string CurrencyToTextWithDecimal(char decimal, TCurrency value) {
  return FormatCurrencyText(value, decimal);
}

bool TextToDateTimeValue(uint8_t* buffer, int dataType, std::string_view dateFormat,
                         std::string_view timeFormat) {
  if (dataType != dtDate && dataType != dtTime && dataType != dtTimestamp) return true;
  const std::string text(BufferText(buffer));
  TTimeStamp stamp;
  bool ok = false;
  try {
    TDateTime value;
    if (dataType == dtDate)
      value = TextToDateWithFormat(text, dateFormat);
    else if (dataType == dtTime)
      value = TextToTimeWithFormat(text, timeFormat);
    else
      value = TextToTimestampWithFormat(text, dateFormat, timeFormat);
    ok = TryDateTimeToTimeStamp(value, stamp);
  } catch (const classlib::EConvertError&) {
  }
  // A failed conversion may have left stamp unset or half set, so it is reset before it is stored;
  // the buffer then holds a value of its type instead of the old text.
  if (!ok) stamp = TTimeStamp{};
  StoreDateTimeValue(buffer, dataType, stamp);
  return ok;
}

bool DateTimeValueToText(uint8_t* buffer, int dataType, std::string_view dateFormat,
                         std::string_view timeFormat) {
  if (dataType != dtDate && dataType != dtTime && dataType != dtTimestamp) return true;
  TTimeStamp stamp;
  if (dataType == dtDate) {
    stamp.Date = GetLE32(buffer);
    stamp.Time = 0;
  } else if (dataType == dtTime) {
    // A time has no day of its own. Day 1 is the first valid one, while day 0 would make the
    // formatting fail.
    stamp.Date = 1;
    stamp.Time = GetLE32(buffer);
  } else {
    // A timestamp is stored as a count of milliseconds in a double. The range is tested before the
    // cast because converting a double that does not fit into int64_t is undefined, and the
    // negated form also refuses NaN. For 738952 * 86400000 + 45000123 the division gives day
    // 738952 and the remainder 45000123, which is 12:30:00.123.
    const double v = std::round(GetLEDouble(buffer));
    if (!(v >= 0 && v <= static_cast<double>(kMaxDayNumber + 1) * kMSecsPerDay)) {
      buffer[0] = 0;
      return false;
    }
    const int64_t total = static_cast<int64_t>(v);
    stamp.Date = static_cast<int32_t>(total / kMSecsPerDay);
    stamp.Time = static_cast<int32_t>(total % kMSecsPerDay);
  }
  try {
    // The two formats are applied apart, so neither can change how the
    // other reads (a quote left open, "m" after an hour).
    std::string text;
    if (dataType == dtDate) {
      text = FormatDateTimeText(dateFormat, stamp);
    } else if (dataType == dtTime) {
      text = FormatDateTimeText(timeFormat, stamp);
    } else {
      text = FormatDateTimeText(dateFormat, stamp) + " " + FormatDateTimeText(timeFormat, stamp);
    }
    return WriteBufferText(buffer, text);
  } catch (const classlib::EConvertError&) {
    buffer[0] = 0;
    return false;
  }
}

bool TextToNumberValue(uint8_t* buffer, int dataType, uint8_t places, char decimal) {
  if (dataType != dtFloat && dataType != dtBCD) return true;
  const std::string text(BufferText(buffer));
  try {
    if (dataType == dtFloat) {
      const double value = static_cast<double>(TextToFloatWithDecimal(text, decimal));
      // A long double can hold 1E400 where its range exceeds that of double, but narrowing then
      // gives infinity. The throw sends it down the same path as an unreadable text.
      if (std::isinf(value)) throw classlib::EConvertError("out of range");
      PutLEDouble(buffer, value);
    } else {
      // The record is built aside, so a conversion that raises has not yet touched the buffer.
      uint8_t record[kBCDRecordSize];
      CurrencyToBCD(places, record, TextToCurrencyWithDecimal(text, decimal));
      std::memcpy(buffer, record, kBCDRecordSize);
    }
    return true;
  } catch (const classlib::EConvertError&) {
  }
  // Reached only after a failure: a zero of the field's own type replaces the text, so the buffer
  // does not keep characters that would be read as a number.
  if (dataType == dtFloat) {
    PutLEDouble(buffer, 0.0);
  } else {
    uint8_t record[kBCDRecordSize];
    CurrencyToBCD(0, record, 0);
    std::memcpy(buffer, record, kBCDRecordSize);
  }
  return false;
}

bool NumberValueToText(uint8_t* buffer, int dataType, char decimal) {
  if (dataType != dtFloat && dataType != dtBCD) return true;
  try {
    const std::string text = dataType == dtFloat
                                 ? FloatToTextWithDecimal(decimal, GetLEDouble(buffer))
                                 : CurrencyToTextWithDecimal(decimal, BCDToCurrency(buffer));
    return WriteBufferText(buffer, text);
  } catch (const classlib::EConvertError&) {
    buffer[0] = 0;
    return false;
  }
}

}  // namespace kormel
