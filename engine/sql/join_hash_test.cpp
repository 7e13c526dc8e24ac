// Joins whose equalities no index serves are matched through a hash built
// once per execution, and so are indexed ones once enough outer rows came;
// these statements run with the joined columns indexed (the filter per
// outer row, then the hash) and not indexed (the hash), and with a hash
// budget too small for any target (the filter throughout), each against
// SQLite on the same rows, the rows compared as multisets.
//
// The SQLite text renders this engine's rules: = between columns is IS (two
// NULLs are equal here), <> is IS NOT.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "engine/lib/cleanup_guard.h"
#include "engine/sql/data_query.h"
#include "engine/sql/join_hash.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/result_rows.h"
#include "engine/sql/testing/sql_fixture.h"

namespace kormel {
namespace {

struct THashJoinCase {
  const char* kormel;
  const char* sqlite;
};

// Inner, outer, self, three- and four-table and comma joins; keys of each
// key type, mixed types and expressions (not hashed, or hashed on part of
// the condition), and conditions that are no equality at all.
const THashJoinCase kHashJoinCases[] = {
    {"SELECT A.I, B.I, B.G FROM A INNER JOIN B ON A.I = B.I",
     "SELECT A.I, B.I, B.G FROM A INNER JOIN B ON A.I IS B.I"},
    {"SELECT A.S, B.W, B.G FROM A INNER JOIN B ON A.S = B.S AND A.W = B.W",
     "SELECT A.S, B.W, B.G FROM A INNER JOIN B ON A.S IS B.S AND A.W IS B.W"},
    {"SELECT A.L, A.G, B.G FROM A INNER JOIN B ON A.L = B.L AND B.G > A.G",
     "SELECT A.L, A.G, B.G FROM A INNER JOIN B ON A.L IS B.L AND B.G > A.G"},
    {"SELECT A.G, B.G, C.G, C.S FROM A INNER JOIN B ON A.I = B.I INNER JOIN C ON B.S = C.S "
     "WHERE A.G < 5",
     "SELECT A.G, B.G, C.G, C.S FROM A INNER JOIN B ON A.I IS B.I INNER JOIN C ON B.S IS C.S "
     "WHERE A.G < 5"},
    {"SELECT A.G, B.G, C.G FROM A INNER JOIN B ON A.I = B.I INNER JOIN C ON A.W = C.W AND "
     "C.G <> 2",
     "SELECT A.G, B.G, C.G FROM A INNER JOIN B ON A.I IS B.I INNER JOIN C ON A.W IS C.W AND "
     "C.G <> 2"},
    {"SELECT x.G, y.G, z.G, w.G FROM A x INNER JOIN A y ON x.I = y.I INNER JOIN B z ON "
     "y.S = z.S INNER JOIN A w ON z.W = w.W WHERE x.G = 1",
     "SELECT x.G, y.G, z.G, w.G FROM A x INNER JOIN A y ON x.I IS y.I INNER JOIN B z ON "
     "y.S IS z.S INNER JOIN A w ON z.W IS w.W WHERE x.G = 1"},
    {"SELECT A.G, A.I, B.G FROM A LEFT OUTER JOIN B ON A.I = B.I AND B.G < 5",
     "SELECT A.G, A.I, B.G FROM A LEFT OUTER JOIN B ON A.I IS B.I AND B.G < 5"},
    {"SELECT A.G, B.G, C.G FROM A LEFT OUTER JOIN B ON A.I = B.I LEFT OUTER JOIN C ON "
     "B.S = C.S",
     "SELECT A.G, B.G, C.G FROM A LEFT OUTER JOIN B ON A.I IS B.I LEFT OUTER JOIN C ON "
     "B.S IS C.S"},
    {"SELECT A.G, B.G, B.W FROM A RIGHT OUTER JOIN B ON A.W = B.W",
     "SELECT A.G, B.G, B.W FROM A RIGHT OUTER JOIN B ON A.W IS B.W"},
    {"SELECT A.G, B.G, C.G FROM A, B, C WHERE A.I = B.I AND B.S = C.S AND C.G = 3",
     "SELECT A.G, B.G, C.G FROM A, B, C WHERE A.I IS B.I AND B.S IS C.S AND C.G = 3"},
    {"SELECT A.I, B.I FROM A, B WHERE A.G = 1 AND B.G = 2",
     "SELECT A.I, B.I FROM A, B WHERE A.G = 1 AND B.G = 2"},
    {"SELECT A.I, B.L FROM A INNER JOIN B ON A.I = B.L",
     "SELECT A.I, B.L FROM A INNER JOIN B ON A.I IS B.L"},
    {"SELECT A.I, B.I FROM A INNER JOIN B ON B.I = A.I + 1",
     "SELECT A.I, B.I FROM A INNER JOIN B ON B.I IS A.I + 1"},
    {"SELECT A.S, B.S FROM A INNER JOIN B ON UPPER(A.S) = UPPER(B.S)",
     "SELECT A.S, B.S FROM A INNER JOIN B ON UPPER(A.S) IS UPPER(B.S)"},
    {"SELECT A.G, B.I FROM A INNER JOIN B ON A.G = B.G AND A.F = B.F",
     "SELECT A.G, B.I FROM A INNER JOIN B ON A.G IS B.G AND A.F IS B.F"},
    {"SELECT A.I, A.S, B.I, B.S FROM A INNER JOIN B ON A.I = B.I OR A.S = B.S",
     "SELECT A.I, A.S, B.I, B.S FROM A INNER JOIN B ON A.I IS B.I OR A.S IS B.S"},
    {"SELECT A.I, B.S FROM A INNER JOIN B ON A.I = B.I WHERE B.G = 3 AND B.S <> 'b'",
     "SELECT A.I, B.S FROM A INNER JOIN B ON A.I IS B.I WHERE B.G = 3 AND B.S IS NOT 'b'"},
    // Comparisons of the target's columns with constants in an outer join's
    // AND (rows failing them never enter the hash), NULLs among the columns
    // compared, a constant of another type than its column, and one under an
    // OR that must stay a per-candidate check.
    {"SELECT A.G, A.W, B.G, B.W FROM A LEFT OUTER JOIN B ON A.W = B.W AND B.G >= 4 AND "
     "B.L <> 2",
     "SELECT A.G, A.W, B.G, B.W FROM A LEFT OUTER JOIN B ON A.W IS B.W AND B.G >= 4 AND "
     "B.L IS NOT 2"},
    {"SELECT A.G, A.I, B.G, B.F FROM A LEFT OUTER JOIN B ON B.I = A.I AND B.W > 5 AND "
     "B.F = 1.5",
     "SELECT A.G, A.I, B.G, B.F FROM A LEFT OUTER JOIN B ON B.I IS A.I AND B.W > 5 AND "
     "B.F = 1.5"},
    {"SELECT A.G, A.I, B.G FROM A LEFT OUTER JOIN B ON A.I = B.I AND B.G > A.G AND B.G > 2 "
     "AND A.G < 5",
     "SELECT A.G, A.I, B.G FROM A LEFT OUTER JOIN B ON A.I IS B.I AND B.G > A.G AND B.G > 2 "
     "AND A.G < 5"},
    {"SELECT A.G, A.I, B.G FROM A LEFT OUTER JOIN B ON A.I = B.I AND A.G >= 5",
     "SELECT A.G, A.I, B.G FROM A LEFT OUTER JOIN B ON A.I IS B.I AND A.G >= 5"},
    {"SELECT A.G, A.I, B.G FROM A LEFT OUTER JOIN B ON A.I = B.I AND B.I IN (1, 3, 5, 8)",
     "SELECT A.G, A.I, B.G FROM A LEFT OUTER JOIN B ON A.I IS B.I AND B.I IN (1, 3, 5, 8)"},
    {"SELECT A.G, A.L, B.G FROM A LEFT OUTER JOIN B ON A.L = B.L AND (B.G = 1 OR B.G > 7)",
     "SELECT A.G, A.L, B.G FROM A LEFT OUTER JOIN B ON A.L IS B.L AND (B.G = 1 OR B.G > 7)"},
    {"SELECT A.G, B.G, C.G FROM A INNER JOIN B ON A.I = B.I LEFT OUTER JOIN C ON "
     "B.W = C.W AND C.G <= 3",
     "SELECT A.G, B.G, C.G FROM A INNER JOIN B ON A.I IS B.I LEFT OUTER JOIN C ON "
     "B.W IS C.W AND C.G <= 3"},
    // Keys of two and three fixed-size parts: within 64 bits (INTEGER and
    // SMALLINT, either side NULL) and past them (with a LARGEINT).
    {"SELECT A.I, A.W, B.G FROM A INNER JOIN B ON A.W = B.W AND B.I = A.I",
     "SELECT A.I, A.W, B.G FROM A INNER JOIN B ON A.W IS B.W AND B.I IS A.I"},
    {"SELECT A.G, A.W, B.G FROM A LEFT OUTER JOIN B ON A.I = B.I AND A.W = B.W AND "
     "A.L = B.L",
     "SELECT A.G, A.W, B.G FROM A LEFT OUTER JOIN B ON A.I IS B.I AND A.W IS B.W AND "
     "A.L IS B.L"},
};

const char* const kHashJoinTexts[] = {"a", "b", "A", "ab", "B", "ba"};

class JoinHashTest : public testing::SqlFixture {
 protected:
  ~JoinHashTest() override {
    statements_.clear();
    if (db_ != nullptr) sqlite3_close(db_);
  }

