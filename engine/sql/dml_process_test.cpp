// Data-changing statements beside another process: a row the other process
// changed after it was read is refused with KORMEL_KEYORRECDELETED, and a process killed in
// the middle of a long INSERT ... SELECT leaves a table that verifies (or
// repairs) with every row committed before the kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/testing/error_code.h"
#include "engine/cursor/table_verify.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/md5.h"
#include "engine/sql/testing/dml_fixture.h"
#include "engine/sql/testing/result_rows.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::TChildProcess;

class DmlProcessTest : public testing::DmlFixture {
 protected:
  // Runs the statements in a session of its own that is closed again, so
  // that this process holds no table file before it forks.
  // A last statement with a "?" runs with 1 .. numbered.
  void RunAside(const std::vector<std::string>& statements, int32_t numbered = 0) {
    TDataSession* s = NewSession();
    TDataDirectory* d = Folder(s);
    for (const std::string& sql : statements) {
      TQueryStatement statement(d);
      statement.PrepareStatement(sql.c_str(), 1, 1);
      if (sql.find('?') != std::string::npos)
        InsertNumbered(statement, numbered);
      else
        Execute(statement);
    }
    s->CloseDataDirectory(d, false);
    engine.CloseDataSession(s);
  }

  // Source t of the numbers 1 .. rows in k, and an empty target c of the
  // columns given, its primary key k.
  void MakeSourceAndTarget(int32_t rows, const std::string& targetColumns) {
    RunAside({"CREATE TABLE c (" + targetColumns + ", PRIMARY KEY (k))",
              "CREATE TABLE t (k INTEGER)", "INSERT INTO t VALUES (?)"},
             rows);
  }

  // The statement in the session given (the test's when none), with
  // Callback as its abort-progress callback.
  int32_t RunWithProgress(const std::string& sql, intptr_t ClientData,
                          pAbortProgressCallback Callback, TDataSession* s = nullptr) {
    TQueryStatement statement(Folder(s));
    statement.SetAbortProgressCallback(ClientData, Callback);
    statement.PrepareStatement(sql.c_str(), 1, 1);
    return Execute(statement);
  }

  // Whether every record is refused to the cursor: another holder has it.
  static bool AllRefused(TDataCursor& cursor, std::initializer_list<int32_t> records) {
    for (int32_t record : records)
      if (CodeOf([&] { cursor.LockRecord(record); }) != KORMEL_RECLOCKFAILED) return false;
    return true;
  }
  // Each record locked and given back again; raises when one is held.
  static void LockEachAndFree(TDataCursor& cursor, std::initializer_list<int32_t> records) {
    for (int32_t record : records) {
      cursor.LockRecord(record);
      cursor.UnlockRecord(record);
      cursor.ReadUnlockTable();
    }
  }

  // The table opened through a cursor of a new session.
  std::unique_ptr<TDataCursor> OpenAside(const std::string& name) {
    auto cursor = std::make_unique<TDataCursor>(Folder(NewSession()));
    cursor->SetTableName(name);
    cursor->OpenCursor();
    return cursor;
  }

  // A progress callback's client data: once the statement reports at least
  // Percent, the child is asked to act ('m') and awaited ('d').
  struct THandOver {
    TChildProcess* Child;
    uint16_t Percent = 0;
    bool Asked = false;
  };
  static bool HandOverOnce(intptr_t ClientData, uint16_t Percent, bool&) {
    auto& h = *reinterpret_cast<THandOver*>(ClientData);
    if (h.Asked || Percent < h.Percent) return true;
    h.Asked = true;
    return h.Child->ToChild('m') && h.Child->FromChild('d');
  }

