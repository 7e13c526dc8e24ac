// A prepared INSERT executed many times with its "?" bound anew each time
// (other types, sizes, NULLs), against the same rows written as literals:
// each row is stored byte for byte alike, and what fails fails alike and
// leaves the statement usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/lib/date_time.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/testing/bound_values.h"
#include "engine/sql/testing/dml_fixture.h"

namespace kormel {
namespace {

using testing::BoundBytes;
using testing::BoundDate;
using testing::BoundFloat;
using testing::BoundInteger;
using testing::BoundNull;
using testing::BoundText;
using testing::TBound;

class DmlParametersTest : public testing::DmlFixture {
 protected:
  void SetUp() override {
    for (const char* table : {"lit", "par"})
      Run(std::string("CREATE TABLE ") + table +
          " (k INTEGER, p INTEGER DEFAULT 7, s VARCHAR(10), f FLOAT, d DATE, PRIMARY KEY (k))");
  }

  // Executes the prepared statement with Values bound in order; the rows
  // affected, or the engine error's code.
  static int32_t ExecuteBound(TQueryStatement& statement, const std::vector<TBound>& values) {
    try {
      testing::ExecuteBound(statement, values);
      return statement.RowsAffected();
    } catch (const EKORMELEngineError& e) {
      return -e.ErrorCode;
    }
  }

