// UPDATE and DELETE step through their target with the cursor's short
// steps where the full step's frame would do nothing more: held against
// the full steps, with another session changing rows of the target
// between two steps of the walk (ahead of it, behind it, rows it has
// matched and rows it has not), and without, in a transaction of the
// statement's own and in enclosing ones. Each way must change the same
// rows, report the same count and error, and leave the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/cursor/short_steps.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/sql/testing/dml_fixture.h"
#include "engine/sql/testing/result_rows.h"

namespace kormel {
namespace {

// How the statement runs: in its own transaction, in one that leaves the
// target out (so another session may change it meanwhile), or in one that
// holds every table.
enum class TMode { Own, EnclosingWithoutTarget, EnclosingAll };

struct TCase {
  const char* statement;
  // Run by another session at the first and second progress report; only
  // where the target is left out of every transaction of this session.
  std::vector<const char*> aside;
};

const TCase kCases[] = {
    {"UPDATE t SET q = q + 10",
     {"UPDATE t SET s = 'y' WHERE k = 45", "DELETE FROM t WHERE k = 48"}},
    {"UPDATE t SET s = 'z' WHERE k > 20",
     {"DELETE FROM t WHERE k = 40", "INSERT INTO t VALUES (60, 1, 'n')"}},
    {"UPDATE t SET q = q + 1 WHERE q = 2",
     {"UPDATE t SET q = 2 WHERE k = 47", "UPDATE t SET q = 3 WHERE k = 46"}},
    {"UPDATE t SET q = q + 1 WHERE k < 30",
     {"UPDATE t SET s = 'b' WHERE k = 2", "UPDATE t SET s = 'a' WHERE k = 29"}},
    {"DELETE FROM t WHERE q = 1",
     {"UPDATE t SET q = 1 WHERE k = 46", "UPDATE t SET q = 2 WHERE k = 49"}},
    {"DELETE FROM t WHERE k > 5",
     {"UPDATE t SET s = 'w' WHERE k = 2", "DELETE FROM t WHERE k = 44"}},
    {"DELETE FROM t", {"INSERT INTO t VALUES (70, 2, 'n')", "DELETE FROM t WHERE k = 43"}},
};

class ChangingPassStepsTest : public testing::DmlFixture {
 protected:
  struct TAside {
    TDataDirectory* folder = nullptr;
    const std::vector<const char*>* statements = nullptr;
    size_t done = 0;
  };

  static bool RunAside(intptr_t ClientData, uint16_t /*Percent*/, bool& /*Abort*/) {
    auto& aside = *reinterpret_cast<TAside*>(ClientData);
    if (aside.statements != nullptr && aside.done < aside.statements->size())
      testing::ExecuteText(aside.folder, (*aside.statements)[aside.done++]);
    return true;
  }

  struct TOutcome {
    int32_t rows = 0;
    uint16_t code = 0;
    std::vector<std::string> images;
  };

  // The statement on a new table t of 50 rows (an index on q), with the
  // other session's changes between its steps where the mode allows them.
  TOutcome Change(const TCase& c, TMode mode, bool shortSteps) {
    testing::ExecuteText(Folder(), "CREATE TABLE t (k INTEGER, q INTEGER, s VARCHAR(10))");
    testing::ExecuteText(Folder(), "CREATE INDEX Byq ON t (q)");
    for (int k = 1; k <= 50; ++k)
      testing::ExecuteText(Folder(), "INSERT INTO t VALUES (" + std::to_string(k) + ", " +
                                         std::to_string(k % 4) + ", 'x')");
    TDataSession* other = NewSession();
    TAside aside{Folder(other), mode == TMode::EnclosingWithoutTarget ? &c.aside : nullptr};
    if (mode == TMode::EnclosingWithoutTarget)
      testing::ExecuteText(Folder(), "START TRANSACTION WITH o");
    if (mode == TMode::EnclosingAll) testing::ExecuteText(Folder(), "START TRANSACTION");
    TOutcome outcome;
    {
      SetShortCursorSteps(shortSteps);
      TScopeGuard steps([] { SetShortCursorSteps(true); });
      TQueryStatement statement(Folder());
      statement.SetAbortProgressCallback(reinterpret_cast<intptr_t>(&aside), &RunAside);
      statement.PrepareStatement(c.statement, 1, 1);
      std::tie(outcome.rows, outcome.code) = Outcome(statement);
    }
    if (mode != TMode::Own) testing::ExecuteText(Folder(), "COMMIT");
    EXPECT_EQ(aside.done, aside.statements == nullptr ? 0u : aside.statements->size());
    other->CloseDataDirectory(aside.folder, false);
    engine.CloseDataSession(other);
    outcome.images = Images("t", {}, /*Hash=*/true);
    testing::ExecuteText(Folder(), "DROP TABLE t");
    return outcome;
  }
};

TEST_F(ChangingPassStepsTest, ShortStepsChangeWhatFullStepsChangeWhileAnotherSessionChangesRows) {
  testing::ExecuteText(Folder(), "CREATE TABLE o (k INTEGER)");
  for (const TCase& c : kCases) {
    for (const TMode mode : {TMode::Own, TMode::EnclosingWithoutTarget, TMode::EnclosingAll}) {
      SCOPED_TRACE(::testing::Message() << c.statement << ", mode " << static_cast<int>(mode));
      const TOutcome full = Change(c, mode, /*shortSteps=*/false);
      const TOutcome shortened = Change(c, mode, /*shortSteps=*/true);
      EXPECT_EQ(shortened.rows, full.rows);
      EXPECT_EQ(shortened.code, full.code);
      EXPECT_EQ(shortened.images, full.images);
    }
  }
}

// Over a table its cache holds whole, the pass takes the records it
// passes over from their cached blocks without the cache's look-up: the
// look-ups of a kept UPDATE or DELETE are those of the rows it changes and
// a few to stand at the beginning, however many rows it passes over.
TEST_F(ChangingPassStepsTest, APassOverACachedTableLooksUpOnlyTheRowsItChanges) {
  testing::ExecuteText(Folder(), "CREATE TABLE t (k INTEGER, q INTEGER, s VARCHAR(10))");
  for (int k = 1; k <= 80; ++k)
    testing::ExecuteText(Folder(), "INSERT INTO t VALUES (" + std::to_string(k) + ", 0, 'x')");
  struct TLookUps {
    const char* statement;
    int32_t changed;
  };
  const TLookUps cases[] = {
      {"UPDATE t SET q = 9 WHERE s = 'none'", 0},
      {"UPDATE t SET q = q + 1 WHERE k = 40", 1},
      {"DELETE FROM t WHERE s = 'none'", 0},
  };
  for (const TLookUps& c : cases) {
    SCOPED_TRACE(c.statement);
    TQueryStatement statement(Folder());
    statement.PrepareStatement(c.statement, 1, 1);
    Execute(statement);
    TDataTable& table = *statement.DataQuery()->MasterSourceTable()->FDataCursor->DataTable();
    const int32_t before = table.DataCacheHits() + table.DataCacheMisses();
    EXPECT_EQ(Execute(statement), c.changed);
    const int32_t lookUps = table.DataCacheHits() + table.DataCacheMisses() - before;
    EXPECT_LE(lookUps, 2 * c.changed + 4);
  }
}

}  // namespace
}  // namespace kormel
