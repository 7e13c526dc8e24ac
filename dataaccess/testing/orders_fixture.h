// A table component over an Orders table the component creates itself:
// CustNo, OrderNo, Item String(10), Amount Float; the primary index on
// CustNo;OrderNo (given third among the index definitions), ByItem
// case-insensitive and ByAmount. FilledOrders adds twelve orders of three
// customers.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dataaccess/kormel_table.h"
#include "dataaccess/testing/dataset_fixture.h"
#include "engine/lib/engine_error.h"

namespace kormel::testing {

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class OrdersFixture : public DataSetFixture {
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

}  // namespace kormel::testing
