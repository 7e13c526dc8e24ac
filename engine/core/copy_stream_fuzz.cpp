// Fuzzes the reading of copy streams: any bytes, taken as a backup entry of a
// stated size, as a stream to skip and as a whole file, must end in a copy or
// an engine error, never a crash, an overrun or an endless loop.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/core/copy_stream.h"
#include "engine/core/file_registry.h"
#include "engine/lib/engine_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // The first bytes choose the stated size; a marker may lead the rest.
  const int64_t total = (int64_t{data[0]} << 8 | data[1]) * 7;
  const bool marked = data[2] & 1;
  data += 3;
  size -= 3;

  kormel::TFileRegistry registry;
  kormel::TBaseFile* source = nullptr;
  const int32_t from = registry.CreateFile("Memory/in.bak", true, source, {});
  if (marked) {
    source->Write(from, kormel::kCopyStreamMarker, 16);
    source->Write(from, "\x06", 1);
  }
  if (size > 0) source->Write(from, data, static_cast<int32_t>(size));
  kormel::TBaseFile* target = nullptr;
  const int32_t to = registry.CreateFile("Memory/out.dat", true, target, {});

  for (int pass = 0; pass < 2; ++pass) {
    source->Seek(from, 0, kormel::kFromBeginning);
    try {
      if (pass == 0) {
        registry.CopyFromHandle(target, to, source, from, total, 0, nullptr, 0);
        if (target->FileSize() != total) __builtin_trap();
      } else {
        registry.SkipFromHandle(source, from, total);
      }
    } catch (const kormel::EKORMELEngineError&) {
    }
  }
  registry.CloseFile(source, true, from);
  try {
    registry.CopyFromFile(target, to, true, "Memory/in.bak", 0, nullptr, 0);
  } catch (const kormel::EKORMELEngineError&) {
  }
  registry.CloseFile(target, true, to);
  return 0;
}
