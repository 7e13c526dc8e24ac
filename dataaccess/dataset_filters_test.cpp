/*
 * Tests filtering, searching, cached updates and update objects on datasets, mainly with a
 * twelve-record Orders table. The filter tests walk the unfiltered table with a C++ predicate to
 * get the expected order numbers, then switch on the matching filter text and compare records and
 * count. The cached update tests open a second table on the same data to play another user, and
 * refresh it before reading what was written. Steps within a test build on each other's filter,
 * range and edits, so their order matters.
 */
#include "dataaccess/kormel_dataset.h"

#include <gtest/gtest.h>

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
using KORMELDataSetSearch = testing::OrdersFixture;

// ---- Filters, Locate and Lookup ----

// Random conditions over CustNo, Amount and Item, each with the test a plain
// scan applies.
struct TCondition {
  // Text and Keep must state the same condition, or the comparison with the engine means nothing.
  std::string Text;
  std::function<bool(int cust, const std::string& item, double amount)> Keep;
};

// Builds a filter text and its predicate side by side. Kinds 0 to 2 are single comparisons, 3 is
// NOT, 4 is AND and 5 is OR. At depth 0 only the comparisons can be drawn, which ends the
// recursion; depth 2 gives at most four comparisons.
TCondition RandomCondition(std::mt19937& rng, int depth) {
  const int kind = depth == 0 ? static_cast<int>(rng() % 3) : static_cast<int>(rng() % 6);
  if (kind >= 3) {
    TCondition left = RandomCondition(rng, depth - 1);
    // Operands are put in parentheses so that operator precedence cannot regroup them: the text
    // reads like (CustNo = 1) AND (NOT (Amount < 5)). The lambdas copy the operands' predicates,
    // since left and right are gone when the condition is used.
    if (kind == 3)
      return {"NOT (" + left.Text + ")",
              [l = left.Keep](int c, const std::string& i, double a) { return !l(c, i, a); }};
    // Drawn in a statement of its own, after left, so the order of random draws does not depend on
    // how a compiler evaluates arguments.
    TCondition right = RandomCondition(rng, depth - 1);
    const bool both = kind == 4;
    return {"(" + left.Text + (both ? ") AND (" : ") OR (") + right.Text + ")",
            [l = left.Keep, r = right.Keep, both](int c, const std::string& i, double a) {
              return both ? l(c, i, a) && r(c, i, a) : l(c, i, a) || r(c, i, a);
            }};
  }
  static const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">="};
  // Indexes kOps and selects the case below, so the two lists must keep the same order: 4 is "<="
  // in both.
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
  // Comparing with equal turns the test round for "<>": with equal false, an item that differs
  // gives false == false, which keeps the record.
  return {std::string("Item ") + (equal ? "= '" : "<> '") + item + "'",
          [item, equal](int, const std::string& i, double) { return (i == item) == equal; }};
}

TEST_F(KORMELDataSetSearch, RandomFiltersGiveAPlainScansRecordsAndCounts) {
  TKORMELTable* table = FilledOrders();
  // A fixed seed gives the same sixty conditions on each run, so a failure can be repeated.
  std::mt19937 rng(20261212);
  for (int n = 0; n < 60; ++n) {
    const TCondition condition = RandomCondition(rng, 2);
    SCOPED_TRACE(condition.Text);
    std::vector<int> expected;
    // The filter of the previous round must be off before the scan, or the expected list would
    // hold only records that passed it too. It also means the next text is merely stored, and
    // built when Filtered is set.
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
    // The order is compared as well as the contents: a filtered view must keep the sequence of the
    // plain scan.
    ASSERT_EQ(OrderNos(table), expected);
    ASSERT_EQ(table->RecordCount(), static_cast<int>(expected.size()));
  }
}

