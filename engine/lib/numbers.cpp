/*
 * Rounds, truncates and raises to powers two kinds of number: extended floats, which go through a
 * scaled value and back, and currency, which stays in scaled integers. The functions hold no state
 * of their own and can be called in any order; FloatToText alone reads shared format settings, at
 * each call. The byte and character comparisons at the end answer with a sign.
 */
#include "engine/lib/numbers.h"

#include <cmath>
#include <cstring>

#include "classlib/exceptions.h"
#include "classlib/format_settings.h"
#include "engine/lib/float_text.h"
#include "engine/lib/locale_compare.h"

namespace kormel {

namespace {

constexpr int64_t kPowersOfTen[5] = {1, 10, 100, 1000, 10000};

// Fits a signed 64-bit integer (the range of the truncating conversion).
bool FitsInt64(long double x) { return x > -9223372036854775808.0L && x < 9223372036854775808.0L; }

// Casting a float outside the 64-bit range to an integer is undefined in C++, so such values go to
// truncl instead.
long double TruncToInt64(long double x) {
  return FitsInt64(x) ? static_cast<long double>(static_cast<int64_t>(x)) : std::truncl(x);
}

}  // namespace

long double FloatIntPart(long double x) { return std::truncl(x); }

long double FloatPower(uint8_t n, long double x) {
  if (n == 0) return 1.0L;
  // The zero exponent is handled first, so 0 to the power 0 gives 1.
  if (x == 0 || n == 1) return x;
  long double result = 1.0L;
  for (int k = 0; k < n; ++k) result *= x;
  return result;
}

long double RoundFloat(uint8_t n, long double x) {
  if (x == 0 || std::isnan(x)) return 0;
  if (n > 20) n = 20;
  const long double p = FloatPower(n, 0.1L);
  // With n = 2, 1.2351 / 0.01 is about 123.51; adding 0.5 and cutting gives 124, and 124 * 0.01
  // gives 1.24.
  if (x > 0) return n == 0 ? FloatIntPart(x + 0.5L) : FloatIntPart(x / p + 0.5L) * p;
  return n == 0 ? FloatIntPart(x - 0.5L) : FloatIntPart(x / p - 0.5L) * p;
}

long double TruncateFloat(uint8_t n, long double x) {
  if (x == 0 || std::isnan(x)) return 0;
  if (n > 20) n = 20;
  if (n == 0) return TruncToInt64(x);
  const long double q = FloatPower(n, 10.0L);
  return TruncToInt64(x * q) / q;
}

TCurrency CurrencyIntPart(TCurrency c) { return c - c % kCurrencyOne; }

TCurrency TruncateCurrency(uint8_t n, TCurrency c) {
  if (n > 4) n = 4;
  // Places to keep become a step size: n = 2 gives kPowersOfTen[2] = 100, so 12350 is cut to
  // 12300.
  const int64_t unit = kPowersOfTen[4 - n];
  return c - c % unit;
}

TCurrency RoundCurrency(uint8_t n, TCurrency c) {
  if (n > 4) n = 4;
  const int64_t unit = kPowersOfTen[4 - n];
  const int64_t rest = c % unit;  // carries c's sign
  const int64_t truncated = c - rest;
  const int64_t magnitude = rest < 0 ? -rest : rest;
  // The remainder is below 10,000, so doubling it cannot overflow. For 12350 and unit 100, 50 * 2
  // is not below 100, and the result is 12400.
  if (magnitude * 2 < unit) return truncated;
  int64_t result;
  if (__builtin_add_overflow(truncated, c < 0 ? -unit : unit, &result)) throw classlib::EOverflow();
  return result;
}

TCurrency CurrencyPower(uint8_t n, TCurrency c) {
  if (n == 0) return kCurrencyOne;
  if (c == 0 || n == 1) return c;
  // Both factors fit 64 bits, so their product fits 128 bits and the range check can wait until
  // after the division.
  __int128 result = kCurrencyOne;
  for (int k = 0; k < n; ++k) {
    const __int128 product = result * c;
    __int128 quotient = product / kCurrencyOne;
    const __int128 rest = product % kCurrencyOne;
    // Doubling the remainder finds ties without fractions: 0.5 to the power 5 ends with 625 * 5000
    // / 10000 = 312.5, and the even 312 stays.
    const __int128 twice = (rest < 0 ? -rest : rest) * 2;
    if (twice > kCurrencyOne || (twice == kCurrencyOne && (quotient & 1) != 0))
      quotient += product < 0 ? -1 : 1;
    if (quotient > INT64_MAX || quotient < INT64_MIN) throw classlib::EOverflow();
    result = quotient;
  }
  return static_cast<TCurrency>(result);
}

std::string FloatToText(long double value) {
  return FormatGeneralFloat(value, classlib::FormatSettings().DecimalSeparator);
}

int CompareBytes(const void* first, const void* second, uint16_t count, bool descending) {
  if (first == nullptr) return 1;
  if (count == 0) return 0;
  const int c = std::memcmp(first, second, count);
  if (c == 0) return 0;
  const int result = c > 0 ? 1 : -1;
  return descending ? -result : result;
}

int CompareChar(uint32_t localeID, char a, char b) { return CompareLocaleChar(localeID, a, b); }

int CompareMBCSChar(uint32_t localeID, const char* first, const char* second) {
  // No byte is a lead byte, so the trail-byte step never applies.
  return CompareLocaleChar(localeID, *first, *second);
}

const char* NextMBCSChar(uint32_t localeID, const char* position) {
  if (localeID == 0) return position + 1;
  // No byte of the engine's single-byte text is a lead byte.
  return *position == '\0' ? position : position + 1;
}

}  // namespace kormel
