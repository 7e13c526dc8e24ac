/*
 * Tests the index file in two layers. IndexFileTest works on a real file: a test fills it through
 * the index object, closes or reopens it, may damage its bytes, and looks at what comes back.
 * IndexCheckTest works on a header and definitions in memory, and runs the check and the repair
 * over one damage at a time. Changed slots live in memory until the definitions are written, so
 * the order of write, close and open matters. The offsets rest on one layout: a 512-byte header,
 * 32 slots of 768 bytes, then the pages from byte 25088.
 */
#include "engine/core/index_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/index_file_check.h"
#include "engine/core/testing/index_fixture.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/lib/little_endian.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::MakeIndex;
using testing::MakeTextIndex;

using Lines = std::vector<std::string>;

class IndexFileTest : public testing::IndexFileFixture {
 public:
  // Overwrites bytes in place. The file must exist, and it is opened for both reading and writing
  // because opening it for writing alone would cut it to nothing.
  void Patch(size_t offset, std::initializer_list<uint8_t> bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    for (uint8_t b : bytes) f.put(static_cast<char>(b));
  }
  std::vector<uint8_t> FileBytes() {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }
  // Appends n empty leaf pages of the primary index and writes them.
  void AppendPages(int n) {
    for (int i = 0; i < n; ++i) {
      TPage* page = AppendPage(0, ptLeaf);
      // No key is inserted, so the test itself marks the page as changed before it gives the
      // buffer back.
      page->SetDirty(true);
      index->PutBuffer(page);
    }
    // The header follows the pages, so that the stored next ending page counts them. Without it a
    // later open would not take their numbers as valid.
    index->FlushBuffers(false);
    index->WriteHeader(false);
  }
};

TEST_F(IndexFileTest, NewFileIsHeaderAndDefinitionsOnly) {
  CreateIndexFile();
  index->CloseFile();
  const auto bytes = FileBytes();
  // 512 + 32 * 768 = 25088: the header and the slots, with no page yet.
  ASSERT_EQ(bytes.size(), 25088u);
  EXPECT_EQ(bytes[8], 6);
  EXPECT_EQ(GetLE32(bytes.data() + 25), 0);  // no free page
  EXPECT_EQ(GetLE32(bytes.data() + 29), 1);  // next ending page
  EXPECT_EQ(GetLE32(bytes.data() + 0), 1);   // one header write
  // Slot 0: the automatic primary index (KeySize 5 on RecordID).
  EXPECT_EQ(GetLE16(bytes.data() + 512 + 61), 5);
  // Field number 0xFFFF stands for the record ID, which is no field of the table.
  EXPECT_EQ(GetLE16(bytes.data() + 512 + 259), 0xFFFF);
  // Slots 1 to 30 are zeros; slot 31 is the full-text slot.
  for (size_t i = 512 + 768; i < 512 + 31 * 768; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // The text of the name starts one byte into the slot.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 512 + 31 * 768 + 1), 8),
            "Sys Text");

  index = NewIndexFile();
  index->OpenFile();
  index->CheckHeader();
  EXPECT_TRUE(index->AutoPrimaryIndex());
  EXPECT_EQ(index->GetNextFreePageNumber(), 1);
  // Page 0 means "no page" and counts as valid. Otherwise a number must be below the next ending
  // page, which is 1 here and 2 after one page is appended.
  EXPECT_TRUE(index->IsValidPageNumber(0));
  EXPECT_FALSE(index->IsValidPageNumber(1));
  EXPECT_FALSE(index->IsValidPageNumber(-1));
  AppendPages(1);
  EXPECT_TRUE(index->IsValidPageNumber(1));
  EXPECT_FALSE(index->IsValidPageNumber(2));
  // The header write in AppendPages was this object's own, so it is not reported as a change.
  EXPECT_FALSE(index->CheckForChanges());
}

