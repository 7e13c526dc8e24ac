// The five tables made, checked, altered by position and repaired in a
// temporary program folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "app/tables/app_tables.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_table.h"
#include "engine/core/testing/temp_folder.h"

namespace vantrel {
namespace {

using namespace classlib;

// One line per field, "Name Type Size", the way the definitions list them.
std::string TypeName(TFieldType t) {
  switch (t) {
    case ftString: return "String";
    case ftInteger: return "Integer";
    case ftBoolean: return "Boolean";
    case ftMemo: return "Memo";
    case ftLargeint: return "Largeint";
    case ftDateTime: return "DateTime";
    case ftAutoInc: return "AutoInc";
    case ftFloat: return "Float";
    // An unexpected type shows up with its number in the failed comparison instead of passing for
    // a known one.
    default: return "?" + std::to_string(static_cast<int>(t));
  }
}

// Each test gets its own folder and its own start and stop of the data-access components. The
// member `folder` exists before the constructor body runs and is destroyed after the destructor
// body, so the components are shut down while the folder is still there.
class AppTablesTest : public ::testing::Test {
 protected:
  AppTablesTest() { kormel::DataAccessStartup(); }
  ~AppTablesTest() override { kormel::DataAccessShutdown(); }

  // Path() ends with a separator, which the other helpers rely on when they append a table name.
  // It is cut off here, so CheckTable is tested with a folder name it has to complete itself.
  std::string Folder() const { return folder.Path().substr(0, folder.Path().size() - 1); }

  // The stored fields as "Name Type[ Size]" joined by ", ", then the primary
  // index fields.
  std::string Describe(const std::string& table) {
    // No definitions are set on this object, so what it lists after Open comes from the stored
    // table and not from the lists under test.
    kormel::TKORMELTable t;
    t.SetTableName(folder.Path() + table);
    t.Open();
    std::string text;
    for (int i = 0; i < t.FieldDefs().Count(); ++i) {
      const TFieldDef& d = *t.FieldDefs().Items(i);
      text += (i ? ", " : "") + d.Name() + " " + TypeName(d.DataType());
      // Only types with a length show one: "MachineID String 30", but "Mfg Integer".
      if (d.Size() != 0) text += " " + std::to_string(d.Size());
    }
    // The index definitions are brought up to date before they are read; the key text below
    // depends on them.
    t.UpdateIndexDefs();
    for (int i = 0; i < t.IndexDefs().Count(); ++i)
      if (t.IndexDefs().Items(i)->Options() & ixPrimary) text += " | key " + t.IndexDefs().Items(i)->Fields();
    return text;
  }

  // A Machines table of an older version: the first 21 fields, three rows.
  void MakeOldMachines() {
    TSamFieldDefList fields = MachineFieldDefs();
    // NewLineInd is the last field, so dropping the end of the list leaves 21 fields whose
    // positions are the same as in the full definition.
    fields.pop_back();
    kormel::TKORMELTable t;
    t.SetTableName(folder.Path() + "Machines");
    SetSamDefs(t, fields, MachineIndexDefs());
    t.CreateTable();
    t.Open();
    // The values depend on the row number, so a row or column that ends up in the wrong place is
    // noticed. Fields not named here, such as Model, stay null.
    for (int i = 1; i <= 3; ++i) {
      t.Append();
      t.FieldByName("MachineID")->SetAsString("Machine " + std::to_string(i));
      t.FieldByName("Mfg")->SetAsInteger(i);
      t.FieldByName("LogPath")->SetAsString("/logs/" + std::to_string(i));
      t.FieldByName("UseColor")->SetAsBoolean(i == 2);
      t.FieldByName("MiscMessage")->SetAsString("{\\rtf1 note " + std::to_string(i) + "}");
      t.Post();
    }
  }

  int FieldCount(const std::string& table) {
    kormel::TKORMELTable t;
    t.SetTableName(folder.Path() + table);
    t.Open();
    return t.FieldDefs().Count();
  }
  // Works on a table object of its own that is never opened, so the answer concerns the files as
  // they are stored.
  bool Verify(const std::string& table) {
    kormel::TKORMELTable t;
    t.SetTableName(folder.Path() + table);
    return t.VerifyTable();
  }

