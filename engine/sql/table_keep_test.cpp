// A table closed by its last statement keeps its files and caches for the
// next statement of the folder object. What is kept must never be used once
// the table on disk is another: another process changes, restructures,
// replaces or holds it exclusively between two statements, or dies in the
// middle of a flush; this process drops, renames, alters or empties it. Each
// statement's rows are compared with the answer of a folder object that
// keeps nothing, and with the rows expected.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "classlib/date_time.h"
#include "engine/core/data_directory.h"
#include "engine/core/file_faults.h"
#include "engine/core/testing/error_code.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/sql/testing/dml_fixture.h"
#include "engine/sql/testing/result_rows.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::TChildProcess;

class KeptTableTest : public testing::DmlFixture {
 protected:
  // Statements in a session of its own, closed again (with whatever its
  // folder object kept) before the test goes on.
  void RunApart(const std::vector<std::string>& statements) {
    TDataSession* s = NewSession();
    TDataDirectory* d = Folder(s);
    for (const std::string& sql : statements) {
      TQueryStatement statement(d);
      statement.PrepareStatement(sql.c_str(), 1, 1);
      Execute(statement);
    }
    s->CloseDataDirectory(d, false);
    engine.CloseDataSession(s);
  }

  // A one-shot SELECT in the folder object given.
  static std::vector<std::string> Select(TDataDirectory* d, const std::string& sql) {
    TQueryStatement statement(d);
    statement.PrepareStatement(sql.c_str(), 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
    return testing::ResultRows(*statement.DataQuery());
  }

  // The folder object of a second session that keeps nothing: what a
  // statement answers there is what it answers without keeping.
  TDataDirectory* Unkept() {
    if (unkept_ == nullptr) {
      unkept_ = Folder(NewSession());
      unkept_->KeepClosedTables = false;
    }
    return unkept_;
  }

  // The rows of sql from the test's folder, which must equal both the
  // unkept folder's and the rows expected.
  void ExpectRows(const std::string& sql, const std::vector<std::string>& rows,
                  const std::string& trace) {
    EXPECT_EQ(Select(Folder(), sql), rows) << trace;
    EXPECT_EQ(Select(Unkept(), sql), rows) << trace << " (kept nothing)";
  }

  // The first four bytes of a file (zeros for a cleared journal).
  std::string Head(const std::string& name) {
    std::string bytes(4, '\0');
    const int fd = open(folder.File(name).c_str(), O_RDONLY);
    if (fd < 0) return "missing";
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
    close(fd);
    return got == 4 ? bytes : "short";
  }

 private:
  TDataDirectory* unkept_ = nullptr;
};

// Another process between two statements: a change (the stamp moves), an
// exclusive restructure, an exclusive emptying and refilling, and its files
// replaced by those of a twin table made by the same statements with other
// values (same stamps and counts: only the files' identity tells). While
// the other process holds the table exclusively, a statement fails as it
// fails without keeping.
TEST_F(KeptTableTest, AnotherProcesssChangesBetweenTwoStatementsAreSeen) {
  const std::vector<std::string> make = {"CREATE TABLE t (k INTEGER, q INTEGER)",
                                         "CREATE INDEX ByK ON t (k)",
                                         "INSERT INTO t VALUES (1, 10)",
                                         "INSERT INTO t VALUES (2, 20)"};
  RunApart(make);
  RunApart({"CREATE TABLE u (k INTEGER, q INTEGER)", "CREATE INDEX ByK ON u (k)",
            "INSERT INTO u VALUES (7, 70)", "INSERT INTO u VALUES (8, 80)"});
  struct Round {
    std::vector<std::string> change;  // empty: swap in u's files
    std::vector<std::string> rows;
  };
  const std::vector<Round> rounds = {
      {{"UPDATE t SET q = 5 WHERE k = 2"}, {"1|10", "2|5"}},
      {{"ALTER TABLE t ADD c INTEGER"}, {"1|10|NULL", "2|5|NULL"}},
      {{"EMPTY TABLE t", "INSERT INTO t VALUES (3, 30, 3)"}, {"3|30|3"}},
      {{"ALTER TABLE t DROP c"}, {"3|30"}},
      {{}, {"7|70", "8|80"}},
  };
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    for (const Round& round : rounds) {
      if (!c.FromParent('m')) return 1;
      if (round.change.empty()) {
        for (const char* extension : {".dat", ".idx", ".jnl"}) {
          const std::string from = folder.File(std::string("u") + extension);
          const std::string to = folder.File(std::string("t") + extension);
          if (access(from.c_str(), F_OK) == 0 ? rename(from.c_str(), to.c_str()) != 0
                                              : unlink(to.c_str()) != 0 && errno != ENOENT)
            return 3;
        }
      } else {
        RunApart(round.change);
      }
      if (!c.ToParent('d')) return 2;
    }
    // Held exclusively until the parent has tried.
    if (!c.FromParent('x')) return 4;
    TDataCursor held(Folder(NewSession()));
    held.SetTableName("t");
    held.SetExclusive(true);
    held.OpenCursor();
    if (!c.ToParent('h') || !c.FromParent('r')) return 5;
    held.CloseCursor(true);
    return c.ToParent('f') ? 0 : 6;
  });
  ExpectRows("SELECT * FROM t", {"1|10", "2|20"}, "before");
  ASSERT_EQ(Folder()->KeptTableCount(), 1u);
  for (const Round& round : rounds) {
    const std::string trace = round.change.empty() ? "replaced" : round.change.front();
    ASSERT_TRUE(child.ToChild('m'));
    ASSERT_TRUE(child.FromChild('d'));
    ExpectRows("SELECT * FROM t", round.rows, trace);
    EXPECT_EQ(Folder()->KeptTableCount(), 1u) << trace;
  }
  ASSERT_TRUE(child.ToChild('x'));
  ASSERT_TRUE(child.FromChild('h'));
  const uint16_t refused = CodeOf([&] { Select(Folder(), "SELECT * FROM t"); });
  EXPECT_NE(refused, 0);
  EXPECT_EQ(refused, CodeOf([&] { Select(Unkept(), "SELECT * FROM t"); }));
  ASSERT_TRUE(child.ToChild('r'));
  ASSERT_TRUE(child.FromChild('f'));
  EXPECT_EQ(child.Wait(), 0);
  ExpectRows("SELECT * FROM t", {"7|70", "8|80"}, "after the exclusive hold");
}

