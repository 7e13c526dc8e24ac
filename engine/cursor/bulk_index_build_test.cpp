#include "engine/cursor/bulk_index_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "classlib/testing/temp_folder.h"
#include "engine/core/testing/fault_sweep.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/index_management.h"
#include "engine/cursor/table_copy.h"
#include "engine/cursor/table_verify.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using testing::MakeField;

// The files in Folder.
int SortedKeysFolderFiles(const classlib::testing::TTempFolder& Folder) {
  int found = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Folder.Folder()))
    ++found;
  return found;
}

// TSortedKeys against a plain stable sort, in memory and through runs,
// which lie in the folder given and go with the keys.
TEST(SortedKeysTest, GivesKeysInIndexOrderWithEqualKeysInTheOrderAdded) {
  struct TCase {
    const char* Name;
    std::vector<TKeyCompare::TPart> Parts;
    uint16_t KeySize;
    size_t Budget;
    bool Runs;
    // 0: random; 1: added in order already; 2: in order but the last two
    // keys that differ swapped.
    int Order = 0;
    // How keys are made: every byte one of three values (kFewValues); every
    // byte the same but the last Vary (kSharedStart); of two values only
    // (kTwoKeys); a text of random length from a four-letter alphabet, zero
    // padded (kText).
    enum { kFewValues, kSharedStart, kTwoKeys, kText } Make = kFewValues;
    size_t Vary = 0;
  };
  const size_t memory = TSortedKeys::kDefaultMemoryBudget;
  const std::vector<TCase> cases = {
      {"bytes, in memory", {{5, false, false}}, 5, memory, false},
      {"bytes, runs", {{12, false, false}}, 12, 4096, true},
      {"descending part, runs", {{3, false, true}, {2, false, false}}, 5, 2048, true},
      // Over a megabyte of key records: mapped memory.
      {"wide bytes, in order", {{400, false, false}}, 400, memory, false, 1},
      {"descending part, in order", {{3, false, true}, {2, false, false}}, 5, memory, false, 1},
      {"bytes, in order but one pair", {{5, false, false}}, 5, memory, false, 2},
      // Byte-ordered keys that agree beyond the first sixteen bytes, or beyond
      // thirty-two, and tell apart only in the bytes after.
      {"bytes, differing past sixteen only", {{20, false, false}}, 20, memory, false, 0,
       TCase::kSharedStart, 4},
      {"bytes, differing past thirty-two only", {{40, false, false}}, 40, memory, false, 0,
       TCase::kSharedStart, 5},
      {"bytes, differing past thirty-two, runs", {{40, false, false}}, 40, 16384, true, 0,
       TCase::kSharedStart, 5},
      // Whole groups of equal keys, longer than sixteen bytes and shorter.
      {"bytes, two keys", {{24, false, false}}, 24, memory, false, 0, TCase::kTwoKeys},
      {"bytes, two short keys", {{7, false, false}}, 7, memory, false, 0, TCase::kTwoKeys},
      {"text of random lengths", {{24, false, false}}, 24, memory, false, 0, TCase::kText},
  };
  std::mt19937 random(17);
  const classlib::testing::TTempFolder runs;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TKeyCompare compare;
    compare.SetupParts(c.Parts, c.KeySize, 0);
    std::optional<TSortedKeys> held;
    TSortedKeys& keys = held.emplace(compare, c.Budget, runs.Path());
    const auto before = [&](const auto& A, const auto& B) {
      return compare.Compare(A.data(), B.data()) < 0;
    };
    std::vector<std::vector<uint8_t>> added;
    for (int32_t n = 1; n <= 3000; ++n) {
      // Few distinct values: many equal keys, also across runs.
      std::vector<uint8_t> key(c.KeySize);
      switch (c.Make) {
        case TCase::kFewValues:
          for (uint8_t& b : key) b = static_cast<uint8_t>(random() % 3);
          break;
        case TCase::kSharedStart:
          for (size_t k = 0; k < key.size(); ++k)
            key[k] = k + c.Vary < key.size() ? 0x41 : static_cast<uint8_t>(random() % 3);
          break;
        case TCase::kTwoKeys:
          std::fill(key.begin(), key.end(), random() % 2 == 0 ? 0x10 : 0xF0);
          break;
        case TCase::kText:
          for (size_t k = random() % key.size(); k > 0; --k)
            key[k - 1] = static_cast<uint8_t>('a' + random() % 4);
          break;
      }
      added.push_back(std::move(key));
    }
    if (c.Order != 0) std::stable_sort(added.begin(), added.end(), before);
    if (c.Order == 2) {
      size_t last = added.size() - 1;
      while (last > 0 && !before(added[last - 1], added[last])) --last;
      ASSERT_GT(last, 0u);
      std::swap(added[last - 1], added[last]);
    }
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> expected;
    for (size_t k = 0; k < added.size(); ++k) {
      keys.Add(added[k].data(), static_cast<int32_t>(k + 1));
      expected.emplace_back(added[k], static_cast<int32_t>(k + 1));
    }
    std::stable_sort(expected.begin(), expected.end(), [&](const auto& A, const auto& B) {
      return before(A.first, B.first);
    });
    keys.Finish();
    EXPECT_EQ(keys.RunCount() > 1, c.Runs);
    const uint8_t* key = nullptr;
    int32_t n = 0;
    size_t at = 0;
    while (keys.Next(key, n)) {
      ASSERT_LT(at, expected.size());
      ASSERT_EQ(std::vector<uint8_t>(key, key + c.KeySize), expected[at].first) << at;
      ASSERT_EQ(n, expected[at].second) << at;
      ++at;
    }
    EXPECT_EQ(at, expected.size());
    EXPECT_EQ(SortedKeysFolderFiles(runs), static_cast<int>(keys.RunCount()));
    held.reset();
    EXPECT_EQ(SortedKeysFolderFiles(runs), 0);
  }
}

