// The row-by-row WHERE through compiled programs against the same
// statements evaluated through their trees: the rows, their order and the
// errors equal for hand-picked and generated conditions over every type a
// program covers (and some it leaves to the tree), NULLs on every side, and
// a kept statement whose parameters change between executions.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/record_condition.h"
#include "engine/lib/bcd.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/date_time.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/data_query.h"
#include "engine/sql/testing/dml_fixture.h"
#include "engine/sql/testing/result_rows.h"

namespace kormel {
namespace {

constexpr int32_t kConditionDay0 = 738000;
const char* const kConditionColumns[] = {"k", "s", "l", "f", "n", "d", "t", "ts", "v", "b"};

// Conditions over table c picked by hand: every operator and type pair a
// program covers, NULL rules, errors and what it leaves to the tree.
std::vector<std::string> HandPickedConditions() {
  return {
      "f > 0.5",
      "s = 2 AND f <= 1",
      "NOT (s <> l) OR n >= 1.5",
      "l * 2 > s + f",
      "n = f",
      "n < 0 AND NOT (k >= 100)",
      "d = ts",
      "d < ts OR t > 3000",
      "s / 0 = 1",          // division by zero is NULL
      "f = f AND s = s",    // NULL = NULL holds here
      "f <> f OR s <> s",
      "f * 1e308 * 1e308 > 0 AND 1 = 0",  // overflow past an AND already false
      "k > 10 AND v = 'pos'",
      "b = 1 OR s = 0",
      "k BETWEEN 5 AND 9 OR f > 1",
      "f NOT BETWEEN s AND l",
      "d BETWEEN ts AND ts",
      "s IN (1, -2, l) OR n NOT IN (0.5, f)",
      "t IN (1000, 2000) AND NOT (k IN (3, 4))",
      "v IN ('pos', 'x')",
      "k > 3 OR v = 1",  // a text against a number: refused at preparation both ways
      "k LIKE 'p%'",
  };
}

class CompiledConditionTest : public testing::DmlFixture {
 protected:
  void SetUp() override {
    Run("CREATE TABLE c (k INTEGER, s SMALLINT, l LARGEINT, f FLOAT, n DECIMAL(12,2), d DATE, "
        "t TIME, ts TIMESTAMP, v VARCHAR(8), b BOOLEAN)");
    std::mt19937 rng(5608);
    TDataCursor cursor(Folder());
    cursor.SetTableName("c");
    cursor.OpenCursor();
    std::vector<uint8_t> image(static_cast<size_t>(cursor.RecordSize()), 0);
    for (int32_t row = 0; row < 160; ++row) {
      cursor.InitRecord(image.data());
      for (uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
        const TFieldDefinition& field = *cursor.GetFieldDefinitionByPos(n);
        if (n > 1 && rng() % 6 == 0) continue;  // NULL
        std::vector<uint8_t> value(field.DataSize + 1u, 0);
        const int32_t small = static_cast<int32_t>(rng() % 9) - 4;
        switch (field.DataType) {
          case dtSmallInt:
          case dtBoolean:
            PutLE16(value.data(), static_cast<uint16_t>(field.DataType == dtBoolean ? small & 1
                                                                                    : small));
            break;
          case dtInteger:
            PutLE32(value.data(), static_cast<uint32_t>(row));
            break;
          case dtTime:
            PutLE32(value.data(), static_cast<uint32_t>((small + 4) * 1000));
            break;
          case dtDate:
            PutLE32(value.data(), static_cast<uint32_t>(kConditionDay0 + small));
            break;
          case dtLargeInt:
            PutLE64(value.data(), static_cast<uint64_t>(int64_t{small} * 3));
            break;
          case dtFloat:
            PutLEDouble(value.data(), small * 0.5);
            break;
          case dtTimestamp:
            PutLEDouble(value.data(),
                        (kConditionDay0 + small) * static_cast<double>(kMSecsPerDay) +
                            (rng() % 2 ? 0 : 3600000));
            break;
          case dtBCD:
            CurrencyToBCD(field.Decimals, value.data(), int64_t{small} * 5000);
            break;
          default:
            std::memcpy(value.data(), small < 0 ? "neg" : "pos", 4);
            break;
        }
        cursor.PutField(n, image.data(), value.data(), false, false);
      }
      cursor.AppendRecord(image.data(), {.SetRecordHash = true});
    }
    cursor.CloseCursor(false);
  }

