// INSERT ... SELECT into an empty table builds its keys sorted once the rows
// are in; held here against the statement with every key put in row by row:
// the same outcome, the same record bytes, the same entries in every index,
// and a table that verifies.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_format.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/table_verify.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/testing/dml_fixture.h"

namespace kormel {
namespace {

class InsertSelectSortedKeysTest : public testing::DmlFixture {
 protected:
  // src: 1200 rows, k 1..1200 shuffled, p few values or NULL, s short texts.
  void SetUp() override {
    Run("CREATE TABLE src (k INTEGER, p INTEGER, s VARCHAR(12))");
    TDataCursor source(Folder());
    source.SetTableName("src");
    source.OpenCursor();
    std::mt19937 rng(6907);
    std::vector<int32_t> keys(kRows);
    for (int n = 0; n < kRows; ++n) keys[n] = n + 1;
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<uint8_t> image(static_cast<size_t>(source.RecordSize()), 0);
    for (int n = 0; n < kRows; ++n) {
      source.InitRecord(image.data());
      uint8_t value[4];
      PutLE32(value, static_cast<uint32_t>(keys[n]));
      source.PutField(1, image.data(), value, false, false);
      PutLE32(value, static_cast<uint32_t>(rng() % 30));
      if (rng() % 6 != 0) source.PutField(2, image.data(), value, false, false);
      const std::string text(rng() % 12, static_cast<char>('a' + rng() % 4));
      source.PutField(3, image.data(), reinterpret_cast<const uint8_t*>(text.c_str()), false,
                      false);
      source.AppendRecord(image.data(), {.SetRecordHash = true});
    }
    source.CloseCursor(false);
    // The row whose k the 1000th row (in slot order) takes over in dup.
    Run("CREATE TABLE dup (k INTEGER, p INTEGER, s VARCHAR(12))");
    Run("INSERT INTO dup SELECT * FROM src");
    Run("UPDATE dup SET k = " + std::to_string(keys[10]) + " WHERE k = " +
        std::to_string(keys[999]));
  }

  // The record numbers of the table in the order of each of its indexes.
  std::vector<std::vector<int32_t>> IndexOrders(const std::string& table) {
    TDataCursor cursor(Folder());
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<std::vector<int32_t>> orders;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
    for (int32_t pos = 0; pos <= cursor.IndexCount(); ++pos) {
      cursor.SetIndexPosition(static_cast<uint8_t>(pos));
      cursor.SetToBegin();
      std::vector<int32_t> order;
      while (cursor.GetNextRecord(record.data()) == 0)
        order.push_back(TDataCursor::GetRecordNo(record.data()));
      orders.push_back(order);
    }
    cursor.CloseCursor(false);
    return orders;
  }

  bool Verifies(const std::string& table) {
    TDataCursor cursor(Folder());
    cursor.SetTableName(table);
    cursor.SetExclusive(true);
    return RepairTable(cursor, {.VerifyOnly = true});
  }