  // Verify; on a finding (or a table that does not open) repair, then the
  // table must verify.
  void VerifyOrRepair(const std::string& name) {
    auto run = [&](bool verifyOnly) {
      TDataCursor cursor(Folder());
      cursor.SetTableName(name);
      cursor.SetExclusive(true);
      bool result = false;
      const uint16_t code =
          CodeOf([&] { result = RepairTable(cursor, {.VerifyOnly = verifyOnly}); });
      return code == 0 && result;
    };
    if (run(true)) return;
    run(false);
    EXPECT_TRUE(run(true)) << "not sound after repair";
  }
};

TEST_F(DmlProcessTest, ARowChangedByAnotherProcessAfterItWasReadIsRefused) {
  RunAside({"CREATE TABLE t (k INTEGER, q INTEGER)", "CREATE TABLE o (k INTEGER)",
            "INSERT INTO t VALUES (1, 0)", "INSERT INTO t VALUES (2, 0)",
            "INSERT INTO t VALUES (3, 0)", "INSERT INTO t VALUES (4, 0)"});
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    if (!c.FromParent('m')) return 1;
    // A transaction of its own could not start beside the parent's: the
    // row is changed through a cursor.
    std::unique_ptr<TDataCursor> aside = OpenAside("t");
    TDataCursor& cursor = *aside;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
    cursor.SetToBegin();
    if (cursor.GetNextRecord(record.data()) != 0 ||
        cursor.GetCurrentRecord(record.data(), /*LockIt=*/true) != 0)
      return 2;
    uint8_t value[4];
    PutLE32(value, 99);
    cursor.PutField(2, record.data(), value, false, false);
    cursor.ModifyRecord(record.data(), {.UnlockIt = true, .RefreshFilter = true});
    cursor.CloseCursor(false);
    return c.ToParent('d') ? 0 : 3;
  });
  // The enclosing transaction leaves t out, so the statement starts none
  // of its own that would keep the other process from t.
  Run("START TRANSACTION WITH o");
  // At the first report the first row is changed.
  THandOver handOver{&child};
  EXPECT_EQ(CodeOf([&] {
              RunWithProgress("UPDATE t SET q = q + 1", reinterpret_cast<intptr_t>(&handOver),
                              HandOverOnce);
            }),
            KORMEL_KEYORRECDELETED);
  EXPECT_TRUE(handOver.Asked);
  EXPECT_EQ(child.Wait(), 0);
  Run("ROLLBACK");
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|99", "2|0", "3|0", "4|0"}));
}

