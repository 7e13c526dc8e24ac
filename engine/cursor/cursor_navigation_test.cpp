// Navigation of a cursor's view against a model: random tables with
// duplicate, NULL and descending keys and reused slots, walked in every
// index and in physical order, with and without ranges; key searches,
// bookmarks, and positions kept while another cursor or process changes
// the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>

#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/short_steps.h"
#include "engine/cursor/testing/own_cursor_fixture.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::CursorTableDefinition;
using testing::IndexOn;

constexpr uint8_t kNavById = 0;
constexpr uint8_t kNavByName = 1;
constexpr uint8_t kByQtyDown = 2;
constexpr uint8_t kByNameQty = 3;
constexpr uint8_t kEveryOrder[] = {kNavById, kNavByName, kByQtyDown, kByNameQty, kPhysicalOrder};

// One live record as the model keeps it.
struct TNavRow {
  int32_t slot = 0;
  int32_t id = 0;
  std::string name;  // empty: NULL, lowest in the index
  int32_t qty = 0;
};

// The model: the live records and their order in each index.
struct Model {
  std::vector<TNavRow> rows;

  std::vector<int32_t> Order(uint8_t index) const {
    std::vector<TNavRow> sorted = rows;
    auto by = [&](auto key) {
      std::sort(sorted.begin(), sorted.end(),
                [&](const TNavRow& a, const TNavRow& b) { return key(a) < key(b); });
    };
    switch (index) {
      case kNavById: by([](const TNavRow& r) { return r.id; }); break;
      case kNavByName: by([](const TNavRow& r) { return std::make_tuple(r.name, r.id); }); break;
      case kByQtyDown: by([](const TNavRow& r) { return -r.qty; }); break;
      case kByNameQty: by([](const TNavRow& r) { return std::make_tuple(r.name, r.qty); }); break;
      default: by([](const TNavRow& r) { return r.slot; }); break;
    }
    std::vector<int32_t> slots;
    for (const TNavRow& r : sorted) slots.push_back(r.slot);
    return slots;
  }
  void Remove(int32_t slot) {
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const TNavRow& r) { return r.slot == slot; }),
               rows.end());
  }
};

class CursorNavigationTest : public testing::OwnCursorFixture {
 protected:
  void SetUp() override { CreateOrders("orders"); }

  void CreateOrders(const std::string& name) {
    const auto fields = OrderFields();
    TIndexDefinition by_qty = IndexOn("ByQty", {2}, fields, /*unique=*/true);
    by_qty.KeyDescending = true;
    by_qty.KeyDescendingFields[0] = 1;
    TTableSettings definition = CursorTableDefinition(
        fields, {MakeAutoPrimaryIndexDefinition(), IndexOn("ByName", {1}, fields, false), by_qty,
                 IndexOn("ByNameQty", {1, 2}, fields, true)});
    definition.IndexPageSize = 1024;  // several levels from a few hundred keys
    CreateTable(name, definition);
  }

  int32_t Append(TDataCursor& writer, Model& model, const std::string& name, int32_t qty) {
    TNavRow row{KeyedAppendOrder(writer, name, qty), 0, name, qty};
    row.id = TDataCursor::GetRecordID(ReadSlot(writer, row.slot).data());
    model.rows.push_back(row);
    return row.slot;
  }
  void Delete(TDataCursor& writer, Model& model, int32_t slot) {
    KeyedDelete(writer, slot);
    model.Remove(slot);
  }

  // Random records: short names over three letters (so duplicates), some
  // NULL; unique quantities; deletions and appends that reuse their slots.
  void Fill(TDataCursor& writer, Model& model, uint32_t seed, int count) {
    std::mt19937 rng(seed);
    std::vector<int32_t> qty(static_cast<size_t>(count) * 2);
    for (size_t i = 0; i < qty.size(); ++i) qty[i] = static_cast<int32_t>(i) * 3 - 100;
    std::shuffle(qty.begin(), qty.end(), rng);
    size_t next_qty = 0;
    auto name = [&] {
      std::string text;
      if (rng() % 10 == 0) return text;
      for (size_t n = 1 + rng() % 3; n > 0; --n) text += static_cast<char>('a' + rng() % 3);
      return text;
    };
    for (int i = 0; i < count; ++i) Append(writer, model, name(), qty[next_qty++]);
    for (int i = 0; i < count / 5; ++i)
      Delete(writer, model, model.rows[rng() % model.rows.size()].slot);
    for (int i = 0; i < count / 8; ++i) Append(writer, model, name(), qty[next_qty++]);
  }

  // The cursor in another order, without a range, at its beginning.
  static void Switch(TDataCursor& cursor, uint8_t index) {
    TCursorInternals::ClearRange(cursor);
    cursor.SelectIndexPosition(index);
    TCursorInternals::SetFiltersInEffect(cursor, index == kPhysicalOrder);
    cursor.RefreshRangeAndFilters();
    cursor.SetToBegin();
  }

  // A new cursor on "orders" in the order, at its beginning.
  TDataCursor* CursorIn(uint8_t index) {
    TDataCursor* cursor = NewCursor("orders");
    Switch(*cursor, index);
    return cursor;
  }

