// The 34-byte BCD record in which BCD fields and BCD values are stored, and
// its conversions to and from currency values.
//
//   byte 0      precision: digits held; the engine writes 32, the record
//               has room for 64; 0 reads as 0
//   byte 1      bit 7 negative, bits 0-5 places (digits after the point)
//   bytes 2-33  digits, two per byte, high nibble first; the first
//               precision - places digits are the whole part, right-aligned,
//               then the places fraction digits; unused digits are 0
//
// The older tables' form is a signed 64-bit integer whose decimal digits are
// the value's digits followed by one digit that counts the decimal places
// (1.5 is 151, -0.05 is -52).
//
// Conversions never touch a byte outside the record: a record that cannot
// hold the value, or a damaged record (precision above 64, places above
// precision, a nibble above 9), raises EConvertError.
#pragma once

#include <cstddef>
#include <cstdint>

#include "classlib/currency.h"

namespace classlib {

inline constexpr size_t kBCDRecordSize = 34;
inline constexpr uint8_t kBCDPrecision = 32;
inline constexpr uint8_t kBCDMaxDigits = 2 * (kBCDRecordSize - 2);
inline constexpr const char* kBCDOverflowMessage = "BCD overflow";
inline constexpr const char* kInvalidBCDMessage = "Invalid BCD value";

// Writes c with the given places (fraction digits beyond them are dropped).
// Raises kBCDOverflowMessage when places exceeds 32 or the whole digits do
// not fit the other 32 - places digits.
void CurrencyToBCD(uint8_t places, uint8_t* record, TCurrency c);

// A fifth and later fraction digit round the result: above 5 up, exactly 5
// up only when a later digit is not 0. Raises kBCDOverflowMessage when the
// value is beyond the currency range, kInvalidBCDMessage for a damaged record.
TCurrency BCDToCurrency(const uint8_t* record);

// Raises "'%s' is not a valid floating point value" when the value does not
// fit the currency range.
TCurrency OldBCDToCurrency(int64_t value);

}  // namespace classlib
