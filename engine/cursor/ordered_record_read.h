// The records of a cursor's view in its index order, read past the cache in
// batches, for a maintenance pass that reads every record once (optimize's
// copy): a fetch per record through the cache costs its bookkeeping and
// read-ahead each time, and the blocks placed there are never asked again.
//
// A batch is the record numbers of the next keys of the index (its leaves
// walked in order, no record read), sorted, read in large reads of
// neighbouring slots, and given back in the index's order. Each record is
// the one a step of the cursor would give: the bytes a fetch gives
// (decrypted, a cached record's own bytes), stamped with its number;
// deleted slots and entries naming no slot are passed over, and an entry
// naming a slot past the file's end raises what the step raises, once the
// records before it have been given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/cursor/btree.h"
#include "engine/cursor/bulk_index_build.h"

namespace kormel {

class TDataCursor;
class TDataFile;

class TOrderedRecordRead {
 public:
  // Whether Source's view can be read this way: open exclusively, outside
  // a transaction and cached updates, in an index's order, no range,
  // filters or computed fields, on disk.
  static bool Usable(TDataCursor& Source);

  // Source must be Usable, stand before its first record (SetToBegin) and
  // not be moved by anyone else while the reader lives.
  explicit TOrderedRecordRead(TDataCursor& Source);
  TOrderedRecordRead(const TOrderedRecordRead&) = delete;
  TOrderedRecordRead& operator=(const TOrderedRecordRead&) = delete;

  // The next record of the view (the cursor's record size), valid until
  // the next call; null after the last.
  uint8_t* Next();

 private:
  // Gathers the next batch; false when the index has no key left.
  bool Fill();
  // The records of sorted_[From, To) (one run of slots) into the batch.
  void ReadRun(size_t From, size_t To);
  // The record of a slot the run's read could not give, through the cache.
  void ReadThroughCache(int32_t Number, uint8_t* Into);
  uint8_t* Slot(size_t Position) { return records_.data() + Position * size_; }

  TDataCursor& source_;
  TDataFile& file_;
  const size_t block_;
  const size_t size_;
  const size_t batch_;
  // The record numbers of the batch in index order, and (number, position)
  // pairs sorted by number.
  std::vector<int32_t> numbers_;
  // The ordering index's leaves, walked for the numbers; what one step
  // of the walk gave.
  std::optional<TBTree::TLeafNumbers> leaves_;
  std::vector<int32_t> walked_;
  std::vector<std::pair<int32_t, uint32_t>> sorted_;
  // Every byte of a batch's records is written by its read: no zero fill
  // of megabytes per optimize.
  std::vector<uint8_t, TKeyAllocator<uint8_t>> records_;
  std::vector<uint8_t> run_;
  size_t next_ = 0;
  bool ended_ = false;
  // The cursor stands on an entry past the file's slots: raised once the
  // batch before it is given.
  bool past_end_ = false;
};

// Test hook: records per batch (0: sized by the record, the default).
void SetOrderedReadBatchRecords(size_t Records);

}  // namespace kormel