  // The rows of sql, or the error; compiled: whether a program served it.
  std::vector<std::string> Select(const std::string& sql, bool* compiled = nullptr) {
    TQueryStatement statement(Folder());
    try {
      statement.PrepareStatement(sql.c_str(), 1, 1);
      TDataCursor* result = nullptr;
      std::string text;
      statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, text);
      if (compiled != nullptr) *compiled = Compiled(statement);
      return testing::ResultRows(*statement.DataQuery());
    } catch (const EKORMELEngineError& e) {
      return {"error " + std::to_string(e.ErrorCode) + ": " + e.ErrorMessage};
    }
  }

  // Table tx of texts and Booleans: case variants, trailing blanks, an
  // accented letter, the empty text, wildcard characters stored as data,
  // texts that fill their column, and NULLs on every side.
  void FillTextTable() {
    Run("CREATE TABLE tx (k INTEGER, v VARCHAR(6), w VARCHAR(6), b BOOLEAN, c BOOLEAN)");
    const char* const texts[] = {"''",    "'a'",   "'A'",   "'ab'",    "'ab '", "'Ab'", "'abc'",
                                 "'\xe9'", "'e'",   "'a%b'", "'a_b'",   "'ABCDEF'", "'  a'", "NULL"};
    const char* const truths[] = {"TRUE", "FALSE", "NULL"};
    std::mt19937 rng(5610);
    for (int k = 0; k < 90; ++k)
      Run("INSERT INTO tx VALUES (" + std::to_string(k) + ", " + texts[rng() % std::size(texts)] +
          ", " + texts[rng() % std::size(texts)] + ", " + truths[rng() % 3] + ", " +
          truths[rng() % 3] + ")");
  }
  static std::vector<std::string> TextConditions() {
    return {
        "v = 'ab'",
        "v = w",
        "v <> 'ab '",
        "v < 'b' AND k > 5",
        "v >= w",
        "v > ''",
        "v = ''",
        "v IS NULL",
        "v IS NOT NULL AND w IS NULL",
        "v LIKE 'a%'",
        "v LIKE '%b%'",
        "v LIKE 'a_b'",
        "v NOT LIKE '%b'",
        "v LIKE 'a!%b' ESCAPE '!'",
        "v LIKE w",
        "v LIKE 'e%' OR w LIKE '_'",
        "v LIKE ''",
        "v IN ('a', 'A', 'ab ')",
        "v NOT IN ('', w)",
        "v BETWEEN 'a' AND 'b'",
        "b",
        "NOT b",
        "b AND v = 'a'",
        "b = c",
        "b <> TRUE",
        "b = TRUE OR c = FALSE",
        "b IS NULL OR c",
        "UPPER(v) = 'AB'",  // a function: the tree's
    };
  }

  static bool Compiled(TQueryStatement& statement) {
    TStatementRun& run = statement.DataQuery()->Run();
    return run.CompiledScanCondition().Compiled() || run.CompiledTempScanCondition().Compiled();
  }

