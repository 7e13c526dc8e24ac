/*
 * Drives sessions and their databases against a real folder and checks both sides: the component's
 * own properties and the engine objects behind its handle. The tests cover user counts and the
 * freeing of temporary databases, name rules, the handing over of settings, passwords, automatic
 * session names and attached wrappers. Most start from the fixture's default session, which is
 * inactive until something opens it. The last test uses a second process, because it needs a
 * record lock held by someone else.
 */
#include "dataaccess/kormel_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>

#include "dataaccess/kormel_database.h"
#include "dataaccess/testing/data_access_fixture.h"
#include "engine/core/data_directory.h"
#include "engine/core/testing/error_code.h"
#include "engine/core/testing/table_fixture.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/path_utils.h"

namespace kormel {
namespace {

using testing::DatabaseErrorOf;

// Default(), Engine(), Path() and the folder used throughout come from the base fixture.
class SessionTest : public testing::DataAccessTest {};

TEST_F(SessionTest, FirstOpenDatabaseOfAFolderPathActivatesEverythingOnce) {
  TKORMELSession& session = Default();
  TKORMELDatabase* db = session.OpenDatabase(Path());
  EXPECT_TRUE(Engine().Active());
  EXPECT_TRUE(session.Active());
  // The number is matched as a pattern because the counter runs on through all tests of the
  // process.
  EXPECT_TRUE(std::regex_match(session.Handle()->Name, std::regex("Default_[0-9]+")));
  ASSERT_EQ(session.DatabaseCount(), 1);
  EXPECT_TRUE(db->Temporary());
  EXPECT_EQ(db->DatabaseName(), Path());
  EXPECT_EQ(db->Directory(), Path());
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->RefCount(), 1);
  EXPECT_EQ(db->Handle()->Directory, folder.Path());
  EXPECT_TRUE(std::filesystem::exists(folder.File("kormel.lck")));

  // The same path written with "\" is the same database.
  std::string back = Path();
  std::replace(back.begin(), back.end(), '/', '\\');
  // Finding the same database adds a user and not a second entry: the count goes from 1 to 2, and
  // the two closes bring it back to 0.
  EXPECT_EQ(session.OpenDatabase(back), db);
  EXPECT_EQ(db->RefCount(), 2);
  session.CloseDatabase(db);
  session.CloseDatabase(db);
  EXPECT_EQ(db->RefCount(), 0);
  EXPECT_TRUE(db->Connected());  // KeepConnections
  EXPECT_EQ(session.DatabaseCount(), 1);

  // Without KeepConnections the next temporary database goes at 0 users.
  session.KeepConnections = false;
  std::filesystem::create_directory(folder.File("sub"));
  TKORMELDatabase* sub = session.OpenDatabase(folder.File("sub"));
  EXPECT_FALSE(sub->KeepConnection());
  EXPECT_EQ(session.Handle()->DataDirectoryCount(), 2);
  // The only user leaves, so this frees the database and sub must not be used afterwards.
  session.CloseDatabase(sub);
  EXPECT_EQ(session.DatabaseCount(), 1);
  EXPECT_EQ(session.Handle()->DataDirectoryCount(), 1);

