// A row read through a cursor is one committed state of its record: its
// fields and its memo never come from two commits, even when another
// process rewrote every row between the cursor's read of a record (from
// its cache or its scan window) and the read of the record's memo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_format.h"
#include "engine/core/testing/error_code.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fixture.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CursorTableDefinition;
using testing::TChildProcess;

constexpr uint16_t kRowName = 1;
constexpr uint16_t kRowVersion = 2;
constexpr uint16_t kRowNotes = 3;
constexpr int32_t kRowCount = 50;

class BlobRowsTest : public testing::CursorFixture {
 protected:
  void SetUp() override {
    std::vector<TFieldDefinition> fields = OrderFields();
    fields.push_back(testing::MakeField(kRowNotes, "Notes", dtBlob, 0, stMemo));
    CreateTable("memos", CursorTableDefinition(fields));
  }

  // The memo of a row at a version: two blocks' worth, so that a read of
  // it from another version than the fields shows.
  static std::string Memo(const std::string& name, int32_t version) {
    std::string memo;
    while (memo.size() < 700) memo += name + " at version " + std::to_string(version) + "; ";
    return memo;
  }

  // Every row gets Version = version and the memo of that version.
  static void WriteVersion(TDataCursor& cursor, int32_t version) {
    std::vector<uint8_t> image = NewRecord(cursor);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(image.data()) == 0) {
      cursor.GetCurrentRecord(image.data(), /*LockIt=*/true);
      PutInt(cursor, image.data(), kRowVersion, version);
      const std::string memo = Memo(TextOf(cursor, image.data(), kRowName), version);
      int32_t size = 0;
      cursor.OpenBlob(kRowNotes, image.data(), kBlobOpenForWriting, {}, size);
      cursor.TruncateBlob(kRowNotes, image.data(), 0, false);
      cursor.PutBlob(kRowNotes, image.data(), 0, reinterpret_cast<const uint8_t*>(memo.data()),
                     static_cast<int32_t>(memo.size()), false);
      cursor.ModifyRecord(image.data(), {.UnlockIt = true, .RefreshFilter = true});
      cursor.FreeBlob(kRowNotes, image.data(), {});
    }
  }

  static std::string MemoOf(TDataCursor& cursor, uint8_t* record) {
    int32_t size = 0;
    cursor.OpenBlob(kRowNotes, record, kBlobOpenForReading, {}, size);
    std::string memo(static_cast<size_t>(size), '\0');
    int32_t got = 0;
    cursor.GetBlob(kRowNotes, record, 0, reinterpret_cast<uint8_t*>(memo.data()), size, got, false);
    cursor.FreeBlob(kRowNotes, record, {});
    memo.resize(static_cast<size_t>(got));
    return memo;
  }
};

// The reader holds its cursor open across the other process's update: its
// cache (or its scan window) still holds the records as they were, while
// the memos, never read before, come from the file as it is now.
TEST_F(BlobRowsTest, AHeldCursorsFirstPassAfterAnotherProcessesUpdateReadsEveryRowWhole) {
  struct TCase {
    const char* name;
    bool physical;  // a source table's pass in physical order (scan windows)
  };
  int32_t version = 0;
  for (const TCase& c : {TCase{"index order", false}, TCase{"physical order", true}}) {
    SCOPED_TRACE(c.name);
    TChildProcess child;
    // Forked before this process opens the table.
    child.Run([&](TChildProcess& p) {
      if (!p.FromParent('1')) return 10;
      TDataCursor* writer = NewCursor("memos", NewSession());
      WriteVersion(*writer, version + 1);
      p.ToParent('2');
      return 0;
    });
    // Written through a table object of its own, whose cache the reader
    // does not share.
    TDataCursor* writer = NewCursor("memos", NewSession());
    if (writer->RecordCount() == 0)
      for (int32_t n = 1; n <= kRowCount; ++n) PostOrder(*writer, "row " + std::to_string(n), 0);
    WriteVersion(*writer, version);
    FreeCursor(writer);

    TDataCursor* reader = NewCursor("memos", nullptr, false, /*open=*/false);
    reader->SetSourceTable(c.physical);
    reader->OpenCursor();
    if (c.physical) reader->SetIndexPosition(kPhysicalOrder);
    // A pass over the fields alone: the records stay in memory.
    std::vector<uint8_t> image = NewRecord(*reader);
    reader->SetToBegin();
    int32_t rows = 0;
    while (reader->GetNextRecord(image.data()) == 0) ++rows;
    ASSERT_EQ(rows, kRowCount);

    ASSERT_TRUE(child.ToChild('1'));
    ASSERT_TRUE(child.FromChild('2'));
    ASSERT_EQ(child.Wait(), 0);

    // Every row as its fields and memo say once the memo was opened: of
    // one version.
    rows = 0;
    std::vector<std::string> torn;
    reader->SetToBegin();
    while (reader->GetNextRecord(image.data()) == 0) {
      ++rows;
      const std::string memo = MemoOf(*reader, image.data());
      const std::string name = TextOf(*reader, image.data(), kRowName);
      const int32_t read = IntOf(*reader, image.data(), kRowVersion);
      if (memo != Memo(name, read))
        torn.push_back(name + " version " + std::to_string(read) + ": " + memo.substr(0, 30));
    }
    EXPECT_EQ(rows, kRowCount);
    EXPECT_EQ(torn, std::vector<std::string>{});
    FreeCursor(reader);
    version += 2;
  }
}

// A buffer whose memo chain carries another signature than the buffer says
// names, in its header, the record to read again: a slot the table does not
// have is a record that is gone, never one to fetch (a fetch past the end
// takes a new slot).
TEST_F(BlobRowsTest, ABufferNamingNoSlotOfTheTableIsARecordGone) {
  TDataCursor* cursor = NewCursor("memos");
  PostOrder(*cursor, "row 1", 0);
  WriteVersion(*cursor, 1);
  std::vector<uint8_t> image = NewRecord(*cursor);
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(image.data()), 0);
  const TFieldDefinition& notes = *cursor->GetFieldDefinition(kRowNotes);
  TBlobFieldValue value = GetBlobFieldValue(image.data(), notes);
  value.Signature += 1;
  SetBlobFieldValue(image.data(), notes, value);
  for (const int32_t number : {0, -5, 2, 1000}) {
    SCOPED_TRACE(number);
    std::vector<uint8_t> named = image;
    TCursorInternals::PutRecordNo(number, named.data());
    const std::vector<uint8_t> before = named;
    int32_t size = 0;
    EXPECT_EQ(testing::CodeOf([&] {
                cursor->OpenBlob(kRowNotes, named.data(), kBlobOpenForReading, {}, size);
              }),
              KORMEL_KEYORRECDELETED);
    EXPECT_EQ(cursor->PhysicalRecordsUsed(), 1);
    EXPECT_EQ(named, before);
  }
}

}  // namespace
}  // namespace kormel
