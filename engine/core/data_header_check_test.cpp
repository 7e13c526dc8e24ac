/*
 * Tests the data header check and repair against a small sound table that each test damages in its
 * own way. Most damage is described in a table of cases: one function breaks the header or a
 * field, and the case names the code the check returns and the exact log lines for verifying and
 * for repairing. The fixture also plays the repair's site, so log lines, cuts and the file size
 * can be read back from it. Lines are compared whole and in order, so a change to a message or to
 * the order of the repair steps shows up here.
 */
#include "engine/core/data_header_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/core/field_sizes.h"
#include "engine/lib/data_types.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

// A table of Name String(10), Qty Integer and Notes BLOB with two records.
struct Table : TDataHeaderRepairSite {
  // The same object is passed as data and as site, so a repair writes its log and cuts into the
  // table it mends.
  TDataHeader Header;
  std::vector<TFieldDefinition> Fields;
  int64_t Size = 0;
  // Findings in the order logged; they pile up over several runs on one table until cleared.
  std::vector<std::string> Lines;
  // The sizes asked for, kept apart from Size so that a test can tell a cut from a size that was
  // right already.
  std::vector<int64_t> Cuts;

  Table() {
    auto add = [&](const char* name, uint8_t type, uint16_t length, uint16_t offset) {
      TFieldDefinition f;
      // Taken before the push, so the fields are numbered 1, 2, 3, matching position plus one.
      f.FieldNum = static_cast<uint16_t>(Fields.size() + 1);
      f.FieldName = name;
      f.DataType = type;
      f.Length = length;
      // Needs the type and length set above.
      SetFieldDataSize(f);
      // Given by hand rather than computed, so the fixture does not depend on the offset
      // arithmetic under test.
      f.Offset = offset;
      Fields.push_back(f);
    };
    // Offsets follow from 25 and DataSize plus one byte per field: 25 + 11 + 1 = 37 for Qty, then
    // 37 + 4 + 1 = 42 for Notes.
    add("Name", dtString, 10, 25);
    add("Qty", dtInteger, 0, 37);
    add("Notes", dtBlob, 0, 42);
    Header.VersionNum = 6;
    Header.FieldCount = 3;
    Header.BlobFieldCount = 1;
    // The end of Notes rounded up to a multiple of 8.
    Header.RecordLength = 56;
    Header.BlobBlockSize = 512;
    Header.IndexPageSize = 4096;
    // One past the two records that Size makes room for.
    Header.NextEndingRecord = 3;
    Size = DataHeaderSize(3) + 2 * 56;
  }
  int64_t ActualFileSize() override { return Size; }
  void CutFile(int64_t newSize) override {
    Cuts.push_back(newSize);
    // The new size must take effect, because the repair asks for it again after cutting and counts
    // records from it.
    Size = newSize;
  }
  void Log(const std::string& line) override { Lines.push_back(line); }
  // Also refreshes the computed sizes in Fields, as the check does.
  uint16_t Check() { return CheckDataHeader(Header, Fields, Size); }
};

TEST(DataHeaderCheckTest, ASoundTableHasNoFindings) {
  Table t;
  EXPECT_EQ(t.Check(), 0);
  EXPECT_TRUE(RepairDataHeader(t.Header, t.Fields, true, t));
  // The highest link allowed with two records, so it is no finding.
  t.Header.NextFreeRecord = 2;
  // No rule looks at the version, so this is changed without a log line.
  t.Header.VersionNum = 5;
  EXPECT_TRUE(RepairDataHeader(t.Header, t.Fields, false, t));
  EXPECT_TRUE(t.Lines.empty());
  // A repair that finds nothing still resets these and marks the header.
  EXPECT_EQ(t.Header.VersionNum, 6);
  EXPECT_EQ(t.Header.NextFreeRecord, 0);
  EXPECT_TRUE(t.Header.IsDirty);
}

using Lines = std::vector<std::string>;

// One kind of damage with all that is expected of it. The damage is applied to a fresh table for
// each mode.
struct Case {
  const char* name;
  std::function<void(Table&)> damage;
  // What CheckDataHeader returns for the damaged table, before any repair.
  uint16_t checkCode;
  // May differ from the repair lines by more than the ending: an early fix can remove later
  // findings or bring on new ones.
  Lines verify;
  Lines repair;
  // Left null where there is nothing further to look at, or where the shared test already covers
  // the result, as it does for the free-record link.
  std::function<void(Table&)> afterRepair;  // the fix, when there is one
};

