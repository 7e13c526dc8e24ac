// ORDER BY ... TOP n without an index serving the order: the first n rows of
// the order kept in memory while the rows are produced, and only those
// written to the result.
//
// The result's index 0 orders by the ORDER BY columns and then by record ID,
// and an appended row's record ID grows with every append, so the full sort
// orders tied rows as they were produced. Here every offered row carries its
// offer number in place of the record ID while its key is built, so that
// comparing keys of index 0 orders ties the same way; the kept rows go to
// the result in that order and take their record IDs there as appended rows
// do. The rows kept are therefore the first n rows the full sort gives, in
// its order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/cursor/data_cursor.h"

namespace kormel {

class TTopRows {
 public:
  // Memory the kept rows and their keys may take at most; a larger n keeps
  // its rows in the result table instead.
  static constexpr size_t kMemoryLimit = size_t{8} << 20;

  // Whether Limit rows of result (with their keys of index 0) can be held:
  // no BLOB column (an open BLOB belongs to the row buffer it was written
  // for) and within kMemoryLimit.
  static bool CanHold(TDataCursor& Result, int32_t Limit);

  // Result stands on index 0 while rows are offered; Limit >= 0.
  TTopRows(TDataCursor& Result, int32_t Limit);
  TTopRows(const TTopRows&) = delete;
  TTopRows& operator=(const TTopRows&) = delete;

  // Keeps a copy of Row when it is among the first Limit rows offered so
  // far; Row's record ID is overwritten.
  void Offer(uint8_t* Row);
  // The rows kept, first to last in the order of index 0; the list empties.
  // Store is called once per row with a buffer it may change.
  template <typename TStore>
  void Drain(TStore&& Store) {
    std::vector<uint32_t> order = TakeOrder();
    for (uint32_t slot : order) Store(RowAt(slot));
  }

 private:
  // The slots ordered, after which no row is held.
  std::vector<uint32_t> TakeOrder();
  uint8_t* RowAt(uint32_t Slot) { return rows_.data() + Slot * record_size_; }
  uint8_t* KeyAt(uint32_t Slot) { return keys_.data() + Slot * key_size_; }
  // Slot A's row comes before slot B's.
  bool Before(uint32_t A, uint32_t B);

  TDataCursor& result_;
  const size_t limit_;
  const size_t record_size_;
  const size_t key_size_;
  int32_t offered_ = 0;
  std::vector<uint8_t> rows_;
  std::vector<uint8_t> keys_;
  std::vector<uint8_t> key_;  // the offered row's key
  // A heap of slots with the last row of the order on top.
  std::vector<uint32_t> heap_;
};

}  // namespace kormel