// An UPDATE whose hashes are worked in groups leaves every record with the
// hash of its bytes for another process and for a session with a cache of
// its own; a record the other process changes afterwards is refused to an
// edit begun on it before (KORMEL_KEYORRECDELETED), and the next UPDATE starts from it.
TEST_F(DmlProcessTest, AnotherProcessFindsTheHashesOfAnUpdateAndItsChangeIsDetected) {
  RunAside({"CREATE TABLE t (k INTEGER, q INTEGER, pad VARCHAR(60))",
            "INSERT INTO t VALUES (?, 0, 'pad')"},
           100);
  // The q of every record, and whether each carries the hash of its bytes.
  auto readAll = [](TDataCursor& cursor, std::vector<int32_t>& q) {
    const size_t length = static_cast<size_t>(cursor.PhysicalRecordSize());
    const uint16_t offset = cursor.GetFieldDefinitionByPos(2)->Offset;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
    bool hashed = true;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      q.push_back(static_cast<int32_t>(GetLE32(record.data() + offset + 1)));
      hashed &= SameMD5Digest(
          GetRecordHash(record.data()),
          MD5DigestOfBuffer(record.data() + kRecordHeaderSize, length - kRecordHeaderSize));
    }
    return hashed;
  };
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    if (!c.FromParent('m')) return 1;
    std::unique_ptr<TDataCursor> aside = OpenAside("t");
    TDataCursor& cursor = *aside;
    std::vector<int32_t> q;
    if (!readAll(cursor, q)) return 2;
    if (q != std::vector<int32_t>(100, 5)) return 3;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
    cursor.SetToBegin();
    if (cursor.GetNextRecord(record.data()) != 0 ||
        cursor.GetCurrentRecord(record.data(), /*LockIt=*/true) != 0)
      return 4;
    uint8_t value[4];
    PutLE32(value, 99);
    cursor.PutField(2, record.data(), value, false, false);
    cursor.ModifyRecord(record.data(), {.UnlockIt = true, .RefreshFilter = true});
    cursor.CloseCursor(false);
    return c.ToParent('d') ? 0 : 5;
  });
  // Interval commits inside and at the end of groups of eight.
  EXPECT_EQ(Run("UPDATE t SET q = q + 5, pad = 'grouped' COMMIT INTERVAL 7"), 100);
  std::unique_ptr<TDataCursor> own = OpenAside("t");
  std::vector<int32_t> q;
  EXPECT_TRUE(readAll(*own, q));
  EXPECT_EQ(q, std::vector<int32_t>(100, 5));
  own->CloseCursor(false);

  TDataCursor cursor(Folder());
  cursor.SetTableName("t");
  cursor.OpenCursor();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  ASSERT_TRUE(child.ToChild('m'));
  EXPECT_TRUE(child.FromChild('d'));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(CodeOf([&] { cursor.GetCurrentRecord(record.data(), /*LockIt=*/true); }),
            KORMEL_KEYORRECDELETED);
  cursor.CancelRecord();
  cursor.CloseCursor(false);

  EXPECT_EQ(Run("UPDATE t SET q = q + 1 COMMIT INTERVAL 9"), 100);
  q.clear();
  cursor.OpenCursor();
  EXPECT_TRUE(readAll(cursor, q));
  cursor.CloseCursor(false);
  std::vector<int32_t> expected(100, 6);
  expected[0] = 100;
  EXPECT_EQ(q, expected);
  TDataCursor verify(Folder());
  verify.SetTableName("t");
  verify.SetExclusive(true);
  EXPECT_TRUE(RepairTable(verify, {.VerifyOnly = true}));
}

// The rows an UPDATE changed stay locked for another process until the
// statement's own transaction ends, also across its interval commits; a
// row not reached yet stays free. Progress is reported before each row.
TEST_F(DmlProcessTest, ChangedRowsStayLockedForAnotherProcessUntilTheEnd) {
  struct Case {
    const char* table;
    const char* commit;
    uint16_t percent;
    std::initializer_list<int32_t> changed, free;
  } cases[] = {
      // At 40 percent three rows are changed.
      {"t", "", 40, {1, 2, 3}, {10}},
      // At 60 percent five: four committed, one changed since.
      {"c", " COMMIT INTERVAL 4", 60, {1, 4, 5}, {6, 10}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.table);
    const std::string table = k.table;
    RunAside({"CREATE TABLE " + table + " (k INTEGER, q INTEGER)",
              "INSERT INTO " + table + " VALUES (?, 0)"},
             10);
    TChildProcess child;
    child.Run([&](TChildProcess& c) {
      if (!c.FromParent('m')) return 1;
      std::unique_ptr<TDataCursor> aside = OpenAside(table);
      TDataCursor& cursor = *aside;
      if (!AllRefused(cursor, k.changed)) return 2;
      LockEachAndFree(cursor, k.free);
      if (!c.ToParent('d') || !c.FromParent('e')) return 3;
      LockEachAndFree(cursor, {1, 2, 3, 4, 5, 6, 10});
      cursor.CloseCursor(false);
      return 0;
    });
    THandOver handOver{&child, k.percent};
    EXPECT_EQ(CodeOf([&] {
                RunWithProgress("UPDATE " + table + " SET q = q + 1" + k.commit,
                                reinterpret_cast<intptr_t>(&handOver), HandOverOnce);
              }),
              0);
    EXPECT_TRUE(handOver.Asked);
    ASSERT_TRUE(child.ToChild('e'));
    EXPECT_EQ(child.Wait(), 0);
    std::vector<std::string> updated;
    for (int32_t n = 1; n <= 10; ++n) updated.push_back(std::to_string(n) + "|1");
    EXPECT_EQ(Rows(table), updated);
  }
}

