/*
 * Exercises the bookkeeping of a database folder: shared tables, table IDs in the lock file,
 * transactions, temporary names, read-only and memory folders, and the cleanup of cursors and
 * statements. Real table files are copied into a temporary folder, while a test double stands in
 * for the shared tables and logs starts, commits and rollbacks in a static list. The transaction
 * tests compare that list with the expected order and then look at locks and states. Whether files
 * are made before or after the folder is opened matters, because it decides their order in the
 * lock file.
 */
#include "engine/core/data_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "classlib/string_list.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/field_sizes.h"
#include "engine/core/testing/error_code.h"
#include "engine/core/testing/field_definition.h"
#include "engine/core/testing/table_double.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::TTableDouble;

// A table of one String(10) field and no index of its own.
TTableSettings SmallDefinition() {
  TTableSettings definition;
  definition.IndexPageSize = 4096;
  definition.BlobBlockSize = 512;
  TFieldDefinition field = testing::MakeField(1, "Name", dtString, 10);
  field.Offset = 25;
  definition.FieldDefinitions = {field};
  return definition;
}

class DataDirectoryTest : public ::testing::Test {
 protected:
  DataDirectoryTest() {
    // Two tries for each lock keep the tests that expect a refused lock short.
    for (uint16_t* retries :
         {&engine.ReadLockRetries, &engine.WriteLockRetries, &engine.TransLockRetries})
      *retries = 2;
    engine.Initialize("kormel.lck");
    SetSharedTableFactory(&TTableDouble::Make);
    // These lists are static and outlive a test, so what an earlier one left in them has to be
    // cleared.
    TTableDouble::Log.clear();
    TTableDouble::FailStart.clear();
    TTableDouble::FailRollback.clear();
    session = engine.StartDataSession();
  }
  ~DataDirectoryTest() override {
    // The session must be closed before the check: that frees its folders and their tables, and a
    // double still alive afterwards has been leaked.
    engine.CloseDataSession(session);
    EXPECT_EQ(TTableDouble::Live, 0);
    SetSharedTableFactory(nullptr);
  }

  TDataDirectory* OpenFolder(bool keep_open = false) {
    return session->OpenDataDirectory("Db", folder.Path(), {.KeepSharedTablesOpen = keep_open});
  }
  // Table files copied from one table made in a folder of their own, so
  // that the test's folder and its lock file see nothing but the copies.
  void MakeTables(std::initializer_list<const char*> names) {
    // The template table is made once for each test, at the first call, by a session that is
    // closed before the files are read, so the copies come from a table nobody has open.
    if (template_files_.empty()) {
      TDataSession* maker = engine.StartDataSession();
      TDataDirectory* d = maker->OpenDataDirectory("Templates", templates_.Path(), {});
      d->CloseDataTable(d->CreateDataTable("t", false, SmallDefinition()), true, {});
      engine.CloseDataSession(maker);
      for (const char* ext : {".dat", ".idx"}) {
        std::ifstream in(templates_.File(std::string("t") + ext), std::ios::binary);
        template_files_.emplace_back(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
      }
    }
    for (const char* name : names) {
      // Index 0 is the data file and 1 the index file, in the order the loop above stored them.
      // The definition has no BLOB field, so these two make up a table. Each temporary stream
      // closes at the end of its statement, so the files are complete on return.
      std::ofstream(folder.File(std::string(name) + ".dat"), std::ios::binary) << template_files_[0];
      std::ofstream(folder.File(std::string(name) + ".idx"), std::ios::binary) << template_files_[1];
    }
  }
  // A cursor's open and close: a source table that is no query result.
  TSharedTable* OpenTable(TDataDirectory* d, const std::string& name, bool exclusive = false) {
    return d->OpenDataTable(name, name, {.Exclusive = exclusive});
  }
  void CloseTable(TDataDirectory* d, TSharedTable* t) { d->CloseDataTable(t, true, {}); }

  TDataEngine engine;
  TDataSession* session = nullptr;
  testing::TTempFolder folder;

 private:
  testing::TTempFolder templates_;
  std::vector<std::string> template_files_;
};

TEST_F(DataDirectoryTest, OpenersShareOneTable) {
  MakeTables({"t"});
  TDataDirectory* d = OpenFolder();
  TSharedTable* a = OpenTable(d, "t");
  // Spaces around the name and its case don't matter: " T " finds the table opened as "t".
  TSharedTable* b = OpenTable(d, " T ");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->UseCount, 2);
  EXPECT_EQ(a->ClientUseCount, 2);
  EXPECT_EQ(a->TableID(), 1);
  CloseTable(d, a);
  EXPECT_EQ(d->TableCount(), 1);
  // Two opens need two closes, and the table leaves the list with the second.
  CloseTable(d, a);
  EXPECT_EQ(d->TableCount(), 0);

