#include "engine/core/directory_locks.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/testing/fault_sweep.h"
#include "engine/core/testing/table_fixture.h"
#include "engine/core/testing/temp_folder.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

constexpr uint16_t kRetries = 3;

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Touch(const std::string& path) { WriteBytes(path, {}); }

// A lock file image: counter, size, names.
std::vector<uint8_t> LockFileImage(int32_t counter, const std::vector<std::string>& names) {
  std::vector<uint8_t> bytes(8);
  PutLE32(bytes.data(), counter);
  for (const auto& name : names) {
    bytes.push_back(static_cast<uint8_t>(name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
  }
  PutLE32(bytes.data() + 4, static_cast<int32_t>(bytes.size() - 4));
  return bytes;
}

std::vector<std::string> EntryNames(const TDataDirectoryLocks& locks) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < locks.Count(); ++i) names.push_back(locks.Entry(i).TableName);
  return names;
}

class DirectoryLocksTest : public ::testing::Test {
 protected:
  DirectoryLocksTest() {
    for (uint16_t* retries :
         {&engine.ReadLockRetries, &engine.WriteLockRetries, &engine.TransLockRetries})
      *retries = kRetries;
    for (uint16_t* wait :
         {&engine.ReadLockWaitTime, &engine.WriteLockWaitTime, &engine.TransLockWaitTime})
      *wait = 1;
    engine.Initialize("kormel.lck");
    session = engine.StartDataSession();
  }

  TDataDirectory* Open(TDataSession* s = nullptr) {
    TDataDirectory* d =
        (s ? s : session)->OpenDataDirectory("Db", folder.Path(), {.CompareNames = true});
    d->Locks->DirectoryLockRetries = kRetries;
    d->Locks->DirectoryLockWait = 1;
    return d;
  }

  std::string LockFilePath() const { return folder.File("kormel.lck"); }

  TDataEngine engine;
  TDataSession* session = nullptr;
  testing::TTempFolder folder;
};

TEST_F(DirectoryLocksTest, LockByteMap) {
  struct Case {
    bool large;
    int64_t f;
  };
  for (const Case c : {Case{false, 4294967295LL}, Case{true, 9223372036854775807LL}}) {
    engine.Reset();
    engine.LargeFileSupport = c.large;
    engine.Initialize("kormel.lck");
    TDataDirectory* d = session->OpenDataDirectory("Memory", "", {});
    TDataTableLocks first(*d->Locks, 1, "a");
    TDataTableLocks last(*d->Locks, kMaxLockFileTables, "z");
    const int64_t t = c.f - 65535;
    const int64_t r = t - 8192;
    EXPECT_EQ(first.TransLockOffset(), t - 1);
    EXPECT_EQ(last.TransLockOffset(), t - 8192);
    EXPECT_EQ(first.RegionOffset(), r - 65535);
    EXPECT_EQ(last.RegionOffset(), r - 536862720);
    // Regions of consecutive ids abut; the highest byte of any lock is F - 1.
    TDataTableLocks second(*d->Locks, 2, "b");
    EXPECT_EQ(second.RegionOffset() + 65535, first.RegionOffset());
    EXPECT_EQ(engine.TransLockByte + engine.FileLockRange - 1, c.f - 1);
    if (c.f == 4294967295LL) {
      EXPECT_EQ(t, 4294901760LL);
      EXPECT_EQ(r, 4294893568LL);
      EXPECT_EQ(first.RegionOffset(), 4294828033LL);
      EXPECT_EQ(r - engine.TransWriteLockRange, 3758030848LL);
    }
    // Every lock of the map can be taken and released at these offsets.
    EXPECT_TRUE(first.WriteLock(true));
    EXPECT_TRUE(last.ReadLock());
    d->Locks->ReadLockDataDirectory();
    first.WriteUnlock(true);
    last.ReadUnlock();
    d->Locks->ReadUnlockDataDirectory();
    d->Locks->WriteLockDataDirectory();
    d->Locks->WriteUnlockDataDirectory();
    session->CloseDataDirectory(d, false);
  }
}

