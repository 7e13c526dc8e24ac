/*
 * Converts currency values to and from packed decimal records and reads the older integer form.
 * Writer and reader address digits by the same index, so they agree on the nibble order. Reading
 * gathers the digits in a 128-bit integer, rounds, and only then narrows to currency, while the
 * older form is turned into decimal text and parsed as a number.
 */
#include "classlib/bcd.h"

#include <cstring>
#include <string>

#include "classlib/exceptions.h"
#include "classlib/float_text.h"
#include "classlib/value_texts.h"

namespace classlib {

namespace {

void PutDigit(uint8_t* record, int index, int digit) {
  uint8_t& byte = record[2 + index / 2];
  if (index % 2 == 0)
    byte = static_cast<uint8_t>((byte & 0x0F) | (digit << 4));
  else
    byte = static_cast<uint8_t>((byte & 0xF0) | digit);
}

int GetDigit(const uint8_t* record, int index) {
  const uint8_t byte = record[2 + index / 2];
  return index % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

}  // namespace

void CurrencyToBCD(uint8_t places, uint8_t* record, TCurrency c) {
  if (places > kBCDPrecision) throw EConvertError(kBCDOverflowMessage);
  const bool negative = c < 0;
  // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude 2^63 has no signed
  // 64-bit form.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
  // A zero whole part takes no digits, so a value below 1 still fits when all 32 digits are
  // places.
  const std::string whole = magnitude / 10000 == 0 ? "" : std::to_string(magnitude / 10000);
  char fraction[4];
  uint64_t f = magnitude % 10000;
  for (int k = 3; k >= 0; --k) {
    fraction[k] = static_cast<char>('0' + f % 10);
    f /= 10;
  }
  const int wholeDigits = static_cast<int>(whole.size());
  // This check comes before the first write, so a refused value leaves the record untouched.
  if (wholeDigits > kBCDPrecision - places) throw EConvertError(kBCDOverflowMessage);

  std::memset(record, 0, kBCDRecordSize);
  record[0] = kBCDPrecision;
  record[1] = places;
  if (c == 0) return;
  // Right-aligns the whole part: 123.45 with 2 places starts at digit 32 - 2 - 3 = 27.
  int index = kBCDPrecision - places - wholeDigits;
  for (char d : whole) PutDigit(record, index++, d - '0');
  // Places beyond the fourth keep the zeros set by memset.
  for (int k = 0; k < places && k < 4; ++k) PutDigit(record, index++, fraction[k] - '0');
  if (negative) record[1] |= 0x80;
}

TCurrency BCDToCurrency(const uint8_t* record) {
  const int precision = record[0];
  if (precision == 0) return 0;
  const int places = record[1] & 0x3F;
  if (precision > kBCDMaxDigits || places > precision)
    throw EConvertError(kInvalidBCDMessage);

  // Digit i stands for 10^(precision - places - 1 - i); scaled by 10^4 the
  // digits down to the fourth place are summed, the fifth rounds.
  __int128 scaled = 0;
  const int wholeDigits = precision - places;
  const int summed = wholeDigits + (places < 4 ? places : 4);
  // The loop runs past the summed digits so that a bad nibble in the rounding tail is refused too.
  for (int i = 0; i < precision; ++i) {
    const int digit = GetDigit(record, i);
    if (digit > 9) throw EConvertError(kInvalidBCDMessage);
    if (i < summed) {
      scaled = scaled * 10 + digit;
      // Testing after each digit keeps the next multiplication by 10 far inside 128 bits. The
      // extra 1 admits the magnitude of INT64_MIN.
      if (scaled > static_cast<__int128>(INT64_MAX) + 1)
        throw EConvertError(kBCDOverflowMessage);
    }
  }
  // With 2 places, 123.45 has been summed to 12345 and becomes 1234500 here.
  for (int k = places; k < 4; ++k) scaled *= 10;
  if (places > 4) {
    const int fifth = GetDigit(record, summed);
    bool laterNonZero = false;
    for (int i = summed + 1; i < precision; ++i) laterNonZero |= GetDigit(record, i) != 0;
    if (fifth > 5 || (fifth == 5 && laterNonZero)) ++scaled;
  }
  const bool negative = (record[1] & 0x80) != 0;
  // The scaling and rounding above can pass the limit after the loop's check, and only a negative
  // value may reach 2^63.
  if (scaled > (negative ? static_cast<__int128>(INT64_MAX) + 1 : INT64_MAX))
    throw EConvertError(kBCDOverflowMessage);
  return negative ? static_cast<TCurrency>(-scaled) : static_cast<TCurrency>(scaled);
}

TCurrency OldBCDToCurrency(int64_t value) {
  // Working on text avoids negating INT64_MIN. For -52 the sign is set aside, 2 is taken as the
  // places, and "5" grows to "05", ".05", "0.05" and finally "-0.05".
  std::string text = std::to_string(value);
  const bool negative = text[0] == '-';
  if (negative) text.erase(0, 1);
  const size_t places = static_cast<size_t>(text.back() - '0');
  text.pop_back();
  if (text.size() < places) text.insert(0, places - text.size(), '0');
  if (places > 0) text.insert(text.size() - places, ".");
  if (text.empty() || text[0] == '.') text.insert(0, "0");
  if (negative) text.insert(0, "-");
  TDecimalNumber number;
  TCurrency result;
  if (!ScanDecimalNumber(text, '.', number) || !DecimalNumberToCurrency(number, result))
    RaiseConversionError(kInvalidFloatMessage, text);
  return result;
}

}  // namespace classlib