  session.Close();
  EXPECT_EQ(session.DatabaseCount(), 0);
  EXPECT_EQ(Engine().Handle()->DataSessionCount(), 0);
}

TEST_F(SessionTest, NamedDatabasesAndTheirNames) {
  TKORMELSession& session = Default();
  TKORMELDatabase* memory = session.OpenDatabase("Memory");
  EXPECT_TRUE(memory->Handle()->InMemory());
  // Without an owner or a session name, a database joins the default session.
  auto named = std::make_unique<TKORMELDatabase>(nullptr);
  EXPECT_EQ(named->Session(), &session);
  EXPECT_EQ(named->SessionName(), "Default");
  // The temporary "Memory" still has a user here, and the names differ only in case, so the new
  // name is refused.
  EXPECT_EQ(DatabaseErrorOf([&] { named->SetDatabaseName("memory"); }),
            "Database name 'memory' already exists");
  session.CloseDatabase(memory);  // unused now, still connected
  named->SetDatabaseName("memory");  // the unused temporary one gives its name up
  // The one database left is the named one; the folder of the temporary one was closed with it.
  EXPECT_EQ(session.DatabaseCount(), 1);
  EXPECT_EQ(session.Handle()->DataDirectoryCount(), 0);

  named->SetDatabaseName("Shop");
  named->SetDirectory(folder.Path() + "/");
  EXPECT_EQ(named->Directory(), Path());
  EXPECT_EQ(DatabaseErrorOf([&] { named->SetDatabaseName("a\\b"); }),
            "Database name 'a/b' is not valid");
  // The message must repeat all 256 characters, which shows that the name was not shortened on the
  // way.
  const std::string tooLong(256, 'a');  // refused, never cut
  EXPECT_EQ(DatabaseErrorOf([&] { named->SetDatabaseName(tooLong); }),
            "Database name '" + tooLong + "' is not valid");
  named->Open();
  EXPECT_EQ(named->Handle()->Directory, folder.Path());
  EXPECT_EQ(named->Handle()->Name, "Shop");
  // Each of these properties is fixed while the database is connected, so every change must fail
  // with the same message.
  for (const auto& change : std::vector<std::function<void()>>{
           [&] { named->SetDirectory("x"); }, [&] { named->SetDatabaseName("x"); },
           [&] { named->SetSessionName("x"); }, [&] { named->SetKeepTablesOpen(true); }})
    EXPECT_EQ(DatabaseErrorOf(change), "Cannot perform this operation on an open database");
  EXPECT_EQ(session.OpenDatabase("SHOP"), named.get());
  // Only OpenDatabase counts users. The direct Open above left the count at 0, so this is the
  // first one.
  EXPECT_EQ(named->RefCount(), 1);

  // Owned by the session yet living on the stack, so it must leave scope before the session goes:
  // the session's destructor deletes the databases it owns.
  TKORMELDatabase alpha(&session);
  alpha.SetDatabaseName("Alpha");
  session.OpenDatabase(Path());  // temporary: not listed by name
  classlib::TStringList names;
  session.GetDatabaseNames(names);
  // Shop was created before Alpha, so the order checked below comes from sorting.
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names[0], "Alpha");
  EXPECT_EQ(names[1], "Shop");

  TKORMELDatabase unnamed(&session);
  EXPECT_EQ(DatabaseErrorOf([&] { unnamed.Open(); }), "Database name is missing");
  unnamed.SetDatabaseName("Other");
  // Setting an unknown session name is accepted; the refusal comes only when the database is
  // opened.
  unnamed.SetSessionName("Nope");  // unknown: stays in its session
  EXPECT_EQ(unnamed.Session(), &session);
  EXPECT_EQ(DatabaseErrorOf([&] { unnamed.Open(); }), "Session name 'Nope' is not valid");

  // Closing the session disconnects named databases and frees temporary ones.
  session.Close();
  EXPECT_FALSE(named->Connected());
  // Only the temporary database on the folder path has left the list.
  EXPECT_EQ(session.DatabaseCount(), 3);  // Shop, Alpha and Other
}

TEST_F(SessionTest, DropConnectionsFreesUnusedTemporaryDatabases) {
  TKORMELSession& session = Default();
  std::filesystem::create_directory(folder.File("sub"));
  TKORMELDatabase* used = session.OpenDatabase(Path());
  // Opened and handed back at once. KeepConnections is on, so it stays listed and connected
  // without users.
  session.CloseDatabase(session.OpenDatabase(folder.File("sub")));
  TKORMELDatabase named(&session);
  named.SetDatabaseName("Named");
  EXPECT_EQ(session.DatabaseCount(), 3);
  // Only "sub" goes: the first database still has a user, and the named one is not temporary.
  session.DropConnections();
  ASSERT_EQ(session.DatabaseCount(), 2);
  EXPECT_EQ(session.Databases(0), used);
  EXPECT_EQ(session.FindDatabase("named"), &named);
  EXPECT_EQ(session.FindDatabase("sub"), nullptr);
}