TEST_F(DirectoryLocksTest, NewLockFileListsTheTableFilesInOrder) {
  for (const char* name : {"orders.dat", "Customers.dat", "notes.txt", "items.DAT"})
    Touch(folder.File(name));
  TDataDirectory* d = Open();
  EXPECT_FALSE(d->ReadOnly);
  EXPECT_EQ(EntryNames(*d->Locks), (std::vector<std::string>{"Customers", "items", "orders"}));
  EXPECT_EQ(d->Locks->Entry(2).TableID, 3);
  EXPECT_EQ(testing::ReadFileBytes(LockFilePath()), LockFileImage(1, {"Customers", "items", "orders"}));
}

// A crash between making the lock file and writing it leaves it empty; the
// next opener, finding nobody else holding it, writes it anew.
TEST_F(DirectoryLocksTest, EmptyLockFileNobodyHoldsIsWrittenAnew) {
  Touch(folder.File("orders.dat"));
  Touch(LockFilePath());
  TDataDirectory* d = Open();
  EXPECT_FALSE(d->ReadOnly);
  EXPECT_EQ(EntryNames(*d->Locks), (std::vector<std::string>{"orders"}));
  EXPECT_EQ(testing::ReadFileBytes(LockFilePath()), LockFileImage(1, {"orders"}));
}

TEST_F(DirectoryLocksTest, NewEntriesAreAppendedAndLearnedThroughTheCounter) {
  Touch(folder.File("a.dat"));
  TDataDirectory* first = Open();
  TDataSession* other_session = engine.StartDataSession();
  TDataDirectory* second = Open(other_session);
  ASSERT_NE(first, second);
  ASSERT_EQ(second->Locks->Count(), 1);

  TDataTableLocks* added = first->Locks->AddDataTable("New");
  EXPECT_EQ(added->TableID, 2);
  EXPECT_EQ(first->Locks->AddDataTable("NEW"), added);  // known names are not added again
  EXPECT_EQ(testing::ReadFileBytes(LockFilePath()), LockFileImage(2, {"a", "New"}));

  // The other folder object learns the entry at its next add.
  TDataTableLocks* learned = second->Locks->AddDataTable("new");
  EXPECT_EQ(learned->TableID, 2);
  EXPECT_EQ(learned->TableName, "New");
  EXPECT_EQ(second->Locks->AddDataTable("b")->TableID, 3);
  EXPECT_EQ(first->Locks->AddDataTable("B")->TableID, 3);
}

TEST_F(DirectoryLocksTest, CounterWrapsToOne) {
  WriteBytes(LockFilePath(), LockFileImage(2147483647, {"a"}));
  TDataDirectory* d = Open();
  EXPECT_EQ(d->Locks->UpdateCount, 2147483647);
  EXPECT_EQ(d->Locks->AddDataTable("b")->TableID, 2);
  EXPECT_EQ(testing::ReadFileBytes(LockFilePath()), LockFileImage(1, {"a", "b"}));
}

TEST_F(DirectoryLocksTest, TableLimit) {
  std::vector<std::string> names;
  for (int i = 1; i < kMaxLockFileTables; ++i) names.push_back("t" + std::to_string(i));
  WriteBytes(LockFilePath(), LockFileImage(7, names));
  TDataDirectory* d = Open();
  ASSERT_EQ(d->Locks->Count(), kMaxLockFileTables - 1);
  EXPECT_EQ(d->Locks->AddDataTable("last")->TableID, kMaxLockFileTables);
  try {
    d->Locks->AddDataTable("one more");
    FAIL() << "a full lock file took another table";
  } catch (const EKORMELEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KORMEL_DATABASEFULL);
  }
  // The folder write lock was given back after the failure.
  d->Locks->WriteLockDataDirectory();
  d->Locks->WriteUnlockDataDirectory();
}

