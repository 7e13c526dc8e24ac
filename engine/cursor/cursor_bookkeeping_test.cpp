/*
 * Drives cursors over real tables and compares slots, counters, header values and cached records
 * with results worked out beforehand. The fixture supplies the session, cursors and raw append and
 * delete helpers; counters are forced to edge values under a write lock, after which ordinary
 * appends show how they move on. Closed tables are read through their file headers, some with a
 * byte changed first. The read-ahead tests empty the caches before they count file reads or look
 * for single buffers, since records left there would hide what was read.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/own_cursor_fixture.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::CursorTableDefinition;
using testing::MakeField;

class BookkeepingTest : public testing::OwnCursorFixture {
 protected:
  // Each test starts with an empty "orders" table; those that need counter or BLOB fields create a
  // table of their own.
  void SetUp() override { CreateTable("orders", CursorTableDefinition(OrderFields())); }

  // Counters change under the table's write lock and are written before it
  // is released; a change outside it gives way to the header on disk.
  static void SetCounter(TDataCursor& cursor, const std::function<void()>& change) {
    cursor.WriteLockTable();
    change();
    cursor.FlushBuffers({.ForceDataHeader = true});
    cursor.WriteUnlockTable();
  }
};

TEST_F(BookkeepingTest, TheLastDeletedSlotIsReusedFirst) {
  TDataCursor* cursor = NewCursor("orders");
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(RawAppendOrder(*cursor, "r", n), n);
  RawDelete(*cursor, 3);
  RawDelete(*cursor, 7);
  // Slot 7 was deleted last, so it heads the chain and links to slot 3.
  EXPECT_EQ(cursor->NextFreeRecordNumber(), 7);
  EXPECT_EQ(RawAppendOrder(*cursor, "a", 0), 7);
  EXPECT_EQ(RawAppendOrder(*cursor, "b", 0), 3);
  // Both free slots are used up by now, so this append goes past the 8 slots to 9. The live count
  // then agrees with the slots used: 8 - 2 + 3 = 9.
  EXPECT_EQ(RawAppendOrder(*cursor, "c", 0), 9);
  EXPECT_EQ(cursor->TotalRecordCount(), 9);
  EXPECT_EQ(cursor->PhysicalRecordsUsed(), 9);
  // The reused slot holds the new record, numbered as its slot.
  const std::vector<uint8_t> image = ReadSlot(*cursor, 7);
  EXPECT_EQ(TextOf(*cursor, image.data(), 1), "a");
  EXPECT_EQ(cursor->GetRecordNo(image.data()), 7);
  EXPECT_EQ(cursor->GetRecordStatus(image.data()), rsInUse);
}

TEST_F(BookkeepingTest, ACachedUpdatesTableKeepsItsDeletedSlots) {
  TDataCursor* cursor = NewCursor("orders");
  for (int n = 1; n <= 3; ++n) RawAppendOrder(*cursor, "r", n);
  TCursorInternals::SetCachedUpdates(*cursor, true);
  RawDelete(*cursor, 2);
  // ReleaseRecord stops before the chain, so the next free number stays one past the 3 slots. Had
  // slot 2 been chained, the number would be 2 and the append below would reuse it.
  EXPECT_EQ(cursor->NextFreeRecordNumber(), 4);
  EXPECT_EQ(RawAppendOrder(*cursor, "new", 4), 4);
}

TEST_F(BookkeepingTest, ADamagedFreeChainIsRefused) {
  TDataCursor* cursor = NewCursor("orders");
  for (int n = 1; n <= 3; ++n) RawAppendOrder(*cursor, "r", n);
  // The chain names a live record: an append would overwrite it.
  TRecord* record = nullptr;
  // The two heads fail at different points: 2 is in range and is refused after the fetch because
  // its record is live, while 40 is neither one of the 3 slots nor the one past them and is
  // refused before it.
  for (int32_t head : {2, 40}) {
    SCOPED_TRACE(head);
    SetCounter(*cursor, [&] { cursor->SetNextFreeRecordNumber(head); });
    cursor->WriteLockTable();
    EXPECT_EQ(CodeOf([&] { TCursorInternals::TakeFreeRecord(*cursor, record); }),
              KORMEL_FILECORRUPT);
    cursor->WriteUnlockTable();
  }
  // The refused take must leave the live record in slot 2 as it was.
  EXPECT_EQ(TextOf(*cursor, ReadSlot(*cursor, 2).data(), 1), "r");
}

TEST_F(BookkeepingTest, RecordIDsGoOnFromOneAfterTheWrap) {
  TDataCursor* cursor = NewCursor("orders");
  // Starting one below the maximum puts the wrap between the first and the second append. The
  // third ID shows that the counter really went back to 1; a counter held at INT32_MAX would give
  // 1 twice.
  SetCounter(*cursor, [&] { cursor->SetLastRecordID(INT32_MAX - 1); });
  std::vector<int32_t> ids;
  for (int n = 0; n < 3; ++n) {
    const int32_t slot = RawAppendOrder(*cursor, "r", n);
    ids.push_back(cursor->GetRecordID(ReadSlot(*cursor, slot).data()));
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{INT32_MAX, 1, 2}));
  EXPECT_EQ(cursor->LastRecordID(), 2);
  EXPECT_EQ(TCursorInternals::NextRecordID(*cursor), 3);
}

TEST_F(BookkeepingTest, RecordIDsTheCallerBrings) {
  TDataCursor* cursor = NewCursor("orders");
  // With IDs suppressed the append leaves the ID in the buffer alone, so the value put there by
  // the test reaches the slot.
  cursor->SetSuppressRecordIDs(true);
  std::vector<uint8_t> image = NewRecord(*cursor);
  cursor->PutRecordID(500, image.data());
  const int32_t slot = RawAppend(*cursor, image);
  EXPECT_EQ(cursor->GetRecordID(ReadSlot(*cursor, slot).data()), 500);
  EXPECT_EQ(cursor->LastRecordID(), 500);
  // The smaller ID goes into a second record, but the counter keeps the larger 500.
  cursor->PutRecordID(20, image.data());
  RawAppend(*cursor, image);
  EXPECT_EQ(cursor->LastRecordID(), 500);
}

TEST_F(BookkeepingTest, AutoIncrementValues) {
  CreateTable("numbered", CursorTableDefinition({MakeField(1, "Id", dtInteger, 0, stAutoInc),
                                                 MakeField(2, "Name", dtString, 10)}));
  TDataCursor* cursor = NewCursor("numbered");
  // Each row gives the counter before an append and what the record and the counter must hold
  // after it. The two results differ only where a smaller value is brought.
  struct Case {
    const char* what;
    int32_t last;      // the counter before the append
    bool given;        // the record brings a value
    int32_t value;     // the value brought
    int32_t stored;    // the value the record keeps
    int32_t after;     // the counter afterwards
  };
  const Case cases[] = {
      {"NULL takes the next value", 5, false, 0, 6, 6},
      {"a larger value is kept and raises the counter", 5, true, 100, 100, 100},
      {"the next NULL follows it", 100, false, 0, 101, 101},
      {"a smaller value leaves the counter", 101, true, 7, 7, 101},
      {"the wrap gives 1", INT32_MAX, false, 0, 1, 1},
      {"and counting goes on", 1, false, 0, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter is set anew for each row, so a row does not depend on the one before it.
    SetCounter(*cursor, [&] { cursor->SetLastAutoIncID(c.last); });
    std::vector<uint8_t> image = NewRecord(*cursor);
    // When nothing is given the field must stay null, as only null fields get a number.
    if (c.given) PutInt(*cursor, image.data(), 1, c.value);
    const int32_t slot = RawAppend(*cursor, image);
    EXPECT_EQ(IntOf(*cursor, ReadSlot(*cursor, slot).data(), 1), c.stored);
    EXPECT_EQ(cursor->LastAutoIncID(), c.after);
    // The session follows the counter and not the stored value, which the row with 7 and 101
    // shows.
    EXPECT_EQ(session->SessionLastAutoInc, c.after);
  }
}

TEST_F(BookkeepingTest, TableSettingsOfOpenAndClosedTables) {
  // The cursor is left closed, so the first group of checks is answered from the header in the
  // file.
  TDataCursor* cursor = NewCursor("orders", nullptr, false, /*open=*/false);
  EXPECT_EQ(cursor->VersionNum(), "4.00");
  EXPECT_EQ(cursor->BlobBlockBufferSize(), 494);
  EXPECT_EQ(cursor->IndexPageBufferSize(), 4083);
  EXPECT_EQ(cursor->TableSize(), 0);
  EXPECT_EQ(cursor->LastAutoIncID(), 0);
  EXPECT_EQ(cursor->Description(), "");
  cursor->OpenCursor();
  // The value is flushed with the header, so that the closed cursor below can find 42 in the file.
  SetCounter(*cursor, [&] { cursor->SetLastAutoIncID(42); });
  EXPECT_EQ(cursor->VersionNum(), "4.00");
  EXPECT_EQ(cursor->IndexPageBufferSize(), 4083);
  EXPECT_GT(cursor->TableSize(), 0);
  const double updated = cursor->LastUpdated();
  cursor->CloseCursor(true);
  EXPECT_EQ(cursor->LastAutoIncID(), 42);
  EXPECT_DOUBLE_EQ(cursor->LastUpdated(), updated);
  cursor->SetTableName("missing");
  // A closed cursor opens the file by its table name at the time of the call, so a name without a
  // file fails only when a setting is asked for.
  EXPECT_EQ(CodeOf([&] { cursor->VersionNum(); }), KORMEL_OSENOENT);
}

