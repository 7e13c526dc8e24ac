/*
 * Pins both type mappings, the size rule and the copying of a whole field definition. The first
 * two tests run tables of literal codes through the functions, and the third fills one definition
 * and checks each value that comes out. The codes are written as numbers, so a changed constant in
 * the engine's headers shows up as a failure instead of moving the expectation with it.
 */
#include "dataaccess/field_type_mapping.h"

#include <gtest/gtest.h>

#include "engine/lib/data_types.h"

namespace kormel {
namespace {

using namespace classlib;

// One row per field type, including those that yield 0 / 0. ftVariant, ftInterface and ftIDispatch
// test empty table entries, while ftTimeStamp and ftFMTBcd test the bound after ftGuid.
TEST(FieldTypeMapping, FieldTypeToEngineType) {
  const struct {
    TFieldType type;
    uint8_t dataType, subType;
  } cases[] = {
      {ftUnknown, 0, 0},      {ftString, 1, 0},      {ftSmallint, 5, 0},   {ftInteger, 6, 0},
      {ftWord, 12, 0},        {ftBoolean, 4, 0},     {ftFloat, 7, 0},      {ftCurrency, 7, 21},
      {ftBCD, 8, 0},          {ftDate, 2, 0},        {ftTime, 10, 0},      {ftDateTime, 11, 0},
      {ftBytes, 9, 0},        {ftVarBytes, 15, 0},   {ftAutoInc, 6, 29},   {ftBlob, 3, 0},
      {ftMemo, 3, 22},        {ftGraphic, 3, 26},    {ftFmtMemo, 3, 22},   {ftParadoxOle, 3, 0},
      {ftDBaseOle, 3, 0},     {ftTypedBinary, 3, 0}, {ftCursor, 17, 0},    {ftFixedChar, 1, 31},
      {ftWideString, 1, 32},  {ftLargeint, 18, 0},   {ftADT, 20, 0},       {ftArray, 21, 0},
      {ftReference, 22, 0},   {ftDataSet, 23, 0},    {ftOraBlob, 3, 0},    {ftOraClob, 3, 0},
      {ftVariant, 0, 0},      {ftInterface, 0, 0},   {ftIDispatch, 0, 0},  {ftGuid, 1, 50},
      {ftTimeStamp, 0, 0},    {ftFMTBcd, 0, 0},
  };
  // Field types count from 0, so the row count must be the last value plus one. A row dropped from
  // the table stops the build.
  static_assert(std::size(cases) == ftFMTBcd + 1, "every field type");
  for (const auto& c : cases) {
    const TEngineDataType t = FieldTypeToEngineType(c.type);
    EXPECT_EQ(t.DataType, c.dataType) << int(c.type);
    EXPECT_EQ(t.SubType, c.subType) << int(c.type);
  }
}

// Rows give type, subtype, length, decimals, then the expected field type and size. 3 / 32 must
// stay ftBlob, which shows that string subtypes do not apply to BLOBs, while 15 / 32 becomes
// ftWideString.
TEST(FieldTypeMapping, EngineTypeToFieldTypeWithSize) {
  const struct {
    uint8_t dataType, subType;
    uint16_t length;
    uint8_t decimals;
    TFieldType type;
    int size;
  } cases[] = {
      {0, 0, 0, 0, ftUnknown, 0},       {1, 0, 20, 0, ftString, 20},
      {1, 31, 10, 0, ftFixedChar, 10},  {1, 32, 5, 0, ftWideString, 5},
      {1, 50, 38, 0, ftGuid, 38},       {2, 0, 0, 0, ftDate, 0},
      {3, 0, 0, 0, ftBlob, 0},          {3, 22, 0, 0, ftMemo, 0},
      {3, 23, 0, 0, ftBlob, 0},         {3, 24, 0, 0, ftMemo, 0},
      {3, 25, 0, 0, ftBlob, 0},         {3, 26, 0, 0, ftGraphic, 0},
      {3, 27, 0, 0, ftBlob, 0},         {3, 32, 0, 0, ftBlob, 0},
      {3, 33, 0, 0, ftMemo, 0},         {3, 34, 0, 0, ftBlob, 0},
      {3, 36, 0, 0, ftBlob, 0},         {3, 40, 0, 0, ftBlob, 0},
      {4, 0, 0, 0, ftBoolean, 0},       {5, 0, 0, 0, ftSmallint, 0},
      {6, 0, 0, 0, ftInteger, 0},       {6, 29, 0, 0, ftAutoInc, 0},
      {7, 0, 0, 0, ftFloat, 0},         {7, 21, 0, 0, ftCurrency, 0},
      {8, 0, 20, 2, ftBCD, 2},          {9, 0, 16, 0, ftBytes, 16},
      {9, 31, 4, 0, ftFixedChar, 4},    {9, 50, 38, 0, ftGuid, 38},
      {10, 0, 0, 0, ftTime, 0},         {11, 0, 0, 0, ftDateTime, 0},
      {12, 0, 0, 0, ftWord, 0},         {13, 0, 0, 0, ftInteger, 0},
      {14, 0, 0, 0, ftUnknown, 0},      {15, 0, 30, 0, ftVarBytes, 30},
      {15, 32, 30, 0, ftWideString, 30}, {16, 0, 0, 0, ftUnknown, 0},
      {17, 0, 0, 0, ftUnknown, 0},      {18, 0, 0, 0, ftLargeint, 0},
      {19, 0, 0, 0, ftLargeint, 0},     {20, 0, 0, 0, ftADT, 0},
      {21, 0, 0, 0, ftArray, 0},        {22, 0, 0, 0, ftReference, 0},
      {23, 0, 0, 0, ftDataSet, 0},      {24, 0, 0, 0, ftUnknown, 0},
      {255, 0, 0, 0, ftUnknown, 0},
  };
  for (const auto& c : cases) {
    // A fresh definition for each row, so no value carries over from the row before.
    TFieldDefinition d;
    d.DataType = c.dataType;
    d.SubType = c.subType;
    d.Length = c.length;
    d.Decimals = c.decimals;
    // EXPECT lets the remaining rows run after a failure, and the printed type / subtype pair
    // identifies the failing row.
    EXPECT_EQ(EngineTypeToFieldType(c.dataType, c.subType), c.type)
        << int(c.dataType) << "/" << int(c.subType);
    EXPECT_EQ(EngineFieldSize(d), c.size) << int(c.dataType) << "/" << int(c.subType);
  }
}

// Uses BCD because its size comes from Decimals and not Length.
TEST(FieldTypeMapping, EngineFieldToFieldDefCarriesEveryValue) {
  TFieldDefinition d;
  d.FieldNum = 3;
  d.FieldName = "Price";
  d.DataType = dtBCD;
  // Differs from Decimals on purpose of the check below: a Size of 20 would mean that Length had
  // been taken.
  d.Length = 20;
  d.Decimals = 2;
  d.Required = true;
  d.Default = "1.00";
  d.Minimum = "0";
  d.Maximum = "99";
  d.Description = "Unit price";
  d.CharCase = 2;
  d.Compression = 6;
  const TFieldDefValues v = EngineFieldToFieldDef(d);
  EXPECT_EQ(v.FieldNo, 3);
  EXPECT_EQ(v.Name, "Price");
  EXPECT_EQ(v.DataType, ftBCD);
  EXPECT_EQ(v.Size, 2);
  EXPECT_TRUE(v.Required);
  EXPECT_EQ(v.DefaultValue, "1.00");
  EXPECT_EQ(v.MinValue, "0");
  EXPECT_EQ(v.MaxValue, "99");
  EXPECT_EQ(v.Description, "Unit price");
  // CharCase and Compression hold different numbers, 2 and 6, so exchanging the two would fail
  // here.
  EXPECT_EQ(v.CharCase, 2);
  EXPECT_EQ(v.Compression, 6);
}

}  // namespace
}  // namespace kormel
