// Data changes against SQLite: random INSERT ... VALUES, INSERT ... SELECT
// (of another table, or of the target itself), single-table UPDATE, DELETE,
// and DELETE joined to a second table (in SQLite a DELETE
// of the rowids the join selects) on both engines from one generator; the
// rows affected against sqlite3_changes(), then every table compared as a
// multiset. Fixed seeds, small integer domains with a share of NULLs, random
// indexes that are not unique.
//
// The SQLite text renders this engine's rules: comparisons are never NULL
// (= is IS, <> is IS NOT, < and > with a NULL are false).
//
// A WHERE of an UPDATE or DELETE that no index answers and that compiles
// over the stored columns filters the table's records before the walk;
// with compiled record conditions switched off it is tested row by row as
// the walk meets each row. Both ways run here against SQLite, and against
// each other on twin tables with deleted slots between another session's
// changes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/cursor/record_condition.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/sql/testing/dml_fixture.h"
#include "engine/sql/testing/sqlite_rows.h"

namespace kormel {
namespace {

const char* const kColumns[] = {"K", "V", "W"};

struct TStatement {
  std::string kormel;
  std::string sqlite;
};

class Generator {
 public:
  // computedSides: a condition's column side is also a sum over the column
  // (compiled per row) or a function of it (left to the evaluator).
  Generator(uint32_t seed, bool computedSides) : random_(seed), computed_sides_(computedSides) {}
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool Chance(int percent) { return Pick(100) < percent; }

  std::string Value() { return Chance(15) ? "NULL" : std::to_string(Pick(10)); }

  // A condition on the columns of table, both renderings.
  TStatement Condition(const std::string& table) {
    if (Chance(25)) {
      TStatement a = Condition(table);
      TStatement b = Condition(table);
      const char* op = Chance(50) ? " AND " : " OR ";
      return {"(" + a.kormel + op + b.kormel + ")", "(" + a.sqlite + op + b.sqlite + ")"};
    }
    std::string column =
        table + "." + (table == "B" ? (Chance(50) ? "K" : "X") : kColumns[Pick(3)]);
    if (computed_sides_ && Chance(40))
      column = Chance(50) ? "(" + column + " + " + std::to_string(Pick(3)) + ")"
                          : "ABS(" + column + " - 5)";
    const std::string c = std::to_string(Pick(10));
    if (Chance(15)) {
      const std::string d = std::to_string(Pick(10));
      return {column + " BETWEEN " + c + " AND " + d,
              "COALESCE(" + column + " >= " + c + " AND " + column + " <= " + d + ", 0)"};
    }
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    const std::string op = kOps[Pick(6)];
    const std::string kormel = column + " " + op + " " + c;
    if (op == "=") return {kormel, "(" + column + " IS " + c + ")"};
    if (op == "<>") return {kormel, "(" + column + " IS NOT " + c + ")"};
    return {kormel, "COALESCE(" + column + " " + op + " " + c + ", 0)"};
  }

  // A new value for a column of A.
  std::string Expression() {
    switch (Pick(5)) {
      case 0:
        return "NULL";
      case 1:
        return std::to_string(Pick(10));
      case 2:
        return "A.V + " + std::to_string(Pick(5));
      case 3:
        return "A.K * 2";
      default:
        return "A.W - A.K";
    }
  }

  TStatement Next() {
    switch (Pick(12)) {
      case 10: {
        const TStatement where = Condition("B");
        const std::string head = "INSERT INTO A SELECT B.X, B.K + 1, B.X FROM B WHERE ";
        return {head + where.kormel, head + where.sqlite};
      }
      case 11: {
        const TStatement where = Condition("A");
        const std::string head = "INSERT INTO A SELECT A.W, A.K, A.V * 2 FROM A WHERE ";
        return {head + where.kormel, head + where.sqlite};
      }
      case 0:
      case 1:
      case 2: {
        const std::string values = "(" + Value() + ", " + Value() + ", " + Value() + ")";
        return {"INSERT INTO A VALUES " + values, "INSERT INTO A VALUES " + values};
      }
      case 3:
      case 4:
      case 5: {
        const std::string column = kColumns[Pick(3)];
        const std::string value = Expression();
        std::string kormel = "UPDATE A SET " + column + " = " + value;
        std::string sqlite = kormel;
        if (Chance(80)) {
          const TStatement where = Condition("A");
          kormel += " WHERE " + where.kormel;
          sqlite += " WHERE " + where.sqlite;
        }
        return {kormel, sqlite};
      }
      case 6:
      case 7: {
        const TStatement where = Condition("A");
        return {"DELETE FROM A WHERE " + where.kormel, "DELETE FROM A WHERE " + where.sqlite};
      }
      default: {
        const TStatement where = Condition(Chance(50) ? "A" : "B");
        return {"DELETE FROM A, B WHERE A.K = B.K AND " + where.kormel,
                "DELETE FROM A WHERE rowid IN (SELECT A.rowid FROM A, B WHERE A.K IS B.K AND " +
                    where.sqlite + ")"};
      }
    }
  }