TEST_F(BookkeepingTest, TheHeaderOfAClosedTableIsChecked) {
  struct Case {
    const char* what;
    size_t offset;
    uint8_t byte;
    uint16_t code;
  };
  // Each row changes a single header byte: the one at 8 alters the version, the one at 9 the
  // signature. Newer and older versions must give different errors.
  const Case cases[] = {
      {"a version to come", 8, 7, KORMEL_BADSIGNATURE},
      {"an older version", 8, 5, KORMEL_OLDVERSION},
      {"another engine's signature", 9, 0x5A, KORMEL_BADSIGNATURE},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row damages a table of its own, so that one change does not mask the next.
    const std::string name = "damaged" + std::to_string(++n);
    CreateTable(name, CursorTableDefinition(OrderFields()));
    testing::PatchFileBytes(File(name + ".dat"), c.offset, {c.byte});
    TDataCursor* cursor = NewCursor(name, nullptr, false, /*open=*/false);
    // The setting asked for does not matter here; any of them on a closed table goes through the
    // header checks.
    EXPECT_EQ(CodeOf([&] { cursor->Description(); }), c.code);
  }
}

// Kept outside the fixture because the callback is a plain function and has no test object to
// count in.
int password_questions = 0;
bool GivePassword(intptr_t client) {
  ++password_questions;
  // The client value carries the session to which the password is added. Returning true makes the
  // header read look for a matching password again.
  reinterpret_cast<TDataSession*>(client)->AddPassword("secret");
  return true;
}