  kormel::testing::TTempFolder folder;
};

// Covers marks with and without ixDescending: they are removed from the field list in both cases,
// but reach DescFields only with the option. No table is touched, so the fixture isn't needed.
TEST(AppTableDefinitions, IndexFieldListsLoseTheirMarks) {
  struct Case {
    const char* Fields;
    TIndexOptions Options;
    const char* Expected;
    const char* Desc;
  } cases[] = {
      {"A;B", ixPrimary, "A;B", ""},
      {"A*;B", ixPrimary, "A;B", ""},
      {"A*;B;C*", ixDescending, "A;B;C", "A;C"},
      {"A;B", ixDescending, "A;B", ""},
  };
  for (const Case& c : cases) {
    TSamIndexDefList list;
    AddSamIndexDef(1, "X", c.Fields, c.Options, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Number, "1");
    EXPECT_EQ(list[0].Def->FieldName, c.Expected) << c.Fields;
    EXPECT_EQ(list[0].Def->DescFields, c.Desc) << c.Fields;
  }
}

TEST_F(AppTablesTest, EmptyFolderGetsTheFiveTables) {
  // Nothing exists yet, so each call takes CheckTable's creation branch.
  for (const TAppTable& t : kAppTables)
    EXPECT_TRUE(CheckTable(Folder(), t.FieldDefs(), t.IndexDefs(), t.Name)) << t.Name;
  // Machines is the only one listed with a .blb file, since its MiscMessage is the only memo field
  // in the five definitions.
  for (const char* file : {"Machines.dat", "Machines.idx", "Machines.blb", "Customer.dat",
                           "Customer.idx", "Parsed.dat", "Parsed.idx", "Transactions.dat",
                           "Transactions.idx", "TransactionsDetail.dat", "TransactionsDetail.idx"})
    EXPECT_TRUE(std::ifstream(folder.File(file)).good()) << file;
  struct Expected {
    const char* Table;
    const char* Text;
  } tables[] = {
      {"Machines",
       "MachineID String 30, Mfg Integer, Model Integer, CommType Integer, CommPort Integer, "
       "BaudRate Integer, ModemName String 60, Phone String 30, TCPAddress String 60, "
       "TCPPort Integer, LogPath String 300, LogType Integer, UseStyle Boolean, UseColor Boolean, "
       "UseDTStamps Boolean, AutoStart Boolean, FontName String 50, FontSize Integer, "
       "AddCutLineBool Boolean, AddCutLineNum Integer, MiscMessage Memo, NewLineInd String 20"
       " | key MachineID"},
      {"Customer",
       "CheckNumber Largeint, FirstName String 100, LastName String 100, Address1 String 100, "
       "Address2 String 100, City String 100, State String 100, Country String 100, "
       "ZipCode String 100, Email String 100, Phone String 100, LoyaltyPercent Integer"
       " | key CheckNumber"},
      {"Parsed", "FileName String 162 | key FileName"},
      {"Transactions",
       "TransNum AutoInc, DTStamp DateTime, RegTransNum Integer, RegNumber Integer, "
       "CashierName String 16, CheckNum Largeint, OrderNum Integer, Recalled Boolean, "
       "Stored Boolean, Amount Float, ttlAmount Float | key CheckNum;DTStamp;TransNum"},
      {"TransactionsDetail",
       "TransNum Integer, Type Integer, Code Largeint, Description String 50, Amount Float, "
       "Quantity Float, TaxAmt Float | key TransNum;Type;Code;Description"},
  };
  // The comparison covers names, types, sizes, order and primary key at once, so a change to a
  // definition list has to be repeated in the texts above.
  for (const Expected& e : tables) EXPECT_EQ(Describe(e.Table), e.Text);
  // The first receipt is number 1.
  kormel::TKORMELTable t;
  t.SetTableName(folder.Path() + "Transactions");
  t.Open();
  t.Append();
  t.FieldByName("CheckNum")->SetAsInteger(5);
  t.Post();
  // TransNum is never set by the test; the number comes from the auto-increment field when the
  // record is posted.
  EXPECT_EQ(t.FieldByName("TransNum")->AsInteger(), 1);
}

TEST_F(AppTablesTest, CheckPutsTheDataFileTimeBack) {
  MakeOldMachines();
  // This first call only creates Customer, so that both tables exist when the loop checks them.
  ASSERT_TRUE(CheckTable(Folder(), CustomerFieldDefs(), CustomerIndexDefs(), "Customer"));
  for (const char* table : {"Machines", "Customer"}) {
    const std::string dat = folder.File(std::string(table) + ".dat");
    // The pair holds access time and modification time. The moment lies far in the past, so a file
    // written during the check and not set back would show a clearly later time.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dat.c_str(), old, 0), 0);
    // Machines is altered (it gains a field), Customer only checked.
    ASSERT_TRUE(CheckTable(Folder(), table == std::string("Machines") ? MachineFieldDefs()
                                                                       : CustomerFieldDefs(),
                           table == std::string("Machines") ? MachineIndexDefs()
                                                            : CustomerIndexDefs(),
                           table));
    struct stat st {};
    ASSERT_EQ(stat(dat.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << table;
  }
}

// Takes a sound table through the alteration from 21 to 22 fields and checks the rows value by
// value.
TEST_F(AppTablesTest, OlderMachinesTableGainsNewLineIndAndKeepsItsRows) {
  MakeOldMachines();
  ASSERT_EQ(FieldCount("Machines"), 21);
  ASSERT_TRUE(CheckTable(Folder(), MachineFieldDefs(), MachineIndexDefs(), "Machines"));
  ASSERT_EQ(FieldCount("Machines"), 22);
  kormel::TKORMELTable t;
  t.SetTableName(folder.Path() + "Machines");
  t.Open();
  ASSERT_EQ(t.RecordCount(), 3);
  int i = 0;
  // The counter stands for the row number, so the loop also expects the rows in the order "Machine
  // 1", "Machine 2", "Machine 3".
  for (t.First(); !t.Eof(); t.Next()) {
    ++i;
    EXPECT_EQ(t.FieldByName("MachineID")->AsString(), "Machine " + std::to_string(i));
    EXPECT_EQ(t.FieldByName("Mfg")->AsInteger(), i);
    EXPECT_EQ(t.FieldByName("LogPath")->AsString(), "/logs/" + std::to_string(i));
    EXPECT_EQ(t.FieldByName("UseColor")->AsBoolean(), i == 2);
    // Model was never filled in; its null must survive the alteration and not turn into 0.
    EXPECT_TRUE(t.FieldByName("Model")->IsNull());
    EXPECT_EQ(t.FieldByName("MiscMessage")->AsString(), "{\\rtf1 note " + std::to_string(i) + "}");
    // Field 22 has no stored field at its position, so it starts as null in the old rows.
    EXPECT_TRUE(t.FieldByName("NewLineInd")->IsNull());
  }
  t.Close();
  // Neither a new nor an old copy may stay behind beside the altered table.
  for (const char* leftover : {"Machines_new.dat", "Machines_old.dat"})
    EXPECT_FALSE(std::ifstream(folder.File(leftover)).good()) << leftover;
}

// The deleted row leaves a gap that shows whether numbers are carried over or given afresh: kept
// numbers are 1 and 3, while renumbering would give 1 and 2.
TEST_F(AppTablesTest, AlteredTransactionsKeepTheirNumbersAndCountOn) {
  TSamFieldDefList fields = TransactionFieldDefs();
  // Drops ttlAmount, so the stored table has 10 fields and the check has something to alter.
  fields.pop_back();
  {
    kormel::TKORMELTable t;
    t.SetTableName(folder.Path() + "Transactions");
    SetSamDefs(t, fields, TransactionIndexDefs());
    // The same counter setting as CheckTable uses when it creates a table.
    t.CreateTable({.LastAutoIncValue = -1});
    t.Open();
    for (int i = 1; i <= 3; ++i) {
      t.Append();
      t.FieldByName("CheckNum")->SetAsInteger(i);
      t.Post();
    }
    // Delete acts on the current record, so the row has to be found first.
    ASSERT_TRUE(t.Locate("CheckNum", TVariant(2), 0));
    t.Delete();
  }
  // The table object above went out of scope with its block, so the test holds no table of its own
  // during the check.
  ASSERT_TRUE(CheckTable(Folder(), TransactionFieldDefs(), TransactionIndexDefs(), "Transactions"));
  kormel::TKORMELTable t;
  t.SetTableName(folder.Path() + "Transactions");
  t.Open();
  ASSERT_EQ(t.FieldCount(), 11);
  std::vector<int> numbers;
  for (t.First(); !t.Eof(); t.Next()) numbers.push_back(t.FieldByName("TransNum")->AsInteger());
  EXPECT_EQ(numbers, (std::vector<int>{1, 3}));
  t.Append();
  t.FieldByName("CheckNum")->SetAsInteger(9);
  t.Post();
  // The count goes on after 3; a counter restarted from the two remaining rows would give 3 again.
  EXPECT_EQ(t.FieldByName("TransNum")->AsInteger(), 4);
}

// CheckTable either alters or repairs in one call, so a damaged older table needs two calls to
// reach the current definition.
TEST_F(AppTablesTest, DamagedTableIsRepairedAndAlteredOnlyAtTheNextCheck) {
  MakeOldMachines();
  {
    // A changed byte in a stored record no longer matches its checksum.
    std::fstream dat(folder.File("Machines.dat"), std::ios::in | std::ios::out | std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(dat)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find("/logs/2");
    ASSERT_NE(at, std::string::npos);
    // "/logs/2" has its "2" at offset 6, so the stored path becomes "/logs/9" and the file keeps
    // its length.
    dat.seekp(static_cast<std::streamoff>(at + 6));
    dat.put('9');
  }
  // Makes sure the damage is really detected; otherwise the next call would alter the table and
  // the test would show nothing about repair.
  ASSERT_FALSE(Verify("Machines"));
  ASSERT_TRUE(CheckTable(Folder(), MachineFieldDefs(), MachineIndexDefs(), "Machines"));
  // Still 21 fields: the repair made the table sound but left its definition alone.
  EXPECT_EQ(FieldCount("Machines"), 21);
  EXPECT_TRUE(Verify("Machines"));
  // The table now passes verification, so this call takes the alteration branch and adds field 22.
  ASSERT_TRUE(CheckTable(Folder(), MachineFieldDefs(), MachineIndexDefs(), "Machines"));
  EXPECT_EQ(FieldCount("Machines"), 22);
}

TEST_F(AppTablesTest, MissingFolderAnswersFalse) {
  // The folder test in CheckTable throws, and its outer handler turns that into false instead of
  // letting it reach the caller.
  EXPECT_FALSE(CheckTable(folder.File("absent"), ParsedFieldDefs(), ParsedIndexDefs(), "Parsed"));
}

}  // namespace
}  // namespace vantrel