// One character over the limit, and below it what the cut must leave.
const std::string kQ61(61, 'Q');
const std::string kQ60(60, 'Q');

// The locale and the field names.
std::vector<Case> NameCases() {
  // The common tail of the messages; a repair's ending is added after it.
  const std::string in = " in table header";
  return {
      {"locale not installed", [](Table& t) { t.Header.LocaleID = 0x7FFFFFF0; }, KORMEL_CANNOTLOADLDDRV,
       {"Invalid locale in table header"},
       {"Invalid locale in table header, error fixed"},
       [](Table& t) { EXPECT_EQ(t.Header.LocaleID, 0); }},
      {"blank name", [](Table& t) { t.Fields[1].FieldName = ""; }, KORMEL_HEADERCORRUPT,
       {"Invalid field name (blank) for field # 2" + in},
       {"Invalid field name (blank) for field # 2" + in + ", error fixed"},
       [](Table& t) { EXPECT_EQ(t.Fields[1].FieldName, "Repaired_Fld2"); }},
      {"first character", [](Table& t) { t.Fields[1].FieldName = " Qty"; }, KORMEL_HEADERCORRUPT,
       {"Invalid field name (first character) for field  Qty" + in},
       {"Invalid field name (first character) for field  Qty" + in + ", error fixed"},
       [](Table& t) { EXPECT_EQ(t.Fields[1].FieldName, "_ Qty"); }},
      {"too long", [](Table& t) { t.Fields[1].FieldName = kQ61; }, KORMEL_HEADERCORRUPT,
       {"Invalid field name (too long) for field " + kQ61 + in},
       {"Invalid field name (too long) for field " + kQ61 + in + ", error fixed"},
       [](Table& t) { EXPECT_EQ(t.Fields[1].FieldName, kQ60); }},
      {"duplicate", [](Table& t) { t.Fields[1].FieldName = "name"; }, KORMEL_HEADERCORRUPT,
       {"Invalid field name (duplicate) for field Name" + in,
        "Invalid field name (duplicate) for field name" + in},
       {"Invalid field name (duplicate) for field Name" + in + ", error fixed"},
       [](Table& t) {
         // Verifying reports both fields, as each clashes with the other. Repairing renames field
         // 1 first, after which "name" stands alone, so there is only one line and the second
         // field keeps its name.
         EXPECT_EQ(t.Fields[0].FieldName, "_1Name");
         EXPECT_EQ(t.Fields[1].FieldName, "name");
       }},
  };
}

