// The transaction of a data-changing statement: interval commits of its own
// transaction, what an error or an abort leaves, the enclosing transaction
// cases, rows affected and progress.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/testing/error_code.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/sql/dml_commit.h"
#include "engine/sql/testing/dml_fixture.h"
#include "engine/sql/testing/result_rows.h"

namespace kormel {
namespace {

constexpr int32_t kRows = 1500;

class DmlTransactionTest : public testing::DmlFixture {
 protected:
  // t(k, r NOT NULL, pad): k = 1 .. kRows in physical order, r = 0, in
  // records of 104 bytes (stored lengths are multiples of 8), so the
  // default interval is 65,536 div 104 = 630.
  void SetUp() override {
    Run("CREATE TABLE t (k INTEGER, r INTEGER NOT NULL, pad VARCHAR(63))");
    TQueryStatement& insert = NewStatement();
    insert.PrepareStatement("INSERT INTO t VALUES (?, 0, 'pad')", 1, 1);
    InsertNumbered(insert, kRows);
  }

  // How many rows carry a changed r.
  int32_t Changed() {
    int32_t count = 0;
    for (const std::string& row : Rows("t")) count += row.find("|0|") == std::string::npos;
    return count;
  }
};

TEST_F(DmlTransactionTest, TheDefaultIntervalFollowsTheRecordLength) {
  TDataCursor cursor(Folder());
  cursor.SetTableName("t");
  cursor.OpenCursor();
  EXPECT_EQ(cursor.PhysicalRecordSize(), 104);
  EXPECT_EQ(TDmlCommits::DefaultInterval(104), 630);
  EXPECT_EQ(TDmlCommits::DefaultInterval(100), 655);
  EXPECT_EQ(TDmlCommits::DefaultInterval(4), 8192);
  EXPECT_EQ(TDmlCommits::DefaultInterval(65534), 1);
}

TEST_F(DmlTransactionTest, AnErrorLeavesTheRowsOfTheLastIntervalCommit) {
  struct Case {
    std::string Commit;
    int32_t FailingRow;  // 0: none
    int32_t Kept;
    uint16_t Code;
  };
  // The row of k = FailingRow gets r = NULL, which r refuses (KORMEL_REQDERR).
  const std::vector<Case> cases = {
      {"", 1000, 630, KORMEL_REQDERR},
      {"", 1400, 1260, KORMEL_REQDERR},
      {"", 500, 0, KORMEL_REQDERR},
      {"", 0, kRows, 0},
      {" COMMIT INTERVAL 100 FLUSH", 1000, 900, KORMEL_REQDERR},
      {" COMMIT INTERVAL 100", 0, kRows, 0},
      {" COMMIT FLUSH", 1400, 1260, KORMEL_REQDERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Commit + " failing at " + std::to_string(c.FailingRow));
    Run("UPDATE t SET r = 0");
    TQueryStatement& statement = NewStatement();
    statement.PrepareStatement(
        ("UPDATE t SET r = NULLIF(k, " + std::to_string(c.FailingRow) + ")" + c.Commit).c_str(),
        1, 1);
    EXPECT_EQ(Outcome(statement), std::make_pair(c.Kept, c.Code));
    EXPECT_EQ(Changed(), c.Kept);
    EXPECT_FALSE(Folder()->InTransaction);
  }
}

TEST_F(DmlTransactionTest, AnInsertSelectKeepsTheRowsOfTheLastIntervalCommit) {
  Run("CREATE TABLE c (k INTEGER, r INTEGER NOT NULL, pad VARCHAR(63))");
  TQueryStatement& statement = NewStatement();
  statement.PrepareStatement("INSERT INTO c SELECT k, NULLIF(k, 1000), pad FROM t", 1, 1);
  EXPECT_EQ(Outcome(statement), std::make_pair(630, KORMEL_REQDERR));
  EXPECT_EQ(Rows("c").size(), 630u);
  EXPECT_EQ(Rows("c").back(), "630|630|pad");
  Run("DELETE FROM c");
  EXPECT_EQ(Run("INSERT INTO c SELECT * FROM t COMMIT INTERVAL 7"), kRows);
  EXPECT_EQ(Rows("c").size(), static_cast<size_t>(kRows));
}

// Another session's read lock keeps the statement's commit from taking
// the write lock: the statement fails with that error, its rows are gone
// and no transaction is left open, so other writers get in and the
// session's next change is committed for all to see.
TEST_F(DmlTransactionTest, ACommitThatCannotTakeTheWriteLockLeavesNoTransaction) {
  Run("CREATE TABLE c (k INTEGER, r INTEGER NOT NULL, pad VARCHAR(63))");
  const std::vector<std::string> statements = {
      "UPDATE t SET r = k WHERE k <= 5",
      "DELETE FROM t WHERE k > 1490",
      "UPDATE t SET r = k COMMIT INTERVAL 100",
      "INSERT INTO c SELECT * FROM t WHERE k <= 3",
  };
  TDataSession* reader = NewSession();
  {
    TDataCursor held(Folder(reader));
    held.SetTableName("t");
    held.OpenCursor();
    TDataCursor heldCopy(Folder(reader));
    heldCopy.SetTableName("c");
    heldCopy.OpenCursor();
    held.ReadLockTable();
    heldCopy.ReadLockTable();
    for (const std::string& sql : statements) {
      SCOPED_TRACE(sql);
      TQueryStatement& statement = NewStatement();
      statement.PrepareStatement(sql.c_str(), 1, 1);
      EXPECT_EQ(Outcome(statement).second, KORMEL_WRITELOCK);
      EXPECT_FALSE(Folder()->InTransaction);
    }
    held.ReadUnlockTable();
    heldCopy.ReadUnlockTable();
    held.CloseCursor(false);
    heldCopy.CloseCursor(false);
  }
  EXPECT_EQ(Changed(), 0);
  EXPECT_EQ(Rows("t").size(), static_cast<size_t>(kRows));
  EXPECT_TRUE(Rows("c").empty());

  TDataSession* other = NewSession();
  testing::ExecuteText(Folder(other), "UPDATE t SET r = 1 WHERE k = 1");
  EXPECT_EQ(Run("UPDATE t SET r = 2 WHERE k = 2"), 1);
  TDataSession* third = NewSession();
  std::string plan;
  EXPECT_EQ(testing::SortedRowsAndPlan(Folder(third), "SELECT k, r FROM t WHERE r <> 0", plan),
            (std::vector<std::string>{"1|1", "2|2"}));
}

// The statement's own transaction starts before its tables are refreshed,
// so the refresh reads no stamps of its own: what another session
// committed after the preparation must still reach the statement's rows,
// its rows affected and the row count of its plan, in its own transaction
// and in an enclosing one, while this session holds the tables open.
TEST_F(DmlTransactionTest, AChangeSeesWhatOthersCommittedSinceItsPreparation) {
  Run("CREATE TABLE c (k INTEGER, r INTEGER NOT NULL, pad VARCHAR(63))");
  struct TCase {
    const char* Sql;
    const char* Target;
    bool Enclosing;
  };
  const TCase cases[] = {
      {"UPDATE t SET r = r + 1 WHERE r = 7", "t", false},
      {"UPDATE t SET r = r + 1 WHERE r = 7", "t", true},
      {"DELETE FROM t WHERE r = 7", "t", false},
      {"DELETE FROM t WHERE r = 7", "t", true},
      {"INSERT INTO c SELECT * FROM t WHERE r = 7", "c", false},
      {"INSERT INTO c SELECT * FROM t WHERE r = 7", "c", true},
  };
  TDataSession* other = NewSession();
  std::vector<std::unique_ptr<TDataCursor>> held;
  for (const char* name : {"t", "c"}) {
    held.push_back(std::make_unique<TDataCursor>(Folder()));
    held.back()->SetTableName(name);
    held.back()->OpenCursor();
    held.back()->SetToBegin();
    std::vector<uint8_t> record(static_cast<size_t>(held.back()->RecordSize()), 0);
    while (held.back()->GetNextRecord(record.data()) == 0) {
    }
  }
  int32_t round = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Sql) + (c.Enclosing ? ", enclosing" : ", own"));
    ++round;
    TQueryStatement& statement = NewStatement();
    statement.PrepareStatement(c.Sql, 1, 1);
    // Ten old rows and two new ones come to match, one old row goes, and
    // the target grows by one row.
    const std::string low = std::to_string(round * 20);
    const std::string high = std::to_string(round * 20 + 9);
    const std::string k = std::to_string(kRows + round * 2);
    testing::ExecuteText(Folder(other),
                         "UPDATE t SET r = 7 WHERE k BETWEEN " + low + " AND " + high);
    testing::ExecuteText(Folder(other), "INSERT INTO t VALUES (" + k + ", 7, 'new')");
    testing::ExecuteText(Folder(other), "INSERT INTO c VALUES (" + k + ", 1, 'new')");
    testing::ExecuteText(Folder(other), "DELETE FROM t WHERE k = " + low);
    // Counted in the other session: a plain cursor of this one need not
    // see the other's commits yet.
    std::string otherPlan;
    const size_t before =
        testing::SortedRowsAndPlan(Folder(other), std::string("SELECT k FROM ") + c.Target,
                                   otherPlan)
            .size();
    if (c.Enclosing) Run("START TRANSACTION");
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {.GeneratePlan = true}, plan);
    if (c.Enclosing) Run("COMMIT");
    EXPECT_EQ(statement.RowsAffected(), 10);
    EXPECT_NE(plan.find(std::string(c.Target) + " (" + c.Target + ") table opened shared, has " +
                        std::to_string(before) + " rows"),
              std::string::npos)
        << plan;
    EXPECT_FALSE(Folder()->InTransaction);
    // What the statement committed, as another session reads it.
    const std::vector<std::string> sevens = testing::SortedRowsAndPlan(
        Folder(other), "SELECT k FROM t WHERE r = 7", otherPlan);
    const std::vector<std::string> copied = testing::SortedRowsAndPlan(
        Folder(other), "SELECT k FROM c WHERE r = 7", otherPlan);
    const bool insert = c.Target == std::string("c");
    EXPECT_EQ(sevens.size(), insert ? 10u : 0u);
    EXPECT_EQ(copied, insert ? sevens : std::vector<std::string>{});
    testing::ExecuteText(Folder(other), "UPDATE c SET r = 0");
    testing::ExecuteText(Folder(other), "UPDATE t SET r = 0 WHERE r = 7");
  }
  std::string plan;
  EXPECT_EQ(testing::SortedRowsAndPlan(Folder(other), "SELECT k FROM c", plan).size(), 6u + 20u);
  // A session in a transaction holds every table's transaction byte: the
  // change fails on it before reading anything, leaves no transaction, and
  // its next run sees the other session's committed rows.
  TQueryStatement& update = NewStatement();
  update.PrepareStatement("UPDATE t SET r = 9 WHERE r = 8", 1, 1);
  testing::ExecuteText(Folder(other), "START TRANSACTION");
  testing::ExecuteText(Folder(other), "UPDATE t SET r = 8 WHERE k <= 3");
  EXPECT_EQ(Outcome(update).second, KORMEL_TRANSLOCK);
  EXPECT_FALSE(Folder()->InTransaction);
  testing::ExecuteText(Folder(other), "COMMIT");
  EXPECT_EQ(Execute(update), 3 + 20);
  for (auto& cursor : held) cursor->CloseCursor(false);
}

