// SELECT execution: the execute steps of a SELECT node, the row producers
// (plain, grouped, distinct, the single grouped row, @@IDENTITY), TOP, the
// row limit and progress, and the field callbacks expressions read source
// and result columns through.
//
// Every producer restores what it changed on the cursors (the result's
// record-ID mode, the master's index) on every way out, errors included;
// the rows stored before an error or an abort stay in the result.
#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/cursor/table_create.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/byte_equality.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/locale_compare.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/data_query.h"
#include "engine/sql/own_duplicates.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_appends.h"
#include "engine/sql/result_keys.h"
#include "engine/sql/select_rows.h"
#include "engine/sql/source_filters.h"
#include "engine/sql/top_rows.h"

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

// ---- Field callbacks and evaluation ----

bool TDataQuery::ReadOuterSourceField(intptr_t ClientData, uint8_t* RecordData,
                                      TExpToken* FieldToken) {
  return ReadSourceField(ClientData, RecordData, FieldToken);
}

bool TDataQuery::ReadResultField(intptr_t ClientData, uint8_t* RecordData,
                                 TExpToken* FieldToken) {
  auto* query = reinterpret_cast<TDataQuery*>(ClientData);
  TDataCursor* result = query != nullptr ? query->FResultTable : nullptr;
  const uint16_t number = FieldToken->FieldNumber;
  if (result == nullptr || RecordData == nullptr || number == 0 || number > result->FieldCount()) {
    FieldToken->IsNull = true;
    return true;
  }
  const TFieldDefinition& field = *result->GetFieldDefinition(number);
  if (field.DataType == dtBlob) {
    const bool memo = field.SubType == stMemo;
    if (ColumnIsNull(field, RecordData)) {
      FieldToken->IsNull = true;
      FieldToken->SetDataSize(memo ? 1 : 0);
      if (memo) FieldToken->Value()[0] = 0;
      return true;
    }
    // The BLOB is read on a copy of the row: the row may hold a handle the
    // caller still uses.
    std::vector<uint8_t> copy(RecordData, RecordData + result->RecordSize());
    int32_t size = 0;
    result->OpenBlob(number, copy.data(), kBlobOpenForReading, false, /*SystemBlob=*/true, size);
    TScopeGuard release([&] { result->FreeBlob(number, copy.data(), false, true); });
    FieldToken->SetValueBufferSize(size + 1);
    int32_t got = 0;
    if (size > 0) result->GetBlob(number, copy.data(), 0, FieldToken->Value(), size, got, false);
    FieldToken->IsNull = false;
    FieldToken->Value()[got] = 0;
    FieldToken->SetDataSize(memo ? got + 1 : got);
    return true;
  }
  if (FieldToken->ValueBufferSize() < field.DataSize + 1)
    FieldToken->SetValueBufferSize(field.DataSize + 1);
  std::memcpy(FieldToken->Value(), ColumnValue(field, RecordData), field.DataSize);
  FieldToken->IsNull = ColumnIsNull(field, RecordData);
  SizeLoadedValue(*FieldToken, field);
  return true;
}

void TDataQuery::EvaluateConstantExpression(TExpToken* Token) {
  EvaluateExpression(Token, nullptr, 0, nullptr, static_cast<uint32_t>(FLocaleID));
}

void TDataQuery::EvaluateOnResultRow(TDataQuery* Query, uint8_t* RecordBuffer, TExpToken* Token) {
  EvaluateExpression(Token, RecordBuffer, reinterpret_cast<intptr_t>(Query), &ReadResultField,
                     static_cast<uint32_t>(FLocaleID));
}

void TDataQuery::EvaluateOnSourceRow(TExpToken* Token) {
  EvaluateExpression(Token, nullptr, reinterpret_cast<intptr_t>(this), &ReadSourceField,
                     static_cast<uint32_t>(FLocaleID));
}

bool TDataQuery::EvaluateHaving(uint8_t* RecordBuffer) {
  if (FHavingExpressionTokens == nullptr) return true;
  EvaluateOnResultRow(this, RecordBuffer, FHavingExpressionTokens);
  return !FHavingExpressionTokens->IsNull && FHavingExpressionTokens->Value()[0] != 0;
}

