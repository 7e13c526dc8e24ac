// The cursor's view: its extent (range sequence numbers and the physical
// order's bitmap of live records) and the position at its beginning, or
// nowhere, and after a refresh. A position inside an index is the B-tree
// walk's (the current page and entry); without it an indexed cursor knows
// its sequence numbers only.
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"

namespace kormel {

void TDataCursor::SetToNothing() {
  SequenceNumber = 0;
  BeginSequenceNumber = 0;
  EndSequenceNumber = 0;
  FilterRecordCount = 0;
  IsBOF = true;
  IsEOF = true;
  if (CurrentPage) CurrentPage->Initialize(IndexPos < kIndexSlotCount ? IndexPos : kRawPagePos);
  CurRecordNumber = 0;
  FilterKeyPos = 0;
}

void TDataCursor::ComputeRangeSequenceNumbers() {
  if (RangeInEffect && !IsPhysicalNavigation()) return;
  BeginSequenceNumber = 1;
  EndSequenceNumber = TotalRecordCount();
}

void TDataCursor::RefreshRangeAndFilters() {
  ComputeRangeSequenceNumbers();
  if (!IsPhysicalNavigation()) return;
  // Physical order shows the live slots; deleted ones are never in view.
  // Every slot starts set and the scan stands on the slot it reads, so that
  // the cache reads ahead over the slots still to come.
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  const int32_t position = CurRecordNumber;
  TScopeGuard restore([&] { CurRecordNumber = position; });
  const int32_t slots = PhysicalRecordsUsed();
  FilterBitmap.SetNumOfBits(static_cast<uint32_t>(std::max(slots, 0)));
  FilterBitmap.SetBits();
  for (int32_t n = 1; n <= slots; ++n) {
    CurRecordNumber = n;
    TRecord* record = nullptr;
    while (!FetchRecord(n, true, kDirectionForward, record, false)) {
    }
    if (record->Status() == rsDeleted) FilterBitmap.ClearBit(static_cast<uint32_t>(n));
    ReturnRecord(record);
  }
  FilterRecordCount = static_cast<int32_t>(FilterBitmap.GetTotalBitsSet());
  restore.Release();
  unlock.Release();
}

void TDataCursor::RepositionCurrentRecord() {
  if (RecordCount() == 0) {
    SetToNothing();
    return;
  }
  if (!IsPhysicalNavigation()) return;
  uint32_t at = static_cast<uint32_t>(std::max(CurRecordNumber, 0));
  if (!FilterBitmap.IsBitSet(at)) {
    // The nearest following record of the view, else the nearest before.
    uint32_t next = at;
    if (FilterBitmap.GetNextBitsSet(next, 1)) {
      at = next;
    } else {
      next = at;
      FilterBitmap.GetPreviousBitsSet(next, 1);
      at = next;
    }
  }
  CurRecordNumber = static_cast<int32_t>(at);
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  TRecord* record = nullptr;
  while (!FetchRecord(CurRecordNumber, false, kDirectionNone, record, true)) {
  }
  CurrentRecord->Copy(*record);
  ReturnRecord(record);
  unlock.Release();
}

void TDataCursor::SetToBegin() {
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  if (RecordCount() == 0) {
    SetToNothing();
  } else {
    SequenceNumber = BeginSequenceNumber;
    CurKeyCounter = 1;
    if (IsPhysicalNavigation()) {
      uint32_t first = 0;
      FilterBitmap.GetNextBitsSet(first, 1);
      CurRecordNumber = static_cast<int32_t>(first);
    }
    IsBOF = true;
    IsEOF = false;
  }
  unlock.Release();
}

void TDataCursor::ClearFilterKeys() {
  FilterKeys.clear();
  FilterKeyPos = 0;
}

}  // namespace kormel