  // Tables A (60 rows), B (80) and C (50) of I INTEGER, L LARGEINT,
  // W SMALLINT, S VARCHAR, F FLOAT and G INTEGER; a tenth of the keys NULL,
  // G never. With indexed, every column a join reads has an index.
  void Build(bool indexed) {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    std::mt19937 random(20261214);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    auto keyOr = [&](const std::string& value) { return pick(10) == 0 ? "NULL" : value; };
    for (const auto& [name, rows] : {std::pair<std::string, int>{"A", 60}, {"B", 80}, {"C", 50}}) {
      Both("CREATE TABLE " + name + " (I INTEGER, L LARGEINT, W SMALLINT, S VARCHAR(4), " +
           "F FLOAT, G INTEGER)");
      if (indexed)
        for (const char* column : {"I", "L", "W", "S"})
          Both("CREATE INDEX " + name + "By" + column + " ON " + name + " (" + column + ")");
      for (int n = 0; n < rows; ++n) {
        const std::string text = std::string("'") + kHashJoinTexts[pick(6)] + "'";
        Both("INSERT INTO " + name + " VALUES (" + keyOr(std::to_string(pick(15))) + ", " +
             keyOr(std::to_string(pick(12) - 3)) + ", " + keyOr(std::to_string(pick(10))) +
             ", " + keyOr(text) + ", " + std::to_string(pick(6) * 0.5) + ", " +
             std::to_string(pick(10)) + ")");
      }
    }
  }

