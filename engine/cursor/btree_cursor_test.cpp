// The cursor's B-tree operations on a table on disk: keys of its records
// inserted through the cursor, then found, positioned on, ranged, checked
// and removed through it.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/core/file_faults.h"
#include "engine/core/testing/fault_sweep.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/own_cursor_fixture.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::CursorTableDefinition;
using testing::IndexOn;

constexpr uint8_t kCursorByName = 1;
constexpr int kRecords = 300;

// Holds a table with an automatic primary index and a non-unique index on the name. Records are
// appended in shuffled order, so a record's slot number differs from its place in the name order,
// and slots maps the place to the slot.
class BTreeCursorTest : public testing::OwnCursorFixture {
 protected:
  void SetUp() override {
    const auto fields = OrderFields();
    CreateTable("orders", CursorTableDefinition(fields, {MakeAutoPrimaryIndexDefinition(),
                                                         IndexOn("ByName", {1}, fields, false)}));
    cursor = NewCursor("orders");
    std::vector<int> order(kRecords);
    for (int i = 0; i < kRecords; ++i) order[i] = i;
    // The fixed seed gives the same insertion order on every run, while the shuffle makes the keys
    // arrive at places all over the tree rather than at its end.
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    // AddIndexKey works on the current index, so the name index has to be selected before the
    // first key goes in.
    cursor->SelectIndexPosition(kCursorByName);
    BindLayout();
    slots.assign(kRecords, 0);
    for (int i : order) {
      // The slot must be stored before KeyOf(i) is called, because KeyOf reads the record back
      // from that slot to build its key.
      slots[static_cast<size_t>(i)] = RawAppendOrder(*cursor, Name(i), i);
      cursor->WriteLockTable();
      cursor->AddIndexKey(KeyOf(i).data(), slots[static_cast<size_t>(i)]);
      // The changed pages and the index header are flushed while the write lock is still held.
      cursor->FlushBuffers({.ForceIndexHeader = true});
      cursor->WriteUnlockTable();
    }
    // The insertions do not bring the range's sequence numbers up to date, so they are computed
    // once at the end for RecordCount to rest on.
    cursor->ComputeRangeSequenceNumbers();
  }

  // The key builder refers to the open table's fields.
  void BindLayout() {
    ASSERT_TRUE(BuildKeyLayout(cursor->GetIndexDefinition(kCursorByName),
                               cursor->DataTable()->DataFile().FieldDefinitions(),
                               static_cast<uint32_t>(cursor->DataTable()->RecordSize()), 0, layout));
  }
  // The zero padding makes the order of the names match that of the numbers: 7 gives "n007", which
  // sorts before "n010", while "n7" would sort after "n10".
  static std::string Name(int i) {
    char text[8];
    std::snprintf(text, sizeof text, "n%03d", i);
    return text;
  }
  // Builds the key from the stored record, not from the name alone, so it also carries whatever
  // the layout takes from the record.
  std::vector<uint8_t> KeyOf(int i) {
    auto image = ReadSlot(*cursor, slots[static_cast<size_t>(i)]);
    std::vector<uint8_t> key(layout.KeySize);
    BuildRecordKey(layout, image.data(), key.data());
    return key;
  }
  // The record the cursor stands on, by its place in the name order.
  int Current() {
    // A slot that is not in the list gives kRecords, which is the place of no record, so a
    // comparison with an expected place fails.
    const int32_t slot =
        cursor->CurrentPage()->GetRecordNumber(TCursorInternals::CurKeyCounter(*cursor));
    return static_cast<int>(std::find(slots.begin(), slots.end(), slot) - slots.begin());
  }

  TDataCursor* cursor = nullptr;
  TKeyLayout layout;
  std::vector<int32_t> slots;
};

