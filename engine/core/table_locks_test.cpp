#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/core/testing/table_fixture.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::SmallTableDefinition;
using testing::TChildProcess;

class TableLocksTest : public testing::TableFixture {
 protected:
  void SetUp() override { Create("orders", SmallTableDefinition(false), {"Ann"}); }
};

TEST_F(TableLocksTest, LockBytesInTheDataFile) {
  struct Case {
    const char* what;
    int32_t number;
    int64_t byte;
  };
  const Case cases[] = {
      {"record 1", 1, 4294967294LL},
      {"record 200,000,000", 200000000, 4094967295LL},
      {"semaphore 1", -1, 4094967294LL},
  };
  TDataTable* t = Open("orders");
  TEngineFile other(engine.Files());
  other.FileName = File("orders.dat");
  other.OpenFile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.number > 0)
      t->LockRecord(c.number);
    else
      ASSERT_TRUE(t->LockSemaphore(-c.number));
    EXPECT_FALSE(other.LockRegion(c.byte, 1, true));
    ASSERT_TRUE(other.LockRegion(c.byte + 1, 1, true));
    other.LockRegion(c.byte + 1, 1, false);
    if (c.number > 0)
      t->UnlockRecord(c.number);
    else
      ASSERT_TRUE(t->UnlockSemaphore(-c.number));
    ASSERT_TRUE(other.LockRegion(c.byte, 1, true));
    other.LockRegion(c.byte, 1, false);
  }
  // The table lock covers every record byte and no semaphore byte.
  t->LockTable();
  EXPECT_FALSE(other.LockRegion(4294967294LL, 1, true));
  EXPECT_FALSE(other.LockRegion(4094967295LL, 1, true));
  ASSERT_TRUE(other.LockRegion(4094967294LL, 1, true));
  other.LockRegion(4094967294LL, 1, false);
  t->UnlockTable();
  other.CloseFile();
}

TEST_F(TableLocksTest, RulesOfOneTableObject) {
  TDataTable* t = Open("orders");
  EXPECT_EQ(CodeOf([&] { t->LockRecord(0); }), KORMEL_RECLOCKFAILED);
  // Beyond the record limit a record's byte would be a semaphore's.
  EXPECT_EQ(CodeOf([&] { t->LockRecord(engine.MaximumNumRecords + 1); }), KORMEL_RECLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { t->UnlockRecord(3); }), KORMEL_UNLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { t->UnlockTable(); }), KORMEL_UNLOCKFAILED);
  t->LockRecord(3);
  EXPECT_TRUE(t->RecordIsLocked(3));
  const uint64_t attempts = t->LockAttempts;
  EXPECT_EQ(CodeOf([&] { t->LockRecord(3); }), KORMEL_RECLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { t->LockTable(); }), KORMEL_LOCKED);
  EXPECT_EQ(t->LockAttempts, attempts) << "refused without touching the file";
  // Records beyond the first bitmap size grow it.
  t->LockRecord(100000);
  EXPECT_TRUE(t->CheckForRecordLock(100000));
  t->UnlockRecord(100000);
  t->UnlockRecord(3);
  EXPECT_FALSE(t->RecordIsLocked(3));

  t->LockTable();
  EXPECT_TRUE(t->TableIsLocked());
  EXPECT_EQ(CodeOf([&] { t->LockTable(); }), KORMEL_LOCKED);
  EXPECT_FALSE(t->LockRecord(4)) << "the table lock covers the record";
  EXPECT_FALSE(t->RecordIsLocked(4));
  t->UnlockTable();

  for (int32_t s : {0, 1025}) EXPECT_FALSE(t->LockSemaphore(s)) << s;
  EXPECT_FALSE(t->UnlockSemaphore(7));
  EXPECT_TRUE(t->LockSemaphore(1024));
  EXPECT_FALSE(t->LockSemaphore(1024));
  EXPECT_TRUE(t->UnlockSemaphore(1024));
}

