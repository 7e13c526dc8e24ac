// The tax query's one SELECT at a time, through the SQL statement object on
// the tables' folder.
#include <cstring>

#include "app/parser/receipt_tables.h"
#include "classlib/cleanup_guard.h"
#include "dataaccess/kormel_database.h"
#include "dataaccess/kormel_engine.h"
#include "dataaccess/kormel_session.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/value_conversion.h"
#include "engine/lib/data_types.h"
#include "engine/lib/little_endian.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace vantrel {

namespace {

// The first visible column of the result row as a number.
std::optional<double> ColumnNumber(kormel::TDataQuery& query, uint8_t* row) {
  using namespace kormel;
  TDataCursor& cursor = *query.FResultTable;
  uint16_t n = 1;
  while (n <= cursor.FieldCount && cursor.GetFieldDefinition(n)->Hidden) ++n;
  if (n > cursor.FieldCount) return std::nullopt;
  const TFieldDefinition& field = *cursor.GetFieldDefinition(n);
  TExpToken node;
  node.FieldNumber = n;
  if (query.FInPlaceResult) {
    node.SetValueBufferSize(field.DataSize + 9);
    bool blank = false;
    cursor.GetField(n, row, node.Value(), blank);
    if (blank) return std::nullopt;
  } else {
    TDataQuery::ReadResultField(reinterpret_cast<intptr_t>(&query), row, &node);
    if (node.IsNull) return std::nullopt;
  }
  const uint8_t* v = node.Value();
  if (field.DataType == dtFloat) {
    const uint64_t bits = GetLE64(v);
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  return static_cast<double>(GetWidenedInteger(field.DataType, v));
}

}  // namespace

std::optional<double> LastRowValue(const std::string& databaseName,
                                   const std::vector<std::string>& sqlLines) {
  using namespace kormel;
  std::string sql;
  for (const std::string& line : sqlLines) sql += line + "\r\n";
  TKORMELSession* session = GetEngineComponent()->DefaultSession();
  TKORMELDatabase* database = session->OpenDatabase(databaseName);
  classlib::TScopeGuard release([&] { session->CloseDatabase(database); });
  TQueryStatement statement(database->Handle());
  statement.PrepareStatement(sql.c_str(), 1, 1);
  TDataCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, 0, nullptr, 0, nullptr, false, plan, false, false, false);
  TDataQuery& query = *statement.DataQuery();
  if (query.FResultTable == nullptr) return std::nullopt;
  TDataCursor& cursor = *query.FResultTable;
  std::vector<uint8_t> row(cursor.RecordSize, 0);
  std::optional<double> last;
  bool any = false;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(row.data()) == 0) {
    last = ColumnNumber(query, row.data());
    any = true;
  }
  // A row whose value is NULL counts as 0, as a NULL field reads.
  if (any && !last) return 0.0;
  return last;
}

}  // namespace vantrel
