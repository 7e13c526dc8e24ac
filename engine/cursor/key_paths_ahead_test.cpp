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
  // The bytes past the headers, which differ by the tables' signatures.
  for (const auto& [extension, header] :
       {std::pair<std::string, size_t>{".dat", kDataHeaderSize},
        std::pair<std::string, size_t>{".idx", static_cast<size_t>(kIndexFileHeaderSize)}}) {
    SCOPED_TRACE(extension);
    auto a = testing::ReadFileBytes(File("ahead" + extension));
    auto b = testing::ReadFileBytes(File("plain" + extension));
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), header);
    EXPECT_TRUE(std::equal(a.begin() + static_cast<std::ptrdiff_t>(header), a.end(),
                           b.begin() + static_cast<std::ptrdiff_t>(header)));
  }
}

}  // namespace
}  // namespace kormel
