/*
 * Pins the exact texts the writers produce, the values the readers accept and the messages they
 * raise. Most tests walk a table of cases, and for a bad text they compare the whole message, so
 * both the wording and the quoted text are fixed. Times and currency values are also sent through
 * their text and back. The last test converts texts inside a buffer and checks the stored numbers.
 */
#include "engine/lib/canonical_text.h"

#include <gtest/gtest.h>

#include <cstring>

#include "classlib/exceptions.h"
#include "classlib/format_settings.h"
#include "classlib/testing/conversion_testing.h"

namespace kormel {
namespace {

using classlib::testing::DateOf;
using classlib::testing::TimeOf;

using classlib::testing::ConversionMessage;
using SettingsGuard = classlib::testing::TSettingsGuard;

// Year 99 must come out as "0099", because years are padded to four digits.
TEST(CanonicalText, WritesDates) {
  EXPECT_EQ(DateToCanonicalText(DateOf(2024, 3, 7)), "2024-03-07");
  EXPECT_EQ(DateToCanonicalText(DateOf(99, 12, 31)), "0099-12-31");
  EXPECT_EQ(DateToCanonicalText(DateOf(1, 1, 1)), "0001-01-01");
  EXPECT_EQ(DateToCanonicalText(DateOf(9999, 12, 31)), "9999-12-31");
}

// Covers the places where the form changes: seconds appear only when they or the milliseconds are
// not 0, milliseconds carry no padding, and in the 12-hour form hours 0 and 12 are both written as
// 12.
TEST(CanonicalText, WritesTimes) {
  struct Case {
    int h, n, s, ms;
    bool military;
    const char* text;
  } cases[] = {
      {13, 5, 0, 0, true, "13:05"},
      {13, 5, 9, 42, true, "13:05:09.42"},
      {10, 0, 1, 500, true, "10:00:01.500"},
      {10, 0, 1, 50, true, "10:00:01.50"},
      {10, 0, 1, 7, true, "10:00:01.7"},
      // Milliseconds without seconds keep their ":00" so that they survive.
      {10, 0, 0, 500, true, "10:00:00.500"},
      {0, 30, 0, 0, false, "12:30 AM"},
      {12, 0, 0, 0, false, "12:00 PM"},
      {13, 5, 9, 0, false, "01:05:09 PM"},
      {11, 59, 59, 999, false, "11:59:59.999 AM"},
      {23, 0, 0, 0, true, "23:00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TimeToCanonicalText(c.military, TimeOf(c.h, c.n, c.s, c.ms)), c.text) << c.text;
  EXPECT_EQ(TimestampToCanonicalText(true, DateOf(2024, 3, 7) + TimeOf(13, 5, 0, 0)),
            "2024-03-07 13:05");
}

TEST(CanonicalText, TimesSurviveTheirText) {
  for (int ms : {0, 1, 7, 50, 500, 999, 61000, 3600000 + 1, 86399999}) {
    // The list includes both ends of the day, 0 and 86399999, and 3600001, which has milliseconds
    // but neither minutes nor seconds.
    const TDateTime value = static_cast<double>(ms) / kMSecsPerDay;
    for (bool military : {true, false}) {
      const TDateTime back = CanonicalTextToTime(TimeToCanonicalText(military, value));
      EXPECT_EQ(DateTimeToTimeStamp(back).Time, ms) << ms;
    }
  }
}

// Expected values are milliseconds since midnight: "10:30" is 10 * 3600000 + 30 * 60000 =
// 37800000. "10" fails for want of a colon, and "13:00 PM" because 13 + 12 is past the end of the
// day.
TEST(CanonicalText, ReadsTimes) {
  struct Case {
    const char* text;
    int ms;  // -1: fails
  } cases[] = {
      {"10:30", 37800000},
      {"12:00 AM", 0},
      {"12:00am", 0},
      {"am 12:00", 0},
      {"12:00 PM", 43200000},
      {"12:00", 43200000},
      {"10:30 PM", 81000000},
      {"13:00 AM", 46800000},
      {"23:59:59.999", 86399999},
      {"10:00:05.5", 36005005},  // the digits are milliseconds, not a fraction
      {" 10:30 ", 37800000},
      {"10", -1},
      {"24:00", -1},
      {"13:00 PM", -1},
      {"2147483647:00 PM", -1},  // no overflow on the way to the check
      {"23:59:59.1000", -1},
      {"10:60", -1},
      {"10:30:", -1},
      {"", -1},
      {"a:b", -1},
  };
  for (const Case& c : cases) {
    if (c.ms < 0) {
      EXPECT_EQ(ConversionMessage([&] { CanonicalTextToTime(c.text); }),
                std::string("'") + c.text + "' is not a valid time");
    } else {
      EXPECT_EQ(DateTimeToTimeStamp(CanonicalTextToTime(c.text)).Time, c.ms) << c.text;
    }
  }
}

// A leading blank passes because the year is read as an integer, which may start with blanks. The
// same blank after the day fails, since nothing may follow the digits.
TEST(CanonicalText, ReadsDates) {
  EXPECT_EQ(CanonicalTextToDate("2024-03-07"), DateOf(2024, 3, 7));
  EXPECT_EQ(CanonicalTextToDate("2024-2-29"), DateOf(2024, 2, 29));
  EXPECT_EQ(CanonicalTextToDate(" 2024-03-07"), DateOf(2024, 3, 7));
  EXPECT_EQ(CanonicalTextToDate("0001-01-01"), DateOf(1, 1, 1));
  // These fail for different reasons: days the month does not have, years outside 1 to 9999, a
  // missing or wrong separator, and an empty part.
  for (const char* bad : {"2024-02-30", "2023-02-29", "10000-01-01", "0-01-01", "2024-03-07 ",
                          "2024/03/07", "07-03", "2024-13-01", "", "2024--1"})
    EXPECT_EQ(ConversionMessage([&] { CanonicalTextToDate(bad); }),
              std::string("'") + bad + "' is not a valid date");
}

TEST(CanonicalText, ReadsTimestamps) {
  EXPECT_EQ(CanonicalTextToTimestamp("2024-03-07 10:30 PM"),
            DateOf(2024, 3, 7) + TimeOf(22, 30, 0, 0));
  // A time alone lands on day 0, and a date alone gets midnight.
  EXPECT_EQ(CanonicalTextToTimestamp("10:30"), TimeOf(10, 30, 0, 0));
  EXPECT_EQ(CanonicalTextToTimestamp("2024-03-07"), DateOf(2024, 3, 7));
  // A date before 30 December 1899 keeps its own day and time of day.
  const TTimeStamp old = DateTimeToTimeStamp(CanonicalTextToTimestamp("1800-01-01 10:00"));
  // This date lies before day 0, so its value is negative. Checking the day and the 10 hours
  // (36000000 ms) apart shows that the time of day did not move the date.
  EXPECT_EQ(DecodeDayNumber(old.Date).Day, 1);
  EXPECT_EQ(old.Time, 36000000);
  EXPECT_EQ(TimestampToCanonicalText(true, CanonicalTextToTimestamp("1800-01-01 10:00")),
            "1800-01-01 10:00");
  // In the first text the leading blank is taken as the separator, which leaves an empty date. The
  // message is the timestamp one even when only the date or the time part is bad.
  for (const char* bad : {" 2024-03-07 10:30", "2024-03-07 25:00", "2024-02-30 10:00", "10:61",
                          "x"})
    EXPECT_EQ(ConversionMessage([&] { CanonicalTextToTimestamp(bad); }),
              std::string("'") + bad + "' is not a valid date and time");
}

TEST(CanonicalText, ReadsAndWritesBooleans) {
  EXPECT_EQ(BooleanToText(true), "True");
  EXPECT_EQ(BooleanToText(false), "False");
  EXPECT_TRUE(TextToBoolean("true"));
  EXPECT_TRUE(TextToBoolean("TRUE"));
  EXPECT_FALSE(TextToBoolean("False"));
  // Blanks are not trimmed and digits are not taken for booleans.
  for (const char* bad : {" TRUE", "1", "", "TRUE "})
    EXPECT_EQ(ConversionMessage([&] { TextToBoolean(bad); }),
              std::string("'") + bad + "' is not a valid boolean");
}

// "-$10" negates the bit pattern and gives -16, while "$FFFFFFFF" is -1 without any sign.
// "$123456789" has nine digits, one too many for 32 bits, and a tab is refused because only the
// blank with code 32 may lead.
TEST(CanonicalText, ReadsIntegers) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"0", true, 0},           {"  -12", true, -12},        {"+7", true, 7},
      {"2147483647", true, INT32_MAX}, {"-2147483648", true, INT32_MIN},
      {"$FFFFFFFF", true, -1},  {"0x10", true, 16},          {"X1f", true, 31},
      {"-$10", true, -16},      {"007", true, 7},            {"2147483648", false, 0},
      {"12 ", false, 0},        {"", false, 0},              {"-", false, 0},
      {"$", false, 0},          {"0x", false, 0},            {"$123456789", false, 0},
      {"1.5", false, 0},        {"\t1", false, 0},           {"12a", false, 0},
  };
  for (const Case& c : cases) {
    if (c.ok) {
      EXPECT_EQ(TextToInt(c.text), c.value) << c.text;
    } else {
      // The integer message has two quotes on each side of the text, where the other messages have
      // one.
      EXPECT_EQ(ConversionMessage([&] { TextToInt(c.text); }),
                std::string("''") + c.text + "'' is not a valid integer value");
    }
  }
  EXPECT_EQ(TextToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(TextToInt64("$FFFFFFFFFFFFFFFF"), -1);
  int64_t v;
  // The same digits with a minus sign are accepted above, because the negative range reaches one
  // further.
  EXPECT_FALSE(TryTextToInt64("9223372036854775808", v));
  EXPECT_EQ(IntToText(INT32_MIN), "-2147483648");
}

// Texts carry at most 15 significant digits, so 9.999999999999999 rounds up to "10" and
// 999999999999999.9 to "1E15". Plain notation holds from 0.0001 up to 15 digits before the point,
// and the exponent form takes over beyond. Negative zero loses its sign. The 1E600 case is out of
// range for a double, so the value must stay a long double all the way.
TEST(CanonicalText, WritesFloats) {
  struct Case {
    long double value;
    const char* text;
  } cases[] = {
      {0.0L, "0"},
      {-0.0L, "0"},
      {0.5L, "0.5"},
      {-2.25L, "-2.25"},
      {100.0L, "100"},
      {0.0005L, "0.0005"},
      {0.0001L, "0.0001"},
      {0.00001L, "1E-5"},
      {999999999999999.0L, "999999999999999"},
      {1e15L, "1E15"},
      {1.5e20L, "1.5E20"},
      {-1.5e-20L, "-1.5E-20"},
      {1.0L / 3.0L, "0.333333333333333"},
      {2.0L / 3.0L, "0.666666666666667"},
      {123456789012345678.0L, "1.23456789012346E17"},
      {9.999999999999999L, "10"},
      {999999999999999.9L, "1E15"},
      {1e300L * 1e300L, "1E600"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToCanonicalText(c.value), c.text) << c.text;
}

// A value too small to represent reads as 0 ("1E-5000"), but one too large is an error ("1E5000").
// "1E4000" needs the range of long double. "1,5" fails here because the comma is not the decimal
// separator in this test.
TEST(CanonicalText, ReadsFloats) {
  struct Case {
    const char* text;
    bool ok;
    long double value;
  } cases[] = {
      {"1.5", true, 1.5L},       {" -1.5e3 ", true, -1500.0L}, {".", true, 0.0L},
      {"+.5", true, 0.5L},       {"5.", true, 5.0L},           {"1E-5000", true, 0.0L},
      {"1e+2", true, 100.0L},    {"0.1", true, 0.1L},          {"1E4000", true, 1e4000L},
      {"1e", false, 0},          {"e5", false, 0},             {"inf", false, 0},
      {"nan", false, 0},         {"0x10", false, 0},           {"1.2.3", false, 0},
      {"1E5000", false, 0},      {"", false, 0},               {" ", false, 0},
      {"1,5", false, 0},         {"- 1", false, 0},            {"1 2", false, 0},
  };
  for (const Case& c : cases) {
    if (c.ok) {
      // The comparison is exact, so "0.1" must give the very long double that the literal 0.1L
      // has.
      EXPECT_EQ(CanonicalTextToFloat(c.text), c.value) << c.text;
    } else {
      EXPECT_EQ(ConversionMessage([&] { CanonicalTextToFloat(c.text); }),
                std::string("'") + c.text + "' is not a valid floating point value");
    }
  }
}

TEST(CanonicalText, NumbersUseThePointWhateverTheUserSeparator) {
  SettingsGuard guard;
  // The readers look this setting up at each call, so the change takes effect at once.
  classlib::FormatSettings().DecimalSeparator = ',';
  EXPECT_EQ(FloatToCanonicalText(1.5L), "1.5");
  EXPECT_EQ(CanonicalTextToFloat("1.5"), 1.5L);
  // Both spellings work because "." is changed to "," before the scan, and a comma is already the
  // separator.
  EXPECT_EQ(CanonicalTextToFloat("1,5"), 1.5L);
  EXPECT_EQ(CurrencyToCanonicalText(15000), "1.5");
  EXPECT_EQ(CanonicalTextToCurrency("1,5"), 15000);
  // The message shows the text after the point became the user's separator.
  EXPECT_EQ(ConversionMessage([] { CanonicalTextToFloat("1.2.3"); }),
            "'1,2,3' is not a valid floating point value");
}

TEST(CanonicalText, WritesAndReadsCurrency) {
  struct Case {
    int64_t value;
    const char* text;
  } writes[] = {
      {125000, "12.5"},         {30000, "3"},      {-1, "-0.0001"}, {0, "0"},
      {INT64_MIN, "-922337203685477.5808"},       {INT64_MAX, "922337203685477.5807"},
  };
  // Goes both ways, including the two ends of the int64 range, which are the largest amounts in
  // either direction.
  for (const Case& c : writes) {
    EXPECT_EQ(CurrencyToCanonicalText(c.value), c.text);
    EXPECT_EQ(CanonicalTextToCurrency(c.text), c.value) << c.text;
  }
  // Texts are scaled by 10,000 and ties go to the even unit: 0.00015 is 1.5 units and gives 2,
  // 0.00025 is 2.5 and also gives 2, but 0.000250001 is past the tie and gives 3. Rounding comes
  // before the range check. 922337203685477.58075 ties up to ...5808 and fails, while
  // -922337203685477.58085 ties back to ...5808, the smallest int64, and passes.
  struct Read {
    const char* text;
    bool ok;
    int64_t value;
  } reads[] = {
      {"0.00005", true, 0},      {"0.00015", true, 2},       {"0.00025", true, 2},
      {"0.000250001", true, 3},  {"-0.00015", true, -2},     {"0.000049", true, 0},
      {"1E14", true, 1000000000000000000}, {"1.23456E2", true, 1234560},
      {"922337203685477.58074", true, INT64_MAX},
      {"922337203685477.58075", false, 0}, {"922337203685477.5808", false, 0},
      {"-922337203685477.58085", true, INT64_MIN}, {"-922337203685477.58086", false, 0}, {"1e15", false, 0},
      {"abc", false, 0},
  };
  for (const Read& c : reads) {
    if (c.ok) {
      EXPECT_EQ(CanonicalTextToCurrency(c.text), c.value) << c.text;
    } else {
      EXPECT_EQ(ConversionMessage([&] { CanonicalTextToCurrency(c.text); }),
                std::string("'") + c.text + "' is not a valid floating point value");
    }
  }
}

// Starts at the highest byte, so p[0] ends up lowest whatever the byte order of the machine: 01 02
// 00 00 gives 513.
int32_t LoadInt32(const uint8_t* p) {
  uint32_t u = 0;
  for (int k = 3; k >= 0; --k) u = u << 8 | p[k];
  return static_cast<int32_t>(u);
}

TEST(CanonicalText, ConvertsStoredValuesInPlace) {
  uint8_t buffer[256];
  // Each call writes a new text with its terminator over the value stored by the step before.
  auto text = [&](const char* t) { std::strcpy(reinterpret_cast<char*>(buffer), t); };
  text("2024-03-07");
  EXPECT_TRUE(CanonicalTextToDateTimeValue(buffer, dtDate));
  // The day number counts from 0001-01-01 as day 1.
  EXPECT_EQ(LoadInt32(buffer), 738952);

  text("10:30:00.5");
  EXPECT_TRUE(CanonicalTextToDateTimeValue(buffer, dtTime));
  // 10:30 is 37800000 ms, and ".5" adds 5 ms, not half a second.
  EXPECT_EQ(LoadInt32(buffer), 37800005);

  text("0001-01-01 00:00:00.1");
  EXPECT_TRUE(CanonicalTextToDateTimeValue(buffer, dtTimestamp));
  double stamp;
  std::memcpy(&stamp, buffer, 8);
  // Day 1 contributes 86400000 ms and ".1" adds 1 ms. The memcpy reads the bytes in the machine's
  // own order, so this check expects a little-endian machine.
  EXPECT_EQ(stamp, 86400001.0);

  // A bad text stores date-time 0: 30 December 1899 at midnight.
  text("2024-02-30");
  EXPECT_FALSE(CanonicalTextToDateTimeValue(buffer, dtDate));
  EXPECT_EQ(LoadInt32(buffer), 693594);
  text("nonsense");
  EXPECT_FALSE(CanonicalTextToDateTimeValue(buffer, dtTimestamp));
  std::memcpy(&stamp, buffer, 8);
  // Day 693594 at midnight, the same date as in the failed date above, now in milliseconds.
  EXPECT_EQ(stamp, 693594.0 * 86400000.0);

  text("42");
  // Type 6 is none of the three date-time types, so the call answers true and leaves the text in
  // the buffer.
  EXPECT_TRUE(CanonicalTextToDateTimeValue(buffer, 6));
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "42");
}

}  // namespace
}  // namespace kormel
