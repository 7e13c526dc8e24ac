// A join target's cursor across the outer rows of a nested-loop join: its
// join filter re-bound to each outer row and the cursor set before the
// first record of the new view in one read access.
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error.h"

namespace kormel {

void TDataCursor::ResetFilterToBegin(TFilter* FilterHandle, uint8_t* RecordBuffer,
                                     intptr_t ClientData, pEvaluateFieldCallback FieldCallback,
                                     uint32_t LocaleID) {
  // Refused before the cursor leaves its record.
  if (FilterHandle == nullptr || !IsFilterHandle(FilterHandle)) RaiseError(KORMEL_NOSUCHFILTER);
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  BeginReadAccess();
  const bool physical = IsPhysicalNavigation();
  if (physical) {
    // Standing on no record, the re-binding finds the first record of the
    // new view again (and reads it, with the records after it); the step
    // back from there to the crack before it only marks the crack.
    SetCurRecordNumber(0);
    view_.SetIsBOF(false);
    view_.SetIsEOF(false);
  }
  ResetFilter(FilterHandle, RecordBuffer, ClientData, FieldCallback, LocaleID);
  if (physical && !IsBOF() && !IsEOF())
    view_.SetIsBOF(true);
  else
    SetToBegin();
  unlock.Release();
}

}  // namespace kormel