TEST_F(BookkeepingTest, AClosedEncryptedTableAsksForItsPassword) {
  TTableSettings definition = CursorTableDefinition(OrderFields());
  definition.Encrypted = true;
  definition.Password = "secret";
  CreateTable("locked", definition);
  TDataCursor* cursor = NewCursor("locked", nullptr, false, /*open=*/false);
  // No callback is set yet and the session does not know the password, so there is nobody to ask
  // and the read fails.
  EXPECT_EQ(CodeOf([&] { cursor->Encrypted(); }), KORMEL_NOTSUFFTABLERIGHTS);
  password_questions = 0;
  session->SetPasswordCallback(reinterpret_cast<intptr_t>(session), &GivePassword);
  EXPECT_EQ(cursor->Password(), "secret");
  EXPECT_TRUE(cursor->Encrypted());
  // Both calls above read the header afresh, but the second finds the password the first one left
  // in the session, so only one question is asked.
  EXPECT_EQ(password_questions, 1);
}

TEST_F(BookkeepingTest, BlobSignaturesAndBlocks) {
  CreateTable("notes", CursorTableDefinition({MakeField(1, "Name", dtString, 10),
                                              MakeField(2, "Notes", dtBlob, 0, stMemo)}));
  TDataCursor* cursor = NewCursor("notes");
  std::vector<uint8_t> image = NewRecord(*cursor);
  // The signature is written through the cursor's field list and read back through the physical
  // one; for this table both must lead to the same place in the buffer.
  TCursorInternals::PutBlobSignature(*cursor, 2, image.data(), 77, false);
  EXPECT_EQ(TCursorInternals::GetBlobSignature(*cursor, 2, image.data(), true), 77);
  EXPECT_EQ(TCursorInternals::NextBlobSignature(*cursor), 1);
  EXPECT_EQ(cursor->LastBlobSignature(), 1);

  // Two blocks taken from the end, the first given back: the free chain
  // then hands it out again.
  cursor->WriteLockTable();
  TBlock* block = nullptr;
  ASSERT_TRUE(cursor->TakeFreeBlock(block));
  const int32_t first = block->Number;
  TCursorInternals::ReturnBlock(*cursor, block);
  ASSERT_TRUE(cursor->TakeFreeBlock(block));
  const int32_t second = block->Number;
  TCursorInternals::ReturnBlock(*cursor, block);
  // The first block was returned to the cache but not put on the free chain, so the second take
  // again goes past the end.
  EXPECT_EQ(second, first + 1);
  ASSERT_TRUE(TCursorInternals::FetchBlock(*cursor, first, false, block, 1));
  // The chain is built by hand: the block ends it with 0, and the counter set below makes the
  // block its head.
  block->SetNextNumber(0);
  TCursorInternals::ReturnBlock(*cursor, block);
  cursor->SetNextFreeBlockNumber(first);
  cursor->FlushBuffers({.ForceBlobHeader = true});
  cursor->WriteUnlockTable();
  // The record image was never appended, so no BLOB counts. Only the one block on the free chain
  // adds its 512 bytes; the second block is on no chain and is left out.
  EXPECT_EQ(TCursorInternals::GetBlobSpaceUsed(*cursor), 512);
  cursor->WriteLockTable();
  ASSERT_TRUE(cursor->TakeFreeBlock(block));
  EXPECT_EQ(block->Number, first);
  EXPECT_EQ(block->Length(), 0);
  TCursorInternals::ReturnBlock(*cursor, block);
  cursor->WriteUnlockTable();
  // Taking the only free block empties the chain, which the cursor reports as one past the last
  // block.
  EXPECT_EQ(TCursorInternals::NextFreeBlockNumber(*cursor), cursor->PhysicalBlocksUsed() + 1);
}