TEST_F(TableLocksTest, TwoProcessesLockAndSeeEachOthersWrites) {
  TChildProcess child;
  child.Run([&](TChildProcess& p) {
    TDataTable* t = Open("orders");
    t->LockRecord(3);
    if (!t->LockSemaphore(7)) return 10;
    t->ReadUnlockTable();
    p.ToParent('1');
    if (!p.FromParent('2')) return 11;
    t->UnlockRecord(3);
    t->UnlockSemaphore(7);
    t->LockTable();
    p.ToParent('3');
    if (!p.FromParent('4')) return 12;
    t->UnlockTable();
    // A write: under the table's write lock, flushed before the unlock.
    t->WriteLockTable();
    Append(*t, "Zed", 26);
    t->FlushBuffers({});
    t->WriteUnlockTable();
    p.ToParent('5');
    if (!p.FromParent('6')) return 13;
    Close(t);
    return 0;
  });

  ASSERT_TRUE(child.FromChild('1'));
  TDataTable* t = Open("orders");
  const int attempts = kRetries + 1;
  uint64_t before = t->LockAttempts;
  EXPECT_EQ(CodeOf([&] { t->LockRecord(3); }), KORMEL_RECLOCKFAILED);
  EXPECT_EQ(t->LockAttempts - before, attempts);
  before = t->LockAttempts;
  EXPECT_FALSE(t->LockSemaphore(7));
  EXPECT_EQ(t->LockAttempts - before, attempts);
  before = t->LockAttempts;
  EXPECT_EQ(CodeOf([&] { t->LockTable(); }), KORMEL_LOCKED) << "a record of another holder";
  EXPECT_EQ(t->LockAttempts - before, attempts);
  EXPECT_FALSE(t->RecordIsLocked(3));
  EXPECT_FALSE(t->TableIsLocked());
  t->LockRecord(4);
  t->UnlockRecord(4);
  t->ReadUnlockTable();
  ASSERT_TRUE(child.ToChild('2'));

  ASSERT_TRUE(child.FromChild('3'));
  EXPECT_EQ(CodeOf([&] { t->LockRecord(5); }), KORMEL_RECLOCKFAILED) << "the other's table lock";
  EXPECT_TRUE(t->LockSemaphore(7));
  EXPECT_FALSE(t->ReadLockTable()) << "nothing written yet";
  EXPECT_EQ(NameOf(*t, 1), "Ann");
  EXPECT_EQ(t->DataFile().BufferCount(), 1);
  t->ReadUnlockTable();
  ASSERT_TRUE(child.ToChild('4'));

  ASSERT_TRUE(child.FromChild('5'));
  EXPECT_TRUE(t->ReadLockTable());
  EXPECT_EQ(t->DataFile().BufferCount(), 0) << "the cache was dropped";
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_EQ(NameOf(*t, 2), "Zed");
  t->ReadUnlockTable();
  EXPECT_FALSE(t->ReadLockTable()) << "no change since";
  EXPECT_EQ(t->DataFile().BufferCount(), 1) << "the cache stays";
  t->ReadUnlockTable();
  ASSERT_TRUE(child.ToChild('6'));
  EXPECT_EQ(child.Wait(), 0);
}

// A transaction's end gives back neighbouring record locks together; a
// record between them that another session of the process holds through
// the same file stays locked for every process.
TEST_F(TableLocksTest, TransactionEndReleasesOnlyItsOwnRecords) {
  const int32_t released[] = {1, 2, 3, 5, 6, 7};
  TChildProcess child;
  child.Run([&](TChildProcess& p) {
    if (!p.FromParent('1')) return 10;
    TDataTable* t = Open("orders");
    for (int32_t record : released) {
      t->LockRecord(record);
      t->UnlockRecord(record);
      t->ReadUnlockTable();
    }
    if (CodeOf([&] { t->LockRecord(4); }) != KORMEL_RECLOCKFAILED) return 11;
    p.ToParent('2');
    if (!p.FromParent('3')) return 12;
    t->LockRecord(4);
    t->UnlockRecord(4);
    t->ReadUnlockTable();
    Close(t);
    return 0;
  });

  TDataTable* mine = Open("orders");
  TDataTable* theirs = Open("orders", NewSession());
  theirs->LockRecord(4);
  theirs->ReadUnlockTable();
  TDataDirectory& folder = mine->DataDirectory;
  folder.StartTransaction(false, nullptr);
  for (int32_t record : released) {
    mine->LockRecord(record);
    mine->UnlockRecord(record);
    mine->ReadUnlockTable();
  }
  folder.CommitTransaction({});
  for (int32_t record : released) EXPECT_FALSE(mine->CheckForTransactionRecordLock(record));
  EXPECT_EQ(CodeOf([&] { mine->LockRecord(4); }), KORMEL_RECLOCKFAILED);
  ASSERT_TRUE(child.ToChild('1'));
  ASSERT_TRUE(child.FromChild('2'));
  EXPECT_EQ(CodeOf([&] { theirs->UnlockRecord(4); }), 0);
  ASSERT_TRUE(child.ToChild('3'));
  EXPECT_EQ(child.Wait(), 0);
}

