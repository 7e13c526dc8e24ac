/*
 * Exercises table creation and the work around it: the rules a definition must pass, what creation
 * fills in, text index parameters, renaming, comparisons for alteration, reuse of private result
 * tables, and the checks a record passes when it is posted. The tests work on tables in the
 * fixture's folder, through cursors they open there. Expected failures are compared as engine
 * codes through CodeOf, with 0 standing for success. Several tests free one cursor and open
 * another, so the order of closing and reopening is part of what they check.
 */
#include "engine/cursor/table_create.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/testing/error_code.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::MakeField;

using testing::CodeOf;

// Gives the creation tests one throwaway table name, "made". A creation that succeeds through
// CreateWith is deleted again at once, so the cases of one test don't meet each other's table.
class TableCreateTest : public testing::TableCheckFixture {
 protected:
  // Creates "made" from the definitions after change has run on them.
  uint16_t CreateWith(const std::function<void(TTableSettings&)>& change) {
    // The field order matters to the cases: they reach these fields by position (0 Name, 1 Qty, 2
    // Notes) and name them in keys by number (1, 2, 3).
    std::vector<TFieldDefinition> fields = {MakeField(1, "Name", dtString, 20),
                                            MakeField(2, "Qty", dtInteger, 0),
                                            MakeField(3, "Notes", dtBlob, 0, stMemo)};
    TTableSettings definition = testing::CursorTableDefinition(fields);
    // The slots must exist before change runs, because the cases write straight into
    // IndexDefinitions[1], [2] and [31].
    definition.IndexDefinitions.resize(kIndexSlotCount);
    change(definition);
    const uint16_t code = CodeOf([&] { CreateTable("made", definition); });
    // Only a creation that succeeded leaves a table to remove. Skipping this would leave "made"
    // behind and spoil the final probe of the rule test.
    if (code == 0) DeleteMade();
    return code;
  }
  void DeleteMade() {
    TDataCursor remover(Folder());
    remover.SetTableName("made");
    DeleteTable(remover);
  }
};

