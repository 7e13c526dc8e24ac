// What a test asks of a stored application table.
#pragma once

#include <strings.h>

#include <string>

#include "app/tables/app_tables.h"
#include "dataaccess/kormel_table.h"

namespace vantrel::testing {

// Whether the stored table has the lists' fields (name, type and size, by
// position) and primary-index fields. The data-access components must be
// started.
inline bool StoredAsDefined(const std::string& databaseName, const std::string& tableName,
                            const TSamFieldDefList& fieldDefs,
                            const TSamIndexDefList& indexDefs) {
  const auto same_name = [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
  };
  kormel::TKORMELTable table;
  std::string folder = databaseName;
  if (folder.empty() || folder.back() != '/') folder += '/';
  table.SetTableName(folder + tableName);
  table.SetReadOnly(true);
  table.Open();
  classlib::TFieldDefs& stored = table.FieldDefs();
  if (stored.Count() != static_cast<int>(fieldDefs.size())) return false;
  for (int k = 0; k < stored.Count(); ++k) {
    const classlib::TFieldDef& s = *stored.Items(k);
    const TSamFieldDef& d = *fieldDefs[static_cast<size_t>(k)].Def;
    if (!same_name(s.Name(), d.FieldName) || s.DataType() != d.FieldType ||
        s.Size() != d.FieldLength)
      return false;
  }
  std::string storedKey, definedKey;
  table.UpdateIndexDefs();
  for (int i = 0; i < table.IndexDefs().Count(); ++i)
    if (table.IndexDefs().Items(i)->Options() & classlib::ixPrimary)
      storedKey = table.IndexDefs().Items(i)->Fields();
  for (const auto& entry : indexDefs)
    if (entry.Def->NdxOptions & classlib::ixPrimary) definedKey = entry.Def->FieldName;
  return same_name(storedKey, definedKey);
}

}  // namespace vantrel::testing
