// A prepared INSERT ... VALUES of lone "?" executed many times with random
// bindings of every field type (their own types and sizes, other sizes,
// other types that convert or are refused, NULLs, texts cut, padded or
// blank-ended, keys met again), beside the same statement on a twin table
// executed with a plan, which always binds its parameters and runs the
// execute walk: each execution answers alike (rows affected, or the error's
// code and text), leaves its parameters alike, and the tables end byte for
// byte alike, record hashes included.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/sql/testing/bound_values.h"
#include "engine/sql/testing/dml_fixture.h"

namespace kormel {
namespace {

using testing::TBound;

struct TBoundColumn {
  const char* Sql;
  uint8_t Type;
  uint16_t Size;
};

// Every type whose bound bytes a record stores as given (a BOOLEAN is
// written as 0 or 1, a BLOB through its chain: both take the general way):
// the key first.
const std::vector<TBoundColumn> kBoundColumns = {
    {"k INTEGER", dtInteger, 4},     {"s VARCHAR(8)", dtString, 9}, {"c CHAR(4)", dtString, 5},
    {"g GUID", dtString, 39},        {"d DATE", dtDate, 4},         {"tm TIME", dtTime, 4},
    {"ts TIMESTAMP", dtTimestamp, 8}, {"si SMALLINT", dtSmallInt, 2},
    {"w WORD", dtWord, 2},           {"li LARGEINT", dtLargeInt, 8}, {"f FLOAT", dtFloat, 8},
    {"m MONEY", dtFloat, 8},         {"y BYTES(4)", dtBytes, 4},    {"a AUTOINC", dtInteger, 4},
};

class TBindings {
 public:
  explicit TBindings(uint32_t seed) : random_(seed) {}
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::string Bytes(size_t n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(Pick(256));
    return bytes;
  }
  // A text of 'a', 'b' and blanks in a slot of a random size, ending in a
  // NUL, or filling its slot without one.
  TBound Text() {
    const uint16_t size = static_cast<uint16_t>(1 + Pick(14));
    std::string text(static_cast<size_t>(Pick(size + 1)), ' ');
    for (char& c : text) c = "ab  "[Pick(4)];
    return testing::BoundText(text, size);
  }
  TBound Value(const TBoundColumn& column, bool key) {
    if (key) {
      // Now and then a key met before (the append refuses it) or a text.
      const int kind = Pick(20);
      if (kind == 0) return testing::BoundText(std::to_string(Pick(40)), 3);
      if (kind < 3) return testing::BoundInteger(Pick(40));
      return testing::BoundInteger(++key_);
    }
    const int kind = Pick(40);
    if (kind < 4) return testing::BoundNull(column.Type, column.Size);
    if (kind == 4) return Text();
    if (kind == 5) return testing::BoundInteger(Pick(100000) - 50000);
    if (kind == 6) return testing::BoundFloat(Pick(1000) / 8.0, "");
    if (kind == 7) {
      // The column's type in a slot of another size.
      const uint16_t size = static_cast<uint16_t>(1 + Pick(12));
      return {column.Type, size, Bytes(size), false, ""};
    }
    if (column.Type == dtString) return Text();
    return {column.Type, column.Size, Bytes(column.Size), false, ""};
  }