// A process killed in the middle of a flush leaves a journal that counts
// and table files as they were: the stamps the kept table compares did not
// move, so only the open's journal check finds it, and rolls it back.
TEST_F(KeptTableTest, APendingJournalOfAKilledProcessIsRolledBackAtTheNextStatement) {
  RunApart({"CREATE TABLE t (k INTEGER, q INTEGER)", "INSERT INTO t VALUES (1, 10)",
            "INSERT INTO t VALUES (2, 20)"});
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    if (!c.FromParent('m')) return 1;
    // Every write of the data file fails from the first on: the journal
    // is written, the table is not, as when the process dies right there.
    TFileFault fault;
    fault.FileName = "t.dat";
    fault.Operations = FileOperationBit(TFileOperation::Write);
    fault.FailAt = 1;
    fault.Sticky = true;
    ArmFileFault(fault);
    TQueryStatement statement(Folder(NewSession()));
    statement.PrepareStatement("UPDATE t SET q = 99 WHERE k = 1", 1, 1);
    const uint16_t code = CodeOf([&] { Execute(statement); });
    return c.ToParent(code != 0 ? 'd' : 'n') ? 0 : 2;
  });
  ExpectRows("SELECT * FROM t", {"1|10", "2|20"}, "before");
  ASSERT_EQ(Folder()->KeptTableCount(), 1u);
  ASSERT_TRUE(child.ToChild('m'));
  ASSERT_TRUE(child.FromChild('d'));
  EXPECT_EQ(child.Wait(), 0);
  ASSERT_EQ(Head("t.jnl"), "KJNL");
  EXPECT_EQ(Select(Folder(), "SELECT * FROM t"), (std::vector<std::string>{"1|10", "2|20"}));
  EXPECT_EQ(Head("t.jnl"), std::string(4, '\0'));
}

// Nothing changed since the table was kept: the next statement checks the
// data header alone (every write of the index file moves its stamp) and
// reads nothing of the index file, whose header and pages stay as kept.
TEST_F(KeptTableTest, AnUnchangedKeptTableIsResumedWithoutReadingItsIndexFile) {
  RunApart({"CREATE TABLE t (k INTEGER, q INTEGER, PRIMARY KEY (k))",
            "INSERT INTO t VALUES (1, 10)", "INSERT INTO t VALUES (2, 20)"});
  ExpectRows("SELECT q FROM t WHERE k = 2", {"20"}, "first");
  ASSERT_EQ(Folder()->KeptTableCount(), 1u);
  TFileFault count;
  count.FileName = "t.idx";
  count.Operations = FileOperationBit(TFileOperation::Read);
  ArmFileFault(count);
  EXPECT_EQ(Select(Folder(), "SELECT q FROM t WHERE k = 2"), (std::vector<std::string>{"20"}));
  EXPECT_EQ(FileFaultCount(), 0);
  DisarmFileFault();
}