TEST_F(IndexFileTest, DamagedFilesAreRefusedAtOpen) {
  // The damage gets the whole fixture, as it may cut the file, patch it or change the table's
  // header. The cuts fall inside the 512-byte header (300) and inside the slots (20000). Byte 8 is
  // the version, byte 9 starts the signature, byte 29 starts the next ending page, where four 0xFF
  // bytes read as -1, and byte 33 is the index count, where 31 is one more than the slots between
  // the primary and the full-text one.
  struct Case {
    const char* name;
    std::function<void(IndexFileTest&)> damage;
    uint16_t code;
  } cases[] = {
      {"cut inside the header", [](IndexFileTest& t) { std::filesystem::resize_file(t.path, 300); }, KORMEL_READERR},
      {"cut inside the definitions",
       [](IndexFileTest& t) { std::filesystem::resize_file(t.path, 20000); }, KORMEL_READERR},
      {"older version", [](IndexFileTest& t) { t.Patch(8, {5}); }, KORMEL_OLDVERSION},
      {"newer version", [](IndexFileTest& t) { t.Patch(8, {7}); }, KORMEL_BADSIGNATURE},
      {"wrong signature", [](IndexFileTest& t) { t.Patch(9, {0}); }, KORMEL_BADSIGNATURE},
      {"31 secondary indexes", [](IndexFileTest& t) { t.Patch(33, {31}); }, KORMEL_HEADERCORRUPT},
      {"page count below zero", [](IndexFileTest& t) { t.Patch(29, {0xFF, 0xFF, 0xFF, 0xFF}); }, KORMEL_HEADERCORRUPT},
      {"page size no table can have",
       [](IndexFileTest& t) { t.data.UpdateHeader(0, 1, 0, false, TMD5Digest{}, "", 1000, 512, 0); },
       KORMEL_HEADERCORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the page size back to 1024, so that a case that changes the table's header does not
    // reach into another.
    data.UpdateHeader(0, 1, 0, false, TMD5Digest{}, "", 1024, 512, 0);
    CreateIndexFile();
    AppendPages(2);
    // The damage is done to a closed file and read by a new object, so nothing held in memory can
    // hide it.
    index->CloseFile();
    c.damage(*this);
    index = NewIndexFile();
    EXPECT_EQ(CodeOf([&] { index->OpenFile(); }), c.code);
  }
}

// Pages lost at the end of the file (a crash before the system wrote them)
// cost only those pages: the definitions stay, and reading a lost page is a
// read error, not a page of zeros or a crash.
TEST_F(IndexFileTest, FileCutShortOfItsPagesKeepsItsDefinitions) {
  CreateIndexFile();
  index->AddSecondaryIndex(MakeIndex("ByName", {1}, 10));
  // AddSecondaryIndex changes the slots in memory and CloseFile does not save them, so they are
  // written here.
  index->WriteIndexDefinitions(false);
  AppendPages(3);
  index->CloseFile();
  // The size of a page on disk is worked out from the three pages after the slots. The cut then
  // takes away exactly page 3.
  const auto page = (std::filesystem::file_size(path) - 25088) / 3;
  std::filesystem::resize_file(path, 25088 + 2 * page);
  index = NewIndexFile();
  index->OpenFile();
  EXPECT_EQ(index->GetIndexDefinition(1).IndexName, "ByName");
  // The answer comes from the header's next ending page, not from the length of the file: number 3
  // stays valid though its bytes are gone, and the loss shows when the page is read.
  EXPECT_TRUE(index->IsValidPageNumber(3));
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(index->GetBuffer(nullptr, 1, 1, false, 0, buffer));
  index->PutBuffer(buffer);
  EXPECT_EQ(CodeOf([&] { index->GetBuffer(nullptr, 1, 3, false, 0, buffer); }), KORMEL_READERR);
}

// A stored key size no key buffer holds does not keep the table from being
// opened for repair: the check refuses it, no page of the index takes it,
// and the repair sets it from the key fields.
TEST_F(IndexFileTest, KeyLargerThanAnyKeyBufferIsRefusedByTheCheckAndRepaired) {
  CreateIndexFile();
  index->AddSecondaryIndex(MakeIndex("ByName", {1}, 10));
  index->WriteIndexDefinitions(false);
  AppendPages(1);
  index->CloseFile();
  // Slot 1 starts at 512 + 768 and its key size is at byte 61, low byte first: 0x100F.
  Patch(512 + 768 + 61, {0x0F, 0x10});  // 4,111
  index = NewIndexFile();
  // The open must accept the bad size, since a repair needs an open file. CheckHeader is what
  // refuses it.
  index->OpenFile();
  EXPECT_EQ(index->GetIndexDefinition(1).KeySize, 4111);
  EXPECT_EQ(CodeOf([&] { index->CheckHeader(); }), KORMEL_HEADERCORRUPT);
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(index->GetBuffer(nullptr, 1, 1, false, 0, buffer));
  // The definition still says 4111, but the page is limited to the largest key a buffer holds.
  EXPECT_EQ(static_cast<TPage*>(buffer)->KeySize(), kMaxKeySize);
  index->PutBuffer(buffer);
  // The answer tells whether the header was found sound, not whether the fix worked: it is false
  // even though the size is set right. The second argument is true for a verify that changes
  // nothing.
  EXPECT_FALSE(index->RepairHeader(nullptr, false));
  EXPECT_EQ(table.Lines, Lines{"Invalid key size of 4111 for index ByName, error fixed"});
  EXPECT_EQ(index->GetIndexDefinition(1).KeySize, 10);
  Reopen();
  index->CheckHeader();
}

TEST_F(IndexFileTest, EncryptedFilesRoundTripAndAreEncipheredOnDisk) {
  // Set before the file is made, so that what is written from the start goes through the cipher.
  table.Cipher = true;
  CreateIndexFile();
  index->AddSecondaryIndex(MakeIndex("ByCode", {2}, 12, false, kcBoth));
  // The page is made for slot 1, whose definition gives it the 12-byte key and the compression.
  TPage* page = AppendPage(1, ptRootLeaf);
  // Eight bytes of the key field, then the four-byte record-ID suffix of a non-unique key, here
  // for record 3. Under kcBoth the six zeros after 'Z' are left out: the entry is stored as two
  // counts (0 and 6), 1, 'Z', the suffix and the record number, 12 - 0 - 6 + 6 = 12 bytes. The
  // suffix is not searched for zeros.
  const uint8_t key[12] = {1, 'Z', 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 3};
  int32_t k = 0;
  // InsertKey leaves the position of the new entry in k. Positions count from 1, as the reads
  // below show.
  page->InsertKey(key, k);
  page->SetRecordNumber(k, 3);
  index->PutBuffer(page);
  index->SetRootPageNumber(1, 1);
  Reopen();
  const auto bytes = FileBytes();
  EXPECT_NE(bytes[8], 6);  // the version byte is enciphered
  // Read through the object the same byte is 6 again, so the open deciphers the header before it
  // looks at the version.
  EXPECT_EQ(index->Header().VersionNum, 6);
  EXPECT_EQ(index->GetIndexDefinition(1).IndexName, "ByCode");
  index->CheckHeader();
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(index->GetBuffer(nullptr, 1, 1, false, 0, buffer));
  page = static_cast<TPage*>(buffer);
  ASSERT_EQ(page->NumberOfKeys(), 1);
  EXPECT_EQ(0, std::memcmp(page->GetKey(1), key, 12));
  EXPECT_EQ(page->GetRecordNumber(1), 3);
  index->PutBuffer(page);
}

TEST_F(IndexFileTest, DamagedPageIsRefusedAndNotLeftInTheCache) {
  CreateIndexFile();
  AppendPages(1);
  // Opened again before the patch, so that the page is read from the damaged file and not found in
  // the cache.
  Reopen();
  // Page 1 starts at byte 25088, and the first byte of a page header is the page type.
  Patch(25088, {9});
  TBuffer* buffer = nullptr;
  // The second attempt matters most: had the first left its buffer in the cache, this one would
  // find it there and return a damaged page without an error.
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_EQ(CodeOf([&] { index->GetBuffer(nullptr, 0, 1, false, 0, buffer); }), KORMEL_INDEXCORRUPT);
  EXPECT_EQ(index->FindBuffer(1), nullptr);
}

TEST_F(IndexFileTest, FreePageChainHeadAndClearHeader) {
  CreateIndexFile();
  AppendPages(8);
  // With no page given back, the next free page is the next ending page: 9 after pages 1 to 8.
  EXPECT_EQ(index->GetNextFreePageNumber(), 9);
  for (int32_t n : {7, 4}) {  // what giving a page back does
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(index->GetBuffer(nullptr, 0, n, false, 0, buffer));
    auto* page = static_cast<TPage*>(buffer);
    // The page takes the old head as its right link before it becomes the head itself; the other
    // way round it would point to itself and the rest of the chain would be lost. Page 7 gets link
    // 0, the end, then page 4 gets 7, so the chain runs 4, 7, 0.
    page->SetRightNumber(index->Header().NextFreePage);
    page->SetNumberOfKeys(0);
    index->SetNextFreePageNumber(n);
    index->PutBuffer(page);
  }
  Reopen();
  EXPECT_EQ(index->GetNextFreePageNumber(), 4);
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(index->GetBuffer(nullptr, 0, 4, false, 0, buffer));
  EXPECT_EQ(static_cast<TPage*>(buffer)->RightNumber(), 7);
  index->PutBuffer(buffer);
  index->CheckHeader();

  // A root is set first, so that the 0 found below shows that clearing took it away.
  index->SetRootPageNumber(0, 2);
  index->ClearHeader();
  index->WriteHeader(false);
  EXPECT_EQ(FileBytes().size(), 25088u);
  // The stamp starts over as in a new file: cleared, then raised to 1 by this one header write.
  EXPECT_EQ(index->Header().UpdateStamp, 1);
  EXPECT_EQ(index->GetNextFreePageNumber(), 1);
  EXPECT_EQ(index->GetRootPageNumber(0), 0);
  // Clearing drops the pages and the roots but keeps the definitions.
  EXPECT_EQ(index->GetIndexDefinition(31).IndexName, "Sys Text");
}

TEST_F(IndexFileTest, AddingIndexesRefusesBadDefinitionsAndChangesNothing) {
  CreateIndexFile();
  index->AddSecondaryIndex(MakeIndex("ByName", {1}, 10));
  TIndexDefinition many = MakeIndex("Many", {1}, 10);
  // One more than the 128 key fields a definition may have.
  many.KeyFieldCount = 129;
  TIndexDefinition pk = MakeIndex("", {3}, 5);
  struct Case {
    const char* name;
    std::function<void(TIndexFile&)> add;
    uint16_t code;
  } cases[] = {
      {"no name", [](TIndexFile& f) { f.AddSecondaryIndex(MakeIndex("", {1}, 10)); }, KORMEL_INDEXNAMEREQUIRED},
      {"name starts with a digit", [](TIndexFile& f) { f.AddSecondaryIndex(MakeIndex("1st", {1}, 10)); }, KORMEL_INVALIDINDEXNAME},
      {"name differs only in case", [](TIndexFile& f) { f.AddSecondaryIndex(MakeIndex("BYNAME ", {2}, 8)); }, KORMEL_INDEXEXISTS},
      {"BLOB key field", [](TIndexFile& f) { f.AddSecondaryIndex(MakeIndex("ByNotes", {4}, 9)); }, KORMEL_SEARCHCOLREQD},
      {"more than 128 key fields", [&](TIndexFile& f) { f.AddSecondaryIndex(many); }, KORMEL_INDEXLIMIT},
      {"key no buffer holds", [](TIndexFile& f) { f.AddSecondaryIndex(MakeIndex("Huge", {1}, 5000)); }, KORMEL_INVALIDKEY},
      {"BLOB in the primary index", [](TIndexFile& f) { f.AddPrimaryIndex(MakeIndex("", {4}, 9)); }, KORMEL_SEARCHCOLREQD},
  };
  // The count and the automatic primary index are looked at after every refusal, since a
  // definition must be checked in full before a slot is touched. The name "BYNAME " also shows
  // that case and a trailing space do not make a name different.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOf([&] { c.add(*index); }), c.code);
    EXPECT_EQ(index->IndexCount(), 1);
    EXPECT_TRUE(index->AutoPrimaryIndex());
  }
  // A long name is compared as it is stored: its first 60 characters.
  const std::string sixty(60, 'L');
  index->AddSecondaryIndex(MakeIndex(sixty, {3}, 5));
  // The 61 characters are cut to the 60 that are stored, which makes the name equal to the one
  // just added.
  EXPECT_EQ(CodeOf([&] { index->AddSecondaryIndex(MakeIndex(sixty + "X", {2}, 8)); }), KORMEL_INDEXEXISTS);
  EXPECT_EQ(index->IndexCount(), 2);
  // A real primary index replaces the automatic one, once.
  index->AddPrimaryIndex(pk);
  EXPECT_FALSE(index->AutoPrimaryIndex());
  EXPECT_TRUE(index->GetIndexDefinition(0).KeyUnique);
  EXPECT_EQ(CodeOf([&] { index->AddPrimaryIndex(pk); }), KORMEL_PRIMARYKEYREDEFINE);
  // The primary index has an empty name, so an empty string finds it.
  EXPECT_TRUE(index->IndexExists(""));
  EXPECT_TRUE(index->IndexExists("byname"));
  EXPECT_FALSE(index->IndexExists("ByCode"));
  // Up to 30 secondary indexes, then 9487.
  for (int i = 3; i <= 30; ++i) index->AddSecondaryIndex(MakeIndex("I" + std::to_string(i), {3}, 5));
  // Two indexes were there and the loop added 28, which fills slots 1 to 30. Slot 31 belongs to
  // the full-text index and is not given out.
  EXPECT_EQ(CodeOf([&] { index->AddSecondaryIndex(MakeIndex("I31", {3}, 5)); }), KORMEL_INDEXLIMIT);
  EXPECT_EQ(index->IndexCount(), 30);
  Reopen();
  index->CheckHeader();
  EXPECT_EQ(index->GetIndexDefinition(30).IndexName, "I30");
}

