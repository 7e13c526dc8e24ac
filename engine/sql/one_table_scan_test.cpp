// A joined SELECT's row-by-row condition that reads one table (an IN or
// NOT IN sub-select among them) is checked as that table's rows are read,
// not on every joined row: a custom function in the condition counts how
// often it runs. The same statement with a plan wanted keeps the whole
// condition on the joined rows, so its rows are the slower path's to agree
// with; a table an outer join reaches keeps it there with or without.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/testing/result_rows.h"
#include "engine/sql/testing/sql_fixture.h"

namespace kormel {
namespace {

int gSeenCalls = 0;

void SeenDefinitions(intptr_t, std::vector<TFunctionDefinition>& definitions) {
  TFunctionDefinition seen{};
  seen.SetName("Seen");
  seen.ResultType = dtInteger;
  seen.AddParam(dtInteger, stNoSubType);
  definitions.push_back(seen);
}

// Seen(x): x, counted.
void SeenFunction(intptr_t, const std::string&, uint8_t, const TFieldDefinition*,
                  const uint8_t* values, uint8_t, uint8_t, std::vector<uint8_t>& result) {
  ++gSeenCalls;
  if (values[0] == 0) return;
  result.assign(values + 1, values + 5);
}

struct TScanCase {
  const char* sql;
  int calls;  // Seen's calls without a plan
};

// T: 40 rows, K = n mod 4 (indexed), V = n; each row meets the 10 of its K.
const TScanCase kScanCases[] = {
    // The driver's 40 rows, each checked once before its 10 partners.
    {"SELECT a.V, b.V FROM T a, T b WHERE a.K = b.K AND "
     "Seen(a.V) NOT IN (SELECT V FROM T WHERE V > 3)",
     40},
    {"SELECT a.V, b.V FROM T a INNER JOIN T b ON a.K = b.K "
     "WHERE Seen(a.V) IN (SELECT DISTINCT V FROM T WHERE V < 6) AND b.V > a.V",
     40},
    // The side an outer join keeps is read once, as a driver.
    {"SELECT a.V, b.V FROM T a LEFT OUTER JOIN T b ON a.K = b.K "
     "WHERE Seen(a.V) IN (SELECT V FROM T WHERE V < 4)",
     40},
    {"SELECT a.V, b.V FROM T b RIGHT OUTER JOIN T a ON a.K = b.K "
     "WHERE Seen(a.V) NOT IN (SELECT V FROM T WHERE V >= 2)",
     40},
    // A cartesian product: every pair before, every row of a now.
    {"SELECT a.V, b.V FROM T a, T b WHERE Seen(a.V) IN (SELECT V FROM T WHERE V = 7)", 40},
    // The target of an outer join: its NULL row must meet the condition
    // on the joined row, 10 rows for each of the 40 and one NULL row for
    // each of the 20 unmatched.
    {"SELECT a.V, b.V FROM T a LEFT OUTER JOIN T b ON a.K = b.K + 2 "
     "WHERE Seen(b.V) NOT IN (SELECT V FROM T WHERE V > 5)",
     220},
};

class OneTableScanTest : public testing::SqlFixture {
 protected:
  OneTableScanTest() {
    engine.SetGetCustomFunctionsCallback(0, SeenDefinitions);
    engine.LoadCustomFunctions();
    engine.SetCustomFunctionCallback(0, SeenFunction);
    testing::ExecuteText(Folder(), "CREATE TABLE T (K INTEGER, V INTEGER)");
    testing::ExecuteText(Folder(), "CREATE INDEX TK ON T (K)");
    for (int n = 0; n < 40; ++n)
      testing::ExecuteText(Folder(), "INSERT INTO T VALUES (" + std::to_string(n % 4) + ", " +
                                         std::to_string(n) + ")");
  }

  // The statement's rows in the result's order, Seen's calls counted.
  std::vector<std::string> Rows(const std::string& sql, bool plan, int& calls) {
    TQueryStatement& statement = NewStatement();
    statement.PrepareStatement(sql.c_str(), 1, 1);
    TDataCursor* result = nullptr;
    std::string text;
    gSeenCalls = 0;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {.GeneratePlan = plan}, text);
    calls = gSeenCalls;
    return testing::ResultRows(*statement.DataQuery());
  }
};

TEST_F(OneTableScanTest, AConditionOfOneTableRunsOnItsRowsBeforeTheJoin) {
  for (const TScanCase& c : kScanCases) {
    SCOPED_TRACE(c.sql);
    int slowCalls = 0;
    int calls = 0;
    const std::vector<std::string> slow = Rows(c.sql, /*plan=*/true, slowCalls);
    const std::vector<std::string> fast = Rows(c.sql, /*plan=*/false, calls);
    EXPECT_FALSE(fast.empty());
    EXPECT_EQ(fast, slow);
    EXPECT_EQ(calls, c.calls);
    // Run again, prepared: the split is this execution's only.
    int again = 0;
    TQueryStatement& statement = NewStatement();
    statement.PrepareStatement(c.sql, 1, 1);
    TDataCursor* result = nullptr;
    std::string text;
    for (int run = 0; run < 2; ++run) {
      gSeenCalls = 0;
      statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {.GeneratePlan = run == 1}, text);
      again = gSeenCalls;
      EXPECT_EQ(testing::ResultRows(*statement.DataQuery()), run == 1 ? slow : fast);
      EXPECT_EQ(again, run == 1 ? slowCalls : calls);
    }
  }
}

}  // namespace
}  // namespace kormel
