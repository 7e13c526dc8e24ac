/*
 * Exercises table streams both directly and through the cached updates built on them. The direct
 * tests save a small table, then load the stream intact or with chosen bytes altered, and compare
 * rows or error codes. The cached-update tests edit a working copy, apply it to the source cursor
 * and read the table back, one of them with a second process changing a record in between. Byte
 * offsets are worked out by hand from the stream layout, so a layout change has to be carried into
 * them.
 */
#include "engine/cursor/table_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "engine/core/testing/fault_sweep.h"
#include "engine/cursor/cached_updates.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/testing/cursor_fixture.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CodeOf;

// Supplies the three-field table used by most tests here, with helpers to post, list and edit its
// records.
class TableStreamTest : public testing::CursorFixture {
 protected:
  // Name String(20), Qty Integer, Notes BLOB; unique index on Name.
  void MakeNotes(const std::string& name, uint16_t name_size = 20) {
    std::vector<TFieldDefinition> fields = {testing::MakeField(1, "Name", dtString, name_size),
                                            testing::MakeField(2, "Qty", dtInteger, 0),
                                            testing::MakeField(3, "Notes", dtBlob, 0)};
    // The first index entry is left at its defaults and ByName comes second, so the table has a
    // unique name without a defined primary key.
    CreateTable(name, testing::CursorTableDefinition(
                          fields, {TIndexDefinition{}, testing::IndexOn("ByName", {1}, fields, true)}));
  }
  static void PostNote(TDataCursor& cursor, const std::string& name, int32_t qty,
                       const std::string& notes) {
    std::vector<uint8_t> image = NewRecord(cursor);
    cursor.InitRecord(image.data());
    PutText(cursor, image.data(), 1, name);
    PutInt(cursor, image.data(), 2, qty);
    // With empty notes the BLOB is not opened at all, so the field stays as InitRecord left it.
    if (!notes.empty()) {
      int32_t size = 0;
      cursor.OpenBlob(3, image.data(), kBlobOpenForWriting, {}, size);
      cursor.PutBlob(3, image.data(), 0, reinterpret_cast<const uint8_t*>(notes.data()),
                     static_cast<int32_t>(notes.size()), false);
    }
    Post(cursor, std::move(image));
    cursor.FreeAllBlobs(true);
  }
  // "name:qty:notes" for every record in physical order of slots in use.
  static std::vector<std::string> Rows(TDataCursor& cursor) {
    std::vector<std::string> rows;
    std::vector<uint8_t> image = NewRecord(cursor);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(image.data()) == 0) {
      std::string row = TextOf(cursor, image.data(), 1) + ":" +
                        std::to_string(IntOf(cursor, image.data(), 2));
      // The notes part is added just for tables whose third field is a BLOB; others give
      // "name:qty".
      if (cursor.FieldCount() >= 3 && cursor.GetFieldDefinitionByPos(3)->DataType == dtBlob) {
        int32_t size = 0;
        cursor.OpenBlob(3, image.data(), 1, {.SystemBlob = true}, size);
        std::string notes(static_cast<size_t>(size), '\0');
        int32_t read = 0;
        cursor.GetBlob(3, image.data(), 0, reinterpret_cast<uint8_t*>(notes.data()), size, read,
                       false);
        cursor.FreeBlob(3, image.data(), {.SystemBlob = true});
        row += ":" + notes;
      }
      rows.push_back(row);
    }
    // Sorted as text, so comparisons do not depend on the order in which the cursor visits the
    // records.
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // The cursor stands on the record named text, an edit begun.
  static std::vector<uint8_t> Edit(TDataCursor& cursor, const std::string& text) {
    std::vector<uint8_t> image = NewRecord(cursor);
    cursor.SetToBegin();
    // The name has to exist: the loop stops on a match or at the end, and the locked read then
    // takes whatever the cursor stands on.
    while (cursor.GetNextRecord(image.data()) == 0)
      if (TextOf(cursor, image.data(), 1) == text) break;
    EXPECT_EQ(cursor.GetCurrentRecord(image.data(), /*LockIt=*/true), 0);
    return image;
  }
};

