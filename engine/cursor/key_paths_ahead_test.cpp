// The look-ahead of appended records' keys changes nothing: the caches of
// the table's files stay as they were at every look-ahead (blocks, order,
// use counts, dirty flags, bytes, figures), and a table whose appends were
// looked ahead of ends with the bytes of one whose were not, through page
// splits inside the groups, duplicate keys and pages dropped from a small
// cache.
#include "engine/cursor/key_paths_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_format.h"
#include "engine/core/data_table.h"
#include "engine/core/index_format.h"
#include "engine/core/testing/file_bytes.h"
#include "engine/cursor/testing/cache_state.h"
#include "engine/cursor/testing/cursor_fixture.h"

namespace kormel {
namespace {

using testing::CacheStateOf;
using testing::CursorTableDefinition;
using testing::IndexOn;

class KeyPathsAheadTest : public testing::CursorFixture {};

// A table's files: the bytes past the headers, which differ by the tables'
// signatures.
void ExpectSameBytes(const std::string& A, const std::string& B) {
  for (const auto& [extension, header] :
       {std::pair<std::string, size_t>{".dat", kDataHeaderSize},
        std::pair<std::string, size_t>{".idx", static_cast<size_t>(kIndexFileHeaderSize)}}) {
    SCOPED_TRACE(extension);
    auto a = testing::ReadFileBytes(A + extension);
    auto b = testing::ReadFileBytes(B + extension);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), header);
    EXPECT_TRUE(std::equal(a.begin() + static_cast<std::ptrdiff_t>(header), a.end(),
                           b.begin() + static_cast<std::ptrdiff_t>(header)));
  }
}

TEST_F(KeyPathsAheadTest, AppendsLookedAheadOfLeaveTheCachesAndBytesOfPlainAppends) {
  constexpr int kRecords = 1200;
  constexpr size_t kGroup = 8;
  // Few index pages in the cache: the look-ahead meets pages dropped.
  engine.MaxIndexBufferCount = 24;
  auto fields = OrderFields();
  fields.push_back(MakeField(3, "Code", dtString, 40));
  const auto definition = CursorTableDefinition(
      fields, {MakeAutoPrimaryIndexDefinition(), IndexOn("ByName", {1}, fields, false),
               IndexOn("ByQty", {2}, fields, true), IndexOn("ByCode", {3, 2}, fields, false)});
  CreateTable("ahead", definition);
  CreateTable("plain", definition);
  std::mt19937 rng(31);
  std::vector<int32_t> qty(kRecords);
  std::iota(qty.begin(), qty.end(), 1);
  std::shuffle(qty.begin(), qty.end(), rng);
  std::vector<std::vector<uint8_t>> records;
  TDataCursor* ahead = NewCursor("ahead");
  TDataCursor* plain = NewCursor("plain");
  for (int n = 0; n < kRecords; ++n) {
    std::vector<uint8_t> record = NewRecord(*ahead);
    // Names repeat (runs of equal keys over several leaves); codes rise.
    PutText(*ahead, record.data(), 1, "name" + std::to_string(rng() % 40));
    PutInt(*ahead, record.data(), 2, qty[static_cast<size_t>(n)]);
    PutText(*ahead, record.data(), 3, "code" + std::to_string(100000 + n / 3));
    records.push_back(std::move(record));
  }
  TKeyPathsAhead paths(*ahead);
  int looks = 0;
  for (size_t at = 0; at < records.size(); at += kGroup) {
    const size_t count = std::min(kGroup, records.size() - at);
    std::vector<const uint8_t*> group;
    for (size_t k = 0; k < count; ++k) group.push_back(records[at + k].data());
    TDataTable& table = *ahead->DataTable();
    // Each look, the walk and then each record's leaves as its turn comes
    // (after the records before it went in, splitting pages), leaves the
    // caches as they were.
    const auto look = [&](auto&& step) {
      const auto index = CacheStateOf(table.IndexFile(), /*IndexPages=*/true);
      const auto data = CacheStateOf(table.DataFile(), /*IndexPages=*/false);
      step();
      ++looks;
      EXPECT_TRUE(CacheStateOf(table.IndexFile(), true) == index) << "record " << at;
      EXPECT_TRUE(CacheStateOf(table.DataFile(), false) == data) << "record " << at;
    };
    look([&] { paths.Prefetch(group.data(), group.size()); });
    for (size_t k = 0; k < count; ++k) {
      if (k > 0) look([&] { paths.NextRecord(); });
      Post(*ahead, records[at + k]);
      Post(*plain, records[at + k]);
    }
  }
  EXPECT_EQ(looks, kRecords);
  for (TDataCursor* cursor : {ahead, plain})
    cursor->FlushBuffers({.ForceFlush = true, .ForceDataHeader = true, .ForceIndexHeader = true});
  FreeCursor(ahead);
  FreeCursor(plain);
  ExpectSameBytes(File("ahead"), File("plain"));
}