TEST_F(KORMELDataSetSearch, FilterTextsGiveAPlainScansRecords) {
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
  // The dataset is still filtered here, so the text is parsed at once and the error comes from the
  // setter. The last good text and its four records must survive.
  EXPECT_EQ(CodeOf([&] { table->SetFilterText("CustNo = = 1"); }), KORMEL_INVALIDFILTER);
  EXPECT_EQ(table->Filter(), "NOT (CustNo IN (1, 3))");
  EXPECT_EQ(table->RecordCount(), 4);

  table->SetFiltered(false);
  table->SetFilterText("Item = 'fig'");
  table->First();
  // Searches by the filter text while Filtered is off. The filter may work only during the call,
  // so afterwards all twelve records count again.
  EXPECT_TRUE(table->FindNext());
  EXPECT_EQ(table->FieldByName("OrderNo")->AsInteger(), 104);
  EXPECT_FALSE(table->Filtered());
  EXPECT_EQ(table->RecordCount(), 12);

  int calls = 0;
  table->SetOnFilterRecord([&](classlib::TDataSet* data_set, bool& accept) {
    ++calls;
    // Accept is assigned before the throw below, so order 111 keeps the answer computed from its
    // amount.
    accept = data_set->FieldByName("Amount")->AsFloat() > 12;
    if (data_set->FieldByName("OrderNo")->AsInteger() == 111) throw std::runtime_error("x");
  });
  // The filter callback passes the handler's exception to this function; an empty one keeps the
  // test quiet. It is taken out again below so that other tests do not inherit it.
  classlib::SetApplicationExceptionHandler([](const std::exception&) {});
  // The text must be emptied, or the 'fig' condition would apply along with the handler.
  table->SetFilterText("");
  table->SetFiltered(true);
  EXPECT_GT(calls, 0);
  // Records come in key order with CustNo leading, which is why 108 can follow 110.
  EXPECT_EQ(OrderNos(table), (std::vector<int>{109, 110, 108, 111}));  // 111 kept its Accept
  classlib::SetApplicationExceptionHandler(nullptr);

  // Clearing a filtered view record by record leaves the others.
  table->SetOnFilterRecord(nullptr);
  table->SetFilterText("CustNo = 1");
  // A deleted record leaves the view, so the loop ends once no order of customer 1 is left: four
  // of the twelve go and eight remain.
  while (!table->IsEmpty()) {
    table->First();
    table->Delete();
  }
  table->SetFiltered(false);
  EXPECT_EQ(table->RecordCount(), 8);
}

TEST_F(KORMELDataSetSearch, LocateAndLookup) {
  TKORMELTable* table = FilledOrders();
  table->SetIndexName("ByAmount");
  // Through the case-insensitive index and through a filter.
  ASSERT_TRUE(table->Locate("Item", TVariant("PEAR"), classlib::loCaseInsensitive));
  // Remembered because the same search is repeated by another path and must stop on the same
  // record.
  const int through_index = table->FieldByName("OrderNo")->AsInteger();
  table->SetIndexName("");
  table->SetRange({TVariant(1)}, {TVariant(3)});  // with a range, other indexes do not serve
  ASSERT_TRUE(table->Locate("Item", TVariant("PEAR"), classlib::loCaseInsensitive));
  EXPECT_EQ(table->FieldByName("OrderNo")->AsInteger(), through_index);

  EXPECT_TRUE(table->Locate("Item", TVariant("Gr"), classlib::loPartialKey));
  EXPECT_EQ(table->FieldByName("Item")->AsString(), "Grape");
  // Without loPartialKey the whole value has to match, and no item is just 'Gr'.
  EXPECT_FALSE(table->Locate("Item", TVariant("Gr"), 0));
  EXPECT_TRUE(table->Locate("CustNo;Item", TVariant::Array({TVariant(3), TVariant("plum")}), 0));
  // One value for two fields is refused before a search starts.
  EXPECT_EQ(DatabaseErrorOf([&] {
              table->Locate("CustNo;Item", TVariant::Array({TVariant(3)}), 0);
            }),
            "The number of values does not match the fields 'CustNo;Item'");

  // The second record is made current so that a lookup that moved to the start, or to its match,
  // would show in RecNo.
  table->First();
  table->Next();
  const int rec_no = table->RecNo();
  EXPECT_EQ(table->Lookup("OrderNo", TVariant(103), "Item").AsString(), "APRICOT");
  EXPECT_EQ(table->RecNo(), rec_no);
  EXPECT_TRUE(table->Lookup("OrderNo", TVariant(999), "Item").IsNull());
}

