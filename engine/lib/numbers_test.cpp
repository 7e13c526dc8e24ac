/*
 * Checks the numeric functions against hand-worked values, with most weight on halves, negative
 * values, capped place counts and the ends of the 64-bit range. Currency cases are written as raw
 * integers in units of 1/10,000, and a table runs each one through rounding and truncation
 * together. One test changes the shared format settings and puts them back, so the tests do not
 * depend on their order.
 */
#include "engine/lib/numbers.h"

#include <gtest/gtest.h>

#include "classlib/exceptions.h"
#include "classlib/format_settings.h"

namespace kormel {
namespace {

TEST(Numbers, RoundsAndTruncatesFloats) {
  // Halves move away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3.
  EXPECT_EQ(RoundFloat(0, 2.5L), 3.0L);
  EXPECT_EQ(RoundFloat(0, -2.5L), -3.0L);
  EXPECT_EQ(RoundFloat(0, -0.5L), -1.0L);
  EXPECT_EQ(RoundFloat(0, 0.49L), 0.0L);
  // Scaling by powers of 0.1 is inexact in binary, so results with decimal places are compared
  // within a tolerance.
  EXPECT_NEAR(static_cast<double>(RoundFloat(2, 1.2351L)), 1.24, 1e-12);
  EXPECT_NEAR(static_cast<double>(RoundFloat(1, -1.26L)), -1.3, 1e-12);
  // A place count of 25 is cut to 20, so both calls do the same arithmetic and must agree exactly.
  EXPECT_EQ(RoundFloat(25, 1.0L / 3.0L), RoundFloat(20, 1.0L / 3.0L));
  EXPECT_EQ(RoundFloat(3, 0.0L), 0.0L);

  EXPECT_NEAR(static_cast<double>(TruncateFloat(1, -1.99L)), -1.9, 1e-12);
  EXPECT_EQ(TruncateFloat(0, 2.9L), 2.0L);
  EXPECT_EQ(TruncateFloat(0, -2.9L), -2.0L);
  // Beyond the 64-bit range the truncation still goes toward zero.
  EXPECT_EQ(TruncateFloat(0, 1e30L), 1e30L);
  EXPECT_EQ(TruncateFloat(25, 0.5L), TruncateFloat(20, 0.5L));

  EXPECT_EQ(FloatPower(0, 0.0L), 1.0L);
  EXPECT_EQ(FloatPower(3, 0.0L), 0.0L);
  EXPECT_EQ(FloatPower(3, 2.0L), 8.0L);
  EXPECT_EQ(FloatPower(1, -7.0L), -7.0L);
  EXPECT_EQ(FloatIntPart(-3.7L), -3.0L);
}

// The limits matter because INT64_MAX ends in 5807 and INT64_MIN in 5808: with n = 1, INT64_MAX -
// 400 ends in 5407, and its remainder 407 is under half of 1000, so it goes down by 407.
TEST(Numbers, RoundsAndTruncatesCurrency) {
  struct Case {
    uint8_t n;
    TCurrency c, rounded, truncated;
  } cases[] = {
      {2, 12350, 12400, 12300},        // 1.2350 -> 1.24 / 1.23
      {2, -12350, -12400, -12300},
      {0, 25000, 30000, 20000},        // 2.5
      {0, -19999, -20000, -10000},     // -1.9999
      {0, 4999, 0, 0},
      {6, 12345, 12345, 12345},        // places capped at 4
      {3, 5, 10, 0},
      {0, 0, 0, 0},
      // The range limits round and truncate without overflow.
      {4, INT64_MAX, INT64_MAX, INT64_MAX},
      {1, INT64_MAX - 400, INT64_MAX - 807, INT64_MAX - 807},
      {2, INT64_MAX, INT64_MAX - 7, INT64_MAX - 7},
      {2, INT64_MIN, INT64_MIN + 8, INT64_MIN + 8},
      {0, INT64_MIN + 5808, INT64_MIN + 5808, INT64_MIN + 5808},
      {0, 1000000000000000000, 1000000000000000000, 1000000000000000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundCurrency(c.n, c.c), c.rounded) << c.c << " n=" << int(c.n);
    EXPECT_EQ(TruncateCurrency(c.n, c.c), c.truncated) << c.c << " n=" << int(c.n);
  }
  // Rounding the largest value up leaves the range.
  EXPECT_THROW(RoundCurrency(0, INT64_MAX), classlib::EOverflow);
  // The remainder 807 rounds up to a value ending in 6000, past the limit that ends in 5807.
  EXPECT_THROW(RoundCurrency(1, INT64_MAX), classlib::EOverflow);
  EXPECT_EQ(CurrencyIntPart(-19999), -10000);
  EXPECT_EQ(CurrencyIntPart(INT64_MIN), INT64_MIN + 5808);
}

TEST(Numbers, CurrencyPowers) {
  EXPECT_EQ(CurrencyPower(0, 0), 10000);
  EXPECT_EQ(CurrencyPower(3, 0), 0);
  EXPECT_EQ(CurrencyPower(1, 12345), 12345);
  EXPECT_EQ(CurrencyPower(2, 15000), 22500);     // 1.5^2
  EXPECT_EQ(CurrencyPower(3, -20000), -80000);   // (-2)^3
  EXPECT_EQ(CurrencyPower(2, 1000), 100);        // 0.1^2
  // The running value goes 1000, 100, 10, 1 and then 0.1 of a unit, which rounds to 0.
  EXPECT_EQ(CurrencyPower(5, 1000), 0);          // 0.00001 rounds to 0
  EXPECT_EQ(CurrencyPower(2, 50), 0);            // 0.000025 ties to even 0
  EXPECT_EQ(CurrencyPower(2, 150), 2);           // 0.000225 -> 0.0002
  // The first product is INT64_MAX itself and still fits; the second one raises.
  EXPECT_THROW(CurrencyPower(2, INT64_MAX), classlib::EOverflow);
}

TEST(Numbers, FloatToTextUsesTheUserSeparator) {
  // The settings are copied whole; a failed EXPECT does not leave the test, so the restore below
  // still runs.
  const classlib::TFormatSettings saved = classlib::FormatSettings();
  classlib::FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(FloatToText(1.25L), "1,25");
  classlib::FormatSettings() = saved;
  EXPECT_EQ(FloatToText(1.25L), "1.25");
}

TEST(Numbers, MinMaxAndCompares) {
  EXPECT_EQ(MaxWord(65535, 1), 65535);
  EXPECT_EQ(MinSmallInt(-32768, 5), -32768);
  EXPECT_EQ(MaxInt64(INT64_MIN, -1), -1);
  EXPECT_EQ(MaxExtended(-1.5L, -2.5L), -1.5L);

  // The byte 200 would be negative as a signed char, so this pair also proves that bytes compare
  // as unsigned.
  const uint8_t a[] = {1, 2, 200}, b[] = {1, 2, 3};
  EXPECT_EQ(CompareBytes(a, b, 3, false), 1);
  EXPECT_EQ(CompareBytes(a, b, 3, true), -1);
  EXPECT_EQ(CompareBytes(b, a, 3, false), -1);
  EXPECT_EQ(CompareBytes(a, b, 2, false), 0);
  EXPECT_EQ(CompareBytes(a, b, 0, false), 0);
  EXPECT_EQ(CompareBytes(nullptr, b, 3, false), 1);

  EXPECT_EQ(CompareChar(0, 'a', 'B'), 1);  // byte order under locale 0
  EXPECT_EQ(CompareMBCSChar(0, "b", "a"), 1);
  EXPECT_EQ(CompareMBCSChar(0, "a", "a"), 0);

  const char text[] = "a";
  EXPECT_EQ(NextMBCSChar(0, text), text + 1);
  EXPECT_EQ(NextMBCSChar(1033, text), text + 1);
  EXPECT_EQ(NextMBCSChar(1033, text + 1), text + 1);  // stays on the terminator
}

}  // namespace
}  // namespace kormel