// A row another process holds locked stops the UPDATE that reaches it
// (KORMEL_RECLOCKFAILED): the rows of the last interval commit stay changed, the others
// keep their values, and after the statement every row is free again.
TEST_F(DmlProcessTest, ARowLockedByAnotherProcessStopsTheUpdateAtTheLastCommit) {
  RunAside({"CREATE TABLE t (k INTEGER, q INTEGER)", "INSERT INTO t VALUES (?, 0)"}, 10);
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    std::unique_ptr<TDataCursor> aside = OpenAside("t");
    TDataCursor& cursor = *aside;
    cursor.LockRecord(7);
    cursor.ReadUnlockTable();
    if (!c.ToParent('d') || !c.FromParent('e')) return 1;
    cursor.UnlockRecord(7);
    LockEachAndFree(cursor, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    cursor.CloseCursor(false);
    return 0;
  });
  ASSERT_TRUE(child.FromChild('d'));
  EXPECT_EQ(CodeOf([&] { Run("UPDATE t SET q = q + 1 COMMIT INTERVAL 3"); }),
            KORMEL_RECLOCKFAILED);
  ASSERT_TRUE(child.ToChild('e'));
  EXPECT_EQ(child.Wait(), 0);
  std::vector<std::string> expected;
  for (int32_t k = 1; k <= 10; ++k) expected.push_back(std::to_string(k) + (k <= 6 ? "|1" : "|0"));
  EXPECT_EQ(Rows("t"), expected);
}

// A prepared SELECT, live or canned, keeps no lock between its runs, and
// its next run sees what another process changed meanwhile: the changed
// row's new value and the row added.
TEST_F(DmlProcessTest, APreparedSelectSeesAnotherProcessesChangesAtItsNextRun) {
  RunAside({"CREATE TABLE t (k INTEGER, q INTEGER)", "CREATE INDEX ByK ON t (k)",
            "INSERT INTO t VALUES (1, 0)", "INSERT INTO t VALUES (2, 0)",
            "INSERT INTO t VALUES (3, 0)"});
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    if (!c.FromParent('m')) return 1;
    RunAside({"UPDATE t SET q = 99 WHERE k = 2", "INSERT INTO t VALUES (2, 5)"});
    return c.ToParent('d') ? 0 : 2;
  });
  const char* const sql = "SELECT k, q FROM t WHERE k = ? AND q >= 0";
  TQueryStatement live(Folder()), canned(Folder());
  live.SetWantLiveResult(true);
  live.PrepareStatement(sql, 1, 1);
  canned.PrepareStatement(sql, 1, 1);
  ASSERT_TRUE(live.IsLiveResult());
  ASSERT_FALSE(canned.IsLiveResult());
  for (TQueryStatement* statement : {&live, &canned})
    EXPECT_EQ(testing::ResultRowsWith(*statement, 2), (std::vector<std::string>{"2|0"}));
  ASSERT_TRUE(child.ToChild('m'));
  EXPECT_TRUE(child.FromChild('d'));
  EXPECT_EQ(child.Wait(), 0);
  for (TQueryStatement* statement : {&live, &canned}) {
    EXPECT_EQ(testing::ResultRowsWith(*statement, 2), (std::vector<std::string>{"2|99", "2|5"}));
    EXPECT_EQ(testing::ResultRowsWith(*statement, 3), (std::vector<std::string>{"3|0"}));
  }
}

