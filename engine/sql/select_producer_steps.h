// Internal to the SELECT producers: the loop over the joined rows that pass
// the per-row conditions, the appends of result rows and the refresh of the
// result's view they leave for the end of production.
//
// Every producer restores what it changed on the cursors (the result's
// record-ID mode, the master's index) on every way out, errors included;
// the rows stored before an error or an abort stay in the result.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/sql/data_query.h"
#include "engine/sql/own_duplicates.h"
#include "engine/sql/result_appends.h"
#include "engine/sql/select_rows.h"

namespace kormel {

// Builds the next joined row that passes the per-row conditions into row;
// false at the end, or when the limit or an abort stops production.
class TRowLoop {
 public:
  TRowLoop(TDataQuery& query, TProducerProgress& progress) : query_(query), progress_(progress) {
    query.PrepareFillPlan();
    more_ = query.FirstJoinedRow();
  }
  ~TRowLoop() { query_.ClearFillPlan(); }
  TRowLoop(const TRowLoop&) = delete;
  TRowLoop& operator=(const TRowLoop&) = delete;

  bool Next(uint8_t* row, int32_t counted) {
    while (more_) {
      if (!progress_.Visit()) return false;
      const bool passes = query_.EvaluateScanExpression() && query_.EvaluateTempScanExpression();
      if (passes) {
        query_.FResultTable->InitRecord(row);
        query_.FillResultRow(row);
        if (query_.Shape().HasExpressions) query_.EvaluateRowExpressions(row);
      }
      // A BLOB read for the row (its conditions or its columns) came from
      // a newer version of its record than the fields: neither the answer
      // of its conditions nor the row built holds.
      if (query_.JoinedRowReadAgain()) {
        query_.ReleaseSourceBlobs();
        more_ = query_.ReadJoinedRowAgain();
        continue;
      }
      if (!passes) {
        query_.ReleaseSourceBlobs();
        more_ = query_.NextJoinedRow();
        continue;
      }
      if (query_.RowLimitReached(counted)) {
        query_.ReleaseSourceBlobs();
        return false;
      }
      return true;
    }
    return false;
  }

  // After the row was stored.
  void Advance() {
    query_.ReleaseSourceBlobs();
    more_ = query_.NextJoinedRow();
  }

 private:
  TDataQuery& query_;
  TProducerProgress& progress_;
  bool more_ = false;
};

// In physical order a refresh of the view reads every slot: appends there
// leave it to the refresh at the end of production (appends that nothing
// reads back before production ends go through TViewRefresh). A row whose
// record hash was put in already (hashed) keeps it.
inline void AppendRow(TDataCursor& result, uint8_t* row, bool refreshView = true, bool hashed = false) {
  const bool refresh = refreshView && result.IndexPos() != kPhysicalOrder;
  result.AppendRecord(row, {.RefreshFilter = refresh,
                            .SetRecordHash = !hashed,
                            .SkipKeyChecks = true,
                            .SkipAutoInc = true});
  if (result.BlobFieldCount() > 0) result.FreeAllBlobs(true);
}

// Rows appended that nothing reads back before production ends
// (result_appends.h): the view brought up to date once, before it is read
// again and on every way out.
class TViewRefresh {
 public:
  // deferKeys: nothing looks a row up in the result before Now either, so
  // its keys may wait for Now too (result_keys.h). readInIdOrder: the rows
  // are read once, forward, by index 0 and by nothing else, and index 0
  // holds the record ID alone (ReadOnceInRecordIdOrder): where the keys
  // waited and the rows came in rising record IDs, the slots already stand
  // in the index's order, so the keys are left out and the result is read
  // in physical order instead.
  explicit TViewRefresh(TDataCursor& result, bool deferKeys = false, bool readInIdOrder = false)
      : result_(result),
        appends_(result, deferKeys),
        id_order_(readInIdOrder && appends_.KeysDeferred()) {}
  ~TViewRefresh() {
    std::exception_ptr ignored;
    AttemptStep(ignored, [&] { Now(); });
  }
  TViewRefresh(const TViewRefresh&) = delete;
  TViewRefresh& operator=(const TViewRefresh&) = delete;
  void Append(uint8_t* row) {
    if (id_order_) {
      const int32_t id = TDataCursor::GetRecordID(row);  // index 0 sorts it signed
      id_order_ = rows_ == 0 || id > last_id_;
      last_id_ = id;
      ++rows_;
    }
    appends_.Append(row);
  }
  // A row left out (own_duplicates.h): the result's record ID counter
  // moves as its append would have, after the rows before it went in.
  void LeaveOut(TOwnDuplicates& own, const uint8_t* row) {
    if (!result_.SuppressRecordIDs()) appends_.StoreWaiting();
    own.AdvanceRecordID(row);
  }
  // keysToMerge: the keys are left to the UNION ALL partners merged next,
  // which put them in with their own (answered: they were left; the keys
  // made of the rows so far wait in Gathered for them).
  bool Now(bool keysToMerge = false) {
    std::exception_ptr first;
    AttemptStep(first, [&] { appends_.StoreWaiting(); });
    const bool left = keysToMerge && !id_order_ && appends_.KeysDeferred();
    if (left) {
      gathered_ = appends_.TakeGatheredKeys();
      appends_.LeaveOutKeys();
    }
    if (id_order_) {
      // Without keys the index has no row to show: the reader walks the
      // slots, which hold the rows in the order of their record IDs.
      id_order_ = false;
      appends_.LeaveOutKeys();
      AttemptStep(first, [&] { result_.SetIndexPosition(kPhysicalOrder); });
    }
    AttemptStep(first, [&] { appends_.Done(); });
    RethrowFirst(first);
    return left;
  }
  std::unique_ptr<TAppendedKeys> Gathered() { return std::move(gathered_); }

 private:
  TDataCursor& result_;
  TResultAppends appends_;
  bool id_order_;
  std::unique_ptr<TAppendedKeys> gathered_;
  int32_t last_id_ = 0;
  int64_t rows_ = 0;
};


// Two zero-filled record buffers of the result's record size.
struct TRowBuffers {
  explicit TRowBuffers(const TDataCursor& result)
      : row(result.RecordSize(), 0), other(result.RecordSize(), 0) {}
  std::vector<uint8_t> row;
  std::vector<uint8_t> other;
};


}  // namespace kormel