  void Both(const std::string& sql) {
    Engine(sql);
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error != nullptr ? error : "");
  }

  // The rows of the statement, sorted; plan (when asked for) gets its plan.
  // With sorted false, in the result's own order.
  std::vector<std::string> Engine(const std::string& sql, std::string* plan = nullptr,
                                  bool sorted = true) {
    statements_.push_back(std::make_unique<TQueryStatement>(Folder()));
    TQueryStatement& statement = *statements_.back();
    statement.PrepareStatement(sql.c_str(), 1, 1);
    return Run(statement, plan, sorted);
  }

  static std::vector<std::string> Run(TQueryStatement& statement, std::string* plan = nullptr,
                                      bool sorted = true) {
    TDataCursor* result = nullptr;
    std::string text;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {.GeneratePlan = plan != nullptr},
                               text);
    if (plan != nullptr) {
      plan->clear();
      // Long lines come wrapped: the words joined by single spaces.
      for (const std::string& line : statement.Plan()) {
        for (char ch : line + " ") {
          if (std::isspace(static_cast<unsigned char>(ch))) ch = ' ';
          if (ch == ' ' && (plan->empty() || plan->back() == ' ')) continue;
          plan->push_back(ch);
        }
      }
    }
    const TDataCursor* cursor = statement.DataQuery()->FResultTable;
    if (cursor == nullptr || !cursor->IsOpen()) return {};
    std::vector<std::string> rows = testing::ResultRows(*statement.DataQuery());
    if (sorted) std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::vector<std::string> Sqlite(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    std::vector<std::string> rows;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int n = 0; n < sqlite3_column_count(statement); ++n) {
        std::string text = "NULL";
        switch (sqlite3_column_type(statement, n)) {
          case SQLITE_INTEGER:
            text = std::to_string(sqlite3_column_int64(statement, n));
            break;
          case SQLITE_FLOAT:
            text = testing::FloatText(sqlite3_column_double(statement, n));
            break;
          case SQLITE_TEXT:
            text = reinterpret_cast<const char*>(sqlite3_column_text(statement, n));
            break;
          default:
            break;
        }
        row += (n == 0 ? "" : "|") + text;
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  sqlite3* db_ = nullptr;
  std::vector<std::unique_ptr<TQueryStatement>> statements_;
};

bool MentionsHash(const std::string& plan) {
  return plan.find("temporary hash") != std::string::npos;
}

TEST_F(JoinHashTest, JoinsMatchSqliteWithAndWithoutIndexesAndWithinAnyBudget) {
  // Whether the plan of the first statement (60 outer rows) and of the
  // fifth (C met once per joined row of A and B, about 240 times) shows a
  // hash: without an index from the first outer row, with one only after
  // 64 outer rows, within a budget no target fits never.
  // Each also with every candidate checked against the whole condition,
  // where the keys alone would decide, and so checked by the tree rather
  // than the compiled condition.
  struct TSetting {
    bool indexed;
    size_t budget;
    bool firstHashes;
    bool fifthHashes;
    bool checkEvery;
    bool tree;
  };
  const TSetting settings[] = {{false, JoinHashBudget(), true, true, false, false},
                               {true, JoinHashBudget(), false, true, false, false},
                               {false, 512, false, false, false, false},
                               {true, 512, false, false, false, false},
                               {false, JoinHashBudget(), true, true, true, false},
                               {true, JoinHashBudget(), false, true, true, false},
                               {false, JoinHashBudget(), true, true, true, true}};
  for (const TSetting& setting : settings) {
    SCOPED_TRACE(std::string(setting.indexed ? "indexed" : "not indexed") + ", budget " +
                 std::to_string(setting.budget) + (setting.checkEvery ? ", every candidate" : "") +
                 (setting.tree ? ", by the tree" : ""));
    const size_t previous = SetJoinHashBudget(setting.budget);
    const bool previousCheck = SetJoinHashChecksEveryCandidate(setting.checkEvery);
    TDataQuery::FCompiledConditions = !setting.tree;
    TScopeGuard restore([&] {
      SetJoinHashBudget(previous);
      SetJoinHashChecksEveryCandidate(previousCheck);
      TDataQuery::FCompiledConditions = true;
    });
    Build(setting.indexed);
    for (const THashJoinCase& c : kHashJoinCases) {
      std::string plan;
      const std::vector<std::string> mine = Engine(c.kormel, &plan);
      const std::vector<std::string> theirs = Sqlite(c.sqlite);
      EXPECT_FALSE(theirs.empty()) << c.sqlite;
      EXPECT_EQ(mine, theirs) << c.kormel;
      if (&c == &kHashJoinCases[0]) {
        EXPECT_EQ(MentionsHash(plan), setting.firstHashes) << plan;
      } else if (&c == &kHashJoinCases[4]) {
        EXPECT_EQ(MentionsHash(plan), setting.fifthHashes) << plan;
      }
    }
    statements_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
    for (const char* table : {"A", "B", "C"}) Engine(std::string("DROP TABLE ") + table);
    statements_.clear();
  }
}

// Keys packed into 64 bits answer as the same keys held as texts: the same
// rows in the same order, and the same plan (its count of distinct values
// included).
TEST_F(JoinHashTest, PackedKeysGiveTheRowsOrderAndPlanOfKeysHeldAsTexts) {
  Build(/*indexed=*/false);
  const char* const cases[] = {
      "SELECT A.I, B.I, B.G FROM A INNER JOIN B ON A.I = B.I",
      "SELECT A.I, A.W, B.G FROM A INNER JOIN B ON A.W = B.W AND B.I = A.I",
      "SELECT A.G, A.W, B.G FROM A LEFT OUTER JOIN B ON A.W = B.W AND B.G > A.G",
      "SELECT x.G, y.G, z.L FROM A x INNER JOIN B y ON x.W = y.W INNER JOIN C z ON "
      "y.I = z.I AND y.W = z.W WHERE x.G < 6",
      "SELECT A.G, B.G, C.G FROM A, B, C WHERE A.I = B.I AND B.W = C.W AND C.G = 3",
  };
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    std::string packedPlan;
    const std::vector<std::string> packed = Engine(sql, &packedPlan, /*sorted=*/false);
    const bool previous = SetJoinHashKeepsKeysAsTexts(true);
    TScopeGuard restore([&] { SetJoinHashKeepsKeysAsTexts(previous); });
    std::string textPlan;
    const std::vector<std::string> texts = Engine(sql, &textPlan, /*sorted=*/false);
    EXPECT_FALSE(packed.empty());
    EXPECT_EQ(packed, texts);
    EXPECT_TRUE(MentionsHash(packedPlan)) << packedPlan;
    // Up to the closing line, which tells the time taken.
    const auto steps = [](const std::string& plan) { return plan.substr(0, plan.find(">>>>>")); };
    EXPECT_EQ(steps(packedPlan), steps(textPlan));
  }
}

// The hash holds the rows of one execution: a prepared join executed again
// after its target changed reads the target's rows as they are now.
TEST_F(JoinHashTest, APreparedJoinReadsTheTargetAsItIsAtEachExecution) {
  Build(/*indexed=*/false);
  const THashJoinCase join = kHashJoinCases[1];
  TQueryStatement& statement = *statements_.emplace_back(std::make_unique<TQueryStatement>(Folder()));
  statement.PrepareStatement(join.kormel, 1, 1);
  std::string plan;
  EXPECT_EQ(Run(statement, &plan), Sqlite(join.sqlite));
  EXPECT_TRUE(MentionsHash(plan)) << plan;
  const char* const changes[] = {
      "INSERT INTO B VALUES (1, 1, 4, 'ab', 1.5, 7)",
      "UPDATE B SET S = 'ba' WHERE S = 'a'",
      "DELETE FROM B WHERE W = 3",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    Both(change);
    EXPECT_EQ(Run(statement), Sqlite(join.sqlite));
  }
}

// An index-served join owned by the driving table keeps its filter per
// outer row where the driver's rows still to come cost less that way than
// one read of the target, and takes the hash where they cost more; the
// rows are SQLite's either way.
TEST_F(JoinHashTest, AnIndexedJoinTakesTheHashOnlyWhereTheOuterRowsLeftPayForIt) {
  ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
  Both("CREATE TABLE T (K INTEGER, V INTEGER)");
  Both("CREATE INDEX TByK ON T (K)");
  Both("CREATE INDEX TByV ON T (V)");
  Both("CREATE TABLE D (K INTEGER, G INTEGER)");
  std::mt19937 random(20261214);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  for (int n = 0; n < 1000; ++n)
    Both("INSERT INTO T VALUES (" + (pick(20) == 0 ? std::string("NULL") : std::to_string(pick(400))) +
         ", " + std::to_string(n) + ")");
  // G = 0 keeps 100 driver rows (past the first 64 probes, too few left to
  // pay for reading 1,000 rows), G < 5 all 500.
  for (int n = 0; n < 500; ++n)
    Both("INSERT INTO D VALUES (" + (pick(20) == 0 ? std::string("NULL") : std::to_string(pick(400))) +
         ", " + std::to_string(n % 5) + ")");
  const struct {
    const char* kormel;
    const char* sqlite;
    bool hashes;
  } cases[] = {
      {"SELECT D.G, D.K, T.V FROM D INNER JOIN T ON D.K = T.K WHERE D.G = 0 NOJOINOPTIMIZE",
       "SELECT D.G, D.K, T.V FROM D INNER JOIN T ON D.K IS T.K WHERE D.G = 0", false},
      {"SELECT D.G, D.K, T.V FROM D INNER JOIN T ON D.K = T.K WHERE D.G < 5 NOJOINOPTIMIZE",
       "SELECT D.G, D.K, T.V FROM D INNER JOIN T ON D.K IS T.K WHERE D.G < 5", true},
      {"SELECT D.G, D.K, T.V FROM D LEFT OUTER JOIN T ON D.K = T.K AND T.V > 300 "
       "WHERE D.G = 0",
       "SELECT D.G, D.K, T.V FROM D LEFT OUTER JOIN T ON D.K IS T.K AND T.V > 300 "
       "WHERE D.G = 0", false},
      {"SELECT D.G, D.K, T.V FROM D LEFT OUTER JOIN T ON D.K = T.K AND T.V > 300 "
       "WHERE D.G < 5",
       "SELECT D.G, D.K, T.V FROM D LEFT OUTER JOIN T ON D.K IS T.K AND T.V > 300 "
       "WHERE D.G < 5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kormel);
    std::string plan;
    const std::vector<std::string> theirs = Sqlite(c.sqlite);
    EXPECT_GT(theirs.size(), 100u);
    EXPECT_EQ(Engine(c.kormel, &plan), theirs);
    EXPECT_EQ(MentionsHash(plan), c.hashes) << plan;
  }
  // The target's own indexed WHERE (TByV) narrows what a hash reads: 36 driver
  // rows left pay for reading T's 150 rows with V < 150, not its 1,000.
  std::string plan;
  EXPECT_EQ(Engine("SELECT D.G, D.K, T.V FROM D INNER JOIN T ON D.K = T.K WHERE D.G = 0 AND "
                   "T.V < 150 NOJOINOPTIMIZE",
                   &plan),
            Sqlite("SELECT D.G, D.K, T.V FROM D INNER JOIN T ON D.K IS T.K WHERE D.G = 0 AND "
                   "T.V < 150"));
  EXPECT_TRUE(MentionsHash(plan)) << plan;
}

// A comma-listed table without a join condition whose own WHERE conditions
// are checked row by row is read once per execution and its kept rows
// replayed for every outer row: the rows, in the result's order, are those
// of reading it again per outer row (a budget no copy fits), and SQLite's.
TEST_F(JoinHashTest, AConditionlessJoinTargetIsReadOnceWithTheSameRowsInTheSameOrder) {
  const THashJoinCase cases[] = {
      {"SELECT A.G, A.I, B.G, B.S FROM A, B WHERE A.I > 11 AND B.G = 2",
       "SELECT A.G, A.I, B.G, B.S FROM A, B WHERE A.I > 11 AND B.G = 2"},
      {"SELECT A.I, B.I, C.I, C.S FROM A, B, C WHERE A.G = 1 AND B.G < 3 AND C.S = 'ab'",
       "SELECT A.I, B.I, C.I, C.S FROM A, B, C WHERE A.G = 1 AND B.G < 3 AND C.S = 'ab'"},
      {"SELECT A.G, B.G, C.G FROM A INNER JOIN B ON A.I = B.I, C WHERE A.G < 4 AND C.W > 7",
       "SELECT A.G, B.G, C.G FROM A INNER JOIN B ON A.I IS B.I, C WHERE A.G < 4 AND C.W > 7"},
      {"SELECT A.G, B.G, C.L FROM A LEFT OUTER JOIN B ON A.W = B.W, C WHERE C.L > 6 AND "
       "C.G <> 3",
       "SELECT A.G, B.G, C.L FROM A LEFT OUTER JOIN B ON A.W IS B.W, C WHERE C.L > 6 AND "
       "C.G <> 3"},
      {"SELECT A.I, B.I, C.I FROM A, B, C WHERE B.I = C.I AND A.G = 2 AND B.G > 6",
       "SELECT A.I, B.I, C.I FROM A, B, C WHERE B.I IS C.I AND A.G = 2 AND B.G > 6"},
  };
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "not indexed");
    Build(indexed);
    for (const THashJoinCase& c : cases) {
      SCOPED_TRACE(c.kormel);
      const std::vector<std::string> once = Engine(c.kormel, nullptr, /*sorted=*/false);
      std::vector<std::string> perOuterRow;
      {
        const size_t previous = SetJoinHashBudget(0);
        TScopeGuard restore([&] { SetJoinHashBudget(previous); });
        perOuterRow = Engine(c.kormel, nullptr, /*sorted=*/false);
      }
      EXPECT_EQ(once, perOuterRow);
      std::vector<std::string> sorted = once;
      std::sort(sorted.begin(), sorted.end());
      const std::vector<std::string> theirs = Sqlite(c.sqlite);
      EXPECT_GT(theirs.size(), 10u);
      EXPECT_EQ(sorted, theirs);
    }
    statements_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
    for (const char* table : {"A", "B", "C"}) Engine(std::string("DROP TABLE ") + table);
    statements_.clear();
  }
}

