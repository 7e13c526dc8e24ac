// Kept SELECTs whose WHERE splits into several one-table conditions (index
// served or not, under NOT and OR, across a join and an outer join, beside
// an IN sub-select), executed again and again with new parameters, NULL
// ones included, while another session changes the tables between
// executions: every answer is the one a freshly prepared statement with
// the values written in gives, and, without NULL, the one SQLite gives.
// Parameters that change their types between executions (a text that is a
// date or none, a date, a float, NULL) answer, or fail, as a statement
// prepared afresh for each execution does.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/engine_error.h"
#include "engine/sql/testing/bound_values.h"
#include "engine/sql/testing/result_rows.h"
#include "engine/sql/testing/sql_fixture.h"
#include "engine/sql/testing/sqlite_rows.h"

namespace kormel {
namespace {

using TKeptValue = std::optional<int32_t>;  // nullopt: NULL

// Each statement takes two Integer parameters.
const char* const kKeptSelects[] = {
    "SELECT k, g, q FROM a WHERE k = ? AND q > ?",
    "SELECT a.k, b.w FROM a, b WHERE a.k = b.a AND a.g = ? AND b.w < ?",
    "SELECT a.k, b.k FROM a, b WHERE b.a = a.k AND (a.q = ? OR b.w = ?)",
    "SELECT k, q FROM a WHERE NOT (g = ?) AND q <> ? AND k < 30",
    "SELECT a.k, b.k FROM a LEFT OUTER JOIN b ON a.k = b.a WHERE b.w = ? OR a.g = ?",
    "SELECT k FROM a WHERE k IN (SELECT a FROM b WHERE w = ?) AND g <> ?",
    "SELECT k FROM a WHERE g = ? AND k >= ?",
};

// Parameters of a round, then what another session changes after it.
struct TKeptRound {
  TKeptValue first, second;
  const char* change;
};

std::string KeptValueText(const TKeptValue& value) {
  return value ? std::to_string(*value) : "NULL";
}

std::string KeptFilled(std::string sql, const TKeptValue& first, const TKeptValue& second) {
  sql.replace(sql.find('?'), 1, KeptValueText(first));
  sql.replace(sql.find('?'), 1, KeptValueText(second));
  return sql;
}

std::vector<std::string> KeptSortedRows(TDataQuery& query) {
  std::vector<std::string> rows = testing::ResultRows(query);
  std::sort(rows.begin(), rows.end());
  return rows;
}

void ExecuteKeptWith(TQueryStatement& statement, const TKeptValue& first,
                     const TKeptValue& second) {
  TFieldDefinition fields[2];
  TFieldDefinition* descriptors[2] = {&fields[0], &fields[1]};
  uint8_t values[10] = {};
  const TKeptValue given[2] = {first, second};
  for (int n = 0; n < 2; ++n) {
    fields[n].DataType = dtInteger;
    fields[n].DataSize = 4;
    fields[n].Offset = static_cast<uint16_t>(n * 5);
    values[n * 5] = given[n] ? 1 : 0;
    PutLE32(values + n * 5 + 1, static_cast<uint32_t>(given[n].value_or(0)));
  }
  TDataCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, 2, descriptors, sizeof values, values, {}, plan);
}

class KeptSelectWhereTest : public testing::SqlFixture {
 protected:
  KeptSelectWhereTest() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    Both("CREATE TABLE a (k INTEGER, g INTEGER, q INTEGER, PRIMARY KEY (k))");
    Both("CREATE INDEX ByG ON a (g)");
    Both("CREATE TABLE b (k INTEGER, a INTEGER, w INTEGER, PRIMARY KEY (k))");
    for (int32_t k = 1; k <= 60; ++k) {
      Both("INSERT INTO a VALUES (" + std::to_string(k) + ", " + std::to_string(k % 5) + ", " +
           std::to_string(k % 9) + ")");
      Both("INSERT INTO b VALUES (" + std::to_string(k) + ", " + std::to_string(k % 40) + ", " +
           std::to_string(k % 6) + ")");
    }
  }
  ~KeptSelectWhereTest() override { sqlite3_close(db_); }

  // Runs the text on both sides (on this side through session's folder).
  void Both(const std::string& sql, TDataSession* session = nullptr) {
    testing::ExecuteText(Folder(session), sql);
    Sqlite(sql);
  }

