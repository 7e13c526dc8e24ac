/*
 * Alters a table by building a second one beside it. AlterByPosition stops early when
 * StoredAsDefined finds nothing to change; otherwise it creates the "_new" table, fills it through
 * CopyRecords and swaps it in by two renames, with the original kept as "_old" until the end.
 * RecoverAlteration handles a swap that stopped between the renames, and has to run before the
 * table is next opened.
 */
#include "app/tables/table_alteration.h"

#include <strings.h>

#include "classlib/cleanup_guard.h"

namespace vantrel {

namespace {

bool SameName(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Pairs fields by index and ignores names. With 21 source and 22 target fields, `shared` is 21 and
// the last target field stays null; source fields beyond the target's count are not copied.
void CopyRecords(kormel::TKORMELTable& source, kormel::TKORMELTable& target) {
  source.SetReadOnly(true);
  source.Open();
  target.Open();
  const int shared = std::min(source.FieldCount(), target.FieldCount());
  for (source.First(); !source.Eof(); source.Next()) {
    target.Append();
    for (int k = 0; k < shared; ++k) {
      classlib::TField* value = source.Fields()[k];
      // Null fields are skipped, which leaves the target's field as Append made it.
      if (!value->IsNull()) target.Fields()[k]->SetAsVariant(value->AsVariant());
    }
    target.Post();
  }
  target.Close();
  source.Close();
}

}  // namespace

// "/data" and "/data/" both lead to "/data/Machines".
void NameTable(kormel::TKORMELTable& table, const std::string& databaseName,
               const std::string& tableName) {
  std::string folder = databaseName;
  if (folder.empty() || folder.back() != '/') folder += '/';
  table.SetTableName(folder + tableName);
}

void SetSamDefs(kormel::TKORMELTable& table, const TSamFieldDefList& fieldDefs,
                const TSamIndexDefList& indexDefs) {
  // Marked current first, so nothing reads the stored definitions over these.
  table.TableFieldDefs().SetUpdated(true);
  table.IndexDefs().SetUpdated(true);
  table.TableFieldDefs().Clear();
  // The position in the list decides the field's place; the Number text isn't read.
  for (const auto& entry : fieldDefs) {
    const TSamFieldDef& d = *entry.Def;
    table.TableFieldDefs().Add(d.FieldName, d.FieldType, d.FieldLength, d.Required);
  }
  table.IndexDefs().Clear();
  for (const auto& entry : indexDefs) {
    const TSamIndexDef& d = *entry.Def;
    table.IndexDefs().Add(d.IndexName, d.FieldName, d.NdxOptions, d.DescFields,
                          kormel::TIndexCompression::icNone, /*NoKeyStatistics=*/false);
  }
}

// Compares field count, then name, type and size at each position, then the primary key. The same
// fields in another order count as different; letter case in names doesn't.
bool StoredAsDefined(const std::string& databaseName, const std::string& tableName,
                     const TSamFieldDefList& fieldDefs, const TSamIndexDefList& indexDefs) {
  kormel::TKORMELTable table;
  NameTable(table, databaseName, tableName);
  table.SetReadOnly(true);
  table.Open();
  classlib::TFieldDefs& stored = table.FieldDefs();
  if (stored.Count() != static_cast<int>(fieldDefs.size())) return false;
  for (int k = 0; k < stored.Count(); ++k) {
    const classlib::TFieldDef& s = *stored.Items(k);
    const TSamFieldDef& d = *fieldDefs[static_cast<size_t>(k)].Def;
    if (!SameName(s.Name(), d.FieldName) || s.DataType() != d.FieldType || s.Size() != d.FieldLength)
      return false;
  }
  std::string storedKey, definedKey;
  table.UpdateIndexDefs();
  for (int i = 0; i < table.IndexDefs().Count(); ++i)
    if (table.IndexDefs().Items(i)->Options() & classlib::ixPrimary)
      storedKey = table.IndexDefs().Items(i)->Fields();
  for (const auto& entry : indexDefs)
    if (entry.Def->NdxOptions & classlib::ixPrimary) definedKey = entry.Def->FieldName;
  return SameName(storedKey, definedKey);
}

void AlterByPosition(const std::string& databaseName, const std::string& tableName,
                     const TSamFieldDefList& fieldDefs, const TSamIndexDefList& indexDefs) {
  if (StoredAsDefined(databaseName, tableName, fieldDefs, indexDefs)) return;
  const std::string freshName = tableName + "_new", oldName = tableName + "_old";
  kormel::TKORMELTable fresh, table, old;
  NameTable(fresh, databaseName, freshName);
  NameTable(table, databaseName, tableName);
  NameTable(old, databaseName, oldName);
  // A copy left by an interrupted run would stand in the way of creating the new one.
  if (fresh.Exists()) fresh.DeleteTable();
  SetSamDefs(fresh, fieldDefs, indexDefs);
  fresh.CreateTable(/*NewLocaleID=*/0, 1, 0);
  bool swapped = false;
  // Runs on every way out of the function, so a failed copy or rename removes the new table. Once
  // `swapped` is set, that object is the live table and must be left alone.
  classlib::TScopeGuard drop([&] {
    if (swapped) return;
    // An exception must not leave the guard, as it may be running while another one is on its way
    // out.
    try {
      fresh.Close();
      fresh.DeleteTable();
    } catch (...) {
      // The half-made copy is replaced by the next alteration.
    }
  });
  CopyRecords(table, fresh);
  if (old.Exists()) old.DeleteTable();
  // From here until the next rename, no table has the proper name; the data is in "_old".
  table.RenameTable(oldName);
  fresh.RenameTable(tableName);
  swapped = true;
  old.DeleteTable();
}

void RecoverAlteration(const std::string& databaseName, const std::string& tableName) {
  kormel::TKORMELTable table, old;
  NameTable(table, databaseName, tableName);
  NameTable(old, databaseName, tableName + "_old");
  // Acts only when the proper name is free, so a finished swap is never undone.
  if (!table.Exists() && old.Exists()) old.RenameTable(tableName);
}

}  // namespace vantrel