// Statements prepared afresh each time open and close the table anew:
// after another process's committed change each sees the new rows, and after
// the table's files are replaced under the same names (another table's moved
// over them while nobody holds them) the next sees the rows of those files.
TEST_F(DmlProcessTest, EachFreshStatementSeesTheLastCommitAndFilesReplacedUnderItsName) {
  RunAside({"CREATE TABLE t (k INTEGER, q INTEGER)", "CREATE INDEX ByK ON t (k)",
            "INSERT INTO t VALUES (1, 0)", "INSERT INTO t VALUES (2, 0)",
            "CREATE TABLE u (k INTEGER, q INTEGER)", "CREATE INDEX ByK ON u (k)",
            "INSERT INTO u VALUES (7, 70)", "INSERT INTO u VALUES (8, 80)"});
  struct Round {
    const char* change;
    std::vector<std::string> rows;
  };
  const std::vector<Round> rounds = {
      {"UPDATE t SET q = 5 WHERE k = 2", {"1|0", "2|5"}},
      {"INSERT INTO t VALUES (3, 9)", {"1|0", "2|5", "3|9"}},
      {"DELETE FROM t WHERE k = 1", {"2|5", "3|9"}},
      {"UPDATE t SET k = 4 WHERE q = 9", {"2|5", "4|9"}},
  };
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    for (const Round& round : rounds) {
      if (!c.FromParent('m')) return 1;
      RunAside({round.change});
      if (!c.ToParent('d')) return 2;
    }
    return 0;
  });
  const char* const sql = "SELECT k, q FROM t WHERE k > ? ORDER BY k";
  auto fresh = [&] {
    TQueryStatement statement(Folder());
    statement.PrepareStatement(sql, 1, 1);
    return testing::ResultRowsWith(statement, 0);
  };
  EXPECT_EQ(fresh(), (std::vector<std::string>{"1|0", "2|0"}));
  for (const Round& round : rounds) {
    ASSERT_TRUE(child.ToChild('m'));
    ASSERT_TRUE(child.FromChild('d'));
    EXPECT_EQ(fresh(), round.rows) << round.change;
  }
  EXPECT_EQ(child.Wait(), 0);
  for (const char* extension : {".dat", ".idx", ".jnl"}) {
    const std::string from = folder.File(std::string("u") + extension);
    const std::string to = folder.File(std::string("t") + extension);
    if (access(from.c_str(), F_OK) == 0)
      ASSERT_EQ(rename(from.c_str(), to.c_str()), 0) << extension;
    else
      unlink(to.c_str());
  }
  EXPECT_EQ(fresh(), (std::vector<std::string>{"7|70", "8|80"}));
}

// The same through a key of two columns answering both equalities: rows
// the other process changes, adds, deletes and moves into the pair are
// seen at the next run, live and canned, whichever way round the WHERE
// names the two columns.
TEST_F(DmlProcessTest, APreparedPairSelectSeesAnotherProcessesChangesAtItsNextRun) {
  RunAside({"CREATE TABLE t (k INTEGER, l INTEGER, q INTEGER)", "CREATE INDEX ByKL ON t (k, l)",
            "INSERT INTO t VALUES (1, 1, 0)", "INSERT INTO t VALUES (2, 1, 0)",
            "INSERT INTO t VALUES (2, 2, 0)", "INSERT INTO t VALUES (3, 1, 0)",
            "INSERT INTO t VALUES (3, 2, 0)"});
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    if (!c.FromParent('m')) return 1;
    RunAside({"UPDATE t SET q = 99 WHERE k = 2 AND l = 1", "INSERT INTO t VALUES (2, 1, 5)",
              "DELETE FROM t WHERE k = 3 AND l = 1", "UPDATE t SET l = 1, q = 7 WHERE k = 3"});
    return c.ToParent('d') ? 0 : 2;
  });
  std::vector<std::unique_ptr<TQueryStatement>> statements;
  for (const char* sql : {"SELECT k, l, q FROM t WHERE k = ? AND l = 1",
                          "SELECT k, l, q FROM t WHERE l = 1 AND k = ?"}) {
    for (const bool live : {true, false}) {
      statements.push_back(std::make_unique<TQueryStatement>(Folder()));
      statements.back()->SetWantLiveResult(live);
      statements.back()->PrepareStatement(sql, 1, 1);
      ASSERT_EQ(statements.back()->IsLiveResult(), live);
    }
  }
  for (auto& statement : statements) {
    EXPECT_EQ(testing::ResultRowsWith(*statement, 2), (std::vector<std::string>{"2|1|0"}));
    EXPECT_EQ(testing::ResultRowsWith(*statement, 3), (std::vector<std::string>{"3|1|0"}));
  }
  ASSERT_TRUE(child.ToChild('m'));
  EXPECT_TRUE(child.FromChild('d'));
  EXPECT_EQ(child.Wait(), 0);
  for (auto& statement : statements) {
    EXPECT_EQ(testing::ResultRowsWith(*statement, 2),
              (std::vector<std::string>{"2|1|99", "2|1|5"}));
    EXPECT_EQ(testing::ResultRowsWith(*statement, 3), (std::vector<std::string>{"3|1|7"}));
    EXPECT_EQ(testing::ResultRowsWith(*statement, 4), (std::vector<std::string>{}));
  }
}