  static std::vector<int32_t> WalkForward(TDataCursor& cursor) {
    std::vector<int32_t> slots;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(nullptr) == 0) slots.push_back(cursor.PhysicalRecordNumber());
    return slots;
  }
  static std::vector<int32_t> WalkBackward(TDataCursor& cursor) {
    std::vector<int32_t> slots;
    cursor.SetToEnd();
    while (cursor.GetPriorRecord(nullptr) == 0) slots.push_back(cursor.PhysicalRecordNumber());
    std::reverse(slots.begin(), slots.end());
    return slots;
  }

  // Random moves checked against the expected order: the model's place i
  // and the crack flags follow the cursor's rules.
  static void RandomMoves(TDataCursor& cursor, const std::vector<int32_t>& expected,
                          uint32_t seed, bool numbered) {
    std::mt19937 rng(seed);
    const int size = static_cast<int>(expected.size());
    ASSERT_EQ(cursor.RecordCount(), size);
    cursor.SetToBegin();
    int i = 0;
    bool bof = true;
    bool eof = size == 0;
    std::vector<uint8_t> buffer(cursor.RecordSize());
    for (int step = 0; step < 300; ++step) {
      const uint32_t op = rng() % 6;
      SCOPED_TRACE(::testing::Message() << "step " << step << " op " << op);
      if (op <= 1) {
        const uint16_t code = cursor.GetNextRecord(buffer.data());
        const bool moved = size > 0 && (bof || i + 1 < size);
        if (moved) i = bof ? 0 : i + 1;
        EXPECT_EQ(code, moved ? 0 : KORMEL_EOF);
        bof = false;
        eof = !moved;
        if (moved) {
          EXPECT_EQ(TDataCursor::GetRecordNo(buffer.data()), expected[i]);
        }
      } else if (op <= 3) {
        const uint16_t code = cursor.GetPriorRecord(buffer.data());
        const bool moved = size > 0 && (eof || i > 0);
        if (moved) i = eof ? size - 1 : i - 1;
        EXPECT_EQ(code, moved ? 0 : KORMEL_BOF);
        eof = false;
        bof = !moved;
      } else if (op == 4 && size > 0) {
        const int k = static_cast<int>(rng() % static_cast<uint32_t>(size));
        EXPECT_EQ(cursor.SetToRecordNumber(k + 1), numbered);
        i = k;
        bof = eof = false;
      } else if (size > 0) {
        if (rng() % 2 == 0) {
          cursor.SetToBegin();
          i = 0;
          bof = true;
          eof = false;
        } else {
          cursor.SetToEnd();
          i = size - 1;
          eof = true;
          bof = false;
        }
      }
      ASSERT_EQ(cursor.IsBOF(), bof || size == 0);
      ASSERT_EQ(cursor.IsEOF(), eof || size == 0);
      if (size == 0) continue;
      ASSERT_EQ(cursor.PhysicalRecordNumber(), expected[i]);
      if (numbered) {
        ASSERT_EQ(cursor.RecordNumber(), i + 1);
      }
    }
  }
};

TEST_F(CursorNavigationTest, WalksEveryOrderAsTheModel) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const std::string table = "orders" + std::to_string(seed);
    CreateOrders(table);
    TDataCursor* writer = NewCursor(table);
    TDataCursor* reader = NewCursor(table);
    Model model;
    Fill(*writer, model, seed, 60 + 120 * static_cast<int>(seed));
    for (uint8_t index : {kNavById, kNavByName, kByQtyDown, kByNameQty, kPhysicalOrder}) {
      SCOPED_TRACE(static_cast<int>(index));
      Switch(*reader, index);
      const std::vector<int32_t> expected = model.Order(index);
      EXPECT_EQ(reader->RecordCount(), static_cast<int32_t>(expected.size()));
      EXPECT_EQ(WalkForward(*reader), expected);
      EXPECT_EQ(WalkBackward(*reader), expected);
      RandomMoves(*reader, expected, seed * 7 + index, index != kPhysicalOrder);
    }
  }
}

TEST_F(CursorNavigationTest, RangesNarrowTheWalk) {
  TDataCursor* writer = NewCursor("orders");
  TDataCursor* reader = NewCursor("orders");
  Model model;
  Fill(*writer, model, 5, 300);
  std::mt19937 rng(9);
  const std::vector<std::string> names = {"a", "ab", "b", "bba", "c", "cc", "ccc"};
  for (int round = 0; round < 6; ++round) {
    std::string lo = names[rng() % names.size()];
    std::string hi = names[rng() % names.size()];
    if (hi < lo) std::swap(lo, hi);
    SCOPED_TRACE(lo + ".." + hi);
    Model in_range;
    for (const TNavRow& r : model.rows)
      if (!r.name.empty() && lo <= r.name && r.name <= hi) in_range.rows.push_back(r);
    // The first field of a non-unique index, or of a two-field one: every
    // record whose name lies between both ends is in, whatever follows.
    for (uint8_t index : {kNavByName, kByNameQty}) {
      Switch(*reader, index);
      const auto begin = OrderImage(*reader, lo, 0);
      const auto end = OrderImage(*reader, hi, 0);
      reader->SetRange(false, begin.data(), 1, end.data(), 1);
      const std::vector<int32_t> expected = in_range.Order(index);
      EXPECT_EQ(WalkForward(*reader), expected);
      EXPECT_EQ(WalkBackward(*reader), expected);
      RandomMoves(*reader, expected, 100 + round, true);
      reader->ResetRange();
      EXPECT_EQ(reader->RecordCount(), static_cast<int32_t>(model.rows.size()));
    }
  }
  // A range of a descending index runs from its higher value down.
  Switch(*reader, kByQtyDown);
  const auto high = OrderImage(*reader, "", 200);
  const auto low = OrderImage(*reader, "", 50);
  // An absent end leaves that end open, also for a descending field.
  struct Case {
    const uint8_t* begin;
    const uint8_t* end;
    int32_t lowest;
    int32_t highest;
  };
  const Case cases[] = {{high.data(), low.data(), 50, 200},
                        {nullptr, low.data(), 50, INT32_MAX},
                        {high.data(), nullptr, INT32_MIN, 200}};
  for (const Case& c : cases) {
    reader->SetRange(false, c.begin, 0, c.end, 0);
    Model in_range;
    for (const TNavRow& r : model.rows)
      if (r.qty >= c.lowest && r.qty <= c.highest) in_range.rows.push_back(r);
    EXPECT_EQ(WalkForward(*reader), in_range.Order(kByQtyDown));
    RandomMoves(*reader, in_range.Order(kByQtyDown), 77, true);
  }
}

