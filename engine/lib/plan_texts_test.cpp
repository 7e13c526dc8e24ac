/*
 * Checks the plan words and the SQL type texts by example, including values that must give an
 * empty text.
 */
#include "engine/lib/plan_texts.h"

#include <gtest/gtest.h>

namespace kormel {
namespace {

TEST(PlanTexts, Enumerations) {
  EXPECT_EQ(OptimizeLevelText(olPartial), "PARTIALLY-OPTIMIZED");
  EXPECT_EQ(JoinTypeText(jtNone), "CARTESIAN JOIN");
  EXPECT_EQ(JoinTypeText(jtRightOuter), "");
  EXPECT_EQ(MergeTypeText(mtIntersectAll), "INTERSECT ALL");
  EXPECT_EQ(MergeTypeText(mtNone), "");
  // Enumerators count up from 0 in declaration order, so inserting one before mtExceptAll fails
  // here.
  EXPECT_EQ(static_cast<int>(mtExceptAll), 6);
}

TEST(PlanTexts, FieldTypes) {
  // Types and subtypes are given as raw numbers, so renumbering the constants fails too. The last
  // row is a type without a text.
  struct Case {
    uint8_t type, subtype;
    uint16_t size, scale;
    const char* text;
  } cases[] = {
      {1, 0, 21, 0, "VARCHAR(20)"}, {1, 31, 11, 0, "CHAR(10)"},  {1, 32, 11, 0, "WIDECHAR(10)"},
      {1, 50, 39, 0, "GUID"},       {9, 0, 16, 0, "BYTES(16)"},  {15, 0, 16, 0, "VARBYTES(16)"},
      {8, 0, 34, 2, "DECIMAL(0,2)"}, {3, 22, 10, 0, "MEMO"},     {3, 26, 10, 0, "GRAPHIC"},
      {3, 0, 10, 0, "BLOB"},        {6, 29, 4, 0, "AUTOINC"},    {6, 0, 4, 0, "INTEGER"},
      {7, 21, 8, 0, "MONEY"},       {7, 0, 8, 0, "FLOAT"},       {18, 0, 8, 0, "LARGEINT"},
      {11, 0, 8, 0, "TIMESTAMP"},   {13, 0, 1, 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FieldTypeSQLText(c.type, c.subtype, c.size, c.scale), c.text) << c.text;
}

}  // namespace
}  // namespace kormel
