// Fuzzes the SQL grammar: any text parsed as a statement on the in-memory
// folder (the parse alone; preparing would open the tables it names) must
// give a statement tree or a parse or execution error of the engine (or the
// conversion error of an integer beyond 32 bits), never a crash, a leak or a
// read past the text; the statement is freed either way.
// Statements worth keeping are in sql_parser_fuzz_corpus/.
#include <cstddef>
#include <cstdint>
#include <string>

#include "classlib/exceptions.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/sql/query_statement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kormel;
  static TDataEngine* engine = [] {
    auto* e = new TDataEngine;
    e->Initialize("kormel.lck");
    e->PopulateLocales();
    return e;
  }();
  static TDataDirectory* folder =
      engine->StartDataSession()->OpenDataDirectory("Memory", "", false, false, false);
  if (size > (1u << 20)) return 0;

  const std::string text(reinterpret_cast<const char*>(data), size);
  // The first line and column as a script would place the text.
  const int32_t line = size > 0 ? 1 + data[0] % 7 : 1;
  const int32_t column = size > 1 ? 1 + data[1] % 40 : 1;
  auto* statement = new TQueryStatement(folder);
  try {
    statement->ParseStatement(text.c_str(), line, column);
  } catch (const EKORMELEngineError& e) {
    if (e.ErrorCode != KORMEL_SQLPARSE && e.ErrorCode != KORMEL_SQLEXEC) __builtin_trap();
    if (e.ErrorMessage.empty()) __builtin_trap();
    if (e.ErrorCode == KORMEL_SQLPARSE && e.ErrorLine < line) __builtin_trap();
  } catch (const classlib::EConvertError&) {
  }
  delete statement;
  if (!folder->QueryStatements().empty()) __builtin_trap();
  return 0;
}