// Record length, field count and the like change only while a table is held
// exclusively: a header that moves them under an open table is damaged, and
// the sizes the open checked must stay in force.
TEST_F(TableLocksTest, ChangedStructureInTheHeaderIsAnErrorNotACrash) {
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"record length 0", 45, {0, 0}},
      {"longer records", 45, {0xA0, 0x0F}},
      {"more fields", 47, {0xE8, 0x03}},
      {"encrypted", 172, {1}},
  };
  TDataTable* t = Open("orders");
  TEngineFile other(engine.Files());
  other.FileName = File("orders.dat");
  other.OpenFile();
  uint8_t header[512];
  other.ReadAt(0, header, sizeof header);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NameOf(*t, 1), "Ann");
    uint8_t damaged[512];
    std::memcpy(damaged, header, sizeof damaged);
    PutLE32(damaged, GetLE32(header) + 1);  // as if written by another process
    std::memcpy(damaged + c.offset, c.bytes.data(), c.bytes.size());
    other.WriteAt(0, damaged, sizeof damaged);
    EXPECT_EQ(CodeOf([&] { t->ReadLockTable(); }), KORMEL_HEADERCORRUPT);
    EXPECT_EQ(NameOf(*t, 1), "Ann");
    t->ReadUnlockTable();
    other.WriteAt(0, header, sizeof header);
    EXPECT_FALSE(t->ReadLockTable()) << "the header in memory is the one opened";
    t->ReadUnlockTable();
  }
  other.CloseFile();
  Close(t);
}

// Two folder objects of one process meet only through the file's locks.
class TransactionLocksTest : public TableLocksTest {
 protected:
  void SetUp() override {
    TableLocksTest::SetUp();
    mine = Open("orders");
    theirs = Open("orders", NewSession());
  }
  TDataTable* mine = nullptr;
  TDataTable* theirs = nullptr;
};

TEST_F(TransactionLocksTest, ReleasesWaitForTheEndOfTheTransaction) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    TDataDirectory& folder = mine->DataDirectory;
    folder.StartTransaction(false, nullptr);
    mine->LockRecord(2);
    mine->UnlockRecord(2);
    EXPECT_FALSE(mine->RecordIsLocked(2));
    EXPECT_TRUE(mine->CheckForTransactionRecordLock(2));
    EXPECT_EQ(CodeOf([&] { theirs->LockRecord(2); }), KORMEL_RECLOCKFAILED);
    // Taken again inside the transaction: no file is touched.
    const uint64_t before = mine->LockAttempts;
    mine->LockRecord(2);
    EXPECT_EQ(mine->LockAttempts, before);
    mine->UnlockRecord(2);
    if (commit)
      folder.CommitTransaction({});
    else
      folder.RollbackTransaction(false);
    EXPECT_FALSE(mine->CheckForTransactionRecordLock(2));
    theirs->LockRecord(2);
    theirs->UnlockRecord(2);
    theirs->ReadUnlockTable();
  }
}

TEST_F(TransactionLocksTest, TableLockTakenAgainSurvivesTheCommit) {
  TDataDirectory& folder = mine->DataDirectory;
  folder.StartTransaction(false, nullptr);
  mine->LockTable();
  mine->UnlockTable();
  mine->LockTable();
  folder.CommitTransaction({});
  EXPECT_TRUE(mine->TableIsLocked());
  EXPECT_EQ(CodeOf([&] { theirs->LockRecord(1); }), KORMEL_RECLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { mine->UnlockTable(); }), 0);
  theirs->LockRecord(1);
}