// ---- The execute steps ----

namespace {

// Each column of master in tree moves to its position in the live field
// list (toLive), or back to its stored position.
void MapLiveColumns(TExpToken* tree, const TSourceTable* master,
                    const std::vector<uint16_t>& positions, bool toLive) {
  TPendingNodes<TExpToken*> work;
  work.Push(tree);
  while (!work.Empty()) {
    TExpToken* n = work.Pop();
    if (n == nullptr) continue;
    if (n->TokenType == etFIELD && n->DataSource == master && n->FieldNumber < kRecordHashFieldNum) {
      if (toLive) {
        if (n->FieldNumber < positions.size()) n->FieldNumber = positions[n->FieldNumber];
      } else {
        const auto at = std::find(positions.begin() + 1, positions.end(), n->FieldNumber);
        if (at != positions.end())
          n->FieldNumber = static_cast<uint16_t>(at - positions.begin());
      }
    }
    work.Push(n->LeftExpToken.get());
    work.Push(n->RightExpToken.get());
    for (TExpToken* argument : n->Arguments()) work.Push(argument);
  }
}

}  // namespace

bool TDataQuery::ResolveStoredColumn(intptr_t ClientData, TExpToken* FieldToken) {
  auto& query = *reinterpret_cast<TDataQuery*>(ClientData);
  for (const auto& table : query.FSourceTables) {
    if (!FieldToken->SourceAlias.empty() &&
        CompareNamesText(table->FAliasName, FieldToken->SourceAlias) != 0)
      continue;
    TDataCursor& cursor = *table->FDataCursor;
    int32_t pos = CompareNamesText(FieldToken->FieldName, "RecordID") == 0     ? kRecordIDFieldNum
                  : CompareNamesText(FieldToken->FieldName, "RecordHash") == 0 ? kRecordHashFieldNum
                                                                               : 0;
    for (uint16_t p = 1; pos == 0 && p <= cursor.PhysicalFieldCount(); ++p)
      if (CompareNamesText(cursor.GetPhysicalFieldDefinitionByPos(p)->FieldName,
                           FieldToken->FieldName) == 0)
        pos = p;
    if (pos == 0) continue;
    const TFieldDefinition& field = *cursor.GetPhysicalFieldDefinitionByPos(pos);
    FieldToken->DataSource = table.get();
    FieldToken->SourceAlias = table->FAliasName;
    FieldToken->FieldNumber = static_cast<uint16_t>(pos);
    FieldToken->DataType = field.DataType;
    FieldToken->SubType = field.SubType;
    FieldToken->SetDataSize(field.DataSize);
    FieldToken->DataDecimals = field.DataDecimals;
    return true;
  }
  return ResolveConditionColumn(ClientData, FieldToken);
}