// The target's Name holds 4 characters, so names go through conversion: "alpha" arrives as "alph"
// and "gamma" as "gamm". The cut names still differ, which the unique index requires. The notes
// cover an absent, a long and a short BLOB.
TEST_F(TableStreamTest, ModeZeroRoundTripWithBlobsAndAShorterField) {
  MakeNotes("src");
  MakeNotes("dst", 4);
  TDataCursor* src = NewCursor("src");
  PostNote(*src, "alpha", 1, "");
  PostNote(*src, "beta", 2, std::string(3000, 'x'));
  PostNote(*src, "gamma", 3, "short note");
  std::vector<uint8_t> stream;
  SaveToStream(*src, stream, smFieldsOnly, false);

  TDataCursor* dst = NewCursor("dst");
  LoadFromStream(*dst, stream.data(), static_cast<int32_t>(stream.size()), smFieldsOnly, false,
                 false);
  EXPECT_EQ(Rows(*dst), (std::vector<std::string>{"alph:1:", "beta:2:" + std::string(3000, 'x'),
                                                  "gamm:3:short note"}));
  // An empty buffer changes nothing.
  LoadFromStream(*dst, nullptr, 0, smFieldsOnly, false, false);
  EXPECT_EQ(dst->RecordCount(), 3);
}

TEST_F(TableStreamTest, DamagedStreamsAreRefused) {
  MakeNotes("src");
  MakeNotes("dst");
  TDataCursor* src = NewCursor("src");
  PostNote(*src, "alpha", 1, "abc");
  std::vector<uint8_t> good;
  SaveToStream(*src, good, smWithHeaders, false);
  // 16 signature, 8 version and 2 count bytes make 26. An entry takes 5 bytes plus its name, here
  // 9, 8 and 10, so records start at offset 53.
  const size_t fields_end = 16 + 8 + 2 + (5 + 4) + (5 + 3) + (5 + 5);
  // 53, plus a 25-byte header, 22 for Name and 5 for Qty with their presence bytes, plus the
  // presence byte of Notes: 106.
  const size_t notes_at = fields_end + 25 + (1 + 21) + (1 + 4) + 1;  // the BLOB length
  struct TCase {
    const char* what;
    size_t offset;
    // Written over the stream at `offset`, before any cut to `keep` bytes.
    std::string bytes;
    size_t keep;  // bytes kept, 0: all
    uint16_t code;
  };
  // The numbers aim at particular reads. Keeping 20 bytes leaves 4 of the version's 8; 01 04 is a
  // count of 1025; 30 bytes end just before the first name's length. Offset 31 turns "Name" into
  // "Xame", which fails in the name lookup and so has another code. A header cut to 10 bytes ends
  // inside the hash. The BLOB lengths read as -1 and 65536, and the last case leaves 4 of Name's
  // 21 value bytes.
  const TCase cases[] = {
      {"signature", 3, "\x01", 0, KORMEL_LOADSTREAMERROR},
      {"cut version", 0, "", 20, KORMEL_LOADSTREAMERROR},
      {"field count above 1024", 24, std::string("\x01\x04", 2), 0, KORMEL_LOADSTREAMERROR},
      {"cut field entry", 0, "", 30, KORMEL_LOADSTREAMERROR},
      {"unknown field", 26 + 5, "X", 0, KORMEL_OUTOFRANGE},
      {"cut record header", 0, "", fields_end + 10, KORMEL_LOADSTREAMERROR},
      {"negative BLOB length", notes_at, std::string("\xff\xff\xff\xff", 4), 0,
       KORMEL_LOADSTREAMERROR},
      {"BLOB longer than the stream", notes_at, std::string("\x00\x00\x01\x00", 4), 0,
       KORMEL_LOADSTREAMERROR},
      {"cut value", 0, "", fields_end + 25 + 5, KORMEL_LOADSTREAMERROR},
  };
  TDataCursor* dst = NewCursor("dst");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so damage does not add up.
    std::vector<uint8_t> bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<ptrdiff_t>(c.offset));
    if (c.keep != 0) bytes.resize(c.keep);
    EXPECT_EQ(CodeOf([&] {
                LoadFromStream(*dst, bytes.data(), static_cast<int32_t>(bytes.size()),
                               smWithHeaders, false, false);
              }),
              c.code);
  }
  // Even the cases that fail in the middle of a record must leave nothing in the table.
  EXPECT_EQ(dst->RecordCount(), 0);
  // A string value without its terminator is cut inside the field.
  std::vector<uint8_t> bytes = good;
  // Starts just after Name's presence byte, at offset 79, and fills the 21 value bytes, terminator
  // included. The row must come back with 20 characters and the fields after it intact.
  std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(fields_end + 25 + 1), 21, 'z');
  LoadFromStream(*dst, bytes.data(), static_cast<int32_t>(bytes.size()), smWithHeaders, false,
                 false);
  // A load with headers does not refresh the cursor itself, so the new record has to be made
  // visible here.
  TCursorInternals::ForceRefresh(*dst);
  EXPECT_EQ(Rows(*dst), (std::vector<std::string>{std::string(20, 'z') + ":1:abc"}));
  // No fields and bytes after them: refused rather than read forever.
  std::vector<uint8_t> empty(good.begin(), good.begin() + 26);
  empty[24] = empty[25] = 0;
  // Without this byte the stream would end after its head and be accepted as one without records.
  empty.push_back(1);
  EXPECT_EQ(CodeOf([&] {
              LoadFromStream(*dst, empty.data(), static_cast<int32_t>(empty.size()), smFieldsOnly,
                             false, false);
            }),
            KORMEL_LOADSTREAMERROR);
}

