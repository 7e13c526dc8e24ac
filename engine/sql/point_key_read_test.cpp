// A SELECT whose WHERE names one row by the whole key of a unique index
// reads that row by the key alone. The same statements, kept and executed
// again with new values (canned and live) and prepared afresh, answer the
// same rows in the same order, the same result columns and the same
// record counts with that way off as with it on, and the same plans; over
// a unique primary key, a compound unique index with a descending field
// written out of key order, a non-unique index, a prefix of a compound
// key, a Word key, a condition beyond the key, NULL keys, keys absent or
// outside the column's range, text keys under a case-insensitive index,
// and another session's changes between executions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/sql/testing/result_rows.h"
#include "engine/sql/testing/sql_fixture.h"

namespace kormel {
namespace {

struct TPointLookup {
  const char* sql;  // "?" parameters, bound as Integers
  bool byKey;       // the one row is read by the key (no filter on the table)
  bool unsignedKey = false;  // a Word key: a negative value is filtered
};

const TPointLookup kPointLookups[] = {
    {"SELECT * FROM p WHERE a = ?", true},
    {"SELECT a, s FROM p WHERE c = ? AND b = ?", true},
    {"SELECT a + 1 AS n, s, q FROM p WHERE a = ?", true},
    {"SELECT a, w FROM p WHERE w = ?", true, true},
    {"SELECT q, a FROM p WHERE q = ?", false},
    {"SELECT a FROM p WHERE b = ?", false},
    {"SELECT a, b FROM p WHERE b = ? AND c = ? AND q = ?", false},
    {"SELECT DISTINCT q FROM p WHERE a = ?", false},
    {"SELECT a, s FROM p WHERE a = ? ORDER BY s", false},
};

// Parameter values, as many as a statement takes from the front: keys
// found, absent, negative, beyond a SmallInt, and a NULL key's row (b is
// NULL where a is a multiple of 11: no Integer parameter finds it).
const std::vector<int32_t> kPointValues[] = {
    {5, 0, 6}, {1, 4, 5}, {0, 0, 0}, {11, 1, 3}, {-3, 1, 1}, {40000, 1, 2}, {60, 3, 4},
    {2, 6, 2}, {7, 1, 0}, {1000, 0, 1}, {500, 100, 3},
};

// Changes by another session between rounds.
const char* const kPointChanges[] = {
    "UPDATE p SET q = q + 1 WHERE a = 5",
    "DELETE FROM p WHERE a = 11",
    "INSERT INTO p VALUES (500, 6, 100, 'Row 500', 1500, 3)",
    "UPDATE p SET a = a + 1000, w = w + 1000 WHERE a IN (1, 7)",
};

class PointKeyReadTest : public testing::SqlFixture {
 protected:
  PointKeyReadTest() {
    // p: a 1..60 (the primary key); (b DESC, c) unique, b NULL for the
    // multiples of 11; s unique without regard to case; w unique; q shared.
    Run("CREATE TABLE p (a INTEGER, b SMALLINT, c LARGEINT, s CHAR(12), w WORD, q INTEGER, "
        "PRIMARY KEY (a))");
    Run("CREATE UNIQUE INDEX ByBC ON p (b DESC, c)");
    Run("CREATE UNIQUE NOCASE INDEX ByS ON p (s)");
    Run("CREATE UNIQUE INDEX ByW ON p (w)");
    Run("CREATE INDEX ByQ ON p (q)");
    // Out of key order, so that physical order is no index's.
    for (int32_t n = 60; n >= 1; --n) {
      const int32_t a = (n * 37) % 61;
      const std::string b = a % 11 == 0 ? "NULL" : std::to_string(a % 7);
      Run("INSERT INTO p VALUES (" + std::to_string(a) + ", " + b + ", " +
          std::to_string(a / 7) + ", '" + (a % 2 == 0 ? "Row " : "ROW ") + std::to_string(a) +
          "', " + std::to_string(a * 3) + ", " + std::to_string(a % 5) + ")");
    }
  }
  ~PointKeyReadTest() override { TDataQuery::FPointKeyReads = true; }

  void Run(const std::string& sql, TDataSession* session = nullptr) {
    testing::ExecuteText(Folder(session), sql);
  }

