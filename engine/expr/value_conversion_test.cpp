/*
 * The tests write a source value as text into a buffer, let ConvertValue turn it into the target
 * type in place, and read the buffer back as text. Most pairs of types run through one table of
 * cases, which also states the value a failed conversion leaves behind. The separate tests cover
 * what a table row cannot express: the user's decimal separator, the current date, and single
 * bytes inside and just beyond the target. In those tests one step often works on the bytes the
 * step before it left, so their order matters.
 */
#include "engine/expr/value_conversion.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "classlib/format_settings.h"
#include "classlib/testing/conversion_testing.h"
#include "engine/expr/testing/value_texts.h"
#include "engine/lib/bcd.h"
#include "engine/lib/data_types.h"
#include "engine/lib/date_time.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using Buffer = std::array<uint8_t, 300>;

void Put(uint8_t type, uint8_t decimals, const std::string& value, uint8_t* buffer) {
  testing::PutValue(type, decimals, value, buffer);
}
std::string Get(uint8_t type, const uint8_t* buffer) { return testing::GetValue(type, buffer); }

// One conversion and its expected outcome. A BCD value is written as its number of
// ten-thousandths, so "125000" with 2 decimals stands for 12.50. The target text is compared even
// when ok is false, so a failing row must name the value the failure leaves, such as "0" or
// "1899-12-30".
struct TConversionCase {
  uint8_t sourceType;
  uint16_t sourceSize;
  uint8_t sourceDecimals;
  std::string source;
  uint8_t targetType;
  uint16_t targetSize;
  uint8_t targetDecimals;
  bool ok;
  std::string target;
};

