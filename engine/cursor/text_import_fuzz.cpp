// Fuzzes delimited text import: any file, with or without a header line,
// ends in records appended or an engine error, never a crash or a hang.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "engine/cursor/testing/cursor_fuzzing.h"
#include "engine/cursor/text_import_export.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/os_layer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  kormel::TDataCursor& cursor = kormel::testing::FuzzCursor();
  static const std::string path = kormel::GetTempDirectoryPath() + "kormel_import_fuzz_" +
                                  std::to_string(getpid()) + ".txt";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  const bool headers = data[0] & 1;
  std::vector<kormel::TFieldDefinition*> fields;
  uint16_t count = 0;
  if (!headers) {
    for (uint16_t pos = 1; pos <= 3; ++pos) fields.push_back(cursor.GetFieldDefinitionByPos(pos));
    count = 3;
  }
  try {
    ImportTable(cursor, path,
                {.Delimiter = (data[0] & 2) ? ';' : ',',
                 .DateFormat = "yyyy-mm-dd",
                 .TimeFormat = "hh:nn:ss",
                 .Headers = headers},
                count, fields, 8);
  } catch (const kormel::EKORMELEngineError&) {
  }
  unlink(path.c_str());
  return 0;
}
