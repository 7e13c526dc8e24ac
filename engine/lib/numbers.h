// Numeric services shared by the evaluator, SQL, keys, import and export:
// rounding and truncation of extended floats and currency values, powers,
// the larger and smaller of two values, and byte comparisons.
//
// A currency value is a signed 64-bit integer holding the decimal value times
// 10,000. Currency rounding and truncation work on that integer directly, so
// they are exact and cannot overflow for any value in range; only a result
// that itself does not fit (rounding the largest values up) raises
// classlib::EOverflow.
#pragma once

#include <cstdint>
#include <string>

#include "classlib/currency.h"

namespace kormel {

using classlib::kCurrencyOne;
using classlib::TCurrency;

// x rounded to n decimal places, halves away from zero; n capped at 20. The
// scaling divides by a power of 0.1 in binary floating point, so a value
// such as 2.345 may round to 2.34. 0 and NaN give 0.
long double RoundFloat(uint8_t n, long double x);
// x truncated toward zero to n places; n capped at 20.
long double TruncateFloat(uint8_t n, long double x);
long double FloatIntPart(long double x);
// x multiplied by itself n times (1 for n = 0).
long double FloatPower(uint8_t n, long double x);

TCurrency RoundCurrency(uint8_t n, TCurrency c);     // halves away from zero; n capped at 4
TCurrency TruncateCurrency(uint8_t n, TCurrency c);  // toward zero; n capped at 4
TCurrency CurrencyIntPart(TCurrency c);              // toward zero
// c to the power n, every intermediate product rounded to 1/10,000 (a tie
// to even); raises classlib::EOverflow when a product leaves the range.
TCurrency CurrencyPower(uint8_t n, TCurrency c);

// The general 15-digit form with the user's own decimal separator.
std::string FloatToText(long double value);

inline int32_t MaxInteger(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t MinInteger(int32_t a, int32_t b) { return a < b ? a : b; }
inline int64_t MaxInt64(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t MinInt64(int64_t a, int64_t b) { return a < b ? a : b; }
inline uint16_t MaxWord(uint16_t a, uint16_t b) { return a > b ? a : b; }
inline uint16_t MinWord(uint16_t a, uint16_t b) { return a < b ? a : b; }
inline int16_t MaxSmallInt(int16_t a, int16_t b) { return a > b ? a : b; }
inline int16_t MinSmallInt(int16_t a, int16_t b) { return a < b ? a : b; }
inline uint8_t MaxByte(uint8_t a, uint8_t b) { return a > b ? a : b; }
inline TCurrency MaxCurrency(TCurrency a, TCurrency b) { return a > b ? a : b; }
inline TCurrency MinCurrency(TCurrency a, TCurrency b) { return a < b ? a : b; }
inline long double MaxExtended(long double a, long double b) { return a > b ? a : b; }
inline long double MinExtended(long double a, long double b) { return a < b ? a : b; }

// 0 when the first count bytes are equal; else 1 or -1 by the first differing
// byte (unsigned), reversed when descending. A missing first buffer gives 1.
int CompareBytes(const void* first, const void* second, uint16_t count, bool descending);

// CompareLocaleChar of two single characters: -1, 0 or 1.
int CompareChar(uint32_t localeID, char a, char b);
// Compares the characters at two positions. Without lead bytes in the
// engine's single-byte text this is the comparison of the first bytes.
int CompareMBCSChar(uint32_t localeID, const char* first, const char* second);

// Steps over one character of a NUL-terminated text. The engine's text is
// single-byte (no lead bytes), so this advances one byte, and with a locale
// other than 0 it never passes the terminator.
const char* NextMBCSChar(uint32_t localeID, const char* position);

}  // namespace kormel
