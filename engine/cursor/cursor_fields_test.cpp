/*
 * Exercises how a cursor writes and reads single fields in a record buffer, looks up field
 * definitions, and reports figures about its table and selected index. The fixture builds a table
 * with 17 fields of different types and subtypes and opens a cursor on it. Most tests take a fresh
 * record buffer, write to it with PutField or PutPhysicalField and read it back, so the values
 * pass through a buffer in memory without any record being posted. The last test creates a second
 * table with two indexes and switches between them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fixture.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::CursorTableDefinition;
using testing::MakeField;

// Takes ints so that character literals and numbers can be mixed in one list; the cast keeps the
// low eight bits of each.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

// The closing zero is part of the value: comparing with Text("Ann") checks four bytes, the
// terminator included.
std::vector<uint8_t> Text(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// googletest constructs a new fixture for each test, so a definition changed in one test does not
// reach the next.
class FieldsTest : public testing::CursorFixture {
 protected:
  void SetUp() override {
    TFieldDefinition upper = MakeField(3, "Code", dtString, 5);
    // The two settings act when text is written: 2 stores it in upper case and 1 in lower case, as
    // the cases for positions 3 and 4 expect.
    upper.CharCase = 2;
    TFieldDefinition lower = MakeField(4, "Mail", dtString, 8);
    lower.CharCase = 1;
    // Each field's number equals its place in this list, so the tests can use the same figure as a
    // position and as a field number.
    CreateTable("all", CursorTableDefinition({
                           MakeField(1, "Name", dtString, 5),
                           MakeField(2, "Fixed", dtString, 5, stFixedChar),
                           upper,
                           lower,
                           MakeField(5, "Day", dtDate, 0),
                           MakeField(6, "Notes", dtBlob, 0, stMemo),
                           MakeField(7, "Paid", dtBoolean, 0),
                           MakeField(8, "Small", dtSmallInt, 0),
                           MakeField(9, "Qty", dtInteger, 0),
                           MakeField(10, "Price", dtFloat, 0),
                           MakeField(11, "Amount", dtBCD, 0),
                           MakeField(12, "Raw", dtBytes, 3),
                           MakeField(13, "At", dtTime, 0),
                           MakeField(14, "Stamp", dtTimestamp, 0),
                           MakeField(15, "Count", dtWord, 0),
                           MakeField(16, "Var", dtVarBytes, 4),
                           MakeField(17, "Big", dtLargeInt, 0),
                       }));
    cursor = NewCursor("all");
  }
  TDataCursor* cursor = nullptr;
};

TEST_F(FieldsTest, ValuesOfEveryTypeThroughRecordBuffers) {
  struct Case {
    const char* what;
    uint16_t pos;
    std::vector<uint8_t> put;   // empty: NULL
    bool blank;                 // as read back
    std::vector<uint8_t> got;   // the value bytes read back (a prefix)
  };
  // Some expectations are longer than the text to check the cleared tail: "Ann" with two trailing
  // blanks must come back as six bytes, the three letters and three zeros, which is the size of 5
  // plus a terminator. Byte 0xE9 turning into 0xC9 shows that the case change reaches beyond
  // ASCII. A blob block number is stored but leaves a new record's field blank, while an open
  // handle makes it not blank.
  const Case cases[] = {
      {"string", 1, Text("Ann"), false, Text("Ann")},
      {"trailing blanks go", 1, Text("Ann  "), false, Bytes({'A', 'n', 'n', 0, 0, 0})},
      {"only blanks is NULL", 1, Text("   "), true, Bytes({0, 0, 0, 0, 0, 0})},
      {"cut to the field", 1, Text("Abcdefgh"), false, Text("Abcde")},
      {"fixed CHAR keeps blanks", 2, Text("ab  "), false, Text("ab  ")},
      {"upper case", 3, Text("ab\xe9"), false, Text("AB\xc9")},
      {"lower case", 4, Text("AnN"), false, Text("ann")},
      {"date", 5, Bytes({1, 2, 3, 4}), false, Bytes({1, 2, 3, 4})},
      {"blob block", 6, Bytes({9, 0, 0, 0}), true, Bytes({9, 0, 0, 0})},
      {"open blob handle", 6, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), false,
       Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {"boolean 5 is 1", 7, Bytes({5, 0}), false, Bytes({1, 0})},
      {"boolean 0", 7, Bytes({0, 0}), false, Bytes({0, 0})},
      {"smallint", 8, Bytes({0xFE, 0xFF}), false, Bytes({0xFE, 0xFF})},
      {"integer", 9, Bytes({7, 0, 0, 0x80}), false, Bytes({7, 0, 0, 0x80})},
      {"float", 10, Bytes({1, 2, 3, 4, 5, 6, 7, 8}), false, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {"bcd", 11, std::vector<uint8_t>(34, 3), false, std::vector<uint8_t>(34, 3)},
      {"bytes", 12, Bytes({0, 1, 2}), false, Bytes({0, 1, 2})},
      {"time", 13, Bytes({4, 3, 2, 1}), false, Bytes({4, 3, 2, 1})},
      {"timestamp", 14, Bytes({8, 7, 6, 5, 4, 3, 2, 1}), false, Bytes({8, 7, 6, 5, 4, 3, 2, 1})},
      {"word", 15, Bytes({0x34, 0x12}), false, Bytes({0x34, 0x12})},
      {"varbytes", 16, Bytes({2, 0, 'h', 'i'}), false, Bytes({2, 0, 'h', 'i'})},
      {"largeint", 17, Bytes({1, 0, 0, 0, 0, 0, 0, 0x80}), false,
       Bytes({1, 0, 0, 0, 0, 0, 0, 0x80})},
      {"NULL", 9, {}, true, Bytes({0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> record = NewRecord(*cursor);
    // A full buffer to start from shows that NULL clears the value.
    std::vector<uint8_t> full(64, 0x55);
    if (c.put.empty()) cursor->PutField(c.pos, record.data(), full.data(), false, false);
    // An empty put vector is passed as a null pointer, which is how PutField is asked to store
    // NULL.
    cursor->PutField(c.pos, record.data(), c.put.empty() ? nullptr : c.put.data(), false,
                     /*BlobEmpty=*/false);
    // Filled with 0xAA so that zeros expected for a NULL or trimmed value must have been written
    // by GetField. The 64 bytes leave room for the longest value here, the 34 bytes of the BCD
    // field.
    std::vector<uint8_t> got(64, 0xAA);
    bool blank = false;
    cursor->GetField(c.pos, record.data(), got.data(), blank);
    EXPECT_EQ(blank, c.blank);
    // Cuts the buffer to the expected length, so bytes after that prefix are not compared.
    got.resize(c.got.size());
    EXPECT_EQ(got, c.got);
    // The table's own fields read the same.
    bool physical_blank = false;
    // No value buffer is given, as only the blank flag is wanted.
    cursor->GetPhysicalField(c.pos, record.data(), nullptr, physical_blank);
    EXPECT_EQ(physical_blank, c.blank);
  }
}

