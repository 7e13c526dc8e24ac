/*
 * Selects the first rows of an order with a bounded heap. Offer copies a row and its key into a
 * numbered slot; heap_ holds just slot numbers, so reordering moves no row bytes. TakeOrder sorts
 * those numbers for Drain, which reads the rows still lying in rows_.
 */
#include "engine/sql/top_rows.h"

#include <algorithm>
#include <cstring>

namespace kormel {

bool TTopRows::CanHold(TDataCursor& Result, int32_t Limit) {
  if (Limit < 0 || Result.BlobFieldCount() > 0) return false;
  const size_t perRow = static_cast<size_t>(Result.RecordSize()) +
                        Result.GetIndexDefinition(0).KeySize;
  // Dividing avoids overflow in Limit * perRow; at 100 bytes per row, 83886 rows fit.
  return static_cast<size_t>(Limit) <= kMemoryLimit / perRow;
}

TTopRows::TTopRows(TDataCursor& Result, int32_t Limit)
    : result_(Result),
      limit_(static_cast<size_t>(std::max(Limit, 0))),
      record_size_(static_cast<size_t>(Result.RecordSize())),
      key_size_(Result.KeySize()),
      key_(key_size_) {}

bool TTopRows::Before(uint32_t A, uint32_t B) {
  return result_.CompareKeys(KeyAt(A), KeyAt(B), static_cast<uint32_t>(key_size_)) < 0;
}

void TTopRows::Offer(uint8_t* Row) {
  if (limit_ == 0) return;
  // Must precede GetKeyValues, which takes the tie-breaking number from Row.
  TDataCursor::PutRecordID(++offered_, Row);
  result_.GetKeyValues(Row, key_.data());
  auto before = [this](uint32_t a, uint32_t b) { return Before(a, b); };
  uint32_t slot;
  if (heap_.size() < limit_) {
    slot = static_cast<uint32_t>(heap_.size());
    rows_.resize(rows_.size() + record_size_);
    keys_.resize(keys_.size() + key_size_);
  } else {
    // Full: the row replaces the last one kept when it comes before it. A
    // tie never does, being offered later.
    if (result_.CompareKeys(key_.data(), KeyAt(heap_.front()),
                            static_cast<uint32_t>(key_size_)) >= 0)
      return;
    // The evicted slot's storage is reused, so the buffers stop growing at limit_ slots: with keys
    // 5 and 9 held and limit 2, 7 takes 9's slot.
    std::pop_heap(heap_.begin(), heap_.end(), before);
    slot = heap_.back();
    heap_.pop_back();
  }
  std::memcpy(RowAt(slot), Row, record_size_);
  std::memcpy(KeyAt(slot), key_.data(), key_size_);
  heap_.push_back(slot);
  std::push_heap(heap_.begin(), heap_.end(), before);
}

std::vector<uint32_t> TTopRows::TakeOrder() {
  std::vector<uint32_t> order = std::move(heap_);
  heap_.clear();
  std::sort_heap(order.begin(), order.end(),
                 [this](uint32_t a, uint32_t b) { return Before(a, b); });
  return order;
}

}  // namespace kormel