// An order offered for the keys (the source index of a copy) is what the
// keys are given back in only where it is their sorted order; any other
// offer leaves them to the sort, equal keys in the order they were added.
TEST(SortedKeysTest, AnOfferedOrderStandsOnlyWhereItIsTheSortedOne) {
  constexpr int32_t kKeys = 500;
  // Descending keys of two bytes, added in record-number order; the key of
  // the n-th record added is n * 7919 % kKeys (distinct), or, with Equal,
  // n % 100. Its record number is n, n + 39 (consecutive numbers, as a
  // table's records without a gap give them, from 1 or further on) or
  // 3n + 5 (numbers with gaps between them).
  struct TCase {
    const char* Name;
    bool Equal;
    // The offer made from the sorted record numbers.
    std::function<void(std::vector<int32_t>&)> Spoil;
  };
  const std::vector<TCase> cases = {
      {"the sorted order", false, [](std::vector<int32_t>&) {}},
      {"two neighbours swapped", false,
       [](std::vector<int32_t>& order) { std::swap(order[200], order[201]); }},
      {"a number twice", false, [](std::vector<int32_t>& order) { order[9] = order[10]; }},
      {"a number left out", false, [](std::vector<int32_t>& order) { order.pop_back(); }},
      {"a number too many", false, [](std::vector<int32_t>& order) { order.push_back(1); }},
      {"a number of no key", false, [](std::vector<int32_t>& order) { order[0] = kKeys + 1; }},
      {"a negative number", false, [](std::vector<int32_t>& order) { order[3] = -4; }},
      {"equal keys", true, [](std::vector<int32_t>&) {}},
      {"equal keys, the later first", true,
       [](std::vector<int32_t>& order) { std::swap(order[0], order[1]); }},
      {"a number below the first", false, [](std::vector<int32_t>& order) { order[7] = 0; }},
      {"a number between two", false,
       [](std::vector<int32_t>& order) { order[5] = order[6] + 1; }},
  };
  const std::vector<std::pair<const char*, std::function<int32_t(int32_t)>>> numberings = {
      {"consecutive from 1", [](int32_t N) { return N; }},
      {"consecutive from 40", [](int32_t N) { return N + 39; }},
      {"with gaps", [](int32_t N) { return 3 * N + 5; }},
  };
  for (const auto& [numbering, number_of] : numberings) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", numbers " + numbering);
      TKeyCompare compare;
      compare.SetupParts({{2, false, true}}, 2, 0);
      TSortedKeys keys(compare);
      std::vector<std::pair<std::vector<uint8_t>, int32_t>> expected;
      for (int32_t n = 1; n <= kKeys; ++n) {
        const int32_t value = c.Equal ? n % 100 : n * 7919 % kKeys;
        std::vector<uint8_t> key = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        keys.Add(key.data(), number_of(n));
        expected.emplace_back(key, number_of(n));
      }
      std::stable_sort(expected.begin(), expected.end(), [&](const auto& A, const auto& B) {
        return compare.Compare(A.first.data(), B.first.data()) < 0;
      });
      std::vector<int32_t> offer;
      for (const auto& [key, n] : expected) offer.push_back(n);
      c.Spoil(offer);
      keys.OfferOrder(offer);
      keys.Finish();
      const uint8_t* key = nullptr;
      int32_t n = 0;
      size_t at = 0;
      while (keys.Next(key, n)) {
        ASSERT_LT(at, expected.size());
        ASSERT_EQ(std::vector<uint8_t>(key, key + 2), expected[at].first) << at;
        ASSERT_EQ(n, expected[at].second) << at;
        ++at;
      }
      EXPECT_EQ(at, expected.size());
    }
  }
}