  // Prepares and executes the literal statement; as ExecuteBound.
  int32_t RunLiteral(const std::string& sql) {
    try {
      return Run(sql);
    } catch (const EKORMELEngineError& e) {
      return -e.ErrorCode;
    }
  }
};

TEST_F(DmlParametersTest, RowsOfChangingBindingsMatchTheirLiterals) {
  const int32_t keyViolation = -KORMEL_KEYVIOL;
  const int32_t refused = -KORMEL_SQLPARSE;
  struct Case {
    std::vector<TBound> Values;  // k, s, f, d
    int32_t Expected;
  };
  const std::vector<Case> cases = {
      {{BoundInteger(1), BoundText("abc", 11), BoundFloat(1.5, "1.5"), BoundText("2024-01-31", 11)},
       1},
      // A text longer than its column is cut; an Integer becomes a Float.
      {{BoundInteger(2), BoundText("abcdefghijklmnop", 17), BoundInteger(3),
        BoundNull(dtDate, 4)},
       1},
      // A Float key; a text in a slot shorter than the column; NULL text.
      {{BoundFloat(3.0, "3.0"), BoundText("ab", 3), BoundNull(dtFloat, 8), BoundDate(2024, 2, 29)},
       1},
      {{BoundInteger(4), BoundNull(dtString, 11), BoundFloat(2.25, "2.25"),
        BoundText("2024-03-01", 11)},
       1},
      {{BoundInteger(5), BoundText("ab  ", 11), BoundFloat(-0.5, "-0.5"), BoundDate(2023, 12, 31)},
       1},
      // The key of the first row again.
      {{BoundInteger(1), BoundText("x", 11), BoundFloat(1, "1.0"), BoundText("2024-01-01", 11)},
       keyViolation},
      // A text of the same type and size as a date that passed, but no date.
      {{BoundInteger(6), BoundText("abc", 11), BoundFloat(1.5, "1.5"), BoundText("2024-02-30", 11)},
       refused},
      // A text for the Integer key, twice: a refusal is not remembered as a pass.
      {{BoundText("7", 2), BoundText("abc", 11), BoundFloat(1.5, "1.5"), BoundDate(2024, 1, 1)},
       refused},
      {{BoundText("8", 2), BoundText("abc", 11), BoundFloat(1.5, "1.5"), BoundDate(2024, 1, 1)},
       refused},
      {{BoundInteger(9), BoundText("last", 11), BoundFloat(9.75, "9.75"),
        BoundText("2024-12-31", 11)},
       1},
  };
  TQueryStatement& insert = NewStatement();
  insert.PrepareStatement("INSERT INTO par (k, s, f, d) VALUES (?, ?, ?, ?)", 1, 1);
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    const Case& c = cases[n];
    std::string literals;
    for (const TBound& value : c.Values) literals += (literals.empty() ? "" : ", ") + value.Literal;
    EXPECT_EQ(RunLiteral("INSERT INTO lit (k, s, f, d) VALUES (" + literals + ")"), c.Expected);
    EXPECT_EQ(ExecuteBound(insert, c.Values), c.Expected);
  }
  EXPECT_EQ(Rows("par"), std::vector<std::string>({"1|7|abc|1.5|2024-01-31",
                                                   "2|7|abcdefghij|3|NULL",
                                                   "3|7|ab|NULL|2024-02-29",
                                                   "4|7|NULL|2.25|2024-03-01",
                                                   "5|7|ab|-0.5|2023-12-31",
                                                   "9|7|last|9.75|2024-12-31"}));
  EXPECT_EQ(Images("par"), Images("lit"));
}

TEST_F(DmlParametersTest, ShortValuesAfterLongOnesLeaveZeroBytes) {
  // The parameter's buffer still holds the longer value's bytes.
  Run("CREATE TABLE w (k INTEGER, b BYTES(4))");
  TQueryStatement& insert = NewStatement();
  insert.PrepareStatement("INSERT INTO w VALUES (?, ?)", 1, 1);
  EXPECT_EQ(ExecuteBound(insert, {BoundInteger(1), BoundBytes("wxyzuv")}), 1);
  EXPECT_EQ(ExecuteBound(insert, {BoundInteger(2), BoundBytes("pq")}), 1);
  EXPECT_EQ(ExecuteBound(insert, {BoundInteger(3), BoundNull(dtBytes, 6)}), 1);
  EXPECT_EQ(ExecuteBound(insert, {BoundInteger(4), BoundBytes("abcd")}), 1);
  const auto image = [](int32_t k, const std::string& b) {
    std::string bytes(5, '\0');
    bytes[0] = 1;
    PutLE32(reinterpret_cast<uint8_t*>(bytes.data() + 1), static_cast<uint32_t>(k));
    return bytes + b;
  };
  using std::string_literals::operator""s;
  EXPECT_EQ(Images("w"), std::vector<std::string>({image(1, "\1wxyz"s), image(2, "\1pq\0\0"s),
                                                   image(3, "\0\0\0\0\0"s),
                                                   image(4, "\1abcd"s)}));
}

TEST_F(DmlParametersTest, UpdateValuesFollowTheirBindings) {
  for (const char* table : {"lit", "par"})
    Run(std::string("INSERT INTO ") + table + " (k, s) VALUES (1, 'a')");
  TQueryStatement& update = NewStatement();
  update.PrepareStatement("UPDATE par SET f = ?, s = ? WHERE k = 1", 1, 1);
  struct Case {
    std::vector<TBound> Values;  // f, s
    int32_t Expected;
  };
  const std::vector<Case> cases = {
      {{BoundFloat(1.25, "1.25"), BoundText("bc", 11)}, 1},
      {{BoundInteger(2), BoundText("defghijklmnop", 14)}, 1},
      {{BoundText("3", 2), BoundText("x", 11)}, -KORMEL_SQLPARSE},
      {{BoundText("4", 2), BoundText("y", 11)}, -KORMEL_SQLPARSE},
      {{BoundNull(dtFloat, 8), BoundText("ab", 3)}, 1},
      {{BoundFloat(6.5, "6.5"), BoundNull(dtString, 11)}, 1},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    const Case& c = cases[n];
    EXPECT_EQ(RunLiteral("UPDATE lit SET f = " + c.Values[0].Literal +
                         ", s = " + c.Values[1].Literal + " WHERE k = 1"),
              c.Expected);
    EXPECT_EQ(ExecuteBound(update, c.Values), c.Expected);
    EXPECT_EQ(Images("par"), Images("lit"));
  }
  EXPECT_EQ(Rows("par"), std::vector<std::string>({"1|7|NULL|6.5|NULL"}));
}

}  // namespace
}  // namespace kormel
