// One statement compares texts one way, under its locale, whatever path
// answers it: a canned result, a live one (the table's own cursor and its
// filter), COUNT(*) and MIN or MAX answered from the table's cursor and an
// index, a join, and an index range. Each table has an index on its texts
// and a locale of its own; the statement names another (or the same one).
// The reference is the same condition over an expression of the column,
// which no index and no filter can answer: every row is checked by the
// evaluator under the statement's locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/lib/engine_error.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/result_rows.h"
#include "engine/sql/testing/sql_fixture.h"

namespace kormel {
namespace {

class TextLocalePathsTest : public testing::SqlFixture {
 protected:
  void Run(const std::string& sql) { testing::ExecuteText(Folder(), sql); }

  // The rows of sql, sorted; a live result must have been given when asked.
  std::vector<std::string> Rows(const std::string& sql, bool live) {
    TQueryStatement statement(Folder());
    statement.SetWantLiveResult(live);
    std::vector<std::string> rows;
    try {
      statement.PrepareStatement(sql.c_str(), 1, 1);
      TDataCursor* result = nullptr;
      std::string plan;
      statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
      EXPECT_EQ(statement.IsLiveResult(), live) << sql;
      rows = testing::ResultRows(*statement.DataQuery());
    } catch (const EKORMELEngineError& e) {
      ADD_FAILURE() << sql << ": " << e.ErrorMessage;
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // MIN or MAX of s over the rows of rest, beside a second aggregate, so
  // that every row is read and compared under the statement's locale.
  std::string Aggregate(const std::string& function, const std::string& table,
                        const std::string& rest) {
    const std::string row = One("SELECT " + function + "(s), COUNT(*) FROM " + table + rest);
    return row.substr(0, row.find('|'));
  }
  std::string One(const std::string& sql) {
    const std::vector<std::string> rows = Rows(sql, false);
    return rows.size() == 1 ? rows.front() : "(" + std::to_string(rows.size()) + " rows)";
  }
};

TEST_F(TextLocalePathsTest, EveryPathOfAStatementComparesTextsUnderItsLocale) {
  // No two texts compare equal under either locale: MIN and MAX of equals
  // may be either.
  const char* const texts[] = {"a", "b", "A", "Ab", "B", "ab", "\xE4", "ss"};
  struct TTable {
    const char* Name;
    int32_t Locale;
  };
  const TTable tables[] = {{"lx", 0}, {"lu", 1033}};
  for (const TTable& t : tables) {
    const std::string name = t.Name;
    Run("CREATE TABLE " + name + " (id INTEGER, s VARCHAR(4), LOCALE CODE " +
        std::to_string(t.Locale) + ")");
    Run("CREATE INDEX " + name + "s ON " + name + " (s)");
    int id = 0;
    for (const char* text : texts)
      Run("INSERT INTO " + name + " VALUES (" + std::to_string(++id) + ", '" + text + "')");
    Run("INSERT INTO " + name + " VALUES (" + std::to_string(++id) + ", NULL)");
  }
  Run("CREATE TABLE one (k INTEGER)");
  Run("INSERT INTO one VALUES (1)");

  // Conditions on s; the reference writes s as (s || '').
  const char* const conditions[] = {"s < 'b'",
                                    "s >= 'B'",
                                    "s <= 'ab'",
                                    "s > 'A'",
                                    "s = 'ab'",
                                    "s <> 'A'",
                                    "s BETWEEN 'A' AND 'a'",
                                    "s >= 'A' AND s < 'b'",
                                    "s IN ('A', 'b')",
                                    "s LIKE 'a%'"};
  const int32_t statement_locales[] = {0, 1033};
  for (const TTable& t : tables) {
    const std::string name = t.Name;
    for (const int32_t locale : statement_locales) {
      const std::string tail = " LOCALE CODE " + std::to_string(locale);
      for (const char* condition : conditions) {
        SCOPED_TRACE(name + " (locale " + std::to_string(t.Locale) + "): " + condition + tail);
        std::string reference_condition = condition;
        for (size_t at = 0; (at = reference_condition.find("s ", at)) != std::string::npos;
             at += 9)
          reference_condition.replace(at, 2, "(s || '') ");
        const std::vector<std::string> expected =
            Rows("SELECT id FROM " + name + " WHERE " + reference_condition + tail, false);
        const std::string where = " WHERE " + std::string(condition);
        EXPECT_EQ(Rows("SELECT id FROM " + name + where + tail, false), expected) << "canned";
        EXPECT_EQ(Rows("SELECT id FROM " + name + where + tail, true), expected) << "live";
        EXPECT_EQ(One("SELECT COUNT(*) FROM " + name + where + tail),
                  std::to_string(expected.size()))
            << "counted";
        for (const char* function : {"MIN", "MAX"}) {
          EXPECT_EQ(One(std::string("SELECT ") + function + "(s) FROM " + name + where + tail),
                    Aggregate(function, name, " WHERE " + reference_condition + tail))
              << function;
        }
        EXPECT_EQ(Rows("SELECT " + name + ".id FROM one INNER JOIN " + name + " ON " + name +
                           ".id >= one.k AND " + name + "." + condition + tail,
                       false),
                  expected)
            << "joined";
      }
      // MIN and MAX of the whole table, read at an end of the index.
      for (const char* function : {"MIN", "MAX"}) {
        SCOPED_TRACE(name + " (locale " + std::to_string(t.Locale) + "): " + function + tail);
        EXPECT_EQ(One(std::string("SELECT ") + function + "(s) FROM " + name + tail),
                  Aggregate(function, name, tail));
      }
    }
  }
}

// A written LOCALE is the statement's whatever its table's locale: the same
// rows in a byte-order table and in an English one tell the two apart.
TEST_F(TextLocalePathsTest, AWrittenLocaleOverridesTheTablesOwn) {
  for (const char* table : {"bytes", "english"}) {
    const std::string locale = std::string(table) == "english" ? ", LOCALE CODE 1033" : "";
    Run("CREATE TABLE " + std::string(table) + " (k INTEGER, v VARCHAR(4)" + locale + ")");
    const char* const values[] = {"a", "B", "b", "A", "c", "C"};
    for (int k = 1; k <= 6; ++k)
      Run("INSERT INTO " + std::string(table) + " VALUES (" + std::to_string(k) + ", '" +
          values[k - 1] + "')");
  }
  const char* const conditions[] = {"v < 'b'", "v >= 'B' AND v <= 'c'", "v BETWEEN 'A' AND 'b'",
                                    "v > 'a' AND k > 0"};
  for (const char* condition : conditions) {
    SCOPED_TRACE(condition);
    auto rows = [&](const std::string& table, const std::string& written) {
      return Rows("SELECT k FROM " + table + " WHERE " + condition + written, false);
    };
    const std::vector<std::string> english = rows("english", "");
    ASSERT_NE(rows("bytes", ""), english);  // the fixture tells the orders apart
    EXPECT_EQ(rows("bytes", " LOCALE CODE 1033"), english);
    EXPECT_EQ(rows("english", " LOCALE CODE 0"), rows("bytes", ""));
  }
}

}  // namespace
}  // namespace kormel
