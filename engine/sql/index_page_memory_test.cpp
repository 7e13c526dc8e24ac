// An index page reserves its memory without clearing it: every writer sets
// the bytes up to the page's size before anything reads them. Held here by
// building the same indexes twice, once with reserved memory zeroed and
// once poisoned: the files must come out byte for byte the same, and so
// must every answer read through them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/buffered_file.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/sql/testing/dml_fixture.h"

namespace kormel {
namespace {

constexpr int kPoison = 0xA5;

// The offset of the first byte that differs; -1 for equal files.
int64_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n == a.size() && n == b.size() ? -1 : static_cast<int64_t>(n);
}

class IndexPageMemoryTest : public testing::DmlFixture {
 protected:
  struct TOutcome {
    std::vector<uint8_t> index;
    std::vector<uint8_t> sorted;
    std::vector<std::string> rows;
  };

  // Row by row inserts that split pages (plain, leading-, trailing- and
  // fully compressed keys, with statistics), deletes that merge them, an
  // update that moves keys, then a sorted build of an index over the rows
  // already in; and the rows read back in each index's order.
  TOutcome Build(int Fill) {
    SetReservedMemoryFill(Fill);
    TScopeGuard restore([] { SetReservedMemoryFill(-1); });
    Run("CREATE TABLE t (k INTEGER, s VARCHAR(30), d VARCHAR(30), n INTEGER, "
        "PRIMARY KEY (k))");
    Run("CREATE INDEX ByS ON t (s) COMPRESS FULL");
    Run("CREATE INDEX ByD ON t (d DESC) COMPRESS DUPBYTE");
    Run("CREATE INDEX ByNS ON t (n, s) COMPRESS TRAILBYTE");
    for (int32_t k = 1; k <= 1500; ++k) {
      // Keys arrive out of order, with long shared prefixes and short tails.
      const int32_t key = (k * 7919) % 1501;
      const std::string s = "item-" + std::string(static_cast<size_t>(key % 9), 'x') +
                            std::to_string(key % 97);
      const std::string d = std::to_string(key % 13) + "-" + std::to_string(key);
      Run("INSERT INTO t VALUES (" + std::to_string(key) + ", '" + s + "', '" + d + "', " +
          std::to_string(key % 5) + ")");
    }
    Run("DELETE FROM t WHERE (k > 400 AND k < 900) OR s LIKE 'item-xxx%'");
    Run("UPDATE t SET s = 'moved' || s, n = n + 10 WHERE n = 1 AND k < 1200");
    Run("CREATE INDEX ByN ON t (n DESC, k) COMPRESS NONE");
    // An empty table filled by INSERT ... SELECT builds all its keys sorted.
    Run("CREATE TABLE c (k INTEGER, s VARCHAR(30), d VARCHAR(30), n INTEGER, "
        "PRIMARY KEY (k))");
    Run("CREATE INDEX ByS ON c (s) COMPRESS FULL");
    Run("CREATE INDEX ByD ON c (d DESC) COMPRESS DUPBYTE");
    Run("INSERT INTO c SELECT * FROM t");
    TOutcome outcome;
    for (const char* order : {"k", "s, k", "d DESC, k", "n, s, k", "n DESC, k"})
      for (const std::string& row :
           RowsOf("SELECT k, s, d, n FROM t ORDER BY " + std::string(order)))
        outcome.rows.push_back(row);
    for (const std::string& row : RowsOf("SELECT k, s, d, n FROM c ORDER BY s, k"))
      outcome.rows.push_back(row);
    outcome.index = testing::ReadFileBytes(File("t.idx"));
    outcome.sorted = testing::ReadFileBytes(File("c.idx"));
    return outcome;
  }

  std::vector<std::string> RowsOf(const std::string& sql) {
    TQueryStatement statement(Folder());
    statement.PrepareStatement(sql.c_str(), 1, 1);
    TDataCursor* result = nullptr;
    std::string text;
    statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, text);
    std::vector<std::string> rows;
    std::vector<uint8_t> record(static_cast<size_t>(result->RecordSize()), 0);
    result->SetToBegin();
    while (result->GetNextRecord(record.data()) == 0) {
      std::string row;
      for (uint16_t pos = 1; pos <= 4; ++pos)
        row += testing::FieldText(*result, record.data(), pos) + "|";
      rows.push_back(row);
    }
    return rows;
  }
};

TEST_F(IndexPageMemoryTest, PoisonedPageMemoryChangesNoIndexByteAndNoAnswer) {
  const TOutcome zeroed = Build(0);
  ASSERT_GT(zeroed.index.size(), 16u * 1024u);  // the workload split pages
  ASSERT_FALSE(zeroed.rows.empty());
  Run("DROP TABLE t");
  Run("DROP TABLE c");
  const TOutcome poisoned = Build(kPoison);
  EXPECT_EQ(poisoned.rows, zeroed.rows);
  EXPECT_EQ(FirstDifference(poisoned.index, zeroed.index), -1);
  EXPECT_EQ(FirstDifference(poisoned.sorted, zeroed.sorted), -1);
}

}  // namespace
}  // namespace kormel
