// The data-access components on a temporary folder: the engine component and
// the session "Default" (short lock waits), tables created in the folder
// through a cursor of a session of their own, and tables opened by path.
//
// The Customer table: ID AutoInc (primary index), Name String(20) (unique
// index ByName), then one field of each other value type, and Notes Memo.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_session.h"
#include "dataaccess/kormel_table.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/testing/field_definition.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/cursor/table_create.h"
#include "engine/cursor/testing/cursor_fixture.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"

namespace kormel::testing {

// The engine error code a call raises; 0 when it raises none.
template <class Call>
uint16_t CodeOf(Call call) {
  try {
    call();
  } catch (const EKORMELEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

class DataSetFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    DataAccessStartup();
    Session()->SetLockWaitTime(1);
    Session()->SetLockRetryCount(2);
    // Canned results and work tables stay out of the shared temporary-files
    // folder.
    Session()->SetPrivateDir(private_folder.Path());
    Session()->Open();
  }

  void TearDown() override {
    tables_.clear();
    DataAccessShutdown();
  }

  static TKORMELSession* Session() { return GetEngineComponent()->DefaultSession(); }

  static std::vector<TFieldDefinition> CustomerFields() {
    TFieldDefinition bcd = MakeField(9, "Rate", dtBCD, 0);
    bcd.Decimals = 2;
    SetFieldDataSize(bcd);
    return {MakeField(1, "ID", dtInteger, 0, stAutoInc),
            MakeField(2, "Name", dtString, 20),
            MakeField(3, "Small", dtSmallInt, 0),
            MakeField(4, "Count", dtInteger, 0),
            MakeField(5, "Units", dtWord, 0),
            MakeField(6, "Active", dtBoolean, 0),
            MakeField(7, "Amount", dtFloat, 0),
            MakeField(8, "Price", dtFloat, 0, stCurrency),
            bcd,
            MakeField(10, "Day", dtDate, 0),
            MakeField(11, "At", dtTime, 0),
            MakeField(12, "Stamp", dtTimestamp, 0),
            MakeField(13, "Big", dtLargeInt, 0),
            MakeField(14, "Notes", dtBlob, 0, stMemo)};
  }

  // Creates a table in the folder with the primary index on its first field
  // and a unique secondary index on its second.
  void CreateTable(const std::string& name, std::vector<TFieldDefinition> fields) {
    std::vector<TIndexDefinition> indexes = {IndexOn("", {1}, fields, true),
                                             IndexOn("ByName", {2}, fields, true)};
    TTableSettings definition = CursorTableDefinition(fields, indexes);
    TDataEngine& engine = *GetEngineComponent()->Handle();
    TDataSession* session = engine.StartDataSession();
    TDataDirectory* folder_object =
        session->OpenDataDirectory("Make", folder.Path(), {.CompareNames = true});
    {
      TDataCursor creator(folder_object);
      creator.SetTableName(name);
      creator.SetExclusive(true);
      definition.UserMajorVersion = 1;
      ::kormel::CreateTable(creator, definition, /*Overwrite=*/false, /*OpenAfterCreate=*/false);
    }
    session->CloseDataDirectory(folder_object, false);
    engine.CloseDataSession(session);
  }

  // A table of the folder by its path, closed.
  TKORMELTable* NewTable(const std::string& name) {
    tables_.push_back(std::make_unique<TKORMELTable>());
    tables_.back()->SetTableName(folder.Path() + name);
    return tables_.back().get();
  }

  TTempFolder folder;
  TTempFolder private_folder;

 private:
  std::vector<std::unique_ptr<TKORMELTable>> tables_;
};

}  // namespace kormel::testing
