// Switches between indexes: what a switch loads against what a fresh
// cursor loads, after posts, index changes and a new field list, and the
// keys of every index after posts around such changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/core/testing/fault_sweep.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/index_management.h"
#include "engine/cursor/testing/table_check.h"

namespace kormel {
namespace {

// The key description a cursor has loaded, with the key fields named by
// number and by the field definition they resolve to.
struct TLoadedKeys {
  uint8_t Pos = 0;
  std::string IndexName;
  uint16_t KeySize = 0;
  uint8_t KeyFieldCount = 0;
  uint8_t KeyCompressionType = 0;
  bool KeyDescending = false;
  bool KeyUnique = false;
  bool KeyCaseInsensitive = false;
  bool NoKeyStatistics = false;
  std::array<uint16_t, kMaxKeyFields> KeyFields{};
  std::array<bool, kMaxKeyFields> KeyDescendingFields{};
  std::vector<std::string> FieldNames;  // of KeyFieldDefinitions, "" for none
  bool operator==(const TLoadedKeys&) const = default;
};

TLoadedKeys LoadedKeysOf(const TDataCursor& c) {
  TLoadedKeys k;
  k.Pos = c.IndexPos();
  k.IndexName = c.IndexName();
  k.KeySize = c.KeySize();
  k.KeyFieldCount = c.KeyFieldCount();
  k.KeyCompressionType = c.KeyCompressionType();
  k.KeyDescending = c.KeyDescending();
  k.KeyUnique = c.KeyUnique();
  k.KeyCaseInsensitive = c.KeyCaseInsensitive();
  k.NoKeyStatistics = c.NoKeyStatistics();
  k.KeyFields = c.KeyFields();
  k.KeyDescendingFields = c.KeyDescendingFields();
  for (const TFieldDefinition* f : TCursorInternals::KeyFieldDefinitions(c))
    k.FieldNames.push_back(f != nullptr ? f->FieldName : std::string());
  return k;
}

// What a switch to index pos must load: the index's stored definition,
// its key fields resolved in the cursor's own field list (the record ID
// and hash in the table's).
TLoadedKeys DefinedKeysOf(TDataCursor& c, uint8_t pos) {
  const TIndexDefinition& d = c.GetIndexDefinition(pos);
  TLoadedKeys k;
  k.Pos = pos;
  k.IndexName = d.IndexName;
  k.KeySize = d.KeySize;
  k.KeyFieldCount = d.KeyFieldCount;
  k.KeyCompressionType = d.KeyCompressionType;
  k.KeyDescending = d.KeyDescending;
  k.KeyUnique = d.KeyUnique;
  k.KeyCaseInsensitive = d.KeyCaseInsensitive;
  k.NoKeyStatistics = d.NoKeyStatistics;
  k.FieldNames.assign(kMaxKeyFields, std::string());
  for (uint8_t n = 0; n < d.KeyFieldCount; ++n) {
    const uint16_t number = d.KeyFields[n];
    k.KeyFields[n] = number;
    k.KeyDescendingFields[n] = d.KeyDescendingFields[n] != 0;
    k.FieldNames[n] = number == kRecordIDFieldNum || number == kRecordHashFieldNum
                          ? c.GetPhysicalFieldDefinitionByPos(number)->FieldName
                          : c.GetFieldDefinitionByNumber(number)->FieldName;
  }
  return k;
}

class IndexSwitchTest : public testing::TableCheckFixture {
 protected:
  // Name String(20), Qty Integer, Tag String(4); a unique index on Name, a
  // non-unique one on Qty and Tag (descending Tag), small pages.
  static std::vector<TFieldDefinition> SwitchFields() {
    std::vector<TFieldDefinition> fields = OrderFields();
    fields.push_back(testing::MakeField(3, "Tag", dtString, 4));
    return fields;
  }
  void MakeSwitchTable(const std::string& name) {
    const std::vector<TFieldDefinition> fields = SwitchFields();
    TIndexDefinition byQtyTag = testing::IndexOn("ByQtyTag", {2, 3}, fields, false);
    byQtyTag.KeyDescendingFields[1] = 1;
    TTableSettings definition = testing::CursorTableDefinition(
        fields, {TIndexDefinition{}, testing::IndexOn("ByName", {1}, fields, true), byQtyTag});
    definition.IndexPageSize = 1024;
    CreateTable(name, definition);
  }

  // Every index position of the cursor switched to from every other one,
  // twice over, against what its definition gives: the same description,
  // the key fields past the count clear, field definitions of the
  // cursor's own list.
  static void ExpectSwitchesLoadTheDefinitions(TDataCursor& cursor) {
    const uint8_t count = cursor.IndexCount();
    for (int round = 0; round < 2; ++round) {
      for (uint8_t pos = 0; pos <= count; ++pos) {
        SCOPED_TRACE("index " + std::to_string(pos) + ", round " + std::to_string(round));
        for (const uint8_t other : {uint8_t{0}, uint8_t{1}, count, kPhysicalOrder}) {
          cursor.SelectIndexPosition(other);
          cursor.SelectIndexPosition(pos);
          EXPECT_EQ(LoadedKeysOf(cursor), DefinedKeysOf(cursor, pos));
          for (uint8_t n = 0; n < cursor.KeyFieldCount(); ++n) {
            const uint16_t number = cursor.KeyFields()[n];
            if (number == kRecordIDFieldNum || number == kRecordHashFieldNum) continue;
            EXPECT_EQ(TCursorInternals::KeyFieldDefinitions(cursor)[n],
                      cursor.GetFieldDefinitionByNumber(number));
          }
        }
      }
    }
  }

