// Locating the first record by field values, through an index led by the
// fields or through a filter, against a plain scan of the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fixture.h"

namespace kormel {
namespace {

using testing::CursorTableDefinition;
using testing::IndexOn;
using testing::MakeField;

// Checks Locate against a reference that reads the records one by one. The fixture posts kRows to
// a table with an index on Name and a case-blind one on City; Scan then lists the records in a
// chosen order, and the first one the matching lambda accepts is the record Locate has to land on.
// The cursor must also keep its own index, and its place when nothing is found. Two further tests
// narrow the view with a range and a filter, where a match outside the view does not count.
constexpr uint16_t kName = 1;
constexpr uint16_t kQty = 2;
constexpr uint16_t kCity = 3;
// Index positions, which follow the order of the index list passed to CreateTable in SetUp;
// reordering that list means renumbering these.
constexpr uint8_t kById = 0;
constexpr uint8_t kByName = 1;
constexpr uint8_t kByCityNoCase = 2;

// One record; an empty text is NULL.
struct Row {
  std::string name;
  int32_t qty = 0;
  std::string city;
};

// Repeated names and quantities, cities that differ in case alone and NULLs in both text fields
// make the search order decide which record comes first.
const Row kRows[] = {
    {"pear", 3, "Oslo"},   {"apple", 1, "oslo"},  {"fig", 7, ""},        {"apple", 5, "Rome"},
    {"", 2, "ROME"},       {"plum", 3, "Lima"},   {"apricot", 9, "OSLO"}, {"pear", 4, "lima"},
    {"", 6, ""},           {"peach", 8, "Riga"},
};

class CursorLocateTest : public testing::CursorFixture {
 protected:
  void SetUp() override {
    std::vector<TFieldDefinition> fields = {MakeField(kName, "Name", dtString, 20),
                                            MakeField(kQty, "Qty", dtInteger, 0),
                                            MakeField(kCity, "City", dtString, 12)};
    // City is keyed without regard to case, so this index can serve a search that ignores case but
    // not an exact one. The flag has to be set before the definition goes into the list for
    // CreateTable.
    TIndexDefinition by_city = IndexOn("ByCityNoCase", {kCity}, fields, false);
    by_city.KeyCaseInsensitive = true;
    CreateTable("stock", CursorTableDefinition(fields, {MakeAutoPrimaryIndexDefinition(),
                                                         IndexOn("ByName", {kName}, fields, false),
                                                         by_city}));
    cursor = NewCursor("stock");
    for (const Row& row : kRows) Post(*cursor, Image(row));
  }

  // Builds both the records to post and the values to search for. An empty text is left unset,
  // while Qty is always written, so a Qty of 0 is a value and not NULL. It needs the cursor, so
  // SetUp opens that before the first Post.
  std::vector<uint8_t> Image(const Row& row) {
    std::vector<uint8_t> image = NewRecord(*cursor);
    if (!row.name.empty()) PutText(*cursor, image.data(), kName, row.name);
    PutInt(*cursor, image.data(), kQty, row.qty);
    if (!row.city.empty()) PutText(*cursor, image.data(), kCity, row.city);
    return image;
  }

  // Brings the cursor to a known start: no range, the given order, and the place before the first
  // record.
  void Switch(uint8_t index) {
    TCursorInternals::ClearRange(*cursor);
    cursor->SelectIndexPosition(index);
    cursor->RefreshRangeAndFilters();
    cursor->SetToBegin();
  }

  // The records of the view in an order, as the scan reads them.
  std::vector<std::vector<uint8_t>> Scan(uint8_t index) {
    // A cursor of its own keeps the scan from moving the one under test or from inheriting its
    // range.
    TDataCursor* reader = NewCursor("stock");
    reader->SelectIndexPosition(index);
    reader->RefreshRangeAndFilters();
    reader->SetToBegin();
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> buffer(reader->RecordSize());
    while (reader->GetNextRecord(buffer.data()) == 0) records.push_back(buffer);
    FreeCursor(reader);
    return records;
  }

