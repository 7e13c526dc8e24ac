// The locale a SELECT compares texts in: its LOCALE option when written,
// otherwise its first table's. The same rows in a byte-order table and in
// a table of a collation tell the two apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lib/engine_error.h"
#include "engine/sql/data_query.h"
#include "engine/sql/testing/dml_fixture.h"
#include "engine/sql/testing/result_rows.h"

namespace kormel {
namespace {

class StatementLocaleTest : public testing::DmlFixture {
 protected:
  void SetUp() override {
    for (const char* table : {"bytes", "english"}) {
      const std::string locale = std::string(table) == "english" ? ", LOCALE CODE 1033" : "";
      Run("CREATE TABLE " + std::string(table) + " (k INTEGER, v VARCHAR(4)" + locale + ")");
      const char* const values[] = {"a", "B", "b", "A", "c", "C"};
      for (int k = 1; k <= 6; ++k)
        Run("INSERT INTO " + std::string(table) + " VALUES (" + std::to_string(k) + ", '" +
            values[k - 1] + "')");
    }
  }

  std::vector<std::string> Select(const std::string& sql) {
    TQueryStatement statement(Folder());
    try {
      statement.PrepareStatement(sql.c_str(), 1, 1);
      TDataCursor* result = nullptr;
      std::string text;
      statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, false, text, false, false,
                                 false);
      return testing::ResultRows(*statement.DataQuery());
    } catch (const EKORMELEngineError& e) {
      return {"error " + std::to_string(e.ErrorCode) + ": " + e.ErrorMessage};
    }
  }
};

TEST_F(StatementLocaleTest, AWrittenLocaleIsTheOneTheConditionsCompareTextsIn) {
  const char* const conditions[] = {"v < 'b'", "v >= 'B' AND v <= 'c'", "v BETWEEN 'A' AND 'b'",
                                    "v > 'a' AND k > 0"};
  for (const char* condition : conditions) {
    SCOPED_TRACE(condition);
    const std::string where = std::string(" WHERE ") + condition;
    const std::vector<std::string> english = Select("SELECT k FROM english" + where);
    // The fixture shows the two orders apart.
    ASSERT_NE(Select("SELECT k FROM bytes" + where), english);
    EXPECT_EQ(Select("SELECT k FROM bytes" + where + " LOCALE CODE 1033"), english);
    EXPECT_EQ(Select("SELECT k FROM english" + where + " LOCALE CODE 0"),
              Select("SELECT k FROM bytes" + where));
  }
}

}  // namespace
}  // namespace kormel