TEST_F(TransactionLocksTest, CommitThatStaysInTheTransactionKeepsTheLocks) {
  TDataDirectory& folder = mine->DataDirectory;
  folder.StartTransaction(false, nullptr);
  mine->LockRecord(2);
  mine->UnlockRecord(2);
  folder.CommitTransaction({.ReleaseLocks = false});
  EXPECT_TRUE(mine->InTransaction);
  EXPECT_TRUE(mine->CheckForTransactionRecordLock(2));
  EXPECT_EQ(CodeOf([&] { theirs->LockRecord(2); }), KORMEL_RECLOCKFAILED);
  folder.CommitTransaction({});
  theirs->LockRecord(2);
  theirs->ReadUnlockTable();
}

// Deferred record bytes: held in the bitmaps at once, taken in runs of
// neighbours before the commit writes anything; the other holder meets
// every one of them from then until the transaction ends.
TEST_F(TransactionLocksTest, DeferredRecordBytesAreTakenInRunsBeforeTheCommit) {
  TDataDirectory& folder = mine->DataDirectory;
  folder.StartTransaction(false, nullptr);
  mine->DeferRecordLockBytes();
  for (int32_t record : {2, 3, 4, 7}) {
    mine->LockRecord(record);
    mine->UnlockRecord(record);
  }
  mine->LockRecord(9);
  EXPECT_TRUE(mine->CheckForTransactionRecordLock(3));
  EXPECT_TRUE(mine->RecordIsLocked(9));
  EXPECT_EQ(CodeOf([&] { mine->LockRecord(9); }), KORMEL_RECLOCKFAILED) << "held already";
  const uint64_t before = mine->LockAttempts;
  folder.CommitTransaction({.ReleaseLocks = false});
  EXPECT_EQ(mine->LockAttempts, before + 3) << "2..4, 7 and 9";
  for (int32_t record : {2, 3, 4, 7, 9})
    EXPECT_EQ(CodeOf([&] { theirs->LockRecord(record); }), KORMEL_RECLOCKFAILED) << record;
  mine->UnlockRecord(9);
  mine->EndDeferredRecordLockBytes();
  folder.CommitTransaction({});
  for (int32_t record : {2, 3, 4, 7, 9}) {
    theirs->LockRecord(record);
    theirs->UnlockRecord(record);
  }
  theirs->ReadUnlockTable();
}

// Records locked in ascending order across the sizes the lock sets grow
// through (and their edges) are each held, refused to the other holder
// until the transaction ends, and given back with it.
TEST_F(TransactionLocksTest, AscendingRecordsPastEveryGrowthAreHeldAndReleased) {
  const std::vector<int32_t> records = {8191,  8192,  8193,   65535,  65536,
                                        65537, 65538, 131072, 131073, 300000};
  for (const bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred bytes" : "bytes at once");
    TDataDirectory& folder = mine->DataDirectory;
    folder.StartTransaction(false, nullptr);
    if (deferred) mine->DeferRecordLockBytes();
    for (const int32_t record : records) {
      mine->LockRecord(record);
      EXPECT_TRUE(mine->RecordIsLocked(record)) << record;
      mine->UnlockRecord(record);
    }
    for (const int32_t record : records) {
      EXPECT_TRUE(mine->CheckForTransactionRecordLock(record)) << record;
      EXPECT_FALSE(mine->CheckForTransactionRecordLock(record + 1000)) << record + 1000;
    }
    if (deferred) mine->EndDeferredRecordLockBytes();
    for (const int32_t record : records)
      EXPECT_EQ(CodeOf([&] { theirs->LockRecord(record); }), KORMEL_RECLOCKFAILED) << record;
    folder.CommitTransaction({});
    for (const int32_t record : records) {
      EXPECT_FALSE(mine->CheckForTransactionRecordLock(record)) << record;
      theirs->LockRecord(record);
      theirs->UnlockRecord(record);
    }
    theirs->ReadUnlockTable();
  }
}