  TDataCursor* cursor = nullptr;
};

std::string Fold(std::string text, bool no_case) {
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which a plain char may hold.
  if (no_case)
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(CursorLocateTest, FindsTheFirstMatchOfAPlainScan) {
  struct Case {
    std::vector<uint16_t> fields;
    // Filled by position as name, Qty, city, so a search on City alone reads {"", 0, "oslo"};
    // members not listed in fields are ignored.
    Row values;
    bool no_case;
    // Number of leading characters compared in the last field, or 0 to compare it whole.
    uint16_t partial;
    uint8_t search_order;  // the index that serves, else the cursor's own
  };
  // A marker, replaced by the order of the current pass.
  constexpr uint8_t kOwn = 254;
  const Case cases[] = {
      {{kName}, {"pear"}, false, 0, kByName},
      {{kName}, {"ap"}, false, 2, kByName},             // "apple" and "apricot"
      {{kName}, {"ap"}, false, 0, kByName},             // no whole name "ap"
      {{kName}, {"PEAR"}, true, 0, kOwn},               // ByName minds case
      {{kName}, {"PEA"}, true, 3, kOwn},
      {{kName}, {""}, false, 0, kByName},               // NULL matches NULL
      {{kName}, {"kiwi"}, false, 0, kByName},           // no match
      {{kCity}, {"", 0, "oslo"}, true, 0, kByCityNoCase},
      {{kCity}, {"", 0, "RI"}, true, 2, kByCityNoCase},
      {{kCity}, {"", 0, "oslo"}, false, 0, kOwn},       // ByCityNoCase ignores case
      {{kCity}, {"", 0, ""}, true, 0, kByCityNoCase},
      {{kQty}, {"", 3}, false, 0, kOwn},                // no index on Qty
      {{kName, kQty}, {"pear", 4}, false, 0, kOwn},
      {{kName, kCity}, {"", 0, ""}, false, 0, kOwn},    // both NULL
      {{kName, kCity}, {"apple", 0, "r"}, true, 1, kOwn},
      {{kQty, kName}, {"plum", 4}, false, 0, kOwn},     // no match
  };
  for (const uint8_t own : {kById, kByName, kPhysicalOrder}) {
    const auto own_order = Scan(own);
    for (size_t n = 0; n < std::size(cases); ++n) {
      const Case& c = cases[n];
      SCOPED_TRACE(::testing::Message() << "order " << int{own} << " case " << n);
      Switch(own);
      // Moves off the start, so that a failed search that lost the place would show.
      cursor->MoveBy(3);
      const int32_t before = cursor->PhysicalRecordNumber();

      // The order decides the answer: for "PEA" with partial 3, name order meets peach first,
      // while posting order meets pear with Qty 3.
      const uint8_t order = c.search_order == kOwn ? own : c.search_order;
      const auto scanned = order == own ? own_order : Scan(order);
      const auto matches = [&](const std::vector<uint8_t>& record) {
        for (size_t i = 0; i < c.fields.size(); ++i) {
          const uint16_t f = c.fields[i];
          const auto wanted = Image(c.values);
          if (f == kQty) {
            if (IntOf(*cursor, record.data(), f) != IntOf(*cursor, wanted.data(), f)) return false;
            continue;
          }
          std::string have = Fold(TextOf(*cursor, record.data(), f), c.no_case);
          std::string want = Fold(TextOf(*cursor, wanted.data(), f), c.no_case);
          // Earlier fields must match whole. For {"apple", 0, "r"} with partial 1, the name has to
          // be "apple" and the city is cut to "R", which accepts the apple in Rome.
          if (i + 1 == c.fields.size() && c.partial > 0) {
            have = have.substr(0, c.partial);
            want = want.substr(0, c.partial);
          }
          if (have != want) return false;
        }
        return true;
      };
      const auto first = std::find_if(scanned.begin(), scanned.end(), matches);

      const auto values = Image(c.values);
      std::vector<uint8_t> found(cursor->RecordSize());
      const bool located =
          cursor->Locate(static_cast<uint16_t>(c.fields.size()), c.fields.data(), values.data(),
                         c.no_case, c.partial, found.data());
      // Must end the test on a mismatch, since first is dereferenced below and may be the end
      // iterator.
      ASSERT_EQ(located, first != scanned.end());
      EXPECT_EQ(cursor->IndexPos(), own);
      if (!located) {
        EXPECT_EQ(cursor->PhysicalRecordNumber(), before);
        continue;
      }
      const int32_t slot = TDataCursor::GetRecordNo(first->data());
      EXPECT_EQ(TDataCursor::GetRecordNo(found.data()), slot);
      EXPECT_EQ(cursor->PhysicalRecordNumber(), slot);
      // The cursor stands on the record within its own order.
      const auto at = std::find_if(own_order.begin(), own_order.end(), [&](const auto& r) {
        return TDataCursor::GetRecordNo(r.data()) == slot;
      });
      // Reading on shows which order the cursor follows: in posting order the apple with Qty 1 is
      // followed by fig, not by the other apple that sorts beside it by name.
      std::vector<uint8_t> next(cursor->RecordSize());
      if (at + 1 == own_order.end()) {
        EXPECT_NE(cursor->GetNextRecord(next.data()), 0);
      } else {
        ASSERT_EQ(cursor->GetNextRecord(next.data()), 0);
        EXPECT_EQ(TDataCursor::GetRecordNo(next.data()),
                  TDataCursor::GetRecordNo((at + 1)->data()));
      }
    }
  }
}

TEST_F(CursorLocateTest, ARangeOnAnotherIndexIsRespected) {
  Switch(kByName);
  // Names from "p" to "pz": pear, pear, peach, plum.
  Row low{"p"};
  Row high{"pz"};
  // The images are temporaries that live until the call returns.
  cursor->SetRange(false, Image(low).data(), 1, Image(high).data(), 1);
  cursor->SetToBegin();
  cursor->MoveBy(1);
  const int32_t before = cursor->PhysicalRecordNumber();
  const uint16_t city[] = {kCity};
  std::vector<uint8_t> found(cursor->RecordSize());
  // "oslo" without regard to case: apple and apricot lie outside the range.
  ASSERT_TRUE(cursor->Locate(1, city, Image({"", 0, "OSLO"}).data(), true, 0, found.data()));
  EXPECT_EQ(TextOf(*cursor, found.data(), kName), "pear");
  EXPECT_EQ(IntOf(*cursor, found.data(), kQty), 3);
  EXPECT_EQ(cursor->IndexPos(), kByName);
  EXPECT_TRUE(cursor->RangeInEffect());
  // "rome" only outside it.
  cursor->MoveBy(1);
  const int32_t moved = cursor->PhysicalRecordNumber();
  EXPECT_NE(moved, before);
  // The two rows in Rome are an apple and a record without a name, both outside the range, so the
  // search fails although the city index holds them.
  EXPECT_FALSE(cursor->Locate(1, city, Image({"", 0, "rome"}).data(), true, 0, nullptr));
  EXPECT_EQ(cursor->PhysicalRecordNumber(), moved);
  // Still the four names of the range, so the failed search has not widened the view.
  EXPECT_EQ(cursor->RecordCount(), 4);
  // Without a record to compare there is nothing to find; a field the
  // table lacks is refused.
  EXPECT_FALSE(cursor->Locate(1, city, nullptr, true, 0, nullptr));
  EXPECT_EQ(cursor->PhysicalRecordNumber(), moved);
  const uint16_t unknown[] = {9};
  const auto none = Image({});
  // The fields are numbered 1 to 3, so 9 raises an error instead of returning false, and the place
  // is kept here too.
  EXPECT_EQ(testing::CodeOf([&] { cursor->Locate(1, unknown, none.data(), false, 0, nullptr); }),
            KORMEL_INVALIDFIELDNAME);
  EXPECT_EQ(cursor->PhysicalRecordNumber(), moved);
}

// A match the cursor's filter hides is no match, even where the search
// moves on to a visible record that is found again in the cursor's order.
TEST_F(CursorLocateTest, AMatchHiddenByAFilterIsNotFound) {
  Switch(kById);
  TFilter* filter = nullptr;
  // Hides apricot, the one record with Qty 9.
  cursor->AddFilter(0, "Qty <> 9", nullptr, nullptr, {}, filter);
  cursor->ActivateFilter(filter);
  cursor->SetToBegin();
  cursor->MoveBy(2);
  const int32_t before = cursor->PhysicalRecordNumber();
  const uint16_t name[] = {kName};
  EXPECT_FALSE(cursor->Locate(1, name, Image({"apricot"}).data(), false, 0, nullptr));
  EXPECT_EQ(cursor->PhysicalRecordNumber(), before);
  std::vector<uint8_t> found(cursor->RecordSize());
  // The prefix "ap" also fits the two apples, which the filter lets through, so this search
  // succeeds where the one for the whole name "apricot" failed.
  ASSERT_TRUE(cursor->Locate(1, name, Image({"ap"}).data(), false, 2, found.data()));
  EXPECT_EQ(TextOf(*cursor, found.data(), kName), "apple");
  EXPECT_EQ(cursor->IndexPos(), kById);
}

}  // namespace
}  // namespace kormel
