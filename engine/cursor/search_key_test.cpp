// Searches by key build their keys over the index's own bytes only: the
// room past them must never change an answer. A fixed-seed run of Find,
// ExactFind, CompareFind, SetRange and Locate calls, with keys growing and
// shrinking from call to call, partial keys, soft seek, descending fields,
// a case-insensitive index and compound keys, answers the same whether the
// room is cleared to zeros before each key (the reference), filled with a
// byte no key is made of, or left as the last key left it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/search_key.h"
#include "engine/cursor/testing/cursor_fixture.h"
#include "engine/lib/cleanup_guard.h"

namespace kormel {
namespace {

using testing::CursorTableDefinition;
using testing::IndexOn;
using testing::MakeField;

constexpr uint16_t kName = 1;
constexpr uint16_t kQty = 2;
constexpr uint16_t kCity = 3;
constexpr uint16_t kId = 4;
constexpr int kRows = 60;
constexpr int kCallsPerIndex = 160;

// Texts of every length up to the field's, sharing prefixes, and NULL ("").
const char* const kNames[] = {"",      "a",      "ab",          "abc",        "pear",
                              "pearl", "peach",  "pearmain",    "zz",         "q",
                              "Pear",  "PEARL",  "abcdefghijk", "abcdefghij", "m"};
const char* const kCities[] = {"", "Oslo", "oslo", "OSLO", "Rome", "ro", "Lima", "lImA", "Riga", "r"};

class SearchKeyTest : public testing::CursorFixture {
 protected:
  void SetUp() override {
    std::vector<TFieldDefinition> fields = {
        MakeField(kName, "Name", dtString, 12), MakeField(kQty, "Qty", dtInteger, 0),
        MakeField(kCity, "City", dtString, 8), MakeField(kId, "Id", dtInteger, 0)};
    // Name ascending, Qty descending, with the record ID after them.
    TIndexDefinition by_name_qty = IndexOn("ByNameQty", {kName, kQty}, fields, false);
    by_name_qty.KeyDescendingFields[1] = 1;
    TIndexDefinition by_city = IndexOn("ByCity", {kCity}, fields, false);
    by_city.KeyCaseInsensitive = true;
    TIndexDefinition by_id = IndexOn("ById", {kId}, fields, true);
    // Unique over both, so that a field count of one is a partial key.
    TIndexDefinition by_city_id = IndexOn("ByCityIdDown", {kCity, kId}, fields, true);
    by_city_id.KeyDescendingFields[0] = 1;
    by_city_id.KeyCaseInsensitive = true;
    CreateTable("items",
                CursorTableDefinition(fields, {MakeAutoPrimaryIndexDefinition(), by_name_qty,
                                               by_city, by_id, by_city_id}));
    cursor = NewCursor("items");
    std::mt19937 random(20261215);
    for (int i = 0; i < kRows; ++i) Post(*cursor, Probe(random, i * 3));
  }

  // A record of values drawn from the lists; Id as given.
  std::vector<uint8_t> Probe(std::mt19937& random, int32_t id) {
    std::vector<uint8_t> image = NewRecord(*cursor);
    const std::string name = kNames[random() % std::size(kNames)];
    const std::string city = kCities[random() % std::size(kCities)];
    if (!name.empty()) PutText(*cursor, image.data(), kName, name);
    PutInt(*cursor, image.data(), kQty, static_cast<int32_t>(random() % 5));
    if (!city.empty()) PutText(*cursor, image.data(), kCity, city);
    PutInt(*cursor, image.data(), kId, id);
    return image;
  }

  // What a call answered and where it left the cursor.
  void Note(std::vector<int64_t>& log, int64_t answer) {
    log.push_back(answer);
    log.push_back(cursor->IsBOF() && cursor->IsEOF() ? -1 : cursor->PhysicalRecordNumber());
    log.push_back(cursor->RecordCount());
  }