TEST_F(TableCreateTest, EveryDefinitionRuleGivesItsCode) {
  // Adds one secondary index over the given field numbers. Slot 0 belongs to the primary index, so
  // the count is raised first and then used as the slot: the first call fills slot 1 and names it
  // "I1". Key entries past the given ones keep their default.
  auto secondary = [](TTableSettings& d, std::vector<uint16_t> keys, bool unique = true) {
    d.SecondaryIndexCount++;
    TIndexDefinition& index = d.IndexDefinitions[d.SecondaryIndexCount];
    index.IndexName = "I" + std::to_string(d.SecondaryIndexCount);
    index.KeyUnique = unique;
    for (size_t k = 0; k < keys.size(); ++k) index.KeyFields[k] = keys[k];
  };
  struct Case {
    const char* what;
    std::function<void(TTableSettings&)> change;
    uint16_t code;
  };
  // Each case starts from a fresh definition that passes as it stands. Several stand in pairs on
  // the two sides of a limit: string length 512 and 513, memo compression 9 and 10, key size 1,361
  // and 1,362. A block size of 60 passes because it is rounded up to 64 before the check, while 56
  // is refused.
  const Case cases[] = {
      {"as given", [](TTableSettings&) {}, 0},
      {"empty password", [](TTableSettings& d) { d.Encrypted = true; d.Password = "  "; },
       KORMEL_INVALIDPASSWORD},
      {"no fields", [](TTableSettings& d) { d.FieldDefinitions.clear(); }, KORMEL_FLDLIMIT},
      {"1,025 fields",
       [](TTableSettings& d) {
         // Numbers 4 to 1,025 are 1,022 fields, which with the three given ones make 1,025.
         for (uint16_t n = 4; n <= 1025; ++n)
           d.FieldDefinitions.push_back(MakeField(n, ("F" + std::to_string(n)).c_str(), dtSmallInt, 0));
       },
       KORMEL_FLDLIMIT},
      {"page 1,000", [](TTableSettings& d) { d.IndexPageSize = 1000; }, KORMEL_INDEXLIMIT},
      {"page 16,384", [](TTableSettings& d) { d.IndexPageSize = 16384; }, 0},
      {"31 indexes",
       [&](TTableSettings& d) {
         // The calls fill slots 1 to 31, and the last of these is the slot that the text index
         // uses.
         for (int n = 0; n < 31; ++n) secondary(d, {2}, false);
       },
       KORMEL_INDEXLIMIT},
      {"block 60 rounds to 64", [](TTableSettings& d) { d.BlobBlockSize = 60; }, 0},
      {"block 56", [](TTableSettings& d) { d.BlobBlockSize = 56; }, KORMEL_BLOBLIMIT},
      {"field RecordID", [](TTableSettings& d) { d.FieldDefinitions[1].FieldName = "recordid"; },
       KORMEL_INVALIDFIELDNAME},
      {"field 1st digit", [](TTableSettings& d) { d.FieldDefinitions[1].FieldName = "1Qty"; },
       KORMEL_INVALIDFIELDNAME},
      {"same name", [](TTableSettings& d) { d.FieldDefinitions[1].FieldName = " NAME "; },
       KORMEL_INVALIDFIELDNAME},
      {"same number", [](TTableSettings& d) { d.FieldDefinitions[1].FieldNum = 1; },
       KORMEL_INVALIDFLDTYPE},
      {"string 512", [](TTableSettings& d) { d.FieldDefinitions[0].Length = 512; }, 0},
      {"string 513", [](TTableSettings& d) { d.FieldDefinitions[0].Length = 513; },
       KORMEL_INVALIDFLDTYPE},
      {"string 0", [](TTableSettings& d) { d.FieldDefinitions[0].Length = 0; },
       KORMEL_INVALIDFLDTYPE},
      {"widechar 257",
       [](TTableSettings& d) {
         // The same length would pass for a plain string, which may have 512, so the refusal here
         // hangs on the subtype and not on the length alone.
         d.FieldDefinitions[0].SubType = 32;
         d.FieldDefinitions[0].Length = 257;
       },
       KORMEL_INVALIDFLDTYPE},
      {"integer with length", [](TTableSettings& d) { d.FieldDefinitions[1].Length = 9; }, 0},
      {"bad default", [](TTableSettings& d) { d.FieldDefinitions[1].Default = "abc"; },
       KORMEL_INVALIDVCHKSTRUCT},
      {"compressed integer", [](TTableSettings& d) { d.FieldDefinitions[1].Compression = 1; },
       KORMEL_INVALIDFLDTYPE},
      {"compressed memo", [](TTableSettings& d) { d.FieldDefinitions[2].Compression = 9; }, 0},
      {"memo level 10", [](TTableSettings& d) { d.FieldDefinitions[2].Compression = 10; },
       KORMEL_INVALIDFLDTYPE},
      {"index name", [&](TTableSettings& d) {
         secondary(d, {2});
         // Replaces the "I1" that the helper gave, since the helper makes only valid names.
         d.IndexDefinitions[1].IndexName = "9x";
       },
       KORMEL_INVALIDINDEXNAME},
      {"index twice",
       [&](TTableSettings& d) {
         secondary(d, {2});
         secondary(d, {1});
         // The first index is "I1", so this differs from it by case alone: index names are
         // compared without regard to case.
         d.IndexDefinitions[2].IndexName = "i1";
       },
       KORMEL_INDEXEXISTS},
      {"unknown key field", [&](TTableSettings& d) { secondary(d, {7}); }, KORMEL_INVALIDIDXDESC},
      {"key gap",
       [&](TTableSettings& d) {
         // The helper sets KeyFields[0]. With KeyFields[2] set as well and KeyFields[1] left at
         // its default, the key has a hole in the middle.
         secondary(d, {1});
         d.IndexDefinitions[1].KeyFields[2] = 2;
       },
       KORMEL_INVALIDIDXDESC},
      {"blob key", [&](TTableSettings& d) { secondary(d, {3}); }, KORMEL_SEARCHCOLREQD},
      {"key 1,361 on 4,096",
       [&](TTableSettings& d) {
         // A string of length n takes n + 1 bytes of data and one more byte in a key, so n + 2.
         // The three parts are 514 + 514 + 333 = 1,361 bytes, the largest key taken here.
         d.FieldDefinitions[0].Length = 512;
         d.FieldDefinitions.push_back(MakeField(4, "Wide", dtString, 512));
         d.FieldDefinitions.push_back(MakeField(5, "Tail", dtString, 331));
         secondary(d, {1, 4, 5});
       },
       0},
      {"key 1,362 on 4,096",
       [&](TTableSettings& d) {
         // One character more in the last field gives 514 + 514 + 334 = 1,362 bytes, one past what
         // the case above is allowed.
         d.FieldDefinitions[0].Length = 512;
         d.FieldDefinitions.push_back(MakeField(4, "Wide", dtString, 512));
         d.FieldDefinitions.push_back(MakeField(5, "Tail", dtString, 332));
         secondary(d, {1, 4, 5});
       },
       KORMEL_INVALIDKEY},
      {"full text on integer", [](TTableSettings& d) { d.IndexDefinitions[31].KeyFields[0] = 2; },
       KORMEL_SEARCHCOLREQD},
      {"full text on memo", [](TTableSettings& d) { d.IndexDefinitions[31].KeyFields[0] = 3; }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CreateWith(c.change), c.code) << c.what;
  // A refused definition made no file.
  TDataCursor probe(Folder());
  // Cases that succeeded have deleted their table, so a file found here could only come from a
  // refused one. Deleting must therefore fail with the code for a missing file.
  probe.SetTableName("made");
  EXPECT_EQ(CodeOf([&] { DeleteTable(probe); }), KORMEL_OSENOENT);
}

TEST_F(TableCreateTest, CreatedDefinitionsAreCompleted) {
  TTableSettings settings;
  settings.UserMajorVersion = 1;
  settings.UserMinorVersion = 2;
  settings.Description = "desc";
  settings.IndexPageSize = 4096;
  settings.BlobBlockSize = 512;
  settings.LastAutoIncID = -1;
  settings.FieldDefinitions = {MakeField(1, "  Name", dtString, 20),
                               MakeField(2, "Qty", dtInteger, 0)};
  // A reference, not a copy: creation completes the settings in place, and the checks below read
  // the trimmed name and the computed offset through it.
  const std::vector<TFieldDefinition>& fields = settings.FieldDefinitions;
  settings.IndexDefinitions.resize(kIndexSlotCount);
  settings.IndexDefinitions[1].IndexName = "ByQty";
  settings.IndexDefinitions[1].KeyFields[0] = 2;
  settings.SecondaryIndexCount = 1;
  TDataCursor creator(Folder());
  creator.SetTableName("made");
  creator.SetExclusive(true);
  ::kormel::CreateTable(creator, settings, /*Overwrite=*/false, /*OpenAfterCreate=*/true);
  EXPECT_TRUE(creator.IsOpen());
  EXPECT_EQ(fields[0].FieldName, "Name");
  // Name has length 20 and so a DataSize of 21, which puts Qty at 25 + 21 + 1 = 47.
  EXPECT_EQ(fields[1].Offset, 25 + fields[0].DataSize + 1);
  const TIndexDefinition& primary = creator.GetIndexDefinition(0);
  EXPECT_EQ(primary.KeySize, 5);
  EXPECT_EQ(primary.KeyFields[0], kRecordIDFieldNum);
  // An integer key part takes 5 bytes. This index never had KeyUnique set, and its key is four
  // bytes longer than that.
  EXPECT_EQ(creator.GetIndexDefinition(1).KeySize, 5 + 4);
  EXPECT_EQ(creator.GetIndexDefinition(31).IndexName, kTextIndexName);
  // This cursor has the table open exclusively, so it has to let go before another one can replace
  // the table.
  creator.CloseCursor(false);
  TDataCursor again(Folder());
  again.SetTableName("made");
  again.SetExclusive(true);
  // The settings used again are those the first creation completed, so this also shows that
  // completed settings can be handed back in. The same call is refused while Overwrite is false
  // and goes through once it is true.
  settings.Description.clear();
  settings.SecondaryIndexCount = 0;
  EXPECT_EQ(CodeOf([&] { ::kormel::CreateTable(again, settings, /*Overwrite=*/false, false); }),
            KORMEL_TABLEEXISTS);
  EXPECT_EQ(CodeOf([&] { ::kormel::CreateTable(again, settings, /*Overwrite=*/true, false); }), 0);
}

TEST_F(TableCreateTest, MaxPageSizeFollowsTheLargestKey) {
  TDataCursor cursor(Folder());
  // With keys of length + 2 bytes, the steps lie at 256 and 512: 254 gives 256 and stays on 4,096,
  // 255 gives 257 and needs 8,192, 510 gives 512 and still fits 8,192, and 511 gives 513 and needs
  // 16,384.
  for (auto [length, page] : {std::pair{254, 4096}, {255, 8192}, {510, 8192}, {511, 16384}}) {
    std::vector<TFieldDefinition> fields = {MakeField(1, "Name", dtString, uint16_t(length))};
    std::vector<TIndexDefinition> indexes(kIndexSlotCount);
    indexes[1].KeyUnique = true;
    indexes[1].KeyFields[0] = 1;
    // The key is DataSize (Length + 1) + 1 bytes.
    EXPECT_EQ(cursor.GetMaxPageSize(fields, indexes, 1), page) << length;
  }
}

TEST_F(TableCreateTest, TextParametersSurviveCloseAndEmpty) {
  TLocaleStringList words;
  words.SetSorted(true);
  // More words than one 1,024-byte page holds.
  for (int n = 0; n < 200; ++n) words.Add("stop" + std::to_string(n));
  std::array<uint8_t, 32> space{};
  // The sets are bitmaps with one bit for each of 256 characters: byte c / 8, bit c % 8. The
  // blank, 32, is bit 0 of byte 4, and 'a', 97, is bit 1 of byte 12.
  space[32 / 8] = 1 << (32 % 8);
  std::array<uint8_t, 32> include{};
  include['a' / 8] = 1 << ('a' % 8);
  TTableSettings settings = testing::CursorTableDefinition(OrderFields());
  // The words alone have 10 x 5 + 90 x 6 + 100 x 7 = 1,290 characters, so with this page size they
  // must run on past the first page.
  settings.IndexPageSize = 1024;
  settings.LastAutoIncID = -1;
  settings.TextStopWords = words;
  settings.TextSpaceChars = space;
  settings.TextIncludeChars = include;
  {
    TDataCursor creator(Folder());
    creator.SetTableName("words");
    creator.SetExclusive(true);
    ::kormel::CreateTable(creator, settings, /*Overwrite=*/false, false);
  }
  TDataCursor* cursor = NewCursor("words", nullptr, /*exclusive=*/true);
  // The parameters are loaded by this call, so it comes before the getters that read them.
  cursor->GetTextIndexParams();
  EXPECT_EQ(cursor->TextStopWords().Count(), 200);
  EXPECT_EQ(cursor->TextSpaceChars(), space);
  EXPECT_EQ(cursor->TextIncludeChars(), include);
  PostOrder(*cursor, "Ann", 1);
  // Emptying must drop the record but keep the parameters. A second cursor then loads them anew,
  // so the later checks don't rest on what this cursor already holds.
  EmptyTable(*cursor);
  EXPECT_EQ(cursor->TotalRecordCount(), 0);
  FreeCursor(cursor);
  cursor = NewCursor("words");
  cursor->GetTextIndexParams();
  EXPECT_EQ(cursor->TextStopWords().Count(), 200);
  EXPECT_EQ(cursor->TextStopWords()[0], words[0]);
  EXPECT_EQ(cursor->TextIncludeChars(), include);

  // A table created without parameters answers the engine's defaults.
  CreateTable("plain", testing::CursorTableDefinition(OrderFields()));
  TDataCursor* plain = NewCursor("plain");
  plain->GetTextIndexParams();
  EXPECT_EQ(plain->TextStopWords().Count(), static_cast<int>(DefaultStopWords().size()));
}

TEST_F(TableCreateTest, DamagedParameterPagesAreRefused) {
  CreateTable("plain", testing::CursorTableDefinition(OrderFields()));
  TDataCursor* cursor = NewCursor("plain", nullptr, true);
  cursor->GetTextIndexParams();  // the stored defaults
  // The parameters are stored from the data root page of index 0, so that index has to be the
  // current one when the page is fetched.
  cursor->SelectIndexPosition(0);
  TPage* page = nullptr;
  TCursorInternals::GetDataRootPage(*cursor, page);
  // Read as a signed 32-bit number this is -16, which the loader has to refuse before it uses it
  // as a count.
  PutLE32(page->Buffer(), 0xFFFFFFF0u);  // a negative word count
  page->SetDirty(true);
  TCursorInternals::ReturnPage(*cursor, page);
  // The cursor loaded the parameters above. Unless it forgets them, the next call could answer
  // from memory and never look at the damaged page.
  TCursorInternals::TextParams(*cursor).Forget();
  EXPECT_EQ(CodeOf([&] { cursor->GetTextIndexParams(); }), KORMEL_INDEXCORRUPT);
}

// A renamed table is found again under the name it was renamed to, taken
// as a cursor takes a table name: one longer than a table name may be, and
// one with blanks around it.
TEST_F(TableCreateTest, RenamedTableIsFoundUnderItsNewName) {
  const std::string names[] = {std::string(70, 'r'), "  spaced  "};
  int n = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // A source name of its own for each round keeps the second creation clear of the first round's
    // table.
    const std::string source = "orders" + std::to_string(++n);
    CreateTable(source, testing::CursorTableDefinition(OrderFields()));
    TDataCursor* cursor = NewCursor(source);
    PostOrder(*cursor, "Ann", 1);
    FreeCursor(cursor);
    // The cursor that renames only names the table and is left unopened.
    TDataCursor* renamer = NewCursor(source, nullptr, /*exclusive=*/true, /*open=*/false);
    RenameTable(*renamer, name);
    FreeCursor(renamer);
    TDataCursor* renamed = nullptr;
    // An ASSERT, because the lines below use the cursor and it is still null if opening failed.
    ASSERT_EQ(CodeOf([&] { renamed = NewCursor(name); }), 0);
    EXPECT_EQ(renamed->TotalRecordCount(), 1);
    FreeCursor(renamed);
  }
}