  // Each statement prepared twice, canned and then live, in order.
  template <size_t N>
  std::vector<std::unique_ptr<TQueryStatement>> PreparedCannedAndLive(
      const char* const (&selects)[N]) {
    std::vector<std::unique_ptr<TQueryStatement>> kept;
    for (const char* sql : selects)
      for (const bool live : {false, true}) {
        kept.push_back(std::make_unique<TQueryStatement>(Folder()));
        kept.back()->SetWantLiveResult(live);
        kept.back()->PrepareStatement(sql, 1, 1);
      }
    return kept;
  }

  std::vector<std::string> Sqlite(const std::string& sql) {
    return testing::SortedSqliteRows(db_, sql);
  }

  // Keeps each of selects prepared, canned and live, and executes them in
  // each round with its two values: each answers as the statement prepared
  // afresh with the values written in, and, without NULL, as SQLite.
  // Another session makes each round's change after it.
  template <size_t N, size_t R>
  void ExpectAnswersOfRounds(const char* const (&selects)[N], const TKeptRound (&rounds)[R]) {
    std::vector<std::unique_ptr<TQueryStatement>> kept = PreparedCannedAndLive(selects);
    TDataSession* other = NewSession();
    for (const TKeptRound& round : rounds) {
      SCOPED_TRACE(KeptValueText(round.first) + ", " + KeptValueText(round.second));
      for (size_t n = 0; n < kept.size(); ++n) {
        const std::string filled = KeptFilled(selects[n / 2], round.first, round.second);
        SCOPED_TRACE(filled + (n % 2 == 1 ? " (live)" : ""));
        ExecuteKeptWith(*kept[n], round.first, round.second);
        const std::vector<std::string> rows = KeptSortedRows(*kept[n]->DataQuery());
        std::string plan;
        EXPECT_EQ(rows, testing::SortedRowsAndPlan(Folder(), filled, plan));
        // NULL compares as a value here, as SQLite's does not.
        if (round.first && round.second) {
          EXPECT_EQ(rows, Sqlite(filled));
        }
      }
      if (round.change != nullptr) Both(round.change, other);
    }
  }

  sqlite3* db_ = nullptr;
};

TEST_F(KeptSelectWhereTest, KeptSelectsAnswerAsFreshOnesAndSqliteBetweenChanges) {
  const TKeptRound rounds[] = {
      {7, 2, nullptr},
      {3, 4, "DELETE FROM a WHERE k = 7 OR k = 13"},
      {std::nullopt, 1, nullptr},
      {13, std::nullopt, "INSERT INTO a VALUES (7, 3, 5)"},
      {7, 0, "UPDATE a SET g = 3, q = 2 WHERE k > 50"},
      {2, 3, "UPDATE b SET w = 1 WHERE a = 7"},
      {3, 5, "DELETE FROM b WHERE w = 4"},
      {1, 1, nullptr},
  };
  ExpectAnswersOfRounds(kKeptSelects, rounds);
}

// The rows of statement executed with values, sorted, or the error code it
// failed with.
std::vector<std::string> KeptOutcome(TQueryStatement& statement,
                                     const std::vector<testing::TBound>& values,
                                     bool generatePlan = false) {
  try {
    testing::ExecuteBound(statement, values, generatePlan);
  } catch (const EKORMELEngineError& e) {
    return {"error " + std::to_string(e.ErrorCode)};
  }
  return KeptSortedRows(*statement.DataQuery());
}

