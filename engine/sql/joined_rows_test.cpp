// Joins and WHERE through the joined-row driver: rows of INNER, LEFT and
// RIGHT OUTER joins and of WHERE conditions split into joins, filters and
// per-row conditions; the plan texts; the preparation's messages.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/cursor/testing/cursor_fixture.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/testing/joined_rows.h"

namespace kormel {
namespace {

using testing::CursorTableDefinition;
using testing::IndexOn;
using testing::MakeField;

class JoinedRowsTest : public testing::CursorFixture {
 protected:
  JoinedRowsTest() { engine.PopulateLocales(); }
  ~JoinedRowsTest() override { statements_.clear(); }

  void SetUp() override {
    // A(ID, Qty), ID indexed; B(ID, Name), ID indexed; C(Code) without
    // index; E empty.
    auto a = std::vector{MakeField(1, "ID", dtInteger, 0), MakeField(2, "Qty", dtInteger, 0)};
    CreateTable("A", CursorTableDefinition(a, {IndexOn("", {}, a, false), IndexOn("ById", {1}, a, false)}));
    auto b = std::vector{MakeField(1, "ID", dtInteger, 0), MakeField(2, "Name", dtString, 10)};
    CreateTable("B", CursorTableDefinition(b, {IndexOn("", {}, b, false), IndexOn("ById", {1}, b, false)}));
    CreateTable("C", CursorTableDefinition({MakeField(1, "Code", dtInteger, 0)}));
    CreateTable("E", CursorTableDefinition({MakeField(1, "ID", dtInteger, 0)}));
    TDataCursor* ca = NewCursor("A");
    for (auto [id, qty] : std::vector<std::pair<int, int>>{{1, 10}, {2, 3}, {3, 7}, {4, 1}})
      Post(*ca, Row(*ca, {id, qty}));
    TDataCursor* cb = NewCursor("B");
    for (auto [id, name] : std::vector<std::pair<int, std::string>>{{1, "one"}, {1, "uno"}, {3, "three"}, {9, "nine"}}) {
      std::vector<uint8_t> r = NewRecord(*cb);
      PutInt(*cb, r.data(), 1, id);
      PutText(*cb, r.data(), 2, name);
      Post(*cb, r);
    }
    TDataCursor* cc = NewCursor("C");
    for (int code : {1, 3}) Post(*cc, Row(*cc, {code}));
  }

  static std::vector<uint8_t> Row(TDataCursor& cursor, std::vector<int> values) {
    std::vector<uint8_t> r = NewRecord(cursor);
    for (size_t n = 0; n < values.size(); ++n)
      PutInt(cursor, r.data(), static_cast<uint16_t>(n + 1), values[n]);
    return r;
  }

  TQueryStatement& Statement(const std::string& sql, bool plan = false) {
    statements_.push_back(std::make_unique<TQueryStatement>(Folder()));
    TQueryStatement& s = *statements_.back();
    s.PrepareStatement(sql.c_str(), 1, 1);
    if (plan) {
      TDataCursor* result = nullptr;
      std::string text;
      s.ExecuteStatement(result, 0, nullptr, 0, nullptr, true, text, false, false, false);
    }
    return s;
  }