class BulkIndexBuildTest : public testing::TableCheckFixture {
 protected:
  void TearDown() override {
    SetKeyByKeyIndexBuilds(false);
    SetIndexBuildKeyBudget(0);
    TableCheckFixture::TearDown();
  }

  // Name String(20), Qty Integer, Code String(6): small pages, so that a
  // few thousand keys take three levels.
  static std::vector<TFieldDefinition> Fields() {
    return {MakeField(1, "Name", dtString, 20), MakeField(2, "Qty", dtInteger, 0),
            MakeField(3, "Code", dtString, 6)};
  }

  // The same records, from a fixed seed, into a table of its own: names
  // that differ in case only, NULLs in every field, equal values, and
  // some records deleted again.
  void MakeTable(const std::string& name, int count = 2500,
                 std::vector<TIndexDefinition> indexes = {}) {
    TTableSettings settings = testing::CursorTableDefinition(Fields(), std::move(indexes));
    settings.IndexPageSize = 1024;
    CreateTable(name, settings);
    TDataCursor* cursor = NewCursor(name, nullptr, true);
    std::mt19937 random(4242);
    const char* stems[] = {"ann", "Ann", "ANN", "bob", "Bob", "cy", "dora", "Eve"};
    std::vector<int32_t> slots;
    // No two records alike in all three fields: a unique index over all
    // of them holds every record.
    std::set<std::tuple<std::string, int, std::string>> seen;
    while (static_cast<int>(slots.size()) < count) {
      std::vector<uint8_t> image = NewRecord(*cursor);
      std::string text;
      int qty = INT32_MIN;
      std::string code;
      if (random() % 17 != 0) {
        text = std::string(stems[random() % 8]) + std::to_string(random() % 900);
        PutText(*cursor, image.data(), 1, text);
      }
      if (random() % 13 != 0) {
        qty = static_cast<int32_t>(random() % 400) - 200;
        PutInt(*cursor, image.data(), 2, qty);
      }
      if (random() % 5 != 0) {
        code = std::string(1, char('a' + random() % 4));
        PutText(*cursor, image.data(), 3, code);
      }
      if (!seen.emplace(text, qty, code).second) continue;
      slots.push_back(KeyedAppend(*cursor, std::move(image)));
    }
    for (size_t k = 0; k < slots.size(); k += 7) KeyedDelete(*cursor, slots[k]);
    FreeCursor(cursor);
  }

