#include "engine/cursor/ordered_record_read.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/core/data_directory.h"
#include "engine/core/data_format.h"
#include "engine/core/data_table.h"
#include "engine/cursor/cursor_internals.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/cleanup_guard.h"
#include "engine/lib/engine_error_codes.h"

namespace kormel {

namespace {

std::atomic<size_t> batch_records{0};

// A batch's records held at once; with small records the count binds, so
// that a batch of an index in random order still finds neighbours to read
// together.
constexpr size_t kBatchBytes = size_t{4} << 20;
constexpr size_t kMostBatchRecords = 65536;
// One read's most bytes, and the most bytes of slots nobody asked for that
// a read takes in rather than being split in two.
constexpr size_t kRunBytes = size_t{1} << 20;
constexpr size_t kGapBytes = 8192;

size_t BatchRecords(size_t Size) {
  const size_t hook = batch_records.load();
  if (hook != 0) return hook;
  return std::clamp<size_t>(kBatchBytes / std::max<size_t>(Size, 1), 1, kMostBatchRecords);
}

}  // namespace

void SetOrderedReadBatchRecords(size_t Records) { batch_records.store(Records); }

bool TOrderedRecordRead::Usable(TDataCursor& Source) {
  if (!Source.IsOpen() || !Source.Exclusive() || Source.InTransaction() ||
      TCursorInternals::CachedUpdates(Source) || TCursorInternals::ReadsToChange(Source) ||
      Source.RangeInEffect() || Source.FiltersInEffect() || Source.HasExpressionFields() ||
      Source.IsPhysicalNavigation())
    return false;
  TDataTable* table = Source.DataTable();
  if (table == nullptr || Source.DataDirectory() == nullptr || Source.DataDirectory()->InMemory())
    return false;
  return table->DataFile().IOBlockSize() > 0;
}

TOrderedRecordRead::TOrderedRecordRead(TDataCursor& Source)
    : source_(Source),
      file_(Source.DataTable()->DataFile()),
      block_(static_cast<size_t>(file_.IOBlockSize())),
      size_(std::max<size_t>(Source.RecordSize(), 1)),
      batch_(BatchRecords(size_)),
      run_(std::max<size_t>(kRunBytes / block_, 1) * block_) {}

uint8_t* TOrderedRecordRead::Next() {
  for (;;) {
    while (next_ < numbers_.size()) {
      uint8_t* record = Slot(next_++);
      if (GetRecordStatus(record) != rsDeleted) return record;
    }
    // Raised as a step onto the entry raises it, once the records before
    // it are given.
    if (past_end_) source_.RaiseError(KORMEL_INDEXCORRUPT);
    if (!Fill()) return nullptr;
  }
}

bool TOrderedRecordRead::Fill() {
  numbers_.clear();
  sorted_.clear();
  next_ = 0;
  const int32_t used = source_.PhysicalRecordsUsed();
  bool ascending = true;
  // The index's leaves give the numbers (no position of the cursor per
  // key); an entry past the file's slots ends the batch before it.
  if (!ended_ && !leaves_) leaves_.emplace(source_.Tree());
  while (!ended_ && numbers_.size() < batch_) {
    walked_.clear();
    if (!leaves_->Next(walked_, batch_ - numbers_.size())) {
      ended_ = true;
      break;
    }
    for (const int32_t number : walked_) {
      if (number > used) {
        past_end_ = true;
        ended_ = true;
        break;
      }
      // An entry that names no record is outside the view.
      if (number <= 0) continue;
      ascending = ascending && (numbers_.empty() || numbers_.back() < number);
      numbers_.push_back(number);
    }
  }
  if (numbers_.empty()) return past_end_;
  sorted_.reserve(numbers_.size());
  for (size_t k = 0; k < numbers_.size(); ++k)
    sorted_.emplace_back(numbers_[k], static_cast<uint32_t>(k));
  // An index in the records' own order (their IDs) needs no sort.
  if (!ascending) std::sort(sorted_.begin(), sorted_.end());
  records_.resize(numbers_.size() * size_);
  const auto most = static_cast<int64_t>(run_.size() / block_);
  const auto gap = static_cast<int64_t>(std::max<size_t>(kGapBytes / block_, 1));
  for (size_t from = 0; from < sorted_.size();) {
    size_t to = from + 1;
    while (to < sorted_.size() && sorted_[to].first - sorted_[to - 1].first <= gap &&
           int64_t{sorted_[to].first} - sorted_[from].first < most)
      ++to;
    ReadRun(from, to);
    from = to;
  }
  return true;
}

void TOrderedRecordRead::ReadRun(size_t From, size_t To) {
  const int32_t first = sorted_[From].first;
  const int32_t count = sorted_[To - 1].first - first + 1;
  int32_t got = 0;
  bool from_cache = false;
  for (bool restart = true; restart;)
    got = file_.ReadRecordsPastCache(&source_, first, count, run_.data(), restart, from_cache);
  const size_t bytes = std::min(size_, block_);
  for (size_t k = From; k < To; ++k) {
    const int32_t number = sorted_[k].first;
    uint8_t* to = Slot(sorted_[k].second);
    if (number - first < got) {
      std::memcpy(to, run_.data() + static_cast<size_t>(number - first) * block_, bytes);
      if (bytes < size_) std::memset(to + bytes, 0, size_ - bytes);
    } else {
      ReadThroughCache(number, to);
    }
    // As a fetch gives it: a live record stamped with its number.
    if (GetRecordStatus(to) != rsDeleted) SetRecordLink(to, number);
  }
}

void TOrderedRecordRead::ReadThroughCache(int32_t Number, uint8_t* Into) {
  TRecord* record = nullptr;
  while (!source_.FetchRecord(Number, false, kDirectionForward, record, true)) {
  }
  TScopeGuard give_back([&] { source_.ReturnRecord(record); });
  const size_t bytes = std::min(size_, static_cast<size_t>(record->Size()));
  std::memcpy(Into, record->Buffer(), bytes);
  if (bytes < size_) std::memset(Into + bytes, 0, size_ - bytes);
}

}  // namespace kormel
