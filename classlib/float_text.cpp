/*
 * Turns decimal text into numbers and numbers into decimal text. Reading takes two steps:
 * ScanDecimalNumber splits the text into a sign, significant digits and a power of ten, then
 * DecimalNumberToFloat or DecimalNumberToCurrency turns that record into a value, so both accept
 * the same syntax. The currency path works in integers throughout, while the float path leaves
 * rounding to strtold_l under a fixed "C" locale. The two formatting functions work straight from
 * the value and do not use the record.
 */
#include "classlib/float_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace classlib {

namespace {

// Exponents beyond this magnitude are saturated while scanning; any value
// they describe is far outside every range the engine reads into.
constexpr int64_t kExponentLimit = 1000000;

locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

}  // namespace

bool ScanDecimalNumber(std::string_view text, char decimalSeparator, TDecimalNumber& number) {
  // Digits and Exponent are filled only at the very end, so after a false answer the record holds
  // at most a sign.
  number = TDecimalNumber{};
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) number.Negative = text[i++] == '-';

  bool mantissaSeen = false, separatorSeen = false;
  int64_t fractionDigits = 0;
  std::string digits;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      mantissaSeen = true;
      // Counted before the leading-zero skip: "0.005" gives digits "5" and three fraction digits,
      // hence 5 * 10^-3.
      if (separatorSeen) ++fractionDigits;
      if (c == '0' && digits.empty()) continue;  // leading zeros carry no value
      digits.push_back(c);
    } else if (c == decimalSeparator && !separatorSeen) {
      separatorSeen = true;
      mantissaSeen = true;
    } else {
      break;
    }
  }
  if (!mantissaSeen) return false;

  int64_t exponent = 0;
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t start = i;
    // Digits past the limit are still consumed, so an overlong exponent stays valid syntax and
    // cannot overflow.
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
      if (exponent < kExponentLimit) exponent = exponent * 10 + (text[i] - '0');
    if (i == start) return false;
    if (negative) exponent = -exponent;
  }
  while (i < n && text[i] == ' ') ++i;
  if (i != n) return false;

  // digits holds the significant digits from the first non-zero one; count
  // how many of them stand after the separator.
  int64_t scale = exponent - fractionDigits;
  // Each zero dropped from the end raises the power by one: "12.50E1" has digits "1250" and scale
  // -1, which become "125" and 0.
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++scale;
  }
  number.Digits = std::move(digits);
  // Zero gets one form, where "0.00" would otherwise leave -2. Its sign may survive in Negative,
  // but both conversions answer 0 before looking at it.
  number.Exponent = number.Digits.empty() ? 0 : scale;
  return true;
}

bool DecimalNumberToFloat(const TDecimalNumber& number, long double& value) {
  if (number.Digits.empty()) {
    value = 0.0L;
    return true;
  }
  // The value lies below 10^magnitude and not below a tenth of that: "125" with Exponent -2 has
  // magnitude 1. These coarse bounds settle extreme input early; nearer the edge, an infinite
  // result from strtold_l is refused.
  const int64_t magnitude = static_cast<int64_t>(number.Digits.size()) + number.Exponent;
  if (magnitude > 5000) return false;  // beyond 1.19E4932
  if (magnitude < -5000) {
    value = 0.0L;
    return true;
  }
  std::string text = number.Digits;
  text += 'e';
  text += std::to_string(number.Exponent);
  errno = 0;
  long double v = strtold_l(text.c_str(), nullptr, CLocale());
  if (std::isinf(v) || std::isnan(v)) return false;
  value = number.Negative ? -v : v;
  return true;
}