TEST(ConvertValue, EveryPairAtItsLimits) {
  // Many rows sit on either side of a limit. 70000 becomes the SmallInt 4464 because only the low
  // 16 bits stay (70000 - 65536), and 4294967301 becomes 5 because it is 2^32 + 5. As currency,
  // 922337203685477 times 10,000 still fits a signed 64-bit integer, while 922337203685478 does
  // not. The timestamp 63845499909000 is day 738,952 times 86,400,000 plus 47,109,000 milliseconds
  // for 13:05:09.
  const TConversionCase cases[] = {
      // Texts to values, and the values a failed text leaves.
      {dtString, 11, 0, "2024-02-29", dtDate, 4, 0, true, "2024-02-29"},
      {dtString, 11, 0, "2023-02-29", dtDate, 4, 0, false, "1899-12-30"},
      {dtString, 6, 0, "10:30", dtTime, 4, 0, true, "37800000"},
      {dtString, 6, 0, "25:00", dtTime, 4, 0, false, "0"},
      {dtString, 20, 0, "2024-03-07 13:05:09", dtTimestamp, 8, 0, true, "63845499909000"},
      {dtString, 4, 0, "bad", dtTimestamp, 8, 0, false, "59926521600000"},
      {dtString, 5, 0, "true", dtBoolean, 2, 0, true, "1"},
      {dtString, 6, 0, "FALSE", dtBoolean, 2, 0, true, "0"},
      {dtString, 4, 0, "yes", dtBoolean, 2, 0, false, "0"},
      {dtString, 6, 0, "70000", dtSmallInt, 2, 0, true, "4464"},
      {dtString, 7, 0, "-32768", dtSmallInt, 2, 0, true, "-32768"},
      {dtString, 3, 0, "-1", dtWord, 2, 0, true, "65535"},
      {dtString, 4, 0, "12x", dtInteger, 4, 0, false, "0"},
      {dtString, 11, 0, "2147483647", dtInteger, 4, 0, true, "2147483647"},
      {dtString, 11, 0, "2147483648", dtInteger, 4, 0, false, "0"},
      {dtString, 21, 0, "-9223372036854775808", dtLargeInt, 8, 0, true, "-9223372036854775808"},
      {dtString, 20, 0, "9223372036854775808", dtLargeInt, 8, 0, false, "0"},
      {dtString, 4, 0, "1.5", dtFloat, 8, 0, true, "1.5"},
      {dtString, 6, 0, "1e400", dtFloat, 8, 0, false, "0"},
      {dtString, 7, 0, "12.345", dtBCD, 34, 2, true, "123400"},
      {dtString, 21, 0, "922337203685477.5807", dtBCD, 34, 4, true, "9223372036854775807"},
      {dtString, 21, 0, "922337203685477.5808", dtBCD, 34, 4, false, "0"},
      // Values to texts.
      {dtDate, 4, 0, "2024-02-29", dtString, 20, 0, true, "2024-02-29"},
      {dtTime, 4, 0, "47109042", dtString, 20, 0, true, "13:05:09.42"},
      {dtTimestamp, 8, 0, "63845499909000.4", dtString, 30, 0, true, "2024-03-07 13:05:09"},
      {dtTimestamp, 8, 0, "1e300", dtString, 30, 0, false, ""},
      {dtBoolean, 2, 0, "1", dtString, 10, 0, true, "True"},
      {dtBoolean, 2, 0, "0", dtString, 10, 0, true, "False"},
      {dtLargeInt, 8, 0, "-9223372036854775808", dtString, 30, 0, true, "-9223372036854775808"},
      {dtWord, 2, 0, "65535", dtString, 10, 0, true, "65535"},
      {dtFloat, 8, 0, "1.5", dtString, 30, 0, true, "1.5"},
      {dtBCD, 34, 2, "125000", dtString, 30, 0, true, "12.50"},
      {dtBCD, 34, 0, "-1230000", dtString, 30, 0, true, "-123"},
      {dtBCD, 34, 4, "-1", dtString, 30, 0, true, "-0.0001"},
      {dtBCD, 34, 4, "-9223372036854775808", dtString, 30, 0, true, "-922337203685477.5808"},
      // Dates and times among each other.
      {dtDate, 4, 0, "2024-03-07", dtTimestamp, 8, 0, true, "63845452800000"},
      {dtTimestamp, 8, 0, "63845499909000", dtDate, 4, 0, true, "2024-03-07"},
      {dtTimestamp, 8, 0, "63845499909000", dtTime, 4, 0, true, "47109000"},
      {dtDate, 4, 0, "2024-03-07", dtInteger, 4, 0, false, "0"},
      // Numbers among each other.
      {dtBoolean, 2, 0, "1", dtLargeInt, 8, 0, true, "1"},
      {dtBoolean, 2, 0, "1", dtFloat, 8, 0, true, "1"},
      {dtBoolean, 2, 0, "1", dtBCD, 34, 2, true, "10000"},
      {dtInteger, 4, 0, "5", dtBoolean, 2, 0, true, "1"},
      {dtSmallInt, 2, 0, "-1", dtWord, 2, 0, true, "65535"},
      {dtSmallInt, 2, 0, "-1", dtLargeInt, 8, 0, true, "-1"},
      {dtWord, 2, 0, "65535", dtSmallInt, 2, 0, true, "-1"},
      {dtWord, 2, 0, "65535", dtInteger, 4, 0, true, "65535"},
      {dtInteger, 4, 0, "70000", dtSmallInt, 2, 0, true, "4464"},
      {dtInteger, 4, 0, "-2147483648", dtLargeInt, 8, 0, true, "-2147483648"},
      {dtLargeInt, 8, 0, "4294967301", dtInteger, 4, 0, true, "5"},
      {dtLargeInt, 8, 0, "9007199254740993", dtFloat, 8, 0, true, "9007199254740992"},
      {dtLargeInt, 8, 0, "922337203685477", dtBCD, 34, 0, true, "9223372036854770000"},
      {dtLargeInt, 8, 0, "922337203685478", dtBCD, 34, 0, false, "0"},
      {dtFloat, 8, 0, "-2.7", dtInteger, 4, 0, true, "-2"},
      {dtFloat, 8, 0, "1e30", dtInteger, 4, 0, false, "0"},
      {dtFloat, 8, 0, "nan", dtLargeInt, 8, 0, false, "0"},
      {dtFloat, 8, 0, "9.2e18", dtLargeInt, 8, 0, true, "9200000000000000000"},
      {dtFloat, 8, 0, "-9223372036854775808", dtLargeInt, 8, 0, true, "-9223372036854775808"},
      {dtFloat, 8, 0, "9223372036854775808", dtLargeInt, 8, 0, false, "0"},
      {dtFloat, 8, 0, "4294967301.9", dtInteger, 4, 0, true, "5"},
      {dtFloat, 8, 0, "0", dtBoolean, 2, 0, true, "0"},
      {dtFloat, 8, 0, "1.23456", dtBCD, 34, 4, true, "12346"},
      {dtFloat, 8, 0, "1e15", dtBCD, 34, 4, false, "0"},
      {dtFloat, 8, 0, "inf", dtBCD, 34, 4, false, "0"},
      {dtBCD, 34, 2, "129900", dtInteger, 4, 0, true, "12"},
      {dtBCD, 34, 2, "-129900", dtSmallInt, 2, 0, true, "-12"},
      {dtBCD, 34, 2, "125000", dtFloat, 8, 0, true, "12.5"},
      {dtBCD, 34, 2, "0", dtBoolean, 2, 0, true, "0"},
  };
  for (const TConversionCase& c : cases) {
    Buffer buffer;
    // The filler is not zero, so a conversion that writes only part of a wider target, say two
    // bytes of a LargeInt, reads back wrong instead of passing by luck.
    buffer.fill(0xAA);
    Put(c.sourceType, c.sourceDecimals, c.source, buffer.data());
    // EXPECT keeps the loop going after a mismatch, and the streamed types and source text tell
    // which row failed.
    EXPECT_EQ(ConvertValue(c.sourceType, c.sourceSize, c.sourceDecimals, c.targetType,
                           c.targetSize, c.targetDecimals, buffer.data()),
              c.ok)
        << int(c.sourceType) << " " << c.source << " -> " << int(c.targetType);
    EXPECT_EQ(Get(c.targetType, buffer.data()), c.target)
        << int(c.sourceType) << " " << c.source << " -> " << int(c.targetType);
  }
}

