#include "engine/sql/result_keys.h"

#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/sql/data_query.h"

namespace kormel {

namespace {

std::atomic<bool> key_by_key_results{false};

}  // namespace

void SetKeyByKeyResults(bool Value) { key_by_key_results.store(Value); }

TDeferredResultKeys::TDeferredResultKeys(TDataCursor& Result, bool Allowed) : result_(Result) {
  // Rows appended to an empty result take slots 1, 2, ... in order: Finish
  // reads them back by number. A cursor already deferring belongs to
  // someone else's build. A result kept as a table (SELECT ... INTO)
  // outlives a statement whose Finish failed, with nothing to empty it
  // afterwards: its keys go in with each row, as the table's always did.
  on_ = Allowed && Result.Temporary() && !key_by_key_results.load() && !KeyByKeyIndexBuilds() &&
        !Result.DeferIndexKeys() && Result.PhysicalRecordsUsed() == 0 &&
        Result.BlobFieldCount() == 0;
  if (on_) Result.SetDeferIndexKeys(true);
  gathering_ = on_;
}

TDeferredResultKeys::TDeferredResultKeys(TDataCursor& Result, bool Allowed, TAfterKeyedRows)
    : result_(Result) {
  on_ = Allowed && Result.Temporary() && !key_by_key_results.load() && !KeyByKeyIndexBuilds() &&
        !Result.DeferIndexKeys() && Result.BlobFieldCount() == 0 &&
        Result.NextFreeRecordNumber() == Result.PhysicalRecordsUsed() + 1;
  if (!on_) return;
  keyed_ = Result.PhysicalRecordsUsed();
  Result.SetDeferIndexKeys(true);
}

TDeferredResultKeys::TDeferredResultKeys(TDataCursor& Result, bool Allowed, TAfterKeylessRows,
                                         std::unique_ptr<TAppendedKeys> Gathered)
    : TDeferredResultKeys(Result, Allowed, TAfterKeyedRows{}) {
  if (on_) {
    keyed_ = 0;
    gathering_ = true;
    gathered_ = std::move(Gathered);
    return;
  }
  // While the cursor defers its keys for someone else, the keys are that
  // build's to put in.
  const int32_t rows = Result.PhysicalRecordsUsed();
  if (rows > 0 && !Result.DeferIndexKeys()) KeysOneByOne(1, rows);
}

TDeferredResultKeys::~TDeferredResultKeys() {
  if (on_) result_.SetDeferIndexKeys(false);
}

void TDeferredResultKeys::Appended(const uint8_t* Image, int32_t Slot) {
  if (!gathering_) return;
  // Below kSortedFrom rows Finish puts the keys in one by one: nothing to
  // gather for that.
  if (!gathered_ && (Slot < kSortedFrom || !StartGathering(Slot))) return;
  gathered_->Add(Image, Slot);
}

std::unique_ptr<TAppendedKeys> TDeferredResultKeys::TakeGathered() {
  gathering_ = false;
  return std::move(gathered_);
}

void TDeferredResultKeys::NotGathered() {
  gathering_ = false;
  gathered_.reset();
}

bool TDeferredResultKeys::StartGathering(int32_t Slot) {
  gathered_ = std::make_unique<TAppendedKeys>(result_, kGatherRoom);
  bool whole = true;
  ForEachSlot(1, Slot - 1, [&](const uint8_t* image, int32_t n, bool inUse) {
    whole = whole && inUse;
    if (whole) gathered_->Add(image, n);
  });
  if (!whole) NotGathered();
  return whole;
}

void TDeferredResultKeys::Finish() {
  if (!on_) return;
  on_ = false;
  result_.SetDeferIndexKeys(false);
  const int32_t rows = result_.PhysicalRecordsUsed();
  if (rows <= keyed_) return;
  // The sorted build fills empty indexes, so the keyed rows' keys go in
  // anew with the others. Per key it costs somewhat less than an insert
  // (profiled over results of a few thousand rows): it pays only where the
  // rows appended outnumber those keyed by far.
  const int32_t appended = rows - keyed_;
  std::unique_ptr<TAppendedKeys> gathered = std::move(gathered_);
  gathering_ = false;
  if (appended < kSortedFrom || appended < 3 * keyed_) {
    KeysOneByOne(keyed_ + 1, rows);
    return;
  }
  if (keyed_ > 0) result_.DataTable()->EmptyIndex();
  if (gathered) {
    const std::optional<TFirstRefusal> first = BuildIndexesFromAppended(result_, *gathered);
    if (first && first->RecordNumber == 0) return;
    if (first) {
      // As a refusal of the sorted build: the appends meet it themselves.
      result_.DataTable()->EmptyIndex();
      KeysOneByOne(1, rows);
      return;
    }
  }
  if (!SortedBuild()) KeysOneByOne(1, rows);
}

void TDeferredResultKeys::LeaveOut() {
  NotGathered();
  if (!on_) return;
  on_ = false;
  result_.SetDeferIndexKeys(false);
}

bool ReadOnceInRecordIdOrder(const TDataQuery& Select) {
  const TDataQuery* parent = Select.FParentQuery;
  return parent != nullptr && parent->FQueryType == qtInsert && !parent->FSubQueries.empty() &&
         parent->FSubQueries.front().get() == &Select && Select.FMergeQueries.empty() &&
         !Select.Shape().DistinctResult && Select.FResultTable != nullptr &&
         Select.FResultTable->IndexCount() == 0;
}

bool TDeferredResultKeys::SortedBuild() {
  const uint8_t previous = result_.IndexPos();
  TScopeGuard back([&] { result_.SelectIndexPosition(previous); });
  for (int32_t pos = 0; pos <= result_.IndexCount(); ++pos) {
    result_.SelectIndexPosition(static_cast<uint8_t>(pos));
    TIndexBuildPass pass;
    pass.Progress = [](int64_t, int64_t) {};
    pass.ThroughCache = true;
    if (BuildIndexFromRecords(result_, pass).empty()) continue;
    // Equal keys of a unique index, or a key that cannot be made: what the
    // appends would have done with them is theirs to say.
    result_.DataTable()->EmptyIndex();
    return false;
  }
  return true;
}

template <typename TVisit>
void TDeferredResultKeys::ForEachSlot(int32_t From, int32_t To, const TVisit& Visit) {
  std::vector<uint8_t> image(static_cast<size_t>(result_.RecordSize()));
  for (int32_t n = From; n <= To; ++n) {
    TRecord* record = nullptr;
    while (!result_.FetchRecord(n, true, kDirectionForward, record, false)) {
    }
    const bool in_use = record->Status() != rsDeleted;
    if (in_use) std::memcpy(image.data(), record->Buffer(), image.size());
    result_.ReturnRecord(record);
    Visit(image.data(), n, in_use);
  }
}

void TDeferredResultKeys::KeysOneByOne(int32_t From, int32_t To) {
  const uint8_t previous = result_.IndexPos();
  TScopeGuard back([&] { result_.SelectIndexPosition(previous); });
  ForEachSlot(From, To, [&](const uint8_t* image, int32_t n, bool inUse) {
    if (inUse) result_.InsertRecordKeys(image, n);
  });
}

}  // namespace kormel
