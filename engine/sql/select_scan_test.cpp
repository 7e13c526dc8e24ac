// Grouped SELECTs over a table much larger than its record cache, so that
// the pass reads its records past the cache: the sums per group against a
// model of the table, with NULLs on every side, deleted slots, and changes
// made before and during the pass by the statement's own session (also left
// unflushed in the cache by an open transaction) and by another process.
// Grouped results are also compared with SQLite's on the same rows, whatever
// earlier reads and an open transaction left in a larger record cache.
//   L(Id Integer, Q Float, P Float, D Date): Q = a / 4, P = b / 2 with small
//   integers a and b, so that every product and sum is exact and its text
//   is known without the engine's arithmetic.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/testing/table_fixture.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/testing/dml_fixture.h"
#include "engine/sql/testing/result_rows.h"

namespace kormel {
namespace {

using testing::TChildProcess;

constexpr int32_t kScanRows = 3000;
constexpr int32_t kScanDays = 37;
constexpr int32_t kScanDay0 = 738000;  // 2021-07-29
constexpr int kNoValue = -1000;  // NULL

const char* const kScanGroupedSql = "SELECT D, SUM(Q * P), COUNT(*) FROM L GROUP BY D";

struct TScanLine {
  int a = kNoValue;  // Q = a / 4
  int b = kNoValue;  // P = b / 2
  int day = kNoValue;
};

class SelectScanTest : public testing::DmlFixture {
 protected:
  SelectScanTest() { engine.MaxDataBufferSize = 4096; }

  void SetUp() override {
    Run("CREATE TABLE L (Id INTEGER, Q FLOAT, P FLOAT, D DATE)");
    std::mt19937 rng(4106);
    TDataCursor cursor(Folder());
    cursor.SetTableName("L");
    cursor.OpenCursor();
    std::vector<uint8_t> image(static_cast<size_t>(cursor.RecordSize()));
    for (int32_t id = 1; id <= kScanRows; ++id) {
      TScanLine line;
      if (rng() % 7 != 0) line.a = static_cast<int>(rng() % 81) - 20;
      if (rng() % 9 != 0) line.b = static_cast<int>(rng() % 401);
      if (rng() % 50 != 0) line.day = static_cast<int>(rng() % kScanDays);
      // Groups of one day follow each other, as a day's lines are entered.
      if (id > 1 && rng() % 3 != 0) line.day = lines_[id - 1].day;
      lines_[id] = line;
      std::fill(image.begin(), image.end(), 0);
      uint8_t v[8];
      PutLE32(v, static_cast<uint32_t>(id));
      cursor.PutField(1, image.data(), v, false, false);
      if (line.a != kNoValue) {
        PutLEDouble(v, line.a / 4.0);
        cursor.PutField(2, image.data(), v, false, false);
      }
      if (line.b != kNoValue) {
        PutLEDouble(v, line.b / 2.0);
        cursor.PutField(3, image.data(), v, false, false);
      }
      if (line.day != kNoValue) {
        PutLE32(v, static_cast<uint32_t>(kScanDay0 + line.day));
        cursor.PutField(4, image.data(), v, false, false);
      }
      cursor.AppendRecord(image.data(), {.SetRecordHash = true});
    }
    cursor.CloseCursor(false);
    // Deleted slots early in the file and at its very end.
    Run("DELETE FROM L WHERE Id BETWEEN 1000 AND 1040");
    Run("DELETE FROM L WHERE Id > 2990");
    for (auto it = lines_.begin(); it != lines_.end();)
      it = (it->first >= 1000 && it->first <= 1040) || it->first > 2990 ? lines_.erase(it)
                                                                          : std::next(it);
  }

  static std::string DayText(int day) {
    return day == kNoValue ? "NULL" : testing::DateText(kScanDay0 + day);
  }

