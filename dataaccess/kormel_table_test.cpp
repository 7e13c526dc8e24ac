/*
 * Runs the table component against real files in the fixture's folder, from creating and altering
 * a table through searching, editing, linking, verifying, repairing, importing and streaming it.
 * Tests start from MakeOrders, FilledOrders or a bare NewTable, drive the component through open,
 * change and close, and then read the result back through the same component or a second one.
 * FilledOrders holds twelve orders, and many expected values rest on those rows, so changing them
 * changes the numbers here. Failures come in two kinds: CodeOf yields an engine error code,
 * DatabaseErrorOf the text of a database error. Structural calls such as AlterTable are made on
 * closed tables, while index changes on an open one need exclusive access.
 */
#include "dataaccess/kormel_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "classlib/dataset/data_link.h"
#include "classlib/exceptions.h"
#include "classlib/streams.h"
#include "dataaccess/kormel_record.h"
#include "dataaccess/kormel_table.h"
#include "dataaccess/testing/data_access_fixture.h"
#include "dataaccess/testing/orders_fixture.h"
#include "engine/core/data_format.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using classlib::TVariant;
using testing::CodeOf;
using testing::DatabaseErrorOf;
using testing::FileBytes;
using KORMELTableTest = testing::OrdersFixture;

TEST_F(KORMELTableTest, CreateMovesThePrimaryFirstAndNeverOverwrites) {
  TKORMELTable* table = MakeOrders();
  // The primary index has an empty name and stands at position 0, ahead of the named secondary
  // indexes.
  EXPECT_EQ(table->IndexDefs().Items(0)->Name(), "");
  // Field numbers count from 1 while Items counts from 0, so position 3 carries number 4.
  EXPECT_EQ(table->TableFieldDefs().Items(3)->FieldNo(), 4);
  EXPECT_TRUE(table->Exists());
  EXPECT_EQ(table->IndexPageSize(), 4096);  // read from the files of the closed table
  EXPECT_EQ(table->Database(), nullptr);     // and the database handed back
  TKORMELTable* missing = NewTable("Missing");
  EXPECT_FALSE(missing->Exists());
  // The page size comes from the table's files, so asking a table that has none ends in an engine
  // error, not in a default value.
  EXPECT_EQ(CodeOf([&] { missing->IndexPageSize(); }), KORMEL_OSENOENT);
  EXPECT_EQ(missing->Database(), nullptr);  // also after a failure
  table->Open();
  AddOrder(table, 1, 1, "x", 1);
  table->Close();
  // Creating over an existing table is refused. The record added just before is the witness: a
  // count of 1 after reopening shows that the files were left as they were.
  EXPECT_EQ(CodeOf([&] { table->CreateTable(); }), KORMEL_TABLEEXISTS);
  table->Open();
  EXPECT_EQ(table->RecordCount(), 1);
  EXPECT_EQ(table->GetIndexNames(), (std::vector<std::string>{"", "ByItem", "ByAmount"}));
  EXPECT_EQ(table->IndexDefs().Items(0)->Fields(), "CustNo;OrderNo");
  EXPECT_TRUE(table->Exists());
  EXPECT_EQ(table->FullTableName(), folder.Path() + "Orders");
}