  // Exclusive against shared, either way round.
  TSharedTable* shared = OpenTable(d, "t");
  EXPECT_EQ(CodeOf([&] { OpenTable(d, "t", true); }), KORMEL_OSEACCES);
  CloseTable(d, shared);
  TSharedTable* exclusive = OpenTable(d, "t", true);
  // An exclusive table has no lock object, so code that looks at DataTableLocks needs a shared
  // open or a null check.
  EXPECT_EQ(exclusive->DataTableLocks, nullptr);
  EXPECT_EQ(CodeOf([&] { OpenTable(d, "t"); }), KORMEL_OSEACCES);
  CloseTable(d, exclusive);

  // A failed open leaves nothing listed; closing an unknown table is refused.
  EXPECT_EQ(CodeOf([&] { OpenTable(d, "missing"); }), KORMEL_OSENOENT);
  EXPECT_EQ(d->TableCount(), 0);
  // This double refers to the folder but was never entered in its list, so closing it must raise
  // an error.
  TTableDouble stranger(*d);
  EXPECT_EQ(CodeOf([&] { CloseTable(d, &stranger); }), KORMEL_OSENOENT);
}

TEST_F(DataDirectoryTest, ClientUseCountFollowsSourceAndResultFlags) {
  MakeTables({"t"});
  TDataDirectory* d = OpenFolder();
  // An open counts as a client's when both flags agree. With {true, true} the count is 2, one from
  // this open and one from keep; with {true, false} it stays at the 1 from keep.
  const struct {
    bool result_set, source;
    int counted;
  } cases[] = {{false, false, 1}, {true, true, 1}, {true, false, 0}, {false, true, 0}};
  for (const auto& c : cases) {
    TSharedTable* t =
        d->OpenDataTable("t", "t", {.ResultSet = c.result_set, .SourceTable = c.source});
    TSharedTable* keep = OpenTable(d, "t");  // keeps the table listed
    EXPECT_EQ(t->ClientUseCount, 1 + c.counted);
    // The close has to carry the flags of the open, or the count would go down for an open that
    // never raised it.
    d->CloseDataTable(t, true, {.ResultSet = c.result_set, .SourceTable = c.source});
    EXPECT_EQ(t->ClientUseCount, 1);
    CloseTable(d, keep);
  }
}

TEST_F(DataDirectoryTest, KeptTablesStayOpenUntilDeleted) {
  MakeTables({"t", "u"});
  TDataDirectory* d = OpenFolder(true);
  TSharedTable* t = OpenTable(d, "t");
  CloseTable(d, t);
  ASSERT_EQ(d->TableCount(), 1);
  EXPECT_TRUE(t->IsOpen);
  // No user is left, yet the table kept open still bars an exclusive open.
  EXPECT_EQ(CodeOf([&] { OpenTable(d, "t", true); }), KORMEL_OSEACCES);
  EXPECT_EQ(OpenTable(d, "t"), t);
  EXPECT_EQ(CodeOf([&] { d->DeleteDataTable("t"); }), KORMEL_OSEACCES);  // in use
  CloseTable(d, t);

  // Once its last user has gone, a kept table no longer stands in the way: the deletion takes it
  // off the list along with its files.
  d->DeleteDataTable("t");
  EXPECT_EQ(d->TableCount(), 0);
  EXPECT_FALSE(d->DataTableExists("t", false, false));
  // The folder keeps tables open again afterwards.
  CloseTable(d, OpenTable(d, "u"));
  EXPECT_EQ(d->TableCount(), 1);
}