TEST_F(SessionTest, TwoSessionsOnOnePathOpenTwoFolders) {
  auto* second = new TKORMELSession(nullptr);  // the engine component frees it
  second->SetSessionName("Second");
  // Each session searches only its own list, so the same path gives two components and two engine
  // folders.
  TKORMELDatabase* a = Default().OpenDatabase(Path());
  TKORMELDatabase* b = second->OpenDatabase(Path());
  EXPECT_NE(a, b);
  EXPECT_NE(a->Handle(), b->Handle());
  EXPECT_EQ(a->Handle()->Directory, b->Handle()->Directory);
  EXPECT_TRUE(std::regex_match(second->Handle()->Name, std::regex("Second_[0-9]+")));
}

TEST_F(SessionTest, SettingsReachTheEngineSession) {
  TKORMELSession& s = Default();
  s.SetLockRetryCount(4);  // inactive: handed over when it opens
  s.Open();
  TDataSession& h = *s.Handle();
  // Shows that a value stored before opening is handed over by ApplySettings.
  EXPECT_EQ(h.LockRetries, 4);
  EXPECT_EQ(h.PrivateDirectory(), AddTrailingBackslash(std::filesystem::temp_directory_path().string()));
  // The rows run in order and build on each other: the last one expects the 50 set by the row
  // before it. Flags and the protocol are read as integers, so true and lpOptimistic both show as
  // 1.
  const struct {
    const char* name;
    std::function<void()> set;
    std::function<int64_t()> read;
    int64_t expected;
  } cases[] = {
      {"force flush", [&] { s.SetForceBufferFlush(true); }, [&] { return h.ForceBufferFlush; }, 1},
      {"strict", [&] { s.SetStrictChangeDetection(true); }, [&] { return h.StrictChangeDetection; }, 1},
      {"retries", [&] { s.SetLockRetryCount(2); }, [&] { return h.LockRetries; }, 2},
      {"wait", [&] { s.SetLockWaitTime(7); }, [&] { return h.LockWait; }, 7},
      {"protocol", [&] { s.SetLockProtocol(lpOptimistic); }, [&] { return h.LockProtocol; }, 1},
      {"progress", [&] { s.SetProgressSteps(50); }, [&] { return h.Progress; }, 50},
      {"progress 101 ignored", [&] { s.SetProgressSteps(101); }, [&] { return h.Progress; }, 50},
  };
  for (const auto& c : cases) {
    c.set();
    EXPECT_EQ(c.read(), c.expected) << c.name;
  }
  // The component's own copy must have ignored 101 as well, or the next opening would hand it
  // over.
  EXPECT_EQ(s.ProgressSteps(), 50);
  s.SetPrivateDir(Path());
  EXPECT_EQ(h.PrivateDirectory(), folder.Path());
  EXPECT_STREQ(s.EngineVersion(), "4.29 Build 4");
  EXPECT_EQ(DatabaseErrorOf([&] { s.SetSessionName("X"); }),
            "Cannot perform this operation on an active session");
}