TEST_F(KORMELTableTest, DefinitionsThatDoNotFitAreRefusedBeforeTheCursor) {
  // A row expects one of two failures. A nonzero Code is an engine error and Message is ignored;
  // with Code 0 the Message is the database error's text. When both are empty, the loop supplies
  // an overlong description itself.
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
         // The field is 200 wide, so a default of 101 characters would fit its data. What it
         // breaks is the separate limit of 100 on the stored text.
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
         // Builds "F0;F1;...;F128", with the separator in front of every name but the first. All
         // 129 fields exist, so the error is about their number in one key and not about an
         // unknown name.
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
         // The indexes I0 to I30 share the one field F, so the number of indexes is the only thing
         // out of bounds.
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
    // The row's offset in the array names its table, T0 to T7. The loop variable must stay a
    // reference, because subtracting pointers is only defined inside the array.
    TKORMELTable* table = NewTable(std::string("T") + std::to_string(&c - cases));
    table->IndexDefs().SetUpdated(true);
    c.Setup(table);
    if (c.Code != 0) {
      EXPECT_EQ(CodeOf([&] { table->CreateTable(); }), c.Code);
    } else if (c.Message.empty()) {
      EXPECT_EQ(DatabaseErrorOf([&] { table->CreateTable({.Description = std::string(256, 'd')}); }),
                "'" + std::string(256, 'd') + "' is longer than 255 characters");
    } else {
      EXPECT_EQ(DatabaseErrorOf([&] { table->CreateTable(); }), c.Message);
    }
    // A refused creation must leave nothing on disk that would count as a table.
    EXPECT_FALSE(table->Exists());
  }
}

// ---- Keys, ranges and the index ----

TEST_F(KORMELTableTest, KeysRangesAndIndexChoice) {
  TKORMELTable* table = FilledOrders();
  EXPECT_TRUE(table->FindKey({TVariant(2), TVariant(104)}));
  EXPECT_EQ(table->FieldByName("Item")->AsString(), "fig");
  // Order 105 exists but belongs to customer 3, so this misses only if both parts of the key are
  // compared.
  EXPECT_FALSE(table->FindKey({TVariant(2), TVariant(105)}));
  EXPECT_EQ(table->FieldByName("OrderNo")->AsInteger(), 104);  // a miss keeps the record
  // The primary key is CustNo;OrderNo, so a third value has no key field to go to.
  EXPECT_EQ(DatabaseErrorOf([&] { table->FindKey({TVariant(1), TVariant(1), TVariant(1)}); }),
            "Field index out of range");
  // No customer 9 exists and the key sorts after all records; the nearest search then settles on
  // the last one instead of failing.
  table->FindNearest({TVariant(9)});
  EXPECT_EQ(table->FieldByName("OrderNo")->AsInteger(), 111);  // past the end: the last
  // The key field count can be read only while a search key is being edited, that is, between
  // SetKey or EditKey and Post or Cancel.
  EXPECT_EQ(DatabaseErrorOf([&] { table->KeyFieldCount(); }),
            "Table is not in edit or insert mode");

  // Bounds may name just the leading key fields. With CustNo fixed at 2 and OrderNo left open,
  // four of the twelve orders remain.
  table->SetRange({TVariant(2)}, {TVariant(2)});
  EXPECT_EQ(OrderNos(table), (std::vector<int>{101, 104, 107, 110}));
  EXPECT_TRUE(table->Ranged());
  // Puts the table at its end so that Eof can serve as the witness: an ApplyRange that
  // repositioned the cursor would clear it.
  table->Next();
  table->ApplyRange();  // unchanged bounds: nothing happens, not even a move
  EXPECT_TRUE(table->Eof());
  table->CancelRange();
  EXPECT_EQ(table->RecordCount(), 12);

  table->SetIndexFieldNames("Item");
  // Choosing by field names leaves IndexName empty although the order is now by Item, so an empty
  // IndexName alone does not mean that the primary is active.
  EXPECT_EQ(table->IndexName(), "");
  table->First();
  EXPECT_EQ(table->FieldByName("Item")->AsString().substr(0, 1), "a");
  table->SetIndexName("ByAmount");
  // Clearing the field names also drops the index chosen by name, so ByAmount gives way to the
  // primary order.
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
  // ByAB also begins with A and is defined first, so a search that took the first index with a
  // matching start would pick it. Expecting ByA shows that an index on exactly the requested
  // fields wins.
  table->IndexDefs().Add("ByAB", "A;B", 0);
  table->IndexDefs().Add("ByA", "A", 0);
  table->CreateTable();
  // Set while the table is closed, so the index is picked when it opens. The lower case "a"
  // matches field A, and the property later returns the text as it was given.
  table->SetIndexFieldNames("a");
  table->SetExclusive(true);  // the definitions are read through the table's own cursor
  table->Open();
  EXPECT_EQ(table->Handle()->IndexName(), "ByA");
  // B is only the second field of ByAB, and no index begins with it. The failed change must leave
  // both the active index and the property at their old values.
  EXPECT_EQ(DatabaseErrorOf([&] { table->SetIndexFieldNames("B"); }), "No index for fields 'B'");
  EXPECT_EQ(table->Handle()->IndexName(), "ByA");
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
    // The growing record count keeps the keys apart: the two lines of order 104 agree in CustNo
    // and OrderNo and would otherwise collide in the unique primary.
    lines->FieldByName("LineNo")->SetAsInteger(lines->RecordCount());
    lines->Post();
  }
  classlib::TDataSource source;
  source.SetDataSet(orders);
  lines->SetMasterSource(&source);
  lines->SetMasterFields("CustNo;OrderNo");
  // Lines already follows orders, so making orders follow lines would close a loop in which each
  // move triggers the other.
  EXPECT_EQ(DatabaseErrorOf([&] {
              classlib::TDataSource back;
              back.SetDataSet(lines);
              orders->SetMasterSource(&back);
            }),
            "Circular data links are not allowed");
  // The detail counts below depend on where the master stands, hence the hard assertion. Order 104
  // has two lines, a third is appended, and moving to order 101 leaves one.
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
  // The detail side lists the whole index key, CustNo, OrderNo and LineNo, while the master side
  // lists just the two linked fields. The lists therefore differ in length and only their leading
  // entries pair up.
  EXPECT_EQ(detail.size(), 3u);
  // The data source is a local of this test, so the link is cut while the source still exists.
  lines->SetMasterSource(nullptr);
}