TEST_F(CursorNavigationTest, EmptyViewAndEnds) {
  TDataCursor* cursor = NewCursor("orders");
  for (uint8_t index : {kNavByName, kPhysicalOrder}) {
    Switch(*cursor, index);
    EXPECT_TRUE(cursor->IsBOF() && cursor->IsEOF());
    std::vector<uint8_t> buffer(cursor->RecordSize(), 0xAB);
    EXPECT_EQ(cursor->GetNextRecord(buffer.data()), KORMEL_EOF);
    EXPECT_EQ(buffer, std::vector<uint8_t>(cursor->RecordSize(), 0));
    EXPECT_EQ(cursor->GetPriorRecord(nullptr), KORMEL_BOF);
    EXPECT_EQ(cursor->RecordCount(), 0);
    EXPECT_EQ(cursor->RecordNumber(), 0);
    EXPECT_FALSE(cursor->SetToRecordNumber(1));
  }
  TDataCursor* writer = NewCursor("orders");
  Model model;
  Append(*writer, model, "x", 1);
  // A range between two keys holds nothing.
  Switch(*cursor, kNavByName);
  const auto begin = OrderImage(*cursor, "y", 0);
  cursor->SetRange(false, begin.data(), 1, begin.data(), 1);
  EXPECT_EQ(cursor->RecordCount(), 0);
  EXPECT_EQ(cursor->GetNextRecord(nullptr), KORMEL_EOF);
  cursor->ResetRange();
  EXPECT_EQ(cursor->GetNextRecord(nullptr), 0);
  EXPECT_EQ(cursor->GetNextRecord(nullptr), KORMEL_EOF);
  EXPECT_EQ(cursor->PhysicalRecordNumber(), model.rows[0].slot);  // stays on the last
  EXPECT_FALSE(cursor->SetToRecordNumber(2));
}