TEST_F(SessionTest, PasswordsAndThePasswordQuestion) {
  TKORMELSession& s = Default();
  // Nothing has opened the session yet, so all three calls meet the inactive check.
  for (const auto& op : std::vector<std::function<void()>>{
           [&] { s.AddPassword("pw"); }, [&] { s.RemovePassword("pw"); },
           [&] { s.RemoveAllPasswords(); }})
    EXPECT_EQ(DatabaseErrorOf(op), "Cannot perform this operation on an inactive session");
  s.Open();
  s.AddPassword("pw");
  EXPECT_TRUE(s.Handle()->CheckForPassword("pw"));
  s.RemovePassword("pw");
  EXPECT_FALSE(s.Handle()->CheckForPassword("pw"));
  EXPECT_FALSE(s.Handle()->AskForPassword());  // no handler: the engine raises KORMEL_NOTSUFFTABLERIGHTS
  // The handler adds a password while the engine is still waiting for the answer, then asks it to
  // try again.
  s.OnPassword = [](TKORMELSession* sender, bool& Continue) {
    EXPECT_FALSE(Continue);
    sender->AddPassword("given");
    Continue = true;
  };
  // The question travels from the engine session through PasswordCallback and GetPassword to the
  // handler above.
  EXPECT_TRUE(s.Handle()->AskForPassword());
  EXPECT_TRUE(s.Handle()->CheckForPassword("given"));
}

TEST_F(SessionTest, TableNamesOfADatabase) {
  TKORMELDatabase* db = Default().OpenDatabase(Path());
  db->Handle()->CreateDataTable("orders", false, testing::SmallTableDefinition(false));
  // The count drops to 0, but KeepConnections leaves the database in place, so db can still be
  // read at the end.
  Default().CloseDatabase(db);
  classlib::TStringList names;
  // An entry that must be gone afterwards, since the list is replaced and not extended.
  names.Add("stale");
  Default().GetTableNames(Path(), names);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names[0], "orders");
  // GetTableNames counted itself as a user and left again: 0, 1, 0.
  EXPECT_EQ(db->RefCount(), 0);
}

TEST_F(SessionTest, AutoSessionNameOverComponentOwnership) {
  classlib::TComponent owner;
  auto* session = new TKORMELSession(&owner);
  auto* database = new TKORMELDatabase(&owner);
  EXPECT_EQ(database->Session(), &Default());
  session->SetName("Sales");
  session->SetAutoSessionName(true);
  EXPECT_EQ(session->SessionName(), "Sales_1");
  // Number 0 is the lowest free one, and the name shows it plus one.
  EXPECT_EQ(session->SessionNumber(), 0);
  // The database has the same owner as the session, so it was given the new name and moved over
  // from the default session.
  EXPECT_EQ(database->SessionName(), "Sales_1");
  EXPECT_EQ(database->Session(), session);
  EXPECT_EQ(DatabaseErrorOf([&] { session->SetSessionName("X"); }),
            "Cannot perform this operation on the active auto-session");
  // The refusal is raised inside the constructor, so no half-made session is left in the owner.
  EXPECT_EQ(DatabaseErrorOf([&] { new TKORMELSession(&owner); }),
            "This auto-session already exists");
  // Renaming the component builds the session name anew but keeps the number.
  session->SetName("Orders");
  EXPECT_EQ(session->SessionName(), "Orders_1");
  session->SetAutoSessionName(false);
  EXPECT_EQ(Engine().TakeSessionNumber(), 0);  // given back

  classlib::TComponent other;
  new TKORMELSession(&other);
  // Two ordinary sessions may share an owner. Only AutoSessionName demands a single one, and it
  // refuses here although neither session is active.
  auto* second = new TKORMELSession(&other);
  EXPECT_EQ(DatabaseErrorOf([&] { second->SetAutoSessionName(true); }),
            "The active auto-session can be the only active session");
}

// "Memory" goes through the engine session's get-path callback.
TEST_F(SessionTest, MemoryAsksTheGetPathCallback) {
  Default().Open();
  // Static because the callback below is a lambda without captures and can reach no local
  // variable.
  static std::string answer;
  answer = folder.Path();
  Default().Handle()->SetGetPathCallback(
      0, [](intptr_t, const std::string& name, std::string& path) {
        // The delimiters around the name are gone by now, while its case is as given.
        EXPECT_EQ(name, "MEMORY");
        path = answer;
      });
  TKORMELDatabase* db = Default().OpenDatabase("/MEMORY/");
  EXPECT_EQ(db->Handle()->Directory, folder.Path());
}

