#include "classlib/bcd.h"

#include <gtest/gtest.h>

#include <array>

#include "classlib/exceptions.h"

namespace classlib {
namespace {

using Record = std::array<uint8_t, kBCDRecordSize + 2>;  // two guard bytes

TEST(BCD, WritesTheRecordLayout) {
  Record r;
  r.fill(0xEE);
  CurrencyToBCD(2, r.data(), 1234500);  // 123.45
  EXPECT_EQ(r[0], 32);
  EXPECT_EQ(r[1], 2);
  // 32 digits: 27 zeros, then 1 2 3 4 5 -> digits 27..31.
  for (int i = 2; i < 15; ++i) EXPECT_EQ(r[i], 0) << i;
  EXPECT_EQ(r[15], 0x01);
  EXPECT_EQ(r[16], 0x23);
  EXPECT_EQ(r[17], 0x45);
  EXPECT_EQ(r[34], 0xEE);
  EXPECT_EQ(r[35], 0xEE);
  EXPECT_EQ(BCDToCurrency(r.data()), 1234500);

  CurrencyToBCD(0, r.data(), -1234500);
  EXPECT_EQ(r[1], 0x80);
  EXPECT_EQ(r[16], 0x01);
  EXPECT_EQ(r[17], 0x23);
  EXPECT_EQ(BCDToCurrency(r.data()), -1230000);

  CurrencyToBCD(3, r.data(), 0);
  EXPECT_EQ(r[0], 32);
  EXPECT_EQ(r[1], 3);
  for (int i = 2; i < 34; ++i) EXPECT_EQ(r[i], 0);
}

TEST(BCD, RoundTripsToTheRangeLimits) {
  struct Case {
    uint8_t places;
    TCurrency value, back;
  } cases[] = {
      {4, INT64_MAX, INT64_MAX},
      {4, INT64_MIN, INT64_MIN},
      {2, INT64_MAX, INT64_MAX - 7},
      {0, INT64_MIN, INT64_MIN + 5808},
      {4, 1, 1},
      {1, -1, 0},
      {3, 12345, 12340},
      {17, INT64_MAX, INT64_MAX},
      {17, -5, -5},
  };
  Record r;
  for (const Case& c : cases) {
    CurrencyToBCD(c.places, r.data(), c.value);
    EXPECT_EQ(BCDToCurrency(r.data()), c.back) << c.value << " places " << int(c.places);
  }
}

TEST(BCD, RefusesWhatTheRecordCannotHold) {
  Record r;
  r.fill(0xEE);
  EXPECT_THROW(CurrencyToBCD(33, r.data(), 1), EConvertError);
  // 15 whole digits leave room for 17 places only.
  EXPECT_THROW(CurrencyToBCD(18, r.data(), INT64_MAX), EConvertError);
  EXPECT_EQ(r[0], 0xEE);  // nothing written
  CurrencyToBCD(32, r.data(), 1);  // no whole digits: all 32 are fraction
  EXPECT_EQ(BCDToCurrency(r.data()), 1);
  EXPECT_EQ(r[34], 0xEE);
}

TEST(BCD, ReadsRoundingAndDamagedRecords) {
  Record r{};
  r[0] = 32;
  r[1] = 6;  // 26 whole digits, 6 places
  // 0.000050 exactly: the fifth digit 5 with nothing after rounds down.
  r[2 + 30 / 2] = 0x50;  // digit 30 = 5
  EXPECT_EQ(BCDToCurrency(r.data()), 0);
  r[2 + 31 / 2] = 0x51;  // digit 31 = 1 -> 0.000051 rounds up
  EXPECT_EQ(BCDToCurrency(r.data()), 1);
  r[1] = 0x86;
  EXPECT_EQ(BCDToCurrency(r.data()), -1);

  Record zero{};
  zero[1] = 0x83;
  zero[5] = 0x99;
  EXPECT_EQ(BCDToCurrency(zero.data()), 0);  // precision 0 reads as 0

  // The record has room for 64 digits; a longer precision than the 32 the
  // engine writes still reads.
  Record wide{};
  wide[0] = 40;
  wide[1] = 2;
  wide[2 + 37 / 2] = 0x01;  // digit 37 = 1, the last whole digit
  wide[2 + 38 / 2] = 0x50;  // digit 38 = 5
  EXPECT_EQ(BCDToCurrency(wide.data()), 15000);
  wide = {};
  wide[0] = 64;
  wide[33] = 0x07;  // digit 63 in the record's last byte
  EXPECT_EQ(BCDToCurrency(wide.data()), 70000);

  Record bad{};
  bad[0] = 65;
  EXPECT_THROW(BCDToCurrency(bad.data()), EConvertError);
  bad[0] = 200;
  EXPECT_THROW(BCDToCurrency(bad.data()), EConvertError);
  bad[0] = 32;
  bad[10] = 0xA0;
  EXPECT_THROW(BCDToCurrency(bad.data()), EConvertError);
  Record big{};
  big[0] = 32;
  big[2] = 0x10;  // 10^31
  EXPECT_THROW(BCDToCurrency(big.data()), EConvertError);
}

TEST(BCD, ReadsTheOlderForm) {
  struct Case {
    int64_t stored;
    TCurrency value;
  } cases[] = {
      {151, 15000}, {-52, -500}, {7, 0}, {1230, 1230000}, {0, 0},
      {1234567, 123},    // 0.0123456
      {1234455, 12344},  // 1.23445: a tie to even
      {1234565, 12346},
  };
  for (const Case& c : cases) EXPECT_EQ(OldBCDToCurrency(c.stored), c.value) << c.stored;
  EXPECT_THROW(OldBCDToCurrency(9223372036854775800), EConvertError);
}

}  // namespace
}  // namespace classlib