TEST_F(IndexFileTest, DeletingIndexesMovesLaterSlotsDown) {
  CreateIndexFile();
  AppendPages(3);
  for (int i = 1; i <= 30; ++i) {
    index->AddSecondaryIndex(MakeIndex("I" + std::to_string(i), {3}, 5));
    // Roots run through 0 to 3, as only pages 1 to 3 exist. They also tell the slots apart after
    // the move: I3 has root 3 and I30 has root 30 % 4 = 2.
    index->SetRootPageNumber(i, i % 4);
  }
  index->DeleteIndex(2, true);
  EXPECT_EQ(index->IndexCount(), 29);
  EXPECT_EQ(index->GetIndexDefinition(2).IndexName, "I3");
  EXPECT_EQ(index->GetIndexDefinition(29).IndexName, "I30");
  // The root page must move with its definition; a slot left with its neighbour's root would read
  // another index's keys.
  EXPECT_EQ(index->GetRootPageNumber(2), 3);
  EXPECT_EQ(index->GetRootPageNumber(29), 2);
  // The slot freed at the end is blanked, not left as a second copy of I30.
  EXPECT_EQ(index->GetIndexDefinition(30).KeySize, 0);
  EXPECT_EQ(index->GetRootPageNumber(30), 0);
  // A slot past IndexCount is not a secondary index to remove.
  index->DeleteIndex(30, true);
  EXPECT_EQ(index->IndexCount(), 29);
  // Without adjusting only the root page goes; a primary index becomes the
  // automatic one.
  index->DeleteIndex(5, false);
  EXPECT_EQ(index->GetIndexDefinition(5).IndexName, "I6");
  EXPECT_EQ(index->GetRootPageNumber(5), 0);
  index->AddPrimaryIndex(MakeIndex("", {3}, 5));
  index->SetRootPageNumber(0, 1);
  index->DeleteIndex(0, true);
  EXPECT_TRUE(index->AutoPrimaryIndex());
  EXPECT_EQ(index->GetRootPageNumber(0), 0);
  // The primary index is not part of the count, and deleting it moves no slot.
  EXPECT_EQ(index->IndexCount(), 29);
  Reopen();
  index->CheckHeader();
}

