// Reading and writing one BLOB value along its chain of blocks. The walk is
// written against a small block store so that the BLOB file (through its
// buffer cache) and tests share one implementation of the chain rules.
//
// Nothing read from the file is trusted: the first block and every link must
// name a block of the file, the stored total length must fit the blocks the
// file has, each block's length must fit a block, and a walk never visits
// more blocks than the file holds, so a damaged chain ends in 8963 (or 8711
// for a chain that ends early), never in a loop or an unbounded allocation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/blob_format.h"

namespace kormel {

// What the chain walk needs of the BLOB file.
class TBlobBlockStore {
 public:
  virtual ~TBlobBlockStore() = default;
  // Blocks in the file (NextEndingBlock - 1).
  virtual int32_t BlocksUsed() = 0;
  // Data bytes of a block (BlobBlockSize - 18).
  virtual uint32_t BlockDataSize() = 0;
  // Block n (1..BlocksUsed): its header and the first `count` data bytes
  // (count <= BlockDataSize). False: the table found another writer's changes
  // and discarded its cache; the caller starts over.
  virtual bool ReadBlock(int32_t n, TBlockHeader& header, uint8_t* data, uint32_t count) = 0;
  // Stores a block's header and, when data is given, `count` data bytes from
  // data position 0 (the block's Length becomes count).
  virtual void WriteBlock(int32_t n, const TBlockHeader& header, const uint8_t* data,
                          uint32_t count) = 0;
  // A new, zeroed block: the head of the free-block chain, or a block
  // appended at the end. Answers its number.
  virtual int32_t TakeFreeBlock() = 0;
  // Raises the engine error `code` naming the table.
  [[noreturn]] virtual void RaiseError(uint16_t code) = 0;
};

enum class TBlobReadResult {
  brRead,       // contents read
  brChanged,    // the first block carries another signature: the record changed
  brRestart,    // the cache was discarded under the walk; read again
};

// Reads the stored bytes of the BLOB whose chain starts at firstBlock (0: an
// empty BLOB) and must carry `signature`. 8963 for a link or length that
// cannot be, 8711 for a chain that ends before its total length.
TBlobReadResult ReadBlobChain(TBlobBlockStore& store, int32_t firstBlock, int32_t signature,
                              std::vector<uint8_t>& contents);

// Writes `size` stored bytes along the chain from firstBlock (0: none yet; the
// new first block's number is stored back). The existing chain is reused
// block by block, new blocks are linked in past its end, and blocks of a
// longer old chain stay linked behind the last one used. An empty value only
// sets the first block's TotalLength to 0 and its signature.
void WriteBlobChain(TBlobBlockStore& store, int32_t& firstBlock, int32_t signature,
                    const uint8_t* data, uint32_t size);

}  // namespace kormel
