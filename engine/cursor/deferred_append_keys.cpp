#include "engine/cursor/deferred_append_keys.h"

#include "engine/core/data_table.h"
#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"

namespace kormel {

namespace {

TIndexBuildPass AppendedRecords() {
  TIndexBuildPass pass;
  pass.AllButDeleted = false;
  pass.Progress = [](int64_t, int64_t) {};
  pass.KeysWithinCacheBudget = true;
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
  const TFirstRefusal first = BuildIndexesFromRecords(target_, AppendedRecords());
  if (first.RecordNumber != 0) RaiseRefusal(target_, first);
}

void TDeferredAppendKeys::Finish() {
  if (!deferring_) return;
  StopDeferring();
  if (target_.PhysicalRecordsUsed() == 0) return;
  BuildAndRaise();
}

void TDeferredAppendKeys::RaiseFirstFailure(std::exception_ptr Failure) {
  if (deferring_) {
    StopDeferring();
    // A build that fails itself tells nothing of the records: the append's
    // own failure is the one to report.
    TFirstRefusal first;
    try {
      if (target_.PhysicalRecordsUsed() != 0)
        first = BuildIndexesFromRecords(target_, AppendedRecords());
    } catch (...) {
      first = {};
    }
    if (first.RecordNumber != 0) RaiseRefusal(target_, first);
  }
  std::rethrow_exception(Failure);
}

}  // namespace kormel