// Prepared data changes kept across executions against the same
// statements prepared afresh for every execution, each on a table of its
// own: between two executions another cursor of this process and another
// process change both tables alike. Both tables must end alike, execution
// by execution, and every statement must affect as many rows on both.
TEST_F(DmlProcessTest, PreparedChangesKeptOpenMatchFreshOnesWhileOthersChangeTheRows) {
  constexpr int kRounds = 6;
  const std::vector<std::string> tables = {"kept", "fresh"};
  std::vector<std::string> setup = {"CREATE TABLE src (k INTEGER, q INTEGER)"};
  for (const std::string& t : tables) {
    setup.push_back("CREATE TABLE " + t + " (k INTEGER, q INTEGER)");
    setup.push_back("CREATE INDEX " + t + "ByK ON " + t + " (k)");
    for (int k = 1; k <= 8; ++k)
      setup.push_back("INSERT INTO " + t + " VALUES (" + std::to_string(k) + ", 0)");
  }
  RunAside(setup);
  // The other process's change of a round, to both tables.
  auto othersChange = [&](int round) {
    std::vector<std::string> change;
    const std::string r = std::to_string(round);
    for (const std::string& t : tables) {
      change.push_back("UPDATE " + t + " SET q = q + 100 WHERE k = " + r);
      change.push_back("INSERT INTO " + t + " VALUES (" + std::to_string(20 + round) + ", " +
                       r + ")");
      change.push_back("DELETE FROM " + t + " WHERE k = " + std::to_string(9 - round));
    }
    change.push_back("INSERT INTO src VALUES (" + std::to_string(40 + round) + ", " + r + ")");
    return change;
  };
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    for (int round = 1; round <= kRounds; ++round) {
      if (!c.FromParent('m')) return 1;
      RunAside(othersChange(round));
      if (!c.ToParent('d')) return 2;
    }
    return 0;
  });
  // Read through a statement, whose execution sees what other processes
  // committed (a plain cursor on a table this process holds open would
  // not, without strict change detection).
  auto rowsOf = [&](const std::string& t) {
    TQueryStatement select(Folder());
    const std::string sql = "SELECT k, q FROM " + t + " ORDER BY k, q";
    select.PrepareStatement(sql.c_str(), 1, 1);
    Execute(select);
    return testing::ResultRows(*select.DataQuery());
  };
  auto texts = [](const std::string& t) {
    return std::vector<std::string>{"UPDATE " + t + " SET q = q * 2 + 1 WHERE k >= 3 AND q < 500",
                                    "INSERT INTO " + t + " SELECT k, q FROM src WHERE q > 0",
                                    "DELETE FROM " + t + " WHERE q > 400",
                                    "INSERT INTO " + t + " VALUES (7, 7)"};
  };
  std::vector<std::unique_ptr<TQueryStatement>> kept;
  for (const std::string& sql : texts("kept")) {
    kept.push_back(std::make_unique<TQueryStatement>(Folder()));
    kept.back()->PrepareStatement(sql.c_str(), 1, 1);
  }
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (size_t n = 0; n < kept.size(); ++n) {
      const int32_t keptRows = Execute(*kept[n]);
      EXPECT_EQ(keptRows, Run(texts("fresh")[n])) << texts("fresh")[n];
    }
    // This process's own change through a cursor of the same folder.
    Run("UPDATE kept SET q = q + 1 WHERE k = " + std::to_string(round + 1));
    Run("UPDATE fresh SET q = q + 1 WHERE k = " + std::to_string(round + 1));
    ASSERT_TRUE(child.ToChild('m'));
    ASSERT_TRUE(child.FromChild('d'));
    EXPECT_EQ(rowsOf("kept"), rowsOf("fresh"));
  }
  EXPECT_EQ(child.Wait(), 0);
  for (size_t n = 0; n < kept.size(); ++n)
    EXPECT_EQ(Execute(*kept[n]), Run(texts("fresh")[n])) << texts("fresh")[n];
  EXPECT_EQ(rowsOf("kept"), rowsOf("fresh"));
}