// A join the optimizer turns round (the smaller table drives) or a RIGHT
// OUTER join flipped into a LEFT one still reads its target through the hash:
// the flipped join's owner moves with it. Rows as SQLite's either way.
TEST_F(JoinHashTest, JoinsTurnedRoundStillUseTheHash) {
  ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
  Both("CREATE TABLE BIG (S VARCHAR(8), G INTEGER)");
  Both("CREATE TABLE SMALL (S VARCHAR(8), G INTEGER)");
  for (int n = 0; n < 90; ++n)
    Both("INSERT INTO BIG VALUES ('" + std::to_string(n % 7) + "', " + std::to_string(n) + ")");
  for (int n = 0; n < 12; ++n)
    Both("INSERT INTO SMALL VALUES ('" + std::to_string(n % 9) + "', " + std::to_string(n) + ")");
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT BIG.G, SMALL.G FROM BIG INNER JOIN SMALL ON BIG.S = SMALL.S NOJOINOPTIMIZE",
       "SELECT BIG.G, SMALL.G FROM BIG INNER JOIN SMALL ON BIG.S = SMALL.S"},
      {"SELECT BIG.G, SMALL.G FROM BIG INNER JOIN SMALL ON BIG.S = SMALL.S",
       "SELECT BIG.G, SMALL.G FROM BIG INNER JOIN SMALL ON BIG.S = SMALL.S"},
      {"SELECT BIG.G, SMALL.G FROM SMALL RIGHT OUTER JOIN BIG ON BIG.S = SMALL.S",
       "SELECT BIG.G, SMALL.G FROM BIG LEFT OUTER JOIN SMALL ON BIG.S = SMALL.S"},
  };
  for (const auto& [kormel, sqlite] : cases) {
    SCOPED_TRACE(kormel);
    std::string plan;
    EXPECT_EQ(Engine(kormel, &plan), Sqlite(sqlite));
    EXPECT_TRUE(MentionsHash(plan)) << plan;
  }
}

}  // namespace
}  // namespace kormel