  // The grouped statement's rows as the model says, sorted.
  std::vector<std::string> Expected() const {
    struct TGroup {
      bool summed = false;
      int64_t eighths = 0;
      int count = 0;
    };
    std::map<int, TGroup> groups;
    for (const auto& [id, line] : lines_) {
      TGroup& g = groups[line.day];
      ++g.count;
      if (line.a == kNoValue || line.b == kNoValue) continue;
      g.summed = true;
      g.eighths += int64_t{line.a} * line.b;
    }
    std::vector<std::string> rows;
    for (const auto& [day, g] : groups)
      rows.push_back(DayText(day) + "|" +
                     (g.summed ? testing::FloatText(static_cast<double>(g.eighths) / 8.0)
                               : std::string("NULL")) +
                     "|" + std::to_string(g.count));
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::vector<std::string> Grouped(TQueryStatement& statement) {
    Execute(statement);
    std::vector<std::string> rows = testing::ResultRows(*statement.DataQuery());
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Applies change to the model's lines whose Id passes.
  void Change(const std::function<bool(int32_t, const TScanLine&)>& which,
              const std::function<void(TScanLine&)>& change) {
    for (auto& [id, line] : lines_)
      if (which(id, line)) change(line);
  }

  std::map<int32_t, TScanLine> lines_;
};

// A progress callback's client data: once the statement reports at least
// Percent, Action runs (once).
struct TScanMidPass {
  uint16_t Percent = 0;
  std::function<void()> Action;
  bool Done = false;
};

bool ActOnceMidPass(intptr_t ClientData, uint16_t Percent, bool&) {
  auto& m = *reinterpret_cast<TScanMidPass*>(ClientData);
  if (!m.Done && Percent >= m.Percent) {
    m.Done = true;
    m.Action();
  }
  return true;
}

TEST_F(SelectScanTest, GroupedSumsOfAPassPastTheCacheSeeEveryChange) {
  TQueryStatement& grouped = NewStatement();
  grouped.PrepareStatement(kScanGroupedSql, 1, 1);
  ASSERT_EQ(Grouped(grouped), Expected());
  // A second run reads the same.
  ASSERT_EQ(Grouped(grouped), Expected());

  // Lines far ahead of the pass change while it runs.
  TScanMidPass midPass{50, [&] { Run("UPDATE L SET Q = Q + 1 WHERE Id > 2700"); }};
  grouped.SetAbortProgressCallback(reinterpret_cast<intptr_t>(&midPass), &ActOnceMidPass);
  Change([](int32_t id, const TScanLine& l) { return id > 2700 && l.a != kNoValue; },
         [](TScanLine& l) { l.a += 4; });
  EXPECT_EQ(Grouped(grouped), Expected());
  EXPECT_TRUE(midPass.Done);
  grouped.SetAbortProgressCallback(0, nullptr);

  // A transaction's change stays in the cache, unwritten, until it ends.
  const std::string day5 = "'" + DayText(5) + "'";
  const std::map<int32_t, TScanLine> before = lines_;
  Folder()->StartTransaction(false, nullptr);
  Run("UPDATE L SET P = P * 2 WHERE D = " + day5);
  Change([](int32_t, const TScanLine& l) { return l.day == 5 && l.b != kNoValue; },
         [](TScanLine& l) { l.b *= 2; });
  EXPECT_EQ(Grouped(grouped), Expected());
  Folder()->RollbackTransaction(false);
  lines_ = before;
  EXPECT_EQ(Grouped(grouped), Expected());

  // Another process's committed change.
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    if (!c.FromParent('m')) return 1;
    TDataSession* s = NewSession();
    TQueryStatement update(Folder(s));
    update.PrepareStatement(("UPDATE L SET Q = NULL WHERE D = '" + DayText(7) + "'").c_str(), 1,
                            1);
    Execute(update);
    return c.ToParent('d') ? 0 : 2;
  });
  ASSERT_TRUE(child.ToChild('m'));
  ASSERT_TRUE(child.FromChild('d'));
  ASSERT_EQ(child.Wait(), 0);
  Change([](int32_t, const TScanLine& l) { return l.day == 7; }, [](TScanLine& l) { l.a = kNoValue; });
  EXPECT_EQ(Grouped(grouped), Expected());
}

// An UPDATE of some rows reads its target as a SELECT of the same rows
// does, past the cache, the rows it changes entering the cache from the
// pass's window: no read more per changed row. And it changes those rows.
TEST_F(SelectScanTest, AnUpdateOfSomeRowsReadsItsTargetAsASelectDoes) {
  TDataCursor watcher(Folder());
  watcher.SetTableName("L");
  watcher.OpenCursor();
  const auto readsOf = [&](const std::string& sql) {
    const int32_t reads = watcher.DataTable()->DataReads();
    const int32_t rows = Run(sql);
    return std::make_pair(rows, watcher.DataTable()->DataReads() - reads);
  };
  const auto [selected, selectReads] = readsOf("SELECT COUNT(*) FROM L WHERE P > 185");
  const auto [changed, updateReads] = readsOf("UPDATE L SET P = P * 2 WHERE P > 185");
  watcher.CloseCursor(false);
  Change([](int32_t, const TScanLine& l) { return l.b != kNoValue && l.b > 370; },
         [](TScanLine& l) { l.b *= 2; });
  ASSERT_GT(changed, 40);
  EXPECT_LT(updateReads, selectReads + changed / 4) << selected;
  TQueryStatement& grouped = NewStatement();
  grouped.PrepareStatement(kScanGroupedSql, 1, 1);
  EXPECT_EQ(Grouped(grouped), Expected());
}

// The same table in a record cache of about 180 records, against SQLite
// holding the same rows (D as the day's offset from kScanDay0).
class SelectScanSqliteTest : public SelectScanTest {
 protected:
  SelectScanSqliteTest() { engine.MaxDataBufferSize = 24 * 1024; }

