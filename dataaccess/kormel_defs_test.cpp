/*
 * Tests the rules that the field and index definition collections enforce by themselves, on a
 * table component with no table behind it.
 */
#include "dataaccess/kormel_defs.h"

#include <gtest/gtest.h>

#include <string>

#include "classlib/exceptions.h"
#include "dataaccess/kormel_table.h"
#include "dataaccess/testing/data_access_fixture.h"

namespace kormel {
namespace {

using testing::DatabaseErrorOf;

// ---- Definitions ----

TEST(KORMELDefs, SizeChecksDefaultsAndFailedAdds) {
  TKORMELTable table;
  TKORMELFieldDefs& defs = table.TableFieldDefs();
  EXPECT_EQ(defs.Add("S", classlib::ftString, 0)->Size(), 0);  // the engine checks it
  struct Case {
    classlib::TFieldType Type;
    int Size;
  } refused[] = {{classlib::ftString, 513}, {classlib::ftInteger, 4}, {classlib::ftBCD, 33}};
  // The sizes fall just outside what each type takes: 513 against at most 512, 33 decimals against
  // at most 32, and 4 for a type that takes only 0. The count stays 1 because "S" is still the
  // only definition.
  for (const Case& c : refused) {
    EXPECT_EQ(DatabaseErrorOf([&] { defs.Add("X", c.Type, c.Size); }), "Invalid field size");
    EXPECT_EQ(defs.Count(), 1);
  }
  EXPECT_EQ(DatabaseErrorOf([&] { defs.Add("", classlib::ftInteger); }), "Field name missing");
  TKORMELFieldDef* typed = defs.AddFieldDef();
  typed->SetDataType(classlib::ftGuid);
  EXPECT_EQ(typed->Size(), 38);
}

TEST(KORMELDefs, IndexSettersAndFieldSearch) {
  TKORMELTable table;
  TKORMELIndexDefs& defs = table.IndexDefs();
  defs.SetUpdated(true);  // no table behind: nothing to read
  defs.Add("", "ID", classlib::ixPrimary);
  defs.Add("ByAB", "A;B", 0);
  defs.Add("ByAX", "AX", 0);
  EXPECT_EQ(defs.Items(0)->DisplayName(), "<Primary>");
  EXPECT_EQ(defs.Add("Desc", "C;D", 0, "D")->Options() & classlib::ixDescending,
            classlib::ixDescending);
  EXPECT_EQ(defs.Add("AllDesc", "E;F", classlib::ixDescending)->DescFields(), "E;F");
  EXPECT_EQ(DatabaseErrorOf([&] { defs.Add("byab", "Z", 0); }), "Duplicate index name 'byab'");
  // GetIndexForFields first brings the definitions up to date; marking them current after the adds
  // keeps it from turning to the table.
  defs.SetUpdated(true);
  // "a" finds "A;B" because that list begins with "a;" in any case; "AX" lacks the separator.
  ASSERT_NE(defs.GetIndexForFields("a", false), nullptr);
  EXPECT_EQ(defs.GetIndexForFields("a", false)->Name(), "ByAB");
  defs.Add("ByA", "A", 0);
  defs.SetUpdated(true);
  // "ByA" comes last in the list, but an exact match wins over the earlier prefix match.
  EXPECT_EQ(defs.GetIndexForFields("A", false)->Name(), "ByA");
  EXPECT_EQ(defs.GetIndexForFields("C", false), nullptr);  // descending never matches
  EXPECT_EQ(DatabaseErrorOf([&] { defs.FindIndexForFields("Q"); }), "No index for fields 'Q'");
}

}  // namespace
}  // namespace kormel