 private:
  std::mt19937 random_;
  bool computed_sides_;
};

class DmlDifferentialTest : public testing::DmlFixture {
 protected:
  void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
  void TearDown() override { sqlite3_close(db_); }

  // Runs on both; answers sqlite3_changes() (-1 for a SQLite error).
  int32_t Lite(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "");
      sqlite3_free(error);
      return -1;
    }
    return sqlite3_changes(db_);
  }
  void Both(const std::string& sql) {
    Run(sql);
    Lite(sql);
  }

  std::vector<std::string> LiteRows(const std::string& table) {
    return testing::SortedSqliteRows(db_, "SELECT * FROM " + table);
  }
  std::vector<std::string> SortedRows(const std::string& table) {
    std::vector<std::string> rows = Rows(table);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Both engines from empty tables A and B through 60 generated statements
  // of seed: the rows affected and A's rows after each, B's at the end.
  void ChangeBoth(uint32_t seed, bool computedSides) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator g(seed, computedSides);
    for (const char* drop : {"A", "B"}) {
      if (Folder()->DataTableExists(drop, false, false)) Run(std::string("DROP TABLE ") + drop);
      Lite(std::string("DROP TABLE IF EXISTS ") + drop);
    }
    Both("CREATE TABLE A (K INTEGER, V INTEGER, W INTEGER)");
    Both("CREATE TABLE B (K INTEGER, X INTEGER)");
    for (const char* column : {"K", "V", "W"})
      if (g.Chance(50)) Both(std::string("CREATE INDEX A") + column + " ON A (" + column + ")");
    if (g.Chance(50)) Both("CREATE INDEX BK ON B (K)");
    for (int n = 0; n < 30; ++n)
      Both("INSERT INTO A VALUES (" + g.Value() + ", " + g.Value() + ", " + g.Value() + ")");
    for (int n = 0; n < 8; ++n) Both("INSERT INTO B VALUES (" + g.Value() + ", " + g.Value() + ")");
    for (int step = 0; step < 60; ++step) {
      const TStatement s = g.Next();
      SCOPED_TRACE(s.kormel);
      EXPECT_EQ(Run(s.kormel), Lite(s.sqlite));
      ASSERT_EQ(SortedRows("A"), LiteRows("A"));
    }
    EXPECT_EQ(SortedRows("B"), LiteRows("B"));
  }

  sqlite3* db_ = nullptr;
};

TEST_F(DmlDifferentialTest, ChangesMatchSqlite) {
  for (uint32_t seed : {20261212u, 7u, 99u, 4242u}) ChangeBoth(seed, /*computedSides=*/false);
}

// Conditions over sums and functions of the columns: an INSERT ... SELECT's
// source filter and the row-by-row WHERE of UPDATE and DELETE, compiled
// where they compile and evaluated where they do not.
TEST_F(DmlDifferentialTest, ComputedConditionsMatchSqlite) {
  for (uint32_t seed : {31u, 5150u}) ChangeBoth(seed, /*computedSides=*/true);
}

// The same statements with every WHERE no index answers tested row by row.
TEST_F(DmlDifferentialTest, RowByRowChangesMatchSqlite) {
  TRecordCondition::SetEnabled(false);
  const TScopeGuard restore([] { TRecordCondition::SetEnabled(true); });
  for (uint32_t seed : {20261212u, 99u}) ChangeBoth(seed, /*computedSides=*/false);
  ChangeBoth(31u, /*computedSides=*/true);
}

