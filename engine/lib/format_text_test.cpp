/*
 * Checks the format-driven readers and writers in two ways. Tables of texts pin single results and
 * exact error messages, and the ValueBuffer tests send stored values through text and back in one
 * shared buffer, as an export followed by an import would. Failures are checked for what they
 * leave in the buffer as well as for the false answer. Date tests pass the current year
 * themselves, so their results do not change with the clock.
 */
#include "engine/lib/format_text.h"

#include <gtest/gtest.h>

#include <cstring>

#include "classlib/exceptions.h"
#include "classlib/testing/conversion_testing.h"
#include "engine/lib/bcd.h"
#include "engine/lib/canonical_text.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using classlib::testing::At;
using classlib::testing::ConversionMessage;

TEST(FormatText, ReadsDatesWithFormat) {
  struct Case {
    const char* text;
    const char* format;
    int year, month, day;  // year 0: fails
  } cases[] = {
      {"03/07/24", "mm/dd/yy", 2024, 3, 7},
      {"03/07/80", "mm/dd/yy", 1980, 3, 7},
      {"03/07/75", "mm/dd/yy", 2075, 3, 7},
      {"03/07/76", "mm/dd/yy", 1976, 3, 7},
      {"03/07/024", "mm/dd/yy", 24, 3, 7},
      {"2024-3-7", "yyyy-mm-dd", 2024, 3, 7},
      {"07.03.2024", "dd.mm.yyyy", 2024, 3, 7},
      {"07/03/2024", "dd.mm.yyyy", 0, 0, 0},
      {"20240307", "yyyymmdd", 0, 0, 0},
      {"2024-02-30", "yyyy-mm-dd", 0, 0, 0},
      {"2024-03", "yyyy-mm-dd", 0, 0, 0},
  };
  // The fixed year 2026 puts two-digit years into 1976 to 2075, so the rows with 75 and 76 lie on
  // either side of the window's edge.
  for (const Case& c : cases) {
    if (c.year == 0) {
      EXPECT_EQ(ConversionMessage([&] { TextToDateWithFormat(c.text, c.format, 2026); }),
                std::string("'") + c.text + "' is not a valid date");
    } else {
      EXPECT_EQ(TextToDateWithFormat(c.text, c.format, 2026), At(c.year, c.month, c.day)) << c.text;
    }
  }
}

TEST(FormatText, ReadsTimesWithFormat) {
  const char* kTwelve = "hh:mm:ss.zzz ampm";
  struct Case {
    const char* text;
    const char* format;
    // Milliseconds since midnight: 10:30 is 10 * 3600000 + 30 * 60000 = 37800000, and 10:30 PM
    // adds 12 hours to give 81000000.
    int ms;  // -1: fails
  } cases[] = {
      {"10:30", "hh:mm", 37800000},
      {"12:15:00.000", kTwelve, 900000},        // no marker: AM
      {"14:15:00.000", kTwelve, 51300000},
      {"10:30:00.000 PM", kTwelve, 81000000},
      {"10:30:00.000 am", kTwelve, 37800000},
      {"12:30:00.000 AM", kTwelve, 1800000},
      {"12:30:00.000 PM", kTwelve, 45000000},   // noon stays noon
      {"11:59:59.999 PM", kTwelve, 86399999},
      {"10:30 PM", kTwelve, -1},
      {"10:30:00.000 PM", "hh:mm:ss.zzz", -1},  // no 12-hour form: the marker stays
      {"10:30:05", "hh:mm:ss", 37805000},
      {"10.30.05.250", "hh.mm.ss.zzz", 37805250},
      {"25:00", "hh:mm", -1},
      {"2147483647:00:00.000 PM", kTwelve, -1},
  };
  for (const Case& c : cases) {
    if (c.ms < 0) {
      EXPECT_EQ(ConversionMessage([&] { TextToTimeWithFormat(c.text, c.format); }),
                std::string("'") + c.text + "' is not a valid time");
    } else {
      EXPECT_EQ(DateTimeToTimeStamp(TextToTimeWithFormat(c.text, c.format)).Time, c.ms) << c.text;
    }
  }
}

