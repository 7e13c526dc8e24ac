// Whole SELECT statements over small tables: live and canned results,
// aggregates and their edge cases, grouping, HAVING, DISTINCT, TOP, set
// operations, IN sub-selects, limits, progress and abort.
//   S(Id Integer, G String 10, Q Integer, P Float, D Date, T Time)
//     index 0 on Id, "ByQ" on Q, "ByQDesc" on Q descending
//     (1,a,10,1.5,d0,t1) (2,b,3,2,d1,t2) (3,a,7,NULL,d2,t3)
//     (4,NULL,1,4,NULL,NULL) (5,b,NULL,0.5,d0,t4)
//   E: S's structure, empty.   N(Id Integer): 3,000 dates' worth of rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/data_table.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/cursor/testing/cursor_fixture.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_keys.h"
#include "engine/sql/testing/result_rows.h"

namespace kormel {
namespace {

using testing::CursorTableDefinition;
using testing::IndexOn;
using testing::MakeField;

constexpr int32_t kDay0 = 738000;  // 2021-07-29

class SelectExecuteTest : public testing::CursorFixture {
 protected:
  SelectExecuteTest() { engine.PopulateLocales(); }
  ~SelectExecuteTest() override { statements_.clear(); }

  void SetUp() override {
    const std::vector<TFieldDefinition> fields = {
        MakeField(1, "Id", dtInteger, 0), MakeField(2, "G", dtString, 10),
        MakeField(3, "Q", dtInteger, 0), MakeField(4, "P", dtFloat, 0),
        MakeField(5, "D", dtDate, 0), MakeField(6, "T", dtTime, 0)};
    TIndexDefinition byId = IndexOn("", {1}, fields, /*unique=*/true);
    TIndexDefinition byQDesc = IndexOn("ByQDesc", {3}, fields, false);
    byQDesc.KeyDescending = true;
    byQDesc.KeyDescendingFields[0] = 1;
    CreateTable("S", CursorTableDefinition(fields, {byId, IndexOn("ByQ", {3}, fields, false),
                                                    byQDesc}));
    CreateTable("E", CursorTableDefinition(fields, {byId}));
    TDataCursor* s = NewCursor("S");
    struct TRow {
      int id;
      const char* g;
      int q;  // -1 NULL
      double p;  // < 0 NULL
      int d;  // -1 NULL
      int t;  // -1 NULL
    };
    const TRow rows[] = {{1, "a", 10, 1.5, 0, 1000},  {2, "b", 3, 2, 1, 2000},
                         {3, "a", 7, -1, 2, 3000},    {4, nullptr, 1, 4, -1, -1},
                         {5, "b", -1, 0.5, 0, 4000}};
    for (const TRow& r : rows) {
      std::vector<uint8_t> image = NewRecord(*s);
      PutInt(*s, image.data(), 1, r.id);
      if (r.g != nullptr) PutText(*s, image.data(), 2, r.g);
      if (r.q >= 0) PutInt(*s, image.data(), 3, r.q);
      if (r.p >= 0) PutFloat(*s, image.data(), 4, r.p);
      if (r.d >= 0) PutInt(*s, image.data(), 5, kDay0 + r.d);
      if (r.t >= 0) PutInt(*s, image.data(), 6, r.t);
      Post(*s, image);
    }
    FreeCursor(s);
  }

  static void PutFloat(TDataCursor& cursor, uint8_t* record, uint16_t pos, double value) {
    uint8_t bytes[8];
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    PutLE64(bytes, bits);
    cursor.PutField(pos, record, bytes, false, false);
  }

  TQueryStatement& Prepared(const std::string& sql, bool live = false) {
    statements_.push_back(std::make_unique<TQueryStatement>(Folder()));
    TQueryStatement& statement = *statements_.back();
    statement.SetWantLiveResult(live);
    statement.PrepareStatement(sql.c_str(), 1, 1);
    return statement;
  }

  // Executes with one Integer parameter.
  std::vector<std::string> RunWith(TQueryStatement& statement, int32_t value) {
    return testing::ResultRowsWith(statement, value);
  }

  std::vector<std::string> Run(TQueryStatement& statement, std::string* plan = nullptr) {
    TDataCursor* result = nullptr;
    std::string text;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {.GeneratePlan = plan != nullptr},
                               text);
    if (plan != nullptr) *plan = text;
    return testing::ResultRows(*statement.DataQuery());
  }

  // The rows of a statement in result order, or the error's message.
  std::vector<std::string> Rows(const std::string& sql, bool live = false) {
    try {
      return Run(Prepared(sql, live));
    } catch (const EKORMELEngineError& e) {
      return {"error " + std::to_string(e.ErrorCode) + ": " + e.ErrorMessage};
    }
  }