// Answers each cache error with the response stored in the client data and
// records the operations asked about.
struct TCacheAnswers {
  // 3 is neither rethrow, stop nor retry, so the change is skipped and the load goes on.
  uint8_t response = 3;
  std::vector<int> operations;
};
// `data` carries the address of a TCacheAnswers, which must outlive the calls made through the
// cursor.
bool AnswerCacheError(intptr_t data, int32_t, uint16_t, uint8_t*, uint8_t*,
                      const std::exception_ptr&, uint8_t operation, bool, uint8_t& response) {
  auto* answers = reinterpret_cast<TCacheAnswers*>(data);
  answers->operations.push_back(operation);
  response = answers->response;
  return true;
}

// Runs a conflict between two processes. The child changes "beta" after the working copy was
// filled, so the copy's own change to it must be refused while the other changes go through.
TEST_F(TableStreamTest, CachedUpdatesAreAppliedOrCancelled) {
  MakeNotes("t");
  ASSERT_EQ(testing::OpenPhysicalFiles(), 0);
  // Another process changes "beta" while the parent caches.
  testing::TChildProcess child;
  // Waits for 'g' before editing and answers 'd' when done, which fixes the order of the two
  // processes. Exit codes 3 and 4 mark a broken exchange.
  child.Run([&](testing::TChildProcess& self) {
    if (!self.FromParent('g')) return 3;
    TDataCursor* other = NewCursor("t", NewSession());
    std::vector<uint8_t> image = Edit(*other, "beta");
    PutInt(*other, image.data(), 2, 99);
    other->ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
    return self.ToParent('d') ? 0 : 4;
  });
  TDataCursor* cursor = NewCursor("t");
  for (const char* name : {"alpha", "beta", "gamma", "delta"}) PostNote(*cursor, name, 1, "n");

  // Changes made and then cancelled by refilling the working copy.
  TDataCursor* copy = GetCachedUpdatesCursor(*cursor);
  std::vector<uint8_t> image = Edit(*copy, "alpha");
  copy->DeleteRecord(image.data(), true);
  // Asking for the copy again refills it from the cursor, so the deletion of "alpha" is gone.
  copy = GetCachedUpdatesCursor(*cursor);
  EXPECT_EQ(Rows(*copy), Rows(*cursor));

  image = Edit(*copy, "alpha");
  PutInt(*copy, image.data(), 2, 7);
  copy->ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
  image = Edit(*copy, "beta");
  PutInt(*copy, image.data(), 2, 8);
  copy->ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
  image = Edit(*copy, "gamma");
  copy->DeleteRecord(image.data(), true);
  PostNote(*copy, "epsilon", 5, "new");
  // Added and deleted within the copy: the replay must pass over it, with neither a row nor a
  // callback.
  PostNote(*copy, "gone", 6, "");
  image = Edit(*copy, "gone");
  copy->DeleteRecord(image.data(), true);

  // The child may go now that the copy holds the old "beta"; the parent then refreshes to see the
  // new one.
  ASSERT_TRUE(child.ToChild('g'));
  ASSERT_TRUE(child.FromChild('d'));
  EXPECT_EQ(child.Wait(), 0);
  cursor->Refresh();

  // Without a callback the conflict stops the apply with 8708.
  EXPECT_EQ(CodeOf([&] { ApplyCachedUpdatesToCursor(*copy, cursor, false); }),
            KORMEL_KEYORRECDELETED);
  // Skipped by the callback: everything else is applied.
  TDataCursor* target = cursor;
  // The first apply had already set "alpha" to 7 before it stopped at "beta". Setting Qty back to
  // 1 lets the second apply find the record as it was copied; otherwise it would be a second
  // conflict.
  image = Edit(*target, "alpha");
  PutInt(*target, image.data(), 2, 1);
  target->ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
  TCacheAnswers answers;
  target->SetCacheErrorCallback(reinterpret_cast<intptr_t>(&answers), &AnswerCacheError);
  ApplyCachedUpdatesToCursor(*copy, target, false);
  // One question, for a modify: the conflict on "beta". Its row keeps the child's 99 instead of
  // the copy's 8.
  EXPECT_EQ(answers.operations, (std::vector<int>{1}));
  EXPECT_EQ(Rows(*target), (std::vector<std::string>{"alpha:7:n", "beta:99:n", "delta:1:n",
                                                     "epsilon:5:new"}));
  cursor->CloseCursor(false);
  // Closing the cursor must also drop its working copy.
  EXPECT_EQ(TCursorInternals::CacheCopy(*cursor).Cursor(), nullptr);
  EXPECT_FALSE(TCursorInternals::CacheCopy(*cursor).Started());
}