// This process's own structure changes through the folder object that
// keeps the table: each drops what is kept before it touches the files.
TEST_F(KeptTableTest, ThisProcesssDropRenameAlterAndEmptyAreSeen) {
  RunApart({"CREATE TABLE t (k INTEGER, q INTEGER)", "INSERT INTO t VALUES (1, 10)",
            "CREATE TABLE w (k INTEGER)", "INSERT INTO w VALUES (5)"});
  struct Step {
    const char* change;
    const char* select;
    std::vector<std::string> rows;
  };
  const Step steps[] = {
      {"ALTER TABLE t ADD c INTEGER", "SELECT * FROM t", {"1|10|NULL"}},
      {"EMPTY TABLE t", "SELECT * FROM t", {}},
      {"INSERT INTO t VALUES (2, 20, 2)", "SELECT * FROM t", {"2|20|2"}},
      {"OPTIMIZE TABLE t", "SELECT * FROM t", {"2|20|2"}},
      {"DROP TABLE w", "SELECT COUNT(*) FROM t", {"1"}},
      {"RENAME TABLE t TO w", "SELECT * FROM w", {"2|20|2"}},
      {"CREATE TABLE t (z INTEGER)", "SELECT * FROM t", {}},
      {"INSERT INTO t VALUES (9)", "SELECT * FROM t", {"9"}},
      {"DROP TABLE w", "SELECT * FROM t", {"9"}},
  };
  ExpectRows("SELECT * FROM w", {"5"}, "before");
  ExpectRows("SELECT * FROM t", {"1|10"}, "before");
  for (const Step& step : steps) {
    Run(step.change);
    ExpectRows(step.select, step.rows, step.change);
  }
  EXPECT_NE(CodeOf([&] { Select(Folder(), "SELECT * FROM w"); }), 0);
}

// Keeping is bounded (the least recently closed go first), holds no share
// lock another process could run into, and a table dropped from the bound
// opens afresh with the same rows.
TEST_F(KeptTableTest, KeptTablesAreBoundedAndHoldNoShareLock) {
  const int tables = static_cast<int>(TDataDirectory::kMaxKeptTables) + 3;
  std::vector<std::string> make;
  for (int n = 0; n < tables; ++n) {
    const std::string name = "t" + std::to_string(n);
    make.push_back("CREATE TABLE " + name + " (k INTEGER)");
    make.push_back("INSERT INTO " + name + " VALUES (" + std::to_string(n) + ")");
  }
  RunApart(make);
  for (int n = 0; n < tables; ++n) {
    const std::string name = "t" + std::to_string(n);
    EXPECT_EQ(Select(Folder(), "SELECT k FROM " + name), (std::vector<std::string>{std::to_string(n)}));
    EXPECT_EQ(Folder()->KeptTableCount(),
              std::min<size_t>(n + 1, TDataDirectory::kMaxKeptTables));
  }
  for (int n = 0; n < tables; ++n) {
    // An exclusive share lock of a new descriptor would be refused by a
    // share lock the folder object held on any of the table's files.
    for (const char* extension : {".dat", ".idx", ".jnl"}) {
      const std::string path = folder.File("t" + std::to_string(n) + extension);
      const int fd = open(path.c_str(), O_RDONLY);
      if (fd < 0) continue;
      EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << path;
      close(fd);
    }
    EXPECT_EQ(Select(Folder(), "SELECT k FROM t" + std::to_string(n)),
              (std::vector<std::string>{std::to_string(n)}));
  }
  EXPECT_EQ(Folder()->KeptTableCount(), TDataDirectory::kMaxKeptTables);
  Folder()->DropKeptTables();
  EXPECT_EQ(Folder()->KeptTableCount(), 0u);
}

// A twin table's files written over the kept table's in place (the same
// inodes, the same stamps and counters, other rows): the next statement
// reads the files, not what was kept.
TEST_F(KeptTableTest, ATwinsFilesWrittenOverTheKeptOnesInPlaceAreSeen) {
  RunApart({"CREATE TABLE t (k INTEGER, q INTEGER)", "CREATE INDEX ByK ON t (k)",
            "INSERT INTO t VALUES (1, 10)", "INSERT INTO t VALUES (2, 20)"});
  // The twin's headers are written at a later time than t's last one (the
  // header's time is what tells the two apart).
  const double t_done = Now();
  while (Now() - t_done < 2.0 / (24 * 60 * 60 * 1000)) {
  }
  RunApart({"CREATE TABLE u (k INTEGER, q INTEGER)", "CREATE INDEX ByK ON u (k)",
            "INSERT INTO u VALUES (7, 70)", "INSERT INTO u VALUES (8, 80)"});
  ExpectRows("SELECT * FROM t", {"1|10", "2|20"}, "before");
  ASSERT_EQ(Folder()->KeptTableCount(), 1u);
  for (const char* extension : {".dat", ".idx"}) {
    const std::string from = folder.File(std::string("u") + extension);
    const std::string to = folder.File(std::string("t") + extension);
    std::string bytes;
    const int in = open(from.c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    char buffer[65536];
    ssize_t n;
    while ((n = read(in, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    close(in);
    const int out = open(to.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(out, 0);
    ASSERT_EQ(write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(out);
  }
  ExpectRows("SELECT * FROM t", {"7|70", "8|80"}, "after the twin's bytes");
}
}  // namespace
}  // namespace kormel
