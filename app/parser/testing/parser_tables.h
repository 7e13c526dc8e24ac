// The data-access components started on a temporary program folder holding
// empty Transactions, TransactionsDetail and Parsed tables.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/testing/temp_home.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_session.h"
#include "dataaccess/kormel_table.h"

namespace vantrel::testkit {

class ParserTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kormel::DataAccessStartup();
    using namespace classlib;
    Create("Parsed", {{"FileName", ftString, 162}}, "FileName");
    Create("Transactions",
           {{"TransNum", ftAutoInc, 0}, {"DTStamp", ftDateTime, 0}, {"RegTransNum", ftInteger, 0},
            {"RegNumber", ftInteger, 0}, {"CashierName", ftString, 16}, {"CheckNum", ftLargeint, 0},
            {"OrderNum", ftInteger, 0}, {"Recalled", ftBoolean, 0}, {"Stored", ftBoolean, 0},
            {"Amount", ftFloat, 0}, {"ttlAmount", ftFloat, 0}},
           "CheckNum;DTStamp;TransNum");
    Create("TransactionsDetail",
           {{"TransNum", ftInteger, 0}, {"Type", ftInteger, 0}, {"Code", ftLargeint, 0},
            {"Description", ftString, 50}, {"Amount", ftFloat, 0}, {"Quantity", ftFloat, 0},
            {"TaxAmt", ftFloat, 0}},
           "TransNum;Type;Code;Description");
  }
  void TearDown() override { kormel::DataAccessShutdown(); }

  std::string Folder() const { return home.Path().toStdString(); }

  // Every row of a table (primary order), fields joined by "|", NULL as "-".
  std::vector<std::string> Rows(const char* name, const std::vector<const char*>& fields) {
    kormel::TKORMELTable table;
    table.SetDatabaseName(Folder());
    table.SetTableName(name);
    table.Open();
    std::vector<std::string> rows;
    for (table.First(); !table.Eof(); table.Next()) {
      std::string row;
      for (const char* f : fields) {
        classlib::TField* field = table.FieldByName(f);
        if (!row.empty()) row += '|';
        row += field->IsNull() ? std::string("-") : field->AsString();
      }
      rows.push_back(row);
    }
    return rows;
  }

  TempHome home;

 private:
  struct Field {
    const char* name;
    classlib::TFieldType type;
    int size;
  };
  void Create(const char* name, const std::vector<Field>& fields, const char* key) {
    kormel::TKORMELTable table;
    table.SetDatabaseName(Folder());
    table.SetTableName(name);
    for (const Field& f : fields) table.TableFieldDefs().Add(f.name, f.type, f.size);
    table.IndexDefs().Add("", key, classlib::ixPrimary | classlib::ixUnique);
    table.CreateTable();
  }
};

}  // namespace vantrel::testkit