TEST_F(CursorNavigationTest, FindsWholeAndPartialKeys) {
  TDataCursor* writer = NewCursor("orders");
  Model model;
  const std::vector<std::string> names = {"cherry", "banana", "apple", "band",
                                          "banana", "apricot", "avocado"};
  std::vector<int32_t> slots;
  for (size_t i = 0; i < names.size(); ++i)
    slots.push_back(Append(*writer, model, names[i], static_cast<int32_t>(i + 1) * 10));
  TDataCursor* cursor = NewCursor("orders");
  Switch(*cursor, kNavByName);
  struct Case {
    std::string key;
    int32_t fields;
    uint16_t partial;
    bool soft;
    bool found;
    int32_t lands_on;  // slot
  };
  const Case cases[] = {
      {"banana", 0, 0, false, true, slots[1]},  // the first of the duplicates
      {"ap", 0, 0, false, false, slots[2]},     // "ap" itself: not there
      {"ap", 0, 2, false, true, slots[2]},      // the first key beginning "ap"
      {"bx", 0, 2, false, false, slots[0]},     // no match: the next key
      {"bx", 0, 2, true, false, slots[0]},
      {"bana", 0, 4, false, true, slots[1]},
      {"zzz", 0, 0, false, false, slots[0]},    // past every key: the last record
      {"zzz", 0, 3, true, false, slots[0]},
      {"a", 0, 0, false, false, slots[2]},
      {"band", 1, 6, false, true, slots[3]},    // a length past the key: the key only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + "/" + std::to_string(c.partial));
    const auto key = OrderImage(*cursor, c.key, 0);
    std::vector<uint8_t> found(cursor->RecordSize());
    EXPECT_EQ(cursor->Find(key.data(), c.fields, c.partial, found.data(), {.SoftSeek = c.soft}),
              c.found);
    EXPECT_EQ(cursor->PhysicalRecordNumber(), c.lands_on);
    EXPECT_EQ(TDataCursor::GetRecordNo(found.data()), c.lands_on);
  }
  // A unique index searched on its whole key: exact, or the next higher
  // with a soft seek (descending: the next lower quantity).
  Switch(*cursor, kByQtyDown);
  const auto q40 = OrderImage(*cursor, "", 40);
  const auto q45 = OrderImage(*cursor, "", 45);
  EXPECT_TRUE(cursor->Find(q40.data(), 0, 0, nullptr, {}));
  EXPECT_EQ(cursor->PhysicalRecordNumber(), slots[3]);
  EXPECT_FALSE(cursor->Find(q45.data(), 0, 0, nullptr, {}));
  EXPECT_EQ(cursor->PhysicalRecordNumber(), slots[3]);  // nothing moved
  EXPECT_FALSE(cursor->Find(q45.data(), 0, 0, nullptr, {.SoftSeek = true}));
  EXPECT_EQ(cursor->PhysicalRecordNumber(), slots[3]);
  EXPECT_TRUE(cursor->ExactFind(OrderImage(*cursor, "", 70).data(), nullptr));
  EXPECT_EQ(cursor->PhysicalRecordNumber(), slots[6]);
  uint8_t pos = 0;
  const uint16_t qty_field[] = {2, 0};
  EXPECT_TRUE(cursor->IndexAvailableForFields(1, qty_field, false, false, pos));
  EXPECT_EQ(pos, kByQtyDown);
  EXPECT_FALSE(cursor->IndexAvailableForFields(1, qty_field, false, true, pos));
  const uint16_t name_qty[] = {1, 2, 0};
  EXPECT_TRUE(cursor->IndexAvailableForFields(1, name_qty, false, false, pos));
  EXPECT_EQ(pos, kNavByName);
  EXPECT_TRUE(cursor->IndexAvailableForFields(3, name_qty, false, false, pos));
  EXPECT_EQ(pos, kByNameQty);
  EXPECT_FALSE(cursor->IndexAvailableForFields(2, name_qty, true, false, pos));

  // The first field of a two-field unique index: the lowest quantity of
  // the name; a partial length over it still compares the name only.
  Switch(*cursor, kByNameQty);
  const auto banana = OrderImage(*cursor, "banana", 999);
  EXPECT_TRUE(cursor->Find(banana.data(), 1, 0, nullptr, {}));
  EXPECT_EQ(cursor->PhysicalRecordNumber(), slots[1]);
  EXPECT_FALSE(cursor->Find(banana.data(), 0, 0, nullptr, {}));
  // Three bytes of 23's image are those of 20's.
  EXPECT_TRUE(cursor->Find(OrderImage(*cursor, "banana", 23).data(), 1, 3, nullptr, {}));
  EXPECT_EQ(cursor->PhysicalRecordNumber(), slots[1]);
  EXPECT_FALSE(cursor->Find(banana.data(), 1, 3, nullptr, {}));
  EXPECT_TRUE(cursor->CompareFind(banana.data(), 1));
  EXPECT_EQ(cursor->PhysicalRecordNumber(), slots[1]);
}

TEST_F(CursorNavigationTest, BookmarksAcrossChanges) {
  TDataCursor* writer = NewCursor("orders");
  Model model;
  const int32_t apple = Append(*writer, model, "apple", 1);
  const int32_t first = Append(*writer, model, "banana", 2);
  const int32_t second = Append(*writer, model, "banana", 3);
  const int32_t cherry = Append(*writer, model, "cherry", 4);
  TDataCursor* cursor = NewCursor("orders");
  Switch(*cursor, kNavByName);
  ASSERT_EQ(cursor->BookmarkSize(), cursor->KeySize());
  std::vector<uint8_t> mark_first(cursor->BookmarkSize());
  std::vector<uint8_t> mark_second(cursor->BookmarkSize());
  ASSERT_TRUE(cursor->SetToRecordNumber(2));
  cursor->GetBookmark(mark_first.data());
  cursor->GetNextRecord(nullptr);
  cursor->GetBookmark(mark_second.data());
  // Equal names order by record ID.
  EXPECT_EQ(cursor->CompareBookmarks(mark_first.data(), mark_second.data()), -1);
  EXPECT_EQ(cursor->CompareBookmarks(mark_second.data(), mark_second.data()), 0);

  Append(*writer, model, "azure", 5);
  Delete(*writer, model, apple);
  EXPECT_TRUE(cursor->SetToBookmark(mark_first.data(), false, false));
  EXPECT_EQ(cursor->PhysicalRecordNumber(), first);
  EXPECT_EQ(cursor->RecordNumber(), 2);  // azure took apple's place
  Delete(*writer, model, first);
  EXPECT_FALSE(cursor->SetToBookmark(mark_first.data(), false, false));
  EXPECT_EQ(cursor->PhysicalRecordNumber(), second);  // repositioned past it
  EXPECT_TRUE(cursor->SetToBookmark(mark_first.data(), true, false));
  EXPECT_EQ(cursor->PhysicalRecordNumber(), second);

  // Physical order: record numbers; 0 leaves the position.
  Switch(*cursor, kPhysicalOrder);
  std::vector<uint8_t> mark(cursor->BookmarkSize(), 0);
  ASSERT_EQ(mark.size(), 4u);
  auto slot_mark = [](int32_t slot) {
    return std::vector<uint8_t>{static_cast<uint8_t>(slot), 0, 0, 0};
  };
  ASSERT_TRUE(cursor->SetToBookmark(slot_mark(cherry).data(), false, false));
  EXPECT_FALSE(cursor->SetToBookmark(mark.data(), false, false));
  EXPECT_EQ(cursor->PhysicalRecordNumber(), cherry);
  // The deleted first slot: the next live one, not found.
  EXPECT_FALSE(cursor->SetToBookmark(slot_mark(apple).data(), false, false));
  EXPECT_NE(cursor->PhysicalRecordNumber(), apple);
  // An empty view writes zeros.
  TDataCursor* none = NewCursor("orders");
  Switch(*none, kNavByName);
  const auto x = OrderImage(*none, "x", 0);
  none->SetRange(false, x.data(), 1, x.data(), 1);
  std::vector<uint8_t> empty(none->BookmarkSize(), 0xFF);
  none->GetBookmark(empty.data());
  EXPECT_EQ(empty, std::vector<uint8_t>(none->KeySize(), 0));
}