TEST_F(KeptSelectWhereTest, KeptSelectsWithParametersOfChangingTypesAnswerAsFreshOnes) {
  using testing::BoundDate;
  using testing::BoundFloat;
  using testing::BoundInteger;
  using testing::BoundNull;
  using testing::BoundText;
  testing::ExecuteText(Folder(), "CREATE TABLE c (k INTEGER, d DATE, x FLOAT, PRIMARY KEY (k))");
  for (int32_t k = 1; k <= 30; ++k)
    testing::ExecuteText(Folder(), "INSERT INTO c VALUES (" + std::to_string(k) + ", '2024-01-0" +
                                       std::to_string(k % 9 + 1) + "', " +
                                       testing::FloatText(k / 4.0) + ")");
  const char* const selects[] = {
      "SELECT k FROM c WHERE d = ? AND k > ?",
      "SELECT x, k FROM c WHERE x < ? AND k >= ?",
      "SELECT * FROM c WHERE k = ? AND -? < x",
      "SELECT k FROM c WHERE (k + ?) = ?",
  };
  std::vector<std::unique_ptr<TQueryStatement>> kept = PreparedCannedAndLive(selects);
  TDataSession* other = NewSession();
  // The same types twice running, then others, then the first again.
  const std::vector<std::vector<testing::TBound>> rounds = {
      {BoundInteger(3), BoundInteger(1)},
      {BoundInteger(5), BoundInteger(2)},
      {BoundFloat(2.5, "2.5"), BoundInteger(1)},
      {BoundText("2024-01-05", 11), BoundInteger(0)},
      {BoundText("2024-01-06", 11), BoundInteger(3)},
      {BoundText("not a date", 11), BoundInteger(0)},
      {BoundDate(2024, 1, 4), BoundInteger(2)},
      {BoundNull(dtInteger, 4), BoundInteger(1)},
      {BoundInteger(4), BoundFloat(0.5, "0.5")},
      {BoundInteger(3), BoundInteger(1)},
      {BoundInteger(6), BoundInteger(9)},
  };
  for (size_t round = 0; round < rounds.size(); ++round) {
    SCOPED_TRACE(rounds[round][0].Literal + ", " + rounds[round][1].Literal);
    for (size_t n = 0; n < kept.size(); ++n) {
      SCOPED_TRACE(std::string(selects[n / 2]) + (n % 2 == 1 ? " (live)" : ""));
      TQueryStatement fresh(Folder());
      fresh.SetWantLiveResult(n % 2 == 1);
      fresh.PrepareStatement(selects[n / 2], 1, 1);
      EXPECT_EQ(KeptOutcome(*kept[n], rounds[round]), KeptOutcome(fresh, rounds[round]));
    }
    if (round % 3 == 1)
      testing::ExecuteText(Folder(other), "UPDATE c SET x = x + 1, d = '2024-01-05' WHERE k = " +
                                              std::to_string(round + 2));
  }
}

// An execution that writes its plan verifies the WHERE for its values but
// leaves the kept filter copy aside: types that change in such an execution
// and stay for the next must still find the copy made for the old ones
// unfit, and types that come back must find it fit again.
TEST_F(KeptSelectWhereTest, KeptSelectsAnswerAsFreshOnesWhenTypesChangeUnderAPlan) {
  using testing::BoundFloat;
  using testing::BoundInteger;
  const char* const selects[] = {
      "SELECT k, q FROM a WHERE k = ? AND q > ?",
      "SELECT k FROM a WHERE g = ? AND k >= ?",
  };
  std::vector<std::unique_ptr<TQueryStatement>> kept = PreparedCannedAndLive(selects);
  TDataSession* other = NewSession();
  struct TRound {
    std::vector<testing::TBound> values;
    bool plan;
  };
  const TRound rounds[] = {
      {{BoundInteger(7), BoundInteger(1)}, false},
      {{BoundInteger(8), BoundInteger(0)}, false},
      {{BoundFloat(3.0, "3.0"), BoundInteger(2)}, true},
      {{BoundFloat(4.0, "4.0"), BoundInteger(0)}, false},
      {{BoundInteger(3), BoundInteger(2)}, true},
      {{BoundInteger(4), BoundInteger(1)}, false},
      {{BoundFloat(2.0, "2.0"), BoundFloat(0.5, "0.5")}, false},
      {{BoundInteger(2), BoundInteger(1)}, false},
  };
  for (size_t round = 0; round < std::size(rounds); ++round) {
    const TRound& r = rounds[round];
    SCOPED_TRACE(r.values[0].Literal + ", " + r.values[1].Literal + (r.plan ? " (plan)" : ""));
    for (size_t n = 0; n < kept.size(); ++n) {
      SCOPED_TRACE(std::string(selects[n / 2]) + (n % 2 == 1 ? " (live)" : ""));
      TQueryStatement fresh(Folder());
      fresh.SetWantLiveResult(n % 2 == 1);
      fresh.PrepareStatement(selects[n / 2], 1, 1);
      EXPECT_EQ(KeptOutcome(*kept[n], r.values, r.plan), KeptOutcome(fresh, r.values));
    }
    testing::ExecuteText(Folder(other), "UPDATE a SET q = q + 1 WHERE g = " +
                                            std::to_string(round % 5));
  }
}