TEST_F(DataDirectoryTest, LockFileKeepsIdsThroughCreateRenameAndDelete) {
  MakeTables({"b"});
  TDataDirectory* d = OpenFolder();
  const TTableSettings definition = SmallDefinition();
  // Table b was there when the folder was opened and has ID 1. Creating a opens it exclusively,
  // which doesn't enter it in the lock file yet.
  TSharedTable* created = d->CreateDataTable("a", false, definition);
  EXPECT_TRUE(created->Exclusive);
  CloseTable(d, created);
  EXPECT_TRUE(d->DataTableExists("a.dat", false, false));
  // The first shared open lists the new table after the existing one.
  CloseTable(d, OpenTable(d, "a"));
  ASSERT_EQ(d->Locks->Count(), 2);
  EXPECT_EQ(d->Locks->Entry(1).TableName, "a");

  // Renaming and deleting leave the old entries in the lock file: b keeps ID 1 and a keeps ID 2.
  // The new name c is added as 3 at its first shared open.
  d->RenameDataTable("a", *d, "c", false);
  d->DeleteDataTable("b");
  classlib::TStringList names;
  d->ListTableNames(names, false);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names[0], "c");
  CloseTable(d, OpenTable(d, "c"));
  const std::vector<std::string> expected = {"b", "a", "c"};
  ASSERT_EQ(d->Locks->Count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d->Locks->Entry(i).TableName, expected[i]);
    // Entries are numbered from 0 and IDs from 1, so the entry at position 2 has ID 3.
    EXPECT_EQ(d->Locks->Entry(i).TableID, i + 1);
  }
  // A table in use can be neither renamed nor deleted nor created over.
  TSharedTable* c = OpenTable(d, "c");
  EXPECT_EQ(CodeOf([&] { d->RenameDataTable("c", *d, "d", false); }), KORMEL_OSEACCES);
  EXPECT_EQ(CodeOf([&] { d->DeleteDataTable("c"); }), KORMEL_OSEACCES);
  EXPECT_EQ(CodeOf([&] { d->CreateDataTable("c", false, definition); }), KORMEL_OSEACCES);
  CloseTable(d, c);
}

TEST_F(DataDirectoryTest, RestrictedTransactionRunsInTableIdOrder) {
  MakeTables({"b", "c"});
  TDataDirectory* d = OpenFolder();  // b is table 1, c table 2
  // Making a after the folder is open gives it the highest ID, so ID order (c is 2, a is 3)
  // differs from both name order and the order of the list passed in below.
  MakeTables({"a"});
  TSharedTable* a = OpenTable(d, "a");  // a is listed third
  TSharedTable* b = OpenTable(d, "b");
  TSharedTable* c = OpenTable(d, "c");
  ASSERT_EQ(a->TableID(), 3);
  // The names may differ in case and carry an extension; b is left out so that the test can see it
  // stay untouched.
  const std::vector<std::string> tables = {"A", "c.dat"};
  d->StartTransaction(false, &tables);
  EXPECT_TRUE(d->InTransaction);
  EXPECT_TRUE(d->RestrictedTransaction);
  EXPECT_TRUE(a->DataTableLocks->Holds(lsTransLocked));
  EXPECT_FALSE(b->InTransaction);
  EXPECT_FALSE(b->DataTableLocks->Holds(lsTransLocked));
  d->CommitTransaction({});
  EXPECT_FALSE(d->InTransaction);
  // Starts go by rising ID and commits go back the other way. Taking locks in one fixed order
  // keeps two transactions on the same tables from each holding a lock that the other waits for.
  EXPECT_EQ(TTableDouble::Log,
            (std::vector<std::string>{"start c", "start a", "commit a", "commit c"}));
  EXPECT_FALSE(a->DataTableLocks->Holds(lsTransLocked));
  for (TSharedTable* t : {a, b, c}) CloseTable(d, t);
  EXPECT_EQ(d->TableCount(), 0);
}