  // The fixed-seed run over every index, with the room filled as Fill says.
  std::vector<int64_t> Run(TSearchKey::TFill Fill) {
    TSearchKey::SetFillForTesting(Fill);
    TScopeGuard restore([] { TSearchKey::SetFillForTesting(TSearchKey::TFill::Untouched); });
    std::mt19937 random(7);
    std::vector<int64_t> log;
    std::vector<uint8_t> found(cursor->RecordSize());
    for (const uint8_t index : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}}) {
      cursor->ResetRange();
      cursor->SelectIndexPosition(index);
      cursor->RefreshRangeAndFilters();
      cursor->SetToBegin();
      const int32_t fields = cursor->KeyFieldCount();
      for (int call = 0; call < kCallsPerIndex; ++call) {
        // Ids past the rows' own and between them, for soft seeks.
        const std::vector<uint8_t> probe =
            Probe(random, static_cast<int32_t>(random() % (kRows * 3 + 6)) - 3);
        const int32_t count = static_cast<int32_t>(random() % (fields + 1));
        const uint16_t partial = static_cast<uint16_t>(random() % 3 == 0 ? random() % 5 : 0);
        switch (random() % 6) {
          case 0:
          case 1: {
            const bool as_key = random() % 2 == 0;
            std::vector<uint8_t> key(kMaxKeySize, 0);
            if (as_key) cursor->GetKeyValues(probe.data(), key.data());
            const bool soft = random() % 2 == 0;
            Note(log, cursor->Find(as_key ? key.data() : probe.data(), count, partial,
                                   found.data(), {.KeyProvided = as_key, .SoftSeek = soft}));
            break;
          }
          case 2:
            Note(log, cursor->ExactFind(probe.data(), found.data()));
            cursor->ReadUnlockTable();
            break;
          case 3:
            Note(log, cursor->CompareFind(probe.data(), count));
            cursor->ReadUnlockTable();
            break;
          case 4: {
            std::vector<uint8_t> end = Probe(random, static_cast<int32_t>(random() % (kRows * 3)));
            const bool open_begin = random() % 5 == 0;
            const bool open_end = random() % 5 == 0;
            if (random() % 4 == 0) {
              cursor->ResetRange();
            } else {
              cursor->SetRange(false, open_begin ? nullptr : probe.data(), count,
                               open_end ? nullptr : end.data(),
                               static_cast<int32_t>(random() % (fields + 1)));
            }
            cursor->SetToBegin();
            Note(log, cursor->GetNextRecord(found.data()));
            break;
          }
          default: {
            static const std::vector<std::vector<uint16_t>> kLists = {
                {kName}, {kName, kQty}, {kCity}, {kCity, kId}, {kId}, {kQty, kName}};
            const std::vector<uint16_t>& list = kLists[random() % kLists.size()];
            Note(log, cursor->Locate(static_cast<uint16_t>(list.size()), list.data(),
                                     probe.data(), random() % 2 == 0, partial, found.data()));
            break;
          }
        }
      }
    }
    return log;
  }

  TDataCursor* cursor = nullptr;
};

TEST_F(SearchKeyTest, TheRoomPastAKeyChangesNoAnswer) {
  const std::vector<int64_t> reference = Run(TSearchKey::TFill::Zeros);
  // Some calls of each kind must find something for the run to show anything.
  ASSERT_EQ(reference.size(), size_t{4 * kCallsPerIndex * 3});
  int found = 0;
  for (size_t i = 0; i < reference.size(); i += 3) found += reference[i] == 1;
  EXPECT_GT(found, 4 * kCallsPerIndex / 5);
  for (const auto fill : {TSearchKey::TFill::Poison, TSearchKey::TFill::Untouched}) {
    SCOPED_TRACE(static_cast<int>(fill));
    const std::vector<int64_t> answers = Run(fill);
    ASSERT_EQ(answers.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i)
      ASSERT_EQ(answers[i], reference[i]) << "call " << i / 3 << " figure " << i % 3;
  }
}

}  // namespace
}  // namespace kormel
