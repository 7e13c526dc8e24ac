/*
 * Checks variant conversions and equality, the reading of dates, times and integers from text, and
 * the memory and file streams. The conversion cases sit in a table whose expected text is either
 * the result or the name of the exception, so success and failure share one loop. The date and
 * time texts rely on format settings that put the month first and use slash and colon as
 * separators; nothing here sets them.
 */
#include "classlib/variant.h"

#include <gtest/gtest.h>

#include <functional>

#include "classlib/streams.h"
#include "classlib/testing/conversion_testing.h"
#include "classlib/testing/temp_folder.h"
#include "classlib/value_texts.h"

namespace classlib {
namespace {

TEST(Variant, ConvertsBetweenKinds) {
  struct Case {
    TVariant value;
    std::function<std::string(const TVariant&)> read;
    std::string expected;  // or the exception's class
  };
  const auto str = [](const TVariant& v) { return v.AsString(); };
  const auto i32 = [](const TVariant& v) { return std::to_string(v.AsInteger()); };
  const auto cur = [](const TVariant& v) { return std::to_string(v.AsCurrency()); };
  const auto boo = [](const TVariant& v) { return std::string(v.AsBoolean() ? "T" : "F"); };
  const Case cases[] = {
      {TVariant(42), str, "42"},
      {TVariant(0.1), str, "0.1"},
      {TVariant::Currency(-15000), str, "-1.5"},
      {TVariant(true), str, "True"},
      {TVariant::Null(), str, ""},
      {TVariant::Date(testing::At(2024, 3, 5, 14, 7)), str, "3/5/2024 2:07:00 PM"},
      {TVariant("  12"), i32, "12"},
      {TVariant(2.5), i32, "2"},
      {TVariant(3.5), i32, "4"},
      {TVariant::Currency(25000), i32, "2"},
      {TVariant(int64_t{1} << 40), i32, "EVariantError"},
      {TVariant("1.23456"), cur, "12346"},
      {TVariant(7), cur, "70000"},
      {TVariant("x"), i32, "EConvertError"},
      {TVariant::Null(), i32, "EVariantError"},
      {TVariant("TRUE"), boo, "T"},
      {TVariant(0), boo, "F"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      got = c.read(c.value);
    } catch (const EVariantError&) {
      got = "EVariantError";
    } catch (const EConvertError&) {
      got = "EConvertError";
    }
    EXPECT_EQ(got, c.expected) << TVariant::TypeName(c.value.VarType());
  }
}

TEST(Variant, EqualityAcrossKinds) {
  EXPECT_TRUE(TVariant(3).Equals(TVariant(int64_t{3})));
  EXPECT_TRUE(TVariant(3).Equals(TVariant("3")));
  EXPECT_FALSE(TVariant(3).Equals(TVariant("three")));
  // 15000 is 1.5 in currency units, so the double is scaled by 10,000 before the comparison.
  EXPECT_TRUE(TVariant::Currency(15000).Equals(TVariant(1.5)));
  EXPECT_TRUE(TVariant("Ab").Equals(TVariant("aB"), true));
  EXPECT_FALSE(TVariant("Ab").Equals(TVariant("aB")));
  EXPECT_TRUE(TVariant::Null().Equals(TVariant()));
  EXPECT_FALSE(TVariant::Null().Equals(TVariant(0)));
}

TEST(ValueTexts, DatesAndTimesFollowTheFormatSettings) {
  EXPECT_EQ(StrToDate("1/2/2024"), testing::DateOf(2024, 1, 2));
  EXPECT_EQ(StrToTime("1:05 PM"), testing::TimeOf(13, 5, 0, 0));
  EXPECT_EQ(StrToTime("13:05:07.250"), testing::TimeOf(13, 5, 7, 250));
  EXPECT_EQ(StrToDateTime("12/31/1999 11:59:59 PM"), testing::At(1999, 12, 31, 23, 59, 59));
  // These texts are well formed but their values are not: February has no 30th, hour 13 cannot
  // take PM, and 2147483648 is one above the largest int32_t.
  EXPECT_THROW(StrToDate("2/30/2024"), EConvertError);
  EXPECT_THROW(StrToTime("13:05 PM"), EConvertError);
  EXPECT_THROW(StrToInt("2147483648"), EConvertError);
}

TEST(Streams, MemoryAndFileStreamsMoveExactlyWhatIsAsked) {
  TMemoryStream m;
  m.WriteBuffer("hello", 5);
  EXPECT_EQ(m.Size(), 5);
  // Two bytes before the end of five is position 3, so a request for eight yields only "lo".
  m.Seek(-2, TSeekOrigin::soEnd);
  char buf[8] = {};
  EXPECT_EQ(m.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "lo");
  // Past the end Read answers 0, while ReadBuffer throws because it could not deliver the full
  // count.
  m.SetPosition(10);
  EXPECT_EQ(m.Read(buf, 1), 0);
  EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
  m.SetPosition(-1);
  EXPECT_EQ(m.Read(buf, 1), 0);
  EXPECT_EQ(m.Write("x", 1), 0);
  m.SetSize(2);
  EXPECT_EQ(m.ReadAll(), "he");

  const testing::TTempFolder folder;
  const std::string path = folder.File("stream");
  {
    TFileStream f(path, TFileMode::fmCreate);
    // A count of 0 copies the whole source, as the size and content read back below show. The
    // inner scope closes the file before it is opened again.
    f.CopyFrom(m, 0);
  }
  {
    TFileStream f(path, TFileMode::fmOpenRead);
    EXPECT_EQ(f.Size(), 2);
    EXPECT_EQ(f.ReadAll(), "he");
    EXPECT_EQ(f.Write("x", 1), 0);
  }
  std::remove(path.c_str());
  EXPECT_THROW(TFileStream(path, TFileMode::fmOpenRead), EFOpenError);
}

}  // namespace
}  // namespace classlib