TEST_F(DataDirectoryTest, RestrictedTransactionOpensListedTablesAndClosesThemAfter) {
  MakeTables({"a", "b"});
  TDataDirectory* d = OpenFolder();
  // The list names b first, but a has the lower ID and must start first.
  const std::vector<std::string> tables = {"b", "a"};
  d->StartTransaction(false, &tables);
  EXPECT_EQ(d->TableCount(), 2);  // system opens: no user counted
  EXPECT_EQ(d->TableAt(0)->UseCount, 0);
  d->RollbackTransaction(false);
  EXPECT_EQ(TTableDouble::Log, (std::vector<std::string>{"start a", "start b", "rollback b",
                                                         "rollback a"}));
  // No user has the tables open, so the end of the transaction takes them off the list again.
  EXPECT_EQ(d->TableCount(), 0);
}

// A folder that keeps its tables open lists a renamed table with its files
// closed; a restricted transaction on it must still take its lock.
TEST_F(DataDirectoryTest, RestrictedTransactionOpensAListedClosedTable) {
  MakeTables({"t"});
  TDataDirectory* d = OpenFolder(true);
  // In a folder that keeps its tables open, this close leaves t listed, which gives the rename an
  // entry to carry over to v.
  CloseTable(d, OpenTable(d, "t"));
  d->RenameDataTable("t", *d, "v", false);
  TSharedTable* v = d->FindTable("v");
  ASSERT_NE(v, nullptr);
  ASSERT_FALSE(v->IsOpen);

  const std::vector<std::string> tables = {"v"};
  d->StartTransaction(false, &tables);
  ASSERT_TRUE(v->IsOpen);
  EXPECT_EQ(v->UseCount, 0);
  ASSERT_NE(v->DataTableLocks, nullptr);
  EXPECT_TRUE(v->DataTableLocks->Holds(lsTransLocked));
  // A second folder object meets the locks as another user would. The lock states recorded in d
  // alone wouldn't prove that others are kept out.
  TDataDirectory* other = engine.StartDataSession()->OpenDataDirectory("Db", folder.Path(), {});
  other->Locks->DirectoryLockRetries = 2;
  EXPECT_EQ(CodeOf([&] { other->Locks->AddDataTable("v")->TransLock(); }), KORMEL_TRANSLOCK);

  d->CommitTransaction({});
  EXPECT_FALSE(v->DataTableLocks->Holds(lsTransLocked));
  // The same call that was refused above must succeed now, which shows that the commit released
  // the lock itself and not just d's record of it.
  EXPECT_TRUE(other->Locks->AddDataTable("v")->TransLock());
  other->Locks->AddDataTable("v")->TransUnlock();
}

TEST_F(DataDirectoryTest, FailedStartRollsBackWhatStarted) {
  MakeTables({"a", "b", "c"});
  TDataDirectory* d = OpenFolder();
  std::vector<TSharedTable*> open;
  for (const char* name : {"a", "b", "c"}) open.push_back(OpenTable(d, name));
  // A start that fails here leaves no log entry, so "start b" is missing from the expected lists
  // below.
  TTableDouble::FailStart = {"b"};

  const std::vector<std::string> tables = {"a", "b"};
  // Table a starts, b raises the error, and a is rolled back before the error reaches the caller.
  EXPECT_EQ(CodeOf([&] { d->StartTransaction(false, &tables); }), KORMEL_TRANSLOCK);
  EXPECT_FALSE(d->InTransaction);
  EXPECT_EQ(TTableDouble::Log, (std::vector<std::string>{"start a", "rollback a"}));
  EXPECT_FALSE(open[0]->DataTableLocks->Holds(lsTransLocked));

  TTableDouble::Log.clear();
  // A null list asks for a full transaction. Table c is third in order and is never reached, and
  // here the lock on the whole folder has to be given back as well.
  EXPECT_EQ(CodeOf([&] { d->StartTransaction(false, nullptr); }), KORMEL_TRANSLOCK);
  EXPECT_FALSE(d->InTransaction);
  EXPECT_EQ(TTableDouble::Log, (std::vector<std::string>{"start a", "rollback a"}));
  // The folder transaction lock was given back.
  for (TSharedTable* t : open) EXPECT_EQ(t->DataTableLocks->LockStates, 0);
  d->Locks->TransLockDataDirectory();
  d->Locks->TransUnlockDataDirectory();
  for (TSharedTable* t : open) CloseTable(d, t);
}