 private:
  std::mt19937 random_;
  int32_t key_ = 100;
};

class BoundInsertTest : public testing::DmlFixture {
 protected:
  // Executes with Values; the rows affected, or the error's code and text.
  static std::string Outcome(TQueryStatement& statement, const std::vector<TBound>& values,
                             bool plan) {
    try {
      testing::ExecuteBound(statement, values, plan);
      return std::to_string(statement.RowsAffected()) + " " +
             std::to_string(statement.DataQuery()->Run().RowsAffected());
    } catch (const EKORMELEngineError& e) {
      return std::to_string(e.ErrorCode) + " " + e.ErrorMessage + " " +
             std::to_string(statement.DataQuery()->Run().RowsAffected());
    }
  }
  // What each parameter holds: null, type, size and value bytes.
  static std::vector<std::string> Parameters(TQueryStatement& statement) {
    std::vector<std::string> held;
    for (TExpToken* parameter : statement.ConstantParameters()) {
      const TExpToken& node = TExpressionVerifier::ValueNode(*parameter);
      const int32_t size = std::max(0, node.DataSize());
      held.push_back(std::to_string(node.IsNull) + "/" + std::to_string(node.DataType) + "/" +
                     std::to_string(node.SubType) + "/" + std::to_string(size) + "/" +
                     std::to_string(node.DataDecimals) + "/" +
                     std::string(reinterpret_cast<const char*>(node.Value()),
                                 static_cast<size_t>(size)));
    }
    return held;
  }
};

TEST_F(BoundInsertTest, BindingsStoreWhatTheGeneralWayStores) {
  std::string columns;
  for (const TBoundColumn& column : kBoundColumns) columns += std::string(column.Sql) + ", ";
  for (const char* table : {"bound", "walked"})
    Run(std::string("CREATE TABLE ") + table + " (" + columns + "PRIMARY KEY (k))");
  std::string marks;
  for (size_t n = 0; n < kBoundColumns.size(); ++n) marks += n == 0 ? "?" : ", ?";
  TQueryStatement& bound = NewStatement();
  bound.PrepareStatement(("INSERT INTO bound VALUES (" + marks + ")").c_str(), 1, 1);
  TQueryStatement& walked = NewStatement();
  walked.PrepareStatement(("INSERT INTO walked VALUES (" + marks + ")").c_str(), 1, 1);
  TBindings g(20261215);
  std::vector<TBound> values(kBoundColumns.size());
  for (int row = 0; row < 400; ++row) {
    SCOPED_TRACE(row);
    // Most rows change a few values of the last one: a binding of the
    // same types again is the common case.
    const bool all = row == 0 || g.Pick(4) == 0;
    const int changes = all ? static_cast<int>(kBoundColumns.size()) : 1 + g.Pick(3);
    for (int c = 0; c < changes; ++c) {
      const size_t n =
          all ? static_cast<size_t>(c) : static_cast<size_t>(g.Pick(static_cast<int>(kBoundColumns.size())));
      values[n] = g.Value(kBoundColumns[n], n == 0);
    }
    values[0] = g.Value(kBoundColumns[0], /*key=*/true);
    // Now and then fewer values than parameters: the rest keep theirs.
    std::vector<TBound> given = values;
    if (g.Pick(25) == 0) given.resize(3);
    // Now and then parameters bound alone first, to other values: the
    // execution binds its own again.
    if (g.Pick(25) == 0) {
      std::vector<TBound> other = values;
      other[1 + static_cast<size_t>(g.Pick(static_cast<int>(other.size()) - 1))] =
          testing::BoundFloat(2.5, "2.5");
      const testing::TBoundBuffer buffer(other);
      for (TQueryStatement* statement : {&bound, &walked})
        statement->SetStatementParameters(buffer.Count(), buffer.Descriptors(), buffer.Size(),
                                          buffer.Values());
      ASSERT_EQ(Parameters(bound), Parameters(walked));
    }
    ASSERT_EQ(Outcome(bound, given, false), Outcome(walked, given, true));
    ASSERT_EQ(Parameters(bound), Parameters(walked));
  }
  EXPECT_EQ(Images("bound", {}, /*Hash=*/true), Images("walked", {}, /*Hash=*/true));
  EXPECT_GT(Images("bound").size(), 150u);
}

TEST_F(BoundInsertTest, NamedColumnsLeaveTheOthersTheirDefaults) {
  for (const char* table : {"bound", "walked"})
    Run(std::string("CREATE TABLE ") + table +
        " (k INTEGER, p INTEGER DEFAULT 7, s VARCHAR(6), q VARCHAR(3) DEFAULT 'xy', "
        "PRIMARY KEY (k))");
  TQueryStatement& bound = NewStatement();
  bound.PrepareStatement("INSERT INTO bound (s, k) VALUES (?, ?)", 1, 1);
  TQueryStatement& walked = NewStatement();
  walked.PrepareStatement("INSERT INTO walked (s, k) VALUES (?, ?)", 1, 1);
  const std::vector<std::vector<TBound>> cases = {
      {testing::BoundText("abc", 7), testing::BoundInteger(1)},
      {testing::BoundText("abcdefghij", 11), testing::BoundInteger(2)},
      {testing::BoundText("abcdefgh", 8), testing::BoundInteger(3)},
      {testing::BoundText("ab  ", 7), testing::BoundInteger(4)},
      {testing::BoundText("", 7), testing::BoundInteger(5)},
      {testing::BoundNull(dtString, 7), testing::BoundInteger(6)},
      {testing::BoundText("dup", 7), testing::BoundInteger(1)},
      {testing::BoundText("x", 7), testing::BoundNull(dtInteger, 4)},
      {testing::BoundText("y", 7), testing::BoundInteger(7)},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(Outcome(bound, cases[n], false), Outcome(walked, cases[n], true));
    ASSERT_EQ(Parameters(bound), Parameters(walked));
  }
  EXPECT_EQ(Images("bound", {}, /*Hash=*/true), Images("walked", {}, /*Hash=*/true));
  const std::vector<std::string> rows = Rows("bound");
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[1], "1|7|abc|xy");
  EXPECT_EQ(rows[2], "2|7|abcdef|xy");
  EXPECT_EQ(rows[5], "5|7|NULL|xy");
}

TEST_F(BoundInsertTest, ParametersBoundAloneAreBoundAgainByTheExecution) {
  for (const char* table : {"bound", "walked"})
    Run(std::string("CREATE TABLE ") + table + " (k INTEGER, s VARCHAR(6), PRIMARY KEY (k))");
  TQueryStatement& bound = NewStatement();
  bound.PrepareStatement("INSERT INTO bound VALUES (?, ?)", 1, 1);
  TQueryStatement& walked = NewStatement();
  walked.PrepareStatement("INSERT INTO walked VALUES (?, ?)", 1, 1);
  const auto row = [](int32_t k) {
    return std::vector<TBound>{testing::BoundInteger(k), testing::BoundText("r", 7)};
  };
  const testing::TBoundBuffer alone(
      {testing::BoundFloat(9.5, "9.5"), testing::BoundText("alone", 9)});
  for (int32_t k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    if (k == 3)
      for (TQueryStatement* statement : {&bound, &walked})
        statement->SetStatementParameters(alone.Count(), alone.Descriptors(), alone.Size(),
                                          alone.Values());
    ASSERT_EQ(Outcome(bound, row(k), false), Outcome(walked, row(k), true));
    ASSERT_EQ(Parameters(bound), Parameters(walked));
  }
  EXPECT_EQ(Images("bound", {}, /*Hash=*/true), Images("walked", {}, /*Hash=*/true));
}

}  // namespace
}  // namespace kormel