TEST_F(BookkeepingTest, ReadAheadInPhysicalOrderBridgesShortGaps) {
  TDataCursor* cursor = NewCursor("orders", nullptr, false, false);
  cursor->SetSourceTable(true);
  cursor->OpenCursor();
  for (int n = 1; n <= 11; ++n) RawAppendOrder(*cursor, "r", n);
  for (int n = 4; n <= 9; ++n) RawDelete(*cursor, n);
  TCursorInternals::ForceRefresh(*cursor);  // the view: slots 1-3, 10 and 11
  const int32_t read_aheads = TCursorInternals::TotalReadAheads(*cursor);
  struct Case {
    int32_t from;
    int32_t max;
    uint8_t direction;
    int32_t count;
  };
  // The order of the rows matters. A forward count leaves the start it expects next, and a row
  // beginning there would get its full maximum without a look at the view. After the row that
  // reads 2 from 1, a start at 3 would do so; the backward rows between them reset it, and the
  // last row gets 1.
  const Case cases[] = {
      {1, 8, kDirectionForward, 3},    // the gap of 6 is longer than 8 div 4
      {1, 40, kDirectionForward, 11},  // bridged
      {1, 2, kDirectionForward, 2},    // at most MaxRecords
      {11, 8, kDirectionBackward, 2},
      {11, 40, kDirectionBackward, 11},
      {3, 8, kDirectionForward, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " " << c.max << " " << int{c.direction});
    TCursorInternals::SetCurRecordNumber(*cursor, c.from);
    // The totals run on over the whole cursor, so each row compares the difference.
    const int32_t before = TCursorInternals::TotalSizeReadAheads(*cursor);
    EXPECT_EQ(cursor->GetReadAheadCount(c.max, c.direction), c.count);
    EXPECT_EQ(TCursorInternals::TotalSizeReadAheads(*cursor) - before, c.count);
  }
  // Six rows make six requests, each counted once whatever its size.
  EXPECT_EQ(TCursorInternals::TotalReadAheads(*cursor) - read_aheads, 6);
}