// While anyone holds the lock file open its table ids are in use: a damaged
// list is an error, never an over-read. Once nobody holds it, it is written
// anew from the folder's tables.
TEST_F(DirectoryLocksTest, DamagedLockFileIsAnErrorWhileHeldOpenElseWrittenAnew) {
  Touch(folder.File("t.dat"));
  const std::vector<uint8_t> good = LockFileImage(3, {"abc", "de"});
  auto with_size = [&](int32_t total) {
    std::vector<uint8_t> b = good;
    PutLE32(b.data() + 4, total);
    return b;
  };
  auto truncated = std::vector<uint8_t>(good.begin(), good.end() - 1);
  auto long_name = good;
  long_name[8 + 4] = 200;  // second name runs past the end
  auto empty_name = good;
  empty_name[8] = 0;
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"huge size", with_size(0x7FFFFFF0)},
      {"negative size", with_size(-20)},
      {"size below 4", with_size(2)},
      {"size beyond the file", truncated},
      {"name past the end", long_name},
      {"empty name", empty_name},
      {"shorter than its header", std::vector<uint8_t>(good.begin(), good.begin() + 6)},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(LockFilePath(), c.bytes);
    const THandle holder = OpenOSFile(LockFilePath(), false, false);
    ASSERT_NE(holder, kInvalidHandle);
    try {
      Open();
      ADD_FAILURE() << "opened";
    } catch (const EKORMELEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KORMEL_LOCKREADLOCK);
      EXPECT_EQ(e.ErrorDatabaseName, folder.Path().substr(0, folder.Path().size() - 1));
    }
    EXPECT_EQ(session->DataDirectoryCount(), 0);
    EXPECT_EQ(testing::ReadFileBytes(LockFilePath()), c.bytes);
    CloseOSFile(holder);

    TDataDirectory* d = Open();
    EXPECT_FALSE(d->ReadOnly);
    EXPECT_EQ(EntryNames(*d->Locks), (std::vector<std::string>{"t"}));
    EXPECT_EQ(testing::ReadFileBytes(LockFilePath()), LockFileImage(1, {"t"}));
    session->CloseDataDirectory(d, false);
  }
  WriteBytes(LockFilePath(), good);
  EXPECT_EQ(EntryNames(*Open()->Locks), (std::vector<std::string>{"abc", "de"}));
}

TEST_F(DirectoryLocksTest, EntryLockStates) {
  TDataDirectory* d = Open();
  TDataTableLocks* entry = d->Locks->AddDataTable("t");

  // A writer outside transactions holds the region and the transaction byte.
  EXPECT_TRUE(entry->WriteLock(true));
  EXPECT_EQ(entry->LockStates, lsWriteLocked | lsTransLocked);
  EXPECT_FALSE(entry->WriteLock(true));
  EXPECT_FALSE(entry->ReadLock());
  entry->ReadUnlock();  // not read-locked: nothing
  EXPECT_EQ(entry->LockStates, lsWriteLocked | lsTransLocked);
  entry->WriteUnlock(true);
  EXPECT_EQ(entry->LockStates, 0);

  // Inside a full transaction only the region is taken.
  d->Locks->TransLockDataDirectory();
  EXPECT_EQ(entry->LockStates, lsTransLocked);
  EXPECT_FALSE(entry->WriteLock(true));
  EXPECT_EQ(entry->LockStates, lsTransLocked | lsWriteLocked);
  entry->WriteUnlock(false);
  EXPECT_EQ(entry->LockStates, lsTransLocked);
  d->Locks->TransUnlockDataDirectory();
  EXPECT_EQ(entry->LockStates, 0);

  EXPECT_TRUE(entry->ReadLock());
  EXPECT_GE(entry->ReadLockSlot, 1);
  EXPECT_LE(entry->ReadLockSlot, 65534);
  entry->ReadUnlock();
  EXPECT_TRUE(entry->TransLock());
  EXPECT_FALSE(entry->TransLock());
  entry->TransUnlock();
  EXPECT_EQ(entry->LockStates, 0);
}