TEST_F(FieldsTest, BlobHandlesAndEmptyBlobs) {
  std::vector<uint8_t> record = NewRecord(*cursor);
  const std::vector<uint8_t> handle = Bytes({0xFE, 0xFF, 0xFF, 0xFF});
  // With BlobEmpty set, even an open handle leaves the field blank.
  cursor->PutField(6, record.data(), handle.data(), false, /*BlobEmpty=*/true);
  bool blank = false;
  cursor->GetField(6, record.data(), nullptr, blank);
  EXPECT_TRUE(blank);
  // A block number leaves the flag as it was.
  cursor->PutField(6, record.data(), handle.data(), false, false);
  const std::vector<uint8_t> block = Bytes({3, 0, 0, 0});
  // The write before this one cleared the flag, so block 3 must leave the field not blank. In the
  // type table a block number goes into a new record, whose field starts blank and stays so.
  cursor->PutField(6, record.data(), block.data(), false, false);
  cursor->GetField(6, record.data(), nullptr, blank);
  EXPECT_FALSE(blank);
}

TEST_F(FieldsTest, PseudoFieldsAreReadNeverWritten) {
  std::vector<uint8_t> record = NewRecord(*cursor);
  cursor->PutRecordID(1234, record.data());
  uint8_t id[4] = {};
  // Starts as true so that the expectation holds only if the read resets it.
  bool blank = true;
  cursor->GetField(kRecordIDFieldNum, record.data(), id, blank);
  EXPECT_FALSE(blank);
  EXPECT_EQ(GetLE32(id), 1234u);
  const uint8_t other[4] = {1, 0, 0, 0};
  // The write is ignored without an error; the ID stays 1234 and does not become 1.
  cursor->PutField(kRecordIDFieldNum, record.data(), other, false, false);
  EXPECT_EQ(cursor->GetRecordID(record.data()), 1234);
  uint8_t hash[16] = {};
  cursor->GetPhysicalField(kRecordHashFieldNum, record.data(), hash, blank);
  EXPECT_FALSE(blank);
}