  // Every key of the index in order, with its record number.
  static std::vector<std::pair<std::vector<uint8_t>, int32_t>> Walk(TDataCursor& c) {
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> out;
    TTreePlace place;
    place.Page = c.CurrentPage();
    TBTree& tree = c.Tree();
    if (!tree.MoveToFirstKey(place)) return out;
    int32_t pos = place.Pos;
    int32_t seq = place.Seq;
    bool moved = false;
    bool restart = false;
    do {
      const uint8_t* key = place.Page->GetKey(pos);
      out.emplace_back(std::vector<uint8_t>(key, key + tree.KeySize()),
                       place.Page->GetRecordNumber(pos));
    } while (tree.StepNextKey(*place.Page, seq, moved, restart, pos));
    return out;
  }

  // The current indexes of two cursors hold the same keys for the same
  // records, and every search and range answers alike: their records, and
  // where the index counts its keys, their sequence numbers.
  static void ExpectSameAnswers(TDataCursor& Slow, TDataCursor& Fast, bool Statistics) {
    const auto keys = Walk(Slow);
    ASSERT_EQ(keys, Walk(Fast));
    ASSERT_GT(keys.size(), 1000u);
    // Every key found, and keys just beside each; ranges between keys taken
    // at random, ends included or not, the same on both: their records, and
    // where the index counts its keys, their sequence numbers.
    std::mt19937 random(99);
    for (size_t k = 0; k < keys.size(); k += 3) {
      std::vector<uint8_t> key = keys[k].first;
      EXPECT_TRUE(TCursorInternals::SearchIndexKey(Fast, key.data()));
      key.back() ^= 1;
      EXPECT_EQ(TCursorInternals::SearchIndexKey(Slow, key.data()),
                TCursorInternals::SearchIndexKey(Fast, key.data()))
          << k;
    }
    for (int k = 0; k < 200; ++k) {
      std::vector<uint8_t> begin = keys[random() % keys.size()].first;
      std::vector<uint8_t> end = keys[random() % keys.size()].first;
      if (k % 2 == 1) begin.back() ^= 1;
      TRecordsBitmap slow_records;
      TRecordsBitmap fast_records;
      for (TRecordsBitmap* records : {&slow_records, &fast_records})
        records->SetNumOfBits(static_cast<uint32_t>(Slow.PhysicalRecordsUsed()));
      Slow.Tree().GetRangeBitmap(begin.data(), end.data(), slow_records);
      Fast.Tree().GetRangeBitmap(begin.data(), end.data(), fast_records);
      for (uint32_t n = 1; n <= slow_records.NumOfBits(); ++n)
        ASSERT_EQ(slow_records.IsBitSet(n), fast_records.IsBitSet(n)) << k << " " << n;
      if (!Statistics) continue;
      int32_t slow_first = 0, slow_last = 0, fast_first = 0, fast_last = 0;
      Slow.Tree().ComputeRangeSequenceNumbers(begin.data(), end.data(), slow_first, slow_last);
      Fast.Tree().ComputeRangeSequenceNumbers(begin.data(), end.data(), fast_first, fast_last);
      EXPECT_EQ(slow_first, fast_first) << k;
      EXPECT_EQ(slow_last, fast_last) << k;
    }
  }

  // The depth of the index from its root.
  static int Levels(TDataCursor& c) {
    int levels = 0;
    int32_t num = TCursorInternals::RootPageNumber(c);
    while (num != 0) {
      ++levels;
      TPage* page = nullptr;
      EXPECT_TRUE(TCursorInternals::FetchPage(c, num, page));
      num = IsLeafPageType(page->PageType()) ? 0 : page->GetRecordNumber(1);
      TCursorInternals::ReturnPage(c, page);
    }
    return levels;
  }
};

