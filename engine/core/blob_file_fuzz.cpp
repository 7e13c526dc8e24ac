// Fuzzes a BLOB file whose bytes come from the input (held as a memory file):
// the open, the header check and repair, and a chain read from every block
// through the cache must end in contents or an engine error, never a crash,
// a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/blob_file.h"
#include "engine/core/testing/table_file_fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  kormel::testing::TTableContextStub table;
  const int32_t blockSize = 64 + 8 * (data[0] % 8);
  kormel::testing::FuzzTableFile<kormel::TBlobFile>(
      table, "/fuzz/table.blb", data + 1, size - 1, data[0] & 0x80,
      [&](kormel::TBlobFile& file) { file.BlobBlockSize = blockSize; },
      [](kormel::TBlobFile& file) {
        kormel::TBlobFileBlocks blocks(file, nullptr);
        for (int32_t n = 1; n <= file.IOBlocksUsed() && n <= 32; ++n) {
          try {
            kormel::TBlockHeader header;
            blocks.ReadBlock(n, header, nullptr, 0);
            std::vector<uint8_t> contents;
            kormel::ReadBlobChain(blocks, n, header.Signature, contents);
          } catch (const kormel::EKORMELEngineError&) {
          }
        }
      });
  return 0;
}
