// Change detection: the cursor's baseline of the table's update stamps, and
// the refresh of its view when another cursor or process changed the table.
#include "engine/cursor/data_cursor.h"

#include "engine/lib/cleanup_guard.h"

namespace kormel {

void TDataCursor::SynchLastUpdateStamps() {
  if (DataTable() == nullptr) return;
  change_baseline_.Take(*DataTable());
}

bool TDataCursor::PerformChangeDetection() const {
  // Nobody else can change an exclusive table, and a marked-read-only
  // cursor cannot tell.
  if (Exclusive() || MarkedReadOnly() || DataTable() == nullptr) return false;
  return change_baseline_.Differs(*DataTable());
}

void TDataCursor::RefreshView() {
  SynchLastUpdateStamps();
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

void TDataCursor::RefreshIfChanged() {
  if (!change_baseline_.Suppressed() && PerformChangeDetection()) RefreshView();
  SettleFilterView();
}

void TDataCursor::BeginReadAccess() {
  if (UsesStrictChangeDetection())
    ReadLockTable();
  else
    RefreshIfChanged();
}

void TDataCursor::ForceRefresh() { RefreshView(); }

void TDataCursor::Refresh() {
  // Reads nothing of the view: one left pending stays so (a change found
  // rebuilds it).
  TUnlockGuard unlock([&] { ReadUnlockTable(); });
  LockForReading();
  unlock.Release();
}

}  // namespace kormel