  std::vector<std::string> Rows(const std::string& sql) {
    TDataQuery& q = *Statement(sql).DataQuery();
    testing::PrepareJoinedRows(q);
    std::vector<std::string> rows = testing::WalkJoinedRows(q);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Plan lines the execution wrote after the statement's frame.
  std::vector<std::string> Plan(const std::string& sql) {
    TQueryStatement& s = Statement(sql, /*plan=*/true);
    const size_t frame = s.Plan().size();
    testing::PrepareJoinedRows(*s.DataQuery());
    testing::WalkJoinedRows(*s.DataQuery());
    // Lines are wrapped at 80 columns; the test reads them unwrapped.
    std::vector<std::string> lines;
    for (size_t n = frame; n < s.Plan().size(); ++n) {
      std::string line = s.Plan()[n];
      for (size_t at; (at = line.find("\r\n")) != std::string::npos;) line.erase(at, 2);
      lines.push_back(line);
    }
    return lines;
  }

  std::pair<uint16_t, std::string> Failure(const std::string& sql) {
    try {
      Rows(sql);
    } catch (const EKORMELEngineError& e) {
      return {e.ErrorCode, e.ErrorMessage};
    }
    return {0, ""};
  }

 private:
  std::vector<std::unique_ptr<TQueryStatement>> statements_;
};

TEST_F(JoinedRowsTest, JoinsAndConditionsGiveTheirRows) {
  struct Case {
    const char* sql;
    std::vector<std::string> rows;  // sorted
  };
  const Case cases[] = {
      {"SELECT * FROM A INNER JOIN B ON A.ID = B.ID",
       {"1|10|1|one", "1|10|1|uno", "3|7|3|three"}},
      // No match: the outer row once, the target's columns NULL (never the
      // values of the match before it).
      {"SELECT * FROM A LEFT OUTER JOIN B ON A.ID = B.ID",
       {"1|10|1|one", "1|10|1|uno", "2|3|NULL|NULL", "3|7|3|three", "4|1|NULL|NULL"}},
      {"SELECT * FROM B RIGHT OUTER JOIN A ON A.ID = B.ID",
       {"1|one|1|10", "1|uno|1|10", "3|three|3|7", "NULL|NULL|2|3", "NULL|NULL|4|1"}},
      {"SELECT * FROM A, B WHERE A.ID = B.ID AND A.Qty > 5",
       {"1|10|1|one", "1|10|1|uno", "3|7|3|three"}},
      // OR across tables: a per-row condition over the cartesian product.
      {"SELECT * FROM A, C WHERE A.ID = C.Code OR A.Qty = 1",
       {"1|10|1", "3|7|3", "4|1|1", "4|1|3"}},
      {"SELECT * FROM A, B WHERE A.ID = B.ID + 0 AND B.Name = 'uno'", {"1|10|1|uno"}},
      {"SELECT * FROM A, B WHERE A.ID + 2 = B.ID", {"1|10|3|three"}},
      // A condition on the LEFT OUTER target filters the joined rows.
      {"SELECT * FROM A LEFT OUTER JOIN B ON A.ID = B.ID WHERE B.Name IS NULL",
       {"2|3|NULL|NULL", "4|1|NULL|NULL"}},
      // One-table parts of an ON: the INNER one goes to the WHERE, the LEFT
      // OUTER one stays in the join.
      {"SELECT * FROM A INNER JOIN B ON A.ID = B.ID AND B.Name = 'one'", {"1|10|1|one"}},
      {"SELECT * FROM A LEFT OUTER JOIN B ON A.ID = B.ID AND B.Name = 'one'",
       {"1|10|1|one", "2|3|NULL|NULL", "3|7|NULL|NULL", "4|1|NULL|NULL"}},
      {"SELECT * FROM A LEFT OUTER JOIN B ON A.ID = B.ID AND A.Qty > 5",
       {"1|10|1|one", "1|10|1|uno", "2|3|NULL|NULL", "3|7|3|three", "4|1|NULL|NULL"}},
      // Two joins from one table: their cross product per outer row.
      {"SELECT * FROM A INNER JOIN B ON A.ID = B.ID INNER JOIN C ON A.ID = C.Code",
       {"1|10|1|one|1", "1|10|1|uno|1", "3|7|3|three|3"}},
      {"SELECT * FROM E, A", {}},
      {"SELECT * FROM A, E", {}},
      {"SELECT * FROM A LEFT OUTER JOIN E ON A.ID = E.ID WHERE A.ID < 3",
       {"1|10|NULL", "2|3|NULL"}},
      {"SELECT * FROM A WHERE Qty BETWEEN 3 AND 7 AND NOT (ID = 2)", {"3|7"}},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(Rows(c.sql), c.rows) << c.sql;
    } catch (const EKORMELEngineError& e) {
      ADD_FAILURE() << c.sql << ": " << e.ErrorMessage;
    }
  }
}

TEST_F(JoinedRowsTest, PreparationRefusesBadJoinsWithTheirMessages) {
  struct Case {
    const char* sql;
    uint16_t code;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT * FROM A INNER JOIN B ON B.ID = 5", KORMEL_SQLPARSE,
       "JOIN clause expression for table B is invalid in SELECT SQL statement"},
      {"SELECT * FROM A INNER JOIN B ON A.ID = C.Code, C", KORMEL_SQLPARSE,
       "Table correlation name A in JOIN clause expression is invalid in SELECT SQL statement"},
  };
  for (const Case& c : cases) {
    const auto [code, message] = Failure(c.sql);
    EXPECT_EQ(code, c.code) << c.sql;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST_F(JoinedRowsTest, PlanShowsFiltersJoinsAndOrdering) {
  const std::vector<std::string> plan = Plan("SELECT * FROM A, B WHERE A.ID = B.ID AND A.Qty > 5");
  auto has = [&](const std::string& line) {
    return std::find(plan.begin(), plan.end(), line) != plan.end();
  };
  EXPECT_TRUE(has("WHERE Clause Execution"));
  EXPECT_TRUE(has("A.Qty > 5"));
  EXPECT_TRUE(has("Join Ordering"));
  EXPECT_TRUE(has("Optimizer will attempt to re-order the joins to a more optimal order"));
  const std::string declared =
      "The driver table is the A table (A)The A table (A) is joined to the B table (B) with the "
      "INNER JOIN expression:A.ID = B.ID";
  EXPECT_TRUE(has(declared));
  const bool filtered = std::any_of(plan.begin(), plan.end(), [](const std::string& l) {
    return l.find(", and will be applied to the A table (A) before any joins") != std::string::npos;
  });
  EXPECT_TRUE(filtered);


  const std::vector<std::string> fixed =
      Plan("SELECT * FROM A, B WHERE A.ID = B.ID NOJOINOPTIMIZE");
  EXPECT_NE(std::find(fixed.begin(), fixed.end(),
                      "The joins have not been attempted to be optimized due to the inclusion of "
                      "the NOJOINOPTIMIZE clause"),
            fixed.end());
}

}  // namespace
}  // namespace kormel
