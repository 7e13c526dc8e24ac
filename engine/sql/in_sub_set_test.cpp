// IN / NOT IN sub-selects over text and Float columns answered from the
// result's hash set give the filter's rows: tables under byte order and
// under several collations (accents ignored, a phone-book order, the
// statement's own locale), texts with case variants, accents, trailing
// blanks, empty and NULL texts, outer texts longer than the column, -0.0
// against 0.0, and outer values of other types. Each statement runs with
// the filter alone (budget 0), through the set (the default budget) and
// under a budget that holds only small results; rows or error texts agree.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/core/file_registry.h"
#include "engine/lib/engine_error.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/dml_fixture.h"
#include "engine/sql/testing/result_rows.h"
#include "engine/sql/testing/sql_fixture.h"
#include "engine/sql/testing/sqlite_rows.h"

namespace kormel {
namespace {

// Windows-1252 texts: case variants, accents and their expansions, blanks.
const char* const kInSetTexts[] = {"",   "a",        "A",  "a ", " a", "ab",   "AB",
                                   "Ab", "\xE4" "b", "ae", "ss", "\xDF", "\xE9", "e"};

struct TInSetCase {
  const char* text;  // O the outer table, V the sub-select's (S: 4 characters)
  bool hashed;       // the plan names the set at the default budget
};

const TInSetCase kInSetCases[] = {
    {"SELECT O.N FROM O WHERE O.S IN (SELECT V.S FROM V)", true},
    {"SELECT O.N FROM O WHERE O.S NOT IN (SELECT V.S FROM V WHERE V.G < 3)", true},
    {"SELECT O.N FROM O WHERE O.S + ' ' IN (SELECT V.S FROM V)", true},
    {"SELECT O.N FROM O WHERE O.S + 'zzzz' NOT IN (SELECT V.S FROM V)", true},
    {"SELECT O.N FROM O WHERE UPPER(O.S) IN (SELECT V.S FROM V WHERE V.G <> 2)", true},
    {"SELECT O.N FROM O WHERE UPPER(O.S) IN (SELECT UPPER(V.S) FROM V)", true},
    {"SELECT O.N FROM O WHERE O.S IN (SELECT DISTINCT V.S FROM V)", true},
    {"SELECT O.N FROM O WHERE O.S IN (SELECT V.S FROM V ORDER BY V.S)", true},
    {"SELECT O.N FROM O WHERE O.S NOT IN (SELECT V.S FROM V ORDER BY V.S DESC)", true},
    {"SELECT O.N FROM O WHERE O.S IN (SELECT V.F FROM V)", true},  // refused: an error
    {"SELECT O.N FROM O WHERE O.F IN (SELECT V.F FROM V)", true},
    {"SELECT O.N FROM O WHERE O.F * -1 IN (SELECT V.F FROM V WHERE V.G > 1)", true},
    {"SELECT O.N FROM O WHERE O.F * -1 NOT IN (SELECT V.F FROM V ORDER BY V.F)", true},
    {"SELECT O.N FROM O WHERE O.I IN (SELECT V.F FROM V)", true},
    {"SELECT O.N FROM O WHERE O.F IN (SELECT V.I FROM V)", true},
    {"SELECT O.N FROM O WHERE O.S IN (SELECT V.S FROM V WHERE V.G > 100)", true},
};

class InSubSetTest : public testing::SqlFixture {
 protected:
  ~InSubSetTest() override { engine.Files().SetTempMemorySize(-1); }

  void Run(const std::string& sql) { testing::ExecuteText(Folder(), sql); }

  // Sorted rows and the plan, or the error's text as the plan.
  std::vector<std::string> Select(const std::string& sql, std::string& plan) {
    return testing::SortedRowsAndPlan(Folder(), sql, plan);
  }