TEST_F(DmlTransactionTest, AnEnclosingTransactionDecides) {
  Run("START TRANSACTION");
  EXPECT_EQ(Run("UPDATE t SET r = k"), kRows);
  Run("ROLLBACK");
  EXPECT_EQ(Changed(), 0);

  // With COMMIT INTERVAL the enclosing transaction is committed at every
  // interval; the error rolls nothing back, the caller's ROLLBACK drops
  // the rows since the last interval.
  Run("START TRANSACTION");
  TQueryStatement& statement = NewStatement();
  statement.PrepareStatement("UPDATE t SET r = NULLIF(k, 1000) COMMIT INTERVAL 300", 1, 1);
  EXPECT_EQ(Outcome(statement), std::make_pair(999, KORMEL_REQDERR));
  EXPECT_TRUE(Folder()->InTransaction);
  EXPECT_EQ(Changed(), 999);
  Run("ROLLBACK");
  EXPECT_EQ(Changed(), 900);
}

TEST_F(DmlTransactionTest, ChangesOverATableManyTimesTheCacheReachEveryRowOnce) {
  // The walks read in physical order through a data cache a fraction of
  // the table's size; every row is changed once, with its own values.
  auto expect_rows = [&](auto value_of, auto kept) {
    std::vector<std::string> expected;
    for (int32_t k = 1; k <= kRows; ++k)
      if (kept(k))
        expected.push_back(std::to_string(k) + "|" + std::to_string(value_of(k)) + "|pad");
    EXPECT_EQ(Rows("t"), expected);
  };
  EXPECT_EQ(Run("UPDATE t SET r = k * 2"), kRows);
  EXPECT_EQ(Run("UPDATE t SET r = r + 1 WHERE k > 100"), kRows - 100);
  auto value = [](int32_t k) { return 2 * k + (k > 100 ? 1 : 0); };
  expect_rows(value, [](int32_t) { return true; });
  int32_t deleted = 0;
  auto dropped = [&](int32_t k) { return value(k) >= 1001 && value(k) <= 2001; };
  for (int32_t k = 1; k <= kRows; ++k) deleted += dropped(k);
  EXPECT_EQ(Run("DELETE FROM t WHERE r BETWEEN 1001 AND 2001"), deleted);
  expect_rows(value, [&](int32_t k) { return !dropped(k); });
}

