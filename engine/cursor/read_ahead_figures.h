// TReadAheadFigures: what a cursor tells the buffer cache about reading
// ahead, and the running figures of the read-aheads it asked for.
//
// Invariants:
//  - BlobBlocks is the count the BLOB fetch under way asked for; the cache
//    reads at most that many blocks ahead for it.
//  - Total and TotalSize only grow, wrapping as update stamps and 32-bit
//    counts do; they are figures for tests and tuning, never a decision.
#pragma once

#include <cstdint>

#include "engine/core/data_format.h"

namespace kormel {

class TReadAheadFigures {
 public:
  int32_t BlobBlocks() const { return blob_blocks_; }
  void SetBlobBlocks(int32_t Count) { blob_blocks_ = Count; }

  // Read-aheads of records answered, and the records they covered.
  int32_t Total() const { return total_; }
  int32_t TotalSize() const { return total_size_; }
  void Count(int32_t Records) {
    total_ = NextStampValue(total_);
    total_size_ =
        static_cast<int32_t>(static_cast<uint32_t>(total_size_) + static_cast<uint32_t>(Records));
  }

 private:
  int32_t blob_blocks_ = 0;
  int32_t total_ = 0;
  int32_t total_size_ = 0;
};

}  // namespace kormel