// Wrapper objects of triggers and errors: attached, owned by the engine
// session and its folder, and gone from the list with them, also when the
// engine deactivates.
TEST_F(SessionTest, AttachedWrappersLeaveWithTheirEngineObjects) {
  TKORMELDatabase* db = Default().OpenDatabase(Path());
  TDataSession* handle = Default().Handle();
  auto* wrapper = new TKORMELSession(nullptr);
  // The engine session owns the wrapper from here on, so the test must not delete it.
  handle->CallbackSessionObject.reset(wrapper);
  wrapper->Attach(handle);
  // Attach takes over the whole engine name, number suffix included.
  EXPECT_EQ(wrapper->SessionName(), handle->Name);
  EXPECT_EQ(wrapper->LockRetryCount(), handle->LockRetries);
  auto* dbWrapper = new TKORMELDatabase(wrapper);
  db->Handle()->CallbackDatabaseObject.reset(dbWrapper);
  dbWrapper->Attach(db->Handle());
  EXPECT_EQ(dbWrapper->DatabaseName(), db->Handle()->Name);
  EXPECT_EQ(dbWrapper->Directory(), folder.Path());
  EXPECT_EQ(Engine().SessionCount(), 2);
  // Ending the engine session frees the wrappers, so neither wrapper pointer may be used after
  // this line.
  Engine().SetActive(false);
  EXPECT_EQ(Engine().SessionCount(), 1);
  EXPECT_EQ(Default().DatabaseCount(), 0);
}

// A lock that another process holds is waited for as long as the session's
// LockWaitTime (changed while active) and LockRetryCount say.
TEST_F(SessionTest, LockWaitTimeDecidesHowLongAnotherProcessIsWaitedFor) {
  {
    TKORMELDatabase* db = Default().OpenDatabase(Path());
    db->Handle()->CreateDataTable("orders", false, testing::SmallTableDefinition(false));
    Default().Close();  // nothing of the folder stays open before the fork
  }
  testing::TChildProcess child;
  // The child locks record 1, reports with 'L' and holds the lock until it reads 'R'. If 'R' does
  // not come it ends with 1, which the parent's final Wait would show.
  child.Run([&](testing::TChildProcess& self) {
    TKORMELDatabase* db = Default().OpenDatabase(Path());
    auto* table = static_cast<TDataTable*>(db->Handle()->OpenDataTable("orders", "", {}));
    table->LockRecord(1);
    self.ToParent('L');
    if (!self.FromParent('R')) return 1;
    table->UnlockRecord(1);
    return 0;
  });
  // Without waiting for this signal the parent might lock the record first, and the failure
  // expected below would not occur.
  ASSERT_TRUE(child.FromChild('L'));
  TKORMELDatabase* db = Default().OpenDatabase(Path());
  auto* table = static_cast<TDataTable*>(db->Handle()->OpenDataTable("orders", "", {}));
  // Set after the table was opened, so the test also shows that an open table follows later
  // changes of the session's settings.
  Default().SetLockRetryCount(3);
  Default().SetLockWaitTime(1);
  // The child has not been told to let go yet, so these few short tries are bound to fail.
  EXPECT_EQ(testing::CodeOf([&] { table->LockRecord(1); }), KORMEL_RECLOCKFAILED);
  Default().SetLockRetryCount(200);
  Default().SetLockWaitTime(100);  // 20 s: the child lets go long before
  // Sent before the next lock attempt, which may start while the child still holds the record and
  // then has to wait for it.
  child.ToChild('R');
  EXPECT_EQ(testing::CodeOf([&] { table->LockRecord(1); }), 0);
  table->UnlockRecord(1);
  EXPECT_EQ(child.Wait(), 0);
  db->Handle()->CloseDataTable(table, true, {});
}

}  // namespace
}  // namespace kormel