TEST(FormatText, ReadsTimestampsWithFormat) {
  EXPECT_EQ(TextToTimestampWithFormat("2024-03-07 10:30:00.000 PM", "yyyy-mm-dd", "hh:mm:ss.zzz ampm"),
            At(2024, 3, 7, 22, 30));
  EXPECT_EQ(ConversionMessage([] { TextToTimestampWithFormat("2024-03-07", "yyyy-mm-dd", "hh:mm"); }),
            "'2024-03-07' is not a valid date and time");
  EXPECT_EQ(ConversionMessage([] { TextToTimestampWithFormat("2024-03-07 10:30", "", "hh:mm"); }),
            "'2024-03-07 10:30' is not a valid date and time");
  // With the date read, a bad time part raises its own message.
  EXPECT_EQ(ConversionMessage([] { TextToTimestampWithFormat("2024-03-07 99:30", "yyyy-mm-dd", "hh:mm"); }),
            "'99:30' is not a valid time");
}

TEST(FormatText, NumbersWithDecimal) {
  EXPECT_EQ(FloatToTextWithDecimal(',', 1.5L), "1,5");
  EXPECT_EQ(TextToFloatWithDecimal("1,5", ','), 1.5L);
  // A currency value counts ten-thousandths, so -12345 is -1.2345.
  EXPECT_EQ(CurrencyToTextWithDecimal(',', -12345), "-1,2345");
  // 0.00015 is one and a half ten-thousandths and is rounded to 2, not cut to 1.
  EXPECT_EQ(TextToCurrencyWithDecimal("0,00015", ','), 2);
  EXPECT_EQ(ConversionMessage([] { TextToFloatWithDecimal("1;5;5", ';'); }),
            "'1.5.5' is not a valid floating point value");
}

class ValueBuffer : public ::testing::Test {
 protected:
  void SetText(const char* text) { std::strcpy(reinterpret_cast<char*>(buffer), text); }
  std::string Text() const { return reinterpret_cast<const char*>(buffer); }
  // The smallest size the buffer operations accept: 255 characters and the NUL.
  uint8_t buffer[256] = {};
};

TEST_F(ValueBuffer, DateTimesSurviveExportAndImport) {
  const char* kDate = "yyyy-mm-dd";
  const char* kTime = "hh:mm:ss.zzz ampm";
  // The values sit at the edges of the 12-hour form: midnight, the last millisecond before noon,
  // noon itself and the last millisecond of the day. A marker read wrongly would shift one of them
  // by 12 hours.
  for (int32_t ms : {0, 1, 999, 43199999, 43200000, 45000123, 86399999}) {
    PutLE32(buffer, ms);
    ASSERT_TRUE(DateTimeValueToText(buffer, dtTime, kDate, kTime));
    const std::string text = Text();
    ASSERT_TRUE(TextToDateTimeValue(buffer, dtTime, kDate, kTime)) << text;
    EXPECT_EQ(GetLE32(buffer), ms) << text;
  }
  // From the first valid day to the last. Day 1 lies in year 1, which comes back only because
  // "yyyy" writes four digits; a year of one or two digits would be moved into the current window.
  for (int32_t day : {1, 693594, 738952, kMaxDayNumber}) {
    PutLE32(buffer, day);
    ASSERT_TRUE(DateTimeValueToText(buffer, dtDate, kDate, kTime));
    ASSERT_TRUE(TextToDateTimeValue(buffer, dtDate, kDate, kTime)) << Text();
    EXPECT_EQ(GetLE32(buffer), day);
  }
  // Day 738952 is 2024-03-07, and 45000123 ms is 12 hours, 30 minutes and 123 ms. The sum is a
  // whole number far below 2^53, so the double holds it exactly and the comparison at the end may
  // ask for equality.
  const double stamp = 738952.0 * kMSecsPerDay + 45000123;
  PutLEDouble(buffer, stamp);
  ASSERT_TRUE(DateTimeValueToText(buffer, dtTimestamp, kDate, kTime));
  EXPECT_EQ(Text(), "2024-03-07 12:30:00.123 PM");
  ASSERT_TRUE(TextToDateTimeValue(buffer, dtTimestamp, kDate, kTime));
  EXPECT_EQ(GetLEDouble(buffer), stamp);
}