TEST_F(DataDirectoryTest, FailedRollbackStillEndsTheTransaction) {
  MakeTables({"a", "b", "c"});
  TDataDirectory* d = OpenFolder();
  std::vector<TSharedTable*> open;
  for (const char* name : {"a", "b", "c"}) open.push_back(OpenTable(d, name));
  TTableDouble::FailRollback = {"b"};
  const std::vector<std::string> all = {"a", "b", "c"};
  // The null entry runs the full transaction and the other a restricted one over the same three
  // tables, so both must give the same log.
  const std::vector<std::string>* lists[] = {nullptr, &all};
  for (const std::vector<std::string>* list : lists) {
    SCOPED_TRACE(list ? "restricted" : "full");
    TTableDouble::Log.clear();
    d->StartTransaction(false, list);
    // The error from b comes out after the whole round: a follows b in the reverse order and is
    // still rolled back. Unlike a failed start, a failed rollback has its log entry.
    EXPECT_EQ(CodeOf([&] { d->RollbackTransaction(false); }), KORMEL_TRANSUNLOCK);
    EXPECT_FALSE(d->InTransaction);
    EXPECT_EQ(TTableDouble::Log, (std::vector<std::string>{"start a", "start b", "start c",
                                                           "rollback c", "rollback b",
                                                           "rollback a"}));
    // Even b, whose rollback failed, must be out of the transaction and hold no lock; the second
    // pass of the loop starts from this state.
    for (TSharedTable* t : open) {
      EXPECT_FALSE(t->InTransaction) << t->TableName;
      EXPECT_EQ(t->DataTableLocks->LockStates, 0) << t->TableName;
    }
  }
  // No transaction lock of the folder was left behind.
  d->Locks->TransLockDataDirectory();
  d->Locks->TransUnlockDataDirectory();
  for (TSharedTable* t : open) CloseTable(d, t);
}

TEST_F(DataDirectoryTest, FullTransactionTakesInTablesOpenedMeanwhile) {
  MakeTables({"a", "b", "c", "result"});
  TDataDirectory* d = OpenFolder();
  TSharedTable* a = OpenTable(d, "a");
  TSharedTable* b = OpenTable(d, "b");
  d->StartTransaction(false, nullptr);
  EXPECT_TRUE(d->InTransaction);
  EXPECT_FALSE(d->RestrictedTransaction);
  EXPECT_TRUE(a->DataTableLocks->Holds(lsTransLocked));
  // The folder holds every table's transaction byte: a writer of another
  // folder object can't get in.
  TDataDirectory* other = engine.StartDataSession()->OpenDataDirectory("Db", folder.Path(), {});
  other->Locks->DirectoryLockRetries = 2;
  EXPECT_EQ(CodeOf([&] { other->Locks->AddDataTable("a")->WriteLock(true); }), KORMEL_WRITELOCK);

  // A plain open during a full transaction joins it at once, while a result set stays out of it.
  TSharedTable* c = OpenTable(d, "c");
  TSharedTable* result = d->OpenDataTable("result", "result", {.ResultSet = true});
  EXPECT_TRUE(c->InTransaction);
  EXPECT_FALSE(result->InTransaction);

  // A commit that keeps its locks gives up the write lock but not the transaction lock, so the
  // transaction stays open until CheckTransaction ends it.
  d->CommitTransaction({.ReleaseLocks = false});  // written, still open
  EXPECT_TRUE(d->InTransaction);
  EXPECT_TRUE(a->InTransaction);
  EXPECT_TRUE(a->DataTableLocks->Holds(lsTransLocked));
  EXPECT_FALSE(a->DataTableLocks->Holds(lsWriteLocked));

  // Tables closed during the transaction stay listed until it ends.
  CloseTable(d, c);
  EXPECT_NE(d->FindTable("c"), nullptr);
  d->CheckTransaction();
  EXPECT_FALSE(d->InTransaction);
  EXPECT_EQ(d->FindTable("c"), nullptr);
  // The log shows two rounds of commits, one from CommitTransaction and one from CheckTransaction.
  // Each runs over the listed tables from last to first, so it includes result, which was never
  // started.
  EXPECT_EQ(TTableDouble::Log,
            (std::vector<std::string>{"start a", "start b", "start c", "commit result",
                                      "commit c", "commit b", "commit a", "commit result",
                                      "commit c", "commit b", "commit a"}));
  EXPECT_EQ(a->DataTableLocks->LockStates, 0);
  EXPECT_TRUE(other->Locks->AddDataTable("a")->WriteLock(true));
  other->Locks->AddDataTable("a")->WriteUnlock(true);
  for (TSharedTable* t : {a, b}) CloseTable(d, t);
  d->CloseDataTable(result, true, {.ResultSet = true});
}

