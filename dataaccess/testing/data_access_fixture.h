// The component unit started for one test (engine component and session
// "Default", nothing open) in a fresh temporary folder, and a dataset that a
// database can register and close: it hands its database back to the
// session as it closes, the way database-bound datasets do.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "classlib/dataset/data_set.h"
#include "classlib/exceptions.h"
#include "dataaccess/kormel_database.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_session.h"
#include "engine/core/data_table.h"
#include "engine/core/testing/temp_folder.h"

namespace kormel::testing {

class DataAccessTest : public ::testing::Test {
 protected:
  DataAccessTest() {
    DataAccessStartup();
  }
  ~DataAccessTest() override { DataAccessShutdown(); }

  TKORMELEngine& Engine() { return *GetEngineComponent(); }
  TKORMELSession& Default() { return *Engine().DefaultSession(); }
  // The folder's path as a database name, without the trailing "/".
  std::string Path() const { return folder.Path().substr(0, folder.Path().size() - 1); }

  TTempFolder folder;
  // A private folder for sessions whose statements make canned results, so
  // that they stay out of the shared temporary-files folder.
  TTempFolder private_folder;
};

// The message of the EDatabaseError an action raised; "" when none.
inline std::string DatabaseErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const classlib::EDatabaseError& e) {
    return e.what();
  }
  return "";
}

// Registered with a database as if open; closing it for the database
// unregisters it and hands the database back to its session.
class TClientDataSet : public classlib::TDataSet, public TDatabaseClient {
 public:
  explicit TClientDataSet(TKORMELDatabase* database)
      : classlib::TDataSet(nullptr), database_(database) {
    database_->RegisterClient(this);
  }
  ~TClientDataSet() override {
    Destroying();
    if (database_ != nullptr) database_->UnRegisterClient(this);
  }
  void CloseForDatabase() override {
    TKORMELDatabase* database = database_;
    database_ = nullptr;
    ++Closed;
    database->UnRegisterClient(this);
    database->Session()->CloseDatabase(database);
  }
  int Closed = 0;

 protected:
  classlib::TRecordBuffer AllocRecordBuffer() override { return nullptr; }
  void FreeRecordBuffer(classlib::TRecordBuffer&) override {}
  classlib::TGetResult GetRecord(classlib::TRecordBuffer, classlib::TGetMode, bool) override {
    return classlib::TGetResult::grEOF;
  }
  int GetRecordSize() override { return 0; }
  void GetBookmarkData(classlib::TRecordBuffer, uint8_t*) override {}
  void SetBookmarkData(classlib::TRecordBuffer, const uint8_t*) override {}
  classlib::TBookmarkFlag GetBookmarkFlag(classlib::TRecordBuffer) override {
    return classlib::TBookmarkFlag::bfCurrent;
  }
  void SetBookmarkFlag(classlib::TRecordBuffer, classlib::TBookmarkFlag) override {}
  void InternalFirst() override {}
  void InternalLast() override {}
  void InternalGotoBookmark(const uint8_t*) override {}
  void InternalSetToRecord(classlib::TRecordBuffer) override {}
  void InternalInitRecord(classlib::TRecordBuffer) override {}
  void InternalOpen() override {}
  void InternalClose() override {}
  bool IsCursorOpen() override { return false; }

 private:
  TKORMELDatabase* database_;
};

}  // namespace kormel::testing