// A field's type, length, value texts, compression and place.
std::vector<Case> FieldCases() {
  const std::string in = " in table header";
  // With type 0xFF on Name, verifying keeps the length of 10 and the record length still comes to
  // 56. Repairing sets that length to 0, the field shrinks, and so a new record length and a cut
  // follow that verifying does not show.
  return {
      {"unknown type cascades into offsets and a cut",
       [](Table& t) { t.Fields[1].DataType = dtNone; }, KORMEL_HEADERCORRUPT,
       {"Invalid field data type (Unknown) for field Qty" + in,
        "Invalid field offset for field Notes" + in,
        "Invalid physical record length in table header"},
       {"Invalid field data type (Unknown) for field Qty" + in + ", error cannot be fixed",
        "Invalid field offset for field Notes" + in + ", error fixed",
        "Invalid physical record length in table header, error fixed",
        "Physical records not aligned on even record size boundaries, error fixed"},
       [](Table& t) {
         // Qty without a type takes less room, so the record shrinks from 56 to 48. The 112 bytes
         // of records then leave a remainder of 16 and are cut to 96, which is again two records,
         // so the count is no finding. Verifying keeps 56, which divides 112, and so logs no
         // alignment line.
         EXPECT_EQ(t.Header.RecordLength, 48);
         EXPECT_EQ(t.Cuts, std::vector<int64_t>{DataHeaderSize(3) + 96});
       }},
      {"length of a type without one", [](Table& t) { t.Fields[2].Length = 5; }, KORMEL_HEADERCORRUPT,
       {"Invalid field length for field Notes" + in},
       {"Invalid field length for field Notes" + in + ", error fixed"},
       [](Table& t) { EXPECT_EQ(t.Fields[2].Length, 0); }},
      {"default", [](Table& t) { t.Fields[1].Default = "abc"; }, KORMEL_HEADERCORRUPT,
       {"Invalid default value for field Qty" + in},
       {"Invalid default value for field Qty" + in + ", error fixed"},
       [](Table& t) { EXPECT_EQ(t.Fields[1].Default, ""); }},
      {"minimum and maximum",
       [](Table& t) {
         // A fraction is no valid text for an integer field. Both texts are reported in one run,
         // minimum first.
         t.Fields[1].Minimum = "1.5";
         t.Fields[1].Maximum = "x";
       },
       KORMEL_HEADERCORRUPT,
       {"Invalid minimum value for field Qty" + in, "Invalid maximum value for field Qty" + in},
       {"Invalid minimum value for field Qty" + in + ", error fixed",
        "Invalid maximum value for field Qty" + in + ", error fixed"},
       [](Table& t) { EXPECT_EQ(t.Fields[1].Minimum + t.Fields[1].Maximum, ""); }},
      {"data type no table has", [](Table& t) { t.Fields[0].DataType = 0xFF; }, KORMEL_HEADERCORRUPT,
       {"Invalid field data type (Unknown) for field Name" + in,
        "Invalid field length for field Name" + in, "Invalid field offset for field Qty" + in,
        "Invalid field offset for field Notes" + in},
       {"Invalid field data type (Unknown) for field Name" + in + ", error cannot be fixed",
        "Invalid field length for field Name" + in + ", error fixed",
        "Invalid field offset for field Qty" + in + ", error fixed",
        "Invalid field offset for field Notes" + in + ", error fixed",
        "Invalid physical record length in table header, error fixed",
        "Physical records not aligned on even record size boundaries, error fixed"},
       nullptr},
      {"compression of a BLOB", [](Table& t) { t.Fields[2].Compression = 10; }, KORMEL_HEADERCORRUPT,
       {"Invalid field compression for field Notes" + in},
       {"Invalid field compression for field Notes" + in + ", error fixed"},
       [](Table& t) { EXPECT_EQ(t.Fields[2].Compression, 0); }},
      {"compression of another type", [](Table& t) { t.Fields[1].Compression = 1; }, KORMEL_HEADERCORRUPT,
       {"Invalid field compression for field Qty" + in},
       {"Invalid field compression for field Qty" + in + ", error fixed"},
       [](Table& t) { EXPECT_EQ(t.Fields[1].Compression, 0); }},
      {"decimals", [](Table& t) { t.Fields[1].Decimals = 2; }, KORMEL_HEADERCORRUPT,
       {"Invalid field decimals for field Qty" + in},
       {"Invalid field decimals for field Qty" + in + ", error fixed"},
       [](Table& t) { EXPECT_EQ(t.Fields[1].Decimals, 0); }},
      {"offset", [](Table& t) { t.Fields[1].Offset = 40; }, KORMEL_HEADERCORRUPT,
       {"Invalid field offset for field Qty" + in},
       {"Invalid field offset for field Qty" + in + ", error fixed"},
       [](Table& t) { EXPECT_EQ(t.Fields[1].Offset, 37); }},
      {"field number", [](Table& t) { t.Fields[1].FieldNum = 7; }, KORMEL_HEADERCORRUPT,
       {"Invalid field number for field Qty" + in},
       {"Invalid field number for field Qty" + in + ", error fixed"},
       [](Table& t) { EXPECT_EQ(t.Fields[1].FieldNum, 2); }},
  };
}

