// The record hash that UPDATE and INSERT ... SELECT store: every record in
// use carries the MD5 of its bytes after the header, in the data file as
// another reader finds it and as a cursor reads it through the cache, after
// interval commits that end at any row, an error in the middle, a rollback
// and deleted slots taken again.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_format.h"
#include "engine/lib/md5.h"
#include "engine/sql/testing/dml_fixture.h"

namespace kormel {
namespace {

class DmlRecordHashTest : public testing::DmlFixture {
 protected:
  // t(k, r NOT NULL, pad) with an index on r: records of 104 bytes, whose
  // hashed part spans two MD5 blocks.
  void SetUp() override {
    Run("CREATE TABLE t (k INTEGER, r INTEGER NOT NULL, pad VARCHAR(63))");
    Run("CREATE INDEX ByR ON t (r)");
    TQueryStatement& insert = NewStatement();
    insert.PrepareStatement("INSERT INTO t VALUES (?, 0, 'pad')", 1, 1);
    InsertNumbered(insert, 200);
  }

  static bool HashIsOfPayload(const uint8_t* record, size_t length) {
    return SameMD5Digest(GetRecordHash(record),
                         MD5DigestOfBuffer(record + kRecordHeaderSize, length - kRecordHeaderSize));
  }

  // The slots of t's data file in use, as the file holds them: each one's
  // hash is checked, and their count is the header's record count.
  void ExpectHashesOnDisk() {
    std::ifstream in(File("t.dat"), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), kDataHeaderSize);
    const TDataHeader header = DecodeDataHeader(bytes.data());
    const size_t length = header.RecordLength;
    const int64_t first = DataHeaderSize(header.FieldCount);
    const int32_t slots = SlotsBefore(header.NextEndingRecord);
    ASSERT_GE(static_cast<int64_t>(bytes.size()), first + int64_t{slots} * int64_t(length));
    int32_t used = 0;
    for (int32_t n = 0; n < slots; ++n) {
      const uint8_t* record = bytes.data() + first + int64_t{n} * int64_t(length);
      if (GetRecordStatus(record) != rsInUse) continue;
      ++used;
      EXPECT_TRUE(HashIsOfPayload(record, length)) << "slot " << n + 1;
    }
    EXPECT_EQ(used, header.RecordCount);
  }

  // The records as a cursor of its own reads them.
  void ExpectHashesRead() {
    TDataCursor cursor(Folder());
    cursor.SetTableName("t");
    cursor.OpenCursor();
    const size_t length = static_cast<size_t>(cursor.PhysicalRecordSize());
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
    ASSERT_GE(record.size(), length);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0)
      EXPECT_TRUE(HashIsOfPayload(record.data(), length))
          << "record " << TDataCursor::GetRecordNo(record.data());
    cursor.CloseCursor(false);
  }

  // Runs a statement that may fail (the failure's rows stay as the last
  // interval commit left them) and checks the hashes after it.
  void RunAndCheck(const std::string& sql) {
    SCOPED_TRACE(sql);
    try {
      Run(sql);
    } catch (const EKORMELEngineError&) {
    }
    ExpectHashesOnDisk();
    ExpectHashesRead();
  }
};

TEST_F(DmlRecordHashTest, StoredHashesAfterUpdatesAndAppends) {
  const std::vector<std::string> fixed = {
      "UPDATE t SET r = k * 3",
      // Interval commits that end between rows of any count.
      "UPDATE t SET r = r + 1 WHERE k BETWEEN 17 AND 203 COMMIT INTERVAL 7",
      // Fails at k = 150: the rows up to the last commit stay changed.
      "UPDATE t SET r = NULLIF(k, 150) COMMIT INTERVAL 11",
      "INSERT INTO t SELECT k + 1000, r, pad FROM t WHERE k <= 123 COMMIT INTERVAL 5",
      // Fails at k = 60 of the copied rows.
      "INSERT INTO t SELECT k + 2000, NULLIF(k, 60), pad FROM t WHERE k <= 90 COMMIT INTERVAL 9",
      "DELETE FROM t WHERE k BETWEEN 40 AND 70",
      // Takes the deleted slots again.
      "INSERT INTO t SELECT k + 3000, r + 1, pad FROM t WHERE k BETWEEN 100 AND 140",
  };
  for (const std::string& sql : fixed) RunAndCheck(sql);

  Run("START TRANSACTION");
  EXPECT_GT(Run("UPDATE t SET r = r + 7, pad = 'rolled back'"), 0);
  EXPECT_GT(Run("INSERT INTO t SELECT k + 4000, r, pad FROM t WHERE k <= 30"), 0);
  Run("ROLLBACK");
  ExpectHashesOnDisk();
  ExpectHashesRead();

  // Random ranges, values and intervals.
  std::mt19937 random(20261213);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int step = 0; step < 12; ++step) {
    const int lo = pick(1, 250);
    const std::string range =
        " WHERE k BETWEEN " + std::to_string(lo) + " AND " + std::to_string(lo + pick(0, 60));
    const std::string interval = " COMMIT INTERVAL " + std::to_string(pick(1, 20));
    switch (pick(0, 3)) {
      case 0:
        RunAndCheck("UPDATE t SET r = r + " + std::to_string(pick(1, 9)) + ", pad = 'step " +
                    std::to_string(step) + "'" + range + interval);
        break;
      case 1:
        RunAndCheck("INSERT INTO t SELECT k + " + std::to_string(5000 + 1000 * step) +
                    ", r, 'copy'" + " FROM t" + range + interval);
        break;
      case 2:
        RunAndCheck("UPDATE t SET r = NULLIF(k, " + std::to_string(lo + pick(0, 30)) + ")" + range +
                    interval);
        break;
      default:
        RunAndCheck("DELETE FROM t" + range);
        break;
    }
  }
}

}  // namespace
}  // namespace kormel