namespace {

// Keeps the one source table's read lock from its refresh to the end of
// the WHERE filters, so that the header checked by the refresh vouches for
// the keys and records the filters read, without a lock and a header read
// of their own. Rows are produced under the cursors' own locks, so that a
// long production lets writers in as it always does (a short one keeps
// the lock: ReleaseUnlessProductionIsShort); with more tables
// (or extra tables) each is locked alone, never one while another is kept.
class TWhereReadLock {
 public:
  explicit TWhereReadLock(TDataQuery& query) {
    if (query.FSourceTables.size() != 1 || !query.FExtraTables.empty()) return;
    cursor_ = query.FSourceTables.front()->FDataCursor.get();
    if (cursor_ != nullptr) cursor_->OpenReadLockHold();
  }
  // The normal path calls Release, whose failure is raised; here an error
  // is already unwinding and is the one the caller must see.
  ~TWhereReadLock() {
    try {
      Release();
    } catch (...) {
    }
  }
  bool Held() const { return cursor_ != nullptr; }
  TWhereReadLock(const TWhereReadLock&) = delete;
  TWhereReadLock& operator=(const TWhereReadLock&) = delete;
  // Builds a view its filters left to be built when first read, while the
  // lock still vouches for what it reads: rows read next would otherwise
  // take the lock and check the header once more.
  void SettleView() {
    if (cursor_ != nullptr) cursor_->SettleUnderReadAccess();
  }
  void Release() {
    TDataCursor* cursor = cursor_;
    cursor_ = nullptr;
    if (cursor != nullptr) cursor->CloseReadLockHold();
  }
  // Keeps the lock on through production where production is short and
  // takes no other table's lock: the rows then come from the records the
  // refresh's header check vouched for, without a lock and a header read
  // per window or cache miss. Elsewhere the lock goes now, as it always
  // did. Short: the whole table, its BLOB blocks included, within one scan
  // window's bytes, into the statement's own temporary result, and nobody
  // called back meanwhile (an abort-progress callback, a custom function or
  // a text index filter may run anything, a change of this table
  // included). No sub-select or set-operation partner
  // reads another table meanwhile, and the statement is not itself one
  // (its parent may hold a lock).
  void ReleaseUnlessProductionIsShort(const TDataQuery& query, const TDataCursor& result) {
    if (cursor_ == nullptr) return;
    int64_t bytes = int64_t{cursor_->PhysicalRecordsUsed()} * cursor_->RecordSize();
    if (cursor_->BlobFieldCount() > 0)
      bytes += int64_t{cursor_->PhysicalBlocksUsed()} * cursor_->BlobBlockSize();
    const bool shortProduction =
        bytes <= kHeldProductionBytes && result.Temporary() && query.FSubQueries.empty() &&
        query.FMergeQueries.empty() && query.FMergeType == mtNone &&
        query.FParentQuery == nullptr && query.FQueryStatement->AbortProgress().Callback == nullptr &&
        !GetDataEngine()->HasEvaluationCallback();
    if (!shortProduction) Release();
  }

 private:
  static constexpr int64_t kHeldProductionBytes = 256 * 1024;
  TDataCursor* cursor_ = nullptr;
};

}  // namespace