TEST_F(ValueBuffer, DateTimeFailures) {
  SetText("2024-02-30");
  EXPECT_FALSE(TextToDateTimeValue(buffer, dtDate, "yyyy-mm-dd", "hh:mm"));
  // A failed date read stores the day of date-time 0, which is 693594 and not 0. A failed time
  // read stores 0 milliseconds.
  EXPECT_EQ(GetLE32(buffer), 693594);
  SetText("25:00");
  EXPECT_FALSE(TextToDateTimeValue(buffer, dtTime, "yyyy-mm-dd", "hh:mm"));
  EXPECT_EQ(GetLE32(buffer), 0);

  PutLE32(buffer, 0);  // day 0 is before year 1
  EXPECT_FALSE(DateTimeValueToText(buffer, dtDate, "yyyy-mm-dd", "hh:mm"));
  EXPECT_EQ(Text(), "");
  // One past the last valid time, 86399999.
  PutLE32(buffer, kMSecsPerDay);
  EXPECT_FALSE(DateTimeValueToText(buffer, dtTime, "yyyy-mm-dd", "hh:mm"));
  PutLEDouble(buffer, -1.0);
  EXPECT_FALSE(DateTimeValueToText(buffer, dtTimestamp, "yyyy-mm-dd", "hh:mm"));
  // A text longer than the buffer's 255 characters is refused, not written.
  PutLE32(buffer, 738952);
  EXPECT_FALSE(DateTimeValueToText(buffer, dtDate, "'" + std::string(300, 'x') + "'", "hh:mm"));

  // A type the function does not handle counts as success, and the text must come through both
  // calls unchanged.
  SetText("42");
  EXPECT_TRUE(TextToDateTimeValue(buffer, dtInteger, "yyyy-mm-dd", "hh:mm"));
  EXPECT_TRUE(DateTimeValueToText(buffer, dtInteger, "yyyy-mm-dd", "hh:mm"));
  EXPECT_EQ(Text(), "42");
}

TEST_F(ValueBuffer, NumbersSurviveExportAndImport) {
  // The settings are shared beyond this test, so a copy is taken before the loop changes the
  // separator and is put back afterwards.
  const classlib::TFormatSettings saved = classlib::FormatSettings();
  // The text keeps ',' whichever separator the user has: the caller's character alone decides the
  // stored form.
  for (char user : {'.', ','}) {
    classlib::FormatSettings().DecimalSeparator = user;
    PutLEDouble(buffer, 1.5);
    ASSERT_TRUE(NumberValueToText(buffer, dtFloat, ','));
    EXPECT_EQ(Text(), "1,5");
    ASSERT_TRUE(TextToNumberValue(buffer, dtFloat, 0, ','));
    EXPECT_EQ(GetLEDouble(buffer), 1.5);
  }
  classlib::FormatSettings() = saved;

  SetText("-123.456");
  ASSERT_TRUE(TextToNumberValue(buffer, dtBCD, 2, '.'));
  // With two places -123.456 is cut to -123.45, not rounded to -123.46; in ten-thousandths that is
  // -1234500.
  EXPECT_EQ(BCDToCurrency(buffer), -1234500);
  ASSERT_TRUE(NumberValueToText(buffer, dtBCD, '.'));
  EXPECT_EQ(Text(), "-123.45");

  SetText("1E400");  // an extended value beyond the stored 64-bit float
  EXPECT_FALSE(TextToNumberValue(buffer, dtFloat, 0, '.'));
  EXPECT_EQ(GetLEDouble(buffer), 0.0);
  SetText("abc");
  EXPECT_FALSE(TextToNumberValue(buffer, dtBCD, 2, '.'));
  // The failed read has replaced "abc" with a valid record of zero, so decoding it does not raise.
  EXPECT_EQ(BCDToCurrency(buffer), 0);
  buffer[0] = 99;  // a damaged BCD record
  EXPECT_FALSE(NumberValueToText(buffer, dtBCD, '.'));
  EXPECT_EQ(Text(), "");
  SetText("7");
  EXPECT_TRUE(TextToNumberValue(buffer, dtInteger, 0, '.'));
  EXPECT_EQ(Text(), "7");
}

}  // namespace
}  // namespace kormel