TEST_F(CursorNavigationTest, PhysicalOrderNeverShowsADeletedSlot) {
  TDataCursor* writer = NewCursor("orders");
  Model model;
  std::vector<int32_t> slots;
  for (int i = 0; i < 6; ++i) slots.push_back(Append(*writer, model, "r", i));
  TDataCursor* cursor = NewCursor("orders");
  Switch(*cursor, kPhysicalOrder);
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
  // Deleted behind the cursor's back: its bitmap still holds the slot.
  cursor->SetNoCursorChangeDetection(true);
  Delete(*writer, model, slots[1]);
  EXPECT_EQ(cursor->GetNextRecord(nullptr), 0);
  EXPECT_EQ(cursor->PhysicalRecordNumber(), slots[2]);
  EXPECT_FALSE(cursor->FilterBitmap().IsBitSet(static_cast<uint32_t>(slots[1])));
  EXPECT_EQ(cursor->RecordCount(), 5);
  cursor->SetNoCursorChangeDetection(false);
  Delete(*writer, model, slots[5]);
  EXPECT_EQ(WalkForward(*cursor), model.Order(kPhysicalOrder));
  EXPECT_EQ(cursor->RecordCount(), 4);
}

TEST_F(CursorNavigationTest, ReadAheadInIndexOrderCountsFollowingRecordNumbers) {
  TDataCursor* writer = NewCursor("orders");
  Model model;
  for (int i = 0; i < 10; ++i) Append(*writer, model, "r", i);
  Delete(*writer, model, 5);
  Append(*writer, model, "r", 10);  // slot 5 again, now the highest ID
  TDataCursor* cursor = NewCursor("orders");
  Switch(*cursor, kNavById);  // slots 1-4, 6-10, 5
  EXPECT_EQ(cursor->GetReadAheadCount(40, kDirectionForward), 4);
  EXPECT_EQ(cursor->GetReadAheadCount(3, kDirectionForward), 3);
  cursor->SetToEnd();
  EXPECT_EQ(cursor->GetReadAheadCount(40, kDirectionBackward), 1);
  cursor->GetPriorRecord(nullptr);
  cursor->GetPriorRecord(nullptr);
  EXPECT_EQ(cursor->PhysicalRecordNumber(), 10);
  EXPECT_EQ(cursor->GetReadAheadCount(40, kDirectionBackward), 5);
}

TEST_F(CursorNavigationTest, OnTheRecordOfAnotherCursor) {
  TDataCursor* writer = NewCursor("orders");
  Model model;
  for (const char* name : {"d", "b", "c", "a"}) Append(*writer, model, name, 0);
  TDataCursor* source = NewCursor("orders");
  Switch(*source, kNavById);
  source->SetToRecordNumber(3);  // "c", slot 3
  for (uint8_t index : {kNavByName, kPhysicalOrder}) {
    TDataCursor* cursor = NewCursor("orders");
    Switch(*cursor, index);
    cursor->SetToDataCursor(source);
    EXPECT_EQ(cursor->PhysicalRecordNumber(), 3);
  }
  TDataCursor* cursor = NewCursor("orders");
  Switch(*cursor, kNavByName);
  Delete(*writer, model, 3);
  EXPECT_EQ(CodeOf([&] { cursor->SetToDataCursor(source); }), KORMEL_RECNOTFOUND);
}