TEST_F(TableCreateTest, AlterationComparisonsAndFieldMappings) {
  CreateTable("orders", testing::CursorTableDefinition(OrderFields()));
  TDataCursor* cursor = NewCursor("orders");
  // A copy, so that each case can start from the definition as the table stores it.
  const TFieldDefinition base = *cursor->GetPhysicalFieldDefinitionByPos(2);
  struct Case {
    const char* what;
    std::function<void(TFieldDefinition&)> change;
    bool changed;
  };
  const Case cases[] = {
      {"same", [](TFieldDefinition&) {}, false},
      {"default case only", [](TFieldDefinition& f) { f.Default = ""; }, false},
      {"required", [](TFieldDefinition& f) { f.Required = true; }, true},
      {"auto-increment", [](TFieldDefinition& f) { f.SubType = 29; }, true},
      {"maximum", [](TFieldDefinition& f) { f.Maximum = "9"; }, true},
      {"description", [](TFieldDefinition& f) { f.Description = "x"; }, false},
  };
  // Required, the subtype and the maximum count as changes to the field, whereas a new description
  // alone does not.
  for (const Case& c : cases) {
    TFieldDefinition field = base;
    c.change(field);
    EXPECT_EQ(cursor->FieldDefinitionChanged(base, field), c.changed) << c.what;
  }
  TIndexDefinition index;
  index.KeyUnique = true;
  index.KeyFieldCount = 1;
  index.KeyFields[0] = 2;
  index.KeySize = 5;
  std::vector<TFieldDefinition> fields = OrderFields();
  // The same index is passed as old and new, so any difference found must come from the field list
  // compared with the table's own fields.
  EXPECT_FALSE(cursor->IndexDefinitionChanged(index, index, fields));
  fields[1].DataType = dtSmallInt;
  // The size is derived from the type and has to be set again after the type changes. The index
  // definition is still the same, yet its key field no longer has the stored layout.
  SetFieldDataSize(fields[1]);
  EXPECT_TRUE(cursor->IndexDefinitionChanged(index, index, fields));
  // Removes Qty, field 2, which the index still names as its key. That raises an error instead of
  // counting as a change.
  fields.pop_back();
  EXPECT_EQ(CodeOf([&] { cursor->IndexDefinitionChanged(index, index, fields); }),
            KORMEL_OUTOFRANGE);

  // A mapping with a computed field, set twice: laid out after the stored
  // record both times.
  std::vector<TFieldDefinition> mapped = OrderFields();
  mapped.push_back(MakeField(3, "Total", dtInteger, 0));
  mapped.back().ExpressionField = true;
  cursor->SetFieldMapping(mapped);
  const uint16_t size = cursor->RecordSize();
  // The computed integer adds 4 bytes of data and one more. Setting the mapping again must start
  // from the physical size: adding to the mapped size would give 10 extra bytes instead of 5.
  EXPECT_EQ(size, cursor->PhysicalRecordSize() + 5);
  cursor->SetFieldMapping(mapped);
  EXPECT_EQ(cursor->RecordSize(), size);
  // Going back to the default mapping leaves the record size at the larger value, so buffers sized
  // for the mapping keep their length.
  TCursorInternals::SetDefaultFieldMapping(*cursor);
  EXPECT_EQ(cursor->RecordSize(), size);
  EXPECT_EQ(cursor->GetFieldDefinitionByPos(1)->FieldOrigin, "orders.Name");
}