TEST_F(DataDirectoryTest, TempTableNames) {
  TDataDirectory* d = OpenFolder();
  // A temporary name is made of the thread ID, an underscore, a number and the data extension.
  const std::string prefix = std::to_string(CurrentThreadID()) + "_";
  // The counter is the process's: the first name tells where it stands, the
  // two after it are taken on disk and passed over.
  const std::string first = d->GetTempDataTableName();
  ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
  // Parsing stops at the dot before the extension. If n is 7, files for 8 and 9 are put on disk
  // below, and the next name must use 10.
  const int n = std::stoi(first.substr(prefix.size()));
  EXPECT_EQ(first, prefix + std::to_string(n) + ".dat");
  const std::string one = prefix + std::to_string(n + 1), two = prefix + std::to_string(n + 2);
  MakeTables({one.c_str(), two.c_str()});
  EXPECT_EQ(d->GetTempDataTableName(), prefix + std::to_string(n + 3) + ".dat");
  EXPECT_TRUE(d->DataTableExists(one + ".DAT", false, false));
  // With the second argument true, a table that lies on disk isn't found.
  EXPECT_FALSE(d->DataTableExists(one, true, false));
}

TEST_F(DataDirectoryTest, ReadOnlyFolderRefusesChangesAndTransactions) {
  MakeTables({"t"});
  // The lock file has to exist before the folder is opened. Its length is given because the text
  // holds zero bytes, which would end a C string early. The stream closes at the end of the
  // statement, so the content is written before the mode changes.
  std::ofstream(folder.File("kormel.lck")).write("\1\0\0\0\6\0\0\0\1t", 10);
  ASSERT_EQ(chmod(folder.File("kormel.lck").c_str(), 0444), 0);
  TDataDirectory* d = OpenFolder();
  // A lock file that can't be written makes the whole folder read-only, although the table's own
  // files aren't protected.
  ASSERT_TRUE(d->ReadOnly);
  const TTableSettings definition = SmallDefinition();
  EXPECT_EQ(CodeOf([&] { d->CreateDataTable("n", false, definition); }), KORMEL_OSEACCES);
  EXPECT_EQ(CodeOf([&] { d->DeleteDataTable("t"); }), KORMEL_OSEACCES);
  EXPECT_EQ(CodeOf([&] { d->RenameDataTable("t", *d, "u", false); }), KORMEL_OSEACCES);
  TSharedTable* t = OpenTable(d, "t");
  EXPECT_TRUE(t->ReadOnly);
  EXPECT_EQ(t->DataTableLocks, nullptr);
  // Starting a transaction here does nothing and raises no error, unlike the create, delete and
  // rename above.
  d->StartTransaction(false, nullptr);
  EXPECT_FALSE(d->InTransaction);
  CloseTable(d, t);
}