// Two folder objects of one process conflict like two processes: the
// locks belong to the shared lock file.
TEST_F(DirectoryLocksTest, ConflictingLocksAreRefusedAfterTheRetries) {
  TDataDirectory* first = Open();
  TDataDirectory* second = Open(engine.StartDataSession());
  TDataTableLocks* mine = first->Locks->AddDataTable("t");
  TDataTableLocks* theirs = second->Locks->AddDataTable("t");
  ASSERT_TRUE(mine->ReadLock());
  EXPECT_TRUE(theirs->ReadLock());  // readers share
  theirs->ReadUnlock();

  mine->ReadUnlock();
  ASSERT_TRUE(mine->WriteLock(true));
  const struct {
    const char* what;
    uint16_t code;
    const char* table;
    std::function<void()> lock;
  } cases[] = {
      {"read", KORMEL_READLOCK, "t", [&] { theirs->ReadLock(); }},
      {"write", KORMEL_WRITELOCK, "t", [&] { theirs->WriteLock(true); }},
      {"transaction", KORMEL_TRANSLOCK, "t", [&] { theirs->TransLock(); }},
      {"folder transaction", KORMEL_TRANSLOCK, "", [&] { second->Locks->TransLockDataDirectory(); }},
      {"folder transaction write", KORMEL_TRANSLOCK, "",
       [&] { second->Locks->TransWriteLockDataDirectory(); }},
  };
  auto refused = [&](const char* what, uint16_t code, const char* table,
                     const std::function<void()>& lock) {
    const uint64_t before = second->Locks->LockAttempts;
    try {
      lock();
      ADD_FAILURE() << what << " lock taken";
    } catch (const EKORMELEngineError& e) {
      EXPECT_EQ(e.ErrorCode, code) << what;
      EXPECT_EQ(e.ErrorTableName, table) << what;
    }
    EXPECT_EQ(second->Locks->LockAttempts - before, kRetries + 1u) << what;
    EXPECT_EQ(theirs->LockStates, 0) << what;
  };
  for (const auto& c : cases) refused(c.what, c.code, c.table, c.lock);
  mine->WriteUnlock(true);
  EXPECT_TRUE(theirs->WriteLock(true));
  theirs->WriteUnlock(true);

  // The folder's own locks, which guard the list: readers share, a reader
  // keeps a writer out, a writer keeps everyone out.
  first->Locks->ReadLockDataDirectory();
  second->Locks->ReadLockDataDirectory();
  second->Locks->ReadUnlockDataDirectory();
  refused("folder write under a reader", KORMEL_LOCKWRITELOCK, "",
          [&] { second->Locks->WriteLockDataDirectory(); });
  first->Locks->ReadUnlockDataDirectory();
  first->Locks->WriteLockDataDirectory();
  refused("folder read under a writer", KORMEL_LOCKREADLOCK, "",
          [&] { second->Locks->ReadLockDataDirectory(); });
  refused("folder write under a writer", KORMEL_LOCKWRITELOCK, "",
          [&] { second->Locks->WriteLockDataDirectory(); });
  first->Locks->WriteUnlockDataDirectory();
  second->Locks->WriteLockDataDirectory();
  second->Locks->WriteUnlockDataDirectory();
}

