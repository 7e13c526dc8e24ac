// Kept UPDATEs and DELETEs of one table (key served, index served beside a
// row-by-row part, row by row only), executed again and again with new
// parameters while another session changes the rows between executions:
// every execution changes the rows, and counts them, as a statement
// prepared afresh with the values written in does on a twin table, and,
// until a NULL is bound, as SQLite does.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/sql/testing/bound_values.h"
#include "engine/sql/testing/result_rows.h"
#include "engine/sql/testing/sql_fixture.h"
#include "engine/sql/testing/sqlite_rows.h"

namespace kormel {
namespace {

using TKeptValue = std::optional<int32_t>;  // nullopt: NULL

// Each statement takes two Integer parameters; % stands for the table.
const char* const kKeptChanges[] = {
    "UPDATE % SET q = ? WHERE k = ?",
    "UPDATE % SET q = q + 1 WHERE g = ? AND k > ?",
    "UPDATE % SET g = ? WHERE k = ?",
    "UPDATE % SET q = q * 2 WHERE q = ? OR k = ?",
    "DELETE FROM % WHERE k = ? OR k = ?",
    "DELETE FROM % WHERE g = ? AND k < ?",
    "DELETE FROM % WHERE q = ? AND k > ?",
};

std::string OnTable(std::string sql, const std::string& table) {
  sql.replace(sql.find('%'), 1, table);
  return sql;
}

std::string Filled(std::string sql, const TKeptValue& first, const TKeptValue& second) {
  for (const TKeptValue& value : {first, second})
    sql.replace(sql.find('?'), 1, value ? std::to_string(*value) : "NULL");
  return sql;
}

testing::TBound Bound(const TKeptValue& value) {
  return value ? testing::BoundInteger(*value) : testing::BoundNull(dtInteger, 4);
}

class KeptChangeWhereTest : public testing::SqlFixture {
 protected:
  KeptChangeWhereTest() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    for (const char* table : {"a", "b"}) {
      const std::string name = table;
      Everywhere("CREATE TABLE " + name + " (k INTEGER, g INTEGER, q INTEGER, PRIMARY KEY (k))");
      Everywhere("CREATE INDEX By" + name + " ON " + name + " (g)");
    }
    for (int32_t k = 1; k <= 60; ++k)
      Everywhere("INSERT INTO % VALUES (" + std::to_string(k) + ", " + std::to_string(k % 5) +
                 ", " + std::to_string(k % 9) + ")");
  }
  ~KeptChangeWhereTest() override { sqlite3_close(db_); }

  // The text on a and b here (through session's folder), and on a in SQLite
  // while it is compared. A text without % names its tables itself.
  void Everywhere(const std::string& sql, TDataSession* session = nullptr) {
    if (sql.find('%') == std::string::npos) {
      testing::ExecuteText(Folder(session), sql);
      if (sqlite_alike_) testing::SortedSqliteRows(db_, sql);
      return;
    }
    testing::ExecuteText(Folder(session), OnTable(sql, "a"));
    testing::ExecuteText(Folder(session), OnTable(sql, "b"));
    if (sqlite_alike_) testing::SortedSqliteRows(db_, OnTable(sql, "a"));
  }

  std::vector<std::string> Rows(const std::string& table) {
    std::string plan;
    return testing::SortedRowsAndPlan(Folder(), "SELECT k, g, q FROM " + table, plan);
  }

  sqlite3* db_ = nullptr;
  bool sqlite_alike_ = true;
};

TEST_F(KeptChangeWhereTest, KeptChangesMatchFreshOnesAndSqliteBetweenOtherSessionsChanges) {
  std::vector<std::unique_ptr<TQueryStatement>> kept;
  for (const char* sql : kKeptChanges) {
    kept.push_back(std::make_unique<TQueryStatement>(Folder()));
    kept.back()->PrepareStatement(OnTable(sql, "a").c_str(), 1, 1);
  }
  TDataSession* other = NewSession();
  // Parameters of each round, then what the other session changes.
  struct TRound {
    TKeptValue first, second;
    const char* change;
  };
  const TRound rounds[] = {
      {7, 12, nullptr},
      {3, 14, "DELETE FROM % WHERE k = 21 OR k = 33"},
      {2, 40, nullptr},
      {4, 21, "INSERT INTO % VALUES (21, 1, 4)"},
      {1, 7, "UPDATE % SET g = 3, q = 2 WHERE k > 50"},
      {2, 2, "INSERT INTO % VALUES (12, 2, 2)"},
      {3, 50, "DELETE FROM % WHERE g = 4"},
      {0, 21, "INSERT INTO % VALUES (61, 2, 3)"},
      {2, 61, nullptr},
      // NULL compares as a value here, as SQLite's does not: from here on
      // the twin alone answers.
      {std::nullopt, 5, nullptr},
      {6, std::nullopt, "INSERT INTO % VALUES (7, 2, 0)"},
      {2, 7, nullptr},
  };
  for (const TRound& round : rounds) {
    if (!round.first || !round.second) sqlite_alike_ = false;
    for (size_t n = 0; n < kept.size(); ++n) {
      const std::string filled = Filled(kKeptChanges[n], round.first, round.second);
      SCOPED_TRACE(filled);
      testing::ExecuteBound(*kept[n], {Bound(round.first), Bound(round.second)});
      TQueryStatement fresh(Folder());
      fresh.PrepareStatement(OnTable(filled, "b").c_str(), 1, 1);
      TDataCursor* result = nullptr;
      std::string plan;
      fresh.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
      EXPECT_EQ(kept[n]->RowsAffected(), fresh.RowsAffected());
      const std::vector<std::string> rows = Rows("a");
      EXPECT_EQ(rows, Rows("b"));
      if (sqlite_alike_) {
        testing::SortedSqliteRows(db_, OnTable(filled, "a"));
        EXPECT_EQ(kept[n]->RowsAffected(), sqlite3_changes(db_));
        EXPECT_EQ(rows, testing::SortedSqliteRows(db_, "SELECT k, g, q FROM a"));
      }
    }
    if (round.change != nullptr) Everywhere(round.change, other);
  }
}

}  // namespace
}  // namespace kormel