// Steps in key order see what another cursor of the process changed beside
// them since the step before (keys put in or taken out in the leaf the walk
// stands on or in another), and steps with nothing changed between them walk
// on as the model does.
TEST_F(CursorNavigationTest, StepsSeeKeysAnotherCursorChangedSinceTheStepBefore) {
  TDataCursor* writer = NewCursor("orders");
  Model model;
  Fill(*writer, model, 77, 300);
  TDataCursor* walker = NewCursor("orders");
  Switch(*walker, kNavByName);
  ASSERT_EQ(walker->GetNextRecord(nullptr), 0);
  std::mt19937 rng(78);
  int32_t qty = 100000;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    const int32_t at = walker->PhysicalRecordNumber();
    auto place = [&] {
      const std::vector<int32_t> order = model.Order(kNavByName);
      return std::make_pair(order, std::find(order.begin(), order.end(), at) - order.begin());
    };
    const uint32_t change = rng() % 4;
    if (change == 0) {
      std::string name;
      for (size_t n = rng() % 3; n > 0; --n) name += static_cast<char>('a' + rng() % 3);
      Append(*writer, model, name, qty++);
    } else if (change == 1) {
      const auto [order, i] = place();
      if (i + 1 < static_cast<std::ptrdiff_t>(order.size()))
        Delete(*writer, model, order[static_cast<size_t>(i) + 1]);
    }
    const auto [order, i] = place();
    ASSERT_LT(i, static_cast<std::ptrdiff_t>(order.size()));
    const bool forward = rng() % 3 != 0;
    const std::ptrdiff_t next = forward ? i + 1 : i - 1;
    const uint16_t code = forward ? walker->GetNextRecord(nullptr) : walker->GetPriorRecord(nullptr);
    if (next < 0 || next >= static_cast<std::ptrdiff_t>(order.size())) {
      EXPECT_EQ(code, forward ? KORMEL_EOF : KORMEL_BOF);
      walker->SetToBegin();
      ASSERT_EQ(walker->GetNextRecord(nullptr), 0);
      continue;
    }
    ASSERT_EQ(code, 0);
    ASSERT_EQ(walker->PhysicalRecordNumber(), order[static_cast<size_t>(next)]);
  }
}

// SetToBegin stands on the first record of the view with IsBOF set, in
// every order, having read it once (an empty view reads none) and no more
// index pages than the first step after it, which finds the same record;
// a first record another cursor takes away before the first step is not
// the one that step reads.
TEST_F(CursorNavigationTest, SetToBeginStandsOnTheFirstRecordAndStepsToWhatIsFirstThen) {
  TDataCursor* writer = NewCursor("orders");
  Model model;
  auto reads = [](TDataCursor& cursor) {
    return cursor.DataTable()->DataCacheHits() + cursor.DataTable()->DataCacheMisses();
  };
  TDataCursor* empty = NewCursor("orders");
  const int32_t none = reads(*empty);
  empty->SetToBegin();
  EXPECT_EQ(reads(*empty), none);
  EXPECT_TRUE(empty->IsBOF() && empty->IsEOF());
  Fill(*writer, model, 91, 60);
  for (uint8_t index : {kNavById, kNavByName, kByQtyDown, kByNameQty, kPhysicalOrder}) {
    SCOPED_TRACE(static_cast<int>(index));
    TDataCursor* cursor = NewCursor("orders");
    Switch(*cursor, index);
    const std::vector<int32_t> before = model.Order(index);
    ASSERT_GE(before.size(), 2u);
    auto pages = [&] {
      return cursor->DataTable()->IndexCacheHits() + cursor->DataTable()->IndexCacheMisses();
    };
    // Off the beginning Switch left it at, so that SetToBegin is no repeat.
    ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
    const int32_t at = reads(*cursor);
    const int32_t pages_at = pages();
    cursor->SetToBegin();
    EXPECT_EQ(reads(*cursor) - at, 1);
    const int32_t begin_pages = pages() - pages_at;
    ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
    EXPECT_EQ(begin_pages, pages() - pages_at - begin_pages);
    EXPECT_EQ(cursor->PhysicalRecordNumber(), before[0]);
    cursor->SetToBegin();
    EXPECT_TRUE(cursor->IsBOF());
    EXPECT_FALSE(cursor->IsEOF());
    EXPECT_EQ(cursor->PhysicalRecordNumber(), before[0]);
    Delete(*writer, model, before[0]);
    ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
    EXPECT_EQ(cursor->PhysicalRecordNumber(), before[1]);
    cursor->SetToBegin();
    EXPECT_TRUE(cursor->IsBOF());
    EXPECT_EQ(cursor->PhysicalRecordNumber(), before[1]);
    EXPECT_EQ(WalkForward(*cursor), model.Order(index));
  }
}

// SetToBegin again with nothing changed between reads no record and no index
// page and leaves the cursor as the first did (in physical order the view's
// bitmap has it found again); a record taken away by another cursor between
// has the repeat stand on the new first.
TEST_F(CursorNavigationTest, SetToBeginRepeatedStaysWhereNothingChanged) {
  TDataCursor* writer = NewCursor("orders");
  Model model;
  Fill(*writer, model, 23, 40);
  for (uint8_t index : kEveryOrder) {
    SCOPED_TRACE(static_cast<int>(index));
    const bool bitmap = index == kPhysicalOrder;
    TDataCursor* cursor = CursorIn(index);
    std::vector<int32_t> order = model.Order(index);
    ASSERT_GE(order.size(), 2u);
    const TDataTable& table = *cursor->DataTable();
    auto reads = [&] {
      return table.DataCacheHits() + table.DataCacheMisses() + table.IndexCacheHits() +
             table.IndexCacheMisses();
    };
    cursor->SetToBegin();
    const int32_t at = reads();
    cursor->SetToBegin();
    if (!bitmap) {
      EXPECT_EQ(reads(), at);
    }
    EXPECT_TRUE(cursor->IsBOF());
    EXPECT_FALSE(cursor->IsEOF());
    EXPECT_EQ(cursor->PhysicalRecordNumber(), order.front());
    EXPECT_EQ(cursor->RecordCount(), static_cast<int32_t>(order.size()));
    ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
    EXPECT_EQ(cursor->PhysicalRecordNumber(), order.front());
    EXPECT_EQ(cursor->GetPriorRecord(nullptr), KORMEL_BOF);
    cursor->SetToBegin();
    EXPECT_EQ(WalkForward(*cursor), order);

    cursor->SetToBegin();
    Delete(*writer, model, order.front());
    order = model.Order(index);
    cursor->SetToBegin();
    EXPECT_TRUE(cursor->IsBOF());
    EXPECT_EQ(cursor->PhysicalRecordNumber(), order.front());
    EXPECT_EQ(cursor->RecordCount(), static_cast<int32_t>(order.size()));
    EXPECT_EQ(WalkForward(*cursor), order);
  }
}