// One file object made, filled and made again, then opened from a file
// whose slots are fewer: each time its slots are those of the file it
// stands for, none left from before.
TEST_F(IndexFileTest, MakingOrOpeningAgainLeavesNoSlotOfBefore) {
  CreateIndexFile();
  for (int i = 1; i <= 3; ++i) index->AddSecondaryIndex(MakeIndex("I" + std::to_string(i), {3}, 5));
  index->CloseFile();
  std::filesystem::remove(path);
  // Called directly, CreateFile leaves all 32 slots blank, the primary and the full-text slot too;
  // their definitions are added in separate steps.
  index->CreateFile();
  for (int32_t pos = 0; pos <= kTextIndexPos; ++pos) {
    EXPECT_TRUE(index->GetIndexDefinition(pos).IndexName.empty()) << pos;
    EXPECT_EQ(index->GetIndexDefinition(pos).KeySize, 0) << pos;
  }
  index->CloseFile();
  std::filesystem::remove(path);
  testing::CreateIndexFileWith(*index, {MakeIndex("Only", {2}, 5)});
  testing::WriteAndCloseIndexFile(*index);
  // The same object: it held three secondary indexes before.
  index->AddSecondaryIndex(MakeIndex("Extra", {3}, 5));
  index->CloseFile();
  index->OpenFile();
  EXPECT_EQ(index->IndexCount(), 1);
  EXPECT_EQ(index->GetIndexDefinition(1).IndexName, "Only");
  EXPECT_EQ(index->GetIndexDefinition(2).KeySize, 0);
  EXPECT_TRUE(index->GetIndexDefinition(2).IndexName.empty());
}