TEST_F(BTreeCursorTest, SearchesAndPositionsInTheCurrentIndex) {
  ASSERT_EQ(cursor->RecordCount(), kRecords);
  EXPECT_TRUE(TCursorInternals::FindIndexKey(*cursor, KeyOf(120).data(), false, false));
  EXPECT_EQ(Current(), 120);
  // Record numbers count from 1 and places from 0, so place 120 is number 121.
  EXPECT_EQ(cursor->RecordNumber(), 121);
  EXPECT_EQ(cursor->CompareKeys(TCursorInternals::CurrentKey(*cursor), KeyOf(120).data(),
                                cursor->KeySize()),
            0);

  // A key past every key: the last record, past the end.
  std::vector<uint8_t> above(cursor->KeySize(), 0xFF);
  // The result is false because the key itself is absent, although the Nearest search still moves
  // the cursor.
  EXPECT_FALSE(TCursorInternals::FindIndexKey(*cursor, above.data(), true, false));
  EXPECT_EQ(Current(), kRecords - 1);
  EXPECT_TRUE(cursor->IsEOF());

  TCursorInternals::SetToKeyNumber(*cursor, 77);
  EXPECT_EQ(Current(), 76);
  EXPECT_EQ(cursor->RecordNumber(), 77);
  // Number 301 of 300 records sets the end flag instead of failing.
  TCursorInternals::SetToKeyNumber(*cursor, kRecords + 1);
  EXPECT_TRUE(cursor->IsEOF());

  // The name without its record-ID suffix finds the record.
  EXPECT_TRUE(TCursorInternals::FindExactIndexKey(*cursor, KeyOf(5).data()));
  EXPECT_EQ(Current(), 5);

  // A cursor on the crack before the first record stays there when the key
  // found is the first one, and leaves it otherwise.
  cursor->SetToBegin();
  EXPECT_TRUE(TCursorInternals::FindIndexKey(*cursor, KeyOf(0).data(), false, true));
  EXPECT_TRUE(cursor->IsBOF());
  cursor->SetToBegin();
  EXPECT_TRUE(TCursorInternals::FindIndexKey(*cursor, KeyOf(1).data(), false, true));
  EXPECT_FALSE(cursor->IsBOF());

  // Stepping from a private copy of the leaf.
  TPage copy(&cursor->DataTable()->IndexFile());
  copy.Copy(*cursor->CurrentPage());
  int32_t pos = TCursorInternals::CurKeyCounter(*cursor);
  int32_t seq = TCursorInternals::SequenceNumber(*cursor);
  bool moved = false;
  bool restart = false;
  // The search above left the copy on place 1 with sequence number 2. The 298 steps to place 299
  // bring the number to 300, and the step that fails afterwards must leave it there.
  for (int i = 2; i < kRecords; ++i) {
    ASSERT_TRUE(cursor->StepNextKey(copy, seq, moved, restart, pos));
    ASSERT_EQ(copy.GetRecordNumber(pos), slots[static_cast<size_t>(i)]);
  }
  EXPECT_FALSE(cursor->StepNextKey(copy, seq, moved, restart, pos));
  EXPECT_EQ(seq, kRecords);
}

TEST_F(BTreeCursorTest, RangesOfTheCurrentIndex) {
  TCursorInternals::SetRangeBeginKey(*cursor, KeyOf(100).data());
  TCursorInternals::SetRangeEndKey(*cursor, KeyOf(174).data());
  TCursorInternals::ActivateRange(*cursor);
  cursor->ComputeRangeSequenceNumbers();
  // Both bounds belong to the range: 174 - 100 + 1 = 75.
  EXPECT_EQ(cursor->RecordCount(), 75);
  // A key outside the range leads to the nearer end of the range, not to the neighbour it has in
  // the whole index: 20 goes to place 100 and 250 to place 174.
  EXPECT_FALSE(TCursorInternals::FindIndexKey(*cursor, KeyOf(20).data(), true, false));
  EXPECT_EQ(Current(), 100);
  EXPECT_FALSE(TCursorInternals::FindIndexKey(*cursor, KeyOf(250).data(), true, false));
  EXPECT_EQ(Current(), 174);
  // Key numbers count from the start of the range, so number 10 is place 100 + 9 = 109.
  TCursorInternals::SetToKeyNumber(*cursor, 10);
  EXPECT_EQ(Current(), 109);
  TCursorInternals::ClearRange(*cursor);
  EXPECT_FALSE(cursor->RangeInEffect());
  EXPECT_EQ(cursor->RecordCount(), kRecords);
}