  void SetUp() override {
    SelectScanTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    Both("CREATE TABLE L (Id INTEGER, Q REAL, P REAL, D INTEGER)", "");
    std::string insert = "BEGIN;";
    auto value = [](int v, double divisor) {
      return v == kNoValue ? std::string("NULL") : testing::FloatText(v / divisor);
    };
    for (const auto& [id, line] : lines_)
      insert += "INSERT INTO L VALUES (" + std::to_string(id) + "," + value(line.a, 4) + "," +
                value(line.b, 2) + "," +
                (line.day == kNoValue ? std::string("NULL") : std::to_string(line.day)) + ");";
    Both(insert + "COMMIT", "");
  }
  void TearDown() override { sqlite3_close(db_); }

  // sqlite on SQLite (nothing when empty), sql on this engine (nothing when
  // empty).
  void Both(const std::string& sqlite, const std::string& sql) {
    if (!sqlite.empty()) {
      char* error = nullptr;
      ASSERT_EQ(sqlite3_exec(db_, sqlite.c_str(), nullptr, nullptr, &error), SQLITE_OK)
          << (error != nullptr ? error : "");
    }
    if (!sql.empty()) Run(sql);
  }

  // SQLite's rows of a grouped statement whose first column is D (as a
  // date) or a float, the others floats and counts, as ResultRows writes
  // them, sorted.
  std::vector<std::string> SqliteRows(const std::string& sql, bool firstIsDay) {
    sqlite3_stmt* select = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &select, nullptr), SQLITE_OK);
    std::vector<std::string> rows;
    while (sqlite3_step(select) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(select); ++c) {
        if (c > 0) row += "|";
        const int type = sqlite3_column_type(select, c);
        if (type == SQLITE_NULL)
          row += "NULL";
        else if (c == 0 && firstIsDay)
          row += DayText(sqlite3_column_int(select, c));
        else if (type == SQLITE_INTEGER)
          row += std::to_string(sqlite3_column_int64(select, c));
        else
          row += testing::FloatText(sqlite3_column_double(select, c));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(select);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  sqlite3* db_ = nullptr;
};

// A pass reads past the cache whatever earlier statements left there:
// nothing, records read by position all over the table (as key look-ups
// leave them), and changes an open transaction keeps in the cache unwritten.
TEST_F(SelectScanSqliteTest, GroupedRowsMatchSqliteWhateverTheCacheHolds) {
  const struct {
    const char* engine;
    const char* sqlite;
    bool firstIsDay;
  } statements[] = {
      {kScanGroupedSql, "SELECT D, SUM(Q * P), COUNT(*) FROM L GROUP BY D", true},
      {"SELECT Q, COUNT(*), SUM(P) FROM L GROUP BY Q", "SELECT Q, COUNT(*), SUM(P) FROM L GROUP BY Q",
       false},
  };
  auto compare = [&](const char* state) {
    SCOPED_TRACE(state);
    for (const auto& s : statements) {
      SCOPED_TRACE(s.engine);
      TQueryStatement& statement = NewStatement();
      statement.PrepareStatement(s.engine, 1, 1);
      const std::vector<std::string> rows = Grouped(statement);
      EXPECT_GT(rows.size(), 5u);
      EXPECT_EQ(rows, SqliteRows(s.sqlite, s.firstIsDay));
    }
  };
  compare("after whole passes");
  TDataCursor cursor(Folder());
  cursor.SetTableName("L");
  cursor.OpenCursor();
  cursor.SetIndexPosition(kPhysicalOrder);
  for (int32_t slot = 5; slot <= kScanRows; slot += 97) cursor.SetCurrentRecord(slot);
  ASSERT_LT(cursor.DataTable()->DataFile().BufferLimit(), kScanRows / 4);
  compare("records read by position all over the table");
  Folder()->StartTransaction(false, nullptr);
  Both("BEGIN; UPDATE L SET P = P * 2 WHERE D = 5 OR Id BETWEEN 2000 AND 2100",
       "UPDATE L SET P = P * 2 WHERE D = '" + DayText(5) + "' OR Id BETWEEN 2000 AND 2100");
  compare("an open transaction's changes in the cache");
  Folder()->RollbackTransaction(false);
  Both("ROLLBACK", "");
  compare("rolled back");
  cursor.CloseCursor(false);
}

}  // namespace
}  // namespace kormel
