#include "dataaccess/kormel_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "dataaccess/kormel_session.h"
#include "dataaccess/testing/data_access_fixture.h"
#include "engine/core/data_directory.h"
#include "engine/core/testing/table_fixture.h"

namespace kormel {
namespace {

using testing::DatabaseErrorOf;
using testing::TClientDataSet;

class DatabaseTest : public testing::DataAccessTest {
 protected:
  // A named database "Shop" on the test's folder, not connected.
  std::unique_ptr<TKORMELDatabase> Shop() {
    auto db = std::make_unique<TKORMELDatabase>(nullptr);
    db->SetDatabaseName("Shop");
    db->SetDirectory(folder.Path());
    return db;
  }
};

TEST_F(DatabaseTest, Transactions) {
  auto db = Shop();
  const char* closed = "Cannot perform this operation on a closed database";
  for (const auto& op : std::vector<std::function<void()>>{
           [&] { db->StartTransaction(); }, [&] { db->Commit(false); }, [&] { db->Rollback(); }})
    EXPECT_EQ(DatabaseErrorOf(op), closed);
  db->Open();
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(DatabaseErrorOf([&] { db->Commit(false); }), "Database 'Shop' has no active transaction");
  db->StartTransaction();
  EXPECT_TRUE(db->InTransaction());
  EXPECT_EQ(DatabaseErrorOf([&] { db->StartTransaction(); }),
            "Database 'Shop' already has an active transaction");
  db->Rollback();
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(DatabaseErrorOf([&] { db->Commit(true); }), "Database 'Shop' has no active transaction");
  EXPECT_EQ(DatabaseErrorOf([&] { db->Rollback(); }), "Database 'Shop' has no active transaction");

  db->Handle()->CreateDataTable("orders", false, testing::SmallTableDefinition(false));
  classlib::TStringList tables;
  tables.Add("orders");
  db->StartTransaction(&tables);
  EXPECT_TRUE(db->Handle()->RestrictedTransaction);
  db->Commit(true);
  EXPECT_FALSE(db->InTransaction());
}

// A database is handed back once: the last dataset closing inside the
// database's own disconnect (or destruction) hands it to the session, which
// neither disconnects it again nor frees it there.
TEST_F(DatabaseTest, ClosingTheLastDataSetInsideTheDisconnectHandsTheDatabaseBackOnce) {
  // Named, without KeepConnection: the session would disconnect it.
  auto db = Shop();
  db->SetKeepConnection(false);
  int disconnects = 0;
  db->AfterDisconnect = [&](classlib::TCustomConnection*) { ++disconnects; };
  ASSERT_EQ(Default().OpenDatabase("Shop"), db.get());
  TClientDataSet first(db.get()), second(db.get());
  Default().OpenDatabase("Shop");  // one user per dataset
  db->Close();
  EXPECT_EQ(first.Closed + second.Closed, 2);
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(db->RefCount(), 0);
  EXPECT_EQ(Default().Handle()->DataDirectoryCount(), 0);

  // Temporary: freed by the session's close while its dataset closes.
  Default().KeepConnections = false;
  TKORMELDatabase* temporary = Default().OpenDatabase(Path());
  TClientDataSet client(temporary);
  Default().Close();
  EXPECT_EQ(client.Closed, 1);
  EXPECT_EQ(Default().DatabaseCount(), 1);  // Shop only
}

TEST_F(DatabaseTest, KeepConnectionOffWithoutUsersDisconnects) {
  auto db = Shop();
  db->Open();
  db->SetKeepConnection(false);
  EXPECT_FALSE(db->Connected());
  db->SetKeepTablesOpen(true);
  db->Open();
  EXPECT_TRUE(db->Handle()->KeepTablesOpen);
  EXPECT_STREQ(db->EngineVersion(), "4.29 Build 4");
}

// A database whose session goes falls back to the default session.
TEST_F(DatabaseTest, FreeingItsSessionMovesItToTheDefaultSession) {
  auto* other = new TKORMELSession(nullptr);
  other->SetSessionName("Other");
  auto db = Shop();
  db->SetSessionName("other");
  EXPECT_EQ(db->Session(), other);
  db->Open();
  delete other;
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->Session(), &Default());
  EXPECT_EQ(db->SessionName(), "");
  db->Open();
  EXPECT_EQ(db->Handle()->DataSession, Default().Handle());
}

// Backup and restore relay the folder's progress and log lines to their
// events while they run; without events the folder is asked for neither.
TEST_F(DatabaseTest, BackupAndRestoreRelayTheirEvents) {
  auto db = Shop();
  classlib::TStringList tables;
  tables.Add("orders");
  EXPECT_EQ(DatabaseErrorOf([&] { db->Backup("x", "", 0, tables); }),
            "Cannot perform this operation on a closed database");
  db->Open();
  TSharedTable* table =
      db->Handle()->CreateDataTable("orders", false, testing::SmallTableDefinition(false));
  db->Handle()->CloseDataTable(table, true, {});

  std::vector<std::string> steps, log;
  TKORMELDatabase* sender = nullptr;
  db->OnBackupProgress = [&](TKORMELDatabase* s, const std::string& step, uint16_t) {
    sender = s;
    steps.push_back(step);
  };
  db->OnBackupLog = [&](TKORMELDatabase*, const std::string& line) { log.push_back(line); };
  const std::string file = folder.File("shop.bkp");
  ASSERT_TRUE(db->Backup(file, "nightly", 6, tables));
  EXPECT_EQ(sender, db.get());
  EXPECT_NE(std::find(steps.begin(), steps.end(), "orders (data)"), steps.end());
  EXPECT_NE(std::find(steps.begin(), steps.end(), "orders (indexes)"), steps.end());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().rfind("Backup of database ", 0), 0u) << log.front();
  EXPECT_NE(std::find(log.begin(), log.end(), "Backup of table orders completed"), log.end());

  std::string description;
  TDateTime when = 0;
  classlib::TStringList listed;
  ASSERT_TRUE(db->BackupInfo(file, description, when, listed));
  EXPECT_EQ(description, "nightly");
  EXPECT_GT(when, 40000);
  ASSERT_EQ(listed.Count(), 1);
  EXPECT_EQ(listed[0], "orders");

  steps.clear();
  log.clear();
  db->OnRestoreLog = [&](TKORMELDatabase*, const std::string& line) { log.push_back(line); };
  ASSERT_TRUE(db->Restore(file, tables));
  EXPECT_TRUE(steps.empty());  // the backup's progress event is not the restore's
  EXPECT_NE(std::find(log.begin(), log.end(), "Restore of table orders completed"), log.end());

  // Neither event: nothing is relayed, and nothing is left installed.
  db->OnBackupProgress = nullptr;
  db->OnBackupLog = nullptr;
  log.clear();
  EXPECT_TRUE(db->Backup(folder.File("quiet.bkp"), "", 0, tables));
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(db->BackupInfo(folder.File("missing.bkp"), description, when, listed));
}

}  // namespace
}  // namespace kormel