// Another process reading the target while an INSERT ... SELECT runs finds
// exactly the rows of the interval commits made so far, each whole, and all
// of them at the end; an interval's records fill more than one write.
TEST_F(DmlProcessTest, AnotherProcessSeesEachCommittedIntervalOfAnInsertSelect) {
  constexpr int32_t kRowCount = 1800;
  constexpr int32_t kInterval = 600;
  MakeSourceAndTarget(kRowCount, "k INTEGER, r INTEGER, pad VARCHAR(512)");
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    std::vector<int32_t> counts;
    while (c.FromParent('m')) {
      std::unique_ptr<TDataCursor> aside = OpenAside("c");
      TDataCursor& cursor = *aside;
      std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
      int32_t n = 0;
      bool whole = true;
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record.data()) == 0) {
        ++n;
        whole &= testing::FieldText(cursor, record.data(), 1) == std::to_string(n) &&
                 testing::FieldText(cursor, record.data(), 2) == std::to_string(2 * n) &&
                 testing::FieldText(cursor, record.data(), 3) == "x";
      }
      cursor.CloseCursor(false);
      const bool fits = whole && n % kInterval == 0 && (counts.empty() || n >= counts.back());
      counts.push_back(n);
      if (!c.ToParent(fits ? 'd' : 'x')) return 1;
    }
    // 10 and the intervals seen between none and all.
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return 10 + static_cast<int>(std::count_if(counts.begin(), counts.end(), [](int32_t n) {
             return n > 0 && n < kRowCount;
           }));
  });
  // Asked at every tenth percent of the rows read.
  struct TAsk {
    TChildProcess* Child;
    uint16_t Next = 0;
    int Refused = 0;
  } ask{&child};
  const auto check = [](intptr_t ClientData, uint16_t Percent, bool&) {
    auto& a = *reinterpret_cast<TAsk*>(ClientData);
    if (Percent < a.Next) return true;
    a.Next = static_cast<uint16_t>(Percent / 10 * 10 + 10);
    if (!a.Child->ToChild('m') || !a.Child->FromChild('d')) ++a.Refused;
    return true;
  };
  EXPECT_EQ(RunWithProgress("INSERT INTO c SELECT k, k * 2, 'x' FROM t COMMIT INTERVAL " +
                                std::to_string(kInterval),
                            reinterpret_cast<intptr_t>(&ask), check),
            kRowCount);
  EXPECT_EQ(ask.Refused, 0);
  ASSERT_TRUE(child.ToChild('m'));
  EXPECT_TRUE(child.FromChild('d'));
  ASSERT_TRUE(child.ToChild('e'));
  EXPECT_EQ(child.Wait(), 10 + kRowCount / kInterval - 1);
  EXPECT_EQ(Rows("c").size(), static_cast<size_t>(kRowCount));
}