TEST_F(DirectoryLocksTest, ReadOnlyLockFileMakesAReadOnlyFolder) {
  Touch(folder.File("t.dat"));
  WriteBytes(LockFilePath(), LockFileImage(1, {"t"}));
  ASSERT_EQ(chmod(LockFilePath().c_str(), 0444), 0);
  TDataDirectory* d = Open();
  EXPECT_TRUE(d->ReadOnly);
  EXPECT_EQ(d->Locks->Count(), 0);
  EXPECT_EQ(d->Locks->AddDataTable("t"), nullptr);
  const uint64_t before = d->Locks->LockAttempts;
  uint16_t slot = 0;
  EXPECT_TRUE(d->Locks->LockSlot(slot, 0, 0, 100));
  EXPECT_TRUE(d->Locks->LockRange(0, 0, 10, 100));
  d->Locks->TransLockDataDirectory();
  d->Locks->TransWriteLockDataDirectory();
  EXPECT_EQ(d->Locks->LockAttempts, before);  // the file was never touched
  EXPECT_EQ(testing::ReadFileBytes(LockFilePath()), LockFileImage(1, {"t"}));
}

TEST_F(DirectoryLocksTest, UnusableFolderMakesAReadOnlyFolder) {
  TDataDirectory* d =
      session->OpenDataDirectory("Db", folder.File("missing/deeper"), {.CompareNames = true});
  EXPECT_TRUE(d->ReadOnly);
  EXPECT_FALSE(d->Locks->LockFile.IsOpen);
}

TEST_F(DirectoryLocksTest, LockFileThatCannotBeWrittenIsNotLeftBehind) {
  Touch(folder.File("a.dat"));
  // In a child process, where no file may grow: the new lock file can be
  // made but not written.
  testing::TChildProcess child;
  child.Run([&](testing::TChildProcess&) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{0, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    // A folder that could be written but for this says so at its open.
    if (testing::CodeOf([&] { Open(); }) != KORMEL_LOCKREADLOCK) return 11;
    if (session->DataDirectoryCount() != 0) return 13;
    if (std::filesystem::exists(LockFilePath())) return 12;
    return 0;
  });
  EXPECT_EQ(child.Wait(), 0);
  // So the next opener makes a sound one instead of meeting a damaged one.
  EXPECT_FALSE(Open()->ReadOnly);
  EXPECT_EQ(testing::ReadFileBytes(LockFilePath()), LockFileImage(1, {"a"}));
}

// A lock file held exclusively through every try of the open (as by an
// opener writing it anew) refuses the folder with an error of its own: the
// folder is not opened read-only, to fail later at its first write.
TEST_F(DirectoryLocksTest, LockFileHeldExclusivelyRefusesTheFolder) {
  Touch(folder.File("t.dat"));
  WriteBytes(LockFilePath(), LockFileImage(1, {"t"}));
  const THandle holder = OpenOSFile(LockFilePath(), false, true);
  ASSERT_NE(holder, kInvalidHandle);
  try {
    Open();
    ADD_FAILURE() << "opened";
  } catch (const EKORMELEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KORMEL_LOCKREADLOCK);
    EXPECT_EQ(e.ErrorDatabaseName, folder.Path().substr(0, folder.Path().size() - 1));
  }
  EXPECT_EQ(session->DataDirectoryCount(), 0);
  CloseOSFile(holder);
  TDataDirectory* d = Open();
  EXPECT_FALSE(d->ReadOnly);
  EXPECT_EQ(EntryNames(*d->Locks), (std::vector<std::string>{"t"}));
  EXPECT_EQ(testing::ReadFileBytes(LockFilePath()), LockFileImage(1, {"t"}));
}

