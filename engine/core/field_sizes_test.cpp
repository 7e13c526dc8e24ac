/*
 * Checks the size rules, the number comparers and the value text check with tables of cases, one
 * row for each type or text. The size tests fill a TFieldDefinition first and then call the
 * setters, since the sizes are computed from the fields already in it. Failed rows print their
 * type or text, so one run shows all the wrong ones.
 */
#include "engine/core/field_sizes.h"

#include <gtest/gtest.h>

#include "engine/lib/data_types.h"

namespace kormel {
namespace {

TEST(FieldSizesTest, DataSizeAndMaxValueSizeByType) {
  // GUID text of 38 characters takes 39 bytes, just its maximum. Type 13 has no rule of its own,
  // so its size is its Length of 7 and its maximum is 0.
  struct Case {
    uint8_t type, subType;
    uint16_t length, dataSize, maxValueSize;
  } cases[] = {
      {dtString, 0, 20, 21, 513},      {dtString, stWideChar, 20, 41, 256},
      {dtString, stGUID, 38, 39, 39},  {dtDate, 0, 0, 4, 4},
      {dtInteger, stAutoInc, 0, 4, 4}, {dtTime, 0, 0, 4, 4},
      {dtBlob, stMemo, 0, 8, 513},     {dtBoolean, 0, 0, 2, 2},
      {dtSmallInt, 0, 0, 2, 2},        {dtWord, 0, 0, 2, 2},
      {dtFloat, stCurrency, 0, 8, 8},  {dtTimestamp, 0, 0, 8, 8},
      {dtLargeInt, 0, 0, 8, 8},        {dtBCD, 0, 0, 34, 34},
      {dtBytes, 0, 16, 16, 513},       {dtVarBytes, 0, 100, 100, 513},
      {13, 0, 7, 7, 0},
  };
  for (const Case& c : cases) {
    TFieldDefinition d;
    d.DataType = c.type;
    d.SubType = c.subType;
    d.Length = c.length;
    SetFieldDataSize(d);
    EXPECT_EQ(d.DataSize, c.dataSize) << int(c.type) << "/" << int(c.subType);
    EXPECT_EQ(GetMaxValueSize(c.type, c.subType), c.maxValueSize) << int(c.type);
  }
}

TEST(FieldSizesTest, KeySizeAndDecimals) {
  TFieldDefinition bcd;
  bcd.DataType = dtBCD;
  bcd.Decimals = 4;
  SetFieldDataSize(bcd);
  SetFieldDataDecimals(bcd);
  EXPECT_EQ(bcd.DataSize, 34);
  EXPECT_EQ(GetFieldKeySize(bcd), 8);
  EXPECT_EQ(bcd.DataDecimals, 4);
  TFieldDefinition text;
  text.DataType = dtString;
  text.Length = 30;
  // The key size comes from the DataSize stored here, 30 + 1 = 31; only BCD has a key size of its
  // own.
  SetFieldDataSize(text);
  EXPECT_EQ(GetFieldKeySize(text), 31);
}

TEST(FieldSizesTest, WideLengthFromADamagedDefinitionDoesNotWrap) {
  EXPECT_EQ(CalcFieldDataSize(dtString, stWideChar, 0xFFFF), 0xFFFF);
  // 65,535 + 1 would wrap to 0 in 16 bits and give a field without any bytes.
  EXPECT_EQ(CalcFieldDataSize(dtString, 0, 0xFFFF), 0xFFFF);
}

TEST(FieldSizesTest, NumberComparersAreSigned) {
  // Compared as unsigned numbers, -1 would be the largest value and the answer would be 1.
  EXPECT_EQ(CompareRecordIDs(-1, 1), -1);
  EXPECT_EQ(CompareBlockOffsets(5, 5), 0);
  EXPECT_EQ(CompareLockOffsets(int64_t{1} << 40, -1), 1);
  EXPECT_EQ(CompareBufferNumbers(2, 3), -1);
}

}  // namespace
}  // namespace kormel

namespace kormel {
namespace {

TEST(FieldSizesTest, ValueTextsByType) {
  // 70000 is above the largest SmallInt (32,767) and the largest Word (65,535) but fits an
  // Integer. The keywords appear in mixed case because their case is ignored.
  struct Case {
    const char* text;
    uint8_t type;
    bool valid;
  } cases[] = {
      {"", dtBlob, true},
      {"x", dtBlob, false},
      {"anything", dtString, true},
      {"zz", dtBytes, true},
      {"TRUE", dtBoolean, true},
      {"false", dtBoolean, true},
      {"yes", dtBoolean, false},
      {"70000", dtSmallInt, false},
      {"70000", dtWord, false},
      {"70000", dtInteger, true},
      {"-1", dtWord, false},
      {"9223372036854775807", dtLargeInt, true},
      {"1.5", dtFloat, true},
      {"1,5", dtFloat, false},
      {"12.3456", dtBCD, true},
      {"2026-12-10", dtDate, true},
      {"current_date", dtDate, true},
      {"CURRENT_TIMESTAMP", dtDate, false},
      {"2026-13-10", dtDate, false},
      {"13:45", dtTime, true},
      {"Current_Time", dtTime, true},
      {"current_timestamp", dtTimestamp, true},
      {"CURRENT_DATE", dtTimestamp, true},
      {"2026-12-10 13:45:10", dtTimestamp, true},
      {"2026-12-10", dtTimestamp, true},
      {"13:45", dtTimestamp, true},
      {"later", dtTimestamp, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsValidValueText(c.text, c.type), c.valid) << c.text << " / " << int(c.type);
}

}  // namespace
}  // namespace kormel
