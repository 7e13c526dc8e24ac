// The own transaction and interval commits of a data-changing statement,
// and its progress reports.
#include "engine/sql/dml_commit.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"

namespace kormel {

int32_t TDmlCommits::DefaultInterval(int32_t RecordLength) {
  const TDataEngine& engine = *GetDataEngine();
  const int64_t bySize =
      static_cast<int64_t>(engine.MaxDataBufferSize) * 2 / std::max(RecordLength, 1);
  return static_cast<int32_t>(std::max<int64_t>(
      1, std::min<int64_t>(bySize, engine.MaxDataBufferCount)));
}

TDmlCommits::TDmlCommits(TDataQuery& Query, TSourceTable& Target)
    : query_(Query), folder_(*Target.FDataDirectory), cursor_(*Target.FDataCursor) {
  query_.Run().SetRowsAffected(0);
  // The written interval stays the statement's; the default is this
  // execution's, from the target as it is now.
  if (query_.CommitOptions().Interval.has_value()) interval_ = *query_.CommitOptions().Interval;
  if (folder_.InTransaction) return;
  if (!query_.CommitOptions().Interval.has_value())
    interval_ = DefaultInterval(cursor_.PhysicalRecordSize());
  const std::vector<std::string> tables{Target.FTableName};
  folder_.StartTransaction(/*NoRemoteCall=*/false, &tables);
  own_ = folder_.InTransaction;
}

void TDmlCommits::Commit(bool Leave) {
  folder_.CommitTransaction({.ForceFlush = query_.CommitOptions().Flush, .ReleaseLocks = Leave});
  // The statement's own changes are not another writer's.
  if (!Leave) cursor_.SynchLastUpdateStamps();
}

void TDmlCommits::RowChanged() {
  ++changed_;
  // Rows since the last multiple of the interval, counted instead of
  // divided for every row.
  const int32_t interval = interval_;
  const bool atInterval = interval > 0 && ++since_multiple_ >= interval;
  if (atInterval) since_multiple_ = 0;
  if (own_) {
    if (!atInterval) return;
    Commit(/*Leave=*/false);
    query_.Run().SetRowsAffected(changed_);
    return;
  }
  query_.Run().SetRowsAffected(changed_);
  if (query_.CommitOptions().Interval.has_value() && atInterval && folder_.InTransaction)
    Commit(/*Leave=*/false);
}

bool TDmlCommits::CommitDue() const {
  const int32_t interval = interval_;
  if (interval <= 0 || since_multiple_ + 1 < interval) return false;
  return own_ || (query_.CommitOptions().Interval.has_value() && folder_.InTransaction);
}

void TDmlCommits::Finish() {
  if (!own_) return;
  // A commit that cannot take the write lock leaves the folder in the
  // transaction: own_ stays set until it succeeds, so that the statement's
  // rollback ends it instead of leaving the session in a transaction of
  // its own that nothing commits.
  Commit(/*Leave=*/true);
  own_ = false;
  query_.Run().SetRowsAffected(changed_);
}

void TDmlCommits::Rollback() {
  if (!own_) return;
  own_ = false;
  if (folder_.InTransaction) folder_.RollbackTransaction(/*NoRemoteCall=*/false);
}

// ---- Progress ----

TDmlProgress::TDmlProgress(TDataQuery& Query, int32_t Total)
    : callback_(Query.FQueryStatement->AbortProgress()),
      total_(Total),
      step_(std::max<int32_t>(1, Query.ProgressPercent())) {}

int32_t TDmlProgress::Percent(int32_t Done) const {
  return total_ <= 0
             ? 100
             : static_cast<int32_t>(std::min<int64_t>(100, int64_t{Done} * 100 / total_));
}

bool TDmlProgress::Due(int32_t Done) const {
  return callback_.Callback != nullptr && Percent(Done) >= last_ + step_;
}

bool TDmlProgress::Report(int32_t Done) {
  if (!Due(Done)) return true;
  const int32_t percent = Percent(Done);
  last_ = percent;
  bool abort = false;
  callback_.Callback(callback_.ClientData, static_cast<uint16_t>(percent), abort);
  return !abort;
}

void TDmlProgress::Finish() {
  if (callback_.Callback == nullptr || last_ == 100) return;
  last_ = 100;
  bool abort = false;
  callback_.Callback(callback_.ClientData, 100, abort);
}

}  // namespace kormel