// A unique key added by another cursor, or by another process, above every
// key a cursor put in itself is refused to that cursor: the keys it put in
// one after the other do not stand for the index once it changed elsewhere.
TEST_F(DmlProcessTest, AKeyAddedElsewhereAboveTheLastKeyPutInIsRefused) {
  RunAside({"CREATE TABLE c (k INTEGER, PRIMARY KEY (k))"});
  const auto append = [](TDataCursor& cursor, int32_t k) {
    std::vector<uint8_t> image(static_cast<size_t>(cursor.RecordSize()), 0);
    uint8_t value[4];
    PutLE32(value, static_cast<uint32_t>(k));
    cursor.PutField(1, image.data(), value, false, false);
    cursor.AppendRecord(image.data(), {.RefreshFilter = true, .SetRecordHash = true});
  };
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    if (!c.FromParent('m')) return 1;
    std::unique_ptr<TDataCursor> aside = OpenAside("c");
    append(*aside, 10);
    aside->CloseCursor(false);
    return c.ToParent('d') ? 0 : 2;
  });
  std::unique_ptr<TDataCursor> own = OpenAside("c");
  for (int32_t k = 1; k <= 3; ++k) append(*own, k);
  std::unique_ptr<TDataCursor> other = OpenAside("c");
  append(*other, 4);
  other->CloseCursor(false);
  EXPECT_EQ(CodeOf([&] { append(*own, 4); }), KORMEL_KEYVIOL);
  append(*own, 5);
  ASSERT_TRUE(child.ToChild('m'));
  EXPECT_TRUE(child.FromChild('d'));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(CodeOf([&] { append(*own, 10); }), KORMEL_KEYVIOL);
  append(*own, 11);
  own->CloseCursor(false);
  EXPECT_EQ(Rows("c"), (std::vector<std::string>{"1", "2", "3", "4", "5", "10", "11"}));
}

TEST_F(DmlProcessTest, AKilledStatementLeavesEveryCommittedRow) {
  constexpr int32_t kRowCount = 3000;
  constexpr int32_t kInterval = 100;
  MakeSourceAndTarget(kRowCount, "k INTEGER, r INTEGER");
  // The child reports the percentage of rows read; at 30 percent the
  // parent kills it, wherever it then is. Once done it waits to be killed.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int code = 99;
    try {
      auto report = [](intptr_t ClientData, uint16_t Percent, bool&) {
        const char c = static_cast<char>(Percent);
        return write(static_cast<int>(ClientData), &c, 1) == 1;
      };
      RunWithProgress("INSERT INTO c SELECT k, k * 2 FROM t COMMIT INTERVAL " +
                          std::to_string(kInterval) + " FLUSH",
                      fds[1], report, NewSession());
      const char done = 101;
      if (write(fds[1], &done, 1) == 1) pause();
      code = 0;
    } catch (...) {
    }
    _exit(code);
  }
  close(fds[1]);
  char percent = 0;
  while (percent < 30 && read(fds[0], &percent, 1) == 1) {
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
  ASSERT_GE(percent, 30) << "the statement did not get under way";
  EXPECT_TRUE(WIFSIGNALED(status));
  // At 30 percent at least 899 rows had gone in: 800 were committed.
  const int32_t committed = (kRowCount * 30 / 100 - 1) / kInterval * kInterval;

  VerifyOrRepair("c");
  const std::vector<std::string> rows = Rows("c");
  EXPECT_GE(static_cast<int32_t>(rows.size()), committed);
  // The copies of the first rows in key order, each whole and once.
  for (size_t n = 0; n < rows.size(); ++n)
    ASSERT_EQ(rows[n], std::to_string(n + 1) + "|" + std::to_string(2 * (n + 1)));
}

}  // namespace
}  // namespace kormel
