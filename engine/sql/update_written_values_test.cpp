// The values an UPDATE writes, of every fixed-size type (NULL, a column,
// a constant or a sum, of the column's own type or converted), against
// what INSERT ... SELECT writes for the same expressions over the rows as
// they were: each round's UPDATE leaves its table with the bytes the
// INSERT ... SELECT gave its twin.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/lib/engine_error.h"
#include "engine/sql/testing/dml_fixture.h"

namespace kormel {
namespace {

struct TSetColumn {
  const char* Name;
  const char* Type;
  std::vector<const char*> Values;  // expressions it may be set to
};

const std::vector<TSetColumn> kSetColumns = {
    {"i", "INTEGER", {"NULL", "i", "i + 1", "si * 2", "7", "f", "li"}},
    {"si", "SMALLINT", {"NULL", "si", "si + 1", "3", "i", "w"}},
    {"w", "WORD", {"NULL", "w", "w + 2", "5", "si"}},
    {"li", "LARGEINT", {"NULL", "li", "li * 3", "i", "9"}},
    {"f", "FLOAT", {"NULL", "f", "f / 2", "i", "2.5", "m", "f + li"}},
    {"m", "MONEY", {"NULL", "m", "m + 1.25", "f", "3"}},
    {"d", "DATE", {"NULL", "d", "'2024-05-06'"}},
    {"tm", "TIME", {"NULL", "tm", "'10:11:12'"}},
    {"ts", "TIMESTAMP", {"NULL", "ts", "'2024-05-06 10:11:12'"}},
    {"b", "BOOLEAN", {"NULL", "b", "TRUE", "i > 3"}},
    {"y", "BYTES(4)", {"y"}},
};

class UpdateWrittenValuesTest : public testing::DmlFixture {
 protected:
  // Runs; a failure names the statement.
  void Must(const std::string& sql) {
    try {
      Run(sql);
    } catch (const EKORMELEngineError& e) {
      FAIL() << sql << ": " << e.ErrorMessage;
    }
  }
};

TEST_F(UpdateWrittenValuesTest, UpdatesWriteWhatInsertSelectWrites) {
  std::string columns = "k INTEGER";
  for (const TSetColumn& column : kSetColumns)
    columns += std::string(", ") + column.Name + " " + column.Type;
  for (const char* table : {"changed", "copied"})
    Must(std::string("CREATE TABLE ") + table + " (" + columns + ", PRIMARY KEY (k))");
  std::mt19937 random(20261215);
  const auto pick = [&](size_t n) {
    return static_cast<size_t>(std::uniform_int_distribution<int>(0, static_cast<int>(n) - 1)(random));
  };
  for (int k = 1; k <= 30; ++k) {
    const std::string n = std::to_string(static_cast<int>(pick(200)) - 100);
    const std::string x = std::to_string(static_cast<double>(pick(400)) / 8.0 - 20);
    Must("INSERT INTO changed VALUES (" + std::to_string(k) + ", " + n + ", " + n + ", " +
        std::to_string(pick(300)) + ", " + n + "000, " + x + ", " + x + ", '2023-0" +
        std::to_string(1 + pick(9)) + "-1" + std::to_string(pick(10)) + "', '0" +
        std::to_string(pick(10)) + ":30:00', '2022-02-0" + std::to_string(1 + pick(9)) +
        " 12:00:00', " + (pick(3) == 0 ? "NULL" : pick(2) == 0 ? "TRUE" : "FALSE") +
        ", NULL)");
  }
  for (int round = 0; round < 12; ++round) {
    std::string sets, selected = "k";
    for (const TSetColumn& column : kSetColumns) {
      const std::string value = column.Values[pick(column.Values.size())];
      sets += std::string(sets.empty() ? "" : ", ") + column.Name + " = " + value;
      // A SELECT's column is no bare NULL, and its texts stay texts.
      const bool cast = value == "NULL" || value[0] == '\'';
      selected += ", " + (cast ? "CAST(" + value + " AS " + column.Type + ")" : value);
    }
    SCOPED_TRACE(sets);
    // Every other round changes only some rows.
    const std::string where = round % 2 == 0 ? "" : " WHERE k > " + std::to_string(pick(30));
    Must("EMPTY TABLE copied");
    Must("INSERT INTO copied SELECT " + selected + " FROM changed" + where);
    if (!where.empty()) Must("INSERT INTO copied SELECT * FROM changed WHERE NOT (k > " +
                            where.substr(where.rfind(' ') + 1) + ")");
    Must("UPDATE changed SET " + sets + where);
    ASSERT_EQ(Images("changed"), Images("copied"));
  }
}

}  // namespace
}  // namespace kormel
