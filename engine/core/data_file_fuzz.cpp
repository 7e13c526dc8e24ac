// Fuzzes the opening of a data file whose bytes come from the input (held as
// a memory file): the open, the header check, the repair and, when the check
// passes, a read of every record through the cache must end in an answer or
// an engine error, never a crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>

#include "engine/core/data_file.h"
#include "engine/core/testing/table_file_fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  kormel::testing::TTableContextStub table;
  table.PasswordKnown = data[0] & 1;
  kormel::testing::FuzzTableFile<kormel::TDataFile>(
      table, "/fuzz/table.dat", data + 1, size - 1, data[0] & 2, [](kormel::TDataFile&) {},
      [](kormel::TDataFile& file) {
        const int32_t used = file.IOBlocksUsed();
        for (int32_t n = 1; n <= used && n <= 64; ++n) {
          kormel::TBuffer* buffer = nullptr;
          if (file.GetBuffer(nullptr, 0, n, true, kormel::kDirectionForward, buffer))
            file.PutBuffer(buffer);
        }
      });
  return 0;
}