struct TProgressLog {
  std::vector<uint16_t> Percents;
  uint16_t AbortAt = 1000;

  static bool Callback(intptr_t ClientData, uint16_t PercentDone, bool& Abort) {
    auto& log = *reinterpret_cast<TProgressLog*>(ClientData);
    log.Percents.push_back(PercentDone);
    Abort = PercentDone >= log.AbortAt;
    return true;
  }
};

TEST_F(DmlTransactionTest, AbortRollsBackToTheLastIntervalCommit) {
  session->Progress = 10;
  TProgressLog log;
  log.AbortAt = 50;
  TQueryStatement& update = NewStatement();
  update.SetAbortProgressCallback(reinterpret_cast<intptr_t>(&log), &TProgressLog::Callback);
  update.PrepareStatement("UPDATE t SET r = k", 1, 1);
  EXPECT_EQ(Outcome(update), std::make_pair(630, uint16_t{0}));
  EXPECT_EQ(log.Percents, (std::vector<uint16_t>{10, 20, 30, 40, 50}));
  EXPECT_EQ(Changed(), 630);
  EXPECT_FALSE(Folder()->InTransaction);
  // Executed again, not stopped, the kept statement changes every row as a
  // fresh one does, whatever the stopped execution left.
  update.SetAbortProgressCallback(0, nullptr);
  EXPECT_EQ(Outcome(update), std::make_pair(kRows, uint16_t{0}));
  EXPECT_EQ(Changed(), kRows);
  EXPECT_FALSE(Folder()->InTransaction);

  // Not aborted: every step, and 100 once.
  log = {};
  TQueryStatement& remove = NewStatement();
  remove.SetAbortProgressCallback(reinterpret_cast<intptr_t>(&log), &TProgressLog::Callback);
  remove.PrepareStatement("DELETE FROM t WHERE k > 750", 1, 1);
  EXPECT_EQ(Outcome(remove), std::make_pair(750, uint16_t{0}));
  EXPECT_EQ(log.Percents, (std::vector<uint16_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  EXPECT_EQ(Rows("t").size(), 750u);
}

// Code of the caller's that runs inside the statement (a trigger) finds
// every row it is told of locked for any other holder.
struct TLockProbe {
  TDataCursor* Other = nullptr;
  std::vector<uint16_t> Codes;
  static void Trigger(intptr_t client, uint8_t kind, TDataSession*, TDataDirectory*, TDataCursor*,
                      int32_t record, uint8_t*, const uint8_t*) {
    if (kind != ttBeforeUpdate) return;
    auto& probe = *reinterpret_cast<TLockProbe*>(client);
    const uint16_t code = testing::CodeOf([&] { probe.Other->LockRecord(record); });
    if (code == 0) probe.Other->UnlockRecord(record);
    probe.Other->ReadUnlockTable();
    probe.Codes.push_back(code);
  }
};

TEST_F(DmlTransactionTest, ATriggerSeesItsRowLockedForOthers) {
  TDataCursor other(Folder(NewSession()));
  other.SetTableName("t");
  other.OpenCursor();
  TLockProbe probe{&other};
  GetDataEngine()->SetTriggerCallback(reinterpret_cast<intptr_t>(&probe), &TLockProbe::Trigger);
  const int32_t changed = Run("UPDATE t SET r = 1 WHERE k <= 3");
  GetDataEngine()->SetTriggerCallback(0, nullptr);
  EXPECT_EQ(changed, 3);
  EXPECT_EQ(probe.Codes, std::vector<uint16_t>(3, KORMEL_RECLOCKFAILED));
  other.CloseCursor(false);
}

}  // namespace
}  // namespace kormel
