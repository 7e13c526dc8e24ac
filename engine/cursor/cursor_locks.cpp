// The table's lock-file read and write locks as a cursor takes them, with
// the refresh each may bring, and the flush of the shared table's buffers.
#include "engine/cursor/data_cursor.h"

#include <algorithm>

namespace kormel {

namespace {

bool HasActiveCallbackFilter(const std::vector<std::unique_ptr<TFilter>>& filters) {
  return std::any_of(filters.begin(), filters.end(), [](const std::unique_ptr<TFilter>& f) {
    return f->IsActive && f->IsCallbackFilter;
  });
}

}  // namespace

void TDataCursor::ReadLockTable() {
  if (Exclusive || MarkedReadOnly || DataTable == nullptr) return;
  const bool changed = DataTable->ReadLockTable();
  // A callback filter's answers may change without any stamp moving.
  if (changed || PerformChangeDetection() || HasActiveCallbackFilter(Filters)) RefreshView();
}

void TDataCursor::ReadUnlockTable() {
  if (Exclusive || MarkedReadOnly || DataTable == nullptr) return;
  DataTable->ReadUnlockTable();
}

void TDataCursor::WriteLockTable() {
  if (Exclusive || MarkedReadOnly || DataTable == nullptr) return;
  const bool changed = DataTable->WriteLockTable();
  if (changed || PerformChangeDetection()) RefreshView();
}

void TDataCursor::WriteUnlockTable() {
  if (Exclusive || MarkedReadOnly || DataTable == nullptr) return;
  DataTable->WriteUnlockTable();
}

bool TDataCursor::UsesStrictChangeDetection() const {
  const TDataSession* session = DataSession();
  return session != nullptr && session->StrictChangeDetection;
}

bool TDataCursor::ReadLockTableOnDemand() {
  if (Exclusive || MarkedReadOnly || DataTable == nullptr) return false;
  return DataTable->ReadLockTable();
}

void TDataCursor::FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader,
                               bool ForceIndexHeader, bool ForceBlobHeader) {
  if (!Exclusive || ForceFlush)
    DataTable->FlushBuffers(AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader,
                            /*ForceOSFlush=*/false);
  else
    DataTable->UpdateHeaderStamps(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
  // The cursor's own writes are no news to it.
  SynchLastUpdateStamps();
}

}  // namespace kormel
