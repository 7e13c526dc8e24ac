// An UPDATE names the fields it writes, and its posts look only at the keys
// over them: the tables, errors and record hashes it leaves are those of
// the same changes posted record by record through a cursor that names no
// fields, on random ranges and values.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/table_verify.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/testing/dml_fixture.h"

namespace kormel {
namespace {

// A row's columns as the changes see them.
struct TNamedRow {
  int32_t K = 0;
  int32_t U = 0;
  int32_t V = 0;
  std::string Pad;
};

class DmlModifiedFieldsTest : public testing::DmlFixture {
 protected:
  // Posts Change to every row with K in [Lo, Hi], record by record in the
  // table's own transaction, rolled back at the first error; its code.
  uint16_t PostRowByRow(const std::string& table, int32_t Lo, int32_t Hi,
                        const std::function<void(TNamedRow&)>& Change) {
    TDataCursor cursor(Folder());
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
    auto integer = [&](uint16_t n) {
      uint8_t value[8] = {};
      bool blank = false;
      cursor.GetField(n, record.data(), value, blank);
      return static_cast<int32_t>(GetLE32(value));
    };
    auto putInteger = [&](uint16_t n, int32_t x) {
      uint8_t value[8] = {};
      PutLE32(value, static_cast<uint32_t>(x));
      cursor.PutField(n, record.data(), value, false, false);
    };
    uint16_t code = 0;
    Run("START TRANSACTION");
    try {
      cursor.SetToBegin();
      while (cursor.GetNextRecord(record.data()) == 0) {
        TNamedRow row{integer(1), integer(2), integer(3),
                      testing::FieldText(cursor, record.data(), 4)};
        if (row.K < Lo || row.K > Hi) continue;
        EXPECT_EQ(cursor.GetCurrentRecord(record.data(), /*LockIt=*/true), 0);
        Change(row);
        putInteger(2, row.U);
        putInteger(3, row.V);
        std::vector<uint8_t> pad(row.Pad.begin(), row.Pad.end());
        pad.push_back(0);
        cursor.PutField(4, record.data(), pad.data(), false, false);
        cursor.ModifyRecord(record.data(), {.UnlockIt = true});
      }
    } catch (const EKORMELEngineError& e) {
      code = e.ErrorCode;
      cursor.CancelRecord();
    }
    Run(code == 0 ? "COMMIT" : "ROLLBACK");
    cursor.CloseCursor(false);
    return code;
  }

  bool Verifies(const std::string& table) {
    TDataCursor cursor(Folder());
    cursor.SetTableName(table);
    cursor.SetExclusive(true);
    return RepairTable(cursor, {.VerifyOnly = true});
  }
};

TEST_F(DmlModifiedFieldsTest, UpdatesLeaveTheTablesOfPostsNamingNoFields) {
  constexpr int kRows = 200;
  Run("CREATE TABLE seed (k INTEGER)");
  TQueryStatement& insert = NewStatement();
  insert.PrepareStatement("INSERT INTO seed VALUES (?)", 1, 1);
  InsertNumbered(insert, kRows);
  for (const char* table : {"q", "r"}) {
    Run(std::string("CREATE TABLE ") + table + " (k INTEGER, u INTEGER, v INTEGER, pad VARCHAR(40))");
    Run(std::string("CREATE UNIQUE INDEX ByU ON ") + table + " (u)");
    Run(std::string("CREATE INDEX ByV ON ") + table + " (v)");
    Run(std::string("CREATE INDEX ByK ON ") + table + " (k)");
    Run(std::string("INSERT INTO ") + table + " SELECT k, k * 3, k - k / 7 * 7, 'seed' FROM seed");
  }

  std::mt19937 random(20261213);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  int refused = 0;
  for (int step = 0; step < 24; ++step) {
    const int32_t lo = pick(1, kRows);
    const int32_t hi = std::min(kRows, lo + pick(0, 2) * pick(0, 40));
    const int32_t offset = 1000 * (step + 1);
    // The key a row outside the range was given first: taking it is
    // refused while that row keeps it.
    const int32_t outside = lo > 1 ? pick(1, lo - 1) : hi < kRows ? pick(hi + 1, kRows) : 1;
    const int32_t taken = outside * 3;
    const std::string tag = "s" + std::to_string(step);
    struct TChange {
      std::string set;
      std::function<void(TNamedRow&)> change;
    };
    // What each row's columns become; a unique key is moved, kept, taken
    // from another row or given to every row of the range.
    const TChange changes[] = {
        {"pad = '" + tag + "'", [&](TNamedRow& r) { r.Pad = tag; }},
        {"v = v + 1", [&](TNamedRow& r) { ++r.V; }},
        {"u = u + " + std::to_string(offset) + ", pad = pad || 'm'",
         [&](TNamedRow& r) { r.U += offset, r.Pad += "m"; }},
        {"u = " + std::to_string(taken), [&](TNamedRow& r) { r.U = taken; }},
        {"u = " + std::to_string(-offset), [&](TNamedRow& r) { r.U = -offset; }},
        {"u = u, v = k", [&](TNamedRow& r) { r.V = r.K; }},
        {"pad = pad || 'x', v = v * 2", [&](TNamedRow& r) { r.Pad += "x", r.V *= 2; }},
    };
    const TChange& c = changes[static_cast<size_t>(pick(0, 6))];
    const std::string sql = "UPDATE q SET " + c.set + " WHERE k BETWEEN " + std::to_string(lo) +
                            " AND " + std::to_string(hi);
    SCOPED_TRACE(sql);
    TQueryStatement statement(Folder());
    statement.PrepareStatement(sql.c_str(), 1, 1);
    const uint16_t code = Outcome(statement).second;
    EXPECT_EQ(code, PostRowByRow("r", lo, hi, c.change));
    refused += code == KORMEL_KEYVIOL;
    EXPECT_EQ(Rows("q"), Rows("r"));
    EXPECT_EQ(Images("q", {}, /*Hash=*/true), Images("r", {}, /*Hash=*/true));
  }
  EXPECT_GE(refused, 2);
  EXPECT_TRUE(Verifies("q"));
  EXPECT_TRUE(Verifies("r"));
}

}  // namespace
}  // namespace kormel