TEST_F(FieldsTest, ComputedFieldsAreWrittenOnlyOnRequest) {
  TFieldDefinition computed = *cursor->GetFieldDefinitionByPos(9);
  computed.ExpressionField = true;
  // Changes the cursor's definition only. The table's own definition stays an ordinary field,
  // which is why PutPhysicalField can still write 8 below.
  cursor->UpdateFieldDefinitionByPos(9, computed);
  std::vector<uint8_t> record = NewRecord(*cursor);
  const std::vector<uint8_t> value = Bytes({7, 0, 0, 0});
  cursor->PutField(9, record.data(), value.data(), /*WriteToExpressions=*/false, false);
  // The skipped write leaves the 0 that a new record reads as.
  EXPECT_EQ(IntOf(*cursor, record.data(), 9), 0);
  cursor->PutField(9, record.data(), value.data(), /*WriteToExpressions=*/true, false);
  EXPECT_EQ(IntOf(*cursor, record.data(), 9), 7);
  // The table's own field is not computed.
  cursor->PutPhysicalField(9, record.data(), Bytes({8, 0, 0, 0}).data(), false);
  EXPECT_EQ(IntOf(*cursor, record.data(), 9), 8);
}

TEST_F(FieldsTest, DefinitionLookups) {
  // Names are matched without regard to case, here and in the physical lookup of "price".
  EXPECT_EQ(cursor->GetFieldDefinitionByName("qTY")->FieldNum, 9);
  EXPECT_EQ(cursor->GetFieldDefinitionByNumber(11)->FieldName, "Amount");
  EXPECT_TRUE(cursor->FieldExists("NOTES"));
  EXPECT_FALSE(cursor->FieldExists("Nothing"));
  EXPECT_EQ(TCursorInternals::GetPhysicalFieldDefinitionByName(*cursor, "price")->FieldNum, 10);
  EXPECT_EQ(TCursorInternals::GetPhysicalFieldNumber(*cursor, "Big"), 17);
  EXPECT_EQ(cursor->GetPhysicalFieldDefinitionForFieldName("Day")->FieldNum, 5);
  EXPECT_EQ(cursor->GetPhysicalFieldDefinitionByPos(kRecordIDFieldNum)->DataSize, 4);
  struct Case {
    const char* what;
    std::function<void()> action;
    // The text expected in ErrorFieldName: the name asked for, or the position or number in
    // decimal digits.
    std::string name;
  };
  const Case failures[] = {
      {"position 0", [&] { cursor->GetFieldDefinitionByPos(0); }, "0"},
      {"position past the end", [&] { cursor->GetFieldDefinitionByPos(18); }, "18"},
      {"number", [&] { cursor->GetFieldDefinitionByNumber(40); }, "40"},
      {"name", [&] { cursor->GetFieldDefinitionByName("Nothing"); }, "Nothing"},
      {"update", [&] { cursor->UpdateFieldDefinitionByPos(19, TFieldDefinition{}); }, "19"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.what);
    try {
      c.action();
      // Reached only when the action raised nothing; without it such a case would pass unnoticed.
      ADD_FAILURE();
    } catch (const EKORMELEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KORMEL_OUTOFRANGE);
      EXPECT_EQ(e.ErrorFieldName, c.name);
      EXPECT_EQ(e.ErrorTableName, "all");
    }
  }
  TCursorInternals::SetAlteringStructure(*cursor, true);
  EXPECT_EQ(cursor->GetFieldDefinition(12)->FieldName, "Raw");
}