  // Both ways; how many of the statements a program served.
  void ExpectSameBothWays(const std::vector<std::string>& conditions, int& compiled) {
    const TScopeGuard restore([] { TDataQuery::FCompiledConditions = true; });
    for (const std::string& condition : conditions) {
      const std::string sql = "SELECT k, f, d FROM c WHERE " + condition;
      TDataQuery::FCompiledConditions = false;
      const std::vector<std::string> tree = Select(sql);
      TDataQuery::FCompiledConditions = true;
      bool served = false;
      EXPECT_EQ(Select(sql, &served), tree) << sql;
      compiled += served;
    }
  }
};

TEST_F(CompiledConditionTest, HandPickedConditionsAnswerAsTheTree) {
  const std::vector<std::string> conditions = HandPickedConditions();
  int compiled = 0;
  ExpectSameBothWays(conditions, compiled);
  EXPECT_GE(compiled, 17);
}

TEST_F(CompiledConditionTest, GeneratedConditionsAnswerAsTheTree) {
  std::mt19937 rng(5609);
  const char* const numbers[] = {"k", "s", "l", "f", "n", "1", "-2", "0.5", "NULL"};
  const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
  auto side = [&]() -> std::string {
    const int pick = static_cast<int>(rng() % 4);
    if (pick == 0)
      return std::string(numbers[rng() % 5]) + " " + "+-*"[rng() % 3] + " " +
             numbers[rng() % std::size(numbers)];
    return numbers[rng() % (std::size(numbers) - 1)];
  };
  auto comparison = [&]() -> std::string {
    switch (rng() % 6) {
      case 0:
        return std::string(rng() % 2 ? "d" : "ts") + " " + ops[rng() % 6] + " " +
               (rng() % 2 ? "d" : "ts");
      case 1:
        return std::string("t ") + ops[rng() % 6] + " " + std::to_string(rng() % 9 * 1000);
      case 2:
        return side() + (rng() % 2 ? " NOT" : "") + " BETWEEN " + side() + " AND " + side();
      case 3:
        return side() + (rng() % 2 ? " NOT" : "") + " IN (" + side() + ", " +
               numbers[rng() % std::size(numbers)] + ")";
      default:
        return side() + " " + ops[rng() % 6] + " " + side();
    }
  };
  std::vector<std::string> conditions;
  for (int n = 0; n < 60; ++n) {
    std::string condition = comparison();
    for (int more = static_cast<int>(rng() % 3); more > 0; --more) {
      const std::string next = comparison();
      switch (rng() % 3) {
        case 0:
          condition = "(" + condition + ") AND " + next;
          break;
        case 1:
          condition = "(" + condition + ") OR " + next;
          break;
        default:
          condition = "NOT (" + condition + ") AND " + next;
          break;
      }
    }
    conditions.push_back(condition);
  }
  int compiled = 0;
  ExpectSameBothWays(conditions, compiled);
  EXPECT_GE(compiled, 30);
}

// Texts, LIKE, Booleans and IS NULL through SQL under byte order and three
// collations (the statement's LOCALE CODE), over table tx.
TEST_F(CompiledConditionTest, TextAndBooleanConditionsAnswerAsTheTree) {
  FillTextTable();
  const std::vector<std::string> conditions = TextConditions();
  int compiled = 0;
  for (const char* locale : {"", " LOCALE CODE 1033", " LOCALE CODE 1030", " LOCALE CODE 1034"}) {
    const TScopeGuard restore([] { TDataQuery::FCompiledConditions = true; });
    for (const std::string& condition : conditions) {
      const std::string sql = "SELECT k, v, w, b FROM tx WHERE " + condition + locale;
      TDataQuery::FCompiledConditions = false;
      const std::vector<std::string> tree = Select(sql);
      TDataQuery::FCompiledConditions = true;
      bool served = false;
      EXPECT_EQ(Select(sql, &served), tree) << sql;
      EXPECT_TRUE(tree.empty() || tree.front().rfind("error", 0) == std::string::npos)
          << sql << ": " << tree.front();
      compiled += served;
    }
  }
  EXPECT_GE(compiled, 4 * 22);
}

// A kept statement's text parameter: each execution compiles its own value.
TEST_F(CompiledConditionTest, AKeptStatementTakesEachExecutionsTextParameter) {
  Run("CREATE TABLE tp (k INTEGER, v VARCHAR(6))");
  const char* const values[] = {"a", "A", "ab ", "", "b"};
  for (int k = 0; k < 40; ++k)
    Run("INSERT INTO tp VALUES (" + std::to_string(k) + ", '" + values[k % 5] + "')");
  auto rowsWith = [](TQueryStatement& statement, const std::string& value) {
    TFieldDefinition descriptor;
    descriptor.DataType = dtString;
    descriptor.DataSize = 8;
    descriptor.Offset = 0;
    TFieldDefinition* descriptors[] = {&descriptor};
    uint8_t bytes[9] = {1};
    std::memcpy(bytes + 1, value.c_str(), value.size() + 1);
    TDataCursor* result = nullptr;
    std::string text;
    statement.ExecuteStatement(result, 1, descriptors, sizeof bytes, bytes, {}, text);
    return testing::ResultRows(*statement.DataQuery());
  };
  const std::string sql = "SELECT k FROM tp WHERE v >= ? OR v LIKE '%b%' LOCALE CODE 1033";
  TQueryStatement kept(Folder());
  kept.PrepareStatement(sql.c_str(), 1, 1);
  const TScopeGuard restore([] { TDataQuery::FCompiledConditions = true; });
  for (const char* value : {"a", "B", "", "ab", "A"}) {
    TDataQuery::FCompiledConditions = false;
    TQueryStatement fresh(Folder());
    fresh.PrepareStatement(sql.c_str(), 1, 1);
    const std::vector<std::string> tree = rowsWith(fresh, value);
    TDataQuery::FCompiledConditions = true;
    EXPECT_EQ(rowsWith(kept, value), tree) << value;
    EXPECT_TRUE(Compiled(kept)) << value;
  }
}

// A kept statement compiles its condition anew for each execution's
// parameter values, and an execution after an error answers as a fresh one.
TEST_F(CompiledConditionTest, AKeptStatementTakesEachExecutionsParameters) {
  const std::string sql = "SELECT k, f FROM c WHERE k > ? AND f >= 0";
  TQueryStatement kept(Folder());
  kept.PrepareStatement(sql.c_str(), 1, 1);
  const TScopeGuard restore([] { TDataQuery::FCompiledConditions = true; });
  for (const int32_t value : {150, 3, 159, 0, 80, -1}) {
    TDataQuery::FCompiledConditions = false;
    TQueryStatement fresh(Folder());
    fresh.PrepareStatement(sql.c_str(), 1, 1);
    const std::vector<std::string> tree = testing::ResultRowsWith(fresh, value);
    TDataQuery::FCompiledConditions = true;
    EXPECT_EQ(testing::ResultRowsWith(kept, value), tree) << value;
    EXPECT_TRUE(Compiled(kept)) << value;
  }
}

// A WHERE no index answers becomes a filter on the table an INSERT ...
// SELECT reads, whose bitmap is made by testing each record: through the
// condition program where the tree compiles, else the evaluator. The rows
// copied, and the errors, are the evaluator's either way, for the number
// conditions and, under byte order and a collation, the text ones.
TEST_F(CompiledConditionTest, SourceFilterScansAnswerAsTheEvaluator) {
  FillTextTable();
  int tables = 0;
  auto copied = [&](const std::string& columns, const std::string& from,
                    const std::string& where) -> std::vector<std::string> {
    const std::string table = "copied" + std::to_string(++tables);
    Run("CREATE TABLE " + table + " (" + columns + ")");
    try {
      Run("INSERT INTO " + table + " SELECT * FROM " + from + " WHERE " + where);
    } catch (const EKORMELEngineError& e) {
      return {"error " + std::to_string(e.ErrorCode) + ": " + e.ErrorMessage};
    }
    return Rows(table);
  };
  const TScopeGuard restore([] { TRecordCondition::SetEnabled(true); });
  auto expectBothWays = [&](const std::string& columns, const std::string& from,
                            const std::string& where) {
    TRecordCondition::SetEnabled(false);
    const std::vector<std::string> evaluated = copied(columns, from, where);
    TRecordCondition::SetEnabled(true);
    EXPECT_EQ(copied(columns, from, where), evaluated) << from << " WHERE " << where;
  };
  const std::string cColumns =
      "k INTEGER, s SMALLINT, l LARGEINT, f FLOAT, n DECIMAL(12,2), d DATE, t TIME, "
      "ts TIMESTAMP, v VARCHAR(8), b BOOLEAN";
  for (const std::string& condition : HandPickedConditions())
    expectBothWays(cColumns, "c", condition);
  const std::string txColumns = "k INTEGER, v VARCHAR(6), w VARCHAR(6), b BOOLEAN, c BOOLEAN";
  for (const char* locale : {"", " LOCALE CODE 1030"})
    for (const std::string& condition : TextConditions())
      expectBothWays(txColumns, "tx", condition + locale);
}

}  // namespace
}  // namespace kormel
