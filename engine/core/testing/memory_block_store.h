// A BLOB block store held in memory, for tests and fuzzing of the chain walk.
#pragma once

#include <cstring>
#include <vector>

#include "engine/core/blob_chain.h"
#include "engine/lib/engine_error.h"

namespace kormel::testing {

// Blocks are numbered from 1, so block n sits at Blocks[n - 1] and 0 is left to mark the end of
// the free chain. A number out of range makes at() throw std::out_of_range, not an engine error.
class TMemoryBlockStore : public TBlobBlockStore {
 public:
  struct Block {
    TBlockHeader Header;
    std::vector<uint8_t> Data;
  };

  explicit TMemoryBlockStore(uint32_t blockDataSize) : blockDataSize_(blockDataSize) {}

  int32_t BlocksUsed() override { return static_cast<int32_t>(Blocks.size()); }
  uint32_t BlockDataSize() override { return blockDataSize_; }
  bool ReadBlock(int32_t n, TBlockHeader& header, uint8_t* data, uint32_t count) override {
    ++Reads;
    const Block& b = Blocks.at(static_cast<size_t>(n - 1));
    header = b.Header;
    if (count) std::memcpy(data, b.Data.data(), count);
    return true;
  }
  // Without data only the header changes. With data, count replaces the caller's Length and the
  // rest of the block is zeroed: 100 bytes into a 512-byte block clear the other 412 and set
  // Length to 100. The count must not exceed the block's size.
  void WriteBlock(int32_t n, const TBlockHeader& header, const uint8_t* data,
                  uint32_t count) override {
    Block& b = Blocks.at(static_cast<size_t>(n - 1));
    b.Header = header;
    if (data) {
      std::memcpy(b.Data.data(), data, count);
      std::memset(b.Data.data() + count, 0, b.Data.size() - count);
      b.Header.Length = static_cast<uint16_t>(count);
    }
  }
  int32_t TakeFreeBlock() override {
    if (FreeHead != 0) {
      int32_t n = FreeHead;
      Block& b = Blocks.at(static_cast<size_t>(n - 1));
      // The link is read before the reset below wipes the header that holds it.
      FreeHead = b.Header.NextNumber;
      b = Block{{}, std::vector<uint8_t>(blockDataSize_, 0)};
      return n;
    }
    Blocks.push_back(Block{{}, std::vector<uint8_t>(blockDataSize_, 0)});
    return BlocksUsed();
  }
  [[noreturn]] void RaiseError(uint16_t code) override {
    RaiseEngineError(code, TErrorContext{.TableName = "memory"});
  }

  std::vector<Block> Blocks;
  int32_t FreeHead = 0;
  int Reads = 0;

 private:
  uint32_t blockDataSize_;
};

}  // namespace kormel::testing