// A statement's private result, closed by its last user, is left emptied to
// its folder, and serves the next private result of exactly its shape under
// its own name; a result of another shape gets a table of its own, and a
// table made under a spare's name drops the spare.
TEST_F(TableCreateTest, APrivateResultServesTheNextOfItsShapeOnly) {
  TDataDirectory& folder = *Folder();
  const TTableSettings shape = testing::CursorTableDefinition(OrderFields());
  // One character more is the smallest step to another shape, and it is enough to rule out reuse.
  TTableSettings longer = shape;
  longer.FieldDefinitions[0].Length = 21;
  // A name is made only for a table made new.
  int32_t named = 0;
  // Makes one private result. The settings are copied because creation may complete them, and the
  // shape is used again for later calls. The callback counts how often a new name was asked for,
  // which tells a new table from a reused spare.
  auto make = [&](const TTableSettings& settings) {
    auto cursor = std::make_unique<TDataCursor>(&folder);
    cursor->SetExclusive(true);
    cursor->SetResultSet(true);
    cursor->SetTemporary(true);
    TTableSettings given = settings;
    CreatePrivateResult(*cursor, given, [&] {
      ++named;
      const std::string name = folder.GetTempResultTableName();
      // The folder answers a file name with its extension, while a cursor takes the bare table
      // name.
      cursor->SetTableName(name.substr(0, name.size() - engine.DataExtension.size()));
    });
    return cursor;
  };
  auto fill = [&](TDataCursor& cursor, int32_t rows) {
    for (int32_t n = 1; n <= rows; ++n) {
      std::vector<uint8_t> image = NewRecord(cursor);
      PutText(cursor, image.data(), 1, "row " + std::to_string(n));
      PutInt(cursor, image.data(), 2, n);
      Post(cursor, image);
    }
  };
  std::string first;
  {
    // The block's end destroys the cursor, and closing the result is what turns its table into a
    // spare.
    auto cursor = make(shape);
    first = cursor->TableName();
    fill(*cursor, 30);
  }
  EXPECT_EQ(folder.SpareResultCount(), 1u);
  EXPECT_EQ(named, 1);
  {
    // Taking the spare removes it from the folder's count, and its 30 rows must be gone although
    // the table is the same one.
    auto cursor = make(shape);
    EXPECT_EQ(named, 1) << "a spare's table needs no name made";
    EXPECT_EQ(cursor->TableName(), first);
    EXPECT_EQ(folder.SpareResultCount(), 0u);
    EXPECT_EQ(cursor->TotalRecordCount(), 0);
    EXPECT_EQ(cursor->GetFieldDefinitionByPos(1)->Length, 20);
    fill(*cursor, 3);
    EXPECT_EQ(cursor->TotalRecordCount(), 3);
    // The first table is in use and has the wrong shape, so this needs a second name. Both become
    // spares when the block ends.
    auto other = make(longer);
    EXPECT_NE(other->TableName(), first);
    EXPECT_EQ(other->GetFieldDefinitionByPos(1)->Length, 21);
    EXPECT_EQ(named, 2);
  }
  EXPECT_EQ(folder.SpareResultCount(), 2u);
  // An ordinary table made under the spare's name is a table of its own.
  TTableSettings plain = testing::CursorTableDefinition(OrderFields());
  // Of the two spares, the one with this name goes and the one of the longer shape stays. The new
  // table must show none of the three rows last posted under that name.
  MakeTable(folder, first, plain);
  EXPECT_EQ(folder.SpareResultCount(), 1u);
  EXPECT_EQ(Rows(first), std::vector<std::string>{});
  // More results at once than the folder keeps.
  {
    // All of them are open at the same time, so none can serve another. When the vector goes they
    // close together, and the folder keeps only up to its limit.
    std::vector<std::unique_ptr<TDataCursor>> open;
    for (size_t n = 0; n < TDataDirectory::kMaxSpareResults + 2; ++n) open.push_back(make(shape));
  }
  EXPECT_EQ(folder.SpareResultCount(), TDataDirectory::kMaxSpareResults);
  folder.DropKeptTables();
  EXPECT_EQ(folder.SpareResultCount(), 0u);
}