bool DecimalNumberToCurrency(const TDecimalNumber& number, int64_t& value) {
  if (number.Digits.empty()) {
    value = 0;
    return true;
  }
  const std::string& d = number.Digits;
  const int64_t n = static_cast<int64_t>(d.size());
  const int64_t shift = number.Exponent + 4;  // scaled value = Digits * 10^shift
  unsigned __int128 scaled = 0;
  if (shift >= 0) {
    // Twenty digits fit easily in 128 bits, so nothing overflows here and the exact 64-bit limit
    // can wait until the end.
    if (n + shift > 20) return false;
    for (char c : d) scaled = scaled * 10 + static_cast<unsigned>(c - '0');
    for (int64_t k = 0; k < shift; ++k) scaled *= 10;
  } else {
    const int64_t cut = -shift;  // digits that fall below 1/10,000
    // "1.00015" has digits 100015 and shift -1, so keep is 5 and scaled 10001; the dropped 5 is an
    // exact tie and 10001 is odd, giving 10002. "1.00005" stays at 10000.
    const int64_t keep = n - cut;
    if (keep > 20) return false;
    for (int64_t k = 0; k < keep; ++k) scaled = scaled * 10 + static_cast<unsigned>(d[k] - '0');
    if (keep >= 0) {
      const int first = d[keep] - '0';
      // Digits has no trailing zeros, so any digit after the first dropped
      // one makes the rest non-zero.
      const bool restNonZero = keep + 1 < n;
      if (first > 5 || (first == 5 && (restNonZero || (scaled & 1) != 0))) ++scaled;
    }
    // keep < 0: the value is below 0.00005 and rounds to 0.
  }
  // The negative range reaches one further; negating in unsigned arithmetic below yields INT64_MIN
  // without signed overflow.
  const unsigned __int128 limit =
      number.Negative ? static_cast<unsigned __int128>(INT64_MAX) + 1 : INT64_MAX;
  if (scaled > limit) return false;
  const uint64_t magnitude = static_cast<uint64_t>(scaled);
  value = number.Negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

std::string FormatGeneralFloat(long double value, char decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";

  char buffer[64];
  // Rounding comes before the choice of notation, so 999999999999999.9 becomes 1E15 and not a
  // 16-digit plain number.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
  const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  // text is [-]d.ddddddddddddddde[+-]xx
  std::string out;
  size_t i = 0;
  if (text[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  std::string digits;
  const size_t e = text.find('e');
  for (size_t k = i; k < e; ++k)
    if (text[k] >= '0' && text[k] <= '9') digits.push_back(text[k]);
  int exponent = 0;
  // from_chars does not accept a leading plus, so it is stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  const int before = exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  // 1234.5 has digits "12345" and before 4, so the separator goes after the fourth digit; 0.000123
  // has before -3 and gets three zeros after the separator.
  if (before >= -3 && before <= 15) {
    if (before > 0) {
      if (count <= before) {
        out += digits;
        out.append(static_cast<size_t>(before - count), '0');
      } else {
        out.append(digits, 0, static_cast<size_t>(before));
        out.push_back(decimalSeparator);
        out.append(digits, static_cast<size_t>(before));
      }
    } else {
      out.push_back('0');
      out.push_back(decimalSeparator);
      out.append(static_cast<size_t>(-before), '0');
      out += digits;
    }
  } else {
    out.push_back(digits[0]);
    if (count > 1) {
      out.push_back(decimalSeparator);
      out.append(digits, 1);
    }
    out.push_back('E');
    out += std::to_string(exponent);
  }
  return out;
}

std::string FormatCurrencyText(int64_t value, char decimalSeparator) {
  const bool negative = value < 0;
  // Negating after the cast to unsigned also covers the lowest int64_t value.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / 10000);
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    char digits[5] = {0};
    // Filled from the right to keep inner zeros: 10050 has fraction 50, digits "0050", and prints
    // as 1.005.
    for (int k = 3; k >= 0; --k) {
      digits[k] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    int length = 4;
    while (digits[length - 1] == '0') --length;
    out.push_back(decimalSeparator);
    out.append(digits, static_cast<size_t>(length));
  }
  return out;
}

}  // namespace classlib
