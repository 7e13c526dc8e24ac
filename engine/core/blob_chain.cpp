#include "engine/core/blob_chain.h"

#include <algorithm>
#include <unordered_set>

#include "engine/lib/engine_error_codes.h"

namespace kormel {

namespace {
// What a read reserves before the first block shows the chain is real.
constexpr uint32_t kFirstReserve = 1u << 20;

bool ValidBlockNumber(TBlobBlockStore& store, int32_t n) {
  return n >= 1 && n <= store.BlocksUsed();
}
}  // namespace

TBlobReadResult ReadBlobChain(TBlobBlockStore& store, int32_t firstBlock, int32_t signature,
                              std::vector<uint8_t>& contents) {
  contents.clear();
  if (firstBlock == 0) return TBlobReadResult::brRead;
  if (!ValidBlockNumber(store, firstBlock)) store.RaiseError(KORMEL_MEMOCORRUPT);

  const uint32_t blockData = store.BlockDataSize();
  const int32_t blocksUsed = store.BlocksUsed();
  TBlockHeader header;
  if (!store.ReadBlock(firstBlock, header, nullptr, 0)) return TBlobReadResult::brRestart;
  if (header.Signature != signature) return TBlobReadResult::brChanged;
  // The whole chain cannot hold more than every block of the file.
  const uint64_t capacity = static_cast<uint64_t>(blocksUsed) * blockData;
  if (header.TotalLength < 0 || static_cast<uint64_t>(header.TotalLength) > capacity)
    store.RaiseError(KORMEL_MEMOCORRUPT);

  const uint32_t total = static_cast<uint32_t>(header.TotalLength);
  // The block count comes from a header that may not have been checked
  // against the file (a verify, a header read again): the contents grow with
  // the blocks actually read, so a false total costs no more memory than the
  // file holds.
  contents.reserve(std::min<uint32_t>(total, kFirstReserve));
  uint32_t done = 0;
  int32_t block = firstBlock;
  int32_t visited = 0;
  while (done < total) {
    if (++visited > blocksUsed) store.RaiseError(KORMEL_MEMOCORRUPT);
    uint32_t count = std::min(total - done, blockData);
    contents.resize(done + count);
    if (!store.ReadBlock(block, header, contents.data() + done, count)) {
      contents.clear();
      return TBlobReadResult::brRestart;
    }
    if (header.Length > blockData) store.RaiseError(KORMEL_MEMOCORRUPT);
    // A block gives its own share, never more than is still missing.
    done += std::min<uint32_t>(header.Length, count);
    contents.resize(done);
    if (done >= total) break;
    if (header.NextNumber == 0) store.RaiseError(KORMEL_ENDOFBLOB);
    if (!ValidBlockNumber(store, header.NextNumber)) store.RaiseError(KORMEL_MEMOCORRUPT);
    block = header.NextNumber;
  }
  return TBlobReadResult::brRead;
}

void WriteBlobChain(TBlobBlockStore& store, int32_t& firstBlock, int32_t signature,
                    const uint8_t* data, uint32_t size) {
  if (firstBlock != 0 && !ValidBlockNumber(store, firstBlock))
    store.RaiseError(KORMEL_MEMOCORRUPT);
  TBlockHeader header;
  if (size == 0) {
    if (firstBlock == 0) return;
    if (!store.ReadBlock(firstBlock, header, nullptr, 0)) store.RaiseError(KORMEL_MEMOCORRUPT);
    header.TotalLength = 0;
    header.Signature = signature;
    store.WriteBlock(firstBlock, header, nullptr, 0);
    return;
  }
  const uint32_t blockData = store.BlockDataSize();
  if (size > 0x7FFFFFFFu) store.RaiseError(KORMEL_INVALIDBLOBLEN);

  int32_t block = firstBlock;
  if (block == 0) {
    block = store.TakeFreeBlock();
    firstBlock = block;
    header = TBlockHeader{};
  } else if (!store.ReadBlock(block, header, nullptr, 0)) {
    store.RaiseError(KORMEL_MEMOCORRUPT);
  }
  header.PrevNumber = 0;
  header.Signature = signature;
  header.TotalLength = static_cast<int32_t>(size);

  // The blocks of this write: an old chain that loops back would make the
  // write overwrite its own earlier blocks.
  std::unordered_set<int32_t> used{block};
  uint32_t done = 0;
  for (;;) {
    uint32_t count = std::min(size - done, blockData);
    header.Length = static_cast<uint16_t>(count);
    const bool more = done + count < size;
    int32_t next = 0;
    TBlockHeader nextHeader{};
    if (more) {
      next = header.NextNumber;
      if (next != 0) {
        if (!ValidBlockNumber(store, next) || used.count(next))
          store.RaiseError(KORMEL_MEMOCORRUPT);
        if (!store.ReadBlock(next, nextHeader, nullptr, 0)) store.RaiseError(KORMEL_MEMOCORRUPT);
      } else {
        next = store.TakeFreeBlock();
        if (used.count(next)) store.RaiseError(KORMEL_MEMOCORRUPT);
        header.NextNumber = next;
      }
      used.insert(next);
    }
    store.WriteBlock(block, header, data + done, count);
    done += count;
    if (!more) break;
    nextHeader.PrevNumber = block;
    nextHeader.Signature = 0;
    nextHeader.TotalLength = 0;
    header = nextHeader;
    block = next;
  }
}

}  // namespace kormel