TEST_F(FieldsTest, TableFigures) {
  EXPECT_EQ(cursor->PhysicalFieldCount(), 17);
  EXPECT_EQ(cursor->BlobFieldCount(), 1);
  EXPECT_EQ(cursor->PhysicalRecordSize(), cursor->RecordSize());
  EXPECT_EQ(cursor->TableSize(),
            cursor->DataFileSize() + cursor->IndexFileSize() + cursor->BlobFileSize());
  // Index position 0 has a definition even though the table was created without indexes, and
  // IndexCount leaves it out.
  EXPECT_EQ(cursor->GetIndexDefinition(0).KeySize, 5);
  EXPECT_EQ(cursor->IndexCount(), 0);
  EXPECT_EQ(cursor->RecordCount(), 0);
  EXPECT_EQ(cursor->RecordNumber(), 0);
}

TEST_F(FieldsTest, IndexSelectionLoadsTheKeyDescription) {
  const std::vector<TFieldDefinition> fields = OrderFields();
  TIndexDefinition by_qty = testing::IndexOn("ByQty", {2, 1}, fields, /*unique=*/false);
  // The flag goes by place in the key, not by field number: entry 0 is field 2, the first of {2,
  // 1}.
  by_qty.KeyDescendingFields[0] = 1;
  CreateTable("indexed", CursorTableDefinition(
                             fields, {testing::IndexOn("", {1}, fields, true), by_qty}));
  TDataCursor* indexed = NewCursor("indexed");
  // Two indexes were given but one is counted, as the one at position 0 is left out. A new cursor
  // starts on that one, so the key size and uniqueness below are its own.
  EXPECT_EQ(indexed->IndexCount(), 1);
  EXPECT_EQ(indexed->KeySize(), 22);  // the Name key: flag and 21 bytes
  EXPECT_TRUE(indexed->KeyUnique());
  indexed->SelectIndexPosition(1);
  EXPECT_EQ(indexed->IndexName(), "ByQty");
  EXPECT_EQ(indexed->KeySize(), 5 + 22 + 4);
  EXPECT_FALSE(indexed->KeyUnique());
  // An assertion that ends the test, since the lines below index two entries.
  ASSERT_EQ(indexed->KeyFieldCount(), 2);
  // Compares addresses: the key description points at the cursor's own field definitions, in key
  // order.
  EXPECT_EQ(TCursorInternals::KeyFieldDefinitions(*indexed)[0],
            indexed->GetFieldDefinitionByPos(2));
  EXPECT_EQ(TCursorInternals::KeyFieldDefinitions(*indexed)[1],
            indexed->GetFieldDefinitionByPos(1));
  EXPECT_TRUE(indexed->KeyDescendingFields()[0]);
  EXPECT_FALSE(indexed->KeyDescendingFields()[1]);
  indexed->SelectIndexPosition(kPhysicalOrder);
  EXPECT_TRUE(indexed->IsPhysicalNavigation());
  // In physical order filters count as in effect even when none is active, because the view is
  // then the set of live records and is kept as a bitmap.
  EXPECT_TRUE(indexed->FiltersInEffect());
  EXPECT_EQ(indexed->KeyFieldCount(), 0);
}

}  // namespace
}  // namespace kormel