TEST_F(KeyPathsAheadTest, AppendsThatAskForTheirOwnLeavesWriteTheBytesOfAppendsThatDoNot) {
  // Keys in no order, in order and repeated; deletes between that free
  // slots and, at the end, empty most leaves so that the tree loses a
  // level under the look-ahead that learned its height; a cache of few
  // index pages.
  constexpr int kRecords = 1500;
  engine.MaxIndexBufferCount = 24;
  auto fields = OrderFields();
  fields.push_back(MakeField(3, "Code", dtString, 40));
  const auto definition = CursorTableDefinition(
      fields, {MakeAutoPrimaryIndexDefinition(), IndexOn("ByName", {1}, fields, false),
               IndexOn("ByQty", {2}, fields, true), IndexOn("ByCode", {3, 2}, fields, false)});
  CreateTable("own", definition);
  CreateTable("none", definition);
  TDataCursor* own = NewCursor("own");
  TDataCursor* none = NewCursor("none");
  std::mt19937 rng(47);
  std::vector<int32_t> qty(kRecords);
  std::iota(qty.begin(), qty.end(), 1);
  std::shuffle(qty.begin(), qty.end(), rng);
  // The hops of one append, taken apart, change no cache.
  TKeyPathsAhead hops(*own);
  const auto unchanged = [&](auto&& step) {
    TDataTable& table = *own->DataTable();
    const auto index = CacheStateOf(table.IndexFile(), /*IndexPages=*/true);
    const auto data = CacheStateOf(table.DataFile(), /*IndexPages=*/false);
    step();
    EXPECT_TRUE(CacheStateOf(table.IndexFile(), true) == index);
    EXPECT_TRUE(CacheStateOf(table.DataFile(), false) == data);
  };
  const auto append = [&](int n) {
    std::vector<uint8_t> record = NewRecord(*own);
    PutText(*own, record.data(), 1, "name" + std::to_string(rng() % 300));
    PutInt(*own, record.data(), 2, qty[static_cast<size_t>(n)]);
    PutText(*own, record.data(), 3, "code" + std::to_string(100000 + n / 3));
    unchanged([&] { hops.StartOne(record.data()); });
    unchanged([&] { hops.StepOne(); });
    unchanged([&] { hops.StepOne(); });
    std::vector<uint8_t> copy = record;
    own->AppendRecord(record.data(), {.SetRecordHash = true});
    none->AppendRecord(copy.data(), {.SetRecordHash = true, .LeavesAsked = true});
  };
  const auto remove = [&](int32_t qtyValue) {
    for (TDataCursor* cursor : {own, none}) {
      cursor->SetIndexPosition(2);
      std::vector<uint8_t> key = NewRecord(*cursor);
      PutInt(*cursor, key.data(), 2, qtyValue);
      std::vector<uint8_t> row = NewRecord(*cursor);
      ASSERT_TRUE(cursor->Find(false, key.data(), 1, false, 0, row.data()));
      cursor->DeleteRecord(row.data(), false);
    }
  };
  for (int n = 0; n < kRecords / 2; ++n) {
    append(n);
    if (n % 7 == 6) {
      ASSERT_NO_FATAL_FAILURE(remove(qty[static_cast<size_t>(n - 3)]));
    }
  }
  for (int n = 0; n < kRecords / 2; ++n) {
    if (n % 7 != 3 && n % 8 != 0) {
      ASSERT_NO_FATAL_FAILURE(remove(qty[static_cast<size_t>(n)]));
    }
  }
  for (int n = kRecords / 2; n < kRecords; ++n) append(n);
  for (TDataCursor* cursor : {own, none})
    cursor->FlushBuffers({.ForceFlush = true, .ForceDataHeader = true, .ForceIndexHeader = true});
  FreeCursor(own);
  FreeCursor(none);
  ExpectSameBytes(File("own"), File("none"));
}

}  // namespace
}  // namespace kormel