// A byte another holder keeps fails the take with KORMEL_RECLOCKFAILED after the retries;
// the rollback then gives back what was taken and forgets the rest.
TEST_F(TransactionLocksTest, DeferredRecordByteHeldElsewhereFailsTheTake) {
  theirs->LockRecord(5);
  theirs->ReadUnlockTable();
  TDataDirectory& folder = mine->DataDirectory;
  folder.StartTransaction(false, nullptr);
  mine->DeferRecordLockBytes();
  for (int32_t record : {4, 5, 6}) {
    mine->LockRecord(record);
    mine->UnlockRecord(record);
  }
  EXPECT_EQ(CodeOf([&] { folder.CommitTransaction({}); }), KORMEL_RECLOCKFAILED);
  EXPECT_TRUE(mine->InTransaction) << "nothing written, still in the transaction";
  EXPECT_EQ(CodeOf([&] { theirs->LockRecord(4); }), KORMEL_RECLOCKFAILED) << "taken before the refusal";
  EXPECT_EQ(CodeOf([&] { folder.RollbackTransaction(false); }), 0);
  mine->EndDeferredRecordLockBytes();
  theirs->UnlockRecord(5);
  for (int32_t record : {4, 5, 6}) {
    theirs->LockRecord(record);
    theirs->UnlockRecord(record);
  }
  theirs->ReadUnlockTable();
}


// Records locked in a scattered order through a long transaction, alone and
// in runs of neighbours, all go back at its end, and only they: records
// between them that the other session holds through the same file stay
// held, and so does a record taken again inside the transaction. The edges
// are those of the bitmap's words (32 records), blocks (512) and of the
// largest record numbers, where a run's ends are found.
TEST_F(TransactionLocksTest, ScatteredRecordsGoBackAtTheEndAndOnlyThey) {
  struct Case {
    const char* what;
    std::vector<int32_t> own;
    std::vector<int32_t> held;  // by the other session, between ours
  };
  std::vector<int32_t> shuffled(4000);
  std::iota(shuffled.begin(), shuffled.end(), 1);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(20261214));
  const int32_t max = engine.MaximumNumRecords;
  const Case cases[] = {
      {"scattered", {shuffled.begin(), shuffled.begin() + 1500},
       {shuffled.begin() + 1500, shuffled.begin() + 1503}},
      {"edges",
       {max, 1, 65537, 32, 2, 511, 65, 4, 31, 513, 65535, 33, 512, 64, 65536, max - 1},
       {3, 30, 34, 510, 514, 65538, max - 2}},
  };
  const int32_t kept = 33;  // taken again inside the edges' transaction
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool keep = c.own.size() < 100;
    for (const int32_t record : c.held) theirs->LockRecord(record);
    theirs->ReadUnlockTable();
    TDataDirectory& folder = mine->DataDirectory;
    folder.StartTransaction(false, nullptr);
    for (const int32_t record : c.own) {
      mine->LockRecord(record);
      mine->UnlockRecord(record);
    }
    if (keep) mine->LockRecord(kept);
    mine->ReadUnlockTable();
    EXPECT_EQ(CodeOf([&] { theirs->LockRecord(c.own.front()); }), KORMEL_RECLOCKFAILED);
    folder.CommitTransaction({});
    for (const int32_t record : c.own) {
      EXPECT_FALSE(mine->CheckForTransactionRecordLock(record)) << record;
      if (keep && record == kept) {
        EXPECT_EQ(CodeOf([&] { theirs->LockRecord(record); }), KORMEL_RECLOCKFAILED);
        continue;
      }
      theirs->LockRecord(record);
      theirs->UnlockRecord(record);
    }
    theirs->ReadUnlockTable();
    if (keep) mine->UnlockRecord(kept);
    for (const int32_t record : c.held) {
      EXPECT_EQ(CodeOf([&] { mine->LockRecord(record); }), KORMEL_RECLOCKFAILED) << record;
      theirs->UnlockRecord(record);
    }
    // Outside a transaction the close's release walks the same way.
    for (const int32_t record : c.own) mine->LockRecord(record);
    mine->UnlockAll(false);
    for (const int32_t record : c.own) {
      EXPECT_FALSE(mine->RecordIsLocked(record)) << record;
      theirs->LockRecord(record);
      theirs->UnlockRecord(record);
    }
    mine->ReadUnlockTable();
    theirs->ReadUnlockTable();
  }
}
}  // namespace
}  // namespace kormel
