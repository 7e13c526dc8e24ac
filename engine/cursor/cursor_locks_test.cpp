// A cursor and another process on one table: the cursor's place after the
// other inserts and deletes around its current record, and record, table
// and semaphore locks refused while the other holds them.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/own_cursor_fixture.h"

namespace kormel {
namespace {

using testing::CodeOf;
using testing::CursorTableDefinition;
using testing::IndexOn;
using testing::TChildProcess;

constexpr uint8_t kLocksByName = 1;
constexpr int kLockedRecords = 200;

std::string Name(int i) {
  char text[8];
  std::snprintf(text, sizeof text, "k%03d", i);
  return text;
}

// Record k(i) is in slot i + 1.
int32_t SlotOf(int i) { return i + 1; }

class CursorLocksTest : public testing::OwnCursorFixture {
 protected:
  // The table filled in a session of its own that is closed again, so that
  // a child forked afterwards shares no open file with this process.
  void SetUp() override {
    const auto fields = OrderFields();
    TTableSettings definition = CursorTableDefinition(
        fields, {MakeAutoPrimaryIndexDefinition(), IndexOn("ByName", {1}, fields, false)});
    definition.IndexPageSize = 1024;
    CreateTable("orders", definition);
    TDataSession* s = NewSession();
    TDataCursor* writer = NewCursor("orders", s);
    for (int i = 0; i < kLockedRecords; ++i) KeyedAppendOrder(*writer, Name(i), i);
    TDataDirectory* folder_object = writer->DataDirectory();
    FreeCursor(writer);
    s->CloseDataDirectory(folder_object, false);
    engine.CloseDataSession(s);
  }

  TDataCursor* ByName(TDataSession* s = nullptr) {
    TDataCursor* cursor = NewCursor("orders", s);
    cursor->SelectIndexPosition(kLocksByName);
    cursor->RefreshRangeAndFilters();
    cursor->SetToBegin();
    return cursor;
  }
  std::string CurrentName(TDataCursor& cursor) {
    return TextOf(cursor, cursor.CurrentRecord()->Buffer(), 1);
  }
  bool FindName(TDataCursor& cursor, const std::string& name) {
    return cursor.Find(OrderImage(cursor, name, 0).data(), 0, 0, nullptr, {});
  }
};

TEST_F(CursorLocksTest, PlaceFollowsAnotherProcessesChanges) {
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    if (!c.FromParent('g')) return 1;
    TDataCursor* writer = NewCursor("orders", NewSession());
    KeyedAppendOrder(*writer, "k099a", 1000);
    KeyedAppendOrder(*writer, "k100a", 1001);
    KeyedDelete(*writer, SlotOf(99));
    KeyedDelete(*writer, SlotOf(101));
    if (!c.ToParent('d') || !c.FromParent('2')) return 2;
    KeyedDelete(*writer, SlotOf(100));  // the parent's current record
    return c.ToParent('e') ? 0 : 3;
  });
  TDataCursor* cursor = ByName();
  ASSERT_TRUE(FindName(*cursor, "k100"));
  std::vector<uint8_t> mark(cursor->BookmarkSize());
  cursor->GetBookmark(mark.data());
  ASSERT_TRUE(child.ToChild('g'));
  ASSERT_TRUE(child.FromChild('d'));

  // Taking the write lock finds the table changed and refreshes the view.
  cursor->WriteLockTable();
  cursor->WriteUnlockTable();
  EXPECT_EQ(cursor->RecordCount(), kLockedRecords);
  EXPECT_EQ(cursor->PhysicalRecordNumber(), SlotOf(100));
  EXPECT_EQ(cursor->RecordNumber(), 101);  // k099a took k099's place
  EXPECT_EQ(cursor->GetPriorRecord(nullptr), 0);
  EXPECT_EQ(CurrentName(*cursor), "k099a");
  for (const char* expected : {"k100", "k100a", "k102"}) {
    EXPECT_EQ(cursor->GetNextRecord(nullptr), 0);
    EXPECT_EQ(CurrentName(*cursor), expected);
  }