void TDataQuery::ExecuteSelect(TDataCursor*& ResultSet, bool& Result) {
  ClearPreviousExecution();
  TWhereReadLock where_lock(*this);
  if (FQueryStatement->ParametersCount() > 0 && !FIdentityOnly) {
    if (Plan().InPlaceResult()) {
      // The master's cursor shows the live field list by now.
      if (FWhereExpressionTokens != nullptr)
        VerifyCondition(FWhereExpressionTokens, &ResolveStoredColumn, true);
      if (FScanExpressionTokens != nullptr)
        VerifyCondition(FScanExpressionTokens, &ResolveStoredColumn, true);
    } else {
      if (FWhereExpressionTokens != nullptr) VerifyWhereExpression(true);
      if (FScanExpressionTokens != nullptr) VerifyScanExpression(true);
    }
    if (FJoinedResult) VerifyAllJoins(true);
  }
  DescribeTablesInvolved();
  RefreshExtraTables();
  // The one table's rows are read right after its WHERE (every producer
  // but COUNT(*), MIN and MAX reads them, and the caller reads a live
  // result): its views are built at once, under the lock held, never
  // counted from keys first.
  const bool reads_rows =
      Plan().InPlaceResult() ||
      !(FGroupedResult && Plan().SingleRowResult() && Plan().SimpleFunctionResult());
  FRun.SetBuildWhereViews(where_lock.Held() && reads_rows);
  TScopeGuard views([&] { FRun.SetBuildWhereViews(false); });
  if (Plan().InPlaceResult()) {
    WriteResultSetGeneration();
    if (FWhereExpressionTokens != nullptr) {
      WriteWhereHeader();
      // The filters read the master's columns where its live field list
      // holds them.
      MapLiveColumns(FWhereExpressionTokens, MasterSourceTable(), Plan().LiveFieldPositions(), true);
      TScopeGuard back([&] {
        MapLiveColumns(FWhereExpressionTokens, MasterSourceTable(), Plan().LiveFieldPositions(), false);
      });
      ApplyWhereConditions(/*OptimizedPass=*/false);
    }
    // The caller reads the rows of a live result.
    where_lock.SettleView();
    where_lock.Release();
    // Without ORDER BY the rows come by the primary index; a view of one row
    // or none is in that order whichever way it is read, and physical order
    // reads it without walking the index (point selects run often).
    if (FOrderByFields.empty() && FSubSelectType == stNone && FMergeType == mtNone) {
      TDataCursor& master = *MasterSourceTable()->FDataCursor;
      master.SetIndexPosition(master.RecordCount() <= 1 ? kPhysicalOrder
                                                        : Plan().OrderByIndexPos());
    }
  } else if (FResultTable != nullptr) {
    WriteResultSetGeneration();
    TDataCursor& result = *FResultTable;
    DropSourceFilter(result, nullptr);
    EmptyTable(result);
    uint8_t working = 0;
    if (FDistinctResult || (FGroupedResult && !Plan().SingleRowResult()))
      working = 1;
    else if (FSubSelectType == stSubSelect || FMergeType != mtNone)
      working = kPhysicalOrder;
    result.SetIndexPosition(working);
    MoveOneTableScanConditions();
    if (FWhereExpressionTokens != nullptr) {
      WriteWhereHeader();
      ApplyWhereConditions(/*OptimizedPass=*/true);
    }
    if (FJoinedResult && !Plan().OrderByExistingIndex()) OptimizeJoinOrder();
    if (FWhereExpressionTokens != nullptr) ApplyWhereConditions(/*OptimizedPass=*/false);
    if (reads_rows) where_lock.SettleView();
    where_lock.ReleaseUnlessProductionIsShort(*this, result);
    WriteScanExpressionSection();
    WriteJoinExecutionSection();
    if (FIdentityOnly)
      Result = ProduceIdentityRow();
    else if (FGroupedResult && Plan().SingleRowResult())
      Result = ProduceSingleGroupedRow();
    else if (FGroupedResult)
      Result = ProduceGroupedRows();
    else if (FDistinctResult)
      Result = ProduceDistinctRows();
    else
      Result = ProducePlainRows();
    where_lock.Release();
    MergeResults();
    result.Refresh();
    result.RefreshRangeAndFilters();
    // Rows whose keys production left out are read in physical order.
    if (working != 0 || result.IndexPos() != kPhysicalOrder || !ReadOnceInRecordIdOrder(*this))
      result.SetIndexPosition(0);
    result.SetToBegin();
    // A table kept by INTO would otherwise be written only when the
    // statement lets it go, where a failing write has nobody to tell: its
    // rows, headers and full-text parameters are written now, and a failure
    // is the statement's.
    if (!result.Temporary()) {
      result.WriteTextIndexParams();
      result.FlushBuffers({.ForceFlush = true,
                           .ForceDataHeader = true,
                           .ForceIndexHeader = true,
                           .ForceBlobHeader = true});
    }
  }
  FRun.SetRowsAffected(
      FResultTable != nullptr && FResultTable->IsOpen() ? FResultTable->RecordCount() : 0);
  ResultSet = FResultTable;
  FRun.SetOpen();
}

// ---- Shared steps of the producers ----

bool TDataQuery::RowLimitReached(int32_t Count) const {
  if (FMaxNumOfRows >= 0 && Count >= FMaxNumOfRows) return true;
  return FTopRows >= 0 && FMergeQueries.empty() && !FHavingResult && !FGroupedResult &&
         !FDistinctResult && (FOrderByFields.empty() || Plan().OrderByExistingIndex()) &&
         Count >= FTopRows;
}

void TDataQuery::ReleaseSourceBlobs() {
  if (!Plan().HasBlobFields()) return;
  for (auto& table : FSourceTables) {
    TDataCursor& cursor = *table->FDataCursor;
    if (!table->FCurRecordBuffer.empty())
      cursor.UpdateBlobBlocks(table->CurRecordBuffer(), false, false);
    cursor.FreeAllBlobs(false);
  }
}