class RecordPreparationTest : public testing::TableCheckFixture {};

TEST_F(RecordPreparationTest, DefaultsAndValidityChecks) {
  std::vector<TFieldDefinition> fields = {MakeField(1, "Name", dtString, 10),
                                          MakeField(2, "Qty", dtInteger, 0),
                                          MakeField(3, "Id", dtInteger, 0, 29)};
  fields[0].Minimum = "B";
  fields[1].Required = true;
  fields[1].Default = "5";
  // The maximum itself is allowed: 10 is posted and 11 is refused.
  fields[1].Maximum = "10";
  CreateTable("checked", testing::CursorTableDefinition(fields));
  TDataCursor* cursor = NewCursor("checked");
  std::vector<uint8_t> image = NewRecord(*cursor);
  cursor->InitRecord(image.data());
  EXPECT_EQ(IntOf(*cursor, image.data(), 2), 5);
  // The minimum "B" refuses "Ann" and also a name left unset. With both the name and Qty missing,
  // the code is the name's, because it stands at position 1.
  struct Case {
    const char* name;
    int32_t qty;  // -1: NULL
    uint16_t code;
  };
  // The first failing field in position order is the one reported.
  const Case cases[] = {{"Bob", 5, 0},    {"", 5, KORMEL_MINVALERR},  {"Ann", 5, KORMEL_MINVALERR},
                        {"Bob", 11, KORMEL_MAXVALERR}, {"Bob", -1, KORMEL_REQDERR},
                        {"", -1, KORMEL_MINVALERR},    {"Zed", 10, 0}};
  int posted = 0;
  for (const Case& c : cases) {
    // Each case starts from the defaults again, so a value from the case before can't leak in. An
    // empty name is not put at all and keeps what InitRecord gave it.
    cursor->InitRecord(image.data());
    if (*c.name != 0) PutText(*cursor, image.data(), 1, c.name);
    if (c.qty < 0)
      cursor->PutField(2, image.data(), nullptr, false, false);
    else
      PutInt(*cursor, image.data(), 2, c.qty);
    EXPECT_EQ(CodeOf([&] { Post(*cursor, image); }), c.code) << c.name << " " << c.qty;
    if (c.code == 0) ++posted;
  }
  // Two of the seven cases, "Bob" with 5 and "Zed" with 10, are posted. The counter standing at 2
  // shows that the five refused records used up no auto-increment value.
  EXPECT_EQ(cursor->TotalRecordCount(), posted);
  // Auto-increment values follow the counter, or move it past a given one.
  EXPECT_EQ(cursor->LastAutoIncID(), 2);
  cursor->InitRecord(image.data());
  PutText(*cursor, image.data(), 1, "Given");
  // Qty is left to its default of 5, which satisfies the required check. The given ID is far past
  // the counter, so the counter jumps from 2 to 500.
  PutInt(*cursor, image.data(), 3, 500);
  Post(*cursor, image);
  EXPECT_EQ(cursor->LastAutoIncID(), 500);
}

}  // namespace
}  // namespace kormel