TEST_F(DataDirectoryTest, MemoryFolder) {
  TDataDirectory* d = session->OpenDataDirectory("Memory", "", {});
  ASSERT_TRUE(d->InMemory());
  EXPECT_TRUE(engine.Files().FileExists("kormel.lck", true));
  const TTableSettings definition = SmallDefinition();
  CloseTable(d, d->CreateDataTable("m1", false, definition));
  CloseTable(d, d->CreateDataTable("m2", false, definition));
  classlib::TStringList names;
  d->ListTableNames(names, false);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names[1], "m2");
  EXPECT_FALSE(engine.Files().FileExists(folder.File("m1.dat"), false));
  EXPECT_TRUE(d->DataTableExists("m1", false, false));
  // Table m2 is the first to be opened shared and so gets ID 1, although m1 was created before it:
  // creating a table gives it no ID.
  CloseTable(d, OpenTable(d, "m2"));
  EXPECT_EQ(d->Locks->AddDataTable("m2")->TableID, 1);

  // A second session's "Memory" folder shares the lock file and the tables.
  TDataSession* other = engine.StartDataSession();
  TDataDirectory* o = other->OpenDataDirectory("memory", "", {});
  // The second session gives m1 the next ID, and d then reads the same 2 for "M1". Had each folder
  // kept its own lock file, m1 would have been 1 in the second one.
  EXPECT_EQ(o->Locks->AddDataTable("m1")->TableID, 2);
  EXPECT_EQ(d->Locks->AddDataTable("M1")->TableID, 2);
  engine.CloseDataSession(other);
}

// Cursors and statements opened on the folder.
struct TCountingCursor : TDirectoryCursor {
  // The cursor enters itself in the folder's list and takes itself out when destroyed, whoever
  // destroys it. It holds references, so the folder and the event list must outlive it.
  TCountingCursor(TDataDirectory& d, std::vector<std::string>& log, std::string name)
      : dir(d), events(log), id(std::move(name)) {
    dir.AddDataCursor(this);
  }
  ~TCountingCursor() override {
    events.push_back("free " + id);
    dir.RemoveDataCursor(this);
  }
  void Reset() override { events.push_back("reset " + id); }
  TDataDirectory& dir;
  std::vector<std::string>& events;
  std::string id;
};

// Registers and removes itself as the cursor does. It carries no id, because the test makes a
// single statement.
struct TCountingStatement : TDirectoryStatement {
  TCountingStatement(TDataDirectory& d, std::vector<std::string>& log) : dir(d), events(log) {
    dir.AddQueryStatement(this);
  }
  ~TCountingStatement() override {
    events.push_back("free statement");
    dir.RemoveQueryStatement(this);
  }
  void Reset() override { events.push_back("reset statement"); }
  TDataDirectory& dir;
  std::vector<std::string>& events;
};

TEST_F(DataDirectoryTest, ClosingTheFolderResetsThenFreesItsCursorsAndStatements) {
  std::vector<std::string> events;
  TDataDirectory* d = OpenFolder();
  // This cursor is owned by the test and goes before the folder closes. The ones made with new
  // belong to the folder, which deletes them on closing, so the test must not delete them.
  auto gone = std::make_unique<TCountingCursor>(*d, events, "gone");
  new TCountingCursor(*d, events, "c1");
  new TCountingStatement(*d, events);
  new TCountingCursor(*d, events, "c2");
  gone.reset();
  EXPECT_EQ(d->DataCursors().size(), 2u);
  // Drops the entry that destroying "gone" has just added, so that the list holds what closing the
  // folder does.
  events.clear();
  session->CloseDataDirectory(d, false);
  // Closing resets everything twice, the statement before the cursors and the cursors in the order
  // they were added. The frees come after the last reset, the statement first and then the cursors
  // from the newest back.
  EXPECT_EQ(events, (std::vector<std::string>{"reset statement", "reset c1", "reset c2",
                                              "reset statement", "reset c1", "reset c2",
                                              "free statement", "free c2", "free c1"}));
}

}  // namespace
}  // namespace kormel