// ---- check and repair over a sound table ----

// One damage of the sound header and definitions: the lines a verify and
// a repair log, the repair's answer and what the fix left.
struct IndexCase {
  const char* name;
  std::function<void(TIndexHeader&, TIndexDefinitions&)> damage;
  Lines verify;
  Lines repair;
  // What the repair function returns, the same for a verify and a repair. It is true for two
  // cases, the named primary index and the full-text slot with a wrong size and name.
  bool valid;
  // Run after a repair; null where the logged lines say enough.
  std::function<void(const TIndexHeader&, const TIndexDefinitions&)> fixed;
};

// Holds a sound header and definitions that the cases damage in copies, so the check and the
// repair run without an index file being opened.
class IndexCheckTest : public testing::IndexFileFixture {
 public:
  TIndexHeader header;
  TIndexDefinitions defs;
  TIndexCheckContext context;

  void SetUp() override {
    header.VersionNum = 6;
    // Pages 1 to 3 exist, which agrees with the three roots and with PagesUsed. A link of 4 or
    // more is out of range.
    header.NextEndingPage = 4;
    header.IndexCount = 2;
    header.RootPages = {1, 2, 3};
    defs[0] = MakeAutoPrimaryIndexDefinition();
    defs[1] = MakeIndex("ByName", {1}, 10);
    // 8 bytes for field 2, 5 for field 3 and 4 for the record-ID suffix of a non-unique key make
    // 17.
    defs[2] = MakeIndex("ByCode", {2, 3}, 17, false, kcBoth);
    defs[31] = MakeTextIndex();
    // Field 4 is a BLOB: refused as a key field of an ordinary index, but allowed for the
    // full-text index.
    defs[31].KeyFields[0] = 4;
    defs[31].KeyFieldCount = 1;
    context.Fields = &data.FieldDefinitions();
    // The page of 1024 bytes less its 13-byte header.
    context.BufferSize = 1011;
    context.PagesUsed = 3;
  }