  // O: 40 rows of texts up to 12 characters; V: 30 rows of texts that fit
  // 4; a tenth NULL; Floats in halves, -1.5 to 1 in O, -1 to 1.5 in V.
  void Build(const std::string& locale, uint32_t seed) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto text = [&](bool longer) {
      if (pick(10) == 0) return std::string("NULL");
      std::string t = kInSetTexts[pick(14)];
      if (longer && pick(4) == 0) t += "xyzw";
      return "'" + t + "'";
    };
    // -0.0 in O only, so that it must find V's 0.0; each side has values
    // the other lacks.
    auto number = [&](int low) {
      if (pick(10) == 0) return std::string("NULL");
      const int n = pick(7);
      return n == 6 ? std::string(low < -2 ? "-0.0" : "0.0") : std::to_string((n + low) * 0.5);
    };
    Run("CREATE TABLE O (N INTEGER, I INTEGER, F FLOAT, S VARCHAR(12)" + locale + ")");
    Run("CREATE TABLE V (G INTEGER, I INTEGER, F FLOAT, S VARCHAR(4)" + locale + ")");
    for (int n = 0; n < 40; ++n)
      Run("INSERT INTO O VALUES (" + std::to_string(n) + ", " + std::to_string(pick(4) - 1) +
          ", " + number(-3) + ", " + text(true) + ")");
    for (int n = 0; n < 30; ++n)
      Run("INSERT INTO V VALUES (" + std::to_string(pick(5)) + ", " + std::to_string(pick(4)) +
          ", " + number(-2) + ", " + text(false) + ")");
  }
};

TEST_F(InSubSetTest, TextAndFloatSetsAnswerAsTheFilterUnderEveryLocale) {
  struct TLocaleCase {
    const char* tables;     // the tables' locale clause
    const char* statement;  // the statement's own
  };
  const TLocaleCase locales[] = {
      {"", ""},
      {" LOCALE CODE 1031", ""},       // German: accents and case variants
      {" LOCALE CODE 66567", ""},      // German phone book: a umlaut as ae
      {" LOCALE CODE 1053", ""},       // Swedish
      {"", " LOCALE CODE 1036"},       // byte-order tables, a French statement
  };
  uint32_t seed = 20261214;
  for (const TLocaleCase& locale : locales) {
    SCOPED_TRACE(std::string("tables") + locale.tables + ", statement" + locale.statement);
    Run("DROP TABLE IF EXISTS O");
    Run("DROP TABLE IF EXISTS V");
    Build(locale.tables, seed++);
    for (const TInSetCase& c : kInSetCases) {
      const std::string sql = c.text + std::string(locale.statement);
      SCOPED_TRACE(sql);
      engine.Files().SetTempMemorySize(0);
      std::string filterPlan;
      const std::vector<std::string> byFilter = Select(sql, filterPlan);
      const bool failed = filterPlan.rfind("error ", 0) == 0;
      for (const int64_t budget : {int64_t{-1}, int64_t{400}}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        engine.Files().SetTempMemorySize(budget);
        std::string plan;
        EXPECT_EQ(Select(sql, plan), byFilter);
        if (failed) {
          EXPECT_EQ(plan, filterPlan);
        } else if (budget < 0) {
          EXPECT_EQ(plan.find("temporary hash of the") != std::string::npos, c.hashed) << plan;
        }
      }
    }
    if (HasFailure()) return;
  }
}

// An UPDATE or DELETE whose IN sub-select reads the table being changed
// answers from the sub-select's rows as they stood before the first change,
// whether the IN is served by the set or by a filter rebuilt per row. With
// an index on the IN column the row (1, ...) is changed first; a sub-select
// that walked the live table then no longer found its value for (2, 5, ...).
class InSubSelfChangeTest : public testing::DmlFixture {
 protected:
  void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
  void TearDown() override {
    sqlite3_close(db_);
    engine.Files().SetTempMemorySize(-1);
  }

  void Both(const std::string& sql) {
    Run(sql);
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
      ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "");
    sqlite3_free(error);
  }

  // The rows of V, sorted, columns joined by "|": SQLite's, then this
  // engine's.
  std::vector<std::string> LiteRowsOfV() {
    return testing::SortedSqliteRows(db_, "SELECT G, I, F, S FROM V");
  }
  std::vector<std::string> RowsOfV() {
    std::vector<std::string> rows = Rows("V");
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  sqlite3* db_ = nullptr;
};

TEST_F(InSubSelfChangeTest, SubSelectOnTheChangedTableSeesItAsBefore) {
  struct TColumnCase {
    const char* column;
    const char* value;  // a new value not in the table
  };
  const TColumnCase columns[] = {{"I", "9"}, {"S", "'q'"}, {"F", "9.5"}};
  for (const TColumnCase& c : columns) {
    const std::string in = std::string(" WHERE ") + c.column + " IN (SELECT " + c.column +
                           " FROM V WHERE G = 1)";
    const std::string statements[] = {
        "DELETE FROM V" + in,
        "UPDATE V SET " + std::string(c.column) + " = " + c.value + in,
        "UPDATE V SET G = 3" + in,
    };
    for (const std::string& sql : statements) {
      for (const int64_t budget : {int64_t{0}, int64_t{-1}}) {
        SCOPED_TRACE(sql + ", budget " + std::to_string(budget));
        Both("DROP TABLE IF EXISTS V");
        Both("CREATE TABLE V (G INTEGER, I INTEGER, F FLOAT, S VARCHAR(4))");
        Both("INSERT INTO V VALUES (1, 5, 0.5, 'k')");
        Both("INSERT INTO V VALUES (2, 5, 0.5, 'k')");
        Both("INSERT INTO V VALUES (2, 7, 0.7, 'm')");
        for (const char* column : {"I", "S", "F"})
          Both(std::string("CREATE INDEX V") + column + " ON V (" + column + ")");
        engine.Files().SetTempMemorySize(budget);
        Both(sql);
        engine.Files().SetTempMemorySize(-1);
        EXPECT_EQ(RowsOfV(), LiteRowsOfV());
      }
    }
  }
}

}  // namespace
}  // namespace kormel