TEST_F(BookkeepingTest, ARefreshInPhysicalOrderReadsAhead) {
  TDataCursor* cursor = NewCursor("orders", nullptr, false, false);
  cursor->SetSourceTable(true);
  cursor->OpenCursor();
  for (int n = 1; n <= 600; ++n) RawAppendOrder(*cursor, "r", n);
  RawDelete(*cursor, 300);
  // The appended records are still cached; without emptying the buffers the refresh might need no
  // reads.
  cursor->DataTable()->FreeBuffers({});
  const int32_t reads = cursor->DataTable()->DataReads();
  TCursorInternals::ForceRefresh(*cursor);
  EXPECT_EQ(cursor->RecordCount(), 599);
  EXPECT_FALSE(cursor->FilterBitmap().IsBitSet(300));
  // Fewer than 60 reads for 600 slots means more than 10 slots a read on average, which reading
  // them one by one could not reach.
  EXPECT_LT(cursor->DataTable()->DataReads() - reads, 60);
}

// Opening a source table's cursor (as every statement does) reads the
// first record alone: a statement that opens a table to reach a few
// records must not read the whole data file at every open. A pass from
// the beginning still reads ahead at its first miss, and reads every
// record.
TEST_F(BookkeepingTest, TheOpenReadsOnlyTheFirstRecordAndAPassStillReadsAhead) {
  TDataCursor* filler = NewCursor("orders");
  for (int n = 1; n <= 600; ++n) RawAppendOrder(*filler, "r", n);
  FreeCursor(filler);
  // The open under test reads the file: the filler's cache is not kept.
  Folder()->DropKeptTables();
  TDataCursor* cursor = NewCursor("orders", nullptr, false, false);
  cursor->SetSourceTable(true);
  cursor->OpenCursor();
  TDataFile& file = cursor->DataTable()->DataFile();
  // Looking for buffers shows what the open placed in the cache: slot 1 is there, its neighbour
  // and the last slot are not.
  EXPECT_NE(file.FindBuffer(1), nullptr);
  EXPECT_EQ(file.FindBuffer(2), nullptr);
  EXPECT_EQ(file.FindBuffer(600), nullptr);
  const int32_t reads = cursor->DataTable()->DataReads();
  std::vector<uint8_t> record = NewRecord(*cursor);
  int32_t count = 0;
  while (cursor->GetNextRecord(record.data()) == 0) ++count;
  EXPECT_EQ(count, 600);
  // The full count above proves that no record was skipped; this limit proves that they came in
  // groups.
  EXPECT_LT(cursor->DataTable()->DataReads() - reads, 60);
}