// A step off either end of the view stays on the record it stood on: where
// nothing changed since the step before read it, it is not read again (in
// physical order the view's bitmap has it checked all the same); a record
// another cursor adds after it, or the removal of that record, is found.
TEST_F(CursorNavigationTest, StepOffTheEndReadsTheRecordItStaysOnOnlyAfterAChange) {
  TDataCursor* writer = NewCursor("orders");
  Model model;
  auto reads = [](TDataCursor& cursor) {
    return cursor.DataTable()->DataCacheHits() + cursor.DataTable()->DataCacheMisses();
  };
  Fill(*writer, model, 57, 40);
  int32_t qty = 1000;
  for (uint8_t index : kEveryOrder) {
    SCOPED_TRACE(static_cast<int>(index));
    const bool bitmap = index == kPhysicalOrder;
    TDataCursor* cursor = CursorIn(index);
    std::vector<int32_t> order = model.Order(index);
    ASSERT_GE(order.size(), 3u);
    for (size_t n = 0; n < order.size(); ++n) ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
    int32_t at = reads(*cursor);
    EXPECT_EQ(cursor->GetNextRecord(nullptr), KORMEL_EOF);
    EXPECT_EQ(reads(*cursor) - at, bitmap ? 1 : 0);
    EXPECT_TRUE(cursor->IsEOF());
    EXPECT_FALSE(cursor->IsBOF());
    EXPECT_EQ(cursor->PhysicalRecordNumber(), order.back());
    cursor->SetToEnd();
    for (size_t n = 0; n < order.size(); ++n) ASSERT_EQ(cursor->GetPriorRecord(nullptr), 0);
    at = reads(*cursor);
    EXPECT_EQ(cursor->GetPriorRecord(nullptr), KORMEL_BOF);
    EXPECT_EQ(reads(*cursor) - at, bitmap ? 1 : 0);
    EXPECT_TRUE(cursor->IsBOF());
    EXPECT_EQ(cursor->PhysicalRecordNumber(), order.front());

    // A record added by another cursor after the one stood on is the next.
    cursor->SetToBegin();
    for (size_t n = 0; n < order.size(); ++n) ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
    const int32_t added = Append(*writer, model, "zzz", qty++);
    order = model.Order(index);
    const auto after = std::find(order.begin(), order.end(), cursor->PhysicalRecordNumber());
    ASSERT_NE(after, order.end());
    std::vector<int32_t> rest;
    while (cursor->GetNextRecord(nullptr) == 0) rest.push_back(cursor->PhysicalRecordNumber());
    EXPECT_EQ(rest, std::vector<int32_t>(after + 1, order.end()));
    EXPECT_NE(std::find(order.begin(), order.end(), added), order.end());

    // The record stood on, taken away, is not the one the step stays on.
    cursor->SetToBegin();
    for (size_t n = 0; n < order.size(); ++n) ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
    Delete(*writer, model, order.back());
    order = model.Order(index);
    EXPECT_EQ(cursor->GetNextRecord(nullptr), KORMEL_EOF);
    ASSERT_EQ(cursor->GetPriorRecord(nullptr), 0);
    EXPECT_EQ(cursor->PhysicalRecordNumber(), order.back());
  }
}

