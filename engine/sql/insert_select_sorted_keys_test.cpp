// INSERT ... SELECT into an empty table builds its keys sorted once the rows
// are in; held here against the statement with every key put in row by row:
// the same outcome, the same record bytes, the same entries in every index,
// and a table that verifies.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/core/data_format.h"
#include "engine/core/data_table.h"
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
    // In near, the 1000th row repeats the 950th's k.
    Run("CREATE TABLE near (k INTEGER, p INTEGER, s VARCHAR(12))");
    Run("INSERT INTO near SELECT * FROM src");
    Run("UPDATE near SET k = " + std::to_string(keys[949]) + " WHERE k = " +
        std::to_string(keys[999]));
    // In gap (from src) and gapnear (from near), p is NULL in the 1050th
    // row only: its append fails where p is required.
    for (const auto& [table, from] : {std::pair<std::string, std::string>{"gap", "src"},
                                      {"gapnear", "near"}}) {
      Run("CREATE TABLE " + table + " (k INTEGER, p INTEGER, s VARCHAR(12))");
      Run("INSERT INTO " + table + " SELECT * FROM " + from);
      Run("UPDATE " + table + " SET p = 1 WHERE p IS NULL");
      Run("UPDATE " + table + " SET p = NULL WHERE k = " + std::to_string(keys[1049]));
    }
  }

  // The error code and message of the statement, and its rows affected.
  std::tuple<uint16_t, std::string, int32_t> Outcome(const std::string& sql) {
    TQueryStatement statement(Folder());
    try {
      statement.PrepareStatement(sql.c_str(), 1, 1);
      Execute(statement);
    } catch (const EKORMELEngineError& e) {
      return {e.ErrorCode, e.ErrorMessage, statement.DataQuery()->Run().RowsAffected()};
    }
    return {0, "", statement.DataQuery()->Run().RowsAffected()};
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
  // The target's columns: k the primary key, k unique, or the automatic
  // primary index.
  static constexpr const char* kPrimary = "k INTEGER, p INTEGER, s VARCHAR(12), PRIMARY KEY (k)";
  static constexpr const char* kUnique = "k INTEGER UNIQUE, p INTEGER, s VARCHAR(12)";
  static constexpr const char* kAutomatic = "k INTEGER, p INTEGER, s VARCHAR(12)";
  static constexpr const char* kRequired =
      "k INTEGER, p INTEGER NOT NULL, s VARCHAR(12), PRIMARY KEY (k)";
  struct Case {
    const char* what;
    const char* columns;
    const char* select;
    uint16_t code;
    int32_t rows;              // the rows affected; -1: the row-by-row statement's
    bool small_cache = false;  // the transaction spills its records and pages
  };
  const Case cases[] = {
      {"automatic primary index", kAutomatic, "SELECT * FROM src", 0, kRows},
      {"primary key", kPrimary, "SELECT * FROM src", 0, kRows},
      {"a WHERE", kPrimary, "SELECT * FROM src WHERE p IS NULL OR p > 3", 0, -1},
      {"a repeated key", kPrimary, "SELECT * FROM dup", KORMEL_KEYVIOL, 0},
      {"a repeated key past interval commits", kPrimary, "SELECT * FROM dup COMMIT INTERVAL 300",
       KORMEL_KEYVIOL, 900},
      {"commits inside the rows", kPrimary, "SELECT * FROM src COMMIT INTERVAL 500", 0, kRows},
      // The keys of each interval join those the commits before left.
      {"many interval commits", kPrimary, "SELECT * FROM src COMMIT INTERVAL 70", 0, kRows},
      {"many interval commits, a unique column", kUnique, "SELECT * FROM src COMMIT INTERVAL 70",
       0, kRows},
      {"many interval commits, no unique key", kAutomatic,
       "SELECT * FROM src COMMIT INTERVAL 70", 0, kRows},
      {"a key repeated within an interval past commits", kPrimary,
       "SELECT * FROM near COMMIT INTERVAL 180", KORMEL_KEYVIOL, 900},
      {"a key repeated at an interval's last row", kPrimary,
       "SELECT * FROM near COMMIT INTERVAL 125", KORMEL_KEYVIOL, 875},
      {"a key repeated across intervals", kPrimary, "SELECT * FROM near COMMIT INTERVAL 40",
       KORMEL_KEYVIOL, 960},
      {"a key repeated in a unique column", kUnique, "SELECT * FROM dup COMMIT INTERVAL 64",
       KORMEL_KEYVIOL, 960},
      // A failed append in a later interval; after a repeated key in the
      // same interval, the key's refusal is the first.
      {"a failed append past commits", kRequired, "SELECT * FROM gap COMMIT INTERVAL 180",
       KORMEL_REQDERR, 900},
      {"a failed append past a repeated key", kRequired,
       "SELECT * FROM gapnear COMMIT INTERVAL 180", KORMEL_KEYVIOL, 900},
      {"many interval commits past a small cache", kPrimary,
       "SELECT * FROM src COMMIT INTERVAL 150", 0, kRows, true},
      {"a repeated key past commits and a small cache", kPrimary,
       "SELECT * FROM near COMMIT INTERVAL 150", KORMEL_KEYVIOL, 900, true},
      {"a transaction past a small cache", kPrimary, "SELECT * FROM src COMMIT INTERVAL 5000", 0,
       kRows, true},
      {"a repeated key past a small cache", kPrimary, "SELECT * FROM dup COMMIT INTERVAL 5000",
       KORMEL_KEYVIOL, 0, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> tables;
    std::vector<std::tuple<uint16_t, std::string, int32_t>> outcomes;
    for (const bool key_by_key : {false, true}) {
      const std::string table = std::string(key_by_key ? "slow" : "fast") + std::to_string(++n);
      Run("CREATE TABLE " + table + " (" + c.columns + ")");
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
      outcomes.push_back(Outcome("INSERT INTO " + table + " " + c.select));
      tables.push_back(table);
    }
    EXPECT_EQ(std::get<0>(outcomes[0]), c.code);
    if (c.rows >= 0) {
      EXPECT_EQ(std::get<2>(outcomes[0]), c.rows);
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
    // The rows of the intervals committed before the failure stay.
    EXPECT_EQ(static_cast<int32_t>(Rows(tables[0]).size()), std::get<2>(outcomes[0]));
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

// Past its first interval commit, the statement's keys still go in sorted,
// an interval's at a time: an index larger than its cache has each leaf
// read about once per interval, where keys in the rows' order (k shuffled)
// miss the cache at nearly every key.
TEST_F(InsertSelectSortedKeysTest, LaterIntervalsPutTheirKeysInInKeyOrder) {
  // The budgets are this test's engine's; the switch is the process's.
  TScopeGuard back([] { SetKeyByKeyIndexBuilds(false); });
  engine.MaxDataBufferSize = 65536;
  engine.MaxIndexBufferSize = 8192;
  std::vector<int64_t> misses;
  std::vector<std::vector<std::vector<int32_t>>> orders;
  for (const bool key_by_key : {false, true}) {
    const std::string table = key_by_key ? "slow" : "fast";
    Run("CREATE TABLE " + table + " (k INTEGER, p INTEGER, s VARCHAR(12), PRIMARY KEY (k))");
    Run("CREATE INDEX ByS ON " + table + " (s)");
    SetKeyByKeyIndexBuilds(key_by_key);
    // Held open so that the statement's table, and its index file's
    // counts, are this cursor's.
    TDataCursor target(Folder());
    target.SetTableName(table);
    target.OpenCursor();
    const TIndexFile& pages = target.DataTable()->IndexFile();
    const int64_t before = pages.CacheMisses;
    EXPECT_EQ(Run("INSERT INTO " + table + " SELECT * FROM src COMMIT INTERVAL 400"), kRows);
    misses.push_back(pages.CacheMisses - before);
    target.CloseCursor(false);
    SetKeyByKeyIndexBuilds(false);
    EXPECT_TRUE(Verifies(table));
    orders.push_back(IndexOrders(table));
  }
  EXPECT_EQ(orders[0], orders[1]);
  EXPECT_LT(misses[0] * 4, misses[1]) << "index cache misses sorted " << misses[0]
                                       << ", row by row " << misses[1];
}

}  // namespace
}  // namespace kormel