// The working copy takes the cursor's current index, when it has it, and a
// live result's own field list.
TEST_F(TableStreamTest, WorkingCopyFollowsTheIndexAndTheFieldList) {
  std::vector<TFieldDefinition> fields = {testing::MakeField(1, "Name", dtString, 20),
                                          testing::MakeField(2, "Qty", dtInteger, 0)};
  CreateTable("t", testing::CursorTableDefinition(
                       fields, {testing::IndexOn("PK", {2}, fields, true),
                                testing::IndexOn("ByName", {1}, fields, false)}));
  TDataCursor* cursor = NewCursor("t");
  PostOrder(*cursor, "pear", 1);
  PostOrder(*cursor, "apple", 2);
  cursor->SetIndexName("ByName");
  TDataCursor* copy = GetCachedUpdatesCursor(*cursor);
  EXPECT_EQ(copy->IndexName(), "ByName");
  std::vector<uint8_t> image = NewRecord(*copy);
  copy->SetToBegin();
  ASSERT_EQ(copy->GetNextRecord(image.data()), 0);
  // Shows that ByName is really in use: by Qty, the primary key, "pear" with 1 would come first.
  EXPECT_EQ(TextOf(*copy, image.data(), 1), "apple");
  cursor->CloseCursor(false);

  // A live result in physical order, its fields shown as Qty, Name: the
  // copy shows the same, on its primary index.
  TDataCursor* live = NewCursor("t", nullptr, false, false);
  live->SetSourceTable(true);
  live->OpenCursor();
  live->SetResultSet(true);
  // Taken from the physical definitions in reverse, so position 1 is now Qty and position 2 is
  // Name.
  std::vector<TFieldDefinition> shown = {*live->GetPhysicalFieldDefinitionByPos(2),
                                         *live->GetPhysicalFieldDefinitionByPos(1)};
  live->SetFieldMapping(shown);
  copy = GetCachedUpdatesCursor(*live);
  EXPECT_EQ(copy->IndexPos(), 0);
  ASSERT_EQ(copy->FieldCount(), 2);
  EXPECT_EQ(copy->GetFieldDefinitionByPos(1)->FieldName, "Qty");
  EXPECT_EQ(copy->GetFieldDefinitionByPos(2)->FieldName, "Name");
  copy->SetToBegin();
  ASSERT_EQ(copy->GetNextRecord(image.data()), 0);
  // "pear" has the lowest Qty, so it comes first on the primary index, read through the swapped
  // positions.
  EXPECT_EQ(IntOf(*copy, image.data(), 1), 1);
  EXPECT_EQ(TextOf(*copy, image.data(), 2), "pear");
  // A change through the copy's field list reaches the table.
  ASSERT_EQ(copy->GetCurrentRecord(image.data(), /*LockIt=*/true), 0);
  // Position 1 is Qty in this copy. If the apply ignored the mapping, the 5 would not arrive in
  // the table's Qty field.
  PutInt(*copy, image.data(), 1, 5);
  copy->ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
  ApplyCachedUpdatesToCursor(*copy, live, false);
  live->CloseCursor(false);
  // A plain cursor with the table's own field order, where Name is position 1 again, so the result
  // does not rest on the mapping under test.
  TDataCursor* check = NewCursor("t");
  check->SetIndexName("ByName");
  check->SetToBegin();
  image = NewRecord(*check);
  std::vector<std::string> rows;
  while (check->GetNextRecord(image.data()) == 0)
    rows.push_back(TextOf(*check, image.data(), 1) + ":" + std::to_string(IntOf(*check, image.data(), 2)));
  EXPECT_EQ(rows, (std::vector<std::string>{"apple:2", "pear:5"}));
}

}  // namespace
}  // namespace kormel