TEST(ConvertValue, NumberTextsUseTheUsersDecimalSeparator) {
  classlib::testing::TSettingsGuard guard;
  // The separator is process-wide, so this change would reach other tests if it outlived this one;
  // the guard is therefore created first.
  classlib::FormatSettings().DecimalSeparator = ',';
  Buffer buffer{};
  Put(dtBCD, 2, "125000", buffer.data());
  EXPECT_TRUE(ConvertValue(dtBCD, 34, 2, dtString, 30, 0, buffer.data()));
  EXPECT_EQ(Get(dtString, buffer.data()), "12,50");
  // This reads the text "12,50" that the previous conversion left in the buffer, so the two calls
  // together form a round trip back to 125000.
  EXPECT_TRUE(ConvertValue(dtString, 30, 0, dtBCD, 34, 2, buffer.data()));
  EXPECT_EQ(Get(dtBCD, buffer.data()), "125000");
}

TEST(ConvertValue, TimeBecomesTodayAtThatTime) {
  Buffer buffer{};
  // The date is taken before and after the conversion because midnight may pass in between; either
  // day is then accepted.
  const int32_t before = DateTimeToTimeStamp(Now()).Date;
  PutLE32(buffer.data(), 36000000);  // 10:00
  EXPECT_TRUE(ConvertValue(dtTime, 4, 0, dtTimestamp, 8, 0, buffer.data()));
  const int32_t after = DateTimeToTimeStamp(Now()).Date;
  const double stamp = GetLEDouble(buffer.data());
  // Comparing doubles with == is exact here: the day times 86,400,000 plus 36,000,000 is a whole
  // number far below 2^53.
  EXPECT_TRUE(stamp == before * 86400000.0 + 36000000 || stamp == after * 86400000.0 + 36000000);
}