TEST_F(KORMELTableTest, TableOptionsNotNamedTakeTheirDefaults) {
  // Options holds what a row names; the other members are the full settings expected after
  // creation, with the defaults filled in for the rest.
  struct Case {
    const char* Name;
    TTableOptions Options;
    uint16_t Major, Minor;
    int32_t PageSize, BlockSize;
    const char* Description;
  };
  const Case cases[] = {
      {"none named", {}, 1, 0, 4096, 512, ""},
      {"versions and pages", {.UserMajorVersion = 3, .IndexPageSize = 8192}, 3, 0, 8192, 512, ""},
      {"text and blocks", {.Description = "notes", .BlobBlockSize = 1024}, 1, 0, 4096, 1024,
       "notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TKORMELTable* table = NewTable(std::string("Opt") + std::to_string(&c - cases));
    table->TableFieldDefs().Add("A", classlib::ftInteger);
    table->TableFieldDefs().Add("Memo", classlib::ftMemo);
    table->CreateTable(c.Options);
    EXPECT_EQ(table->UserMajorVersion(), c.Major);
    EXPECT_EQ(table->UserMinorVersion(), c.Minor);
    EXPECT_EQ(table->IndexPageSize(), c.PageSize);
    EXPECT_EQ(table->BlobBlockSize(), c.BlockSize);
    EXPECT_EQ(table->Description(), c.Description);
    // An alteration names its own options; the rest go back to the defaults.
    table->AlterTable({.UserMinorVersion = 2});
    // The second row shows it best: major version 3 returns to 1 and page size 8192 to 4096,
    // although the alteration mentioned neither. A caller who wants to keep a setting has to name
    // it again.
    EXPECT_EQ(table->UserMajorVersion(), 1);
    EXPECT_EQ(table->UserMinorVersion(), 2);
    EXPECT_EQ(table->IndexPageSize(), 4096);
    EXPECT_EQ(table->BlobBlockSize(), 512);
    EXPECT_EQ(table->Description(), "");
  }
}

TEST_F(KORMELTableTest, FourFieldKeysTextIndexSettingsAndOptimizeLevel) {
  TKORMELTable* table = NewTable("Grid");
  for (const char* name : {"A", "B", "C", "D"}) table->TableFieldDefs().Add(name, classlib::ftInteger);
  table->TableFieldDefs().Add("Words", classlib::ftString, 40);
  table->IndexDefs().Add("", "A;B;C;D", classlib::ixPrimary | classlib::ixUnique);
  const std::vector<std::string> stop{"the"};
  table->CreateTable({.Description = "grid",
                      .TextIndexFields = "Words",
                      .TextIndexStopWords = stop,
                      .TextIndexSpaceChars = " -",
                      .TextIndexIncludeChars = "_"});
  EXPECT_EQ(table->TextIndexFields(), "Words");
  EXPECT_EQ(table->TextIndexSpaceChars(), " -");
  EXPECT_EQ(table->TextIndexIncludeChars(), "_");
  ASSERT_EQ(table->TextIndexStopWords().Count(), 1);
  EXPECT_EQ(table->TextIndexStopWords()[0], "the");
  EXPECT_EQ(table->Description(), "grid");
  table->Open();
  for (int n = 0; n < 16; ++n) {
    table->Append();
    // Field f takes bit f of n, so A is the lowest bit and records are added out of key order. For
    // n = 1 the record is 1,0,0,0, added second but ninth by key.
    for (int f = 0; f < 4; ++f) table->Fields()[f]->SetAsInteger((n >> f) & 1);
    table->Post();
  }
  EXPECT_TRUE(table->FindKey({TVariant(1), TVariant(0), TVariant(1), TVariant(1)}));
  // Read as a binary number with A first, 1011 is 11, and eleven keys sort before it, which gives
  // record number 12. It was added fourteenth, as n = 13.
  EXPECT_EQ(table->RecNo(), 12);  // 1,0,1,1 in key order
  // The first three values match stored records and only the fourth does not, so the miss shows
  // that the last key field is compared too.
  EXPECT_FALSE(table->FindKey({TVariant(1), TVariant(0), TVariant(1), TVariant(2)}));

  table->SetFilterText("A = 1");
  table->SetFiltered(true);
  EXPECT_EQ(table->FilterOptimizeLevel(), TFilterOptimizeLevel::foFull);
  // A leads the primary key, so the index can serve the whole condition. D is the last key field
  // and no index begins with it, so the filter gets no help from one.
  table->SetFilterText("D = 1");
  EXPECT_EQ(table->FilterOptimizeLevel(), TFilterOptimizeLevel::foNone);
  table->Close();
  EXPECT_EQ(DatabaseErrorOf([&] { table->FilterOptimizeLevel(); }),
            "Cannot perform this operation on a closed dataset");
}

TEST_F(KORMELTableTest, KeyEditingLocksAndGotoCurrent) {
  TKORMELTable* table = FilledOrders();
  // From here until Post or Cancel, field assignments fill the search key and leave the table's
  // records alone.
  table->SetKey();
  table->FieldByName("CustNo")->SetAsInteger(3);
  table->FieldByName("OrderNo")->SetAsInteger(105);
  EXPECT_EQ(table->KeyFieldCount(), 0);
  // The count starts at 0 and is set to 2 so that the search uses both CustNo and OrderNo.
  table->SetKeyFieldCount(2);
  table->Post();
  EXPECT_TRUE(table->GotoKey());
  EXPECT_EQ(table->FieldByName("Item")->AsString(), "Grape");
  // EditKey reopens the key posted before, so changing OrderNo alone would give 3 and 999, which
  // no record has. The second GotoKey succeeds only because Cancel restores 3 and 105.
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

  // The name differs from "Orders" only in case and must reach the same table, since GotoCurrent
  // accepts just a source on the same table.
  TKORMELTable* other = NewTable("orders");
  other->Open();
  other->GotoCurrent(table);
  EXPECT_EQ(other->FieldByName("OrderNo")->AsInteger(), 105);
  // This table has the same fields and indexes as an orders table and is still refused: what
  // counts is the table, not its layout.
  TKORMELTable* stranger = MakeOrders("Other");
  stranger->Open();
  EXPECT_EQ(DatabaseErrorOf([&] { other->GotoCurrent(stranger); }),
            "Source and destination tables are incompatible");
  table->Close();
  EXPECT_EQ(DatabaseErrorOf([&] { table->LockTable(); }),
            "Cannot perform this operation on a closed dataset");
}

// A post leaves the dataset on the record it wrote, wherever the current
// index sorts it: before, between or after the others, under a range or a
// filter, for new records and for edits that move a record's key.
TEST_F(KORMELTableTest, PostLeavesTheWrittenRecordCurrent) {
  // All records belong to customer 1, so each view lets all of them through. The three views must
  // therefore give the same record numbers and order for a given case.
  struct View {
    const char* Name;
    std::function<void(TKORMELTable*)> Apply;
  } views[] = {
      {"whole table", [](TKORMELTable*) {}},
      {"range", [](TKORMELTable* t) { t->SetRange({TVariant(1)}, {TVariant(1)}); }},
      {"filter",
       [](TKORMELTable* t) {
         t->SetFilterText("CustNo = 1");
         t->SetFiltered(true);
       }},
  };
  enum Write { kAppend, kInsert, kEdit };
  struct Case {
    Write How;
    // Zero means no search is made and the write starts from the first record.
    int From;  // the order edited, or the one the insert starts on
    int To;
    std::vector<int> Order;
  } cases[] = {
      {kAppend, 0, 5, {5, 10, 20, 30}},   {kAppend, 0, 25, {10, 20, 25, 30}},
      {kAppend, 0, 35, {10, 20, 30, 35}}, {kInsert, 20, 5, {5, 10, 20, 30}},
      {kInsert, 10, 25, {10, 20, 25, 30}}, {kInsert, 20, 35, {10, 20, 30, 35}},
      {kEdit, 30, 5, {5, 10, 20}},        {kEdit, 10, 25, {20, 25, 30}},
      {kEdit, 10, 35, {20, 30, 35}},      {kEdit, 20, 15, {10, 15, 30}},
  };
  // Counts across views and cases, so the 3 views with 10 cases each get fresh tables Posted0 to
  // Posted29, and no case sees another's writes.
  int made = 0;
  for (const View& view : views) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(view.Name) + " " + std::to_string(c.How) + " " +
                   std::to_string(c.From) + "->" + std::to_string(c.To));
      TKORMELTable* table = MakeOrders("Posted" + std::to_string(made++));
      table->Open();
      for (int order : {10, 20, 30}) AddOrder(table, 1, order, "x", order);
      view.Apply(table);
      table->First();
      if (c.From != 0) {
        ASSERT_TRUE(table->FindKey({TVariant(1), TVariant(c.From)}));
      }
      if (c.How == kEdit) {
        table->Edit();
      } else {
        if (c.How == kAppend)
          table->Append();
        else
          table->Insert();
        // Customer 1 keeps the new record inside the range and the filter; outside them it could
        // not stay current after the post.
        table->FieldByName("CustNo")->SetAsInteger(1);
        table->FieldByName("Item")->SetAsString("new");
      }
      table->FieldByName("OrderNo")->SetAsInteger(c.To);
      table->Post();
      EXPECT_EQ(table->FieldByName("OrderNo")->AsInteger(), c.To);
      // Position in the expected order, counted from 0, while RecNo counts from 1. Inserting 25
      // among 10, 20 and 30 gives position 2, record number 3, and Next must reach 30. For 35 the
      // position is 3, the last of four, so Next must hit the end.
      const auto at = std::find(c.Order.begin(), c.Order.end(), c.To) - c.Order.begin();
      EXPECT_EQ(table->RecNo(), at + 1);
      table->Next();  // the window around it is the index's order
      if (at + 1 < static_cast<long>(c.Order.size()))
        EXPECT_EQ(table->FieldByName("OrderNo")->AsInteger(), c.Order[at + 1]);
      else
        EXPECT_TRUE(table->Eof());
      EXPECT_EQ(OrderNos(table), c.Order);
    }
  }
}

