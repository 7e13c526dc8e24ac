// The steps every SELECT producer and the set-operation merge share: the
// progress reported over the master's records, the rewrite of a result's
// rows in physical order, the trim to TOP, the row limit and the release
// of the source rows' BLOBs.
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "engine/lib/cleanup_guard.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/select_rows.h"

namespace kormel {

// ---- Progress ----

TProducerProgress::TProducerProgress(TDataQuery& query) : query_(query) {
  // Without a callback nothing is reported: the master's count (a count of
  // its filtered view) is not needed.
  listened_ = query.FQueryStatement->AbortProgress().Callback != nullptr;
  if (!listened_) return;
  if (TSourceTable* master = query.MasterSourceTable())
    total_ = master->FDataCursor->RecordCount();
  step_ = std::max<int32_t>(1, query.ProgressPercent());
}

bool TProducerProgress::Visit() {
  if (!listened_) return true;
  const int32_t record = TDataCursor::GetRecordNo(query_.MasterSourceTable()->CurRecordBuffer());
  if (record != last_record_) {
    last_record_ = record;
    ++visited_;
  }
  // An empty master divides nothing; only the final 100 is reported.
  if (total_ <= 0) return true;
  const auto percent =
      static_cast<int32_t>(std::min<int64_t>(100, int64_t{visited_} * 100 / total_));
  if (percent >= reported_ + step_ || (reported_ < 0 && percent >= step_))
    Report(static_cast<uint16_t>(percent));
  return !aborted_;
}

void TProducerProgress::Finish() {
  if (listened_ && !aborted_ && reported_ != 100) Report(100);
}

void TProducerProgress::Report(uint16_t percent) {
  reported_ = percent;
  const auto& callback = query_.FQueryStatement->AbortProgress();
  if (callback.Callback == nullptr) return;
  bool abort = false;
  callback.Callback(callback.ClientData, percent, abort);
  if (abort) aborted_ = true;
}

void RewriteResultRows(TDataCursor& result, uint8_t* scratch,
                       const std::function<bool(uint8_t*)>& keep,
                       const std::function<bool(uint8_t*)>& rewrite) {
  std::vector<std::pair<int32_t, bool>> rows;  // record number, kept
  result.SetIndexPosition(kPhysicalOrder);
  result.RefreshRangeAndFilters();
  result.SetToBegin();
  while (result.GetNextRecord(scratch) == 0)
    rows.emplace_back(TDataCursor::GetRecordNo(scratch), keep(scratch));
  // The rows are reached by their record numbers, which no write moves, so
  // the view is brought up to date once after the last change (and on every
  // way out): a refresh per row in physical order read every slot, which
  // made a large result quadratic.
  bool changed = false;
  TScopeGuard refresh([&] {
    if (changed) result.RefreshRangeAndFilters();
  });
  for (const auto& [number, kept] : rows) {
    uint8_t bookmark[4];
    PutLE32(bookmark, static_cast<uint32_t>(number));
    if (!result.SetToBookmark(bookmark, /*NearSet=*/false, /*SuppressChangeDetection=*/true))
      continue;
    if (result.GetCurrentRecord(scratch, /*LockIt=*/true) != 0) continue;
    if (!kept) {
      changed = true;
      result.DeleteRecord(scratch, /*RefreshFilter=*/false);
    } else if (rewrite(scratch)) {
      changed = true;
      result.ModifyRecord(scratch, {.UnlockIt = true, .SkipKeyChecks = true});
    } else {
      result.CancelRecord();
    }
  }
  refresh.Release();
}

void TrimToTop(TDataCursor& result, int32_t top, uint8_t* scratch) {
  if (top < 0) return;
  result.SetIndexPosition(0);
  while (result.RecordCount() > top) {
    result.SetToEnd();
    if (result.GetPriorRecord(scratch) != 0) break;
    result.GetCurrentRecord(scratch, /*LockIt=*/true);
    result.DeleteRecord(scratch, /*RefreshFilter=*/true);
  }
}

bool TDataQuery::RowLimitReached(int32_t Count) const {
  if (FMaxNumOfRows >= 0 && Count >= FMaxNumOfRows) return true;
  return FTopRows >= 0 && FMergeQueries.empty() && !FShape.HavingResult && !FShape.GroupedResult &&
         !FShape.DistinctResult && (Clauses().OrderByFields.empty() || Plan().OrderByExistingIndex()) &&
         Count >= FTopRows;
}

void TDataQuery::ReleaseSourceBlobs() {
  if (!Plan().HasBlobFields()) return;
  for (auto& table : JoinOrder().Tables()) {
    TDataCursor& cursor = *table->FDataCursor;
    if (!table->FCurRecordBuffer.empty())
      cursor.UpdateBlobBlocks(table->CurRecordBuffer(), false, false);
    cursor.FreeAllBlobs(false);
  }
}

}  // namespace kormel
