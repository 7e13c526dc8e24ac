// A SELECT by key reads each record of its answer once: the view its WHERE
// builds is left on the crack before its first record without reading it,
// and the first row read starts from there. Counted as the source table's
// record requests (cache hits and misses) while a kept statement executes,
// by key and by a prefix of the key: a canned result reads its rows (and
// the last once more, stepping off the end), except that the one row of a
// whole unique key is read alone, by its key; a live one leaves them to
// the caller. The rows are those of the same statement freshly prepared.
// Each execution of such a statement filters by the copy of its WHERE it
// kept, bound to the new values.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/cursor/filter.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/sql/testing/result_rows.h"
#include "engine/sql/testing/sql_fixture.h"

namespace kormel {
namespace {

struct TPointCase {
  const char* sql;  // "?" once or twice: the receipt, then the line
  bool live;
  int rows;   // rows of each answer
  int reads;  // record requests of an execution after the first
};

// lines: receipts 1..40 of 5 lines each, keyed on (TransNo, LineNo).
const TPointCase kPointCases[] = {
    {"SELECT * FROM lines WHERE TransNo = ? AND LineNo = ?", false, 1, 1},
    {"SELECT * FROM lines WHERE TransNo = ? AND LineNo = ?", true, 1, 0},
    {"SELECT LineNo, Qty FROM lines WHERE TransNo = ?", false, 5, 6},
    {"SELECT LineNo, Qty FROM lines WHERE TransNo = ?", true, 5, 0},
};

class PointSelectTest : public testing::SqlFixture {
 protected:
  PointSelectTest() {
    testing::ExecuteText(Folder(), "CREATE TABLE lines (TransNo INTEGER, LineNo INTEGER, "
                                   "Qty INTEGER, PRIMARY KEY (TransNo, LineNo))");
    // Lines inserted out of key order, so that physical order is not the
    // key's.
    for (int line = 5; line >= 1; --line)
      for (int receipt = 1; receipt <= 40; ++receipt)
        testing::ExecuteText(Folder(), "INSERT INTO lines VALUES (" + std::to_string(receipt) +
                                           ", " + std::to_string(line) + ", " +
                                           std::to_string(receipt * 10 + line) + ")");
  }

  static std::string Filled(std::string sql, int32_t receipt, int32_t line) {
    sql.replace(sql.find('?'), 1, std::to_string(receipt));
    const size_t second = sql.find('?');
    if (second != std::string::npos) sql.replace(second, 1, std::to_string(line));
    return sql;
  }
};

TEST_F(PointSelectTest, AKeptSelectByKeyReadsEachRecordOfItsAnswerOnce) {
  for (const TPointCase& c : kPointCases) {
    SCOPED_TRACE(std::string(c.sql) + (c.live ? " (live)" : " (canned)"));
    TQueryStatement& statement = NewStatement();
    statement.SetWantLiveResult(c.live);
    statement.PrepareStatement(c.sql, 1, 1);
    bool first = true;
    for (int32_t receipt : {7, 31, 7, 2}) {
      const int32_t line = receipt % 5 + 1;
      TDataTable& table =
          *statement.DataQuery()->Clauses().SourceTables.front()->FDataCursor->DataTable();
      const int32_t before = table.DataCacheHits() + table.DataCacheMisses();
      const std::vector<int32_t> parameters = {receipt, line};
      testing::ExecuteWithIntegers(
          statement, {parameters.begin(), parameters.begin() + statement.ParametersCount()});
      const int32_t reads = table.DataCacheHits() + table.DataCacheMisses() - before;
      if (!first) {
        EXPECT_EQ(reads, c.reads);
      }
      first = false;
      std::vector<std::string> rows = testing::ResultRows(*statement.DataQuery());
      std::sort(rows.begin(), rows.end());
      std::string plan;
      EXPECT_EQ(rows, testing::SortedRowsAndPlan(Folder(), Filled(c.sql, receipt, line), plan));
      EXPECT_EQ(static_cast<int>(rows.size()), c.rows);
    }
  }
}

// A kept SELECT of one table, canned or live, filters each execution by
// the same copy of its WHERE, bound to the new values, rather than by a
// new copy made, folded and graded again: a mark left on the copy the
// second execution filtered by (the first one keeps none) is on the one
// every later execution filters by, after another statement changed the
// table too, and the filter's level stays the first one's. The rows are
// those of the statement freshly prepared. (A canned row by its whole
// unique key is read by the key without a filter, unless that way is off,
// as here.)
TEST_F(PointSelectTest, AKeptSelectByKeyFiltersByTheCopyOfItsWhereItKept) {
  TDataQuery::FPointKeyReads = false;
  const TScopeGuard restore([] { TDataQuery::FPointKeyReads = true; });
  constexpr int32_t kMark = 987654;
  // Receipts 41, 42, ... come in by another statement, one per statement,
  // after the third round.
  int32_t added = 40;
  for (const TPointCase& c : kPointCases) {
    SCOPED_TRACE(std::string(c.sql) + (c.live ? " (live)" : " (canned)"));
    ++added;
    TQueryStatement& statement = NewStatement();
    statement.SetWantLiveResult(c.live);
    statement.PrepareStatement(c.sql, 1, 1);
    std::optional<TOptimizeLevel> level;
    TDataCursor& source = *statement.DataQuery()->Clauses().SourceTables.front()->FDataCursor;
    int32_t round = 0;
    for (int32_t receipt : {7, 31, 12, added, 2}) {
      const int32_t line = receipt % 5 + 1;
      if (round == 3)
        testing::ExecuteText(Folder(), "INSERT INTO lines VALUES (" + std::to_string(added) +
                                           ", " + std::to_string(line) + ", 999)");
      const std::vector<int32_t> parameters = {receipt, line};
      testing::ExecuteWithIntegers(
          statement, {parameters.begin(), parameters.begin() + statement.ParametersCount()});
      ASSERT_EQ(source.Filters().size(), 1u);
      TExpToken& tree = *source.Filters().front()->FilterTokens;
      if (round > 1) {
        EXPECT_EQ(tree.Line, kMark);
      }
      if (!level) level = source.Filters().front()->OptimizeLevel;
      EXPECT_EQ(source.Filters().front()->OptimizeLevel, *level);
      tree.Line = kMark;
      std::vector<std::string> rows = testing::ResultRows(*statement.DataQuery());
      std::sort(rows.begin(), rows.end());
      std::string plan;
      EXPECT_EQ(rows, testing::SortedRowsAndPlan(Folder(), Filled(c.sql, receipt, line), plan));
      EXPECT_EQ(rows.size(), receipt == added ? 1u : static_cast<size_t>(c.rows));
      ++round;
    }
  }
}

}  // namespace
}  // namespace kormel
