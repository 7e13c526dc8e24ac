// Filters against the evaluator: random tables of every indexable type
// (NULLs, duplicates, a descending and a case-insensitive index) and random
// conditions, each answered through the optimizer and its indexes and
// compared with the evaluator run over every live record; the same after
// another cursor added and deleted records. Then the filter list's rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/key_image.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/filter_set_access.h"
#include "engine/cursor/testing/own_cursor_fixture.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/bcd.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using testing::CursorTableDefinition;
using testing::IndexOn;
using testing::MakeField;
using testing::WordKeys;

// Day number of 2020-01-01 minus one (day 1 is 1 January of year 1).
constexpr int32_t kDay2020 = 737424;

const char* const kTexts[] = {"ab", "Ab", "abc", "b", "B", "ba", "bb", "zz"};
const char* const kWords[] = {"red", "Green", "blue", "the", "and", "greenish", "RED", "sky"};

class FilterTest : public testing::OwnCursorFixture {
 protected:
  static std::vector<TFieldDefinition> Fields() {
    return {MakeField(1, "Name", dtString, 8),  MakeField(2, "Qty", dtInteger, 0),
            MakeField(3, "Small", dtSmallInt, 0), MakeField(4, "Big", dtLargeInt, 0),
            MakeField(5, "Price", dtFloat, 0),  MakeField(6, "Day", dtDate, 0),
            MakeField(7, "Flag", dtBoolean, 0), MakeField(8, "Note", dtString, 8),
            MakeField(9, "Words", dtString, 100), MakeField(10, "Memo", dtBlob, 0, stMemo),
            MakeField(11, "Amount", dtBCD, 0),    MakeField(12, "At", dtTime, 0),
            MakeField(13, "Stamp", dtTimestamp, 0), MakeField(14, "Units", dtWord, 0)};
  }

  void SetUp() override {
    const auto fields = Fields();
    TIndexDefinition name_ci = IndexOn("NameCI", {1}, fields, false);
    name_ci.KeyCaseInsensitive = true;
    TIndexDefinition qty_down = IndexOn("QtyDown", {2}, fields, false);
    qty_down.KeyDescending = true;
    qty_down.KeyDescendingFields[0] = 1;
    TTableSettings definition = CursorTableDefinition(
        fields, {MakeAutoPrimaryIndexDefinition(), IndexOn("Name", {1}, fields, false), name_ci,
                 qty_down, IndexOn("Small", {3}, fields, false), IndexOn("Big", {4}, fields, false),
                 IndexOn("Price", {5}, fields, false), IndexOn("Day", {6, 2}, fields, false),
                 IndexOn("Flag", {7}, fields, false), IndexOn("Amount", {11}, fields, false),
                 IndexOn("At", {12}, fields, false), IndexOn("Stamp", {13}, fields, false),
                 IndexOn("Units", {14}, fields, false)});
    definition.IndexPageSize = 1024;
    TIndexDefinition text;
    text.IndexName = kTextIndexName;
    text.KeySize = kTextIndexKeySize;
    text.KeyCompressionType = kcBoth;
    text.NoKeyStatistics = true;
    text.KeyFieldCount = 2;
    text.KeyFields[0] = 9;
    text.KeyFields[1] = 10;
    definition.IndexDefinitions.resize(kIndexSlotCount);
    definition.IndexDefinitions[kTextIndexPos] = text;
    CreateTable("things", definition);
  }

  // A random record; about one value in seven is NULL.
  std::vector<uint8_t> RandomRecord(TDataCursor& c, std::mt19937& rng) {
    std::vector<uint8_t> r = NewRecord(c);
    auto null = [&] { return rng() % 7 == 0; };
    uint8_t v[8] = {};
    if (!null()) PutText(c, r.data(), 1, kTexts[rng() % 8]);
    if (!null()) PutInt(c, r.data(), 2, static_cast<int32_t>(rng() % 9) - 3);
    if (!null()) {
      PutLE16(v, static_cast<uint16_t>(static_cast<int16_t>(rng() % 6) - 2));
      c.PutField(3, r.data(), v, false, false);
    }
    if (!null()) {
      PutLE64(v, static_cast<uint64_t>((static_cast<int64_t>(rng() % 5) - 2) << 40));
      c.PutField(4, r.data(), v, false, false);
    }
    if (!null()) {
      const double price = static_cast<double>(static_cast<int>(rng() % 6) - 2) * 0.5;
      std::memcpy(v, &price, 8);
      c.PutField(5, r.data(), v, false, false);
    }
    if (!null()) {
      PutLE32(v, static_cast<uint32_t>(kDay2020 + 1 + static_cast<int32_t>(rng() % 9)));
      c.PutField(6, r.data(), v, false, false);
    }
    if (!null()) {
      PutLE16(v, static_cast<uint16_t>(rng() % 2));
      c.PutField(7, r.data(), v, false, false);
    }
    if (!null()) PutText(c, r.data(), 8, kTexts[rng() % 8]);
    if (!null()) {
      uint8_t bcd[kBCDRecordSize] = {};
      CurrencyToBCD(c.GetFieldDefinition(11)->DataDecimals, bcd,
                    (static_cast<int64_t>(rng() % 6) - 2) * 5000);
      c.PutField(11, r.data(), bcd, false, false);
    }
    if (!null()) {
      PutLE32(v, static_cast<uint32_t>((10 + rng() % 5) * 3600000));
      c.PutField(12, r.data(), v, false, false);
    }
    if (!null()) {
      const double stamp = static_cast<double>(kDay2020 + 1 + static_cast<int32_t>(rng() % 3)) *
                               86400000.0 + static_cast<double>((10 + rng() % 3) * 3600000);
      std::memcpy(v, &stamp, 8);
      c.PutField(13, r.data(), v, false, false);
    }
    if (!null()) {
      PutLE16(v, static_cast<uint16_t>(rng() % 5 * 1000));
      c.PutField(14, r.data(), v, false, false);
    }
    std::string words;
    for (size_t n = rng() % 4; n > 0; --n) words += std::string(kWords[rng() % 8]) + " ";
    if (!words.empty()) PutText(c, r.data(), 9, words);
    return r;
  }

  // Count random records posted through c; answers their slots.
  std::vector<int32_t> PostRandomRecords(TDataCursor& c, std::mt19937& rng, int Count) {
    std::vector<int32_t> slots;
    for (int n = 0; n < Count; ++n) slots.push_back(Post(c, RandomRecord(c, rng)));
    return slots;
  }

  // The writer on record slot, an edit begun (physical order).
  std::vector<uint8_t> EditSlot(TDataCursor& c, int32_t slot) {
    std::vector<uint8_t> image = NewRecord(c);
    c.SelectIndexPosition(kPhysicalOrder);
    c.RefreshRangeAndFilters();
    TCursorInternals::SetToPhysicalPosition(c, slot);
    EXPECT_EQ(c.PhysicalRecordNumber(), slot);
    c.RefreshCurrentRecord(kDirectionNone);
    EXPECT_EQ(c.GetCurrentRecord(image.data(), /*LockIt=*/false), 0);
    EXPECT_EQ(c.GetCurrentRecord(image.data(), /*LockIt=*/true), 0);
    return image;
  }
  void Modify(TDataCursor& c, int32_t slot, std::vector<uint8_t> image) {
    std::vector<uint8_t> edited = EditSlot(c, slot);
    std::memcpy(image.data(), edited.data(), kRecordHeaderSize);
    c.ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
  }
  void Delete(TDataCursor& c, int32_t slot) {
    std::vector<uint8_t> image = EditSlot(c, slot);
    c.CancelRecord();
    c.DeleteRecord(image.data(), /*RefreshFilter=*/true);
  }

  static std::set<int32_t> Bits(const TRecordsBitmap& b) {
    std::set<int32_t> out;
    for (uint32_t n = 0; b.GetNextBitsSet(n, 1);) out.insert(static_cast<int32_t>(n));
    return out;
  }
  // The view's records, built first when its activation only counted them.
  static std::set<int32_t> ViewBits(TDataCursor& c) {
    c.SettleUnderReadAccess();
    return Bits(c.FilterBitmap());
  }
  // The records the evaluator keeps, record by record.
  std::set<int32_t> Expected(TDataCursor& c, TFilter& f) {
    std::set<int32_t> out;
    for (int32_t slot = 1; slot <= c.PhysicalRecordsUsed(); ++slot) {
      const std::vector<uint8_t> image = ReadSlot(c, slot);
      if (TDataCursor::GetRecordStatus(image.data()) == rsDeleted) continue;
      if (f.EvaluateRecord(slot, image.data())) out.insert(slot);
    }
    return out;
  }
  // The records navigation visits, first to last.
  static std::set<int32_t> Visited(TDataCursor& c) {
    std::set<int32_t> out;
    c.SetToBegin();
    while (c.RecordCount() > 0 && c.GetNextRecord(nullptr) == 0)
      out.insert(c.PhysicalRecordNumber());
    return out;
  }
  // Activates Text on c from Start (0 the beginning, 1 the end, 2 record
  // From) and looks at the view by Step: 0 right away, 1 after dropping the
  // filter unlooked at, 2 after three posts (made from Seed) through the
  // cursor. Counts in pending each view left to be built at first need.
  std::vector<int32_t> ActivateAndLook(TDataCursor& c, const std::string& Text, int Start,
                                       int32_t From, int Step, uint32_t Seed, int& pending);
  // Two-sided ranges and random conditions in one index order: each read
  // alike counted from keys and built at once, and as the evaluator reads it.
  void CheckTwoSidedRanges(TDataCursor& c, std::mt19937& rng, uint8_t order, int& pending);
};

