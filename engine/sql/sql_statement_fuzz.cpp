// Fuzzes the SQL processor: any text is prepared and executed as a statement
// against a small in-memory database (a table of every column kind, one with
// a primary key and one with memos and BLOBs). Every failure must be an
// engine error with a message; anything else that leaves PrepareStatement
// or ExecuteStatement (a class-library exception, a crash, a leak, a read
// past the text) is a finding. The statement is freed either way, and each
// input meets the same rows: most INSERT, UPDATE and DELETE statements run
// inside a transaction of the folder that is rolled back afterwards, and any
// other statement that may have changed the database (or a change statement
// with COMMIT INTERVAL, whose commits the rollback cannot undo) is followed
// by a rebuild of every table. A quarter of the change statements, chosen
// by the input's length, run without the enclosing transaction, so that
// their own transactions and its rollbacks on errors are fuzzed too.
//
// Nothing may be written outside the process's own folder (below): folder
// separators and drive colons inside quoted names and texts are replaced
// before the text is run (outside quotes "/" stays division, and a backslash
// names a folder relative to the current one).
// Statements worth keeping are in sql_statement_fuzz_corpus/.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "classlib/exceptions.h"
#include "classlib/string_list.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/engine_error_codes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace {

using namespace kormel;

const char* const kFixture[] = {
    "CREATE TABLE t (a INTEGER, M MEMO, B BLOB)",
    "INSERT INTO t VALUES (1, 'x', NULL)",
    "INSERT INTO t VALUES (2, NULL, NULL)",
    "INSERT INTO t VALUES (NULL, 'memo text', NULL)",
    "CREATE TABLE t1 (k INTEGER NOT NULL, s1 VARCHAR(4), PRIMARY KEY (k))",
    "INSERT INTO t1 VALUES (1, 'Q')",
    "INSERT INTO t1 VALUES (2, 'PPPP')",
    "INSERT INTO t1 VALUES (3, 'Q')",
    "INSERT INTO t1 VALUES (4, NULL)",
    ("CREATE TABLE v (i SMALLINT NOT NULL, w WORD, l LARGEINT, f FLOAT, n DECIMAL(10,2), "
     "mo MONEY, d DATE, tm TIME, ts TIMESTAMP, b BOOLEAN, s VARCHAR(20), c CHAR(3), "
     "y BYTES(4), z VARBYTES(6), g GUID, au AUTOINC, PRIMARY KEY (i))"),
    "CREATE INDEX vs ON v (s DESC, f)",
    ("INSERT INTO v (i, w, l, f, n, mo, d, tm, ts, b, s, c) VALUES (1, 7, 9000000000, 1.5, "
     "12.25, 3.5, '2020-02-29', '12:30:00', '2021-01-01 00:00:01', TRUE, 'abc', 'x')"),
    "INSERT INTO v (i, w, f, s, c) VALUES (-3, 0, -0.0, '', 'yyy')",
    "INSERT INTO v (i, l, f, n, s) VALUES (32767, -1, 1e300, -99999999.99, '123')",
    "INSERT INTO v (i) VALUES (0)",
};

std::string& Folder() {
  static std::string folder;
  return folder;
}

TDataEngine* Engine() {
  static TDataEngine* engine = [] {
    // Canned results, exports and tables in relative folders go to a folder
    // of this process's own, the current one, removed when the process ends
    // (after a crash it stays for the post-mortem).
    const char* temp = std::getenv("TMPDIR");
    Folder() = std::string(temp != nullptr && *temp != 0 ? temp : "/tmp") +
               "/kormel_sql_fuzz_XXXXXX";
    if (mkdtemp(Folder().data()) == nullptr || chdir(Folder().c_str()) != 0) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder(), ignored);
    });
    auto* e = new TDataEngine;
    e->Initialize("kormel.lck");
    e->PopulateLocales();
    return e;
  }();
  return engine;
}

