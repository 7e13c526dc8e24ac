// Fuzzes the import tokenizer: any text must end in tokens and a final end
// token, or a positioned import error, without reading past the buffer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/lib/engine_error.h"
#include "engine/lib/import_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);  // stops at a NUL
  kormel::TImportParser parser(nullptr);
  parser.SetFieldDelimiter(static_cast<char>(data[0]));
  parser.SetExpression(text.c_str());
  try {
    for (size_t guard = 0; guard <= text.size() + 1; ++guard) {
      const uint8_t token = parser.NextToken();
      parser.TokenAsString();
      if (token == kormel::kImportTokenLineFeed) parser.IncLine();
      if (token == kormel::kImportTokenEnd) return 0;
    }
    __builtin_trap();  // more tokens than characters: the scan did not advance
  } catch (const kormel::EKORMELEngineError&) {
  }
  return 0;
}
