/*
 * Checks field lists, the definition collections and the type numbering, mostly against an
 * in-memory dataset. The tests build definitions by hand, apart from one that uses a dataset
 * subclass counting how often its definitions are read. Failures are checked by exception type,
 * and in one case by the full message.
 */
#include "classlib/dataset/field_defs.h"

#include <gtest/gtest.h>

#include "classlib/dataset/testing/memory_data_set.h"

namespace classlib {
namespace {

TEST(FieldLists, SplitAtSemicolonsWithoutBlanks) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  // Empty entries vanish wherever they stand, and a blank inside a name survives.
  const Case cases[] = {{"", {}},
                        {"A", {"A"}},
                        {"A;B", {"A", "B"}},
                        {" A ; B;", {"A", "B"}},
                        {";;C", {"C"}},
                        {"Machine ID;Mfg", {"Machine ID", "Mfg"}}};
  for (const Case& c : cases) EXPECT_EQ(SplitFieldList(c.text), c.names) << c.text;
}

TEST(FieldDefs, AddFindAndTheUpdateBracket) {
  testing::TMemoryDataSet ds;
  ds.SetName("tblMachine");
  TFieldDefs& defs = ds.FieldDefs();
  defs.Add("MachineID", ftString, 20, true);
  defs.Add("Port", ftInteger);
  EXPECT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs.Find("machineid")->FieldNo(), 1);
  EXPECT_TRUE(defs.Find("MachineID")->Required());
  try {
    defs.Find("Nope");
    FAIL();
  } catch (const EDatabaseError& e) {
    // The dataset's name stands before the message because Find passes the dataset along.
    EXPECT_EQ(e.Message(), "tblMachine: Field 'Nope' not found");
  }
  EXPECT_THROW(defs.Add("", ftInteger), EDatabaseError);
  // The name is checked before an item is added, so the refused call leaves the count at 2.
  EXPECT_EQ(defs.Count(), 2);
  defs.SetUpdated(true);
  defs.BeginUpdate();
  defs.Items(1)->SetSize(0);
  EXPECT_TRUE(defs.Updated());  // changes wait for the bracket's end
  defs.EndUpdate();
  EXPECT_FALSE(defs.Updated());
  EXPECT_EQ(defs.GetItemNames(), (std::vector<std::string>{"MachineID", "Port"}));
}

TEST(FieldDefs, AssignCopiesDefinitionsAndRefusesOtherItems) {
  testing::TMemoryDataSet a, b;
  a.FieldDefs().Add("Name", ftString, 30, true);
  b.FieldDefs().AddFieldDef()->Assign(*a.FieldDefs().Items(0));
  TFieldDef* copy = b.FieldDefs().Items(0);
  EXPECT_EQ(copy->Name(), "Name");
  EXPECT_EQ(copy->DataType(), ftString);
  EXPECT_EQ(copy->Size(), 30);
  EXPECT_TRUE(copy->Required());
  TIndexDefs indexes(&a);
  indexes.Add("ByName", "Name", ixUnique);
  EXPECT_THROW(copy->Assign(*indexes.Items(0)), EConvertError);
}

// A dataset that reads its definitions from elsewhere, counting the reads.
class TDefsReader : public testing::TMemoryDataSet {
 public:
  int reads = 0;

 protected:
  void InternalInitFieldDefs() override {
    ++reads;
    // Cleared first, or a second read would add A again beside the old one.
    FieldDefs().Clear();
    FieldDefs().Add("A", ftInteger);
  }
};

TEST(FieldDefs, ReadOnceUntilMarkedStale) {
  TDefsReader ds;
  ds.FieldDefs().UpdateDefs();
  ds.FieldDefs().UpdateDefs();
  EXPECT_EQ(ds.reads, 1);
  // Clear and Add ran during the read, yet the definitions count as current afterwards.
  EXPECT_TRUE(ds.FieldDefs().Updated());
  ds.FieldDefs().SetUpdated(false);
  // Opening goes through the same check, so the stale mark causes the second read.
  ds.Open();
  EXPECT_EQ(ds.reads, 2);
  EXPECT_EQ(ds.FieldByName("A")->DataType(), ftInteger);
}

TEST(IndexDefs, IndexForFieldsPrefersExactThenPrefixAtSemicolon) {
  testing::TMemoryDataSet ds;
  TIndexDefs defs(&ds);
  defs.Add("AB", "A;B", 0);
  defs.Add("Alpha", "AX", 0);
  defs.Add("Desc", "C", ixDescending);
  defs.Add("CI", "D;E", ixCaseInsensitive);
  defs.Add("D", "D", 0);
  struct Case {
    const char* fields;
    bool caseInsensitive;
    const char* expected;  // index name, "" for none
  };
  // "D" finds the exact index although "D;E" was added before it; asking for case-insensitive
  // rules that one out and leaves CI. "C" has just a descending index, and "E" is not first in its
  // list.
  const Case cases[] = {{"A", false, "AB"}, {"a;b", false, "AB"}, {"AX", false, "Alpha"},
                        {"C", false, ""},   {"D", false, "D"},    {"D", true, "CI"},
                        {"E", false, ""}};
  for (const Case& c : cases) {
    TIndexDef* def = defs.GetIndexForFields(c.fields, c.caseInsensitive);
    EXPECT_EQ(def != nullptr ? def->Name() : std::string(), c.expected) << c.fields;
  }
  EXPECT_THROW(defs.FindIndexForFields("Z"), EDatabaseError);
  EXPECT_THROW(defs.Find("none"), EDatabaseError);
  EXPECT_EQ(defs.Find("alpha")->Fields(), "AX");
}

// Pins numbers that range tests such as IsBlobType rely on; a type inserted in the middle would
// shift those after it.
TEST(FieldTypes, KeepThePlatformOrder) {
  EXPECT_EQ(ftString, 1);
  EXPECT_EQ(ftAutoInc, 14);
  EXPECT_EQ(ftGraphic, 17);
  EXPECT_EQ(ftTypedBinary, 21);
  EXPECT_EQ(ftFixedChar, 23);
  EXPECT_EQ(ftADT, 26);
  EXPECT_EQ(ftIDispatch, 34);
  EXPECT_EQ(ftGuid, 35);
  EXPECT_EQ(ftFMTBcd, 37);
  EXPECT_TRUE(IsBlobType(ftOraClob));
  EXPECT_FALSE(IsBlobType(ftCursor));
}

}  // namespace
}  // namespace classlib
