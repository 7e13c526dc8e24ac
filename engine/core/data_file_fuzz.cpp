// Fuzzes the opening of a data file whose bytes come from the input (held as
// a memory file): the open, the header check, the repair and, when the check
// passes, a read of every record through the cache must end in an answer or
// an engine error, never a crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/core/data_engine.h"
#include "engine/core/data_file.h"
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
  table.PasswordKnown = data[0] & 1;
  const std::string name = "/fuzz/table.dat";
  try {
    kormel::TDataFile writer(engine.Files(), &table);
    writer.InMemory = true;
    writer.FileName = name;
    writer.CreateFile();
    writer.Write(data + 1, static_cast<int32_t>(size - 1));
    writer.CloseFile();
  } catch (const kormel::EKORMELEngineError&) {
    return 0;
  }
  {
    kormel::TDataFile file(engine.Files(), &table);
    file.InMemory = true;
    file.FileName = name;
    try {
      file.OpenFile();
      bool sound = true;
      try {
        file.CheckHeader();
      } catch (const kormel::EKORMELEngineError&) {
        sound = false;
      }
      if (sound) {
        const int32_t used = file.IOBlocksUsed();
        for (int32_t n = 1; n <= used && n <= 64; ++n) {
          kormel::TBuffer* buffer = nullptr;
          if (file.GetBuffer(nullptr, 0, n, true, kormel::kDirectionForward, buffer))
            file.PutBuffer(buffer);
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
