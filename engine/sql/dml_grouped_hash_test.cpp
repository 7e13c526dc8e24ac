// Record hashes of an UPDATE worked in groups after the rows are written:
// the tables, rows affected, errors and what the progress callback finds
// are those of hashing every record as it is posted; hashes wait in the
// cache only until stored, and another process sees every record with its
// hash and its changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_format.h"
#include "engine/core/index_format.h"
#include "engine/core/testing/error_code.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/cursor/table_verify.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/md5.h"
#include "engine/sql/testing/dml_fixture.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::TChildProcess;

bool HashOfBytesAfterHeader(const uint8_t* record, size_t length) {
  return SameMD5Digest(GetRecordHash(record), MD5DigestOfBuffer(record + kRecordHeaderSize,
                                                                length - kRecordHeaderSize));
}

// A file's bytes, read whole.
std::string StoredFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(in ? static_cast<size_t>(in.tellg()) : 0, '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// A table's data and index files as stored, but for what differs between
// two tables made apart (the data header's signature and time) and the
// index header.
std::string StoredTableBytes(const std::string& dataPath, const std::string& indexPath) {
  std::string data = StoredFileBytes(dataPath);
  if (data.size() < kDataHeaderSize) return "short data file";
  uint8_t* image = reinterpret_cast<uint8_t*>(data.data());
  TDataHeader header = DecodeDataHeader(image);
  header.FileSignature = {};
  header.LastUpdated = 0;
  EncodeDataHeader(header, image);
  const std::string index = StoredFileBytes(indexPath);
  if (index.size() > static_cast<size_t>(kIndexFileHeaderSize))
    data.append(index, static_cast<size_t>(kIndexFileHeaderSize));
  return data;
}

// Where two byte strings first differ, or "" when they are the same.
std::string FirstDifferingByte(const std::string& a, const std::string& b) {
  if (a == b) return "";
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at.first - a.begin());
}

class DmlGroupedHashTest;

// What the progress callback of one statement found at each report: the
// stored bytes (as the interval commits left them) and the records read
// through the statement's cache.
struct TGroupedHashProbe {
  DmlGroupedHashTest* Test = nullptr;
  std::string Table;
  uint16_t AbortAt = 1000;
  std::string Log;
  int WrongHashes = 0;
};

class DmlGroupedHashTest : public testing::DmlFixture {
 protected:
  // The progress callback of the probe ClientData points at.
  static bool Probe(intptr_t ClientData, uint16_t Percent, bool& Abort);

  // Outcome on a statement of its own, with the progress callback given.
  std::pair<int32_t, uint16_t> OutcomeWithProgress(const std::string& sql, intptr_t ClientData,
                                                   pAbortProgressCallback Callback) {
    TQueryStatement statement(Folder());
    statement.SetAbortProgressCallback(ClientData, Callback);
    statement.PrepareStatement(sql.c_str(), 1, 1);
    return Outcome(statement);
  }

  std::string TableBytes(const std::string& table) {
    return StoredTableBytes(File(table + ".dat"), File(table + ".idx"));
  }

  bool Verifies(const std::string& table) {
    TDataCursor cursor(Folder());
    cursor.SetTableName(table);
    cursor.SetExclusive(true);
    return RepairTable(cursor, {.VerifyOnly = true});
  }

  // Every record of the table through a cursor of this folder, whose cache
  // is the statement's: the images with their hashes, and how many records
  // carry a hash other than that of their bytes.
  std::pair<std::string, int> RecordsThroughCache(const std::string& table) {
    TDataCursor cursor(Folder());
    cursor.SetTableName(table);
    cursor.OpenCursor();
    const size_t length = static_cast<size_t>(cursor.PhysicalRecordSize());
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
    std::string images;
    int wrong = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      images.append(reinterpret_cast<const char*>(record.data()), length);
      wrong += !SameMD5Digest(GetRecordHash(record.data()), cursor.CalcRecordHash(record.data()));
    }
    cursor.CloseCursor(false);
    return {images, wrong};
  }
};