  // A damaged free-page link and damaged key fields.
  std::vector<IndexCase> KeyFieldCases() {
    // The free page link 4 equals the next ending page, one past the last page there is.
    return {
      {"free page pointer", [](auto& h, auto&) { h.NextFreePage = 4; },
       {"Invalid free index page pointer"}, {"Invalid free index page pointer, error fixed"}, false,
       nullptr},
      {"gap in the key fields",
       [](auto&, auto& d) { d[2].KeyFields = {2, 0, 3}; },
       {"Invalid field number 0 in index ByCode"},
       {"Invalid field number 0 in index ByCode, error fixed and field removed from index"}, false,
       [](auto&, auto& d) {
         // The fields after the gap move down: {2, 0, 3} becomes {2, 3, 0}. The stored count of 2
         // was right all along, so no line about the count is logged.
         EXPECT_EQ(d[2].KeyFields[1], 3);
         EXPECT_EQ(d[2].KeyFields[2], 0);
       }},
      {"unknown field",
       [](auto&, auto& d) {
         d[1].KeyFields = {9, 1};
         d[1].KeyFieldCount = 2;
         // The descending flags are held by position, so field 1's flag must move down with it
         // from position 1 to 0 when field 9 is removed. Left behind, it would turn the index's
         // order round.
         d[1].KeyDescendingFields = {0, 1};
       },
       {"Invalid field number 9 in index ByName", "Invalid key field count of 2 for index ByName"},
       {"Invalid field number 9 in index ByName, error fixed and field removed from index",
        "Invalid key field count of 2 for index ByName, error fixed"},
       false,
       [](auto&, auto& d) {
         EXPECT_EQ(d[1].KeyFields[0], 1);
         EXPECT_EQ(d[1].KeyDescendingFields[0], 1);
         EXPECT_EQ(d[1].KeyFieldCount, 1);
       }},
      {"BLOB key field",
       [](auto&, auto& d) {
         d[2].KeyFields = {2, 4, 3};
         // The count matches the damaged list, yet it is reported too, as it is compared with the
         // fields that remain: 2 and 3. The key size of 17 already fits those two.
         d[2].KeyFieldCount = 3;
       },
       {"Invalid field number 4 in index ByCode", "Invalid key field count of 3 for index ByCode"},
       {"Invalid field number 4 in index ByCode, error fixed and field removed from index",
        "Invalid key field count of 3 for index ByCode, error fixed"},
       false,
       [this](auto& h, auto& d) {
         EXPECT_EQ(d[2].KeyFields[1], 3);
         EXPECT_EQ(d[2].KeyFieldCount, 2);
         EXPECT_EQ(CheckIndexHeader(h, d, context), 0);
       }},
      {"full-text key on a number and on the record ID",
       [](auto&, auto& d) {
         // Of the three only field 4 may stay, and it moves from position 1 to 0.
         d[31].KeyFields = {3, 4, 0xFFFF};
         d[31].KeyFieldCount = 3;
       },
       {"Invalid field number 3 in index Sys Text", "Invalid field number 65535 in index Sys Text",
        "Invalid key field count of 3 for index Sys Text"},
       {"Invalid field number 3 in index Sys Text, error fixed and field removed from index",
        "Invalid field number 65535 in index Sys Text, error fixed and field removed from index",
        "Invalid key field count of 3 for index Sys Text, error fixed"},
       false,
       [this](auto& h, auto& d) {
         EXPECT_EQ(d[31].KeyFields[0], 4);
         EXPECT_EQ(d[31].KeyFieldCount, 1);
         EXPECT_EQ(CheckIndexHeader(h, d, context), 0);
       }},
    };
  }

