// Locale-independent number texts: the number syntax every float and
// currency reader of the engine accepts, the general 15-digit float form and
// the currency form. Nothing here reads the C library's locale; the decimal
// separator is always passed in.
//
// Number syntax: optional blanks (code 32), an optional "+" or "-", decimal
// digits with at most one decimal separator among or after them, optionally
// "E" or "e" with an optional sign and at least one exponent digit, optional
// blanks, and nothing else. At least one digit or the separator must come
// before the exponent part; a lone separator reads as 0. "inf", "nan" and
// hexadecimal forms are not numbers here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace classlib {

// A scanned number: value = Digits * 10^Exponent, Digits without leading or
// trailing zeros (empty for zero).
struct TDecimalNumber {
  bool Negative = false;
  std::string Digits;
  int64_t Exponent = 0;
};

bool ScanDecimalNumber(std::string_view text, char decimalSeparator, TDecimalNumber& number);

// Correctly rounded to the 80-bit extended type; false when the value is
// beyond its range (values below the smallest magnitude read as 0).
bool DecimalNumberToFloat(const TDecimalNumber& number, long double& value);

// Rounded to four decimal places, a tie to the even last digit, as a value
// times 10,000; false when it does not fit a signed 64-bit integer.
bool DecimalNumberToCurrency(const TDecimalNumber& number, int64_t& value);

// The general form: rounded to 15 significant digits (ties to even); plain
// notation while the decimal exponent (digits before the point) is -3..15,
// else d[.ddd]E[-]n. Zero is "0"; infinities and NaN are "INF", "-INF", "NAN".
std::string FormatGeneralFloat(long double value, char decimalSeparator);

// Up to four decimals, trailing zeros and a bare separator dropped.
std::string FormatCurrencyText(int64_t value, char decimalSeparator);

}  // namespace classlib