// Opening a source table costs the same whatever its deleted slots: the
// view of its live records is built when it is read, not at the open (a
// statement's filters mostly replace it first). The view, read or
// filtered, holds the live records alone, wherever the deleted slots lie.
TEST_F(BookkeepingTest, AnOpenReadsNoDeletedSlotAndTheViewKeepsTheLiveRecords) {
  // The predicate is a plain function pointer, which the lambdas below can fill because they
  // capture nothing.
  struct Case {
    const char* name;
    bool (*deleted)(int32_t slot);
  };
  const Case cases[] = {
      {"front", [](int32_t slot) { return slot <= 550; }},
      {"back", [](int32_t slot) { return slot > 50; }},
      {"every other", [](int32_t slot) { return slot % 2 == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("open ") + c.name;
    CreateTable(name, CursorTableDefinition(OrderFields()));
    TDataCursor* filler = NewCursor(name);
    std::vector<int32_t> live;
    for (int32_t n = 1; n <= 600; ++n) KeyedAppendOrder(*filler, "r", n);
    for (int32_t n = 1; n <= 600; ++n) {
      if (c.deleted(n))
        KeyedDelete(*filler, n);
      else
        live.push_back(n);
    }
    FreeCursor(filler);
    Folder()->DropKeptTables();
    TDataCursor* cursor = NewCursor(name, nullptr, false, false);
    cursor->SetSourceTable(true);
    cursor->OpenCursor();
    TDataTable& table = *cursor->DataTable();
    // Hits and misses together count the records asked for, so the open may touch one at most,
    // even where the first 550 slots are deleted.
    EXPECT_LT(table.DataCacheHits() + table.DataCacheMisses(), 2);
    EXPECT_TRUE(cursor->IsBOF());
    EXPECT_EQ(cursor->RecordCount(), static_cast<int32_t>(live.size()));
    std::vector<uint8_t> record = NewRecord(*cursor);
    std::vector<int32_t> read;
    while (cursor->GetNextRecord(record.data()) == 0) read.push_back(IntOf(*cursor, record.data(), 2));
    EXPECT_EQ(read, live);
    // Opened again: a filter is the first to build the view.
    FreeCursor(cursor);
    Folder()->DropKeptTables();
    cursor = NewCursor(name, nullptr, false, false);
    cursor->SetSourceTable(true);
    cursor->OpenCursor();
    TFilter* handle = nullptr;
    cursor->AddFilter(0, "Qty > 40", nullptr, nullptr, {}, handle);
    cursor->ActivateFilter(handle);
    read.clear();
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) read.push_back(IntOf(*cursor, record.data(), 2));
    // The expected list comes from the live one, so it holds whatever the pattern: 50 records at
    // the front case, 41 to 50 for the back, and the odd numbers from 41 on for the last.
    std::vector<int32_t> over;
    for (int32_t n : live)
      if (n > 40) over.push_back(n);
    EXPECT_EQ(read, over);
    FreeCursor(cursor);
  }
}

// A key search reads the record it found alone: reading ahead over the
// leaf's following records (here the whole table lies in key order) placed
// a page of records per look-up that it never used. A pass going on from
// the record found still reads ahead.
TEST_F(BookkeepingTest, AFindReadsItsOwnRecordAndAPassFromItStillReadsAhead) {
  TDataCursor* filler = NewCursor("orders");
  for (int n = 1; n <= 600; ++n) PostOrder(*filler, "r", n);
  FreeCursor(filler);
  TDataCursor* cursor = NewCursor("orders");
  cursor->SetIndexPosition(0);
  cursor->DataTable()->FreeBuffers({});
  TDataFile& file = cursor->DataTable()->DataFile();
  std::vector<uint8_t> key = NewRecord(*cursor);
  // The table was filled in order, so IDs and slot numbers agree and one number serves for both.
  // Each of these has a following slot, even 599, so the check on id + 1 tests something.
  for (const int32_t id : {300, 17, 599}) {
    SCOPED_TRACE(id);
    cursor->ClearRecord(key.data());
    TDataCursor::PutRecordID(id, key.data());
    ASSERT_TRUE(cursor->Find(key.data(), 0, 0, nullptr, {}));
    EXPECT_EQ(cursor->PhysicalRecordNumber(), id);
    EXPECT_NE(file.FindBuffer(id), nullptr);
    EXPECT_EQ(file.FindBuffer(id + 1), nullptr);
  }
  cursor->ClearRecord(key.data());
  TDataCursor::PutRecordID(2, key.data());
  ASSERT_TRUE(cursor->Find(key.data(), 0, 0, nullptr, {}));
  const int32_t reads = cursor->DataTable()->DataReads();
  std::vector<uint8_t> record = NewRecord(*cursor);
  int32_t count = 0;
  while (cursor->GetNextRecord(record.data()) == 0) {
    ++count;
    // The pass starts after record 2, so the first record read is 3 and the last 600, which makes
    // 598.
    EXPECT_EQ(TDataCursor::GetRecordID(record.data()), count + 2);
  }
  EXPECT_EQ(count, 598);
  EXPECT_LT(cursor->DataTable()->DataReads() - reads, 60);
}

}  // namespace
}  // namespace kormel