namespace {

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
        if (query_.FHasExpressions) query_.EvaluateRowExpressions(row);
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
void AppendRow(TDataCursor& result, uint8_t* row, bool refreshView = true, bool hashed = false) {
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
  // which put them in with their own (answered: they were left).
  bool Now(bool keysToMerge = false) {
    std::exception_ptr first;
    AttemptStep(first, [&] { appends_.StoreWaiting(); });
    const bool left = keysToMerge && !id_order_ && appends_.KeysDeferred();
    if (left) appends_.LeaveOutKeys();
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

 private:
  TDataCursor& result_;
  TResultAppends appends_;
  bool id_order_;
  int32_t last_id_ = 0;
  int64_t rows_ = 0;
};

}  // namespace

void TDataQuery::InsertTopRow(uint8_t* RecordBuffer, uint8_t* Scratch) {
  TDataCursor& result = *FResultTable;
  const uint8_t previous = result.IndexPos();
  TScopeGuard restore([&] {
    if (result.IndexPos() != previous) result.SetIndexPosition(previous);
  });
  if (result.IndexPos() != 0) result.SetIndexPosition(0);
  if (result.RecordCount() < FTopRows) {
    AppendRow(result, RecordBuffer);
    return;
  }
  result.CompareFind(RecordBuffer, static_cast<int32_t>(FOrderByFields.size()));
  if (FTopRows < result.RecordNumber()) return;
  AppendRow(result, RecordBuffer);
  result.SetToEnd();
  if (result.GetPriorRecord(Scratch) != 0) return;
  result.GetCurrentRecord(Scratch, /*LockIt=*/true);
  result.DeleteRecord(Scratch, /*RefreshFilter=*/true);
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

namespace {

// Two zero-filled record buffers of the result's record size.
struct TRowBuffers {
  explicit TRowBuffers(const TDataCursor& result)
      : row(result.RecordSize(), 0), other(result.RecordSize(), 0) {}
  std::vector<uint8_t> row;
  std::vector<uint8_t> other;
};

}  // namespace

bool TDataQuery::ProduceIdentityRow() {
  TDataCursor& result = *FResultTable;
  TRowBuffers buffers(result);
  result.InitRecord(buffers.row.data());
  const int32_t identity = DataSession()->SessionLastAutoInc;
  uint8_t value[4];
  PutLE32(value, static_cast<uint32_t>(identity));
  SetColumnValue(*result.GetFieldDefinition(1), buffers.row.data(), value);
  AppendRow(result, buffers.row.data());
  return true;
}

bool TDataQuery::ProduceSingleGroupedRow() {
  TDataCursor& result = *FResultTable;
  TRowBuffers buffers(result);
  uint8_t* accumulator = buffers.other.data();
  result.InitRecord(accumulator);
  TProducerProgress progress(*this);
  bool stored = false;
  if (Plan().SimpleFunctionResult()) {
    TSourceTable& master = *MasterSourceTable();
    TDataCursor& cursor = *master.FDataCursor;
    const TResultField& field = *FResultFields.front();
    const TFieldDefinition& column = *result.GetFieldDefinition(field.FResultNum);
    if (field.FCalculationType == rcCount) {
      uint8_t value[4];
      PutLE32(value, static_cast<uint32_t>(cursor.RecordCount()));
      SetColumnValue(column, accumulator, value);
      stored = true;
    } else {
      const uint8_t previous = cursor.IndexPos();
      TScopeGuard restore([&] { cursor.SetIndexPosition(previous); });
      cursor.SetIndexPosition(Plan().SimpleFunctionIndexPos());
      const bool descending = cursor.GetIndexDefinition(Plan().SimpleFunctionIndexPos())
                                  .KeyDescendingFields[0] != 0;
      const bool forward = (field.FCalculationType == rcMin) != descending;
      TExpToken* input = field.FExpressionTokens->GetArgument(0);
      for (bool more = forward ? master.FirstRecord() : master.LastRecord(); more;
           more = forward ? master.NextRecord() : master.PriorRecord()) {
        ReadSourceField(reinterpret_cast<intptr_t>(this), nullptr, input);
        if (input->IsNull) continue;
        FillResultRow(accumulator);
        stored = true;
        break;
      }
    }
  } else {
    TRowLoop loop(*this, progress);
    int32_t counted = 0;
    uint8_t* row = buffers.row.data();
    while (loop.Next(row, counted)) {
      if (!stored)
        std::memcpy(accumulator, row, result.RecordSize());
      else
        MergeGroupRow(row, accumulator);
      stored = true;
      ++counted;
      loop.Advance();
    }
  }
  if (progress.Aborted()) return false;
  if (!stored) {
    result.InitRecord(accumulator);
    for (const auto& f : FResultFields)
      if (f->FCalculationType == rcCount) {
        const uint8_t zero[4] = {};
        SetColumnValue(*result.GetFieldDefinition(f->FResultNum), accumulator, zero);
      }
  }
  if (FHasAvgs || FHasStdDevs) FinishAggregates(accumulator);
  EvaluateAggregateExpressions(accumulator);
  AppendRow(result, accumulator);
  progress.Finish();
  return true;
}

namespace {

// The result keeps its source records' IDs while it has the automatic
// primary index and one source table.
class TRecordIDMode {
 public:
  TRecordIDMode(TDataQuery& query)
      : result_(*query.FResultTable),
        on_(query.FSourceTables.size() == 1 &&
            IsAutomaticPrimaryIndex(query.FResultTable->GetIndexDefinition(0))) {
    if (on_) result_.SetSuppressRecordIDs(true);
  }
  ~TRecordIDMode() {
    if (on_) result_.SetSuppressRecordIDs(false);
  }
  // Rows carry their source's record ID, index 0's only key field.
  bool On() const { return on_; }
  TRecordIDMode(const TRecordIDMode&) = delete;
  TRecordIDMode& operator=(const TRecordIDMode&) = delete;
  void Stamp(TDataQuery& query, uint8_t* row) const {
    if (on_)
      TDataCursor::PutRecordID(TDataCursor::GetRecordID(query.MasterSourceTable()->CurRecordBuffer()),
                               row);
  }

 private:
  TDataCursor& result_;
  bool on_;
};

// The master reads in the order of the index serving ORDER BY.
class TMasterOrder {
 public:
  explicit TMasterOrder(TDataQuery& query) : cursor_(*query.MasterSourceTable()->FDataCursor) {
    previous_ = cursor_.IndexPos();
    on_ = query.Plan().OrderByExistingIndex();
    if (on_) cursor_.SetIndexPosition(query.Plan().OrderByIndexPos());
  }
  ~TMasterOrder() {
    if (!on_) return;
    std::exception_ptr ignored;
    AttemptStep(ignored, [&] { cursor_.SetIndexPosition(previous_); });
  }
  TMasterOrder(const TMasterOrder&) = delete;
  TMasterOrder& operator=(const TMasterOrder&) = delete;

 private:
  TDataCursor& cursor_;
  uint8_t previous_ = kPhysicalOrder;
  bool on_ = false;
};

}  // namespace

namespace {

// Whether the own rows' keys can wait for the run of UNION ALL partners
// merged first (which defers its keys too): before it, nothing looks a row
// up by a key, and no hidden column is written back (the merge's first step
// where the result has any).
bool OwnKeysWaitForTheMerge(const TDataQuery& query) {
  if (query.FMergeQueries.empty() || query.FMergeQueries.front()->FMergeType != mtUnionAll)
    return false;
  uint16_t visible = 0;
  for (const auto& f : query.FResultFields)
    if (!f->FIsHidden) ++visible;
  return query.FResultTable->FieldCount() == visible;
}

// Plain and distinct rows: each row is appended (a distinct one only when no
// row of its hash is stored yet), or kept by InsertTopRow under TOP with a
// temporary order. TOP without an order keeps every row met and trims the
// surplus at the end.
bool ProduceListedRows(TDataQuery& query, bool distinct) {
  TDataCursor& result = *query.FResultTable;
  TRowBuffers buffers(result);
  TRecordIDMode ids(query);
  TMasterOrder order(query);
  TProducerProgress progress(query);
  const bool top = query.FTopRows >= 0 && query.FMergeQueries.empty() && query.FOrderedResult &&
                   !query.Plan().OrderByExistingIndex();
  // The first rows of the order wait in memory and only they are written,
  // on every way out (the rows kept when an error or an abort stops
  // production are those the result would hold then).
  const bool holds = top && !distinct && !query.FOrderByFields.empty() &&
                     TDataQuery::FTopRowsHeld && TTopRows::CanHold(result, query.FTopRows);
  // Only a distinct row and InsertTopRow look into the result while it fills.
  // A table kept by INTO takes its keys row by row all the same (result_keys.h).
  // Any TOP trims its result through index 0 afterwards, so it needs the keys.
  const bool idOrder = !distinct && query.FTopRows < 0 && ids.On() && ReadOnceInRecordIdOrder(query);
  TViewRefresh view(result, /*deferKeys=*/!distinct && (!top || holds), idOrder);
  TOwnDuplicates own(query, distinct);
  std::optional<TTopRows> held;
  if (holds) {
    if (result.IndexPos() != 0) result.SetIndexPosition(0);
    held.emplace(result, query.FTopRows);
  }
  TScopeGuard write_held([&] {
    if (held) held->Drain([&](uint8_t* kept) { view.Append(kept); });
  });
  TRowLoop loop(query, progress);
  int32_t counted = 0;
  uint8_t* row = buffers.row.data();
  while (loop.Next(row, counted)) {
    ++counted;
    ids.Stamp(query, row);
    bool stored = false;
    if (distinct) {
      TDataCursor::PutRecordHash(result.CalcRecordHash(row), row);
      if (result.IndexPos() != 1) result.SetIndexPosition(1);
      stored = result.ExactFind(row, nullptr);
    }
    if (!stored) {
      if (held)
        held->Offer(row);
      else if (top)
        query.InsertTopRow(row, buffers.other.data());
      else if (distinct)
        AppendRow(result, row, /*refreshView=*/true, /*hashed=*/true);
      else if (own.Repeats(row))
        view.LeaveOut(own, row);
      else
        view.Append(row);
    }
    loop.Advance();
  }
  write_held.Release();
  if (view.Now(/*keysToMerge=*/!distinct && OwnKeysWaitForTheMerge(query)))
    query.Run().SetKeysAfterMerge(true);
  if (progress.Aborted()) return false;
  if (query.FMergeQueries.empty()) TrimToTop(result, query.FTopRows, buffers.other.data());
  progress.Finish();
  return true;
}

}  // namespace

bool TDataQuery::ProducePlainRows() { return ProduceListedRows(*this, /*distinct=*/false); }

bool TDataQuery::ProduceDistinctRows() { return ProduceListedRows(*this, /*distinct=*/true); }

bool TDataQuery::ProduceGroupedRows() {
  TDataCursor& result = *FResultTable;
  TRowBuffers buffers(result);
  TProducerProgress progress(*this);
  uint8_t* row = buffers.row.data();
  uint8_t* group = buffers.other.data();
  if (result.IndexPos() != 1) result.SetIndexPosition(1);
  if (result.BlobFieldCount() == 0) {
    // Without BLOBs the groups are folded in memory, in the order they are
    // met, and stored once complete: the rows (and their record IDs, in
    // that order) are those of folding each row into its stored group row
    // by ExactFind and ModifyRecord, without a rewrite per source row.
    // Groups are told apart by their "GroupBy" key, as ExactFind does.
    // Rows of one group tend to come together (read in an order the
    // grouping follows): the last group's key is tried first.
    // A row whose grouping columns hold the last group's very bytes is of
    // that group without building its key (rows of one group whose bytes
    // differ, as texts of another case, meet through the key).
    std::vector<std::pair<size_t, size_t>> columns;  // offset, length
    const TIndexDefinition& grouping = result.GetIndexDefinition(1);
    for (uint8_t k = 0; k < grouping.KeyFieldCount; ++k) {
      const uint16_t number = grouping.KeyFields[k];
      if (number == 0 || number > result.FieldCount()) {
        columns.clear();
        break;
      }
      const TFieldDefinition& column = *result.GetFieldDefinition(number);
      columns.emplace_back(column.Offset, size_t{column.DataSize} + 1u);
    }
    auto sameColumns = [&](const uint8_t* a, const uint8_t* b) {
      for (const auto& [offset, length] : columns)
        if (!SameShortBytes(a + offset, b + offset, length)) return false;
      return !columns.empty();
    };
    std::unordered_map<std::string, size_t> known;
    std::vector<std::vector<uint8_t>> groups;
    TKeyBuffer key{};
    std::string last;
    size_t lastGroup = 0;
    TRowLoop loop(*this, progress);
    int32_t counted = 0;
    while (loop.Next(row, counted)) {
      ++counted;
      if (!groups.empty() && sameColumns(row, groups[lastGroup].data())) {
        MergeGroupRow(row, groups[lastGroup].data());
        loop.Advance();
        continue;
      }
      result.GetKeyValues(row, key.data());
      const auto* bytes = reinterpret_cast<const char*>(key.data());
      const size_t size = result.KeySize();
      if (groups.empty() || last.size() != size || std::memcmp(last.data(), bytes, size) != 0) {
        last.assign(bytes, size);
        const auto [at, added] = known.try_emplace(last, groups.size());
        if (added) {
          groups.emplace_back(row, row + result.RecordSize());
          lastGroup = at->second;
          loop.Advance();
          continue;
        }
        lastGroup = at->second;
      }
      MergeGroupRow(row, groups[lastGroup].data());
      loop.Advance();
    }
    TViewRefresh view(result);
    for (std::vector<uint8_t>& stored : groups) view.Append(stored.data());
    view.Now();
  } else {
    TRowLoop loop(*this, progress);
    int32_t counted = 0;
    while (loop.Next(row, counted)) {
      ++counted;
      if (result.ExactFind(row, nullptr)) {
        result.GetCurrentRecord(group, /*LockIt=*/true);
        MergeGroupRow(row, group);
        result.ModifyRecord(group,
                            {.UnlockIt = true, .RefreshFilter = true, .SkipKeyChecks = true});
        result.FreeAllBlobs(true);
      } else {
        AppendRow(result, row);
      }
      loop.Advance();
    }
  }
  if (progress.Aborted()) return false;
  const bool aggregateExpressions =
      std::any_of(FResultFields.begin(), FResultFields.end(),
                  [](const auto& f) { return f->FIsAggregateExpression; });
  if (aggregateExpressions || FHasRunSums || FHasAvgs || FHasStdDevs || FHavingResult) {
    if (FHasRunSums) {
      std::vector<uint8_t> running(result.RecordSize(), 0);
      result.SetIndexPosition(0);
      result.SetToBegin();
      bool first = true;
      while (result.GetNextRecord(group) == 0) {
        result.GetCurrentRecord(group, /*LockIt=*/true);
        if (first)
          CopyRunningSums(group, running.data());
        else
          AddRunningSums(running.data(), group);
        first = false;
        result.ModifyRecord(group,
                            {.UnlockIt = true, .RefreshFilter = true, .SkipKeyChecks = true});
      }
    }
    if (aggregateExpressions || FHasAvgs || FHasStdDevs || FHavingResult) {
      const bool finish = aggregateExpressions || FHasAvgs || FHasStdDevs;
      RewriteResultRows(
          result, group,
          [&](uint8_t* row) {
            if (finish) {
              FinishAggregates(row);
              EvaluateAggregateExpressions(row);
            }
            return EvaluateHaving(row);
          },
          [&](uint8_t* row) {
            if (!finish) return false;
            FinishAggregates(row);
            EvaluateAggregateExpressions(row);
            return true;
          });
    }
  }
  if (FMergeQueries.empty()) TrimToTop(result, FTopRows, group);
  progress.Finish();
  return true;
}

}  // namespace kormel
