// Fuzzes a BLOB file whose bytes come from the input (held as a memory file):
// the open, the header check and repair, and a chain read from every block
// through the cache must end in contents or an engine error, never a crash,
// a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/blob_file.h"
#include "engine/core/data_engine.h"
#include "engine/core/testing/table_context_stub.h"

namespace {

kormel::TDataEngine& Engine() {
  static kormel::TDataEngine* engine = new kormel::TDataEngine();
  return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  kormel::TDataEngine& engine = Engine();
  kormel::testing::TTableContextStub table;
  const int32_t blockSize = 64 + 8 * (data[0] % 8);
  const std::string name = "/fuzz/table.blb";
  try {
    kormel::TBlobFile writer(engine.Files(), &table);
    writer.InMemory = true;
    writer.FileName = name;
    writer.BlobBlockSize = blockSize;
    writer.CreateFile();
    writer.Write(data + 1, static_cast<int32_t>(size - 1));
    writer.CloseFile();
  } catch (const kormel::EKORMELEngineError&) {
    return 0;
  }
  {
    kormel::TBlobFile file(engine.Files(), &table);
    file.InMemory = true;
    file.FileName = name;
    file.BlobBlockSize = blockSize;
    try {
      file.OpenFile();
      bool sound = true;
      try {
        file.CheckHeader();
      } catch (const kormel::EKORMELEngineError&) {
        sound = false;
      }
      if (sound) {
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
      }
      file.RepairHeader(nullptr, true);
      file.RepairHeader(nullptr, false);
    } catch (const kormel::EKORMELEngineError&) {
    }
  }
  engine.Files().DeleteFile(name, true);
  return 0;
}