// The record length and count, the free-record link and the sizes.
std::vector<Case> RecordCases() {
  // With a record length of 64, the 112 bytes leave 48 over and count as one record, so verifying
  // logs three lines. The repair restores 56 before it counts, and the other two findings vanish.
  // With a length of 0, verifying skips the size findings altogether.
  return {
      {"record length", [](Table& t) { t.Header.RecordLength = 64; }, KORMEL_HEADERCORRUPT,
       {"Invalid physical record length in table header",
        "Physical records not aligned on even record size boundaries",
        "Physical record count not correct"},
       {"Invalid physical record length in table header, error fixed"},
       [](Table& t) { EXPECT_EQ(t.Header.RecordLength, 56); }},
      {"record length 0 never divides", [](Table& t) { t.Header.RecordLength = 0; }, KORMEL_HEADERCORRUPT,
       {"Invalid physical record length in table header"},
       {"Invalid physical record length in table header, error fixed"},
       [](Table& t) { EXPECT_EQ(t.Header.RecordLength, 56); }},
      {"partial record", [](Table& t) { t.Size += 10; }, KORMEL_HEADERCORRUPT,
       {"Physical records not aligned on even record size boundaries"},
       {"Physical records not aligned on even record size boundaries, error fixed"},
       [](Table& t) { EXPECT_EQ(t.Size, DataHeaderSize(3) + 112); }},
      {"record count", [](Table& t) { t.Header.NextEndingRecord = 5; }, KORMEL_HEADERCORRUPT,
       {"Physical record count not correct"},
       {"Physical record count not correct, error fixed"},
       [](Table& t) { EXPECT_EQ(t.Header.NextEndingRecord, 3); }},
      {"free record pointer", [](Table& t) { t.Header.NextFreeRecord = 3; }, KORMEL_HEADERCORRUPT,
       {"Invalid next free record pointer"},
       {"Invalid next free record pointer, error fixed"}, nullptr},
      {"negative free record pointer", [](Table& t) { t.Header.NextFreeRecord = -1; }, KORMEL_HEADERCORRUPT,
       {"Invalid next free record pointer"},
       {"Invalid next free record pointer, error fixed"}, nullptr},
      {"BLOB field count", [](Table& t) { t.Header.BlobFieldCount = 0; }, KORMEL_HEADERCORRUPT,
       {"Invalid BLOB field count in table header"},
       {"Invalid BLOB field count in table header, error fixed"},
       [](Table& t) { EXPECT_EQ(t.Header.BlobFieldCount, 1); }},
      {"BLOB block size", [](Table& t) { t.Header.BlobBlockSize = 0; }, KORMEL_HEADERCORRUPT,
       {"Invalid BLOB block size in table header"},
       {"Invalid BLOB block size in table header, error cannot be fixed"}, nullptr},
      {"index page size", [](Table& t) { t.Header.IndexPageSize = 5; }, KORMEL_HEADERCORRUPT,
       {"Invalid index page size in table header"},
       {"Invalid index page size in table header, error cannot be fixed"}, nullptr},
  };
}

std::vector<Case> Cases() {
  std::vector<Case> cases = NameCases();
  // Appends the field cases and then the record cases.
  for (auto part : {FieldCases(), RecordCases()})
    cases.insert(cases.end(), part.begin(), part.end());
  return cases;
}

TEST(DataHeaderCheckTest, EachFindingWithItsLinesAndFix) {
  for (const Case& c : Cases()) {
    // Names the case in a failure message, since all of them share this loop.
    SCOPED_TRACE(c.name);
    Table verify;
    c.damage(verify);
    EXPECT_EQ(verify.Check(), c.checkCode);
    // Copied after the check, which refreshes computed sizes, so that differences found later come
    // from the verify run alone.
    Table before = verify;
    before.Lines.clear();
    verify.Lines.clear();
    EXPECT_FALSE(RepairDataHeader(verify.Header, verify.Fields, true, verify));
    EXPECT_EQ(verify.Lines, c.verify);
    // Verifying changes nothing.
    EXPECT_EQ(verify.Size, before.Size);
    // The three values compared stand for the file, the header and the definitions.
    EXPECT_EQ(verify.Header.RecordLength, before.Header.RecordLength);
    EXPECT_EQ(verify.Fields[1].FieldName, before.Fields[1].FieldName);
    EXPECT_FALSE(verify.Header.IsDirty);

    // Damaged afresh, so the repair starts from the same state as the verify run and with an empty
    // log.
    Table repair;
    c.damage(repair);
    // False even when everything was fixed, because the result tells whether something was found.
    EXPECT_FALSE(RepairDataHeader(repair.Header, repair.Fields, false, repair));
    EXPECT_EQ(repair.Lines, c.repair);
    if (c.afterRepair) c.afterRepair(repair);
    // Holds for each case, as a repair clears the link whatever it finds.
    EXPECT_EQ(repair.Header.NextFreeRecord, 0);
  }
}

// Runs the real check on the mended table, which ties the repair's rules to those of the open.
TEST(DataHeaderCheckTest, RepairedFindingsPassTheNextCheck) {
  for (const char* name : {"locale not installed", "blank name", "first character", "too long", "duplicate", "offset",
                           "field number", "record length", "partial record", "record count",
                           "BLOB field count", "default", "decimals", "compression of a BLOB",
                           "compression of another type"}) {
    for (const Case& c : Cases()) {
      // The names are matched as text against the case table. Renaming a case means renaming it
      // here too, or its entry would run no assertion.
      if (std::string(c.name) != name) continue;
      SCOPED_TRACE(name);
      Table t;
      c.damage(t);
      RepairDataHeader(t.Header, t.Fields, false, t);
      EXPECT_EQ(t.Check(), 0);
    }
  }
}