// Changes of one table whose WHERE no index answers (or answers in part),
// each run on twin tables F (filtered by the stored records) and R (tested
// row by row) and on SQLite: the rows affected and the rows left agree.
// The twins hold 300 live rows among 2,700 deleted slots and NULLs in
// every column but K and D; another session adds a row to both before
// each statement, and a kept statement runs again after each.
TEST_F(DmlDifferentialTest, StoredRecordFiltersChangeWhatRowByRowTestsChange) {
  const TScopeGuard restore([] { TRecordCondition::SetEnabled(true); });
  auto on = [](std::string sql, const std::string& table) {
    for (size_t at; (at = sql.find('%')) != std::string::npos;) sql.replace(at, 1, table);
    return sql;
  };
  // An engine text on F with the filter and on R row by row (through
  // session's folder); the rows affected, which both answer alike.
  auto twins = [&](const std::string& sql, TDataSession* session = nullptr) {
    int32_t affected[2] = {0, 0};
    for (int n = 0; n < 2; ++n) {
      TRecordCondition::SetEnabled(n == 0);
      TQueryStatement statement(Folder(session));
      statement.PrepareStatement(on(sql, n == 0 ? "F" : "R").c_str(), 1, 1);
      affected[n] = Execute(statement);
    }
    TRecordCondition::SetEnabled(true);
    EXPECT_EQ(affected[0], affected[1]) << sql;
    return affected[0];
  };
  for (const char* table : {"F", "R"}) {
    const std::string t = table;
    Run("CREATE TABLE " + t +
        " (K INTEGER, V INTEGER, W INTEGER, T VARCHAR(6), D INTEGER, PRIMARY KEY (K))");
    Run("CREATE INDEX " + t + "W ON " + t + " (W)");
  }
  Lite("CREATE TABLE F (K INTEGER PRIMARY KEY, V INTEGER, W INTEGER, T TEXT, D INTEGER)");
  auto orNull = [](bool null, int value) { return null ? "NULL" : std::to_string(value); };
  for (int k = 1; k <= 3000; ++k) {
    const std::string text = k % 11 == 5 ? "NULL" : "'t" + std::to_string(k / 10 % 4) + "'";
    const std::string row = "INSERT INTO % VALUES (" + std::to_string(k) + ", " +
                            orNull(k % 7 == 3, k / 10 % 10) + ", " +
                            orNull(k % 13 == 2, k / 30 % 6) + ", " + text + ", " +
                            std::to_string(k % 10) + ")";
    Run(on(row, "F"));
    Run(on(row, "R"));
    Lite(on(row, "F"));
  }
  const std::string thin = "DELETE FROM % WHERE D <> 4";
  EXPECT_EQ(twins(thin), Lite(on(thin, "F")));
  TDataSession* other = NewSession();
  const std::string keptText = "UPDATE % SET V = V + 1 WHERE V < 5";
  TQueryStatement kept(Folder());
  kept.PrepareStatement(on(keptText, "F").c_str(), 1, 1);
  // This engine's text; SQLite's where a NULL compares otherwise there.
  const std::pair<const char*, const char*> kChanges[] = {
      {"UPDATE % SET V = V + 20 WHERE V < 3", nullptr},
      {"UPDATE % SET W = 5 WHERE V = 24 OR T = 't1'", nullptr},
      {"UPDATE % SET T = 'x' WHERE T <> 't2'", "UPDATE % SET T = 'x' WHERE T IS NOT 't2'"},
      {"UPDATE % SET V = NULL WHERE W + V > 12", nullptr},
      {"DELETE FROM % WHERE V = NULL AND K > 2500", "DELETE FROM % WHERE V IS NULL AND K > 2500"},
      {"UPDATE % SET V = K WHERE W = 5 AND V > 22", nullptr},
      {"DELETE FROM % WHERE V >= 8 AND V <= 21", nullptr},
      {"UPDATE % SET W = W + 1 WHERE K > 2900 AND V < 9", nullptr},
      {"DELETE FROM % WHERE T = 'x'", nullptr},
  };
  int step = 0;
  for (const auto& [change, liteChange] : kChanges) {
    SCOPED_TRACE(change);
    ++step;
    const std::string insert = "INSERT INTO % VALUES (" + std::to_string(3000 + step) + ", " +
                               std::to_string(step % 4) + ", 2, 't" + std::to_string(step % 3) +
                               "', 4)";
    twins(insert, other);
    Lite(on(insert, "F"));
    EXPECT_EQ(twins(change), Lite(on(liteChange != nullptr ? liteChange : change, "F")));
    EXPECT_EQ(Execute(kept), Lite(on(keptText, "F")));
    TRecordCondition::SetEnabled(false);
    Run(on(keptText, "R"));
    TRecordCondition::SetEnabled(true);
    ASSERT_EQ(SortedRows("F"), LiteRows("F"));
    ASSERT_EQ(SortedRows("F"), SortedRows("R"));
  }
}

}  // namespace
}  // namespace kormel