  // Damaged key sizes, root pages, names and the fixed slots.
  std::vector<IndexCase> DefinitionCases() {
    // The 13 in the first case is 8 + 5, the key fields without the 4-byte record-ID suffix.
    return {
      {"stored key size of a non-unique index", [](auto&, auto& d) { d[2].KeySize = 13; },
       {"Invalid key size of 13 for index ByCode"},
       {"Invalid key size of 13 for index ByCode, error fixed"}, false,
       [](auto&, auto& d) { EXPECT_EQ(d[2].KeySize, 17); }},
      {"key too large for the page",
       [](auto&, auto& d) {
         d[1].KeyFields.fill(0xFFFE);
         d[1].KeyFields.fill(0);
         for (size_t i = 0; i < 20; ++i) d[1].KeyFields[i] = 0xFFFE;
         d[1].KeyFieldCount = 20;
         // The right size for these fields, 20 * 17 bytes, so the index is refused for its size
         // alone. No other value could be set, and the repair marks it for removal.
         d[1].KeySize = 340;
       },
       {"Invalid key size of 340 for index ByName"},
       {"Invalid key size of 340 for index ByName, error fixed and index removed"}, false,
       [](auto&, auto& d) { EXPECT_TRUE(d[1].RemoveIndex); }},
      {"root pages", [](auto& h, auto&) { h.RootPages[1] = 9; h.DataRootPages[2] = -1; },
       {"Invalid root page pointer for index ByName", "Invalid data root page pointer for index ByCode"},
       {"Invalid root page pointer for index ByName, error fixed",
        "Invalid data root page pointer for index ByCode, error fixed"},
       false, nullptr},
      {"name starting with a digit", [](auto&, auto& d) { d[1].IndexName = "9Lives"; },
       {"Invalid index name for index 9Lives"}, {"Invalid index name for index 9Lives, error fixed"},
       false, [](auto&, auto& d) { EXPECT_EQ(d[1].IndexName, "_9Lives"); }},
      {"name too long", [](auto&, auto& d) { d[1].IndexName = std::string(70, 'n'); },
       {"Invalid index name (too long) for index " + std::string(70, 'n')},
       {"Invalid index name (too long) for index " + std::string(70, 'n') + ", error fixed"}, false,
       [](auto&, auto& d) { EXPECT_EQ(d[1].IndexName, std::string(60, 'n')); }},
      {"duplicate names", [](auto&, auto& d) { d[2].IndexName = "byname"; },
       {"Duplicate index name for index ByName", "Duplicate index name for index byname"},
       {"Duplicate index name for index ByName, error fixed"}, false,
       [](auto&, auto& d) { EXPECT_EQ(d[1].IndexName, "_ByName"); }},
      {"named primary index", [](auto&, auto& d) { d[0].IndexName = "Pk"; },
       {"Invalid primary index definition"}, {"Invalid primary index definition, error fixed"}, true,
       [](auto&, auto& d) { EXPECT_TRUE(d[0].IndexName.empty() && d[0].KeyUnique); }},
      {"full-text slot", [](auto&, auto& d) { d[31].KeySize = 60; d[31].IndexName = "Words"; },
       {"Invalid index definition for index Words"},
       {"Invalid index definition for index Words, error fixed"}, true,
       [](auto&, auto& d) { EXPECT_EQ(d[31].KeySize, 68); EXPECT_EQ(d[31].IndexName, "Sys Text"); }},
    };
  }
};