// ---- Cached updates ----

TEST_F(KORMELDataSetSearch, CachedUpdatesCancelApplyAndFailure) {
  TKORMELTable* table = FilledOrders();
  table->SetFilterText("Amount > 3");
  table->SetFiltered(true);
  table->SetRange({TVariant(1)}, {TVariant(2)});
  // Counts the filtered, ranged records; this number must come back after a cancel.
  const int view = table->RecordCount();

  // Makes three cached changes: an edit of the first record, an edit of the last, and a new order
  // 500. Filtered reads false while caching, and the test runs this twice because the cancel
  // throws the first set away.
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
  // Customer 2's order 110 is the last record of the range, the one edit_two marked 'later'.
  // Changing it here makes that cached edit fail when it is applied.
  ASSERT_TRUE(other->FindKey({TVariant(2), TVariant(110)}));
  other->Edit();
  other->FieldByName("Amount")->SetAsFloat(-1);
  other->Post();
  EXPECT_EQ(CodeOf([&] { table->ApplyCachedUpdates(); }), KORMEL_KEYORRECDELETED);
  EXPECT_TRUE(table->CachingUpdates());
  // The second table must refresh to see the stored data; finding 'changed' there would mean the
  // failed apply had left its first edit behind.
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
  // Only the edit of order 110 fails. The first edit and the insert go through without asking the
  // handler.
  EXPECT_EQ(seen, std::vector<TUpdateType>{TUpdateType::utUpdate});
  other->Refresh();
  EXPECT_TRUE(other->Locate("OrderNo", TVariant(500), 0));
  EXPECT_TRUE(other->Locate("Item", TVariant("changed"), 0));
  EXPECT_FALSE(other->Locate("Item", TVariant("later"), 0));
}

TEST_F(KORMELDataSetSearch, CachedUpdateRetryAfterAFix) {
  TKORMELTable* table = FilledOrders();
  table->ApplyCachedUpdates();  // not caching: nothing happens
  table->CancelCachedUpdates();
  // A refresh while caching fills the copy again: the cached changes go.
  table->BeginCachedUpdates();
  // Order 800 exists only among the cached changes, so the count falls back to twelve after the
  // refresh.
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
    // The retry needs a different key, since 900 is still taken: customer 1's order is stored as
    // 701 instead.
    record->FieldByName("OrderNo")->SetAsInteger(701);
    action = classlib::TUpdateAction::uaRetry;
  };
  table->ApplyCachedUpdates();
  EXPECT_TRUE(table->FindKey({TVariant(7), TVariant(700)}));
  EXPECT_TRUE(table->FindKey({TVariant(1), TVariant(701)}));
  // The item tells the moved record from the other user's, which holds 'first'.
  EXPECT_EQ(table->FieldByName("Item")->AsString(), "clash");
}

// Smallest update object that can be attached: it remembers its dataset, without owning it, and
// applies nothing.
class TRecordingUpdateObject : public TKORMELDataSetUpdateObject {
 public:
  TKORMELDataSet* GetDataSet() override { return served_; }
  void SetDataSet(TKORMELDataSet* Value) override { served_ = Value; }
  void Apply(classlib::TUpdateKind) override {}

 private:
  TKORMELDataSet* served_ = nullptr;
};

// Handing the object to a second dataset must detach it from the first, and destroying it must
// clear the second's pointer. The inner scope ends the object's life while both tables still
// exist.
TEST_F(KORMELDataSetSearch, AnUpdateObjectServesOneDataSet) {
  TKORMELTable* first = NewTable("A");
  TKORMELTable* second = NewTable("B");
  {
    TRecordingUpdateObject object;
    first->SetUpdateObject(&object);
    EXPECT_EQ(object.GetDataSet(), first);
    second->SetUpdateObject(&object);
    EXPECT_EQ(first->UpdateObject(), nullptr);
    EXPECT_EQ(object.GetDataSet(), second);
  }
  EXPECT_EQ(second->UpdateObject(), nullptr);  // told as the object went
}

}  // namespace
}  // namespace kormel