// ---- a small generator of conditions ----

std::string Literal(std::mt19937& rng, int column) {
  switch (column) {
    case 1:
    case 8:
      return std::string("'") + kTexts[rng() % 8] + "'";
    case 2:
      return std::to_string(static_cast<int>(rng() % 9) - 3);
    case 3:
      return std::to_string(static_cast<int>(rng() % 6) - 2);
    case 4:
      return std::to_string((static_cast<int64_t>(rng() % 5) - 2) << 40);
    case 5:
      return std::to_string(static_cast<double>(static_cast<int>(rng() % 6) - 2) * 0.5);
    case 6:
      return "'2020-01-0" + std::to_string(1 + rng() % 9) + "'";
    case 11:
      return std::to_string(static_cast<double>(static_cast<int>(rng() % 6) - 2) * 0.5);
    case 12:
      return "'" + std::to_string(10 + rng() % 5) + ":00'";
    case 13:
      return "'2020-01-0" + std::to_string(1 + rng() % 3) + " " + std::to_string(10 + rng() % 3) +
             ":00'";
    case 14:
      return std::to_string(rng() % 5 * 1000);
    default:
      return rng() % 2 ? "TRUE" : "FALSE";
  }
}

const char* const kColumns[] = {"",     "Name", "Qty", "Small",  "Big",   "Price", "Day", "Flag",
                                "Note", "",     "",    "Amount", "At", "Stamp", "Units"};
// Columns 9 and 10 (the full-text fields) are searched by TEXTSEARCH only.
const int kCompared[] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14};

// A date, time or timestamp literal is read as such only on the right of
// its column.
bool IsTemporal(int column) { return column == 6 || column == 12 || column == 13; }
const char* const kOperators[] = {"=", "<>", "<", "<=", ">", ">="};

// A Boolean column is ordered only through BETWEEN: the comparison operators
// accept it for equality alone.
const char* Operator(std::mt19937& rng, int column) {
  return kOperators[rng() % (column == 7 ? 2 : 6)];
}

std::string Leaf(std::mt19937& rng) {
  const int column = kCompared[rng() % std::size(kCompared)];
  const std::string c = kColumns[column];
  switch (rng() % 12) {
    case 0:
      return c + (rng() % 2 ? " IS NULL" : " IS NOT NULL");
    case 1:
      return c + (rng() % 2 ? " NOT IN (" : " IN (") + Literal(rng, column) + ", " +
             Literal(rng, column) + ")";
    case 2:
      return c + (rng() % 2 ? " NOT BETWEEN " : " BETWEEN ") + Literal(rng, column) + " AND " +
             Literal(rng, column);
    case 3:
      return std::string("Name ") + (rng() % 2 ? "=" : "<>") + " '" + "ab"[rng() % 2] + "*'";
    case 4:
      return std::string("UPPER(Name) ") + (rng() % 2 ? "=" : "<>") + " UPPER(" +
             Literal(rng, 1) + ")";
    case 5:
      return std::string("TEXTSEARCH('") + kWords[rng() % 8] + (rng() % 2 ? " gre*" : "") +
             "' IN Words)";
    case 6:
      if (IsTemporal(column)) return c + " <> " + Literal(rng, column);
      return Literal(rng, column) + " " + Operator(rng, column) + " " + c;
    case 7:
      return rng() % 2 ? "1 = 1" : "1 = 0";
    case 8:
      return std::string("Name LIKE '") + "ab"[rng() % 2] + "%'";
    case 9:
      return rng() % 2 ? "Flag" : "NOT Flag";
    default:
      return c + " " + Operator(rng, column) + " " + Literal(rng, column);
  }
}

std::string Condition(std::mt19937& rng, int depth) {
  if (depth == 0 || rng() % 3 == 0) return Leaf(rng);
  switch (rng() % 4) {
    case 0:
      return "NOT (" + Condition(rng, depth - 1) + ")";
    case 1:
      return "(" + Condition(rng, depth - 1) + ") OR (" + Condition(rng, depth - 1) + ")";
    default:
      return "(" + Condition(rng, depth - 1) + ") AND (" + Condition(rng, depth - 1) + ")";
  }
}

