// The rows SQLite answers a text with, for tests that compare this
// engine's answers with SQLite's.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kormel::testing {

// Every row of sql's answer on db as "a|b|c" (NULL as "NULL"), sorted.
inline std::vector<std::string> SortedSqliteRows(sqlite3* db, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* select = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr), SQLITE_OK) << sql;
  while (sqlite3_step(select) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(select); ++c) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, c));
      row += (c > 0 ? "|" : "") + std::string(text != nullptr ? text : "NULL");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(select);
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace kormel::testing