// A lone integer parameter (right under AND, OR or NOT, or the whole WHERE)
// becomes a comparison with TRUE when the WHERE is verified with its value
// bound: each later value must still reach the comparison's operand, not
// the node that became the comparison.
TEST_F(KeptSelectWhereTest, KeptSelectsWithALoneIntegerParameterTakeEachNewValue) {
  using testing::BoundInteger;
  using testing::BoundNull;
  const char* const selects[] = {
      "SELECT k FROM a WHERE ? AND k = ?",
      "SELECT k FROM a WHERE k = 1 AND ?",
      "SELECT k FROM a WHERE k < 4 AND ? AND g = ?",
      "SELECT k FROM a WHERE NOT ? AND k = ?",
      "SELECT k FROM a WHERE ? OR k = ?",
      "SELECT k FROM a WHERE ?",
  };
  std::vector<std::unique_ptr<TQueryStatement>> kept = PreparedCannedAndLive(selects);
  const std::vector<std::vector<testing::TBound>> rounds = {
      {BoundInteger(1), BoundInteger(1)}, {BoundInteger(0), BoundInteger(2)},
      {BoundInteger(1), BoundInteger(3)}, {BoundNull(dtInteger, 4), BoundInteger(1)},
      {BoundInteger(1), BoundInteger(2)}, {BoundInteger(0), BoundNull(dtInteger, 4)},
      {BoundInteger(7), BoundInteger(3)},
  };
  for (const std::vector<testing::TBound>& round : rounds) {
    SCOPED_TRACE(round[0].Literal + ", " + round[1].Literal);
    for (size_t n = 0; n < kept.size(); ++n) {
      SCOPED_TRACE(std::string(selects[n / 2]) + (n % 2 == 1 ? " (live)" : ""));
      const bool two = std::count(selects[n / 2], selects[n / 2] + std::strlen(selects[n / 2]),
                                  '?') == 2;
      const std::vector<testing::TBound> values =
          two ? round : std::vector<testing::TBound>{round[0]};
      TQueryStatement fresh(Folder());
      fresh.SetWantLiveResult(n % 2 == 1);
      fresh.PrepareStatement(selects[n / 2], 1, 1);
      EXPECT_EQ(KeptOutcome(*kept[n], values), KeptOutcome(fresh, values));
    }
  }
}

// Kept joins whose inner table is read through an index on its join column
// for each outer row: outer rows that find several rows, one, none, keys
// met again later, NULL keys on one side, the inner rows changed by another
// session between executions. Each execution answers as a statement
// prepared afresh, and as SQLite (NULL keys are on one side only, where
// both engines find no partner for them).
TEST_F(KeptSelectWhereTest, KeptJoinsThroughAnInnerIndexAnswerAsFreshOnesAndSqlite) {
  Both("CREATE TABLE h (k INTEGER, g INTEGER, t INTEGER, PRIMARY KEY (k))");
  Both("CREATE TABLE l (k INTEGER, t INTEGER, w INTEGER, PRIMARY KEY (k))");
  Both("CREATE INDEX ByT ON l (t)");
  for (int32_t k = 1; k <= 40; ++k) {
    // Outer keys repeat (k % 17) and every seventh is NULL.
    const std::string t = k % 7 == 0 ? "NULL" : std::to_string(k % 17);
    Both("INSERT INTO h VALUES (" + std::to_string(k) + ", " + std::to_string(k % 4) + ", " + t +
         ")");
  }
  // Inner keys 0 to 11 only, some with several rows: outer keys 12 to 16
  // find none.
  for (int32_t k = 1; k <= 50; ++k)
    Both("INSERT INTO l VALUES (" + std::to_string(k) + ", " + std::to_string(k * 5 % 12) + ", " +
         std::to_string(k % 6) + ")");
  const char* const selects[] = {
      "SELECT h.k, l.k, l.w FROM h INNER JOIN l ON h.t = l.t WHERE h.g <> ? AND l.w >= ?",
      "SELECT h.k, l.k FROM h LEFT OUTER JOIN l ON l.t = h.t WHERE h.g = ? OR h.k < ?",
      "SELECT h.k, l.w FROM h, l WHERE h.t = l.t AND h.k > ? AND l.w < ?",
  };
  const TKeptRound rounds[] = {
      {1, 2, nullptr},
      {1, 2, "UPDATE l SET t = 14 WHERE k = 3 OR k = 30"},
      {2, 0, "DELETE FROM l WHERE t = 5"},
      {0, 9, "INSERT INTO l VALUES (60, 5, 1)"},
      {3, 4, "UPDATE l SET w = 5 WHERE t = 1"},
      {1, 2, nullptr},
  };
  ExpectAnswersOfRounds(selects, rounds);
}

}  // namespace
}  // namespace kormel
