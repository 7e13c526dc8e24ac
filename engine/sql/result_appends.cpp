/*
 * Adds rows to a result table, hashing them in batches and putting off the index keys where that
 * is allowed. Append copies rows into a buffer; when it is full, StoreWaiting hashes them together
 * and passes each to Store, which writes through cached slots while keys are deferred and through
 * the cursor otherwise. Done empties the buffer before it finishes the slots and then the keys.
 * The destructor calls it too but drops its errors, so a caller that wants them calls Done itself.
 */
#include "engine/sql/result_appends.h"

#include <cstring>
#include <exception>
#include <utility>

#include "engine/cursor/bulk_index_build.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/md5.h"

namespace kormel {

namespace {

// A row whose record hash was put in already (hashed) keeps it.
void AppendOne(TDataCursor& result, uint8_t* row, bool hashed) {
  result.AppendRecord(row, {.SetRecordHash = !hashed, .SkipKeyChecks = true, .SkipAutoInc = true});
  if (result.BlobFieldCount() > 0) result.FreeAllBlobs(true);
}

}  // namespace

// Rows are grouped only without BLOB fields; otherwise each is stored at once and its BLOBs are
// freed after it.
TResultAppends::TResultAppends(TDataCursor& Result, bool DeferKeys)
    : result_(Result),
      record_size_(static_cast<size_t>(Result.RecordSize())),
      grouped_(Result.BlobFieldCount() == 0),
      keys_(Result, DeferKeys) {}

TResultAppends::TResultAppends(TDataCursor& Result, TDeferredResultKeys::TAfterKeyedRows After)
    : result_(Result),
      record_size_(static_cast<size_t>(Result.RecordSize())),
      grouped_(Result.BlobFieldCount() == 0),
      keys_(Result, /*Allowed=*/true, After) {}

TResultAppends::TResultAppends(TDataCursor& Result, TDeferredResultKeys::TAfterKeylessRows After,
                               std::unique_ptr<TAppendedKeys> Gathered)
    : result_(Result),
      record_size_(static_cast<size_t>(Result.RecordSize())),
      grouped_(Result.BlobFieldCount() == 0),
      keys_(Result, /*Allowed=*/true, After, std::move(Gathered)) {}

TResultAppends::~TResultAppends() {
  std::exception_ptr ignored;
  AttemptStep(ignored, [&] { Done(); });
}

void TResultAppends::Append(uint8_t* Row) {
  stale_ = true;
  if (!grouped_) {
    Store(Row, /*Hashed=*/false);
    return;
  }
  if (pending_.empty()) pending_.resize(kMD5Batch * record_size_);
  std::memcpy(pending_.data() + waiting_ * record_size_, Row, record_size_);
  if (++waiting_ == kMD5Batch) StoreWaiting();
}

void TResultAppends::StoreWaiting() {
  const size_t count = waiting_;
  // Cleared first, so that a row that fails to store is not added again by a later Done.
  waiting_ = 0;
  if (count == 0) return;
  if (count == 1) {
    // Alone (a result of one row), it is hashed as it goes in.
    Store(pending_.data(), /*Hashed=*/false);
    return;
  }
  uint8_t* rows[kMD5Batch];
  const uint8_t* hashed[kMD5Batch];
  TMD5Digest hashes[kMD5Batch];
  for (size_t k = 0; k < count; ++k) hashed[k] = rows[k] = pending_.data() + k * record_size_;
  result_.CalcRecordHashes(hashed, count, hashes);
  for (size_t k = 0; k < count; ++k) {
    TDataCursor::PutRecordHash(hashes[k], rows[k]);
    Store(rows[k], /*Hashed=*/true);
  }
}

void TResultAppends::Store(uint8_t* Row, bool Hashed) {
  if (keys_.Deferring()) {
    if (!slots_ && TCachedRecordAppend::Usable(result_)) slots_.emplace(result_);
    if (slots_) {
      const uint8_t* image = slots_->Append(Row, /*SetRecordHash=*/!Hashed);
      if (image != nullptr)
        keys_.Appended(image, TDataCursor::GetRecordNo(Row));
      else
        keys_.NotGathered();
      return;
    }
  }
  keys_.NotGathered();
  // The slots are finished before the cursor appends by itself, so the two ways of writing do not
  // overlap.
  if (slots_) slots_->Finish();
  AppendOne(result_, Row, Hashed);
}

void TResultAppends::Done() {
  if (done_) return;
  // Set before the work, so the destructor does not repeat a Done that raised.
  done_ = true;
  std::exception_ptr first;
  // Every step is tried even after a failure, and the first error is raised at the end.
  AttemptStep(first, [&] { StoreWaiting(); });
  AttemptStep(first, [&] {
    if (slots_) slots_->Finish();
  });
  AttemptStep(first, [&] { keys_.Finish(); });
  AttemptStep(first, [&] {
    if (!stale_) return;
    stale_ = false;
    result_.RefreshRangeAndFilters();
  });
  RethrowFirst(first);
}

}  // namespace kormel