  // A plan without the seconds it took (each execution's, where a kept
  // statement's plan holds several).
  static std::string WithoutTimes(std::string plan) {
    for (size_t at = plan.find(" rows affected in "); at != std::string::npos;
         at = plan.find(" rows affected in ", at))
      plan.erase(at, plan.find(" seconds", at) - at);
    return plan;
  }

  static size_t ParameterCount(const char* sql) {
    return static_cast<size_t>(std::count(sql, sql + std::strlen(sql), '?'));
  }

  // Rows in the result's order, then each result column's name and type,
  // then the record count.
  static std::vector<std::string> Answer(TQueryStatement& statement, const TPointLookup& lookup,
                                         const std::vector<int32_t>& values, bool byKey) {
    TDataQuery::FPointKeyReads = byKey;
    const std::vector<int32_t> bound(values.begin(), values.begin() + ParameterCount(lookup.sql));
    TDataCursor* result = testing::ExecuteWithIntegers(statement, bound);
    std::vector<std::string> answer = testing::ResultRows(*statement.DataQuery());
    for (uint16_t n = 1; n <= result->FieldCount(); ++n) {
      const TFieldDefinition& field = *result->GetFieldDefinition(n);
      answer.push_back(field.FieldName + ":" + std::to_string(field.DataType) + ":" +
                       std::to_string(field.DataSize));
    }
    answer.push_back("count " + std::to_string(result->RecordCount()));
    return answer;
  }
};

TEST_F(PointKeyReadTest, KeptAndFreshSelectsAnswerAsWithTheKeyReadOff) {
  TDataSession* other = NewSession();
  struct TPointKept {
    const TPointLookup* lookup;
    bool live;
    TQueryStatement* on;
    TQueryStatement* off;
  };
  std::vector<TPointKept> kept;
  for (const TPointLookup& lookup : kPointLookups)
    for (const bool live : {false, true}) {
      TPointKept k{&lookup, live, &NewStatement(), &NewStatement()};
      for (TQueryStatement* statement : {k.on, k.off}) {
        statement->SetWantLiveResult(live);
        statement->PrepareStatement(lookup.sql, 1, 1);
      }
      kept.push_back(k);
    }
  size_t change = 0;
  for (size_t round = 0; round < std::size(kPointValues); ++round) {
    const std::vector<int32_t>& values = kPointValues[round];
    SCOPED_TRACE("values " + std::to_string(values[0]) + ", " + std::to_string(values[1]));
    if (round % 3 == 1 && change < std::size(kPointChanges)) Run(kPointChanges[change++], other);
    for (const TPointKept& k : kept) {
      SCOPED_TRACE(std::string(k.lookup->sql) + (k.live ? " (live)" : " (canned)"));
      const std::vector<std::string> expected = Answer(*k.off, *k.lookup, values, false);
      EXPECT_EQ(Answer(*k.on, *k.lookup, values, true), expected);
      TDataCursor& source = *k.on->DataQuery()->Clauses().SourceTables.front()->FDataCursor;
      const bool byKey = k.lookup->byKey && !k.live && (!k.lookup->unsignedKey || values[0] >= 0);
      EXPECT_EQ(source.Filters().empty(), byKey);
      TQueryStatement fresh(Folder());
      fresh.SetWantLiveResult(k.live);
      fresh.PrepareStatement(k.lookup->sql, 1, 1);
      EXPECT_EQ(Answer(fresh, *k.lookup, values, true), expected);
    }
  }
  EXPECT_EQ(change, std::size(kPointChanges));
}

// A kept statement that read its row by the key moves its table's view to
// the key's index; an execution through the filters (a plan asked for, the
// key read off, a value no key can hold) first puts the view back. Rows,
// columns, counts and plans as a kept statement that never read by a key
// answers them, with another session's changes between executions.
TEST_F(PointKeyReadTest, KeptSelectsAnswerAndPlanAlikeWhicheverWayTheRunBeforeRead) {
  TDataSession* other = NewSession();
  struct TRun {
    bool byKey;
    bool plan;
    std::vector<int32_t> values;
    const char* change = nullptr;  // by the other session, before the run
  };
  const TRun runs[] = {
      {true, false, {5, 0, 6}},
      {true, false, {6, 1, 5}},
      {true, true, {7, 1, 0}},
      {true, false, {8, 1, 1}},
      {false, false, {9, 1, 2}},
      {true, false, {10, 1, 3}, "UPDATE p SET q = q + 7 WHERE a = 10"},
      {true, false, {-3, 1, 1}},
      {true, false, {12, 1, 5}, "DELETE FROM p WHERE a = 12"},
      {true, false, {13, 1, 6}, "INSERT INTO p VALUES (70, 5, 9, 'Row 70', 210, 0)"},
      {true, true, {70, 1, 6}},
      {true, false, {70, 1, 6}, "UPDATE p SET a = 71, w = 213 WHERE a = 70"},
  };
  for (const TPointLookup& lookup : kPointLookups) {
    if (!lookup.byKey) continue;
    SCOPED_TRACE(lookup.sql);
    TQueryStatement& on = NewStatement();
    TQueryStatement& off = NewStatement();
    for (TQueryStatement* statement : {&on, &off}) statement->PrepareStatement(lookup.sql, 1, 1);
    for (const TRun& run : runs) {
      SCOPED_TRACE("values " + std::to_string(run.values[0]));
      if (run.change != nullptr) Run(run.change, other);
      const std::vector<int32_t> bound(run.values.begin(),
                                       run.values.begin() + ParameterCount(lookup.sql));
      std::string planOn;
      std::string planOff;
      TDataQuery::FPointKeyReads = run.byKey;
      testing::ExecuteWithIntegers(on, bound, run.plan ? &planOn : nullptr);
      const std::vector<std::string> rowsOn = testing::ResultRows(*on.DataQuery());
      TDataQuery::FPointKeyReads = false;
      testing::ExecuteWithIntegers(off, bound, run.plan ? &planOff : nullptr);
      EXPECT_EQ(rowsOn, testing::ResultRows(*off.DataQuery()));
      EXPECT_EQ(WithoutTimes(planOn), WithoutTimes(planOff));
      EXPECT_EQ(Answer(on, lookup, run.values, run.byKey), Answer(off, lookup, run.values, false));
    }
    Run("DELETE FROM p WHERE a = 71", other);
  }
}

// Statements written with their values, once each, rows and plans (a plan
// asked for describes the filters, so it is made the filters' way).
TEST_F(PointKeyReadTest, OneShotSelectsAndPlansAnswerAsWithTheKeyReadOff) {
  const char* const statements[] = {
      "SELECT * FROM p WHERE a = 17",
      "SELECT * FROM p WHERE a = 2147483647",
      "SELECT * FROM p WHERE c = 2 AND b = 3",
      "SELECT * FROM p WHERE b IS NULL AND c = 1",
      "SELECT * FROM p WHERE b = 40000 AND c = 1",
      "SELECT * FROM p WHERE b = -1 AND c = 1",
      "SELECT * FROM p WHERE w = 70000",
      "SELECT * FROM p WHERE a = 5.5",
      "SELECT * FROM p WHERE a = 5.0",
      "SELECT * FROM p WHERE s = 'row 6'",
      "SELECT * FROM p WHERE s = 'ROW 7' AND a = 7",
      "SELECT * FROM p WHERE a = 9 TOP 1",
      "SELECT COUNT(*) FROM p WHERE a = 9",
      "SELECT * FROM p WHERE a = 9 OR a = 10",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    std::string planOff;
    TDataQuery::FPointKeyReads = false;
    const std::vector<std::string> off = testing::SortedRowsAndPlan(Folder(), sql, planOff);
    std::string planOn;
    TDataQuery::FPointKeyReads = true;
    EXPECT_EQ(testing::SortedRowsAndPlan(Folder(), sql, planOn), off);
    EXPECT_EQ(WithoutTimes(planOn), WithoutTimes(planOff));
    TQueryStatement statement(Folder());
    statement.PrepareStatement(sql, 1, 1);
    const TPointLookup lookup{sql, false};
    const std::vector<std::string> on = Answer(statement, lookup, {}, true);
    TQueryStatement again(Folder());
    again.PrepareStatement(sql, 1, 1);
    EXPECT_EQ(on, Answer(again, lookup, {}, false));
  }
}

}  // namespace
}  // namespace kormel