TEST(DataHeaderCheckTest, StringOfLengthZeroPassesTheCheckButCannotBeRepaired) {
  Table t;
  // Keeps only Name, so the header values below are set again for a single field.
  t.Fields.resize(1);
  t.Fields[0].Length = 0;
  t.Header.FieldCount = 1;
  t.Header.BlobFieldCount = 0;
  t.Header.RecordLength = 32;  // 25 + 2, rounded
  // No records: the file ends right after its header.
  t.Header.NextEndingRecord = 1;
  t.Size = DataHeaderSize(1);
  // The check has only an upper limit for string lengths, while the repair reports 0 and has no
  // length to put in its place.
  EXPECT_EQ(t.Check(), 0);
  EXPECT_FALSE(RepairDataHeader(t.Header, t.Fields, false, t));
  EXPECT_EQ(t.Lines, Lines{"Invalid field length for field Name in table header (0), error "
                           "cannot be fixed"});
}

TEST(DataHeaderCheckTest, OverlongStringLengthIsCutToItsLimit) {
  for (uint8_t subType : {uint8_t{0}, stWideChar}) {
    Table t;
    t.Fields.resize(1);
    t.Fields[0].SubType = subType;
    // Above both limits, 256 for wide characters and 512 otherwise.
    t.Fields[0].Length = 600;
    t.Header.FieldCount = 1;
    t.Header.BlobFieldCount = 0;
    // The layout is made to fit the overlong string, so the length is the one fault the check can
    // meet.
    SetFieldDataSize(t.Fields[0]);
    t.Header.RecordLength = static_cast<uint16_t>(RoundUpTo8(25 + t.Fields[0].DataSize + 1));
    t.Header.NextEndingRecord = 1;
    t.Size = DataHeaderSize(1);
    EXPECT_EQ(t.Check(), KORMEL_HEADERCORRUPT);
    RepairDataHeader(t.Header, t.Fields, false, t);
    // Stops the test here if nothing was logged, as the next line reads the first entry.
    ASSERT_FALSE(t.Lines.empty());
    // Only the first line is compared. The length is handled before the record length, and the
    // shortened field can bring on further findings.
    EXPECT_EQ(t.Lines[0], "Invalid field length for field Name in table header (600), error fixed");
    EXPECT_EQ(t.Fields[0].Length, subType == stWideChar ? 256 : 512);
    // Both come to 513: 256 characters of two bytes or 512 of one, plus one byte.
    EXPECT_EQ(t.Fields[0].DataSize, subType == stWideChar ? 513 : 513);
    // Shows that the record length was brought in line with the shortened field as well.
    EXPECT_EQ(t.Check(), 0);
  }
}

TEST(DataHeaderCheckTest, ComputedFieldFailsTheCheck) {
  Table t;
  t.Fields[1].ExpressionField = true;  // stored computed field
  // The check has no exception for computed fields and gives Qty its place in the running offset.
  // The length from CalcRecordLength does not agree with that layout, so the table is refused.
  t.Header.RecordLength = static_cast<uint16_t>(CalcRecordLength(t.Fields));
  EXPECT_EQ(t.Check(), KORMEL_HEADERCORRUPT);
}

TEST(DataHeaderCheckTest, LocaleMustBeInstalled) {
  Table t;
  t.Header.LocaleID = 0x7FFFFFF0;
  // This code, and not the corruption one, must reach the caller.
  EXPECT_EQ(t.Check(), KORMEL_CANNOTLOADLDDRV);
}

TEST(DataHeaderCheckTest, DuplicateFieldNumberFailsTheCheck) {
  Table t;
  // Gives Notes the number of Qty. The clash is already met at Qty, the first of the pair, before
  // Notes is compared with its own position.
  t.Fields[2].FieldNum = 2;
  EXPECT_EQ(t.Check(), KORMEL_HEADERCORRUPT);
}

TEST(DataHeaderCheckTest, NameRules) {
  EXPECT_TRUE(IsValidFieldNameStart('a'));
  EXPECT_TRUE(IsValidFieldNameStart('_'));
  // Codes 128 to 254 are accepted, which makes 255 below the first one past the range.
  EXPECT_TRUE(IsValidFieldNameStart(200));
  EXPECT_FALSE(IsValidFieldNameStart(255));
  EXPECT_FALSE(IsValidFieldNameStart('1'));
  EXPECT_FALSE(IsValidFieldNameStart(' '));
}

}  // namespace
}  // namespace kormel
