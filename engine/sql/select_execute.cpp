// SELECT execution: the execute steps of a SELECT node, up to the producer
// its plan chose and the merge with its set-operation partners after it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/cursor/table_create.h"
#include "engine/expr/expression_tree.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/data_types.h"
#include "engine/lib/locale_compare.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_keys.h"
#include "engine/sql/source_filters.h"

namespace kormel {

// ---- The execute steps ----

namespace {

// Each column of master in tree moves to its position in the live field
// list (toLive), or back to its stored position.
void MapLiveColumns(TExpToken* tree, const TSourceTable* master,
                    const std::vector<uint16_t>& positions, bool toLive) {
  // Every stored column listed first, in its own place (SELECT * and the
  // like): each keeps its number either way.
  bool same = true;
  for (size_t p = 1; p < positions.size() && same; ++p) same = positions[p] == p;
  if (same) return;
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
  for (const auto& table : query.JoinOrder().Tables()) {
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
    FieldToken->DataSource = table;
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
    if (query.JoinOrder().Tables().size() != 1 || !query.FExtraTables.empty()) return;
    cursor_ = query.JoinOrder().Tables().front()->FDataCursor.get();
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
    const bool shortProduction = bytes <= kHeldProductionBytes && result.Temporary() &&
                                 query.FSubQueries.empty() && query.FMergeQueries.empty() &&
                                 query.Shape().MergeType == mtNone &&
                                 query.FParentQuery == nullptr &&
                                 query.FQueryStatement->AbortProgress().Callback == nullptr &&
                                 !GetDataEngine()->HasEvaluationCallback();
    if (!shortProduction) Release();
  }

 private:
  static constexpr int64_t kHeldProductionBytes = 256 * 1024;
  TDataCursor* cursor_ = nullptr;
};

}  // namespace

bool TDataQuery::ReadPointRow(bool locked) {
  if (JoinOrder().Tables().size() != 1) return false;
  TSourceTable& table = *JoinOrder().Tables().front();
  if (table.FDataCursor == nullptr) return false;
  TDataCursor& cursor = *table.FDataCursor;
  // Plain rows of one table without BLOBs, read once in any order (there
  // is one row at most), nothing checked row by row and no plan to
  // describe the filters: the row found stands for the whole WHERE.
  const bool shape =
      FPointKeyReads && locked && FExtraTables.empty() && !FShape.JoinedResult &&
      FScanExpressionTokens == nullptr && FSubQueries.empty() && FMergeQueries.empty() &&
      FShape.MergeType == mtNone && FShape.SubSelectType == stNone && FParentQuery == nullptr &&
      !GeneratePlan() && FTopRows < 0 && Clauses().OrderByFields.empty() &&
      Plan().RowProducer() == TRowProducer::Plain && cursor.Filters().empty() &&
      !cursor.RangeInEffect() && cursor.BlobFieldCount() == 0;
  // A statement run before keeps its cursor on the key's index (the
  // cursor is its own, and a point read reads nothing else of the view).
  const std::optional<bool> found =
      shape ? point_read_.Read(FWhereExpressionTokens, &table, cursor, table.CurRecordBuffer(),
                               /*stay=*/FRun.IsOpen())
            : std::nullopt;
  if (!found) {
    // The filters read the view in the order it had.
    point_read_.RestoreIndex(cursor);
    return false;
  }
  table.StartPointRow(*found);
  return true;
}

bool TDataQuery::ProduceRows() {
  switch (Plan().RowProducer()) {
    case TRowProducer::Identity:
      return ProduceIdentityRow();
    case TRowProducer::SingleGroupedRow:
      return ProduceSingleGroupedRow();
    case TRowProducer::Grouped:
      return ProduceGroupedRows();
    case TRowProducer::Distinct:
      return ProduceDistinctRows();
    case TRowProducer::Plain:
      break;
  }
  return ProducePlainRows();
}

void TDataQuery::VerifyWhereForParameters(pVerifyFieldCallback Resolver) {
  // One table, whose fields stay as they are while the statement has it
  // open.
  const TDataCursor* cursor = JoinOrder().Tables().size() == 1 && FExtraTables.empty()
                                  ? JoinOrder().Tables().front()->FDataCursor.get()
                                  : nullptr;
  const void* table = cursor != nullptr ? cursor->DataTable() : nullptr;
  where_typed_tree_ = nullptr;
  where_typed_as_ = 0;
  if (table == nullptr || !verified_where_.Holds(FWhereExpressionTokens, table)) {
    verified_where_.Forget();
    VerifyCondition(FWhereExpressionTokens, Resolver, true);
    verified_where_.Verified(FWhereExpressionTokens, table);
    if (!verified_where_.Kept()) return;
  }
  where_typed_tree_ = FWhereExpressionTokens;
  where_typed_as_ = verified_where_.Generation();
}

void TDataQuery::ExecuteSelect(TDataCursor*& ResultSet, bool& Result) {
  ClearPreviousExecution();
  TWhereReadLock where_lock(*this);
  if (FQueryStatement->ParametersCount() > 0 && !FShape.IdentityOnly) {
    if (Plan().InPlaceResult()) {
      // The master's cursor shows the live field list by now.
      if (FWhereExpressionTokens != nullptr) VerifyWhereForParameters(&ResolveStoredColumn);
      if (FScanExpressionTokens != nullptr)
        VerifyCondition(FScanExpressionTokens, &ResolveStoredColumn, true);
    } else {
      if (FWhereExpressionTokens != nullptr) VerifyWhereForParameters(&ResolveConditionColumn);
      if (FScanExpressionTokens != nullptr) VerifyScanExpression(true);
    }
    if (FShape.JoinedResult) VerifyAllJoins(true);
  }
  DescribeTablesInvolved();
  RefreshExtraTables();
  // The one table's rows are read right after its WHERE (every producer
  // but COUNT(*), MIN and MAX reads them, and the caller reads a live
  // result): its views are built at once, under the lock held, never
  // counted from keys first.
  const bool reads_rows =
      Plan().InPlaceResult() ||
      !(FShape.GroupedResult && Plan().SingleRowResult() && Plan().SimpleFunctionResult());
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
    if (Clauses().OrderByFields.empty() && FShape.SubSelectType == stNone && FShape.MergeType == mtNone) {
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
    if (FShape.DistinctResult || (FShape.GroupedResult && !Plan().SingleRowResult()))
      working = 1;
    else if (FShape.SubSelectType == stSubSelect || FShape.MergeType != mtNone)
      working = kPhysicalOrder;
    result.SetIndexPosition(working);
    MoveOneTableScanConditions();
    const bool filtered = FWhereExpressionTokens != nullptr && !ReadPointRow(where_lock.Held());
    if (filtered) {
      WriteWhereHeader();
      ApplyWhereConditions(/*OptimizedPass=*/true);
    }
    if (FShape.JoinedResult && !Plan().OrderByExistingIndex()) OptimizeJoinOrder();
    if (filtered) ApplyWhereConditions(/*OptimizedPass=*/false);
    if (reads_rows) where_lock.SettleView();
    where_lock.ReleaseUnlessProductionIsShort(*this, result);
    WriteScanExpressionSection();
    WriteJoinExecutionSection();
    Result = ProduceRows();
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

}  // namespace kormel