TEST(ConvertValue, RawBytesAndLengthsStandAsTheyAre) {
  // A shrunk String is cut.
  Buffer buffer{};
  Put(dtString, 0, "abcdef", buffer.data());
  // Target size 4 puts the NUL at byte 3, over the 'd'.
  EXPECT_TRUE(ConvertValue(dtString, 7, 0, dtString, 4, 0, buffer.data()));
  EXPECT_EQ(Get(dtString, buffer.data()), "abc");

  // Bytes into a smaller Integer: the last target byte becomes 0.
  for (int i = 0; i < 8; ++i) buffer[i] = static_cast<uint8_t>(0x11 * (i + 1));
  // The bytes run 0x11, 0x22 up to 0x88. With a target of 4 bytes only byte 3, which held 0x44, is
  // cleared; byte 4 lies outside the target and keeps 0x55.
  EXPECT_TRUE(ConvertValue(dtBytes, 8, 0, dtInteger, 4, 0, buffer.data()));
  EXPECT_EQ(buffer[0], 0x11);
  EXPECT_EQ(buffer[2], 0x33);
  EXPECT_EQ(buffer[3], 0);
  EXPECT_EQ(buffer[4], 0x55);

  // Bytes into a BLOB fails and zero-fills the target.
  EXPECT_FALSE(ConvertValue(dtVarBytes, 8, 0, dtBlob, 6, 0, buffer.data()));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[5], 0);
  // This 0x77 still comes from the loop that filled the buffer above. It shows that zero-filling
  // stops after the 6 target bytes.
  EXPECT_EQ(buffer[6], 0x77);

  // A BLOB source, or an unknown source type, changes nothing.
  buffer.fill(0x5A);
  EXPECT_TRUE(ConvertValue(dtBlob, 8, 0, dtString, 10, 0, buffer.data()));
  // Code 13 stands for a type without conversions. The answer is true although nothing was
  // converted, so true alone does not prove that the buffer holds the target type.
  EXPECT_TRUE(ConvertValue(13, 8, 0, dtInteger, 4, 0, buffer.data()));
  EXPECT_EQ(buffer[0], 0x5A);

  // A value into Bytes keeps its bytes; a String's are zero-padded after the NUL.
  PutLE32(buffer.data(), 0x01020304);
  EXPECT_TRUE(ConvertValue(dtInteger, 4, 0, dtBytes, 4, 0, buffer.data()));
  EXPECT_EQ(GetLE32(buffer.data()), 0x01020304);
  buffer.fill(0x5A);
  Put(dtString, 0, "ab", buffer.data());
  EXPECT_TRUE(ConvertValue(dtString, 6, 0, dtVarBytes, 5, 0, buffer.data()));
  // With target size 5 the text and its NUL take bytes 0 to 2 and the padding bytes 3 and 4. The
  // filler at byte 5 must survive, although the source size was 6.
  const uint8_t expected[] = {'a', 'b', 0, 0, 0, 0x5A};
  EXPECT_EQ(std::memcmp(buffer.data(), expected, sizeof expected), 0);

  // An unsupported pair zero-fills the target size.
  buffer.fill(0x5A);
  Put(dtString, 0, "abc", buffer.data());
  EXPECT_FALSE(ConvertValue(dtString, 4, 0, dtBlob, 6, 0, buffer.data()));
  // Byte 5 is the last one of the 6-byte target and byte 6 the first one beyond it, so the two
  // checks pin down the exact end of the zero-fill.
  EXPECT_EQ(buffer[5], 0);
  EXPECT_EQ(buffer[6], 0x5A);
}

}  // namespace
}  // namespace kormel