TEST_F(BulkIndexBuildTest, SortedBuildAnswersAsTheKeyByKeyBuildDoes) {
  const std::vector<TFieldDefinition> fields = Fields();
  struct TCase {
    const char* Name;
    TIndexDefinition Index;
    bool Suppress;
    int Levels;  // of the sorted build
  };
  auto index = [&](std::vector<uint16_t> nums, bool unique, auto change) {
    TIndexDefinition definition = testing::IndexOn("Ix", std::move(nums), fields, unique);
    change(definition);
    return definition;
  };
  auto plain = [](TIndexDefinition&) {};
  const std::vector<TCase> cases = {
      {"non-unique text", index({1}, false, plain), false, 3},
      {"unique text, case-insensitive, violations dropped",
       index({1}, true, [](TIndexDefinition& d) { d.KeyCaseInsensitive = true; }), false, 3},
      {"unique, violations suppressed", index({3, 2}, true, plain), true, 2},
      {"descending integer",
       index({2}, false, [](TIndexDefinition& d) { d.KeyDescending = true; }), false, 2},
      {"multi-field, one descending, compressed",
       index({3, 1, 2}, false,
             [](TIndexDefinition& d) {
               d.KeyDescendingFields[1] = 1;
               d.KeyCompressionType = kcBoth;
             }),
       false, 3},
      {"unique, compressed, no statistics",
       index({1, 2}, true,
             [](TIndexDefinition& d) {
               d.KeyCompressionType = kcBoth;
               d.NoKeyStatistics = true;
             }),
       false, 3},
  };
  int run = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> names;
    std::vector<testing::TDataLostAnswers> answers(2);
    for (int side = 0; side < 2; ++side) {
      names.push_back("t" + std::to_string(++run));
      MakeTable(names.back());
      SetKeyByKeyIndexBuilds(side == 0);
      TScopeGuard back([] { SetKeyByKeyIndexBuilds(false); });
      TDataCursor* cursor = NewCursor(names.back(), nullptr, true);
      cursor->SetDataLostCallback(reinterpret_cast<intptr_t>(&answers[side]),
                                  testing::AnswerDataLost);
      AddSecondaryIndex(*cursor, c.Index, {.SuppressKeyViolation = c.Suppress});
      FreeCursor(cursor);
    }
    // The same records dropped, after the same questions (the table's own
    // name left out).
    for (int side = 0; side < 2; ++side)
      for (auto& [cause, text] : answers[side].Asked) {
        const size_t at = text.find("'" + names[side] + "'");
        if (at != std::string::npos) text.erase(at, names[side].size() + 2);
      }
    EXPECT_EQ(answers[0].Asked, answers[1].Asked);
    if (c.Index.KeyUnique && !c.Suppress) {
      EXPECT_FALSE(answers[1].Asked.empty());
    }
    // Rows verifies every index and finds every record's keys.
    EXPECT_EQ(Rows(names[0]), Rows(names[1]));

    TDataCursor* slow = NewCursor(names[0], nullptr, true);
    TDataCursor* fast = NewCursor(names[1], nullptr, true);
    slow->SelectIndexPosition(1);
    fast->SelectIndexPosition(1);
    EXPECT_EQ(Levels(*fast), c.Levels);
    ExpectSameAnswers(*slow, *fast, !c.Index.NoKeyStatistics);
    FreeCursor(slow);
    FreeCursor(fast);
  }
}

