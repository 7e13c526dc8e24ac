// Fuzzes the BLOB chain walk over a store whose every block header comes from
// the input: the walk must end with contents or an engine error, in bounded
// time and memory.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/core/blob_chain.h"
#include "engine/core/testing/memory_block_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  const uint32_t blockData = 8 + data[0] % 64;
  const size_t blocks = 1 + data[1] % 32;
  int32_t first, signature;
  std::memcpy(&first, data + 2, 4);
  std::memcpy(&signature, data + 6, 4);
  first = first % 40;
  const bool write = data[10] & 1;
  data += 12;
  size -= 12;

  kormel::testing::TMemoryBlockStore store(blockData);
  for (size_t i = 0; i < blocks; ++i) {
    uint8_t image[18] = {};
    size_t n = size < 18 ? size : 18;
    std::memcpy(image, data, n);
    data += n;
    size -= n;
    store.Blocks.push_back({kormel::DecodeBlockHeader(image), std::vector<uint8_t>(blockData, 0)});
  }
  try {
    std::vector<uint8_t> contents;
    if (write) {
      std::vector<uint8_t> value(size);
      if (size) std::memcpy(value.data(), data, size);
      kormel::WriteBlobChain(store, first, signature, value.data(),
                             static_cast<uint32_t>(value.size()));
      if (kormel::ReadBlobChain(store, first, signature, contents) !=
              kormel::TBlobReadResult::brRead ||
          contents != value)
        __builtin_trap();
    } else {
      kormel::ReadBlobChain(store, first, signature, contents);
    }
  } catch (const kormel::EKORMELEngineError&) {
  }
  return 0;
}
