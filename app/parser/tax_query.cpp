// The tax query (qryTax): one SELECT at a time on the tables' folder.
#include "app/parser/receipt_tables.h"
#include "classlib/cleanup_guard.h"
#include "classlib/string_list.h"
#include "dataaccess/kormel_query.h"

namespace vantrel {

std::optional<double> LastRowValue(const std::string& databaseName,
                                   const std::vector<std::string>& sqlLines,
                                   const std::string& fieldName) {
  kormel::TKORMELQuery qryTax;
  qryTax.SetDatabaseName(databaseName);
  classlib::TStringList sql;
  for (const std::string& line : sqlLines) sql.Add(line);
  qryTax.SetSQL(sql);
  qryTax.Open();
  classlib::TScopeGuard close([&] { qryTax.Close(); });
  if (qryTax.RecordCount() == 0) return std::nullopt;
  qryTax.Last();
  // A NULL reads as 0, as AsFloat reads it.
  return qryTax.FieldByName(fieldName)->AsFloat();
}

}  // namespace vantrel