// A walk of steps, each after a random change by another cursor (an
// append, a delete of some record, of the next record or none), gives the
// same records, codes and sequence numbers whether a forward step may leave
// out the full step's frame or not: in every order, and also where the
// walker looks for no changes and so trusts what it holds of the table.
TEST_F(CursorNavigationTest, ShortStepsAreTheFullStepsWhateverChangedBetween) {
  struct TStep {
    uint16_t code = 0;
    int32_t record = 0;
    int32_t sequence = 0;
    bool operator==(const TStep&) const = default;
  };
  int tables = 0;
  auto walk = [&](uint8_t index, bool detect, bool shortSteps) {
    SetShortCursorSteps(shortSteps);
    const std::string table = "walk" + std::to_string(++tables);
    CreateOrders(table);
    TDataCursor* writer = NewCursor(table);
    Model model;
    Fill(*writer, model, 91, 240);
    TDataCursor* walker = NewCursor(table);
    Switch(*walker, index);
    walker->SetNoCursorChangeDetection(!detect);
    std::mt19937 rng(92);
    int32_t qty = 100000;
    std::vector<TStep> steps;
    std::vector<uint8_t> row(walker->RecordSize());
    for (int step = 0; step < 300; ++step) {
      const uint32_t change = rng() % 6;
      if (change == 0) {
        Append(*writer, model, std::string(1 + rng() % 2, static_cast<char>('a' + rng() % 3)),
               qty++);
      } else if (change == 1 && model.rows.size() > 20) {
        Delete(*writer, model, model.rows[rng() % model.rows.size()].slot);
      }
      const bool forward = rng() % 4 != 0;
      const uint16_t code =
          forward ? walker->GetNextRecord(row.data()) : walker->GetPriorRecord(row.data());
      steps.push_back({code, code == 0 ? TDataCursor::GetRecordNo(row.data()) : 0,
                       index == kPhysicalOrder ? 0 : walker->RecordNumber()});
      if (code != 0) walker->SetToBegin();
    }
    SetShortCursorSteps(true);
    return steps;
  };
  for (uint8_t index : {kNavById, kNavByName, kByQtyDown, kPhysicalOrder}) {
    for (const bool detect : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "index " << static_cast<int>(index)
                                        << (detect ? "" : ", no change detection"));
      const std::vector<TStep> full = walk(index, detect, false);
      const std::vector<TStep> shortened = walk(index, detect, true);
      ASSERT_EQ(full.size(), shortened.size());
      for (size_t n = 0; n < full.size(); ++n) {
        ASSERT_TRUE(full[n] == shortened[n])
            << "step " << n << ": code " << shortened[n].code << " record "
            << shortened[n].record << " sequence " << shortened[n].sequence << " against "
            << full[n].code << " " << full[n].record << " " << full[n].sequence;
      }
    }
  }
}

TEST_F(CursorNavigationTest, ACrackSurvivesRecordsAddedBeyondIt) {
  TDataCursor* writer = NewCursor("orders");
  TDataCursor* cursor = NewCursor("orders");
  Model model;
  // Before the first record of an empty view, in descending order.
  Switch(*cursor, kByQtyDown);
  Append(*writer, model, "m", 10);
  Append(*writer, model, "n", 20);
  EXPECT_EQ(cursor->GetNextRecord(nullptr), 0);
  EXPECT_EQ(IntOf(*cursor, cursor->CurrentRecord()->Buffer(), 2), 20);
  // Before the first record: one that sorts before it comes next.
  Switch(*cursor, kNavByName);
  const int32_t first = Append(*writer, model, "a", 30);
  EXPECT_EQ(cursor->GetNextRecord(nullptr), 0);
  EXPECT_EQ(cursor->PhysicalRecordNumber(), first);
  // After the last record: one that sorts after it comes first backwards.
  cursor->SetToEnd();
  const int32_t last = Append(*writer, model, "z", 40);
  EXPECT_EQ(cursor->GetPriorRecord(nullptr), 0);
  EXPECT_EQ(cursor->PhysicalRecordNumber(), last);
}


TEST_F(CursorNavigationTest, ARangeOnALeadingFieldHoldsEveryTextAfterIt) {
  const auto fields = OrderFields();
  TTableSettings definition = CursorTableDefinition(
      fields, {MakeAutoPrimaryIndexDefinition(), IndexOn("ByQtyName", {2, 1}, fields, true)});
  definition.LocaleID = 0x0409;
  CreateTable("words", definition);
  TDataCursor* writer = NewCursor("words");
  Model model;
  // Names of every kind under the locale's collation: all lie below the
  // name part of the end key, padded with the locale's highest character.
  const std::vector<std::string> names = {"apple",        "Zebra",       "zoo",
                                          "\xFF" "es", "\xDE" "orn", "\xC9" "clair"};
  for (int32_t qty = 1; qty <= 3; ++qty)
    for (const std::string& name : names) Append(*writer, model, name, qty);
  TDataCursor* cursor = NewCursor("words");
  Switch(*cursor, 1);
  const auto two = OrderImage(*cursor, "", 2);
  cursor->SetRange(false, two.data(), 1, two.data(), 1);
  std::vector<int32_t> walked = WalkForward(*cursor);
  std::sort(walked.begin(), walked.end());
  std::vector<int32_t> expected;
  for (const TNavRow& r : model.rows)
    if (r.qty == 2) expected.push_back(r.slot);
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(cursor->RecordCount(), static_cast<int32_t>(names.size()));
}


TEST_F(CursorNavigationTest, AnIndexEntryPastTheRecordsIsDamage) {
  TDataCursor* writer = NewCursor("orders");
  Model model;
  Append(*writer, model, "a", 1);
  Append(*writer, model, "b", 2);
  const int32_t slots = writer->PhysicalRecordsUsed();
  writer->SelectIndexPosition(kNavByName);
  const auto key = OrderImage(*writer, "c", 3);
  std::vector<uint8_t> image(writer->KeySize());
  writer->GetKeyValues(key.data(), image.data());
  writer->WriteLockTable();
  writer->AddIndexKey(image.data(), slots + 1);
  writer->FlushBuffers({.ForceIndexHeader = true});
  writer->WriteUnlockTable();
  TDataCursor* cursor = NewCursor("orders");
  Switch(*cursor, kNavByName);
  EXPECT_EQ(CodeOf([&] {
              while (cursor->GetNextRecord(nullptr) == 0) {
              }
            }),
            KORMEL_INDEXCORRUPT);
  EXPECT_EQ(cursor->PhysicalRecordsUsed(), slots);
}

}  // namespace
}  // namespace kormel
