#include "dataaccess/kormel_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <functional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "classlib/dataset/data_link.h"
#include "classlib/exceptions.h"
#include "classlib/streams.h"
#include "dataaccess/kormel_record.h"
#include "dataaccess/testing/data_access_fixture.h"
#include "dataaccess/testing/dataset_fixture.h"
#include "engine/core/cache_clients.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using classlib::TVariant;
using testing::DatabaseErrorOf;

template <class Call>
uint16_t CodeOf(Call call) {
  try {
    call();
  } catch (const EKORMELEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ---- Definitions ----

TEST(KORMELDefs, SizeChecksDefaultsAndFailedAdds) {
  TKORMELTable table;
  TKORMELFieldDefs& defs = table.TableFieldDefs();
  EXPECT_EQ(defs.Add("S", classlib::ftString, 0)->Size(), 0);  // the engine checks it
  struct Case {
    classlib::TFieldType Type;
    int Size;
  } refused[] = {{classlib::ftString, 513}, {classlib::ftInteger, 4}, {classlib::ftBCD, 33}};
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
  defs.SetUpdated(true);
  ASSERT_NE(defs.GetIndexForFields("a", false), nullptr);
  EXPECT_EQ(defs.GetIndexForFields("a", false)->Name(), "ByAB");
  defs.Add("ByA", "A", 0);
  defs.SetUpdated(true);
  EXPECT_EQ(defs.GetIndexForFields("A", false)->Name(), "ByA");
  EXPECT_EQ(defs.GetIndexForFields("C", false), nullptr);  // descending never matches
  EXPECT_EQ(DatabaseErrorOf([&] { defs.FindIndexForFields("Q"); }), "No index for fields 'Q'");
}

// ---- A table made by the component ----

class KORMELTableTest : public testing::DataSetFixture {
 protected:
  // Orders: CustNo, OrderNo, Item String(10), Amount Float; the primary
  // index on CustNo;OrderNo given third, ByItem case-insensitive.
  TKORMELTable* MakeOrders(const std::string& name = "Orders") {
    TKORMELTable* table = NewTable(name);
    TKORMELFieldDefs& fields = table->TableFieldDefs();
    fields.Add("CustNo", classlib::ftInteger, 0, true);
    fields.Add("OrderNo", classlib::ftInteger, 0, true);
    fields.Add("Item", classlib::ftString, 10);
    fields.Add("Amount", classlib::ftFloat);
    TKORMELIndexDefs& indexes = table->IndexDefs();
    indexes.Add("ByItem", "Item", classlib::ixCaseInsensitive);
    indexes.Add("ByAmount", "Amount", 0);
    indexes.Add("", "CustNo;OrderNo", classlib::ixPrimary | classlib::ixUnique);
    table->CreateTable();
    return table;
  }

  static void AddOrder(TKORMELTable* table, int cust, int order, const std::string& item,
                       double amount) {
    table->Append();
    table->FieldByName("CustNo")->SetAsInteger(cust);
    table->FieldByName("OrderNo")->SetAsInteger(order);
    table->FieldByName("Item")->SetAsString(item);
    table->FieldByName("Amount")->SetAsFloat(amount);
    table->Post();
  }

  TKORMELTable* FilledOrders() {
    TKORMELTable* table = MakeOrders();
    table->Open();
    const char* items[] = {"apple", "Pear", "plum", "APRICOT", "fig", "Grape"};
    for (int i = 0; i < 12; ++i)
      AddOrder(table, 1 + i % 3, 100 + i, items[i % 6], 1.5 * (i + 1));
    return table;
  }

  static std::vector<int> OrderNos(TKORMELTable* table) {
    std::vector<int> numbers;
    table->First();
    while (!table->Eof()) {
      numbers.push_back(table->FieldByName("OrderNo")->AsInteger());
      table->Next();
    }
    return numbers;
  }
};

TEST_F(KORMELTableTest, CreateMovesThePrimaryFirstAndNeverOverwrites) {
  TKORMELTable* table = MakeOrders();
  EXPECT_EQ(table->IndexDefs().Items(0)->Name(), "");
  EXPECT_EQ(table->TableFieldDefs().Items(3)->FieldNo(), 4);
  EXPECT_TRUE(table->Exists());
  EXPECT_EQ(table->IndexPageSize(), 4096);  // read from the files of the closed table
  table->Open();
  AddOrder(table, 1, 1, "x", 1);
  table->Close();
  EXPECT_EQ(CodeOf([&] { table->CreateTable(); }), KORMEL_TABLEEXISTS);
  table->Open();
  EXPECT_EQ(table->RecordCount(), 1);
  EXPECT_EQ(table->GetIndexNames(), (std::vector<std::string>{"", "ByItem", "ByAmount"}));
  EXPECT_EQ(table->IndexDefs().Items(0)->Fields(), "CustNo;OrderNo");
  EXPECT_TRUE(table->Exists());
  EXPECT_EQ(table->FullTableName(), folder.Path() + "Orders");
}

TEST_F(KORMELTableTest, DefinitionsThatDoNotFitAreRefusedBeforeTheCursor) {
  struct Case {
    const char* Name;
    std::function<void(TKORMELTable*)> Setup;
    uint16_t Code;
    std::string Message;
  } cases[] = {
      {"long field name",
       [](TKORMELTable* t) { t->TableFieldDefs().Add(std::string(61, 'F'), classlib::ftInteger); },
       0, "The name of field '" + std::string(61, 'F') + "' is longer than 60 characters"},
      {"long default",
       [](TKORMELTable* t) {
         t->TableFieldDefs().Add("F", classlib::ftString, 200, false, std::string(101, 'd'));
       },
       0,
       "A default, minimum, maximum or description of field 'F' is longer than 100 characters"},
      {"1025 fields",
       [](TKORMELTable* t) {
         for (int i = 0; i < 1025; ++i)
           t->TableFieldDefs().Add("F" + std::to_string(i), classlib::ftInteger);
       },
       KORMEL_FLDLIMIT, ""},
      {"129 key fields",
       [](TKORMELTable* t) {
         std::string keys;
         for (int i = 0; i < 129; ++i) {
           t->TableFieldDefs().Add("F" + std::to_string(i), classlib::ftInteger);
           keys += (i ? ";F" : "F") + std::to_string(i);
         }
         t->IndexDefs().Add("Big", keys, 0);
       },
       KORMEL_INDEXLIMIT, ""},
      {"31 secondary indexes",
       [](TKORMELTable* t) {
         t->TableFieldDefs().Add("F", classlib::ftInteger);
         for (int i = 0; i < 31; ++i) t->IndexDefs().Add("I" + std::to_string(i), "F", 0);
       },
       KORMEL_INDEXLIMIT, ""},
      {"long index name",
       [](TKORMELTable* t) {
         t->TableFieldDefs().Add("F", classlib::ftInteger);
         t->IndexDefs().Add(std::string(61, 'I'), "F", 0);
       },
       0, "The name of index '" + std::string(61, 'I') + "' is longer than 60 characters"},
      {"long description",
       [](TKORMELTable* t) { t->TableFieldDefs().Add("F", classlib::ftInteger); },
       0, ""},
      {"two primaries",
       [](TKORMELTable* t) {
         t->TableFieldDefs().Add("F", classlib::ftInteger);
         t->IndexDefs().Add("", "F", classlib::ixPrimary);
         t->IndexDefs().Add("P2", "F", classlib::ixPrimary);
       },
       0, "Only one primary index allowed per table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TKORMELTable* table = NewTable(std::string("T") + std::to_string(&c - cases));
    table->IndexDefs().SetUpdated(true);
    c.Setup(table);
    if (c.Code != 0) {
      EXPECT_EQ(CodeOf([&] { table->CreateTable(); }), c.Code);
    } else if (c.Message.empty()) {
      EXPECT_EQ(DatabaseErrorOf([&] { table->CreateTable(0, 1, 0, false, "", std::string(256, 'd')); }),
                "'" + std::string(256, 'd') + "' is longer than 255 characters");
    } else {
      EXPECT_EQ(DatabaseErrorOf([&] { table->CreateTable(); }), c.Message);
    }
    EXPECT_FALSE(table->Exists());
  }
}

// ---- Keys, ranges and the index ----

TEST_F(KORMELTableTest, KeysRangesAndIndexChoice) {
  TKORMELTable* table = FilledOrders();
  EXPECT_TRUE(table->FindKey({TVariant(2), TVariant(104)}));
  EXPECT_EQ(table->FieldByName("Item")->AsString(), "fig");
  EXPECT_FALSE(table->FindKey({TVariant(2), TVariant(105)}));
  EXPECT_EQ(table->FieldByName("OrderNo")->AsInteger(), 104);  // a miss keeps the record
  EXPECT_EQ(DatabaseErrorOf([&] { table->FindKey({TVariant(1), TVariant(1), TVariant(1)}); }),
            "Field index out of range");
  table->FindNearest({TVariant(9)});
  EXPECT_EQ(table->FieldByName("OrderNo")->AsInteger(), 111);  // past the end: the last
  EXPECT_EQ(DatabaseErrorOf([&] { table->KeyFieldCount(); }),
            "Table is not in edit or insert mode");

  table->SetRange({TVariant(2)}, {TVariant(2)});
  EXPECT_EQ(OrderNos(table), (std::vector<int>{101, 104, 107, 110}));
  EXPECT_TRUE(table->Ranged());
  table->Next();
  table->ApplyRange();  // unchanged bounds: nothing happens, not even a move
  EXPECT_TRUE(table->Eof());
  table->CancelRange();
  EXPECT_EQ(table->RecordCount(), 12);

  table->SetIndexFieldNames("Item");
  EXPECT_EQ(table->IndexName(), "");
  table->First();
  EXPECT_EQ(table->FieldByName("Item")->AsString().substr(0, 1), "a");
  table->SetIndexName("ByAmount");
  table->SetIndexFieldNames("");
  EXPECT_EQ(table->IndexName(), "");
  table->First();
  EXPECT_EQ(table->FieldByName("OrderNo")->AsInteger(), 100);  // the primary again
  EXPECT_EQ(CodeOf([&] { table->SetIndexName("Nope"); }), KORMEL_INVALIDINDEXNAME);
}

TEST_F(KORMELTableTest, IndexFieldNamesPrefersAnExactIndex) {
  TKORMELTable* table = NewTable("Pairs");
  table->TableFieldDefs().Add("A", classlib::ftInteger);
  table->TableFieldDefs().Add("B", classlib::ftInteger);
  table->IndexDefs().Add("ByAB", "A;B", 0);
  table->IndexDefs().Add("ByA", "A", 0);
  table->CreateTable();
  table->SetIndexFieldNames("a");
  table->SetExclusive(true);  // the definitions are read through the table's own cursor
  table->Open();
  EXPECT_EQ(table->Handle()->IndexName, "ByA");
  EXPECT_EQ(DatabaseErrorOf([&] { table->SetIndexFieldNames("B"); }), "No index for fields 'B'");
  EXPECT_EQ(table->Handle()->IndexName, "ByA");
  EXPECT_EQ(table->IndexFieldNames(), "a");
}

TEST_F(KORMELTableTest, MasterAndDetailOnTwoFields) {
  TKORMELTable* orders = FilledOrders();
  TKORMELTable* lines = NewTable("Lines");
  lines->TableFieldDefs().Add("CustNo", classlib::ftInteger);
  lines->TableFieldDefs().Add("OrderNo", classlib::ftInteger);
  lines->TableFieldDefs().Add("LineNo", classlib::ftInteger);
  lines->IndexDefs().Add("", "CustNo;OrderNo;LineNo", classlib::ixPrimary | classlib::ixUnique);
  lines->CreateTable();
  lines->Open();
  for (int order : {101, 104, 104}) {
    lines->Append();
    lines->FieldByName("CustNo")->SetAsInteger(2);
    lines->FieldByName("OrderNo")->SetAsInteger(order);
    lines->FieldByName("LineNo")->SetAsInteger(lines->RecordCount());
    lines->Post();
  }
  classlib::TDataSource source;
  source.SetDataSet(orders);
  lines->SetMasterSource(&source);
  lines->SetMasterFields("CustNo;OrderNo");
  EXPECT_EQ(DatabaseErrorOf([&] {
              classlib::TDataSource back;
              back.SetDataSet(lines);
              orders->SetMasterSource(&back);
            }),
            "Circular data links are not allowed");
  ASSERT_TRUE(orders->FindKey({TVariant(2), TVariant(104)}));
  EXPECT_EQ(lines->RecordCount(), 2);
  lines->Append();
  EXPECT_EQ(lines->FieldByName("OrderNo")->AsInteger(), 104);  // new details take the master's
  lines->FieldByName("LineNo")->SetAsInteger(9);
  lines->Post();
  EXPECT_EQ(lines->RecordCount(), 3);
  orders->FindKey({TVariant(2), TVariant(101)});
  EXPECT_EQ(lines->RecordCount(), 1);
  std::vector<classlib::TField*> master, detail;
  lines->GetDetailLinkFields(master, detail);
  EXPECT_EQ(master.size(), 2u);
  EXPECT_EQ(detail.size(), 3u);
  lines->SetMasterSource(nullptr);
}


TEST_F(KORMELTableTest, FourFieldKeysTextIndexSettingsAndOptimizeLevel) {
  TKORMELTable* table = NewTable("Grid");
  for (const char* name : {"A", "B", "C", "D"}) table->TableFieldDefs().Add(name, classlib::ftInteger);
  table->TableFieldDefs().Add("Words", classlib::ftString, 40);
  table->IndexDefs().Add("", "A;B;C;D", classlib::ixPrimary | classlib::ixUnique);
  const std::vector<std::string> stop{"the"};
  table->CreateTable(0, 1, 0, false, "", "grid", 4096, 512, 0, "Words", &stop, " -", "_");
  EXPECT_EQ(table->TextIndexFields(), "Words");
  EXPECT_EQ(table->TextIndexSpaceChars(), " -");
  EXPECT_EQ(table->TextIndexIncludeChars(), "_");
  ASSERT_EQ(table->TextIndexStopWords().Count(), 1);
  EXPECT_EQ(table->TextIndexStopWords()[0], "the");
  EXPECT_EQ(table->Description(), "grid");
  table->Open();
  for (int n = 0; n < 16; ++n) {
    table->Append();
    for (int f = 0; f < 4; ++f) table->Fields()[f]->SetAsInteger((n >> f) & 1);
    table->Post();
  }
  EXPECT_TRUE(table->FindKey({TVariant(1), TVariant(0), TVariant(1), TVariant(1)}));
  EXPECT_EQ(table->RecNo(), 12);  // 1,0,1,1 in key order
  EXPECT_FALSE(table->FindKey({TVariant(1), TVariant(0), TVariant(1), TVariant(2)}));

  table->SetFilterText("A = 1");
  table->SetFiltered(true);
  EXPECT_EQ(table->FilterOptimizeLevel(), TFilterOptimizeLevel::foFull);
  table->SetFilterText("D = 1");
  EXPECT_EQ(table->FilterOptimizeLevel(), TFilterOptimizeLevel::foNone);
  table->Close();
  EXPECT_EQ(DatabaseErrorOf([&] { table->FilterOptimizeLevel(); }),
            "Cannot perform this operation on a closed dataset");
}

// ---- Filters, Locate and Lookup ----

// Random conditions over CustNo, Amount and Item, each with the test a plain
// scan applies.
struct TCondition {
  std::string Text;
  std::function<bool(int cust, const std::string& item, double amount)> Keep;
};

TCondition RandomCondition(std::mt19937& rng, int depth) {
  const int kind = depth == 0 ? static_cast<int>(rng() % 3) : static_cast<int>(rng() % 6);
  if (kind >= 3) {
    TCondition left = RandomCondition(rng, depth - 1);
    if (kind == 3)
      return {"NOT (" + left.Text + ")",
              [l = left.Keep](int c, const std::string& i, double a) { return !l(c, i, a); }};
    TCondition right = RandomCondition(rng, depth - 1);
    const bool both = kind == 4;
    return {"(" + left.Text + (both ? ") AND (" : ") OR (") + right.Text + ")",
            [l = left.Keep, r = right.Keep, both](int c, const std::string& i, double a) {
              return both ? l(c, i, a) && r(c, i, a) : l(c, i, a) || r(c, i, a);
            }};
  }
  static const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">="};
  const int op = static_cast<int>(rng() % 6);
  const auto compare = [op](double x, double y) {
    switch (op) {
      case 0: return x == y;
      case 1: return x != y;
      case 2: return x < y;
      case 3: return x > y;
      case 4: return x <= y;
      default: return x >= y;
    }
  };
  if (kind == 0) {
    const int k = 1 + static_cast<int>(rng() % 3);
    return {"CustNo " + std::string(kOps[op]) + " " + std::to_string(k),
            [compare, k](int c, const std::string&, double) { return compare(c, k); }};
  }
  if (kind == 1) {
    const int k = static_cast<int>(rng() % 20);
    return {"Amount " + std::string(kOps[op]) + " " + std::to_string(k),
            [compare, k](int, const std::string&, double a) { return compare(a, k); }};
  }
  static const char* const kItems[] = {"apple", "Pear", "plum", "fig"};
  const std::string item = kItems[rng() % 4];
  const bool equal = rng() % 2 == 0;
  return {std::string("Item ") + (equal ? "= '" : "<> '") + item + "'",
          [item, equal](int, const std::string& i, double) { return (i == item) == equal; }};
}

TEST_F(KORMELTableTest, RandomFiltersGiveAPlainScansRecordsAndCounts) {
  TKORMELTable* table = FilledOrders();
  std::mt19937 rng(20261212);
  for (int n = 0; n < 60; ++n) {
    const TCondition condition = RandomCondition(rng, 2);
    SCOPED_TRACE(condition.Text);
    std::vector<int> expected;
    table->SetFiltered(false);
    table->First();
    while (!table->Eof()) {
      if (condition.Keep(table->FieldByName("CustNo")->AsInteger(),
                         table->FieldByName("Item")->AsString(),
                         table->FieldByName("Amount")->AsFloat()))
        expected.push_back(table->FieldByName("OrderNo")->AsInteger());
      table->Next();
    }
    table->SetFilterText(condition.Text);
    table->SetFiltered(true);
    ASSERT_EQ(OrderNos(table), expected);
    ASSERT_EQ(table->RecordCount(), static_cast<int>(expected.size()));
  }
}

TEST_F(KORMELTableTest, KeyEditingLocksAndGotoCurrent) {
  TKORMELTable* table = FilledOrders();
  table->SetKey();
  table->FieldByName("CustNo")->SetAsInteger(3);
  table->FieldByName("OrderNo")->SetAsInteger(105);
  EXPECT_EQ(table->KeyFieldCount(), 0);
  table->SetKeyFieldCount(2);
  table->Post();
  EXPECT_TRUE(table->GotoKey());
  EXPECT_EQ(table->FieldByName("Item")->AsString(), "Grape");
  table->EditKey();
  table->FieldByName("OrderNo")->SetAsInteger(999);
  table->Cancel();  // the old key comes back
  EXPECT_TRUE(table->GotoKey());

  EXPECT_FALSE(table->TableIsLocked());
  table->LockTable();
  EXPECT_TRUE(table->TableIsLocked());
  table->UnlockTable();
  EXPECT_TRUE(table->LockSemaphore(7));
  EXPECT_TRUE(table->UnlockSemaphore(7));
  EXPECT_FALSE(table->RecordIsLocked());

  TKORMELTable* other = NewTable("orders");
  other->Open();
  other->GotoCurrent(table);
  EXPECT_EQ(other->FieldByName("OrderNo")->AsInteger(), 105);
  TKORMELTable* stranger = MakeOrders("Other");
  stranger->Open();
  EXPECT_EQ(DatabaseErrorOf([&] { other->GotoCurrent(stranger); }),
            "Source and destination tables are incompatible");
  table->Close();
  EXPECT_EQ(DatabaseErrorOf([&] { table->LockTable(); }),
            "Cannot perform this operation on a closed dataset");
}

TEST_F(KORMELTableTest, AlterNumbersNewFieldsAfterTheLargest) {
  TKORMELTable* table = MakeOrders();
  table->Open();  // the definitions as the table has them
  table->Close();
  TKORMELFieldDefs& fields = table->TableFieldDefs();
  ASSERT_EQ(fields.Count(), 4);
  fields.Add("Note", classlib::ftString, 30);
  fields.Add("Flag", classlib::ftBoolean);
  // The cursor cannot alter a table yet: the numbers are given, the table
  // stays as it was.
  EXPECT_EQ(DatabaseErrorOf([&] { table->AlterTable(); }),
            "AlterTable is not available for this table");
  EXPECT_EQ(fields.Find("Note")->FieldNo(), 5);
  EXPECT_EQ(fields.Find("Flag")->FieldNo(), 6);
  table->Open();
  EXPECT_EQ(table->FieldCount(), 4);
}


TEST_F(KORMELTableTest, FilterTextsGiveAPlainScansRecords) {
  TKORMELTable* table = FilledOrders();
  struct Case {
    const char* Filter;
    std::function<bool(int cust, const std::string& item, double amount)> Keep;
  } cases[] = {
      {"CustNo = 2", [](int c, const std::string&, double) { return c == 2; }},
      {"Amount > 9 AND CustNo <> 3", [](int c, const std::string&, double a) { return a > 9 && c != 3; }},
      {"Item = 'plum' OR Amount < 3", [](int, const std::string& i, double a) { return i == "plum" || a < 3; }},
      {"NOT (CustNo IN (1, 3))", [](int c, const std::string&, double) { return c == 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Filter);
    std::vector<int> expected;
    table->SetFiltered(false);
    table->First();
    while (!table->Eof()) {
      if (c.Keep(table->FieldByName("CustNo")->AsInteger(), table->FieldByName("Item")->AsString(),
                 table->FieldByName("Amount")->AsFloat()))
        expected.push_back(table->FieldByName("OrderNo")->AsInteger());
      table->Next();
    }
    table->SetFilterText(c.Filter);
    table->SetFiltered(true);
    EXPECT_EQ(OrderNos(table), expected);
    EXPECT_EQ(table->RecordCount(), static_cast<int>(expected.size()));
  }
  EXPECT_EQ(CodeOf([&] { table->SetFilterText("CustNo = = 1"); }), KORMEL_INVALIDFILTER);
  EXPECT_EQ(table->Filter(), "NOT (CustNo IN (1, 3))");
  EXPECT_EQ(table->RecordCount(), 4);

  table->SetFiltered(false);
  table->SetFilterText("Item = 'fig'");
  table->First();
  EXPECT_TRUE(table->FindNext());
  EXPECT_EQ(table->FieldByName("OrderNo")->AsInteger(), 104);
  EXPECT_FALSE(table->Filtered());
  EXPECT_EQ(table->RecordCount(), 12);

  int calls = 0;
  table->SetOnFilterRecord([&](classlib::TDataSet* data_set, bool& accept) {
    ++calls;
    accept = data_set->FieldByName("Amount")->AsFloat() > 12;
    if (data_set->FieldByName("OrderNo")->AsInteger() == 111) throw std::runtime_error("x");
  });
  classlib::SetApplicationExceptionHandler([](const std::exception&) {});
  table->SetFilterText("");
  table->SetFiltered(true);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(OrderNos(table), (std::vector<int>{109, 110, 108, 111}));  // 111 kept its Accept
  classlib::SetApplicationExceptionHandler(nullptr);

  // Clearing a filtered view record by record leaves the others.
  table->SetOnFilterRecord(nullptr);
  table->SetFilterText("CustNo = 1");
  while (!table->IsEmpty()) {
    table->First();
    table->Delete();
  }
  table->SetFiltered(false);
  EXPECT_EQ(table->RecordCount(), 8);
}

TEST_F(KORMELTableTest, LocateAndLookup) {
  TKORMELTable* table = FilledOrders();
  table->SetIndexName("ByAmount");
  // Through the case-insensitive index and through a filter.
  ASSERT_TRUE(table->Locate("Item", TVariant("PEAR"), classlib::loCaseInsensitive));
  const int through_index = table->FieldByName("OrderNo")->AsInteger();
  table->SetIndexName("");
  table->SetRange({TVariant(1)}, {TVariant(3)});  // with a range, other indexes do not serve
  ASSERT_TRUE(table->Locate("Item", TVariant("PEAR"), classlib::loCaseInsensitive));
  EXPECT_EQ(table->FieldByName("OrderNo")->AsInteger(), through_index);

  EXPECT_TRUE(table->Locate("Item", TVariant("Gr"), classlib::loPartialKey));
  EXPECT_EQ(table->FieldByName("Item")->AsString(), "Grape");
  EXPECT_FALSE(table->Locate("Item", TVariant("Gr"), 0));
  EXPECT_TRUE(table->Locate("CustNo;Item", TVariant::Array({TVariant(3), TVariant("plum")}), 0));
  EXPECT_EQ(DatabaseErrorOf([&] {
              table->Locate("CustNo;Item", TVariant::Array({TVariant(3)}), 0);
            }),
            "The number of values does not match the fields 'CustNo;Item'");

  table->First();
  table->Next();
  const int rec_no = table->RecNo();
  EXPECT_EQ(table->Lookup("OrderNo", TVariant(103), "Item").AsString(), "APRICOT");
  EXPECT_EQ(table->RecNo(), rec_no);
  EXPECT_TRUE(table->Lookup("OrderNo", TVariant(999), "Item").IsNull());
}

// ---- Cached updates ----

TEST_F(KORMELTableTest, CachedUpdatesCancelApplyAndFailure) {
  TKORMELTable* table = FilledOrders();
  table->SetFilterText("Amount > 3");
  table->SetFiltered(true);
  table->SetRange({TVariant(1)}, {TVariant(2)});
  const int view = table->RecordCount();

  const auto edit_two = [&] {
    table->BeginCachedUpdates();
    EXPECT_FALSE(table->Filtered());
    table->First();
    table->Edit();
    table->FieldByName("Item")->SetAsString("changed");
    table->Post();
    table->Last();
    table->Edit();
    table->FieldByName("Item")->SetAsString("later");
    table->Post();
    AddOrder(table, 2, 500, "new", 50);
  };
  edit_two();
  table->CancelCachedUpdates();
  EXPECT_FALSE(table->CachingUpdates());
  EXPECT_TRUE(table->Filtered());
  EXPECT_TRUE(table->Ranged());
  EXPECT_EQ(table->RecordCount(), view);
  EXPECT_FALSE(table->Locate("Item", TVariant("changed"), 0));

  // Another user changes the later edited record: the apply fails after the
  // first change was replayed, and writes nothing.
  edit_two();
  TKORMELTable* other = NewTable("Orders");
  other->Open();
  ASSERT_TRUE(other->FindKey({TVariant(2), TVariant(110)}));
  other->Edit();
  other->FieldByName("Amount")->SetAsFloat(-1);
  other->Post();
  EXPECT_EQ(CodeOf([&] { table->ApplyCachedUpdates(); }), KORMEL_KEYORRECDELETED);
  EXPECT_TRUE(table->CachingUpdates());
  other->Refresh();
  EXPECT_FALSE(other->Locate("OrderNo", TVariant(500), 0));
  EXPECT_FALSE(other->Locate("Item", TVariant("changed"), 0));
  EXPECT_EQ(table->RecordCount(), view + 1);  // every cached change is still there
  EXPECT_TRUE(table->Locate("Item", TVariant("later"), 0));

  // While caching, header properties answer for the table, not the copy.
  EXPECT_EQ(table->PhysicalRecordCount(), 12);
  // uaAbort stops silently; nothing is written and caching goes on.
  table->OnCachedUpdateError = [](TKORMELDataSet*, TKORMELRecord*, const std::exception&,
                                  TUpdateType, classlib::TUpdateAction& action) {
    action = classlib::TUpdateAction::uaAbort;
  };
  EXPECT_THROW(table->ApplyCachedUpdates(), classlib::EAbort);
  EXPECT_TRUE(table->CachingUpdates());
  other->Refresh();
  EXPECT_FALSE(other->Locate("OrderNo", TVariant(500), 0));

  // uaSkip passes the changed record over and writes the rest.
  std::vector<TUpdateType> seen;
  table->OnCachedUpdateError = [&](TKORMELDataSet*, TKORMELRecord*, const std::exception&,
                                   TUpdateType type, classlib::TUpdateAction& action) {
    seen.push_back(type);
    action = classlib::TUpdateAction::uaSkip;
  };
  table->ApplyCachedUpdates();
  EXPECT_FALSE(table->CachingUpdates());
  EXPECT_EQ(seen, std::vector<TUpdateType>{TUpdateType::utUpdate});
  other->Refresh();
  EXPECT_TRUE(other->Locate("OrderNo", TVariant(500), 0));
  EXPECT_TRUE(other->Locate("Item", TVariant("changed"), 0));
  EXPECT_FALSE(other->Locate("Item", TVariant("later"), 0));
}

TEST_F(KORMELTableTest, CachedUpdateRetryAfterAFix) {
  TKORMELTable* table = FilledOrders();
  table->ApplyCachedUpdates();  // not caching: nothing happens
  table->CancelCachedUpdates();
  // A refresh while caching fills the copy again: the cached changes go.
  table->BeginCachedUpdates();
  AddOrder(table, 8, 800, "gone", 1);
  table->Refresh();
  EXPECT_EQ(table->RecordCount(), 12);
  // Closing while caching goes back to the table, which keeps nothing.
  AddOrder(table, 8, 801, "gone", 1);
  table->Close();
  EXPECT_FALSE(table->CachingUpdates());
  table->Open();
  EXPECT_EQ(table->RecordCount(), 12);

  table->BeginCachedUpdates();
  AddOrder(table, 7, 700, "fine", 1);
  AddOrder(table, 1, 900, "clash", 1);
  TKORMELTable* other = NewTable("Orders");
  other->Open();
  AddOrder(other, 1, 900, "first", 1);  // another user takes the key meanwhile
  table->OnCachedUpdateError = [&](TKORMELDataSet*, TKORMELRecord* record, const std::exception&,
                                   TUpdateType, classlib::TUpdateAction& action) {
    record->FieldByName("OrderNo")->SetAsInteger(701);
    action = classlib::TUpdateAction::uaRetry;
  };
  table->ApplyCachedUpdates();
  EXPECT_TRUE(table->FindKey({TVariant(7), TVariant(700)}));
  EXPECT_TRUE(table->FindKey({TVariant(1), TVariant(701)}));
  EXPECT_EQ(table->FieldByName("Item")->AsString(), "clash");
}

// ---- Maintenance ----

TEST_F(KORMELTableTest, VerifyRepairAndExclusiveIndexes) {
  TKORMELTable* table = FilledOrders();
  TKORMELTable* shared = NewTable("Orders");
  shared->Open();
  EXPECT_EQ(CodeOf([&] { shared->AddIndex("ByCust", "CustNo", 0); }), KORMEL_NEEDEXCLACCESS);
  shared->Close();
  table->Close();

  const std::string data = folder.Path() + "Orders.dat";
  const std::string before = FileBytes(data) + FileBytes(folder.Path() + "Orders.idx");
  std::vector<std::string> lines;
  table->OnVerifyLog = [&](TKORMELDataSet*, const std::string& line) { lines.push_back(line); };
  EXPECT_TRUE(table->VerifyTable());
  EXPECT_FALSE(lines.empty());
  EXPECT_EQ(FileBytes(data) + FileBytes(folder.Path() + "Orders.idx"), before);

  // A record's hash changed on disk: repair reports and fixes it.
  {
    std::fstream file(data, std::ios::in | std::ios::out | std::ios::binary);
    table->Open();
    const int64_t first = table->Handle()->DataFileSize() -
                          int64_t{12} * table->Handle()->PhysicalRecordSize();
    table->Close();
    file.seekp(first + static_cast<int64_t>(kRecordHashOffset));
    file.put('\x5a');
  }
  lines.clear();
  std::vector<std::string> repaired;
  table->OnRepairLog = [&](TKORMELDataSet*, const std::string& line) { repaired.push_back(line); };
  EXPECT_FALSE(table->VerifyTable());
  EXPECT_FALSE(table->RepairTable());
  EXPECT_FALSE(repaired.empty());
  EXPECT_TRUE(table->VerifyTable());

  table->SetExclusive(true);
  table->Open();
  table->SetIndexName("ByItem");
  table->DeleteIndex("byitem");
  EXPECT_EQ(table->IndexName(), "");
  table->AddIndex("ByCust", "CustNo", classlib::ixDescending);
  table->UpdateIndexDefs();
  EXPECT_EQ(table->IndexDefs().Find("ByCust")->DescFields(), "CustNo");
  table->Close();
  table->RenameTable("Renamed");
  EXPECT_EQ(table->TableName(), "Renamed");
  EXPECT_TRUE(table->Exists());
  EXPECT_FALSE(NewTable("Orders")->Exists());
}

TEST_F(KORMELTableTest, ImportExportAndStreamsRoundTrip) {
  TKORMELTable* table = FilledOrders();
  int progress_events = 0;
  table->OnExportProgress = [&](TKORMELDataSet*, uint16_t) { ++progress_events; };
  table->SetFilterText("CustNo = 3");
  table->SetFiltered(true);
  const std::string file = folder.Path() + "orders.txt";
  table->ExportTable(file, ',', false, nullptr, "yyyy-mm-dd", "hh:nn:ss", '.');
  EXPECT_GT(progress_events, 0);

  TKORMELTable* copy = MakeOrders("Copy");
  const std::vector<std::string> columns{"CustNo", "OrderNo", "Nope", "Amount"};
  copy->ImportTable(file, ',', false, &columns, "yyyy-mm-dd", "hh:nn:ss", '.');
  copy->Open();
  EXPECT_EQ(copy->RecordCount(), 4);
  EXPECT_EQ(copy->FieldByName("Item")->AsString(), "");  // the unknown column is skipped
  EXPECT_EQ(copy->FieldByName("OrderNo")->AsInteger(), 102);
  EXPECT_EQ(CodeOf([&] { copy->ExportTable(file, ',', true, &columns, "", "", '.'); }),
            KORMEL_OUTOFRANGE);
  const std::vector<std::string> too_many(1025, "CustNo");
  EXPECT_EQ(CodeOf([&] { copy->ExportTable(file, ',', true, &too_many, "", "", '.'); }),
            KORMEL_FLDLIMIT);
  EXPECT_EQ(DatabaseErrorOf([&] {
              copy->ExportTable(std::string(256, 'f'), ',', true, nullptr, "", "", '.');
            }),
            "'" + std::string(256, 'f') + "' is longer than 255 characters");

  classlib::TMemoryStream stream;
  const char junk[] = "old contents that must go";
  stream.WriteBuffer(junk, sizeof junk);
  table->SaveToStream(stream);
  copy->Close();
  copy->EmptyTable();
  copy->LoadFromStream(stream);
  copy->Open();
  EXPECT_EQ(OrderNos(copy), (std::vector<int>{102, 105, 108, 111}));
}

}  // namespace
}  // namespace kormel