bool DmlGroupedHashTest::Probe(intptr_t ClientData, uint16_t Percent, bool& Abort) {
  auto& probe = *reinterpret_cast<TGroupedHashProbe*>(ClientData);
  const std::string stored = probe.Test->TableBytes(probe.Table);
  const auto [images, wrong] = probe.Test->RecordsThroughCache(probe.Table);
  probe.WrongHashes += wrong;
  probe.Log += std::to_string(Percent) + "%" + stored + images;
  Abort = Percent >= probe.AbortAt;
  return true;
}

TEST_F(DmlGroupedHashTest, GroupedHashesLeaveTheTablesOfHashingEachRow) {
  // Records whose bytes after the header take 1, 2 and 3 MD5 blocks; the
  // last with a Memo, whose hash is taken over the masked copy.
  struct Layout {
    const char* columns;
    size_t blocks;
  };
  const Layout layouts[] = {
      {"(k INTEGER, u INTEGER, r INTEGER NOT NULL, pad VARCHAR(12))", 1},
      {"(k INTEGER, u INTEGER, r INTEGER NOT NULL, pad VARCHAR(70))", 2},
      {"(k INTEGER, u INTEGER, r INTEGER NOT NULL, pad VARCHAR(100), m MEMO)", 3},
  };
  constexpr int kRows = 400;
  session->Progress = 4;  // a report every 25 percent
  Run("CREATE TABLE seed (k INTEGER)");
  TQueryStatement& insert = NewStatement();
  insert.PrepareStatement("INSERT INTO seed VALUES (?)", 1, 1);
  InsertNumbered(insert, kRows);
  const TScopeGuard restore([] { TDataQuery::FGroupRecordHashes = true; });

  for (size_t l = 0; l < std::size(layouts); ++l) {
    SCOPED_TRACE(layouts[l].columns);
    const std::string grouped = "g" + std::to_string(l);
    const std::string single = "s" + std::to_string(l);
    for (const std::string& table : {grouped, single}) {
      Run("CREATE TABLE " + table + " " + layouts[l].columns);
      Run("CREATE UNIQUE INDEX ByU ON " + table + " (u)");
      Run("CREATE INDEX ByK ON " + table + " (k)");
      Run("INSERT INTO " + table + " (k, u, r, pad) SELECT k, k, 0, 'seed' FROM seed");
    }
    {
      TDataCursor cursor(Folder());
      cursor.SetTableName(grouped);
      cursor.OpenCursor();
      const size_t payload = static_cast<size_t>(cursor.PhysicalRecordSize()) - kRecordHeaderSize;
      EXPECT_EQ(payload / 64 + (payload % 64 < 56 ? 1 : 2), layouts[l].blocks);
      cursor.CloseCursor(false);
    }

    std::mt19937 random(20261213 + static_cast<unsigned>(l));
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const int intervals[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 64};
    int reports = 0;  // statements the callback was called in
    for (int step = 0; step < 10; ++step) {
      const int lo = pick(1, kRows - 50);
      const int hi = std::min(kRows, lo + pick(20, 300));
      const std::string range =
          " WHERE k BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi);
      const int interval = intervals[pick(0, static_cast<int>(std::size(intervals)) - 1)];
      const std::string commits =
          interval == 0 ? "" : " COMMIT INTERVAL " + std::to_string(interval);
      const int at = pick(lo, hi);  // the row an error or an abort falls on
      const int offset = 10000 * (step + 1);
      uint16_t abortAt = 1000;
      std::string plant;  // a row holding the key the statement reaches at k = at
      std::string sql;
      switch (step % 7) {
        case 0:
          sql = "UPDATE # SET r = r + " + std::to_string(pick(1, 9)) + ", pad = 'step " +
                std::to_string(step) + "'" + range + commits;
          break;
        case 1:  // a unique key taken at k = at
          plant = "UPDATE # SET u = " + std::to_string(at + offset) + " WHERE k = " +
                  std::to_string(hi < kRows ? kRows : 1);
          sql = "UPDATE # SET u = k + " + std::to_string(offset) + ", r = r + 1" + range + commits;
          break;
        case 2:  // NULL into a NOT NULL column at k = at
          sql = "UPDATE # SET r = NULLIF(k, " + std::to_string(at) + ")" + range + commits;
          break;
        case 3:  // stopped by the progress callback
          abortAt = static_cast<uint16_t>(25 * pick(1, 3));
          sql = "UPDATE # SET r = r * 2, pad = 'abort'" + range + commits;
          break;
        case 4:  // a condition row by row beside the index's range
          sql = "UPDATE # SET r = r + 3" + range + " AND r < 4" + commits;
          break;
        case 5:  // every row
          sql = l == 2 ? "UPDATE # SET m = 'memo " + std::to_string(step) + "', r = r + 1" + commits
                       : "UPDATE # SET pad = pad || 'x'" + commits;
          break;
        default:  // a unique key moved
          sql = "UPDATE # SET u = u + " + std::to_string(offset) + ", pad = 'moved'" + range +
                commits;
          break;
      }
      SCOPED_TRACE(sql);
      std::vector<std::pair<int32_t, uint16_t>> outcomes;
      std::vector<TGroupedHashProbe> probes;
      for (const std::string& table : {grouped, single}) {
        TDataQuery::FGroupRecordHashes = table == grouped;
        auto named = [&](std::string text) {
          for (size_t p = text.find('#'); p != std::string::npos; p = text.find('#'))
            text.replace(p, 1, table);
          return text;
        };
        if (!plant.empty()) {
          EXPECT_EQ(Run(named(plant)), 1);
        }
        probes.reserve(2);
        probes.push_back({this, table, abortAt});
        outcomes.push_back(OutcomeWithProgress(
            named(sql), reinterpret_cast<intptr_t>(&probes.back()), &Probe));
        EXPECT_EQ(probes.back().WrongHashes, 0) << table;
      }
      TDataQuery::FGroupRecordHashes = true;
      EXPECT_EQ(outcomes[0], outcomes[1]);
      EXPECT_EQ(FirstDifferingByte(probes[0].Log, probes[1].Log), "");
      reports += !probes[0].Log.empty();
      EXPECT_EQ(FirstDifferingByte(TableBytes(grouped), TableBytes(single)), "");
    }
    EXPECT_GE(reports, 6);
    EXPECT_TRUE(Verifies(grouped));
    EXPECT_TRUE(Verifies(single));
    EXPECT_EQ(Rows(grouped), Rows(single));
  }
}