// A range whose bounds cannot be read is empty, not the last range's size.
TEST_F(BTreeCursorTest, ARangeThatCannotBeReadIsEmpty) {
  TCursorInternals::SetRangeBeginKey(*cursor, KeyOf(100).data());
  TCursorInternals::SetRangeEndKey(*cursor, KeyOf(174).data());
  TCursorInternals::ActivateRange(*cursor);
  cursor->ComputeRangeSequenceNumbers();
  ASSERT_EQ(cursor->RecordCount(), 75);
  // Drops the cached pages, so that the next walk has to read from disk and can meet the fault.
  cursor->FreeBuffers({});
  uint16_t code = 0;
  {
    // Fails the first read of the index file. The scope ends before the count is checked, so the
    // fault touches nothing but the computation.
    testing::TFileFaultScope fault({.FileName = "orders.idx",
                                    .Operations = FileOperationBit(TFileOperation::Read),
                                    .FailAt = 1});
    code = CodeOf([&] { cursor->ComputeRangeSequenceNumbers(); });
    ASSERT_TRUE(FileFaultStruck());
  }
  EXPECT_EQ(code, KORMEL_READERR);
  EXPECT_EQ(cursor->RecordCount(), 0);
}

TEST_F(BTreeCursorTest, ChecksAndRemovalThroughTheCursor) {
  EXPECT_TRUE(cursor->KeyExists(KeyOf(3).data()));
  EXPECT_TRUE(TCursorInternals::KeyExistsForRecord(*cursor, KeyOf(3).data(), slots[3]));
  // The key is there but belongs to another record, so finding the key alone is not enough.
  EXPECT_FALSE(TCursorInternals::KeyExistsForRecord(*cursor, KeyOf(3).data(), slots[4]));
  EXPECT_TRUE(TCursorInternals::VerifyIndexPage(*cursor, TCursorInternals::RootPageNumber(*cursor),
                                                nullptr, kRecords));
  EXPECT_GE(TCursorInternals::CurIndexLevel(*cursor), 2);
  EXPECT_EQ(CodeOf([&] { TCursorInternals::RaiseKeyViolation(*cursor); }), KORMEL_KEYVIOL);
  EXPECT_FALSE(TCursorInternals::IsUniqueIndex(*cursor, kCursorByName));
  EXPECT_TRUE(TCursorInternals::IsUniqueIndex(*cursor, 0));

  cursor->WriteLockTable();
  std::vector<uint8_t> missing(cursor->KeySize(), 0x7F);
  // Removing a key the tree does not hold is reported as damage, and the 300 real keys can still
  // be removed afterwards.
  EXPECT_EQ(CodeOf([&] { cursor->RemoveIndexKey(missing.data()); }), KORMEL_INDEXCORRUPT);
  // Only the index keys go; the records stay in the table, which is why KeyOf can still build a
  // key for the search after the loop.
  for (int i = 0; i < kRecords; ++i) cursor->RemoveIndexKey(KeyOf(i).data());
  cursor->FlushBuffers({.ForceIndexHeader = true});
  cursor->WriteUnlockTable();
  // A root page number of 0 stands for an empty tree, and a search in it finds nothing without
  // raising an error.
  EXPECT_EQ(TCursorInternals::RootPageNumber(*cursor), 0);
  EXPECT_FALSE(TCursorInternals::SearchIndexKey(*cursor, KeyOf(3).data()));
  EXPECT_NE(TCursorInternals::NextFreePageNumber(*cursor), cursor->PhysicalPagesUsed() + 1);
}

TEST_F(BTreeCursorTest, KeysOutliveTheCursor) {
  cursor->CloseCursor(false);
  FreeCursor(cursor);
  cursor = NewCursor("orders");
  cursor->SelectIndexPosition(kCursorByName);
  // The layout refers to the fields of the table the first cursor had open, so it is built again
  // for the new one. The slot numbers stay valid, as they name records on disk.
  BindLayout();
  cursor->ComputeRangeSequenceNumbers();
  for (int i : {0, 150, kRecords - 1}) {
    EXPECT_TRUE(TCursorInternals::FindIndexKey(*cursor, KeyOf(i).data(), false, false));
    EXPECT_EQ(cursor->RecordNumber(), i + 1);
  }
}

}  // namespace
}  // namespace kormel