  static void PostTagged(TDataCursor& cursor, const std::string& name, int32_t qty,
                         const std::string& tag) {
    std::vector<uint8_t> image = NewRecord(cursor);
    PutText(cursor, image.data(), 1, name);
    PutInt(cursor, image.data(), 2, qty);
    PutText(cursor, image.data(), 3, tag);
    Post(cursor, std::move(image));
  }
};

// A cursor posts (loading every index's description), then drops an index
// and adds one with other key fields, uniqueness or order in its slot (an
// index changes only under a cursor that has the table to itself): the
// next posts key every index by its new definition, a duplicate of a new
// unique key is refused, and switches load the new descriptions.
TEST_F(IndexSwitchTest, IndexesChangedUnderTheCursorAreKeyedByTheirNewDefinition) {
  const std::vector<TFieldDefinition> fields = SwitchFields();
  const struct {
    const char* Index;             // dropped, then added again in its place
    std::vector<uint16_t> Fields;  // of the index added
    bool Unique;
  } steps[] = {
      {"ByQtyTag", {2}, true}, {"ByName", {3, 1}, false}, {"ByName", {2, 3}, true},
      {"ByQtyTag", {1, 2}, false},
  };
  int k = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(k));
    const std::string table = "changed" + std::to_string(++k);
    MakeSwitchTable(table);
    TDataCursor* cursor = NewCursor(table, nullptr, /*exclusive=*/true);
    for (int n = 0; n < 12; ++n) PostTagged(*cursor, "R" + std::to_string(100 + n), 50 + n, "t");
    ExpectSwitchesLoadTheDefinitions(*cursor);
    DeleteIndex(*cursor, step.Index);
    TIndexDefinition added = testing::IndexOn(step.Index, step.Fields, fields, step.Unique);
    AddSecondaryIndex(*cursor, added, {});
    for (int n = 0; n < 12; ++n) PostTagged(*cursor, "S" + std::to_string(100 + n), 70 + n, "u");
    ExpectSwitchesLoadTheDefinitions(*cursor);
    if (step.Unique) {
      // The first post after the change has this index's key.
      std::vector<uint8_t> image = NewRecord(*cursor);
      PutText(*cursor, image.data(), 1, "Z1");
      PutInt(*cursor, image.data(), 2, 70);
      PutText(*cursor, image.data(), 3, "u");
      EXPECT_ANY_THROW(Post(*cursor, image));
    }
    FreeCursor(cursor);
    // Rows checks every live record's key in every index.
    EXPECT_EQ(Rows(table).size(), 24u);
  }
}

// A cursor given a new field list points its key descriptions into that
// list, not the one it had when it last switched to each index.
TEST_F(IndexSwitchTest, ANewFieldListIsTheOneKeyDescriptionsPointInto) {
  MakeSwitchTable("mapped");
  TDataCursor* cursor = NewCursor("mapped");
  for (int n = 0; n < 8; ++n) PostTagged(*cursor, "R" + std::to_string(100 + n), n, "t");
  ExpectSwitchesLoadTheDefinitions(*cursor);
  for (int round = 0; round < 2; ++round) {
    std::vector<TFieldDefinition> mapped;
    for (uint16_t pos = 1; pos <= 3; ++pos)
      mapped.push_back(*cursor->GetPhysicalFieldDefinitionByPos(pos));
    cursor->SetFieldMapping(mapped);
    ExpectSwitchesLoadTheDefinitions(*cursor);
    PostTagged(*cursor, "M" + std::to_string(round), 40 + round, "m");
  }
  FreeCursor(cursor);
  EXPECT_EQ(Rows("mapped").size(), 10u);
}

// The table is closed here and its indexes changed by another process
// between two cursors of this one: the second keys every index as changed.
TEST_F(IndexSwitchTest, IndexesChangedByAnotherProcessAreKeyedByTheirNewDefinition) {
  MakeSwitchTable("shared");
  ASSERT_EQ(testing::OpenPhysicalFiles(), 0);
  testing::TChildProcess child;
  child.Run([&](testing::TChildProcess& self) {
    if (!self.FromParent('g')) return 3;
    TDataCursor* changer = NewCursor("shared", nullptr, /*exclusive=*/true);
    DeleteIndex(*changer, "ByQtyTag");
    AddSecondaryIndex(*changer, testing::IndexOn("ByTag", {3, 1}, SwitchFields(), true), {});
    FreeCursor(changer);
    return 0;
  });
  TDataSession* first = NewSession();
  TDataDirectory* folder = Folder(first);
  TDataCursor* cursor = NewCursor("shared", first);
  for (int n = 0; n < 10; ++n) PostTagged(*cursor, "R" + std::to_string(100 + n), n, "t");
  ExpectSwitchesLoadTheDefinitions(*cursor);
  FreeCursor(cursor);
  first->CloseDataDirectory(folder, false);
  engine.CloseDataSession(first);
  ASSERT_EQ(testing::OpenPhysicalFiles(), 0);
  ASSERT_TRUE(child.ToChild('g'));
  ASSERT_EQ(child.Wait(), 0);
  cursor = NewCursor("shared");
  ASSERT_EQ(cursor->GetIndexDefinition(2).IndexName, "ByTag");
  ExpectSwitchesLoadTheDefinitions(*cursor);
  for (int n = 0; n < 10; ++n) PostTagged(*cursor, "S" + std::to_string(100 + n), n, "u");
  FreeCursor(cursor);
  EXPECT_EQ(Rows("shared").size(), 20u);
}

}  // namespace
}  // namespace kormel
