// A join target's cursor across the outer rows of a nested-loop join: its
// join filter re-bound to each outer row and the cursor set before the
// first record of the new view in one step (one read access, no search for
// the record of the previous outer row's view).
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"

namespace kormel {

void TDataCursor::ResetFilterToBegin(TFilter* FilterHandle, uint8_t* RecordBuffer,
                                     intptr_t ClientData, pEvaluateFieldCallback FieldCallback,
                                     uint32_t LocaleID) {
  if (FilterHandle == nullptr || !IsFilterHandle(FilterHandle)) RaiseError(KORMEL_NOSUCHFILTER);
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  FilterHandle->ResetFilterExpression(RecordBuffer, ClientData, FieldCallback, LocaleID);
  if (FiltersInEffect) {
    EvaluateFilter(*FilterHandle);
    CombineFilterBitmaps();
    BuildFilterKeys();
  }
  // SetToBegin's moves. In physical order the step back from the first
  // record of the view only marks the crack: the record stays current.
  MoveToFirst();
  RefreshCurrentRecord(kDirectionForward);
  VerifyCurrentRecord(kDirectionForward);
  if (IsPhysicalNavigation() && !IsBOF && !IsEOF) {
    IsBOF = true;
  } else {
    MoveBy(-1);
    RefreshCurrentRecord(kDirectionBackward);
    VerifyCurrentRecord(kDirectionBackward);
  }
  unlock.Release();
}

}  // namespace kormel