// A modification while hashes are deferred leaves its record in the cache
// with the hash it had, until the waiting hashes are stored: then each slot
// and the current record carry the hash of their bytes. Dropped hashes go
// with a rollback; stored ones are committed. No transaction, or an index
// keyed on the hash, defers nothing.
TEST_F(DmlGroupedHashTest, DeferredHashesWaitInTheCacheUntilStored) {
  Run("CREATE TABLE h (k INTEGER, pad VARCHAR(90))");
  Run("CREATE TABLE hh (k INTEGER)");
  Run("CREATE INDEX ByHash ON hh (RecordHash)");
  TQueryStatement& insert = NewStatement();
  insert.PrepareStatement("INSERT INTO h VALUES (?, 'before')", 1, 1);
  InsertNumbered(insert, 20);
  Run("INSERT INTO hh SELECT k FROM h");
  const auto [original, wrongBefore] = RecordsThroughCache("h");
  ASSERT_EQ(wrongBefore, 0);

  TDataCursor cursor(Folder());
  cursor.SetTableName("h");
  cursor.OpenCursor();
  TDataCursor keyed(Folder());
  keyed.SetTableName("hh");
  keyed.OpenCursor();
  EXPECT_FALSE(cursor.DeferRecordHashes());
  const size_t length = static_cast<size_t>(cursor.PhysicalRecordSize());
  std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
  auto slot = [&](int32_t number) {
    return static_cast<TRecord*>(cursor.DataTable()->DataFile().FindBuffer(number));
  };
  // The next record's pad changed; its number and its hash before.
  auto modifyNext = [&](const char* pad) {
    EXPECT_EQ(cursor.GetNextRecord(record.data()), 0);
    const TMD5Digest before = GetRecordHash(record.data());
    EXPECT_EQ(cursor.GetCurrentRecord(record.data(), /*LockIt=*/true), 0);
    cursor.PutField(2, record.data(), reinterpret_cast<const uint8_t*>(pad), false, false);
    cursor.ModifyRecord(record.data(), {.UnlockIt = true});
    return std::make_pair(TDataCursor::GetRecordNo(cursor.CurrentRecord()->Buffer()), before);
  };

  Run("START TRANSACTION");
  EXPECT_FALSE(keyed.DeferRecordHashes());
  ASSERT_TRUE(cursor.DeferRecordHashes());
  cursor.SetToBegin();
  std::vector<int32_t> numbers;
  for (int n = 0; n < 11; ++n) {
    const auto [number, before] = modifyNext("deferred");
    numbers.push_back(number);
    ASSERT_NE(slot(number), nullptr);
    EXPECT_TRUE(SameMD5Digest(slot(number)->Hash(), before));
    EXPECT_FALSE(HashOfBytesAfterHeader(slot(number)->Buffer(), length));
    EXPECT_TRUE(cursor.RecordHashDeferred(number));
    // A number at a waiting one's place in the filter is not taken for it.
    EXPECT_FALSE(cursor.RecordHashDeferred(number + 64));
    EXPECT_FALSE(cursor.RecordHashDeferred(number - 64));
  }
  EXPECT_EQ(cursor.DeferredRecordHashCount(), 11u);
  // An image of the first record from before keeps its hash.
  std::vector<uint8_t> old(record.size()), again(record.size());
  std::memcpy(old.data(), original.data(), length);
  ASSERT_EQ(TDataCursor::GetRecordNo(old.data()), numbers[0]);
  cursor.StoreDeferredRecordHashes(old.data());
  EXPECT_EQ(std::memcmp(old.data(), original.data(), length), 0);
  EXPECT_EQ(cursor.DeferredRecordHashCount(), 0u);
  for (int32_t number : numbers) {
    EXPECT_TRUE(HashOfBytesAfterHeader(slot(number)->Buffer(), length)) << number;
    EXPECT_FALSE(cursor.RecordHashDeferred(number));
  }
  EXPECT_TRUE(HashOfBytesAfterHeader(cursor.CurrentRecord()->Buffer(), length));
  EXPECT_EQ(RecordsThroughCache("h").second, 0);
  // A record read again while its hash waits takes it with the store.
  const int32_t twelfth = modifyNext("again").first;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(again.data()) == 0 && TDataCursor::GetRecordNo(again.data()) != twelfth) {
  }
  ASSERT_EQ(TDataCursor::GetRecordNo(again.data()), twelfth);
  EXPECT_FALSE(HashOfBytesAfterHeader(again.data(), length));
  cursor.StoreDeferredRecordHashes(again.data());
  EXPECT_TRUE(HashOfBytesAfterHeader(again.data(), length));
  // Waiting when dropped: the rollback brings every record back.
  modifyNext("dropped");
  cursor.EndDeferredRecordHashes();
  // Not deferred: hashed as it is posted.
  const int32_t direct = modifyNext("direct").first;
  EXPECT_TRUE(HashOfBytesAfterHeader(slot(direct)->Buffer(), length));
  Run("ROLLBACK");
  EXPECT_EQ(RecordsThroughCache("h"), std::make_pair(original, 0));

  Run("START TRANSACTION");
  ASSERT_TRUE(cursor.DeferRecordHashes());
  cursor.SetToBegin();
  for (int n = 0; n < 3; ++n) modifyNext("committed");
  cursor.StoreDeferredRecordHashes();
  cursor.EndDeferredRecordHashes();
  Run("COMMIT");
  cursor.CloseCursor(false);
  keyed.CloseCursor(false);
  const std::vector<uint8_t> bytes = testing::ReadFileBytes(File("h.dat"));
  const TDataHeader header = DecodeDataHeader(bytes.data());
  const int64_t first = DataHeaderSize(header.FieldCount);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(first + 20 * int64_t{header.RecordLength}));
  int committed = 0;
  for (int n = 0; n < 20; ++n) {
    const uint8_t* stored = bytes.data() + first + n * int64_t{header.RecordLength};
    EXPECT_TRUE(HashOfBytesAfterHeader(stored, header.RecordLength)) << n + 1;
    committed += std::string(reinterpret_cast<const char*>(stored), header.RecordLength)
                     .find("committed") != std::string::npos;
  }
  EXPECT_EQ(committed, 3);
}

}  // namespace
}  // namespace kormel