TEST_F(FilterTest, IndexAnswersEqualTheEvaluatorBeforeAndAfterAnotherCursorsPosts) {
  TDataCursor* reader = NewCursor("things");
  TDataCursor* writer = NewCursor("things");
  std::mt19937 rng(20261212);
  std::vector<int32_t> slots = PostRandomRecords(*writer, rng, 300);
  for (int n = 0; n < 40; ++n) {
    const size_t at = rng() % slots.size();
    Delete(*writer, slots[at]);
    slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::vector<std::string> conditions;
  for (int n = 0; n < 150; ++n) conditions.push_back(Condition(rng, 2));
  int served = 0;
  for (int round = 0; round < 2; ++round) {
    reader->Refresh();
    for (size_t n = 0; n < conditions.size(); ++n) {
      const std::string& text = conditions[n];
      SCOPED_TRACE(text);
      TFilter* f = nullptr;
      try {
        reader->AddFilter(0, text.c_str(), nullptr, nullptr, {.CalculateCosts = n % 2 == 0}, f);
      } catch (const EKORMELEngineError& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      if (f->OptimizeLevel != olNone) ++served;
      reader->ActivateFilter(f);
      const std::set<int32_t> expected = Expected(*reader, *f);
      // The count first: a view of one index range answers it from its
      // keys, before any bitmap is built.
      EXPECT_EQ(reader->RecordCount(), static_cast<int32_t>(expected.size()));
      EXPECT_EQ(ViewBits(*reader), expected);
      if (n % 10 == 0) {
        EXPECT_EQ(Visited(*reader), expected);
      }
      reader->DropFilter(f);
    }
    // Another cursor appends, modifies and deletes records; the reader
    // sees them on its next read access.
    for (int n = 0; n < 60; ++n) {
      const size_t at = rng() % slots.size();
      switch (rng() % 3) {
        case 0:
          Delete(*writer, slots[at]);
          slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        case 1:
          Modify(*writer, slots[at], RandomRecord(*writer, rng));
          break;
        default:
          slots.push_back(Post(*writer, RandomRecord(*writer, rng)));
      }
    }
  }
  EXPECT_GT(served, 150);
}

// IN and NOT IN lists of every length up to nine, on indexed columns and
// on one no index serves, keep the records the evaluator keeps.
TEST_F(FilterTest, InListsOfEveryLengthAgreeWithTheEvaluator) {
  TDataCursor* c = NewCursor("things");
  std::mt19937 rng(31);
  PostRandomRecords(*c, rng, 150);
  int served = 0;
  for (const int column : {1, 2, 5, 8}) {
    for (size_t length = 1; length <= 9; ++length) {
      for (const char* op : {" IN (", " NOT IN ("}) {
        std::string text = std::string(kColumns[column]) + op;
        for (size_t n = 0; n < length; ++n) text += (n > 0 ? ", " : "") + Literal(rng, column);
        text += ")";
        SCOPED_TRACE(text);
        TFilter* f = nullptr;
        c->AddFilter(0, text.c_str(), nullptr, nullptr, {.CalculateCosts = true}, f);
        if (f->OptimizeLevel != olNone) ++served;
        c->ActivateFilter(f);
        const std::set<int32_t> expected = Expected(*c, *f);
        EXPECT_EQ(ViewBits(*c), expected);
        EXPECT_EQ(Visited(*c), expected);
        c->DropFilter(f);
      }
    }
  }
  EXPECT_GE(served, 27);  // the IN lists of the three indexed columns at least
}

// Booleans order FALSE before TRUE through the index and the evaluator
// alike; a NULL Flag is kept by <>, NOT IN and NOT BETWEEN, as the
// evaluator keeps it. Each condition also inside an OR, which the index
// answers as the union of its operands' ranges.
TEST_F(FilterTest, BooleanComparisonsAgreeThroughIndexAndEvaluator) {
  TDataCursor* c = NewCursor("things");
  std::map<char, int32_t> slot;  // F(alse), T(rue), N(ull) -> record slot
  for (const char flag : {'F', 'T', 'N'}) {
    std::vector<uint8_t> r = NewRecord(*c);
    PutInt(*c, r.data(), 2, 1);
    uint8_t v[2] = {};
    PutLE16(v, flag == 'T' ? 1 : 0);
    if (flag != 'N') c->PutField(7, r.data(), v, false, false);
    slot[flag] = Post(*c, std::move(r));
  }
  struct TCase {
    const char* Condition;
    const char* Kept;  // flags of the records kept
  };
  const TCase cases[] = {
      {"Flag NOT BETWEEN TRUE AND TRUE", "FN"},
      {"Flag BETWEEN TRUE AND TRUE", "T"},
      {"Flag NOT BETWEEN FALSE AND FALSE", "TN"},
      {"Flag BETWEEN FALSE AND TRUE", "FT"},
      {"Flag NOT BETWEEN FALSE AND TRUE", "N"},
      {"Flag BETWEEN TRUE AND FALSE", ""},
      {"Flag NOT BETWEEN TRUE AND FALSE", "FTN"},
      {"Flag = TRUE", "T"},
      {"Flag = FALSE", "F"},
      {"Flag <> TRUE", "FN"},
      {"Flag <> FALSE", "TN"},
      {"Flag NOT IN (TRUE)", "FN"},
  };
  auto check = [&](const std::string& text, const char* kept) {
    SCOPED_TRACE(text);
    std::set<int32_t> want;
    for (const char* k = kept; *k != 0; ++k) want.insert(slot[*k]);
    TFilter* f = nullptr;
    c->AddFilter(0, text.c_str(), nullptr, nullptr, {.CalculateCosts = true}, f);
    EXPECT_NE(f->OptimizeLevel, olNone);  // the bitmap comes from the index
    c->ActivateFilter(f);
    EXPECT_EQ(Expected(*c, *f), want);  // the evaluator, record by record
    EXPECT_EQ(ViewBits(*c), want);
    EXPECT_EQ(Visited(*c), want);
    c->DropFilter(f);
  };
  for (const TCase& k : cases) {
    check(k.Condition, k.Kept);
    check(std::string("(") + k.Condition + ") OR (Qty = 7)", k.Kept);
  }
  // Ordering comparisons of a Boolean are refused before either path runs.
  for (const char* text : {"Flag < TRUE", "Flag > FALSE", "0 < Flag", "TRUE > Flag"}) {
    TFilter* f = nullptr;
    EXPECT_THROW(c->AddFilter(0, text, nullptr, nullptr, {.CalculateCosts = true}, f),
                 EKORMELEngineError)
        << text;
  }
}

// A small view moves and is found again through its sorted key list: the
// same records, in the same order and with the same flags, as through the
// index. The threshold decides which way a view goes.
TEST_F(FilterTest, SmallViewsMoveThroughTheirKeyListAsThroughTheIndex) {
  TDataCursor* c = NewCursor("things");
  std::mt19937 rng(11);
  for (int n = 0; n < 120; ++n) Post(*c, RandomRecord(*c, rng));
  TDataEngine& engine = *GetDataEngine();
  const uint8_t threshold = engine.FilterIndexThreshhold;
  auto walk = [&](uint8_t Threshold, const std::string& Text, int32_t From) {
    engine.FilterIndexThreshhold = Threshold;
    c->SetToRecordNumber(From);
    TFilter* f = nullptr;
    c->AddFilter(0, Text.c_str(), nullptr, nullptr, {.CalculateCosts = true}, f);
    c->ActivateFilter(f);  // repositions on the view's record nearest From
    std::vector<int32_t> seen = {c->PhysicalRecordNumber(), c->IsBOF(), c->IsEOF()};
    EXPECT_EQ(TCursorInternals::FilterKeys(*c).empty(), Threshold == 0 || c->RecordCount() == 0);
    c->SetToBegin();
    while (c->GetNextRecord(nullptr) == 0) seen.push_back(c->PhysicalRecordNumber());
    c->SetToEnd();
    while (c->GetPriorRecord(nullptr) == 0) seen.push_back(c->PhysicalRecordNumber());
    c->DropFilter(f);
    return seen;
  };
  for (int n = 0; n < 40; ++n) {
    const std::string text = Condition(rng, 1);
    const int32_t from = 1 + static_cast<int32_t>(rng() % 120);
    EXPECT_EQ(walk(100, text, from), walk(0, text, from)) << text << " from " << from;
  }
  engine.FilterIndexThreshhold = threshold;
}

// The cursor's count, ends and position, then its next move and where
// that lands.
std::vector<int32_t> ViewState(TDataCursor& c) {
  std::vector<int32_t> seen = {c.RecordCount(), c.IsBOF(), c.IsEOF(), c.PhysicalRecordNumber()};
  seen.push_back(c.GetNextRecord(nullptr));
  seen.push_back(c.PhysicalRecordNumber());
  return seen;
}

std::vector<int32_t> FilterTest::ActivateAndLook(TDataCursor& c, const std::string& Text,
                                                 int Start, int32_t From, int Step, uint32_t Seed,
                                                 int& pending) {
  if (Start == 0) c.SetToBegin();
  if (Start == 1) c.SetToEnd();
  if (Start == 2) c.SetToRecordNumber(From);
  TFilter* f = nullptr;
  c.AddFilter(0, Text.c_str(), nullptr, nullptr, {.CalculateCosts = true}, f);
  c.ActivateFilter(f);
  if (TCursorInternals::FilterViewPending(c)) ++pending;
  std::vector<int32_t> seen = {c.RecordCount()};
  if (Step == 0) {
    for (int32_t v : ViewState(c)) seen.push_back(v);
    c.DropFilter(f);
  } else if (Step == 1) {
    c.DropFilter(f);
    for (int32_t v : ViewState(c)) seen.push_back(v);
  } else {
    std::mt19937 posts(Seed);
    for (int n = 0; n < 3; ++n) Post(c, RandomRecord(c, posts));
    seen.push_back(c.RecordCount());
    const std::set<int32_t> visited = Visited(c);
    EXPECT_EQ(visited, Expected(c, *f));
    seen.insert(seen.end(), visited.begin(), visited.end());
    c.DropFilter(f);
  }
  return seen;
}

// Two-sided ranges: two conditions on one index under AND, and BETWEEN,
// counted from the keys of their ranges intersected. Bounds inclusive
// and exclusive, empty and reversed ranges, NULL bounds, the descending
// index of Qty, the case-insensitive index of Name, a prefix, a key of
// two columns; two indexes, or a constant on the left, are built at once.
struct TTwoSided {
  const char* Text;
  bool Counted;  // from the keys, before a view that is not empty is built
};
const TTwoSided kTwoSided[] = {
    {"Qty >= -1 AND Qty <= 2", true},
    {"Qty > -1 AND Qty < 2", true},
    {"Qty <= 2 AND Qty > -1", true},
    {"Qty > 2 AND Qty < 2", false},
    {"Qty >= 3 AND Qty <= -2", false},
    {"Qty BETWEEN -2 AND 3", true},
    {"Qty BETWEEN 3 AND -2", false},
    {"Qty BETWEEN NULL AND 2", false},
    {"Qty >= NULL AND Qty <= 2", false},
    {"Qty <= NULL AND Qty >= NULL", true},
    {"Qty = 1 AND Qty >= 1", true},
    {"Qty <> 1 AND Qty < 3", true},
    {"Qty <> 1 AND Qty <> 2", true},
    {"Qty < 1 AND Qty <> 1", true},
    {"Qty <> -1 AND Qty > -1", true},
    {"Name >= 'B' AND Name < 'bb'", true},
    {"Name <= 'b' AND Name <> 'ab'", true},
    {"Name BETWEEN NULL AND 'ab'", true},
    {"Name > 'ab' AND Name < 'b'", true},
    {"Name = 'a*' AND Name <= 'abc'", true},
    {"Name <> 'a*' AND Name <= 'b'", false},
    {"UPPER(Name) >= UPPER('ab') AND UPPER(Name) <= UPPER('b')", true},
    {"UPPER(Name) BETWEEN UPPER('a') AND UPPER('B')", true},
    {"UPPER(Name) = UPPER('ab') AND Name <= 'b'", false},
    {"Day >= '2020-01-03' AND Day < '2020-01-06'", true},
    {"Price > -0.5 AND Price <= 1.0", true},
    {"Amount BETWEEN -0.5 AND 1.0", true},
    {"Stamp >= '2020-01-02 10:00' AND Stamp < '2020-01-03 11:00'", true},
    {"Flag BETWEEN FALSE AND TRUE", true},
    {"Small >= 0 AND Qty <= 1", false},
    {"3 >= Qty AND Qty > 0", false},
    {"(Qty >= -1 AND Qty <= 2) AND Small >= 0", false},
    {"Small >= 0 AND (Name > 'ab' AND Name <= 'bb')", false},
    {"NOT (Qty > -1 AND Qty < 2)", false},
    {"(Price >= 0.0 AND Price < 1.0) OR Small = 1", false},
};

void FilterTest::CheckTwoSidedRanges(TDataCursor& c, std::mt19937& rng, uint8_t order,
                                     int& pending) {
  SCOPED_TRACE(order == kPhysicalOrder ? "physical order" : "index order");
  c.SetIndexPosition(order);
  std::vector<TTwoSided> cases(std::begin(kTwoSided), std::end(kTwoSided));
  std::vector<std::string> made;
  const int ordered[] = {1, 2, 3, 4, 5, 6, 11, 12, 13, 14};
  for (int n = 0; n < 40; ++n) {
    const int column = ordered[rng() % std::size(ordered)];
    const std::string name = kColumns[column];
    made.push_back(name + " " + kOperators[2 + rng() % 4] + " " + Literal(rng, column) + " AND " +
                   name + " " + kOperators[rng() % 6] + " " + Literal(rng, column));
  }
  // In physical order, single conditions as well.
  for (int n = 0; order == kPhysicalOrder && n < 30; ++n) made.push_back(Leaf(rng));
  int random_counted = 0;
  for (const std::string& text : made) cases.push_back({text.c_str(), false});
  for (size_t n = 0; n < cases.size(); ++n) {
    const std::string text = cases[n].Text;
    SCOPED_TRACE(text);
    const int start = static_cast<int>(rng() % 3);
    const int32_t from = 1 + static_cast<int32_t>(rng() % 120);
    const int step = static_cast<int>(rng() % 3);
    const uint32_t seed = rng();
    const std::vector<int32_t> counted = ActivateAndLook(c, text, start, from, step, seed, pending);
    if (step != 2) {
      EXPECT_EQ(counted,
                ActivateAndLook(c, "(" + text + ") OR (" + text + ")", start, from, step, seed,
                                pending));
    }
    TFilter* f = nullptr;
    c.SetToBegin();
    c.AddFilter(0, text.c_str(), nullptr, nullptr, {.CalculateCosts = true}, f);
    c.ActivateFilter(f);
    if (n < std::size(kTwoSided)) {
      EXPECT_EQ(TCursorInternals::FilterViewPending(c), cases[n].Counted);
    } else if (TCursorInternals::FilterViewPending(c)) {
      ++random_counted;
    }
    const std::set<int32_t> expected = Expected(c, *f);
    EXPECT_EQ(c.RecordCount(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(Visited(c), expected);
    c.DropFilter(f);
  }
  EXPECT_GE(random_counted, 15);
}

// A condition an index answers with one range is activated from its key
// count, its view built at the first access that needs it; the same
// condition written as an OR of itself is built at once. Both leave the
// cursor, its count and its moves alike: right after the activation, after
// dropping the filter unlooked at, and after a post through the cursor.
TEST_F(FilterTest, ViewsCountedFromKeysActAsViewsBuiltAtOnce) {
  TDataCursor* c = NewCursor("things");
  std::mt19937 rng(29);
  for (int n = 0; n < 150; ++n) Post(*c, RandomRecord(*c, rng));
  int pending = 0;
  for (int n = 0; n < 60; ++n) {
    const std::string text = Leaf(rng);
    const int start = static_cast<int>(rng() % 3);
    const int32_t from = 1 + static_cast<int32_t>(rng() % 120);
    const int step = static_cast<int>(rng() % 3);
    const uint32_t seed = rng();
    // The posts of the counted run are made again by the built one, so
    // each run sees its own table: compare the view before and after.
    const std::vector<int32_t> counted =
        ActivateAndLook(*c, text, start, from, step, seed, pending);
    const std::vector<int32_t> built = ActivateAndLook(*c, "(" + text + ") OR (" + text + ")",
                                                       start, from, step == 2 ? 0 : step, seed,
                                                       pending);
    if (step != 2) {
      EXPECT_EQ(counted, built) << text << " start " << start << " from " << from;
    }
  }
  EXPECT_GE(pending, 15);
  for (const uint8_t order : {uint8_t{0}, kPhysicalOrder})
    CheckTwoSidedRanges(*c, rng, order, pending);
  c->SetIndexPosition(0);
  // A refused handle leaves a pending view pending, and it is built later.
  c->SetToBegin();
  TFilter* f = nullptr;
  c->AddFilter(0, "Qty >= -1000", nullptr, nullptr, {.CalculateCosts = true}, f);
  c->ActivateFilter(f);
  EXPECT_TRUE(TCursorInternals::FilterViewPending(*c));
  TFilter stranger(c);
  EXPECT_THROW(c->DropFilter(&stranger), EKORMELEngineError);
  EXPECT_EQ(Visited(*c), Expected(*c, *f));
  c->DropFilter(f);
  // A filter evaluated once, inactive while a record changes and then
  // activated from its count, builds its view anew (with the bitmap pool
  // full of the bitmaps of dropped filters).
  std::vector<TFilter*> others(9);
  for (TFilter*& o : others) {
    c->AddFilter(0, "Qty >= -1000", nullptr, nullptr, {.CalculateCosts = true}, o);
    c->ActivateFilter(o);
  }
  c->AddFilter(0, "Qty = 77", nullptr, nullptr, {.CalculateCosts = true}, f);
  c->ActivateFilter(f);
  for (TFilter* o : others) c->DropFilter(o);
  c->DeactivateFilter(f);
  std::vector<uint8_t> image = NewRecord(*c);
  PutInt(*c, image.data(), 2, 77);
  Modify(*c, 3, image);
  c->SelectIndexPosition(0);
  c->RefreshRangeAndFilters();
  c->SetToBegin();
  c->ActivateFilter(f);
  EXPECT_TRUE(TCursorInternals::FilterViewPending(*c));
  EXPECT_EQ(c->RecordCount(), 1);
  EXPECT_EQ(Visited(*c), std::set<int32_t>{3});
  c->DropFilter(f);
}

// Another cursor set onto a cursor on a crack of a view counted from keys
// finds the record it would find were the view built at once: the end of
// the view on the crack's side, not a record the view leaves out.
TEST_F(FilterTest, ACursorSetOntoACountedViewFindsTheBuiltViewsRecord) {
  TDataCursor* c = NewCursor("things");
  // Qty 4 in slots 3, 7, 11, ..., 35; the first and last slots are 0 and 1.
  for (int n = 0; n < 37; ++n) {
    std::vector<uint8_t> r = NewRecord(*c);
    PutInt(*c, r.data(), 2, n % 4 == 2 ? 4 : n % 2);
    Post(*c, std::move(r));
  }
  TDataCursor* other = NewCursor("things");  // by record ID
  for (bool at_end : {false, true}) {
    std::vector<int32_t> found;
    for (const char* text : {"Qty = 4", "(Qty = 4) OR (Qty = 4)"}) {
      SCOPED_TRACE(text);
      if (at_end)
        c->SetToEnd();
      else
        c->SetToBegin();
      TFilter* f = nullptr;
      c->AddFilter(0, text, nullptr, nullptr, {.CalculateCosts = true}, f);
      c->ActivateFilter(f);
      EXPECT_EQ(TCursorInternals::FilterViewPending(*c), std::strchr(text, '(') == nullptr);
      other->SetToDataCursor(c);
      found.push_back(other->PhysicalRecordNumber());
      c->DropFilter(f);
    }
    EXPECT_EQ(found, (std::vector<int32_t>{at_end ? 35 : 3, at_end ? 35 : 3}));
  }
}

TEST_F(FilterTest, ActiveFiltersAndTheRangeCombineIntoTheView) {
  TDataCursor* c = NewCursor("things");
  std::mt19937 rng(7);
  for (int n = 0; n < 200; ++n) Post(*c, RandomRecord(*c, rng));
  TFilter* a = nullptr;
  TFilter* b = nullptr;
  c->AddFilter(0, "Qty >= 0", nullptr, nullptr, {.CalculateCosts = true}, a);
  c->AddFilter(0, "Note <> 'zz'", nullptr, nullptr, {.UseExisting = true, .CalculateCosts = true},
               b);
  c->ActivateFilter(nullptr);
  std::set<int32_t> both;
  const std::set<int32_t> in_a = Expected(*c, *a);
  for (int32_t slot : Expected(*c, *b)) {
    if (in_a.count(slot)) both.insert(slot);
  }
  EXPECT_EQ(ViewBits(*c), both);
  EXPECT_EQ(Visited(*c), both);
  c->DeactivateFilter(a);
  EXPECT_EQ(ViewBits(*c), Expected(*c, *b));
  // A filter added but never activated leaves the view alone.
  TFilter* idle = nullptr;
  c->AddFilter(0, "Qty = 1000", nullptr, nullptr, {.CalculateCosts = true}, idle);
  EXPECT_EQ(ViewBits(*c), Expected(*c, *b));
  EXPECT_EQ(c->FilterOptimizeLevel(), olPartial);
}

TEST_F(FilterTest, PhysicalOrderWithoutFiltersShowsEveryLiveRecord) {
  TDataCursor* c = NewCursor("things");
  std::mt19937 rng(3);
  std::vector<int32_t> slots;
  for (int n = 0; n < 50; ++n) slots.push_back(Post(*c, RandomRecord(*c, rng)));
  for (int n = 0; n < 50; n += 4) Delete(*c, slots[static_cast<size_t>(n)]);
  c->SelectIndexPosition(kPhysicalOrder);
  TFilter* f = nullptr;
  c->AddFilter(0, "Qty > 0", nullptr, nullptr, {.CalculateCosts = true}, f);
  c->ActivateFilter(f);
  c->DropFilter(nullptr);
  EXPECT_TRUE(c->FiltersInEffect());
  EXPECT_EQ(c->RecordCount(), c->TotalRecordCount());
  std::set<int32_t> live;
  for (int n = 0; n < 50; ++n)
    if (n % 4 != 0) live.insert(slots[static_cast<size_t>(n)]);
  EXPECT_EQ(ViewBits(*c), live);
}

// A cursor on a crack stays on the crack of the view as it is now, in
// physical order as in index order: once the filter goes, or another
// cursor appends, the move past the end finds nothing and the move back
// finds the new view's end record.
TEST_F(FilterTest, CracksStayAtTheEndsOfTheViewAsItChanges) {
  TDataCursor* c = NewCursor("things");
  TDataCursor* writer = NewCursor("things");
  std::vector<int32_t> slots;
  for (int32_t qty = 1; qty <= 10; ++qty) {
    std::vector<uint8_t> r = NewRecord(*c);
    PutInt(*c, r.data(), 2, qty);
    slots.push_back(Post(*c, std::move(r)));
  }
  struct TCase {
    const char* Filter;  // nullptr: another cursor appends instead
    bool AtEnd;          // after the last record, else before the first
  };
  const TCase cases[] = {{"Qty < 5", true},  {"Qty >= 5", false}, {"Qty BETWEEN 3 AND 6", true},
                         {"Qty BETWEEN 3 AND 6", false}, {"Qty > 2 AND Qty < 8", true},
                         {nullptr, true}};
  for (const uint8_t order : {uint8_t{0}, kPhysicalOrder}) {
    c->SetIndexPosition(order);
    for (const TCase& k : cases) {
      SCOPED_TRACE(std::string(k.Filter != nullptr ? k.Filter : "append") +
                   (k.AtEnd ? " at the end" : " at the beginning") +
                   (order == kPhysicalOrder ? " in physical order" : ""));
      TFilter* f = nullptr;
      if (k.Filter != nullptr) {
        c->AddFilter(0, k.Filter, nullptr, nullptr, {.CalculateCosts = true}, f);
        c->ActivateFilter(f);
      }
      if (k.AtEnd)
        c->SetToEnd();
      else
        c->SetToBegin();
      if (f != nullptr) {
        c->DropFilter(f);
      } else {
        std::vector<uint8_t> r = NewRecord(*writer);
        PutInt(*writer, r.data(), 2, 11);
        slots.push_back(Post(*writer, std::move(r)));
        c->Refresh();
      }
      EXPECT_EQ(k.AtEnd ? c->GetNextRecord(nullptr) : c->GetPriorRecord(nullptr),
                k.AtEnd ? KORMEL_EOF : KORMEL_BOF);
      EXPECT_EQ(k.AtEnd ? c->GetPriorRecord(nullptr) : c->GetNextRecord(nullptr), 0);
      EXPECT_EQ(c->PhysicalRecordNumber(), k.AtEnd ? slots.back() : slots.front());
    }
  }
}

// A filter activated for a caller that reads the view next leaves the
// cursor before the view's first record, wherever it stood: on a record of
// the new view, on one outside it, or on either crack.
TEST_F(FilterTest, AFilterBuiltForReadingLeavesTheCursorBeforeItsFirstRecord) {
  TDataCursor* c = NewCursor("things");
  std::vector<int32_t> slots;
  for (int32_t qty = 1; qty <= 10; ++qty) {
    std::vector<uint8_t> r = NewRecord(*c);
    PutInt(*c, r.data(), 2, qty);
    slots.push_back(Post(*c, std::move(r)));
  }
  struct TCase {
    const char* Filter;
    int32_t First;  // the Qty of the view's first record; 0: none
  };
  const TCase cases[] = {{"Qty BETWEEN 3 AND 6", 3}, {"Qty > 8", 9}, {"Qty = 10", 10},
                         {"Qty > 20", 0}};
  enum TStart { sOnFifth, sAfterEnd, sBeforeBegin, sOnLast };
  for (const uint8_t order : {uint8_t{0}, kPhysicalOrder}) {
    c->SetIndexPosition(order);
    for (const TCase& k : cases) {
      for (const TStart start : {sOnFifth, sAfterEnd, sBeforeBegin, sOnLast}) {
        SCOPED_TRACE(std::string(k.Filter) + " from start " + std::to_string(start) +
                     (order == kPhysicalOrder ? " in physical order" : ""));
        switch (start) {
          case sOnFifth:
            c->SetToBegin();
            for (int n = 0; n < 5; ++n) ASSERT_EQ(c->GetNextRecord(nullptr), 0);
            break;
          case sAfterEnd:
            c->SetToEnd();
            break;
          case sBeforeBegin:
            c->SetToBegin();
            break;
          case sOnLast:
            c->SetToEnd();
            ASSERT_EQ(c->GetPriorRecord(nullptr), 0);
            break;
        }
        TFilter* f = nullptr;
        c->AddFilter(0, k.Filter, nullptr, nullptr, {.CalculateCosts = true}, f);
        c->ActivateFilterBuilt(f);
        EXPECT_EQ(c->GetPriorRecord(nullptr), KORMEL_BOF);
        if (k.First == 0) {
          EXPECT_EQ(c->GetNextRecord(nullptr), KORMEL_EOF);
        } else {
          EXPECT_EQ(c->GetNextRecord(nullptr), 0);
          EXPECT_EQ(c->PhysicalRecordNumber(), slots[static_cast<size_t>(k.First - 1)]);
        }
        c->DropFilter(f);
      }
    }
  }
}

// Dropping every filter of a physical order leaves the view of every
// record to its first read, with deleted slots as without: the count is
// there at once, the position is kept (a record, or a crack), and what the
// cursor then reads, walks or finds by bookmark is the view built at once.
TEST_F(FilterTest, DroppingEveryFilterOfAPhysicalOrderKeepsCountAndPosition) {
  TDataCursor* c = NewCursor("things");
  std::mt19937 rng(5);
  std::set<int32_t> all;
  for (int n = 0; n < 40; ++n) all.insert(Post(*c, RandomRecord(*c, rng)));
  for (const bool deletes : {false, true}) {
    SCOPED_TRACE(deletes ? "deleted slots" : "no deleted slot");
    if (deletes) {
      // The first, the last and a run between, so that neither end nor the
      // record after the kept one is where the slots alone would put it.
      for (const int32_t slot : {1, 4, 5, 6, 40}) {
        Delete(*c, slot);
        all.erase(slot);
      }
    }
    c->SelectIndexPosition(kPhysicalOrder);
    enum { kOnRecord, kBeforeFirst, kAfterLast };
    for (const int where : {kOnRecord, kBeforeFirst, kAfterLast}) {
      SCOPED_TRACE(where);
      TFilter* f = nullptr;
      c->AddFilter(0, "Qty > 0 AND Name <> 'zz'", nullptr, nullptr, {.CalculateCosts = true}, f);
      c->ActivateFilter(f);
      int32_t kept = 0;
      if (where == kOnRecord) {
        c->SetToBegin();
        c->GetNextRecord(nullptr);
        c->GetNextRecord(nullptr);
        kept = c->PhysicalRecordNumber();
      } else if (where == kBeforeFirst) {
        c->SetToBegin();
      } else {
        c->SetToEnd();
      }
      std::vector<uint8_t> bookmark(c->BookmarkSize());
      c->GetBookmark(bookmark.data());
      c->DropFilter(nullptr);
      EXPECT_TRUE(TCursorInternals::FilterViewPending(*c));
      EXPECT_EQ(c->RecordCount(), static_cast<int32_t>(all.size()));
      std::vector<uint8_t> record(static_cast<size_t>(c->RecordSize()));
      if (where == kOnRecord) {
        EXPECT_EQ(c->PhysicalRecordNumber(), kept);
        ASSERT_EQ(c->GetNextRecord(record.data()), 0);
        EXPECT_EQ(TDataCursor::GetRecordNo(record.data()), *all.upper_bound(kept));
      } else {
        const bool next = where == kBeforeFirst;
        ASSERT_EQ(next ? c->GetNextRecord(record.data()) : c->GetPriorRecord(record.data()), 0);
        EXPECT_EQ(TDataCursor::GetRecordNo(record.data()), next ? *all.begin() : *all.rbegin());
      }
      if (where == kOnRecord) {
        c->DropFilter(nullptr);
        EXPECT_TRUE(c->SetToBookmark(bookmark.data(), false, /*SuppressChangeDetection=*/true));
        EXPECT_EQ(c->PhysicalRecordNumber(), kept);
      }
      EXPECT_EQ(ViewBits(*c), all);
      EXPECT_EQ(Visited(*c), all);
    }
  }
}

// Dropping every filter for a new positioning leaves the cursor before the
// first record of the whole view, whatever it stood on, in physical and in
// index order, with deleted slots: the next record is the view's first,
// the count and the walk are every live record.
TEST_F(FilterTest, DroppingEveryFilterBeforeFirstStandsBeforeTheWholeView) {
  TDataCursor* c = NewCursor("things");
  std::mt19937 rng(9);
  std::set<int32_t> all;
  for (int n = 0; n < 40; ++n) all.insert(Post(*c, RandomRecord(*c, rng)));
  for (const int32_t slot : {1, 5, 6, 40}) {
    Delete(*c, slot);
    all.erase(slot);
  }
  enum { kOnRecord, kBeforeFirst, kAfterLast };
  for (const uint8_t order : {kPhysicalOrder, uint8_t{0}, uint8_t{1}}) {
    c->SelectIndexPosition(order);
    c->SetToBegin();
    ASSERT_EQ(c->GetNextRecord(nullptr), 0);
    const int32_t first = c->PhysicalRecordNumber();
    for (const int where : {kOnRecord, kBeforeFirst, kAfterLast}) {
      SCOPED_TRACE("order " + std::to_string(order) + " from " + std::to_string(where));
      TFilter* f = nullptr;
      c->AddFilter(0, "Qty > 0 AND Name <> 'zz'", nullptr, nullptr, {.CalculateCosts = true}, f);
      c->ActivateFilter(f);
      if (where == kOnRecord) {
        c->SetToBegin();
        c->GetNextRecord(nullptr);
        c->GetNextRecord(nullptr);
      } else if (where == kBeforeFirst) {
        c->SetToBegin();
      } else {
        c->SetToEnd();
      }
      c->DropFiltersBeforeFirst();
      EXPECT_TRUE(c->Filters().empty());
      EXPECT_EQ(c->RecordCount(), static_cast<int32_t>(all.size()));
      EXPECT_EQ(c->GetPriorRecord(nullptr), KORMEL_BOF);
      ASSERT_EQ(c->GetNextRecord(nullptr), 0);
      EXPECT_EQ(c->PhysicalRecordNumber(), first);
      EXPECT_EQ(Visited(*c), all);
    }
  }
}

TEST_F(FilterTest, BadFiltersAndStaleHandlesAreRefused) {
  TDataCursor* c = NewCursor("things");
  auto code = [&](auto action) {
    try {
      action();
    } catch (const EKORMELEngineError& e) {
      return e.ErrorCode;
    }
    return uint16_t{0};
  };
  TFilter* f = nullptr;
  EXPECT_EQ(code([&] { c->AddFilter(0, "Qty + 1", nullptr, nullptr, {}, f); }),
            KORMEL_INVALIDFILTER);
  EXPECT_EQ(code([&] { c->AddFilter(0, "Qty = ", nullptr, nullptr, {}, f); }),
            KORMEL_INVALIDFILTER);
  EXPECT_EQ(code([&] { c->AddFilter(0, "Nope = 1", nullptr, nullptr, {}, f); }),
            KORMEL_INVALIDFILTER);
  EXPECT_EQ(code([&] { c->AddFilter(0, nullptr, nullptr, nullptr, {}, f); }), KORMEL_INVALIDFILTER);
  EXPECT_TRUE(c->Filters().empty());
  for (size_t n = 0; n < kMaxCursorFilters; ++n)
    c->AddFilter(0, "Qty = 1", nullptr, nullptr, {}, f);
  EXPECT_EQ(code([&] { c->AddFilter(0, "Qty = 1", nullptr, nullptr, {}, f); }),
            KORMEL_INTERNALLIMIT);
  TFilter* stale = c->Filters().back().get();
  c->DropFilter(stale);
  EXPECT_EQ(code([&] { c->ActivateFilter(stale); }), KORMEL_NOSUCHFILTER);
  EXPECT_EQ(code([&] { c->DropFilter(stale); }), KORMEL_NOSUCHFILTER);
  EXPECT_EQ(code([&] { c->ResetFilter(stale, nullptr, 0, nullptr, 0); }), KORMEL_NOSUCHFILTER);
  EXPECT_EQ(c->Filters().size(), kMaxCursorFilters - 1);
}

TEST_F(FilterTest, FilterKeyListFindsEntriesAndInsertionPoints) {
  TDataCursor* c = NewCursor("things");
  c->SelectIndexPosition(3);  // Qty descending: keys compare in that order
  auto key = [&](int32_t qty) {
    std::vector<uint8_t> r = NewRecord(*c);
    PutInt(*c, r.data(), 2, qty);
    auto entry = std::make_unique<TFilterKey>();
    c->GetKeyValues(r.data(), entry->Key.data());
    return entry;
  };
  // Case: the list's quantities (in key order) and the answers for 0 .. 6.
  struct Case {
    std::vector<int32_t> list;
    std::vector<std::pair<bool, int32_t>> answers;
  };
  const Case cases[] = {
      {{}, {{false, 0}, {false, 0}, {false, 0}, {false, 0}, {false, 0}, {false, 0}, {false, 0}}},
      {{3}, {{false, 1}, {false, 1}, {false, 1}, {true, 0}, {false, 0}, {false, 0}, {false, 0}}},
      {{5, 1}, {{false, 2}, {true, 1}, {false, 1}, {false, 1}, {false, 1}, {true, 0}, {false, 0}}},
      {{6, 4, 2}, {{false, 3}, {false, 3}, {true, 2}, {false, 2}, {true, 1}, {false, 1}, {true, 0}}},
  };
  for (const Case& t : cases) {
    c->ClearFilterKeys();
    for (int32_t q : t.list) testing::TFilterSetAccess::Keys(*c).push_back(key(q));
    for (int32_t q = 0; q <= 6; ++q) {
      int32_t position = -1;
      const auto probe = key(q);
      EXPECT_EQ(c->FindFilterKey(probe->Key.data(), position), t.answers[q].first) << q;
      EXPECT_EQ(position, t.answers[q].second) << q;
    }
  }
  c->ClearFilterKeys();
}

// ---- full-text words ----

TEST_F(FilterTest, PostsKeepTheWordKeysOfTheirRecords) {
  TDataCursor* c = NewCursor("things");
  // The test's own list: record ID -> text, words taken by hand below.
  std::map<int32_t, std::string> texts;
  std::map<int32_t, int32_t> ids;  // slot -> record ID
  auto expected = [&] {
    std::multiset<std::string> out;
    for (const auto& [id, text] : texts) {
      std::set<std::string> words;
      std::string word;
      for (char ch : text + " ") {
        if (ch != ' ') {
          word += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        } else if (!word.empty()) {
          if (word != "THE" && word != "AND") words.insert(word.substr(0, 61));
          word.clear();
        }
      }
      for (const std::string& w : words) out.insert(w + "/" + std::to_string(id));
    }
    return out;
  };
  auto record = [&](const std::string& text) {
    std::vector<uint8_t> image = NewRecord(*c);
    if (!text.empty()) PutText(*c, image.data(), 9, text);
    return image;
  };
  const std::string long_word(70, 'x');
  const std::vector<std::string> inserted = {"red Red RED", "the sky and the sea", "",
                                             "green blue", long_word + " blue"};
  for (const std::string& text : inserted) {
    const int32_t slot = Post(*c, record(text));
    ids[slot] = TDataCursor::GetRecordID(ReadSlot(*c, slot).data());
    if (!text.empty()) texts[ids[slot]] = text;
  }
  EXPECT_EQ(WordKeys(*c), expected());
  // One word changed: one key out, one in; the others stay.
  auto slot_of = [&](const std::string& text) {
    for (const auto& [slot, id] : ids)
      if (texts.count(id) && texts[id] == text) return slot;
    return 0;
  };
  int32_t slot = slot_of("green blue");
  Modify(*c, slot, record("green grey"));
  texts[ids[slot]] = "green grey";
  EXPECT_EQ(WordKeys(*c), expected());
  // A modify that gives the record another ID takes its words out under
  // the old ID.
  slot = slot_of("red Red RED");
  c->SetSuppressRecordIDs(true);
  std::vector<uint8_t> image = record("red sky");
  std::vector<uint8_t> edited = EditSlot(*c, slot);
  std::memcpy(image.data(), edited.data(), kRecordHeaderSize);
  TDataCursor::PutRecordID(9999, image.data());
  c->ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
  c->SetSuppressRecordIDs(false);
  texts.erase(ids[slot]);
  ids[slot] = 9999;
  texts[9999] = "red sky";
  EXPECT_EQ(WordKeys(*c), expected());
  slot = slot_of("the sky and the sea");
  Delete(*c, slot);
  texts.erase(ids[slot]);
  EXPECT_EQ(WordKeys(*c), expected());
  // The index answers TEXTSEARCH as the evaluator does.
  TFilter* f = nullptr;
  c->AddFilter(0, ("TEXTSEARCH('" + std::string(61, 'x') + " blue' IN Words)").c_str(), nullptr,
               nullptr, {.CalculateCosts = true}, f);
  EXPECT_EQ(f->OptimizeLevel, olFull);
  c->ActivateFilter(f);
  EXPECT_EQ(ViewBits(*c), Expected(*c, *f));
  EXPECT_EQ(c->RecordCount(), 1);
}

// A Memo's words follow its BLOB through an append, a modify of the BLOB, a
// modify that leaves the BLOB alone and a delete; the index answers a
// TEXTSEARCH on the Memo as the evaluator reads the BLOB.
TEST_F(FilterTest, MemoWordsFollowTheirBlobThroughPosts) {
  constexpr uint16_t kMemo = 10;
  TDataCursor* c = NewCursor("things");
  auto write_memo = [&](std::vector<uint8_t>& image, const std::string& text) {
    int32_t size = 0;
    c->OpenBlob(kMemo, image.data(), kBlobOpenForWriting, {}, size);
    c->TruncateBlob(kMemo, image.data(), 0, false);
    c->PutBlob(kMemo, image.data(), 0, reinterpret_cast<const uint8_t*>(text.data()),
               static_cast<int32_t>(text.size()), false);
  };
  std::vector<uint8_t> image = NewRecord(*c);
  PutText(*c, image.data(), 1, "ab");
  write_memo(image, "Alpha beta the alpha");
  const int32_t slot = Post(*c, image);
  c->FreeBlob(kMemo, image.data(), {});
  const std::string id = std::to_string(TDataCursor::GetRecordID(ReadSlot(*c, slot).data()));
  Post(*c, NewRecord(*c));  // a record without a Memo
  using Words = std::multiset<std::string>;
  EXPECT_EQ(WordKeys(*c), (Words{"ALPHA/" + id, "BETA/" + id}));

  std::vector<uint8_t> edited = EditSlot(*c, slot);
  write_memo(edited, "alpha gamma");
  c->ModifyRecord(edited.data(), {.UnlockIt = true, .RefreshFilter = true});
  c->FreeBlob(kMemo, edited.data(), {});
  EXPECT_EQ(WordKeys(*c), (Words{"ALPHA/" + id, "GAMMA/" + id}));

  edited = EditSlot(*c, slot);
  PutText(*c, edited.data(), 1, "zz");
  c->ModifyRecord(edited.data(), {.UnlockIt = true, .RefreshFilter = true});
  EXPECT_EQ(WordKeys(*c), (Words{"ALPHA/" + id, "GAMMA/" + id}));

  for (const char* search : {"gamma", "beta", "alp*"}) {
    SCOPED_TRACE(search);
    TFilter* f = nullptr;
    c->AddFilter(0, (std::string("TEXTSEARCH('") + search + "' IN Memo)").c_str(), nullptr, nullptr,
                 {.CalculateCosts = true}, f);
    EXPECT_EQ(f->OptimizeLevel, olFull);
    c->ActivateFilter(f);
    const std::set<int32_t> expected = Expected(*c, *f);
    EXPECT_EQ(ViewBits(*c), expected);
    EXPECT_EQ(expected.size(), std::string(search) == "beta" ? 0u : 1u);
    c->DropFilter(f);
  }

  Delete(*c, slot);
  EXPECT_EQ(WordKeys(*c), Words{});
}

// Bytes and VarBytes columns order byte by byte, as their indexes do: the
// ordering comparisons and BETWEEN answer the same through the index, by
// the evaluator record by record, and as listed here.
TEST_F(FilterTest, BytesColumnsOrderByteByByteAsTheirIndexes) {
  const std::vector<TFieldDefinition> fields = {MakeField(1, "Raw", dtBytes, 3),
                                                MakeField(2, "Var", dtVarBytes, 3)};
  CreateTable("raw", CursorTableDefinition(fields, {MakeAutoPrimaryIndexDefinition(),
                                                    IndexOn("Raw", {1}, fields, false),
                                                    IndexOn("Var", {2}, fields, false)}));
  TDataCursor* c = NewCursor("raw");
  // "ff" stands for the single byte 0xFF, above every letter.
  const char* const values[] = {"ab", "abc", "b", "ff", "a", nullptr};
  std::map<std::string, int32_t> slot;
  for (const char* v : values) {
    std::vector<uint8_t> r = NewRecord(*c);
    if (v != nullptr) {
      uint8_t bytes[3] = {};
      const std::string text = std::string(v) == "ff" ? std::string(1, '\xff') : v;
      std::memcpy(bytes, text.data(), std::min<size_t>(text.size(), 3));
      c->PutField(1, r.data(), bytes, false, false);
      c->PutField(2, r.data(), bytes, false, false);
    }
    slot[v != nullptr ? v : "NULL"] = Post(*c, std::move(r));
  }
  struct TCase {
    const char* Condition;
    std::vector<const char*> Kept;
  };
  const TCase cases[] = {
      {"< CAST('ab' AS BYTES(3))", {"a"}},
      {"<= CAST('ab' AS BYTES(3))", {"a", "ab"}},
      {"> CAST('ab' AS BYTES(3))", {"abc", "b", "ff"}},
      {">= CAST('b' AS BYTES(3))", {"b", "ff"}},
      {"= CAST('abc' AS BYTES(3))", {"abc"}},
      {"BETWEEN CAST('ab' AS BYTES(3)) AND CAST('b' AS BYTES(3))", {"ab", "abc", "b"}},
      {"NOT BETWEEN CAST('ab' AS BYTES(3)) AND CAST('b' AS BYTES(3))", {"a", "ff", "NULL"}},
  };
  // Each column against constants of its own type and of the other one.
  const std::pair<const char*, const char*> pairs[] = {
      {"Raw ", "AS BYTES"}, {"Var ", "AS VARBYTES"}, {"Var ", "AS BYTES"}, {"Raw ", "AS VARBYTES"}};
  for (const auto& [column, cast] : pairs) {
    for (const TCase& k : cases) {
      std::string text = column + std::string(k.Condition);
      for (size_t at = 0; (at = text.find("AS BYTES", at)) != std::string::npos;
           at += std::strlen(cast))
        text.replace(at, 8, cast);
      SCOPED_TRACE(text);
      std::set<int32_t> want;
      for (const char* v : k.Kept) want.insert(slot[v]);
      TFilter* f = nullptr;
      c->AddFilter(0, text.c_str(), nullptr, nullptr, {.CalculateCosts = true}, f);
      EXPECT_NE(f->OptimizeLevel, olNone);  // answered from the index
      c->ActivateFilter(f);
      EXPECT_EQ(Expected(*c, *f), want);  // the evaluator, record by record
      EXPECT_EQ(ViewBits(*c), want);
      c->DropFilter(f);
    }
  }
}

// An equality on each of the first two fields of the key (Day, Qty), in
// either order, walks the keys holding both values: its count and records
// are the evaluator's, alone or under another AND, counted from the keys
// or built at once, before and after another cursor's posts. A NULL, a
// comparison other than equality or a second field no key follows is
// answered by reading the first field's records, with the same records.
TEST_F(FilterTest, EqualitiesOnAKeysFirstTwoFieldsAnswerFromItsKeys) {
  TDataCursor* reader = NewCursor("things");
  TDataCursor* writer = NewCursor("things");
  std::mt19937 rng(31);
  std::vector<int32_t> slots = PostRandomRecords(*writer, rng, 250);
  struct TPairCase {
    std::string Text;
    bool FromKeys;  // the root's keys are one range of the (Day, Qty) key
  };
  std::vector<TPairCase> cases;
  for (int day = 0; day <= 10; day += 2) {
    for (int qty = -4; qty <= 6; qty += 2) {
      const std::string d = "Day = '2020-01-" + std::string(day < 10 ? "0" : "") +
                            std::to_string(day == 0 ? 1 : day) + "'";
      const std::string q = "Qty = " + std::to_string(qty);
      cases.push_back({d + " AND " + q, true});
      cases.push_back({q + " AND " + d, true});
    }
  }
  const TPairCase fixed[] = {
      {"Day = '2020-01-03' AND Qty = NULL", false},
      {"Day = NULL AND Qty = 1", false},
      {"Day = '2020-01-03' AND Qty = 1.0", true},  // prepared as the column's type
      {"Day = '2020-01-03' AND Price = 0.5", false},
      {"Day = '2020-01-03' AND Qty >= 1", false},
      {"Day = '2020-01-03' AND Small = 1", false},
      {"Qty = 1 AND Small = 1", false},
      {"(Day = '2020-01-03' AND Qty = 1) AND Small >= 0", false},
      {"Small >= 0 AND (Qty = 0 AND Day = '2020-01-05')", false},
      {"(Day = '2020-01-03' AND Qty = 1) OR (Qty = 2 AND Day = '2020-01-04')", false},
      {"NOT (Day = '2020-01-07' AND Qty = -1)", false},
  };
  cases.insert(cases.end(), std::begin(fixed), std::end(fixed));
  for (int round = 0; round < 2; ++round) {
    reader->Refresh();
    for (const TPairCase& pair : cases) {
      SCOPED_TRACE(pair.Text);
      for (const bool built : {false, true}) {
        TFilter* f = nullptr;
        reader->SetToBegin();
        reader->AddFilter(0, pair.Text.c_str(), nullptr, nullptr, {.CalculateCosts = true}, f);
        {
          TIndexPositionKeeper keep(*reader);
          TConditionRanges ranges;
          EXPECT_EQ(TCursorInternals::KeyRangesOfConditionPair(*reader, f->FilterTokens, ranges),
                    pair.FromKeys);
        }
        if (built)
          reader->ActivateFilterBuilt(f);
        else
          reader->ActivateFilter(f);
        const std::set<int32_t> expected = Expected(*reader, *f);
        if (built || !pair.FromKeys || expected.empty())
          EXPECT_FALSE(TCursorInternals::FilterViewPending(*reader));
        else
          EXPECT_TRUE(TCursorInternals::FilterViewPending(*reader));
        EXPECT_EQ(reader->RecordCount(), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(Visited(*reader), expected);
        reader->DropFilter(f);
      }
    }
    // Rows leave and join the pairs through another cursor.
    for (int n = 0; n < 80; ++n) {
      const size_t at = rng() % slots.size();
      if (rng() % 2 == 0) {
        Delete(*writer, slots[at]);
        slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(at));
      } else {
        Modify(*writer, slots[at], RandomRecord(*writer, rng));
      }
    }
  }
}

// The same on keys of more fields: a descending first and third field, a
// case-insensitive key whose first field is a text (served for UPPER on
// both sides only) and a case-sensitive one (served for the plain text).
TEST_F(FilterTest, EqualityPairsOnDescendingAndTextKeysAnswerAsTheEvaluator) {
  const auto fields = Fields();
  TIndexDefinition down = IndexOn("QtySmallBig", {2, 3, 4}, fields, false);
  down.KeyDescendingFields[0] = 1;
  down.KeyDescendingFields[2] = 1;
  TIndexDefinition name_ci = IndexOn("NameQty", {1, 2}, fields, false);
  name_ci.KeyCaseInsensitive = true;
  TTableSettings definition = CursorTableDefinition(
      fields, {MakeAutoPrimaryIndexDefinition(), down, name_ci,
               IndexOn("NoteQty", {8, 2}, fields, false)});
  definition.IndexPageSize = 1024;
  CreateTable("pairs", definition);
  TDataCursor* c = NewCursor("pairs");
  std::mt19937 rng(41);
  PostRandomRecords(*c, rng, 300);
  struct TPairCase {
    std::string Text;
    bool FromKeys;
  };
  std::vector<TPairCase> cases;
  for (int qty = -3; qty <= 5; qty += 2) {
    const std::string q = "Qty = " + std::to_string(qty);
    for (int small = -2; small <= 3; small += 1) {
      const std::string m = "Small = " + std::to_string(small);
      cases.push_back({q + " AND " + m, true});
      cases.push_back({m + " AND " + q, true});
    }
    for (const char* text : kTexts) {
      const std::string t = std::string("'") + text + "'";
      cases.push_back({"UPPER(Name) = UPPER(" + t + ") AND " + q, true});
      cases.push_back({q + " AND Note = " + t, true});
      cases.push_back({"Name = " + t + " AND " + q, false});
    }
  }
  cases.push_back({"Qty = 1 AND Big = 0", false});
  cases.push_back({"Small = 1 AND Big = 0", false});
  for (const TPairCase& pair : cases) {
    SCOPED_TRACE(pair.Text);
    TFilter* f = nullptr;
    c->AddFilter(0, pair.Text.c_str(), nullptr, nullptr, {.CalculateCosts = true}, f);
    {
      TIndexPositionKeeper keep(*c);
      TConditionRanges ranges;
      EXPECT_EQ(TCursorInternals::KeyRangesOfConditionPair(*c, f->FilterTokens, ranges),
                pair.FromKeys);
    }
    c->ActivateFilter(f);
    const std::set<int32_t> expected = Expected(*c, *f);
    EXPECT_EQ(c->RecordCount(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(Visited(*c), expected);
    c->DropFilter(f);
  }
}

// Without costs the grading and the order of a condition are the costs'
// whenever CostsCanDecide says the costs cannot change them: every node's
// level and place agree. A key of 1.4 times a record or more, two indexed
// sides, or an AND below the root leave the costs to decide.
TEST_F(FilterTest, ConditionsCostsCannotDecideGradeAlikeWithoutThem) {
  TTableSettings wide = CursorTableDefinition(
      {MakeField(1, "Text", dtString, 100), MakeField(2, "Flag", dtBoolean, 0)},
      {MakeAutoPrimaryIndexDefinition(),
       IndexOn("Text", {1}, {MakeField(1, "Text", dtString, 100)}, false)});
  CreateTable("wide", wide);
  TDataCursor* things = NewCursor("things");
  TDataCursor* w = NewCursor("wide");
  std::mt19937 rng(37);
  for (int n = 0; n < 120; ++n) Post(*things, RandomRecord(*things, rng));
  for (int n = 0; n < 20; ++n) {
    std::vector<uint8_t> image = NewRecord(*w);
    PutText(*w, image.data(), 1, kTexts[n % 8]);
    Post(*w, image);
  }
  struct TCostCase {
    TDataCursor* Cursor;
    const char* Text;
    bool Decide;
  };
  const TCostCase cases[] = {
      {things, "Qty = 1", false},
      {things, "Qty = 1 OR Note = 'ab'", false},
      {things, "NOT (Note = 'b')", false},
      {things, "Qty = 1 AND Note = 'ab'", false},
      {things, "Note = 'ab' AND Qty = 1", false},
      {things, "Note = 'ab' AND Day BETWEEN '2020-01-02' AND '2020-01-05'", false},
      {things, "Qty = 1 AND Day = '2020-01-03'", true},
      {things, "Note = 'ab' AND Qty <> 1", false},
      {things, "Note = 'ab' AND Name = 'a*'", false},
      {things, "Note = 'ab' AND Note = 'b'", true},
      {things, "(Qty = 1 AND Note = 'ab') AND Flag", true},
      {things, "NOT (Qty = 1 AND Note = 'ab')", true},
      {things, "Qty = 1 AND 1 = 1", true},
      {w, "Text = 'ab' AND Flag", true},
      {w, "Text = 'ab' OR Flag", false},
  };
  // Each node's kind, level and place, left to right.
  std::function<void(const TExpToken*, std::string&)> shape = [&](const TExpToken* n,
                                                                   std::string& out) {
    if (n == nullptr) return;
    out += "(" + std::to_string(n->TokenType) + "," + std::to_string(n->TokenOperator) + "," +
           std::to_string(n->FieldNumber) + "," + std::to_string(n->OptimizeLevel);
    shape(n->LeftExpToken.get(), out);
    shape(n->RightExpToken.get(), out);
    for (const TExpToken* a : n->Arguments()) shape(a, out);
    out += ")";
  };
  for (const TCostCase& t : cases) {
    SCOPED_TRACE(t.Text);
    TFilter* with = nullptr;
    TFilter* without = nullptr;
    t.Cursor->AddFilter(0, t.Text, nullptr, nullptr, {.CalculateCosts = true}, with);
    t.Cursor->AddFilter(0, t.Text, nullptr, nullptr, {}, without);
    std::string a;
    std::string b;
    shape(with->FilterTokens, a);
    shape(without->FilterTokens, b);
    EXPECT_EQ(t.Cursor->CostsCanDecide(without->FilterTokens), t.Decide);
    if (!t.Decide) {
      EXPECT_EQ(a, b);
      EXPECT_EQ(with->OptimizeLevel, without->OptimizeLevel);
      EXPECT_EQ(with->Rewritten, without->Rewritten);
    }
    // A tree graded once without costs: its operands' levels answer for
    // the costs, and a filter of it is graded as one added without costs.
    TFilter* plain = nullptr;
    t.Cursor->AddFilter(0, nullptr, CopyExpression(without->FilterTokens), nullptr,
                        {.FreeTokens = true}, plain);
    TExpToken* tree = CopyExpression(without->FilterTokens);
    const TOptimizeLevel level = t.Cursor->GetExpressionOptimizeLevel(tree, false);
    EXPECT_EQ(t.Cursor->GradedCostsCanDecide(tree), t.Decide);
    TFilter* graded = nullptr;
    t.Cursor->AddGradedFilter(tree, level, graded);
    std::string p;
    std::string g;
    shape(plain->FilterTokens, p);
    shape(graded->FilterTokens, g);
    EXPECT_EQ(g, p);
    EXPECT_EQ(graded->OptimizeLevel, plain->OptimizeLevel);
    EXPECT_EQ(graded->Rewritten, plain->Rewritten);
    for (TFilter* f : {with, without, plain, graded}) t.Cursor->DropFilter(f);
  }
}

TEST_F(FilterTest, TextSearchAndTextOccursOfAValue) {
  TDataCursor* c = NewCursor("things");
  struct Case {
    const char* value;
    const char* search;
    bool found;
    int32_t occurs;
  };
  const Case cases[] = {
      {"Red red RED", "red", true, 3},
      {"red green", "the and", true, 0},
      {"greenish green blue", "GRE*", true, 2},
      {"greenish green blue", "gre* yellow", false, 2},
      {"green blue", "blue green", true, 2},
      {"", "red", false, 0},
      {"red", "", true, 0},
  };
  for (const Case& t : cases) {
    EXPECT_EQ(c->TextSearch(9, "Words", t.search, t.value), t.found) << t.value << " / " << t.search;
    EXPECT_EQ(c->TextOccurs(9, "Words", t.search, t.value), t.occurs) << t.value << " / " << t.search;
  }
}

// The ranges a condition is turned into keep their storage for the next
// condition of the cursor; a lease taken while another is out has storage
// of its own, and a long list is not kept.
TEST(RangesPoolTest, LeasesReuseStorageWithoutSharingIt) {
  TRangesPool pool;
  {
    TRangesPool::TLease first(pool);
    first->Include.emplace_back();
    first->Exclude.emplace_back();
  }
  {
    TRangesPool::TLease again(pool);
    EXPECT_TRUE(again->Include.empty());
    EXPECT_TRUE(again->Exclude.empty());
    EXPECT_GE(again->Include.capacity(), 1u);
    TRangesPool::TLease nested(pool);
    EXPECT_EQ(nested->Include.capacity(), 0u);
    nested->Include.resize(3);
    nested->Include[0].Low[0] = 7;
    again->Include.emplace_back().Low[0] = 9;
    EXPECT_EQ(nested->Include[0].Low[0], 7);
  }
  {
    TRangesPool::TLease larger(pool);
    // The lease that held more (3 ranges) was kept over the one range.
    EXPECT_GE(larger->Include.capacity(), 3u);
    larger->Include.resize(64);
  }
  TRangesPool::TLease after(pool);
  EXPECT_LT(after->Include.capacity(), 64u);
}

}  // namespace
}  // namespace kormel