void Run(TDataDirectory* folder, const char* text) {
  TQueryStatement statement(folder);
  statement.PrepareStatement(text, 1, 1);
  TDataCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, {}, plan);
}

// Drops every table of the memory folder and makes the fixture anew.
void Rebuild(TDataDirectory* folder) {
  if (folder->InTransaction) folder->RollbackTransaction(false);
  classlib::TStringList names;
  folder->ListTableNames(names, false);
  for (int i = 0; i < names.Count(); ++i) folder->DeleteDataTable(names[i]);
  for (const char* text : kFixture) Run(folder, text);
}

// Quoted names and texts lose their folder separators and drive colons.
std::string Confined(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  char close = 0;
  for (char& c : text) {
    if (close != 0) {
      if (c == close) close = 0;
      else if (c == '/' || c == '\\' || c == ':') c = '_';
    } else if (c == '\'' || c == '"') {
      close = c;
    } else if (c == '[') {
      close = ']';
    }
  }
  return text;
}

// Reads every row of a result, as a caller would. The cursor computes a
// live result's expression columns as it reads: their conversion and
// floating-point errors reach the reader, whose record fetch answers them
// with a code of its own, so they are not findings here.
void ReadRows(TDataCursor& result) {
  std::string row(static_cast<size_t>(result.RecordSize()) + 8, '\0');
  try {
    result.SetToBegin();
    for (int n = 0; n < 10000; ++n)
      if (result.GetNextRecord(reinterpret_cast<uint8_t*>(row.data())) != 0) break;
  } catch (const classlib::EConvertError&) {
  } catch (const classlib::EMathError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TDataDirectory* folder = [] {
    TDataSession* session = Engine()->StartDataSession();
    session->SetPrivateDirectory(Folder());
    TDataDirectory* memory = session->OpenDataDirectory("Memory", "", {});
    Rebuild(memory);
    return memory;
  }();
  if (size > 4096) return 0;
  // The length chooses a plan, a live result and whether a change runs in
  // the enclosing transaction, so every text, kept statements included, is
  // read whole.
  const size_t flags = size % 4;
  const bool enclose = (size / 4) % 4 != 0;
  const std::string text = Confined(data, size);

  bool changed = false;
  bool rollback = false;
  auto* statement = new TQueryStatement(folder);
  statement->SetWantLiveResult((flags & 2) != 0);
  try {
    statement->PrepareStatement(text.c_str(), 1, 1);
    const TDataQuery* query = statement->DataQuery();
    const uint8_t type = statement->StatementType();
    changed = type != qtSelect || query == nullptr || !query->DdlClauses().ResultTableName.empty();
    if (changed && enclose && query != nullptr && !query->CommitOptions().Interval.has_value() &&
        (type == qtInsert || type == qtUpdate || type == qtDelete) && !folder->InTransaction) {
      folder->StartTransaction(false, nullptr);
      rollback = folder->InTransaction;
      changed = !rollback;
    }
    TDataCursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, nullptr, 0, nullptr, {.GeneratePlan = (flags & 1) != 0},
                                plan);
    if (result != nullptr) ReadRows(*result);
  } catch (const EKORMELEngineError& e) {
    const bool sql = e.ErrorCode == KORMEL_SQLPARSE || e.ErrorCode == KORMEL_SQLEXEC;
    if ((sql && e.ErrorMessage.empty()) || (e.ErrorCode == KORMEL_SQLPARSE && e.ErrorLine < 1)) {
      std::fprintf(stderr, "engine error %u without message or position: %s\n",
                   unsigned{e.ErrorCode}, e.what());
      __builtin_trap();
    }
  }
  delete statement;
  if (!folder->QueryStatements().empty()) __builtin_trap();
  // A failed rollback or rebuild is a finding too: an error must leave the
  // engine usable.
  if (rollback) {
    // The statement must not have left the transaction it was given.
    if (!folder->InTransaction) __builtin_trap();
    folder->RollbackTransaction(false);
  }
  if (changed) Rebuild(folder);
  return 0;
}