TEST_F(BulkIndexBuildTest, OptimizeRepairAndCopyBuildTheIndexesTheKeyByKeyWayDoes) {
  const std::vector<TFieldDefinition> fields = Fields();
  TIndexDefinition by_name = testing::IndexOn("ByName", {1}, fields, false);
  by_name.KeyCaseInsensitive = true;
  by_name.KeyCompressionType = kcBoth;
  TIndexDefinition by_qty = testing::IndexOn("ByQty", {2, 3}, fields, false);
  by_qty.KeyDescending = true;
  const TIndexDefinition whole = testing::IndexOn("Whole", {1, 2, 3}, fields, true);
  const std::vector<TIndexDefinition> indexes = {TIndexDefinition{}, by_name, by_qty, whole};
  enum class TStep { Optimize, Repair, Copy };
  const std::vector<std::pair<const char*, TStep>> steps = {
      {"optimize", TStep::Optimize}, {"repair", TStep::Repair}, {"copy", TStep::Copy}};
  // The indexes' keys are gathered in one read of the records where they
  // fit twice a build's budget together: the default takes all four at
  // once; 100 KB takes them two by two, the text index spilling runs.
  const std::vector<size_t> budgets = {0, 100 << 10};
  int run = 0;
  for (const auto& [what, step] : steps) for (const size_t budget : budgets) {
    SCOPED_TRACE(what);
    SCOPED_TRACE(budget);
    std::vector<std::string> names;
    for (int side = 0; side < 2; ++side) {
      const std::string name = "m" + std::to_string(++run);
      MakeTable(name, 2500, indexes);
      SetKeyByKeyIndexBuilds(side == 0);
      SetIndexBuildKeyBudget(budget);
      TScopeGuard back([] {
        SetKeyByKeyIndexBuilds(false);
        SetIndexBuildKeyBudget(0);
      });
      TDataCursor* cursor = NewCursor(name, nullptr, true, /*open=*/step == TStep::Copy);
      if (step == TStep::Optimize) OptimizeTable(*cursor, "ByName", true, false);
      if (step == TStep::Repair) RepairTable(*cursor, {.ForceIndexRebuild = true});
      if (step == TStep::Copy) CopyTable(*cursor, "", name + "c", true, false);
      FreeCursor(cursor);
      names.push_back(step == TStep::Copy ? name + "c" : name);
    }
    EXPECT_EQ(Rows(names[0]), Rows(names[1]));
    TDataCursor* slow = NewCursor(names[0], nullptr, true);
    TDataCursor* fast = NewCursor(names[1], nullptr, true);
    ASSERT_EQ(slow->IndexCount(), fast->IndexCount());
    for (uint8_t pos = 0; pos <= slow->IndexCount(); ++pos) {
      SCOPED_TRACE(int(pos));
      slow->SelectIndexPosition(pos);
      fast->SelectIndexPosition(pos);
      ExpectSameAnswers(*slow, *fast, true);
    }
    FreeCursor(slow);
    FreeCursor(fast);
  }
}

// How many indexes share a read follows the slots a read may add, not the
// header's live count, which repair rebuilds before it mends: read low, it
// would gather every index at once, each with a budget of its own. A read's
// first progress call stands for the indexes it gathers.
TEST_F(BulkIndexBuildTest, ARebuildsReadsGatherIndexesByTheSlotsNotTheHeadersCount) {
  const std::vector<TFieldDefinition> fields = Fields();
  const std::vector<TIndexDefinition> indexes = {
      TIndexDefinition{}, testing::IndexOn("ByName", {1}, fields, false),
      testing::IndexOn("ByQty", {2, 3}, fields, false),
      testing::IndexOn("Whole", {1, 2, 3}, fields, true)};
  // Each index's keys pass the two budgets a read may hold.
  SetIndexBuildKeyBudget(10 << 10);
  for (const bool low : {false, true}) {
    SCOPED_TRACE(low ? "header count 1" : "true count");
    const std::string name = low ? "hcl" : "hct";
    MakeTable(name, 2500, indexes);
    TDataCursor* cursor = NewCursor(name, nullptr, true);
    const int32_t live = cursor->TotalRecordCount();
    if (low) cursor->SetTotalRecordCount(1);
    cursor->DataTable()->EmptyIndex();
    cursor->SelectIndexPosition(kPhysicalOrder);
    const std::vector<bool> later(static_cast<size_t>(cursor->PhysicalRecordsUsed()) + 1, false);
    int64_t first = -1;
    EXPECT_TRUE(RebuildIndexesSorted(*cursor, later, [&](int64_t Done, int64_t) {
      if (first < 0) first = Done;
    }));
    EXPECT_EQ(first, 1);
    cursor->SetTotalRecordCount(live);
    FreeCursor(cursor);
    EXPECT_EQ(Rows(name).size(), static_cast<size_t>(live));
  }
}