  static constexpr int kRows = 1200;
};

TEST_F(InsertSelectSortedKeysTest, LeavesTheRecordsKeysAndErrorsOfTheRowByRowStatement) {
  struct Case {
    const char* what;
    const char* primary;  // the target's primary key clause
    const char* select;
    uint16_t code;
    bool small_cache = false;  // the transaction spills its records and pages
  };
  const Case cases[] = {
      {"automatic primary index", "", "SELECT * FROM src", 0},
      {"primary key", ", PRIMARY KEY (k)", "SELECT * FROM src", 0},
      {"a WHERE", ", PRIMARY KEY (k)", "SELECT * FROM src WHERE p IS NULL OR p > 3", 0},
      {"a repeated key", ", PRIMARY KEY (k)", "SELECT * FROM dup", KORMEL_KEYVIOL},
      {"a repeated key past interval commits", ", PRIMARY KEY (k)",
       "SELECT * FROM dup COMMIT INTERVAL 300", KORMEL_KEYVIOL},
      {"commits inside the rows", ", PRIMARY KEY (k)", "SELECT * FROM src COMMIT INTERVAL 500",
       0},
      {"a transaction past a small cache", ", PRIMARY KEY (k)",
       "SELECT * FROM src COMMIT INTERVAL 5000", 0, true},
      {"a repeated key past a small cache", ", PRIMARY KEY (k)",
       "SELECT * FROM dup COMMIT INTERVAL 5000", KORMEL_KEYVIOL, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> tables;
    std::vector<std::pair<uint16_t, std::string>> failures;
    for (const bool key_by_key : {false, true}) {
      const std::string table = std::string(key_by_key ? "slow" : "fast") + std::to_string(++n);
      Run("CREATE TABLE " + table + " (k INTEGER, p INTEGER, s VARCHAR(12)" + c.primary + ")");
      Run("CREATE INDEX ByP ON " + table + " (p)");
      Run("CREATE INDEX ByS ON " + table + " (s)");
      SetKeyByKeyIndexBuilds(key_by_key);
      const int32_t data_budget = engine.MaxDataBufferSize;
      const int32_t index_budget = engine.MaxIndexBufferSize;
      TScopeGuard back([&] {
        SetKeyByKeyIndexBuilds(false);
        engine.MaxDataBufferSize = data_budget;
        engine.MaxIndexBufferSize = index_budget;
      });
      if (c.small_cache) {
        engine.MaxDataBufferSize = 4096;
        engine.MaxIndexBufferSize = 16384;
      }
      failures.push_back(Failure("INSERT INTO " + table + " " + c.select));
      tables.push_back(table);
    }
    EXPECT_EQ(failures[0].first, c.code);
    EXPECT_EQ(failures[0], failures[1]);
    EXPECT_EQ(Images(tables[0], {}, true), Images(tables[1], {}, true));
    EXPECT_EQ(IndexOrders(tables[0]), IndexOrders(tables[1]));
    // The records lie in the same slots with the same bytes.
    TDataCursor cursor(Folder());
    cursor.SetTableName(tables[0]);
    cursor.OpenCursor();
    const size_t header = static_cast<size_t>(DataHeaderSize(cursor.FieldCount()));
    cursor.CloseCursor(false);
    std::vector<std::vector<uint8_t>> records;
    for (const std::string& table : tables) {
      std::vector<uint8_t> bytes = kormel::testing::ReadFileBytes(folder.Path() + "/" + table + ".dat");
      bytes.erase(bytes.begin(), bytes.begin() + std::min(header, bytes.size()));
      records.push_back(bytes);
    }
    EXPECT_EQ(records[0], records[1]);
    EXPECT_TRUE(Verifies(tables[0]));
    // Built sorted, the pages are filled otherwise than by the rows' inserts.
    if (c.code == 0) {
      EXPECT_NE(kormel::testing::ReadFileBytes(folder.Path() + "/" + tables[0] + ".idx"),
                kormel::testing::ReadFileBytes(folder.Path() + "/" + tables[1] + ".idx"));
    }
  }
}

// The keys sort within what the target's cache budget leaves beside what
// its caches hold (here next to nothing: the transaction's records and
// pages fill them), in runs past it, and the indexes come out as the
// row-by-row statement's.
TEST_F(InsertSelectSortedKeysTest, TheKeysSortWithinTheTargetsCacheBudget) {
  const int32_t data_budget = engine.MaxDataBufferSize;
  const int32_t index_budget = engine.MaxIndexBufferSize;
  TScopeGuard back([&] {
    SetKeyByKeyIndexBuilds(false);
    SetIndexBuildKeyBudget(0);
    engine.MaxDataBufferSize = data_budget;
    engine.MaxIndexBufferSize = index_budget;
  });
  engine.MaxDataBufferSize = 4096;
  engine.MaxIndexBufferSize = 16384;
  // The least a build takes, a sixteenth of this, is below the table's
  // budget; the keys of each index are well above it.
  SetIndexBuildKeyBudget(256 << 10);
  const size_t table_budget = size_t{4096} + 16384;
  std::vector<std::vector<std::vector<int32_t>>> orders;
  for (const bool key_by_key : {false, true}) {
    const std::string table = key_by_key ? "slow" : "fast";
    Run("CREATE TABLE " + table + " (k INTEGER, p INTEGER, s VARCHAR(12), PRIMARY KEY (k))");
    Run("CREATE INDEX ByP ON " + table + " (p)");
    Run("CREATE INDEX ByS ON " + table + " (s)");
    SetKeyByKeyIndexBuilds(key_by_key);
    ResetKeyMemoryPeak();
    // One transaction for all the rows, past what the caches hold.
    Run("INSERT INTO " + table + " SELECT * FROM src COMMIT INTERVAL 5000");
    if (!key_by_key) {
      EXPECT_LE(KeyMemoryPeak(), table_budget);
    }
    EXPECT_TRUE(Verifies(table));
    orders.push_back(IndexOrders(table));
  }
  EXPECT_EQ(orders[0], orders[1]);
}

}  // namespace
}  // namespace kormel
