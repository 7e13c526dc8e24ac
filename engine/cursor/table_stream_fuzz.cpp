// Fuzzes the loading of table streams in every mode: any bytes, after a
// valid head or in place of one, end in records loaded or an engine error,
// never a crash, an overrun or an endless loop.
#include <cstddef>
#include <cstdint>

#include "engine/cursor/table_stream.h"
#include "engine/cursor/testing/cursor_fuzzing.h"
#include "engine/lib/engine_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  kormel::TDataCursor& cursor = kormel::testing::FuzzCursor();
  std::vector<uint8_t> stream;
  if (data[0] & 4) stream = kormel::testing::StreamHead(static_cast<uint16_t>(data[0] >> 5));
  stream.insert(stream.end(), data + 1, data + size);
  try {
    LoadFromStream(cursor, stream.data(), static_cast<int32_t>(stream.size()), data[0] & 3,
                   false, false);
  } catch (const kormel::EKORMELEngineError&) {
  }
  return 0;
}