  std::vector<std::string> Sorted(const std::string& sql) {
    std::vector<std::string> rows = Rows(sql);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  uint16_t ErrorCode(const std::string& sql) {
    try {
      Run(Prepared(sql));
    } catch (const EKORMELEngineError& e) {
      return e.ErrorCode;
    }
    return 0;
  }

 private:
  std::vector<std::unique_ptr<TQueryStatement>> statements_;
};

using TRows = std::vector<std::string>;

TEST_F(SelectExecuteTest, PlainRowsLiveAndCanned) {
  struct Case {
    const char* sql;
    bool live;
    bool expectLive;
    TRows rows;  // in result order
  };
  const Case cases[] = {
      {"SELECT Id, G FROM S WHERE Q > 2", true, true, {"1|a", "2|b", "3|a"}},
      {"SELECT Id, G FROM S WHERE Q > 2", false, false, {"1|a", "2|b", "3|a"}},
      {"SELECT Id, Q FROM S ORDER BY Q", true, true, {"5|NULL", "4|1", "2|3", "3|7", "1|10"}},
      {"SELECT Id, Q FROM S ORDER BY Q DESC", false, false,
       {"1|10", "3|7", "2|3", "4|1", "5|NULL"}},
      {"SELECT Id, Q * 2 AS Q2 FROM S WHERE Id < 3", true, true, {"1|20", "2|6"}},
      // A live list in another order than the table's: the WHERE reads each
      // column where the live list holds it, also while the result is walked.
      {"SELECT Id, Q FROM S WHERE Q > 2", true, true, {"1|10", "2|3", "3|7"}},
      {"SELECT Q, Id FROM S WHERE Id > 3", true, true, {"1|4", "NULL|5"}},
      {"SELECT Q, G FROM S WHERE G = 'b'", true, true, {"3|b", "NULL|b"}},
      {"SELECT Id INTO Copied FROM S WHERE Id > 2", true, false, {"3", "4", "5"}},
      {"SELECT Id, Q FROM S ORDER BY Q DESC TOP 2", true, false, {"1|10", "3|7"}},
      {"SELECT Id FROM S TOP 2", false, false, {"1", "2"}},
      {"SELECT Id, G FROM S WHERE G LIKE 'a%' ORDER BY Id DESC", false, false, {"3|a", "1|a"}},
  };
  for (const Case& c : cases) {
    TQueryStatement& statement = Prepared(c.sql, c.live);
    EXPECT_EQ(statement.IsLiveResult(), c.expectLive) << c.sql;
    EXPECT_EQ(Run(statement), c.rows) << c.sql;
    // A second run gives the same rows, not twice as many.
    EXPECT_EQ(Run(statement), c.rows) << c.sql;
    if (c.expectLive) {
      // A live result's filters evaluate again when its view is refreshed.
      statement.DataQuery()->FResultTable->RefreshRangeAndFilters();
      EXPECT_EQ(testing::ResultRows(*statement.DataQuery()), c.rows) << c.sql << " (refreshed)";
    }
    EXPECT_EQ(statement.RowsAffected(), static_cast<int32_t>(c.rows.size())) << c.sql;
  }
}

// Each kind of select list and clause has its producer chosen when the
// statement is prepared; running the statement leaves that choice as it was.
TEST_F(SelectExecuteTest, PreparationRecordsTheProducerEveryRunUses) {
  const std::pair<const char*, TRowProducer> cases[] = {
      {"SELECT Id FROM S WHERE Q > 2", TRowProducer::Plain},
      {"SELECT DISTINCT G FROM S", TRowProducer::Distinct},
      // GROUP BY makes DISTINCT redundant.
      {"SELECT DISTINCT G FROM S GROUP BY G", TRowProducer::Grouped},
      {"SELECT G, COUNT(*) FROM S GROUP BY G", TRowProducer::Grouped},
      {"SELECT COUNT(*), MAX(Q) FROM S WHERE Id > 1", TRowProducer::SingleGroupedRow},
      {"SELECT @@IDENTITY", TRowProducer::Identity},
  };
  for (const auto& [sql, producer] : cases) {
    TQueryStatement& statement = Prepared(sql);
    const TStatementPlan plan = statement.DataQuery()->Plan();
    EXPECT_EQ(plan.RowProducer(), producer) << sql;
    const TRows rows = Run(statement);
    EXPECT_EQ(statement.DataQuery()->Plan(), plan) << sql;
    EXPECT_EQ(Run(statement), rows) << sql;
  }
}

TEST_F(SelectExecuteTest, LiveResultsWithParameters) {
  // Each execution binds its value anew; the conditions name columns by
  // their table names, whether or not the select list shows them, and in
  // whatever order it lists them.
  struct Case {
    const char* sql;
    int32_t first, second;
    TRows firstRows, secondRows;
  };
  const Case cases[] = {
      {"SELECT Id, G FROM S WHERE Q > ?", 2, 6, {"1|a", "2|b", "3|a"}, {"1|a", "3|a"}},
      {"SELECT G FROM S WHERE Id = ?", 2, 4, {"b"}, {"NULL"}},
      {"SELECT Q, Id FROM S WHERE Id > ?", 3, 4, {"1|4", "NULL|5"}, {"NULL|5"}},
      {"SELECT Id FROM S WHERE Q > ? AND G = 'a'", 8, 1, {"1"}, {"1", "3"}},
      // The sub-select is live on S itself, filtered on a column it does not
      // list.
      {"SELECT Id FROM S WHERE Q IN (SELECT Q FROM S WHERE Id < ?)", 3, 2, {"1", "2"}, {"1"}},
  };
  for (const Case& c : cases) {
    TQueryStatement& statement = Prepared(c.sql, /*live=*/true);
    EXPECT_EQ(RunWith(statement, c.first), c.firstRows) << c.sql;
    EXPECT_EQ(RunWith(statement, c.second), c.secondRows) << c.sql;
  }
}

TEST_F(SelectExecuteTest, PreparedSelectsRunAgainWithNewValues) {
  // One statement, live and canned, executed with a value after another:
  // each run shows the rows of its own value only, after runs with more,
  // fewer or no rows; its AND, OR and NOT filters are built anew each time.
  struct Case {
    const char* sql;
    std::vector<std::pair<int32_t, TRows>> runs;
  };
  const Case cases[] = {
      {"SELECT Id, G FROM S WHERE Q = ? AND G = 'a'",
       {{10, {"1|a"}}, {3, {}}, {7, {"3|a"}}, {10, {"1|a"}}}},
      {"SELECT Id FROM S WHERE Q > ? AND Id < 5",
       {{0, {"1", "2", "3", "4"}}, {5, {"1", "3"}}, {100, {}}, {2, {"1", "2", "3"}}}},
      {"SELECT Id FROM S WHERE (Q = ? OR G = 'b') AND Id < 5",
       {{1, {"2", "4"}}, {7, {"2", "3"}}, {99, {"2"}}}},
      {"SELECT Id FROM S WHERE NOT (Q = ?) AND G = 'a'",
       {{10, {"3"}}, {7, {"1"}}, {5, {"1", "3"}}}},
  };
  for (const Case& c : cases) {
    for (const bool live : {true, false}) {
      TQueryStatement& statement = Prepared(c.sql, live);
      for (const auto& [value, rows] : c.runs) {
        EXPECT_EQ(RunWith(statement, value), rows)
            << c.sql << " live " << live << " with " << value;
        EXPECT_EQ(statement.RowsAffected(), static_cast<int32_t>(rows.size())) << c.sql;
      }
    }
  }
}

TEST_F(SelectExecuteTest, ValuesAnIndexAnswersOnlySometimesKeepTheirRowsEachRun) {
  // An Integer or a Float value for the indexed Q, in turn: each run shows
  // the rows its value has, as the same condition on Q + 0 (which no index
  // answers) shows them, live and canned, alone and beside a condition
  // read row by row.
  auto run = [](TQueryStatement& statement, bool integer, double value) {
    TFieldDefinition descriptor;
    descriptor.DataType = integer ? dtInteger : dtFloat;
    descriptor.DataSize = integer ? 4 : 8;
    descriptor.Offset = 0;
    TFieldDefinition* descriptors[] = {&descriptor};
    uint8_t values[9] = {1};
    if (integer) {
      PutLE32(values + 1, static_cast<uint32_t>(static_cast<int32_t>(value)));
    } else {
      uint64_t bits = 0;
      std::memcpy(&bits, &value, sizeof value);
      PutLE64(values + 1, bits);
    }
    TDataCursor* result = nullptr;
    std::string text;
    statement.ExecuteStatement(result, 1, descriptors, sizeof values, values, {}, text);
    std::vector<std::string> rows = testing::ResultRows(*statement.DataQuery());
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const std::pair<bool, double> values[] = {{true, 7},    {false, 7.5}, {false, 7.0},
                                            {true, 3},    {false, 10},  {false, -2.5},
                                            {true, 10}};
  for (const char* where : {"Q = ?", "Q = ? AND G = 'a'", "Q >= ? AND Q <= 7"}) {
    for (const bool live : {true, false}) {
      const std::string indexed = std::string("SELECT Id FROM S WHERE ") + where;
      std::string scanned = indexed;
      scanned.replace(scanned.find("Q "), 2, "Q + 0 ");
      TQueryStatement& a = Prepared(indexed, live);
      TQueryStatement& b = Prepared(scanned, false);
      for (const auto& [integer, value] : values)
        EXPECT_EQ(run(a, integer, value), run(b, integer, value))
            << indexed << " live " << live << " with " << value;
    }
  }
  // A text that fits the indexed column is found through its index; one
  // longer than the column is not (no key holds it) and is compared row
  // by row; each run with its own.
  CreateTable("Short", CursorTableDefinition({MakeField(1, "Id", dtInteger, 0),
                                              MakeField(2, "Txt", dtString, 4)},
                                             {MakeAutoPrimaryIndexDefinition(),
                                              IndexOn("ByTxt", {2},
                                                      {MakeField(1, "Id", dtInteger, 0),
                                                       MakeField(2, "Txt", dtString, 4)},
                                                      false)}));
  TDataCursor* t = NewCursor("Short");
  for (const char* text : {"ab", "abc", "abc", "b"}) {
    std::vector<uint8_t> image = NewRecord(*t);
    PutInt(*t, image.data(), 1, static_cast<int32_t>(t->RecordCount()) + 1);
    PutText(*t, image.data(), 2, text);
    Post(*t, image);
  }
  FreeCursor(t);
  auto runText = [](TQueryStatement& statement, const std::string& value) {
    TFieldDefinition descriptor;
    descriptor.DataType = dtString;
    descriptor.DataSize = static_cast<uint16_t>(value.size() + 1);
    descriptor.Offset = 0;
    TFieldDefinition* descriptors[] = {&descriptor};
    std::vector<uint8_t> values(value.size() + 2, 0);
    values[0] = 1;
    std::memcpy(values.data() + 1, value.c_str(), value.size());
    TDataCursor* result = nullptr;
    std::string text;
    statement.ExecuteStatement(result, 1, descriptors, static_cast<int32_t>(values.size()),
                               values.data(), {}, text);
    std::vector<std::string> rows = testing::ResultRows(*statement.DataQuery());
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  for (const bool live : {true, false}) {
    TQueryStatement& a = Prepared("SELECT Id FROM Short WHERE Txt = ? AND Id < 9", live);
    TQueryStatement& b =
        Prepared("SELECT Id FROM Short WHERE Id < 9 AND (Txt = ? OR Id < 0)", false);
    for (const char* value : {"abc", "abcdefgh", "ab", "abcdefgh", "b", "zzzzzzzzzz", "abc"})
      EXPECT_EQ(runText(a, value), runText(b, value)) << "live " << live << " with " << value;
  }
}

TEST_F(SelectExecuteTest, PairsOfValuesAKeyAnswersOnlySometimesKeepTheirRowsEachRun) {
  // Two values for the two fields of one key, each an Integer, a Float or
  // NULL in turn: a run whose values the key holds walks its range, one
  // whose values it cannot hold is compared row by row; each run shows the
  // rows of its own values, as the same conditions on A + 0 and B + 0
  // (which no index answers) show them, live and canned.
  const std::vector<TFieldDefinition> fields = {MakeField(1, "A", dtInteger, 0),
                                                MakeField(2, "B", dtInteger, 0),
                                                MakeField(3, "C", dtInteger, 0)};
  CreateTable("Pairs", CursorTableDefinition(fields, {MakeAutoPrimaryIndexDefinition(),
                                                      IndexOn("ByAB", {1, 2}, fields, false)}));
  TDataCursor* t = NewCursor("Pairs");
  for (int32_t n = 0; n < 24; ++n) {
    std::vector<uint8_t> image = NewRecord(*t);
    PutInt(*t, image.data(), 1, n / 4 + 1);
    PutInt(*t, image.data(), 2, n % 4 + 1);
    PutInt(*t, image.data(), 3, n);
    Post(*t, image);
  }
  FreeCursor(t);
  struct TValue {
    char kind;  // I(nteger), F(loat), N(ULL)
    double value;
  };
  auto run = [](TQueryStatement& statement, TValue a, TValue b) {
    TFieldDefinition first, second;
    uint8_t values[18] = {};
    auto put = [&](TFieldDefinition& d, TValue v, uint16_t offset) {
      d.DataType = v.kind == 'F' ? dtFloat : dtInteger;
      d.DataSize = v.kind == 'F' ? 8 : 4;
      d.Offset = offset;
      values[offset] = v.kind == 'N' ? 0 : 1;
      if (v.kind == 'F') {
        uint64_t bits = 0;
        std::memcpy(&bits, &v.value, sizeof v.value);
        PutLE64(values + offset + 1, bits);
      } else {
        PutLE32(values + offset + 1, static_cast<uint32_t>(static_cast<int32_t>(v.value)));
      }
    };
    put(first, a, 0);
    put(second, b, 9);
    TFieldDefinition* descriptors[] = {&first, &second};
    TDataCursor* result = nullptr;
    std::string text;
    statement.ExecuteStatement(result, 2, descriptors, sizeof values, values, {}, text);
    std::vector<std::string> rows = testing::ResultRows(*statement.DataQuery());
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const std::pair<TValue, TValue> runs[] = {
      {{'I', 2}, {'I', 3}},   {{'F', 2.5}, {'I', 3}}, {{'F', 4.0}, {'I', 1}},
      {{'I', 5}, {'F', 1.5}}, {{'N', 0}, {'I', 2}},   {{'I', 3}, {'N', 0}},
      {{'I', 6}, {'F', 4.0}}, {{'I', 9}, {'I', 1}},   {{'I', 2}, {'I', 3}}};
  for (const char* where : {"A = ? AND B = ?", "B = ? AND A = ?"}) {
    const std::string indexed = std::string("SELECT C FROM Pairs WHERE ") + where;
    std::string scanned = indexed;
    scanned.replace(scanned.find("A "), 2, "A + 0 ");
    scanned.replace(scanned.find("B "), 2, "B + 0 ");
    TQueryStatement& b = Prepared(scanned, false);
    for (const bool live : {true, false}) {
      TQueryStatement& a = Prepared(indexed, live);
      int found = 0;
      for (const auto& [x, y] : runs) {
        const std::vector<std::string> rows = run(a, x, y);
        EXPECT_EQ(rows, run(b, x, y)) << indexed << " live " << live << " with " << x.value
                                      << ", " << y.value;
        found += rows.empty() ? 0 : 1;
      }
      EXPECT_GE(found, 3) << indexed;  // not only empty results
    }
  }
}

TEST_F(SelectExecuteTest, ACannedResultLargerThanItsCacheIsEmptiedForEachRun) {
  // Results of 2,000 rows outgrow the record and key caches and reach the
  // result's files; each run after one with more rows shows its own rows.
  CreateTable("W", CursorTableDefinition({MakeField(1, "Id", dtInteger, 0),
                                          MakeField(2, "Txt", dtString, 40)}));
  TDataCursor* w = NewCursor("W");
  for (int i = 1; i <= 2000; ++i) {
    std::vector<uint8_t> image = NewRecord(*w);
    PutInt(*w, image.data(), 1, i);
    PutText(*w, image.data(), 2, "row " + std::to_string(i % 700));
    Post(*w, image);
  }
  FreeCursor(w);
  auto above = [](int32_t from) {
    TRows rows;
    for (int i = from + 1; i <= 2000; ++i)
      rows.push_back(std::to_string(i) + "|row " + std::to_string(i % 700));
    return rows;
  };
  TQueryStatement& plain = Prepared("SELECT Id, Txt FROM W WHERE Id > ?");
  for (const int32_t from : {0, 1995, 1000, 2000, 10}) {
    EXPECT_EQ(RunWith(plain, from), above(from)) << from;
    EXPECT_EQ(plain.RowsAffected(), 2000 - from) << from;
  }
  TQueryStatement& distinct = Prepared("SELECT DISTINCT Txt FROM W WHERE Id > ?");
  for (const int32_t from : {0, 1990, 600}) {
    TRows got = RunWith(distinct, from);
    std::sort(got.begin(), got.end());
    TRows want;
    for (int i = from + 1; i <= 2000; ++i) want.push_back("row " + std::to_string(i % 700));
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(got, want) << from;
  }
}

TEST_F(SelectExecuteTest, AggregatesAndTheirEdgeCases) {
  struct Case {
    const char* sql;
    TRows rows;
  };
  const Case cases[] = {
      {"SELECT COUNT(*), SUM(Q), MAX(Q) FROM E", {"0|NULL|NULL"}},
      {"SELECT COUNT(*) FROM S", {"5"}},
      {"SELECT COUNT(*) FROM S WHERE Q > 2", {"3"}},
      {"SELECT COUNT(Q), COUNT(G), SUM(Q), MIN(Q), MAX(G) FROM S", {"4|4|21|1|b"}},
      {"SELECT MIN(Q), MAX(Q) FROM S", {"1|10"}},
      {"SELECT MIN(Q) FROM S", {"1"}},
      {"SELECT MAX(Q) FROM S", {"10"}},
      {"SELECT MIN(Q) FROM S WHERE Q IS NULL", {"NULL"}},
      {"SELECT COUNT(Q) FROM S WHERE Q IS NULL", {"0"}},
      // Integer AVG divides toward zero, Float AVG does not.
      {"SELECT AVG(Q), AVG(P) FROM S WHERE Id < 3", {"6|1.75"}},
      {"SELECT AVG(D) FROM S", {"2021-07-29"}},
      {"SELECT STDDEV(Q) FROM S WHERE Id IN (2, 4)", {"1.414213562"}},
      {"SELECT STDDEV(Q) FROM S WHERE Id = 1", {"0"}},
      {"SELECT STDDEV(Q) FROM S WHERE Id = 5", {"NULL"}},
      {"SELECT SUM(Q) / COUNT(Q) AS R FROM S", {"5.25"}},
      {"SELECT LIST(G) FROM S", {"a,b,a,b"}},
      {"SELECT LIST(G, ';') FROM S WHERE Id > 2", {"a;b"}},
      {"SELECT SUM(Q * P) FROM S", {"25"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Rows(c.sql), c.rows) << c.sql;
}

// Arithmetic over columns of the current rows (compiled for production):
// NULLs, a zero divisor, unary minus, two aliases of one table and the
// empty side of an outer join.
TEST_F(SelectExecuteTest, ArithmeticOverColumnsOfTheCurrentRows) {
  struct Case {
    const char* sql;
    TRows rows;  // in result order
  };
  const Case cases[] = {
      {"SELECT Id, Q * P - Id, -Q, Q / 0 FROM S ORDER BY Id",
       {"1|14|-10|NULL", "2|4|-3|NULL", "3|NULL|-7|NULL", "4|0|-1|NULL", "5|NULL|NULL|NULL"}},
      {"SELECT G, SUM(Q * P), MIN(Q + Id), MAX(-P) FROM S GROUP BY G",
       {"NULL|4|5|-4", "a|15|10|-1.5", "b|6|5|-0.5"}},
      {"SELECT a.Id, a.Q + b.Q * 2 FROM S a LEFT OUTER JOIN S b ON a.Id = b.Id + 1 ORDER BY a.Id",
       {"1|NULL", "2|23", "3|13", "4|15", "5|NULL"}},
      {"SELECT SUM(b.Q - a.Q) FROM S a INNER JOIN S b ON a.Id = b.Id + 1", {"9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Rows(c.sql), c.rows) << c.sql;
}

TEST_F(SelectExecuteTest, GroupingHavingRunningSumsDistinctAndTop) {
  struct Case {
    const char* sql;
    TRows rows;  // in result order
  };
  const Case cases[] = {
      {"SELECT G, COUNT(*), SUM(Q) FROM S GROUP BY G", {"NULL|1|1", "a|2|17", "b|2|3"}},
      {"SELECT G, COUNT(Q) FROM S GROUP BY G", {"NULL|1", "a|2", "b|1"}},
      {"SELECT G, AVG(Q), AVG(P) FROM S GROUP BY G", {"NULL|1|4", "a|8|1.5", "b|3|1.25"}},
      {"SELECT G, SUM(Q) AS S FROM S GROUP BY G HAVING SUM(Q) > 2", {"a|17", "b|3"}},
      {"SELECT G, SUM(Q) FROM S GROUP BY G ORDER BY 2 DESC", {"a|17", "b|3", "NULL|1"}},
      {"SELECT G, RUNSUM(Q) FROM S GROUP BY G", {"NULL|1", "a|18", "b|21"}},
      {"SELECT G, RUNSUM(Q) FROM S WHERE Id <> 2 GROUP BY G", {"NULL|1", "a|18", "b|18"}},
      {"SELECT G, LIST(G) FROM S GROUP BY G", {"NULL|NULL", "a|a,a", "b|b,b"}},
      {"SELECT G, COUNT(*) FROM S GROUP BY G TOP 2", {"NULL|1", "a|2"}},
      {"SELECT DISTINCT G FROM S ORDER BY G", {"NULL", "a", "b"}},
      {"SELECT DISTINCT G FROM S GROUP BY G", {"NULL", "a", "b"}},
      {"SELECT DISTINCT G FROM S TOP 2", {"a", "b"}},
      {"SELECT DISTINCT D FROM S ORDER BY D DESC TOP 2", {"2021-07-31", "2021-07-30"}},
      // Ties at the boundary: the rows met first stay.
      {"SELECT Id, D FROM S ORDER BY D TOP 1", {"4|NULL"}},
      {"SELECT Id, D FROM S WHERE D IS NOT NULL ORDER BY D TOP 2", {"1|2021-07-29",
                                                                    "5|2021-07-29"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Rows(c.sql), c.rows) << c.sql;
}

// ORDER BY ... TOP n equals the first n rows of the same statement without
// TOP, ties among them in the full sort's order, whether the first rows
// wait in memory or in the result table: over 240 rows with many ties and
// NULLs, n from 0 to past the rows, one order key or two, ascending,
// descending, a text order with and without NOCASE, a WHERE, a join, an
// order by an item's position and a DISTINCT.
TEST_F(SelectExecuteTest, TopRowsAreTheFullSortsFirstRowsTiesIncluded) {
  constexpr int32_t kRows = 240;
  const std::vector<TFieldDefinition> fields = {
      MakeField(1, "Id", dtInteger, 0), MakeField(2, "G", dtString, 10),
      MakeField(3, "Q", dtInteger, 0), MakeField(4, "D", dtDate, 0)};
  CreateTable("W", CursorTableDefinition(fields, {IndexOn("", {1}, fields, /*unique=*/true)}));
  TDataCursor* w = NewCursor("W");
  static const char* const kTexts[] = {"a", "B", "b", "A", "c", "ab"};
  uint32_t seed = 20261214;
  auto next = [&seed](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % below;
  };
  for (int32_t i = 1; i <= kRows; ++i) {
    std::vector<uint8_t> image = NewRecord(*w);
    // Ids out of order, so that the order rows are produced in is not the
    // order of any column.
    PutInt(*w, image.data(), 1, (i * 97) % 1009);
    if (next(9) != 0) PutText(*w, image.data(), 2, kTexts[next(6)]);
    if (next(7) != 0) PutInt(*w, image.data(), 3, static_cast<int32_t>(next(5)));
    PutInt(*w, image.data(), 4, kDay0 + static_cast<int32_t>(next(3)));
    Post(*w, image);
  }
  FreeCursor(w);
  const TScopeGuard restore([] { TDataQuery::FTopRowsHeld = true; });
  const char* const statements[] = {
      "SELECT Id, Q FROM W ORDER BY Q",
      "SELECT Id, Q, G FROM W ORDER BY Q DESC",
      "SELECT Id, G, D FROM W ORDER BY G, D DESC",
      "SELECT Id, G FROM W ORDER BY G DESC NOCASE",
      "SELECT Id, Q, D FROM W WHERE Q >= 2 OR Q IS NULL ORDER BY D, Q DESC",
      "SELECT Id, Q * 2 + 1 AS R FROM W ORDER BY 2 DESC",
      "SELECT x.Id, y.Id, x.Q FROM W x INNER JOIN W y ON x.D = y.D AND x.Q = y.Q "
      "WHERE x.Id < 200 ORDER BY x.Q",
      "SELECT DISTINCT Q, D FROM W ORDER BY D DESC",
  };
  for (const char* sql : statements) {
    const TRows full = Rows(sql);
    ASSERT_FALSE(full.empty()) << sql;
    ASSERT_NE(full.front().rfind("error", 0), 0u) << sql << ": " << full.front();
    const size_t count = full.size();
    for (const size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{40}, count - 1, count,
                           count + 5, size_t{INT32_MAX}}) {
      const std::string top = std::string(sql) + " TOP " + std::to_string(n);
      const TRows first(full.begin(),
                        full.begin() + static_cast<std::ptrdiff_t>(std::min(n, count)));
      for (const bool held : {true, false}) {
        TDataQuery::FTopRowsHeld = held;
        EXPECT_EQ(Rows(top), first) << top << (held ? " (held)" : " (in the table)");
      }
      TDataQuery::FTopRowsHeld = true;
    }
  }
  // A prepared TOP statement run again with other values keeps answering as
  // a fresh one.
  TQueryStatement& kept = Prepared("SELECT Id, G, Q FROM W WHERE Q <> ? ORDER BY G, Q TOP 9");
  for (const int32_t q : {0, 3, 4, 0, 1}) {
    const std::string fresh = "SELECT Id, G, Q FROM W WHERE Q <> " + std::to_string(q) +
                              " ORDER BY G, Q TOP 9";
    EXPECT_EQ(RunWith(kept, q), Rows(fresh)) << q;
  }
}

TEST_F(SelectExecuteTest, SetOperationsAndSubSelects) {
  struct Case {
    const char* sql;
    TRows rows;  // sorted
  };
  const Case cases[] = {
      {"SELECT G FROM S UNION SELECT G FROM S WHERE Id = 1", {"NULL", "a", "b"}},
      {"SELECT G FROM S WHERE Id < 3 UNION ALL SELECT G FROM S WHERE Id = 1", {"a", "a", "b"}},
      {"SELECT G FROM S INTERSECT SELECT G FROM S WHERE Id > 3", {"NULL", "b"}},
      {"SELECT G FROM S INTERSECT ALL SELECT G FROM S WHERE Id IN (1, 3, 5)", {"a", "a", "b"}},
      {"SELECT G FROM S EXCEPT SELECT G FROM S WHERE Id = 1", {"NULL", "b"}},
      {"SELECT G FROM S EXCEPT ALL SELECT G FROM S WHERE Id = 1", {"NULL", "a", "b", "b"}},
      {"SELECT G FROM S INTERSECT SELECT G FROM S WHERE Id < 4 INTERSECT SELECT G FROM S "
       "WHERE Id > 2",
       {"a", "b"}},
      // Aggregate queries merge on their visible columns only.
      {"SELECT AVG(Q) FROM S WHERE Id = 1 UNION SELECT AVG(Q) FROM S WHERE Id IN (1, 5)",
       {"10"}},
      {"SELECT AVG(Q) FROM S WHERE Id = 1 INTERSECT SELECT AVG(Q) FROM S WHERE Id IN (1, 5)",
       {"10"}},
      // NULL equals NULL.
      {"SELECT Id FROM S WHERE Q IN (SELECT Q FROM S WHERE Id > 3)", {"4", "5"}},
      {"SELECT Id FROM S WHERE Q NOT IN (SELECT Q FROM S WHERE Id > 3)", {"1", "2", "3"}},
      {"SELECT Id FROM S WHERE Q IN (SELECT Q FROM E)", {}},
      {"SELECT Id FROM S WHERE Q NOT IN (SELECT Q FROM E)", {"1", "2", "3", "4", "5"}},
      {"SELECT Id FROM S WHERE UPPER(G) IN (SELECT UPPER(G) FROM S WHERE Id = 2)", {"2", "5"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Sorted(c.sql), c.rows) << c.sql;

  // The sub-select runs once per execution; its section is written once
  // per execution, at the first outer row.
  TQueryStatement& statement = Prepared("SELECT Id FROM S WHERE Q IN (SELECT Q FROM S)");
  std::string plan;
  for (int run = 1; run <= 2; ++run) {
    EXPECT_EQ(Run(statement, &plan).size(), 5u);
    size_t sections = 0;
    for (size_t at = plan.find("Sub-Query Execution"); at != std::string::npos;
         at = plan.find("Sub-Query Execution", at + 1))
      ++sections;
    EXPECT_EQ(sections, static_cast<size_t>(run));
  }
}

TEST_F(SelectExecuteTest, WideAveragesAndLimits) {
  // 3,000 dates and 25 times of day: their sums leave 32 bits.
  const std::vector<TFieldDefinition> fields = {MakeField(1, "D", dtDate, 0),
                                                MakeField(2, "T", dtTime, 0)};
  CreateTable("N", CursorTableDefinition(fields));
  TDataCursor* n = NewCursor("N");
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> image = NewRecord(*n);
    PutInt(*n, image.data(), 1, kDay0);
    if (i < 25) PutInt(*n, image.data(), 2, 86399000);
    Post(*n, image);
  }
  FreeCursor(n);
  EXPECT_EQ(Rows("SELECT AVG(D) FROM N"), TRows{"2021-07-29"});
  EXPECT_EQ(Rows("SELECT AVG(T) FROM N"), TRows{"86399000"});
  // Three times 0.1: rounding leaves the variance a hair below zero.
  CreateTable("F", CursorTableDefinition({MakeField(1, "P", dtFloat, 0)}));
  TDataCursor* f = NewCursor("F");
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> image = NewRecord(*f);
    PutFloat(*f, image.data(), 1, 0.1);
    Post(*f, image);
  }
  FreeCursor(f);
  EXPECT_EQ(Rows("SELECT STDDEV(P) FROM F"), TRows{"0"});
  // KORMEL_FLDLIMIT: more than 1,024 result and helper fields.
  std::string wide = "SELECT AVG(D)";
  for (int i = 1; i < 342; ++i) wide += ", AVG(D)";
  EXPECT_EQ(ErrorCode(wide + " FROM S"), KORMEL_FLDLIMIT);
  // KORMEL_INDEXLIMIT: more ORDER BY items than an index holds.
  std::string ordered = "SELECT Id FROM S ORDER BY Id";
  for (int i = 0; i < 127; ++i) ordered += ", Id";
  EXPECT_EQ(ErrorCode(ordered), KORMEL_INDEXLIMIT);
  // And more GROUP BY items than index 0 holds behind them.
  std::string grouped128 = "SELECT Id FROM S GROUP BY Id";
  for (int i = 0; i < 127; ++i) grouped128 += ", Id";
  EXPECT_EQ(ErrorCode(grouped128), KORMEL_INDEXLIMIT);
  EXPECT_EQ(Rows("SELECT G FROM S HAVING G > 'a'"),
            TRows{"error 11949: A GROUP BY clause must exist in order to use the HAVING clause "
                  "in SELECT SQL statement"});
  // The row limit: plain rows stop, grouped rows group the first rows.
  TQueryStatement& plain = Prepared("SELECT Id FROM S");
  plain.SetMaxNumOfRows(2);
  EXPECT_EQ(Run(plain), (TRows{"1", "2"}));
  TQueryStatement& grouped = Prepared("SELECT G, COUNT(*) FROM S GROUP BY G");
  grouped.SetMaxNumOfRows(3);
  EXPECT_EQ(Run(grouped), (TRows{"a|2", "b|1"}));
}

TEST_F(SelectExecuteTest, IntoTablesAndTheIdentityQuery) {
  // INTO without a path: the statement's folder; with "Memory": the
  // in-memory folder. An existing table is replaced; one in use is 11013.
  const std::pair<const char*, TRows> into[] = {
      {"SELECT Id INTO Copied FROM S WHERE Id < 3", {"1", "2"}},
      {"SELECT G INTO Copied FROM S WHERE Id = 3", {"a"}}};
  for (const auto& [sql, rows] : into) {
    TQueryStatement statement(Folder());  // closes the table when it goes
    statement.PrepareStatement(sql, 1, 1);
    EXPECT_EQ(Run(statement), rows) << sql;
  }
  TDataCursor* copied = NewCursor("Copied");
  EXPECT_EQ(copied->RecordCount(), 1);
  EXPECT_EQ(ErrorCode("SELECT Id INTO Copied FROM S"), KORMEL_OSEACCES);
  FreeCursor(copied);
  TQueryStatement& memory = Prepared("SELECT Id INTO \"Memory\\Kept.dat\" FROM S WHERE Id = 5");
  EXPECT_EQ(Run(memory), (TRows{"5"}));
  EXPECT_EQ(memory.DataQuery()->FResultTable->TableName(), "Kept");
  EXPECT_TRUE(memory.DataQuery()->FResultDataDirectory->InMemory());
  EXPECT_EQ(Rows("SELECT @@IDENTITY"), (TRows{"0"}));
}

// A table kept by INTO holds, byte for byte, the files it held when every
// result built its full-text parameters and index definitions as it was
// made: fingerprints (FNV-1a) of the index files (definitions, full-text
// parameters, trees) of tables made by plain, ordered, grouped and distinct
// statements. (The data file's header holds the time of its last update.)
TEST_F(SelectExecuteTest, IntoTableFilesKeepTheirBytes) {
  auto fingerprint = [](const std::vector<uint8_t>& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    return hash;
  };
  struct Case {
    const char* sql;
    uint64_t index;
  };
  const Case cases[] = {
      {"SELECT Id, G INTO Copied FROM S WHERE Id < 4", 14223777198587861865ull},
      {"SELECT G, P, D INTO Copied FROM S ORDER BY P DESC", 2464813488079938573ull},
      {"SELECT G, COUNT(*), SUM(Q) INTO Copied FROM S GROUP BY G", 3788511087550207623ull},
      {"SELECT DISTINCT G INTO Copied FROM S", 3233911631203149757ull},
  };
  for (const Case& c : cases) {
    {
      TQueryStatement statement(Folder());
      statement.PrepareStatement(c.sql, 1, 1);
      Run(statement);
    }
    EXPECT_EQ(fingerprint(testing::ReadFileBytes(folder.Path() + "/Copied.idx")), c.index)
        << c.sql;
  }
}

// The ALL forms of INTERSECT and EXCEPT (the only ones BLOB columns may
// take part in) match rows whose BLOB contents are equal too.
TEST_F(SelectExecuteTest, SetOperationsCompareBlobContents) {
  const std::vector<TFieldDefinition> fields = {MakeField(1, "Id", dtInteger, 0),
                                                MakeField(2, "M", dtBlob, 0, stMemo)};
  CreateTable("B", CursorTableDefinition(fields, {IndexOn("", {1}, fields, true)}));
  for (const char* sql : {"INSERT INTO B VALUES (1, 'x')", "INSERT INTO B VALUES (2, 'y')",
                          "INSERT INTO B VALUES (3, 'x')", "INSERT INTO B (Id) VALUES (4)"}) {
    TDataCursor* result = nullptr;
    std::string text;
    Prepared(sql).ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, text);
  }
  struct Case {
    const char* sql;
    TRows rows;  // sorted
  };
  const Case cases[] = {
      {"SELECT M FROM B INTERSECT ALL SELECT M FROM B WHERE Id = 2", {"y"}},
      {"SELECT M FROM B INTERSECT ALL SELECT M FROM B WHERE Id = 4", {"NULL"}},
      {"SELECT M FROM B INTERSECT ALL SELECT M FROM B WHERE Id IN (2, 3)", {"x", "y"}},
      {"SELECT M FROM B WHERE Id > 1 INTERSECT ALL SELECT M FROM B WHERE Id < 4", {"x", "y"}},
      {"SELECT M FROM B EXCEPT ALL SELECT M FROM B WHERE Id = 2", {"NULL", "x", "x"}},
      {"SELECT M FROM B EXCEPT ALL SELECT M FROM B WHERE Id = 3", {"NULL", "x", "y"}},
      {"SELECT M FROM B EXCEPT ALL SELECT M FROM B WHERE Id = 4", {"x", "x", "y"}},
      {"SELECT Id, M FROM B WHERE Id < 3 EXCEPT ALL SELECT 1, M FROM B WHERE Id = 3", {"2|y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Sorted(c.sql), c.rows) << c.sql;
}

// A partner's row of a set operation holds the bytes its own query's row
// would: the same source rows selected by the first query and by a live or
// canned partner give rows of equal record hashes (the hash covers every
// stored byte of the columns). Texts fill their column or stop short of it
// over bytes left behind the NUL in the source record; a partner column of
// another width is cut to the result's; the statement runs twice.
TEST_F(SelectExecuteTest, SetOperationPartnersBuildTheRowsTheirOwnQueryBuilds) {
  const std::vector<TFieldDefinition> fields = {
      MakeField(1, "Id", dtInteger, 0), MakeField(2, "A", dtString, 6),
      MakeField(3, "N", dtString, 4),   MakeField(4, "F", dtFloat, 0),
      MakeField(5, "D", dtDate, 0),     MakeField(6, "Q", dtSmallInt, 0)};
  CreateTable("W", CursorTableDefinition(fields, {IndexOn("", {1}, fields, true)}));
  TDataCursor* w = NewCursor("W");
  // The text's bytes as the record holds them: a NUL may come before
  // others that a reader must not take for the value.
  const std::pair<const char*, size_t> texts[] = {
      {"abcde", 6}, {"ab\0xyz", 6}, {nullptr, 0}, {"", 1}, {"b\0\x7f", 3}};
  int id = 0;
  for (const auto& [text, size] : texts) {
    std::vector<uint8_t> image = NewRecord(*w);
    PutInt(*w, image.data(), 1, ++id);
    if (text != nullptr) {
      const TFieldDefinition& a = *w->GetFieldDefinition(2);
      image[a.Offset] = 1;
      std::memcpy(image.data() + a.Offset + 1, text, size);
      PutText(*w, image.data(), 3, id % 2 == 0 ? "wxyz" : "q");
    }
    if (id % 2 == 1) PutFloat(*w, image.data(), 4, id * 1.25);
    if (id != 3) PutInt(*w, image.data(), 5, kDay0 + id);
    Post(*w, image);
  }
  FreeCursor(w);

  // The record hashes of rows from..to in the result's order, sorted.
  auto hashed_rows = [](TDataQuery& query, size_t from, size_t to) {
    TDataCursor& result = *query.FResultTable;
    std::vector<uint8_t> row(static_cast<size_t>(result.RecordSize()));
    std::vector<std::string> all;
    result.SetToBegin();
    while (result.GetNextRecord(row.data()) == 0) {
      const TMD5Digest hash = TDataCursor::GetRecordHash(row.data());
      const auto* bytes = reinterpret_cast<const uint8_t*>(&hash);
      std::string hex;
      for (size_t k = 0; k < sizeof hash; ++k) {
        static const char kDigits[] = "0123456789abcdef";
        hex += kDigits[bytes[k] >> 4];
        hex += kDigits[bytes[k] & 15];
      }
      all.push_back(hex);
    }
    std::vector<std::string> part(all.begin() + static_cast<std::ptrdiff_t>(from),
                                  all.begin() + static_cast<std::ptrdiff_t>(to));
    std::sort(part.begin(), part.end());
    return part;
  };
  const char* const own = "SELECT A, F, D, Q FROM W";
  const char* const partners[] = {
      // live
      "SELECT A, F, D, Q FROM W",
      "SELECT A, F, D, Q FROM W WHERE Id > 0",
      // canned: a join of the table with itself, each row met once
      "SELECT W.A, W.F, W.D, W.Q FROM W, W V WHERE W.Id = V.Id",
      // another width, cut to the result's
      "SELECT N, F, D, Q FROM W"};
  for (const char* partner : partners) {
    const std::string sql = std::string(own) + " UNION ALL " + partner;
    SCOPED_TRACE(sql);
    TQueryStatement& statement = Prepared(sql);
    for (int run = 0; run < 2; ++run) {
      Run(statement);
      TDataQuery& query = *statement.DataQuery();
      ASSERT_EQ(query.FResultTable->RecordCount(), 10);
      if (std::string(partner).find("N,") != std::string::npos) continue;
      EXPECT_EQ(hashed_rows(query, 0, 5), hashed_rows(query, 5, 10));
    }
  }
  EXPECT_EQ(Sorted("SELECT A FROM W WHERE Id < 3 UNION ALL SELECT N FROM W WHERE Id < 3"),
            (TRows{"ab", "abcde", "q", "wxyz"}));
}

// Each row of a result goes into its slot once: where its keys wait for
// the end of production, they are made from the row as it goes in, not
// from a read of every slot once the rows are in. Joined rows, a UNION ALL
// whose partner's rows follow the own ones, and an order of its own; the
// rows are those of keys put in row by row.
TEST_F(SelectExecuteTest, ResultKeysComeFromTheRowsAsTheyGoIn) {
  TScopeGuard reset([] { SetKeyByKeyResults(false); });
  const char* const selects[] = {
      "SELECT a.Id, b.G, c.Q FROM S a, S b, S c",
      "SELECT a.Id, b.G FROM S a, S b UNION ALL SELECT a.Q, c.G FROM S a, S b, S c",
      "SELECT a.Id, b.G, c.P FROM S a, S b, S c WHERE c.Id <> 2 ORDER BY b.G, c.P DESC"};
  for (const char* sql : selects) {
    SCOPED_TRACE(sql);
    SetKeyByKeyResults(true);
    const TRows keyed = Rows(sql);
    SetKeyByKeyResults(false);
    TQueryStatement& statement = Prepared(sql);
    for (int run = 0; run < 3; ++run) {
      int32_t reads = 0;
      TDataTable* table = nullptr;
      if (run > 0) {
        table = statement.DataQuery()->FResultTable->DataTable();
        reads = -(table->DataCacheHits() + table->DataCacheMisses());
      }
      TDataCursor* result = nullptr;
      std::string plan;
      statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
      ASSERT_NE(result, nullptr);
      const int32_t rows = result->RecordCount();
      if (table != nullptr) {
        reads += table->DataCacheHits() + table->DataCacheMisses();
        EXPECT_GE(rows, 100);
        EXPECT_LE(reads, rows + TDeferredResultKeys::kSortedFrom) << "rows " << rows;
      }
      EXPECT_EQ(testing::ResultRows(*statement.DataQuery()), keyed);
    }
  }
}

// A result saved to a table: its visible columns and rows, canned or live,
// into a folder on disk or into memory.
TEST_F(SelectExecuteTest, ResultsSavedToTables) {
  struct Case {
    bool live;
    bool memory;
    const char* table;
    const char* source;  // the saved table in a FROM clause
  };
  const Case cases[] = {{false, false, "Canned", "Canned"},
                        {true, false, "Live", "Live"},
                        {false, true, "Kept", "\"Memory\\Kept.dat\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    TQueryStatement& statement = Prepared("SELECT G, Id FROM S WHERE Q > 2", c.live);
    EXPECT_EQ(Run(statement), (TRows{"a|1", "b|2", "a|3"}));
    std::vector<uint16_t> reports;
    statement.SetProgressCallback(reinterpret_cast<intptr_t>(&reports),
                                  [](intptr_t ClientData, uint16_t PercentDone) {
                                    reinterpret_cast<std::vector<uint16_t>*>(ClientData)
                                        ->push_back(PercentDone);
                                    return true;
                                  });
    statement.SaveResultToTable(c.memory ? "Memory" : folder.Path(), c.table, false);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 100);
    EXPECT_EQ(Rows(std::string("SELECT * FROM ") + c.source), (TRows{"a|1", "b|2", "a|3"}));
  }
}

struct TSelectProgressLog {
  std::vector<uint16_t> reports;
  uint16_t abortAt = 1000;
};

bool LogProgress(intptr_t ClientData, uint16_t PercentDone, bool& Abort) {
  auto& log = *reinterpret_cast<TSelectProgressLog*>(ClientData);
  log.reports.push_back(PercentDone);
  if (PercentDone >= log.abortAt) Abort = true;
  return true;
}

TEST_F(SelectExecuteTest, ProgressAndAbort) {
  TSelectProgressLog full;
  TQueryStatement& all = Prepared("SELECT Id FROM S");
  all.SetAbortProgressCallback(reinterpret_cast<intptr_t>(&full), &LogProgress);
  EXPECT_EQ(Run(all).size(), 5u);
  ASSERT_FALSE(full.reports.empty());
  EXPECT_EQ(full.reports.back(), 100);

  TSelectProgressLog half;
  half.abortAt = 50;
  TQueryStatement& stopped = Prepared("SELECT Id FROM S");
  stopped.SetAbortProgressCallback(reinterpret_cast<intptr_t>(&half), &LogProgress);
  const TRows partial = Run(stopped);
  EXPECT_LT(partial.size(), 5u);
  EXPECT_EQ(std::count(half.reports.begin(), half.reports.end(), 100), 0);

  // An empty master divides nothing: only the final 100.
  TSelectProgressLog empty;
  TQueryStatement& none = Prepared("SELECT Id FROM E");
  none.SetAbortProgressCallback(reinterpret_cast<intptr_t>(&empty), &LogProgress);
  EXPECT_TRUE(Run(none).empty());
  EXPECT_EQ(empty.reports, std::vector<uint16_t>{100});
}

// Joined rows of a canned result go in in their order, each with its record
// hash and the next record ID, run after run with more or fewer rows (1,003
// at most, a count no group of rows divides); an abort keeps exactly the
// rows produced before it, stored as well.
TEST_F(SelectExecuteTest, JoinedRowsGoInInOrderWithTheirHashesAndAnAbortKeepsThoseBefore) {
  constexpr int32_t kRows = 1003;
  const std::vector<TFieldDefinition> fields = {MakeField(1, "Id", dtInteger, 0),
                                                MakeField(2, "Txt", dtString, 40)};
  CreateTable("J", CursorTableDefinition(fields, {IndexOn("", {1}, fields, /*unique=*/true)}));
  TDataCursor* j = NewCursor("J");
  for (int32_t i = 1; i <= kRows; ++i) {
    std::vector<uint8_t> image = NewRecord(*j);
    PutInt(*j, image.data(), 1, i);
    PutText(*j, image.data(), 2, "row " + std::to_string(i % 300));
    Post(*j, image);
  }
  FreeCursor(j);
  auto above = [](int32_t from, int32_t count) {
    TRows rows;
    for (int32_t i = from + 1; i <= from + count; ++i)
      rows.push_back(std::to_string(i) + "|row " + std::to_string(i % 300));
    return rows;
  };
  auto expectStored = [](TQueryStatement& statement, int32_t count) {
    TDataCursor& result = *statement.DataQuery()->FResultTable;
    std::vector<uint8_t> row(result.RecordSize());
    result.SetToBegin();
    int32_t n = 0;
    int32_t first = 0;
    while (result.GetNextRecord(row.data()) == 0) {
      if (n == 0) first = TDataCursor::GetRecordID(row.data());
      EXPECT_EQ(TDataCursor::GetRecordID(row.data()), first + n) << n;
      EXPECT_TRUE(SameMD5Digest(GetRecordHash(row.data()), result.CalcRecordHash(row.data())))
          << n;
      ++n;
    }
    EXPECT_EQ(n, count);
  };
  const char* const sql = "SELECT x.Id, y.Txt FROM J x INNER JOIN J y ON x.Id = y.Id";
  TQueryStatement& join = Prepared(std::string(sql) + " WHERE x.Id > ?");
  for (const int32_t from : {0, 995, kRows, 3, 0}) {
    EXPECT_EQ(RunWith(join, from), above(from, kRows - from)) << from;
    expectStored(join, kRows - from);
  }

  TSelectProgressLog half;
  half.abortAt = 50;
  TQueryStatement& stopped = Prepared(sql);
  stopped.SetAbortProgressCallback(reinterpret_cast<intptr_t>(&half), &LogProgress);
  const TRows partial = Run(stopped);
  ASSERT_FALSE(half.reports.empty());
  // The visit that reached the last percentage reported stopped production
  // before its row.
  const int32_t visited = (half.reports.back() * kRows + 99) / 100;
  EXPECT_EQ(partial, above(0, visited - 1));
  expectStored(stopped, visited - 1);
}

}  // namespace
}  // namespace kormel