  // With strict change detection the next read sees the deletion at once:
  // the bookmark's record is gone, the cursor stands on the next one.
  session->StrictChangeDetection = true;
  ASSERT_TRUE(cursor->SetToBookmark(mark.data(), false, false));
  ASSERT_TRUE(child.ToChild('2'));
  ASSERT_TRUE(child.FromChild('e'));
  EXPECT_FALSE(cursor->SetToBookmark(mark.data(), false, false));
  EXPECT_EQ(CurrentName(*cursor), "k100a");
  EXPECT_EQ(cursor->RecordCount(), kLockedRecords - 1);
  EXPECT_EQ(cursor->GetPriorRecord(nullptr), 0);
  EXPECT_EQ(CurrentName(*cursor), "k099a");
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(CursorLocksTest, LocksHeldByAnotherProcessAreRefused) {
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    TDataCursor* holder = NewCursor("orders", NewSession());
    holder->LockRecord(3);
    if (!holder->LockSemaphore(7)) return 2;
    holder->ReadUnlockTable();
    if (!c.ToParent('l') || !c.FromParent('u')) return 1;
    holder->UnlockRecord(3);
    holder->UnlockSemaphore(7);
    return c.ToParent('f') ? 0 : 3;
  });
  ASSERT_TRUE(child.FromChild('l'));
  TDataCursor* cursor = NewCursor("orders");
  EXPECT_EQ(CodeOf([&] { cursor->LockRecord(3); }), KORMEL_RECLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { cursor->LockTable(); }), KORMEL_LOCKED);
  EXPECT_FALSE(cursor->LockSemaphore(7));
  EXPECT_TRUE(cursor->LockSemaphore(8));
  EXPECT_FALSE(cursor->LockSemaphore(0));
  EXPECT_FALSE(cursor->LockSemaphore(1025));
  cursor->LockRecord(4);
  cursor->ReadUnlockTable();
  ASSERT_TRUE(child.ToChild('u'));
  ASSERT_TRUE(child.FromChild('f'));
  EXPECT_EQ(child.Wait(), 0);

  // Record 0 is the current record; a lock this table holds is refused.
  cursor->SelectIndexPosition(kPhysicalOrder);
  cursor->RefreshRangeAndFilters();
  ASSERT_TRUE(cursor->SetToBookmark(std::vector<uint8_t>{3, 0, 0, 0}.data(), false, false));
  EXPECT_FALSE(cursor->RecordIsLocked());
  cursor->LockRecord(0);
  cursor->ReadUnlockTable();
  EXPECT_TRUE(cursor->RecordIsLocked());
  EXPECT_EQ(CodeOf([&] { cursor->LockRecord(3); }), KORMEL_RECLOCKFAILED);
  cursor->UnlockRecord(3);
  cursor->UnlockRecord(4);
  EXPECT_FALSE(cursor->RecordIsLocked());
  cursor->LockTable();
  EXPECT_TRUE(cursor->TableIsLocked());
  cursor->UnlockTable();
  EXPECT_TRUE(cursor->UnlockSemaphore(8));
}

TEST_F(CursorLocksTest, ExclusiveCursorTakesNoLocks) {
  TDataCursor* cursor = NewCursor("orders", nullptr, /*exclusive=*/true);
  cursor->LockRecord(5);
  cursor->LockTable();
  cursor->WriteLockTable();
  EXPECT_FALSE(cursor->RecordIsLocked());
  EXPECT_FALSE(cursor->TableIsLocked());
  EXPECT_FALSE(cursor->DataTable()->RecordIsLocked(5));
  cursor->WriteUnlockTable();
  EXPECT_FALSE(cursor->PerformChangeDetection());
}


TEST_F(CursorLocksTest, AMoveThatReadsTheFileMeetsAnotherProcessesChange) {
  TChildProcess child;
  child.Run([&](TChildProcess& c) {
    if (!c.FromParent('g')) return 1;
    TDataCursor* writer = NewCursor("orders", NewSession());
    KeyedAppendOrder(*writer, "k100b", 1001);
    KeyedAppendOrder(*writer, "k100a", 1000);
    KeyedDelete(*writer, SlotOf(101));
    return c.ToParent('d') ? 0 : 2;
  });
  TDataCursor* cursor = ByName();
  ASSERT_TRUE(FindName(*cursor, "k100"));
  ASSERT_TRUE(child.ToChild('g'));
  ASSERT_TRUE(child.FromChild('d'));
  EXPECT_EQ(child.Wait(), 0);
  // Nothing cached: the step reads pages, the read lock taken for them
  // finds the table changed, and the step starts again from its key.
  cursor->FreeBuffers({});
  for (const char* expected : {"k100a", "k100b", "k102"}) {
    EXPECT_EQ(cursor->GetNextRecord(nullptr), 0);
    EXPECT_EQ(CurrentName(*cursor), expected);
  }
  EXPECT_EQ(cursor->RecordCount(), kLockedRecords + 1);
  EXPECT_EQ(cursor->RecordNumber(), 104);
}

}  // namespace
}  // namespace kormel
