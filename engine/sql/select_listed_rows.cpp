// The producer of listed rows, plain or DISTINCT: each row that passes is
// appended, a distinct one only when no row of its hash is stored yet, and
// under TOP with an order of its own only the first rows of that order are
// kept.
#include <cstdint>
#include <exception>
#include <optional>

#include "engine/lib/cleanup_guard.h"
#include "engine/sql/data_query.h"
#include "engine/sql/own_duplicates.h"
#include "engine/sql/result_keys.h"
#include "engine/sql/select_producer_steps.h"
#include "engine/sql/select_rows.h"
#include "engine/sql/top_rows.h"

namespace kormel {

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
  result.CompareFind(RecordBuffer, static_cast<int32_t>(Clauses().OrderByFields.size()));
  if (FTopRows < result.RecordNumber()) return;
  AppendRow(result, RecordBuffer);
  result.SetToEnd();
  if (result.GetPriorRecord(Scratch) != 0) return;
  result.GetCurrentRecord(Scratch, /*LockIt=*/true);
  result.DeleteRecord(Scratch, /*RefreshFilter=*/true);
}

namespace {

// The result keeps its source records' IDs while it has the automatic
// primary index and one source table.
class TRecordIDMode {
 public:
  TRecordIDMode(TDataQuery& query)
      : result_(*query.FResultTable),
        on_(query.JoinOrder().Tables().size() == 1 &&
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
  if (query.FMergeQueries.empty() || query.FMergeQueries.front()->Shape().MergeType != mtUnionAll)
    return false;
  uint16_t visible = 0;
  for (const auto& f : query.Clauses().ResultFields)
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
  const bool top = query.FTopRows >= 0 && query.FMergeQueries.empty() &&
                   query.Shape().OrderedResult && !query.Plan().OrderByExistingIndex();
  // The first rows of the order wait in memory and only they are written,
  // on every way out (the rows kept when an error or an abort stops
  // production are those the result would hold then).
  const bool holds = top && !distinct && !query.Clauses().OrderByFields.empty() &&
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
  if (view.Now(/*keysToMerge=*/!distinct && OwnKeysWaitForTheMerge(query))) {
    query.Run().SetKeysAfterMerge(true);
    query.Run().KeepOwnKeys(view.Gathered());
  }
  if (progress.Aborted()) return false;
  if (query.FMergeQueries.empty()) TrimToTop(result, query.FTopRows, buffers.other.data());
  progress.Finish();
  return true;
}

}  // namespace

bool TDataQuery::ProducePlainRows() { return ProduceListedRows(*this, /*distinct=*/false); }

bool TDataQuery::ProduceDistinctRows() { return ProduceListedRows(*this, /*distinct=*/true); }

}  // namespace kormel
