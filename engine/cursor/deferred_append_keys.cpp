#include "engine/cursor/deferred_append_keys.h"

#include "engine/core/data_table.h"
#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"

namespace kormel {

namespace {

TIndexBuildPass AppendedRecords(int32_t First) {
  TIndexBuildPass pass;
  pass.AllButDeleted = false;
  pass.Progress = [](int64_t, int64_t) {};
  pass.KeysWithinCacheBudget = true;
  pass.FirstRecord = First;
  // The records are the transaction's, in the cache or its spill, which
  // the window past the cache reads as they stand there.
  return pass;
}

}  // namespace

bool TDeferredAppendKeys::Usable(TDataCursor& Target) {
  if (!Target.IsOpen() || Target.ReadOnly() || KeyByKeyIndexBuilds()) return false;
  if (Target.DeferIndexKeys() || TCursorInternals::CachedUpdates(Target)) return false;
  TDataTable* table = Target.DataTable();
  // Outside a transaction each append is the files' at once, keys and all.
  if (table == nullptr || !table->InTransaction || Target.PhysicalRecordsUsed() != 0)
    return false;
  for (int32_t pos = 0; pos <= Target.IndexCount(); ++pos)
    if (table->GetRootPageNumber(pos) != 0) return false;
  return true;
}

TDeferredAppendKeys::TDeferredAppendKeys(TDataCursor& Target)
    : target_(Target), defer_before_(Target.DeferIndexKeys()) {
  target_.SetDeferIndexKeys(true);
}

TDeferredAppendKeys::~TDeferredAppendKeys() {
  if (deferring_) target_.SetDeferIndexKeys(defer_before_);
}

void TDeferredAppendKeys::StopDeferring() {
  deferring_ = false;
  target_.SetDeferIndexKeys(defer_before_);
}

void TDeferredAppendKeys::BuildAndRaise() {
  // The table started empty and only these appends wrote it: its slots past
  // the last build are theirs, none reused.
  const int32_t last = target_.PhysicalRecordsUsed();
  if (last < first_unbuilt_) return;
  const TFirstRefusal first = BuildIndexesFromRecords(target_, AppendedRecords(first_unbuilt_));
  if (first.RecordNumber != 0) RaiseRefusal(target_, first);
  first_unbuilt_ = last + 1;
}

void TDeferredAppendKeys::BuildSoFar() {
  if (!deferring_) return;
  // A build that fails leaves its indexes part built: no later build may
  // take them as complete, and the caller's rollback drops them.
  TScopeGuard stop([&] { StopDeferring(); });
  BuildAndRaise();
  stop.Dismiss();
}

void TDeferredAppendKeys::Finish() {
  if (!deferring_) return;
  StopDeferring();
  BuildAndRaise();
}

void TDeferredAppendKeys::RaiseFirstFailure(std::exception_ptr Failure) {
  if (deferring_) {
    StopDeferring();
    // A build that fails itself tells nothing of the records: the append's
    // own failure is the one to report.
    TFirstRefusal first;
    try {
      if (target_.PhysicalRecordsUsed() >= first_unbuilt_)
        first = BuildIndexesFromRecords(target_, AppendedRecords(first_unbuilt_));
    } catch (...) {
      first = {};
    }
    if (first.RecordNumber != 0) RaiseRefusal(target_, first);
  }
  std::rethrow_exception(Failure);
}

}  // namespace kormel