TEST_F(KORMELTableTest, AlterNumbersNewFieldsAfterTheLargestAndKeepsTheData) {
  TKORMELTable* table = FilledOrders();
  const std::vector<int> before = OrderNos(table);
  table->Close();
  // A reference to the table's own definitions, so the numbers that AlterTable assigns to the new
  // fields can be read from it afterwards.
  TKORMELFieldDefs& fields = table->TableFieldDefs();
  ASSERT_EQ(fields.Count(), 4);
  fields.Add("Note", classlib::ftString, 30);
  fields.Add("Flag", classlib::ftBoolean);
  table->AlterTable();
  EXPECT_EQ(fields.Find("Note")->FieldNo(), 5);
  EXPECT_EQ(fields.Find("Flag")->FieldNo(), 6);
  table->Open();
  EXPECT_EQ(table->FieldCount(), 6);
  EXPECT_EQ(OrderNos(table), before);
  table->First();
  EXPECT_EQ(table->FieldByName("Item")->AsString(), "apple");
  // Records written before the alteration have no value for the added field and read as null.
  EXPECT_TRUE(table->FieldByName("Note")->IsNull());
}


// ---- Maintenance ----

TEST_F(KORMELTableTest, VerifyRepairAndExclusiveIndexes) {
  TKORMELTable* table = FilledOrders();
  // Opened shared while the first component still has the table open. Adding an index is refused
  // here and works further down, once the table is opened exclusively.
  TKORMELTable* shared = NewTable("Orders");
  shared->Open();
  EXPECT_EQ(CodeOf([&] { shared->AddIndex("ByCust", "CustNo", 0); }), KORMEL_NEEDEXCLACCESS);
  shared->Close();
  table->Close();

  const std::string data = folder.Path() + "Orders.dat";
  // Both files are compared byte for byte around VerifyTable, which must only read.
  const std::string before = FileBytes(data) + FileBytes(folder.Path() + "Orders.idx");
  std::vector<std::string> lines;
  table->OnVerifyLog = [&](TKORMELDataSet*, const std::string& line) { lines.push_back(line); };
  EXPECT_TRUE(table->VerifyTable());
  EXPECT_FALSE(lines.empty());
  EXPECT_EQ(FileBytes(data) + FileBytes(folder.Path() + "Orders.idx"), before);

  // A record's hash changed on disk: repair reports and fixes it.
  {
    // The block's end closes the stream, which writes out the changed byte before VerifyTable
    // reads the file.
    std::fstream file(data, std::ios::in | std::ios::out | std::ios::binary);
    table->Open();
    // The records fill the end of the data file, so taking twelve record sizes off the file size
    // gives the start of the first one without knowing how much precedes it. Both sizes come from
    // the open cursor, hence the short open and close.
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
  // A false result means that damage was found, even though the repair mended it. Success shows in
  // the next VerifyTable returning true.
  EXPECT_FALSE(table->RepairTable());
  EXPECT_FALSE(repaired.empty());
  EXPECT_TRUE(table->VerifyTable());

  table->SetExclusive(true);
  table->Open();
  table->SetIndexName("ByItem");
  // Deletes the index in use, named in another case. The table must fall back to the primary and
  // not keep a name that no longer exists.
  table->DeleteIndex("byitem");
  EXPECT_EQ(table->IndexName(), "");
  table->AddIndex("ByCust", "CustNo", classlib::ixDescending);
  table->UpdateIndexDefs();
  // With ixDescending and no separate list of descending fields, the whole key counts as
  // descending.
  EXPECT_EQ(table->IndexDefs().Find("ByCust")->DescFields(), "CustNo");
  table->DeleteAllIndexes();
  EXPECT_EQ(table->GetIndexNames(), std::vector<std::string>{""});
  EXPECT_EQ(table->RecordCount(), 12);
  table->Close();

  table->RenameTable("Renamed");
  EXPECT_EQ(table->TableName(), "Renamed");
  EXPECT_TRUE(table->Exists());
  EXPECT_FALSE(NewTable("Orders")->Exists());

  int optimized = 0;
  table->OnOptimizeProgress = [&](TKORMELDataSet*, uint16_t) { ++optimized; };
  table->OptimizeTable("", /*SuppressBackups=*/true);
  EXPECT_GT(optimized, 0);
  table->CopyTable("", "Copied");
  TKORMELTable* copied = NewTable("Copied");
  copied->Open();
  EXPECT_EQ(copied->RecordCount(), 12);
  copied->Close();
  copied->DeleteTable();
  EXPECT_FALSE(copied->Exists());
}

TEST_F(KORMELTableTest, ImportExportAndStreamsRoundTrip) {
  TKORMELTable* table = FilledOrders();
  int progress_events = 0;
  table->OnExportProgress = [&](TKORMELDataSet*, uint16_t) { ++progress_events; };
  table->SetFilterText("CustNo = 3");
  // The filter stays on for the rest of the test, so both the export and the later SaveToStream
  // carry the four orders of customer 3 and not all twelve.
  table->SetFiltered(true);
  const std::string file = folder.Path() + "orders.txt";
  const TTextTransferFormat dated{.DateFormat = "yyyy-mm-dd", .TimeFormat = "hh:nn:ss"};
  table->ExportTable(file, {.Format = dated});
  EXPECT_GT(progress_events, 0);

  TKORMELTable* copy = MakeOrders("Copy");
  // On import, a name the table lacks marks a column of the file to pass over, which leaves Item
  // empty. The same list given to an export further down is an error.
  const std::vector<std::string> columns{"CustNo", "OrderNo", "Nope", "Amount"};
  copy->ImportTable(file, {.Format = dated, .Fields = columns});
  copy->Open();
  EXPECT_EQ(copy->RecordCount(), 4);
  EXPECT_EQ(copy->FieldByName("Item")->AsString(), "");  // the unknown column is skipped
  EXPECT_EQ(copy->FieldByName("OrderNo")->AsInteger(), 102);
  const TTextTransferFormat headers{.Headers = true};
  EXPECT_EQ(CodeOf([&] { copy->ExportTable(file, {.Format = headers, .Fields = columns}); }),
            KORMEL_OUTOFRANGE);
  // Every name is a real field, so the error can only come from there being 1025 of them.
  const std::vector<std::string> too_many(1025, "CustNo");
  EXPECT_EQ(CodeOf([&] { copy->ExportTable(file, {.Format = headers, .Fields = too_many}); }),
            KORMEL_FLDLIMIT);
  EXPECT_EQ(DatabaseErrorOf([&] {
              copy->ExportTable(std::string(256, 'f'), {.Format = headers});
            }),
            "'" + std::string(256, 'f') + "' is longer than 255 characters");

  classlib::TMemoryStream stream;
  const char junk[] = "old contents that must go";
  // Leaves the stream filled and positioned at its end. The save has to discard this content, and
  // the load has to find the data although the test never rewinds the stream.
  stream.WriteBuffer(junk, sizeof junk);
  table->SaveToStream(stream);
  copy->Close();
  // The import had already put these same four orders into the copy. Emptying it first makes sure
  // that the orders checked at the end came from the stream.
  copy->EmptyTable();
  copy->LoadFromStream(stream);
  copy->Open();
  EXPECT_EQ(OrderNos(copy), (std::vector<int>{102, 105, 108, 111}));
}

}  // namespace
}  // namespace kormel
