/*
 * Checks when a cursor notices that its table was changed elsewhere, and what its record count and
 * position are once it has caught up. Rows are appended or deleted through one cursor or in a
 * child process, and another cursor is then driven through PerformChangeDetection, BeginReadAccess
 * or Refresh. The first call only asks whether something changed, while the other two can bring
 * the view up to date. In the two-process tests, single characters passed between parent and child
 * fix the order of the steps.
 */
#include <gtest/gtest.h>

#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/own_cursor_fixture.h"

namespace kormel {
namespace {

using testing::CursorTableDefinition;
using testing::TChildProcess;

class ChangeDetectionTest : public testing::OwnCursorFixture {
 protected:
  void SetUp() override { CreateTable("orders", CursorTableDefinition(OrderFields())); }

  // A cursor in physical order, where the view is the table's live slots.
  TDataCursor* PhysicalCursor(TDataSession* s = nullptr) {
    TDataCursor* cursor = NewCursor("orders", s, false, false);
    cursor->SetSourceTable(true);
    cursor->OpenCursor();
    return cursor;
  }
};

TEST_F(ChangeDetectionTest, TwoCursorsOfOneFolderSeeEachOthersChanges) {
  TDataCursor* a = PhysicalCursor();
  TDataCursor* b = PhysicalCursor();
  // Both cursors share one table object, so b can learn of a's append from memory.
  ASSERT_EQ(a->DataTable(), b->DataTable());
  RawAppendOrder(*a, "Ann", 1);
  // A's own flush is no news to A.
  EXPECT_FALSE(a->PerformChangeDetection());
  EXPECT_TRUE(b->PerformChangeDetection());
  // Noticing a change does not apply it: the count stays 0 until BeginReadAccess refreshes the
  // view.
  EXPECT_EQ(b->RecordCount(), 0);
  b->BeginReadAccess();
  b->ReadUnlockTable();
  // The refresh took a new baseline, so the same change is not reported twice.
  EXPECT_FALSE(b->PerformChangeDetection());
  EXPECT_EQ(b->RecordCount(), 1);

  RawAppendOrder(*b, "Bob", 2);
  a->Refresh();
  EXPECT_EQ(a->RecordCount(), 2);
}

TEST_F(ChangeDetectionTest, ExclusiveAndSwitchedOffCursorsKeepTheirView) {
  TDataCursor* off = PhysicalCursor();
  off->SetNoCursorChangeDetection(true);
  TDataCursor* writer = PhysicalCursor();
  RawAppendOrder(*writer, "Ann", 1);
  // In the default mode this only looks for a change, and with detection switched off it leaves
  // the view at 0 rows.
  off->BeginReadAccess();
  off->ReadUnlockTable();
  EXPECT_EQ(off->RecordCount(), 0);
  off->Refresh();  // the lock-based refresh still happens
  EXPECT_EQ(off->RecordCount(), 1);

  FreeCursor(off);
  FreeCursor(writer);
  TDataCursor* exclusive = NewCursor("orders", nullptr, /*exclusive=*/true);
  // The stamps move on, yet an exclusive cursor answers false before it compares them with its
  // baseline.
  exclusive->DataTable()->UpdateHeaderStamps({.Data = true, .Index = true});
  EXPECT_FALSE(exclusive->PerformChangeDetection());
}

TEST_F(ChangeDetectionTest, DeletedCurrentRecordMovesToTheNearestOfTheView) {
  TDataCursor* a = PhysicalCursor();
  for (const char* name : {"Ann", "Bob", "Cy"}) RawAppendOrder(*a, name, 1);
  TDataCursor* b = PhysicalCursor();
  TCursorInternals::SetToPhysicalPosition(*b, 2);  // on record 2, not on a crack
  // With record 2 gone the position moves forward to 3. Once 3 is gone too, nothing follows and it
  // falls back to 1. With no record left, BOF and EOF hold together.
  RawDelete(*a, 2);
  b->Refresh();
  EXPECT_EQ(TCursorInternals::CurRecordNumber(*b), 3);
  EXPECT_EQ(TextOf(*b, TCursorInternals::CurrentRecordBuffer(*b), 1), "Cy");
  RawDelete(*a, 3);
  b->Refresh();
  EXPECT_EQ(TCursorInternals::CurRecordNumber(*b), 1);
  RawDelete(*a, 1);
  b->Refresh();
  EXPECT_TRUE(b->IsBOF());
  EXPECT_TRUE(b->IsEOF());
}

TEST_F(ChangeDetectionTest, TwoProcessesSeeEachOthersChanges) {
  // The child reads in strict mode, the parent in the default mode.
  TChildProcess child;
  child.Run([&](TChildProcess& p) {
    // In strict mode BeginReadAccess takes the read lock instead of comparing stamps first.
    session->StrictChangeDetection = true;
    TDataCursor* cursor = PhysicalCursor();
    RawAppendOrder(*cursor, "Child", 1);
    p.ToParent('1');
    if (!p.FromParent('2')) return 10;
    cursor->BeginReadAccess();
    cursor->ReadUnlockTable();
    if (cursor->RecordCount() != 2) return 11;
    if (TextOf(*cursor, ReadSlot(*cursor, 2).data(), 1) != "Parent") return 12;
    return 0;
  });
  ASSERT_TRUE(child.FromChild('1'));
  TDataCursor* cursor = PhysicalCursor();
  EXPECT_EQ(cursor->RecordCount(), 1);
  EXPECT_EQ(TextOf(*cursor, ReadSlot(*cursor, 1).data(), 1), "Child");
  RawAppendOrder(*cursor, "Parent", 2);
  child.ToChild('2');
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(ChangeDetectionTest, AnotherProcessesAppendReachesACursorThroughTheCache) {
  TChildProcess child;
  child.Run([&](TChildProcess& p) {
    if (!p.FromParent('1')) return 10;
    TDataCursor* cursor = NewCursor("orders");
    RawAppendOrder(*cursor, "Child", 1);
    p.ToParent('2');
    return 0;
  });
  // The cursor is opened before the child may append, so its view and baseline are older than the
  // new row.
  TDataCursor* cursor = PhysicalCursor();
  child.ToChild('1');
  ASSERT_TRUE(child.FromChild('2'));
  EXPECT_EQ(child.Wait(), 0);
  // Nothing in memory tells yet; the on-demand lock of the cache does.
  EXPECT_FALSE(cursor->PerformChangeDetection());
  EXPECT_TRUE(cursor->ReadLockTableOnDemand());
  cursor->ReadUnlockTable();
  EXPECT_TRUE(cursor->PerformChangeDetection());
  cursor->BeginReadAccess();
  cursor->ReadUnlockTable();
  EXPECT_EQ(cursor->RecordCount(), 1);
}

}  // namespace
}  // namespace kormel