// Opening a folder whose lock file is sound opens it once, shared: no
// opener holds a sound lock file exclusively, even for a moment, which
// would refuse the opens of others meanwhile.
TEST_F(DirectoryLocksTest, SoundLockFileIsOpenedSharedOnly) {
  Touch(folder.File("t.dat"));
  WriteBytes(LockFilePath(), LockFileImage(4, {"t"}));
  testing::TFileFaultScope count_opens(
      {.FileName = "kormel.lck", .Operations = FileOperationBit(TFileOperation::Open)});
  TDataDirectory* d = Open();
  EXPECT_EQ(FileFaultCount(), 1);
  EXPECT_FALSE(d->ReadOnly);
  EXPECT_EQ(EntryNames(*d->Locks), (std::vector<std::string>{"t"}));
  // A holder of the file open alongside (another process's shared open)
  // neither hinders a second opener nor is hindered by it.
  const THandle holder = OpenOSFile(LockFilePath(), false, false);
  ASSERT_NE(holder, kInvalidHandle);
  TDataDirectory* second = Open(engine.StartDataSession());
  EXPECT_FALSE(second->ReadOnly);
  EXPECT_EQ(second->Locks->AddDataTable("u")->TableID, 2);
  CloseOSFile(holder);
  EXPECT_EQ(testing::ReadFileBytes(LockFilePath()), LockFileImage(5, {"t", "u"}));
}

// ---- Two processes ----

// Waits for one byte; false after five minutes (never in a passing run).
bool Receive(int fd, char expected) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 300000) != 1) return false;
  char c = 0;
  return read(fd, &c, 1) == 1 && c == expected;
}
void Send(int fd, char c) { ASSERT_EQ(write(fd, &c, 1), 1); }

TEST_F(DirectoryLocksTest, TwoProcessesShareTheLockFile) {
  Touch(folder.File("a.dat"));
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  // Fork before this process opens the lock file, so that the child has its
  // own open file and so its own locks.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    try {
      TDataDirectory* d = Open();
      TDataTableLocks* a = d->Locks->AddDataTable("a");
      if (!a->ReadLock()) code = 10;
      char c = 'r';
      if (write(to_parent[1], &c, 1) != 1) code = 11;
      if (!Receive(to_child[0], 'w')) code = 12;
      a->ReadUnlock();
      if (!a->WriteLock(true)) code = 13;
      c = 'W';
      if (write(to_parent[1], &c, 1) != 1) code = 14;
      if (!Receive(to_child[0], 'u')) code = 15;
      a->WriteUnlock(true);
      if (d->Locks->AddDataTable("b")->TableID != 2) code = 16;
      c = 'U';
      if (write(to_parent[1], &c, 1) != 1) code = 17;
      if (!Receive(to_child[0], 'q')) code = 18;
    } catch (...) {
      code = 99;
    }
    _exit(code);
  }

  ASSERT_TRUE(Receive(to_parent[0], 'r'));
  TDataDirectory* d = Open();
  TDataTableLocks* a = d->Locks->AddDataTable("A");
  EXPECT_EQ(a->TableID, 1);
  // Readers share; a writer is kept out by a reader.
  EXPECT_TRUE(a->ReadLock());
  a->ReadUnlock();
  uint64_t before = d->Locks->LockAttempts;
  EXPECT_THROW(a->WriteLock(false), EKORMELEngineError);
  EXPECT_EQ(d->Locks->LockAttempts - before, kRetries + 1u);
  Send(to_child[1], 'w');

  ASSERT_TRUE(Receive(to_parent[0], 'W'));
  before = d->Locks->LockAttempts;
  EXPECT_THROW(a->ReadLock(), EKORMELEngineError);
  EXPECT_THROW(a->TransLock(), EKORMELEngineError);
  EXPECT_THROW(d->Locks->TransLockDataDirectory(), EKORMELEngineError);
  EXPECT_EQ(d->Locks->LockAttempts - before, 3 * (kRetries + 1u));
  EXPECT_EQ(a->LockStates, 0);
  Send(to_child[1], 'u');

  ASSERT_TRUE(Receive(to_parent[0], 'U'));
  EXPECT_TRUE(a->WriteLock(true));
  a->WriteUnlock(true);
  TDataTableLocks* b = d->Locks->AddDataTable("b");
  EXPECT_EQ(b->TableID, 2);  // learned from the child's rewrite
  Send(to_child[1], 'q');

  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testing::ReadFileBytes(LockFilePath()), LockFileImage(2, {"a", "b"}));
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

}  // namespace
}  // namespace kormel