TEST_F(BulkIndexBuildTest, AFailureAnywhereInTheBuildLeavesTheTableAsItWas) {
  // Enough records for three levels of full pages.
  constexpr int kRecords = 1000;
  MakeTable("f0", kRecords);
  const std::vector<std::string> rows = Rows("f0");
  const TIndexDefinition index = testing::IndexOn("Ix", {1}, Fields(), false);
  TDataCursor* cursor = nullptr;
  std::string name;
  int runs = 0;
  testing::TFaultSweep sweep;
  sweep.Setup = [&] {
    if (cursor != nullptr) FreeCursor(cursor);
    name = "f" + std::to_string(++runs);
    MakeTable(name, kRecords);
    cursor = NewCursor(name, nullptr, true);
  };
  sweep.Operation = [&] { AddSecondaryIndex(*cursor, index, {}); };
  sweep.Check = [&](const testing::TFaultRun& run) {
    FreeCursor(cursor);
    cursor = nullptr;
    try {
      EXPECT_EQ(Rows(name), rows) << run.Strike;
      TDataCursor* check = NewCursor(name);
      // As before, or whole: a failure after the index was kept (the
      // backup's removal, the read of the first record) leaves it built,
      // and Rows has verified it.
      if (run.Code == 0) {
        EXPECT_EQ(check->IndexCount(), 1);
      }
      EXPECT_LE(check->IndexCount(), 1) << run.Strike;
      FreeCursor(check);
    } catch (const EKORMELEngineError& e) {
      ADD_FAILURE() << run.Strike << ": " << e.what();
    }
  };
  sweep.NothingLeftOpen = false;
  EXPECT_GT(testing::SweepFileFaults(sweep), 5);
}

// With runs in play, a run that cannot be made, written or read back fails
// the whole build: no record is taken for a bad one and removed, the table
// is as before, and no run file stays behind. The runs go to the session's
// private folder.
TEST_F(BulkIndexBuildTest, AFailedRunEndsTheBuildAndRemovesNoRecord) {
  constexpr int kRecords = 300;
  MakeTable("r0", kRecords);
  const std::vector<std::string> rows = Rows("r0");
  const TIndexDefinition index = testing::IndexOn("Ix", {1, 3}, Fields(), false);
  // A few dozen keys a run: about ten runs.
  SetIndexBuildKeyBudget(2048);
  auto run_files = [&] {
    int found = 0;
    for (const std::string& path : {private_folder.Path(), folder.Path()})
      for (const auto& entry : std::filesystem::directory_iterator(path))
        found += entry.path().extension() == ".srt" ? 1 : 0;
    return found;
  };
  TDataCursor* cursor = nullptr;
  std::string name;
  int tables = 0;
  int run_strikes = 0;
  testing::TFaultSweep sweep;
  sweep.Fault.Operations = FileOperationBit(TFileOperation::Create) |
                           FileOperationBit(TFileOperation::Write) |
                           FileOperationBit(TFileOperation::Read);
  sweep.Setup = [&] {
    if (cursor != nullptr) FreeCursor(cursor);
    name = "r" + std::to_string(++tables);
    MakeTable(name, kRecords);
    cursor = NewCursor(name, nullptr, true);
  };
  sweep.Operation = [&] { AddSecondaryIndex(*cursor, index, {}); };
  sweep.Check = [&](const testing::TFaultRun& run) {
    FreeCursor(cursor);
    cursor = nullptr;
    if (run.Strike.find(".srt") != std::string::npos) {
      ++run_strikes;
      EXPECT_NE(run.Strike.find(private_folder.Path()), std::string::npos) << run.Strike;
      EXPECT_TRUE(run.Code == KORMEL_WRITEERR || run.Code == KORMEL_READERR)
          << run.Strike << ": " << run.Code;
    }
    EXPECT_EQ(run_files(), 0) << run.Strike;
    try {
      EXPECT_EQ(Rows(name), rows) << run.Strike;
      TDataCursor* check = NewCursor(name);
      if (run.Code == 0) {
        EXPECT_EQ(check->IndexCount(), 1);
      }
      EXPECT_LE(check->IndexCount(), 1) << run.Strike;
      FreeCursor(check);
    } catch (const EKORMELEngineError& e) {
      ADD_FAILURE() << run.Strike << ": " << e.what();
    }
  };
  sweep.NothingLeftOpen = false;
  testing::SweepFileFaults(sweep);
  // Every run's create, write and reads were struck.
  EXPECT_GT(run_strikes, 20);
}

}  // namespace
}  // namespace kormel
