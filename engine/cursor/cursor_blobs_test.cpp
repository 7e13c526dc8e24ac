/*
 * Exercises the BLOB calls of a cursor against a real table with a memo field. Contents are
 * generated from a size and a seed, posted through the fixture's cursor and read back by a cursor
 * of another session, so a comparison covers what was stored and not what a buffer still held. The
 * tests cover sizes around the block area, reuse of a chain after shrinking and deleting, the
 * checks on handles and offsets, and a post made while another record's changed BLOB is open.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "engine/core/testing/error_code.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CodeOf;

// Serves both as field number and as position, since the memo is appended as the third field.
constexpr uint16_t kNotes = 3;

class CursorBlobsTest : public testing::TableCheckFixture {
 protected:
  void SetUp() override {
    TableCheckFixture::SetUp();
    std::vector<TFieldDefinition> fields = OrderFields();
    fields.push_back(testing::MakeField(kNotes, "Notes", dtBlob, 0, stMemo));
    CreateTable("notes", testing::CursorTableDefinition(fields));
    cursor = NewCursor("notes");
  }

  // The same size and seed give the same bytes, so the tests generate the expected value again
  // instead of keeping it. A shorter content is also the beginning of a longer one with the same
  // seed.
  static std::vector<uint8_t> Content(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
  }

  // A record named text whose memo holds content, posted.
  int32_t PostNote(const std::string& text, const std::vector<uint8_t>& content) {
    std::vector<uint8_t> image = NewRecord(*cursor);
    PutText(*cursor, image.data(), 1, text);
    int32_t size = 0;
    cursor->OpenBlob(kNotes, image.data(), kBlobOpenForWriting, {}, size);
    cursor->PutBlob(kNotes, image.data(), 0, content.data(), static_cast<int32_t>(content.size()),
                    false);
    // The BLOB has to be open still when the record is posted: the post finds the content through
    // the handle in the image, and freeing first would drop it.
    const int32_t slot = Post(*cursor, image);
    cursor->FreeBlob(kNotes, image.data(), {});
    return slot;
  }

  // The memo of a slot, read by a cursor of another session.
  std::vector<uint8_t> StoredNote(int32_t slot) {
    TDataSession* s = NewSession();
    TDataCursor* reader = NewCursor("notes", s);
    std::vector<uint8_t> image = ReadSlot(*reader, slot);
    int32_t size = 0;
    reader->OpenBlob(kNotes, image.data(), 1, {}, size);
    std::vector<uint8_t> content(static_cast<size_t>(size));
    int32_t got = 0;
    reader->GetBlob(kNotes, image.data(), 0, content.data(), size, got, false);
    EXPECT_EQ(got, size);
    reader->FreeBlob(kNotes, image.data(), {});
    FreeCursor(reader);
    return content;
  }

  TDataCursor* cursor = nullptr;
};

TEST_F(CursorBlobsTest, EverySizeClassRoundTrips) {
  const int32_t area = cursor->BlobBlockBufferSize();
  // One area exactly and one byte to either side of it, besides an empty memo, a single byte, ten
  // areas and 3 bytes, and 3 MiB (3 << 20 = 3145728).
  const size_t sizes[] = {0, 1, static_cast<size_t>(area - 1), static_cast<size_t>(area),
                          static_cast<size_t>(area + 1), static_cast<size_t>(10 * area + 3),
                          3u << 20};
  std::vector<int32_t> slots;
  // All records are posted before the first is read, so a chain that damaged an earlier one would
  // show in the loop below.
  for (size_t n = 0; n < std::size(sizes); ++n)
    slots.push_back(PostNote("N" + std::to_string(n), Content(sizes[n], uint32_t(n))));
  for (size_t n = 0; n < std::size(sizes); ++n)
    EXPECT_EQ(StoredNote(slots[n]), Content(sizes[n], uint32_t(n))) << sizes[n];
  EXPECT_EQ(Rows("notes").size(), std::size(sizes));
}

TEST_F(CursorBlobsTest, ShrinkingKeepsTheChainAndADeletedSlotPassesItOn) {
  const int32_t slot = PostNote("A", Content(10000, 1));
  // Taken with 10000 bytes stored. The later contents of 10, 9000 and 8000 bytes fit into that
  // chain, so growth would mean that its blocks were not reused.
  const int64_t file_size = cursor->BlobFileSize();
  // Shrink to 10 bytes, grow again: the chain's blocks are reused.
  std::vector<uint8_t> image = NewRecord(*cursor);
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(image.data()), 0);
  ASSERT_EQ(cursor->GetCurrentRecord(image.data(), true), 0);
  int32_t size = 0;
  cursor->OpenBlob(kNotes, image.data(), kBlobOpenForWriting, {}, size);
  EXPECT_EQ(size, 10000);
  // The buffer keeps the first 10 bytes, which the comparison below takes from the original
  // content.
  cursor->TruncateBlob(kNotes, image.data(), 10, false);
  cursor->ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
  cursor->FreeBlob(kNotes, image.data(), {});
  const std::vector<uint8_t> first = Content(10000, 1);
  EXPECT_EQ(StoredNote(slot), std::vector<uint8_t>(first.begin(), first.begin() + 10));
  // Reads and locks the record again, since the post above gave up its lock.
  ASSERT_EQ(cursor->GetCurrentRecord(image.data(), true), 0);
  cursor->OpenBlob(kNotes, image.data(), kBlobOpenForWriting, {}, size);
  const std::vector<uint8_t> grown = Content(9000, 2);
  // Offset 0 plus 9000 bytes lies beyond the present 10, so the write itself lengthens the buffer.
  cursor->PutBlob(kNotes, image.data(), 0, grown.data(), 9000, false);
  cursor->ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
  cursor->FreeBlob(kNotes, image.data(), {});
  EXPECT_EQ(StoredNote(slot), grown);
  EXPECT_EQ(cursor->BlobFileSize(), file_size);

  // The deleted record's chain goes to the record that takes its slot.
  cursor->DeleteRecord(image.data(), true);
  // The equal slot number shows that the new record took the deleted one's place, which the file
  // size check below relies on.
  EXPECT_EQ(PostNote("B", Content(8000, 3)), slot);
  EXPECT_EQ(StoredNote(slot), Content(8000, 3));
  EXPECT_EQ(cursor->BlobFileSize(), file_size);
}

TEST_F(CursorBlobsTest, HandlesOffsetsAndLimits) {
  std::vector<uint8_t> image = NewRecord(*cursor);
  int32_t size = 0;
  cursor->OpenBlob(kNotes, image.data(), kBlobOpenForWriting, {}, size);
  // Adds a second use to the same handle, which the two frees further down account for.
  cursor->OpenBlob(kNotes, image.data(), kBlobOpenForWriting, {}, size);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  cursor->PutBlob(kNotes, image.data(), 0, bytes, 4, false);
  uint8_t out[8] = {};
  int32_t got = -1;
  struct Case {
    int32_t offset, length;
    uint16_t code;
    int32_t got;
  };
  // The BLOB holds 4 bytes: a request for 8 gets 4, one byte at offset 2 gets 1, and offsets 4 and
  // 100 get nothing without an error. Negative numbers, and a sum above INT_MAX, raise and report
  // 0 bytes.
  const Case reads[] = {{0, 8, 0, 4},       {2, 1, 0, 1},           {4, 4, 0, 0},
                        {100, 4, 0, 0},     {-1, 2, KORMEL_INVALIDBLOBOFFSET, 0},
                        {0, -2, KORMEL_INVALIDBLOBOFFSET, 0},
                        {INT_MAX, 2, KORMEL_INVALIDBLOBOFFSET, 0}};
  for (const Case& c : reads) {
    EXPECT_EQ(CodeOf([&] { cursor->GetBlob(kNotes, image.data(), c.offset, out, c.length, got, false); }),
              c.code) << c.offset;
    EXPECT_EQ(got, c.got) << c.offset;
  }
  // 2147483646 + 4 is past the 32-bit limit, although each number alone is valid.
  EXPECT_EQ(CodeOf([&] { cursor->PutBlob(kNotes, image.data(), INT_MAX - 1, bytes, 4, false); }),
            KORMEL_INVALIDBLOBOFFSET);
  EXPECT_EQ(CodeOf([&] { cursor->PutBlob(kNotes, image.data(), -4, bytes, 4, false); }),
            KORMEL_INVALIDBLOBOFFSET);
  EXPECT_EQ(CodeOf([&] { cursor->TruncateBlob(kNotes, image.data(), -1, false); }),
            KORMEL_INVALIDBLOBOFFSET);
  cursor->GetBlobSize(kNotes, image.data(), size, false);
  // The refused calls changed nothing, as the checks come before the size is set.
  EXPECT_EQ(size, 4);
  // Two uses, two frees; then the field holds no handle.
  cursor->FreeBlob(kNotes, image.data(), {});
  EXPECT_TRUE(cursor->ValidBlobHandle(kNotes, image.data(), false));
  cursor->FreeBlob(kNotes, image.data(), {});
  EXPECT_FALSE(cursor->ValidBlobHandle(kNotes, image.data(), false));
  EXPECT_EQ(CodeOf([&] { cursor->GetBlobSize(kNotes, image.data(), size, false); }),
            KORMEL_INVALIDBLOBHANDLE);
  // A negative value that is no handle of this cursor.
  SetBlobFieldValue(image.data(), *cursor->GetFieldDefinitionByPos(kNotes), {-12345, 0});
  // The error is the one for a bad offset: opening finds no such handle and then rejects the
  // negative number as a first block.
  EXPECT_EQ(CodeOf([&] { cursor->OpenBlob(kNotes, image.data(), 1, {}, size); }),
            KORMEL_INVALIDBLOBOFFSET);
  // The 129th open BLOB.
  std::vector<std::vector<uint8_t>> records(kMaxCursorBlobs + 1, NewRecord(*cursor));
  // Each open uses a record buffer of its own; repeating one would add a use instead of taking
  // another place in the table.
  for (size_t n = 0; n < kMaxCursorBlobs; ++n)
    cursor->OpenBlob(kNotes, records[n].data(), 1, {}, size);
  EXPECT_EQ(CodeOf([&] { cursor->OpenBlob(kNotes, records.back().data(), 1, {}, size); }),
            KORMEL_OPENBLOBLIMIT);
}

// A post writes its own record's BLOBs only, however many others the
// caller holds open and changed.
TEST_F(CursorBlobsTest, APostTouchesOnlyItsOwnRecordsBlobs) {
  std::vector<uint8_t> held = NewRecord(*cursor);
  int32_t size = 0;
  cursor->OpenBlob(kNotes, held.data(), kBlobOpenForWriting, {}, size);
  const std::vector<uint8_t> pending = Content(700, 5);
  cursor->PutBlob(kNotes, held.data(), 0, pending.data(), 700, false);
  // This post happens while the other record's BLOB is open and changed in the same cursor.
  const int32_t other = PostNote("Other", Content(1200, 6));
  EXPECT_EQ(StoredNote(other), Content(1200, 6));
  // The held buffer is still unwritten and its own.
  int32_t pos = -1;
  const TBlobBuffer* blob = TCursorInternals::ValidBlobBufferHandle(
      *cursor, GetBlobFieldValue(held.data(), *cursor->GetFieldDefinitionByPos(kNotes)).FirstBlock,
      pos);
  ASSERT_NE(blob, nullptr);
  EXPECT_TRUE(blob->IsDirty);
  // Still no first block, so the other post gave this BLOB no chain.
  EXPECT_EQ(blob->BlockNumber, 0);
  PutText(*cursor, held.data(), 1, "Held");
  const int32_t slot = Post(*cursor, held);
  cursor->FreeBlob(kNotes, held.data(), {});
  // Its own post stores the bytes put in before the other record was written, and that record's
  // memo keeps its content.
  EXPECT_EQ(StoredNote(slot), pending);
  EXPECT_EQ(StoredNote(other), Content(1200, 6));
}

}  // namespace
}  // namespace kormel
