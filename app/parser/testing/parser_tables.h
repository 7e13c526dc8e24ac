// The data-access components started on a temporary program folder holding
// the program's five tables, empty, as the start-up check makes them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/testing/temp_home.h"
#include "app/tables/app_tables.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_session.h"
#include "dataaccess/kormel_table.h"
#include "engine/core/testing/temp_folder.h"

namespace vantrel::testkit {

class ParserTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kormel::DataAccessStartup();
    // The tax query's canned results stay out of the shared temporary-files
    // folder.
    kormel::GetEngineComponent()->DefaultSession()->SetPrivateDir(private_folder.Path());
    for (const TAppTable& t : kAppTables)
      ASSERT_TRUE(CheckTable(Folder(), t.FieldDefs(), t.IndexDefs(), t.Name)) << t.Name;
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
  kormel::testing::TTempFolder private_folder;
};

}  // namespace vantrel::testkit