TEST_F(IndexCheckTest, FindingsLinesAndFixes) {
  // The undamaged state must pass first, or a finding below could not be put down to the damage.
  ASSERT_EQ(CheckIndexHeader(header, defs, context), 0);
  std::vector<IndexCase> cases = KeyFieldCases();
  for (IndexCase& c : DefinitionCases()) cases.push_back(std::move(c));
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool verifyOnly : {true, false}) {
      // Fresh copies for each run: the repair changes what it is given, and the verify must not
      // see what another run fixed.
      TIndexHeader h = header;
      TIndexDefinitions d = defs;
      c.damage(h, d);
      EXPECT_EQ(CheckIndexHeader(h, d, context), KORMEL_HEADERCORRUPT);
      Lines lines;
      const bool valid = RepairIndexHeader(h, d, context, verifyOnly,
                                           [&](const std::string& l) { lines.push_back(l); });
      EXPECT_EQ(valid, c.valid);
      // The two lists can differ in more than their endings. For duplicate names the verify
      // reports both indexes, while the repair logs one line: renaming ByName to _ByName ends the
      // clash before the second is looked at.
      EXPECT_EQ(lines, verifyOnly ? c.verify : c.repair);
      if (!verifyOnly && c.fixed) c.fixed(h, d);
    }
  }
}

// The check refuses what the stored key size and field count contradict.
TEST_F(IndexCheckTest, CheckComparesStoredSizesWithTheKeyFields) {
  struct Case {
    const char* name;
    // Where the damage puts in a BLOB or takes the field out, size or count is set to go with it,
    // so that the field itself is what the check must refuse.
    std::function<void(TIndexDefinitions&)> damage;
  } cases[] = {
      {"key size", [](auto& d) { d[1].KeySize = 4000; }},
      {"key field count", [](auto& d) { d[2].KeyFieldCount = 1; }},
      {"BLOB key field", [](auto& d) { d[1].KeyFields[0] = 4; d[1].KeySize = 9; }},
      {"text index on a number", [](auto& d) { d[31].KeyFields[0] = 3; }},
      {"no key field", [](auto& d) { d[1].KeyFields[0] = 0; d[1].KeyFieldCount = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIndexDefinitions d = defs;
    c.damage(d);
    EXPECT_EQ(CheckIndexHeader(header, d, context), KORMEL_HEADERCORRUPT);
  }
}

TEST_F(IndexFileTest, RepairDeletesIndexesItCannotKeep) {
  CreateIndexFile();
  index->AddSecondaryIndex(MakeIndex("ByName", {1}, 10));
  TIndexDefinition hash = MakeIndex("ByHash", {}, 340);
  for (size_t i = 0; i < 20; ++i) hash.KeyFields[i] = 0xFFFE;
  hash.KeyFieldCount = 20;
  // Adding accepts a key that is too large for the table's page; the header check finds it later.
  index->AddSecondaryIndex(hash);
  index->AddSecondaryIndex(MakeIndex("ByQty", {3}, 5));
  Reopen();
  EXPECT_EQ(CodeOf([&] { index->CheckHeader(); }), KORMEL_HEADERCORRUPT);
  EXPECT_FALSE(index->RepairHeader(nullptr, true));
  // A verify reports the index but leaves the slots and the dirty flag as they were.
  EXPECT_EQ(index->IndexCount(), 3);
  EXPECT_FALSE(index->IndexesAreDirty);
  EXPECT_FALSE(index->RepairHeader(nullptr, false));
  // One line from the verify and one from the repair, as both log to the same table.
  EXPECT_EQ(table.Lines, (Lines{"Invalid key size of 340 for index ByHash",
                                "Invalid key size of 340 for index ByHash, error fixed and index removed"}));
  EXPECT_EQ(index->IndexCount(), 2);
  // The repair removes the marked index itself, and ByQty moves down from slot 3 to slot 2.
  EXPECT_EQ(index->GetIndexDefinition(2).IndexName, "ByQty");
  // Set by a repair that took out an index, in contrast to the verify above.
  EXPECT_TRUE(index->IndexesAreDirty);
  Reopen();
  index->CheckHeader();
}

}  // namespace
}  // namespace kormel
