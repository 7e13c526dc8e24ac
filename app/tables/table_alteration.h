// The table component filled from definition lists, and the alteration the
// start-up check needs: fields matched BY POSITION, which is how the
// engine's own alteration numbers definitions added without a field number.
// It stands here while the component's AlterTable is not available.
//
// AlterByPosition makes the new table beside the old one (<name>_new),
// copies every record with stored field k into new field k (converted to its
// type; a field the old table lacks stays NULL), renames the old table to
// <name>_old, gives the new one its name and deletes the old one. A failure
// before the swap leaves the old table as it was; RecoverAlteration gives an
// <name>_old back its name when the process ended in the middle of the swap.
#pragma once

#include <string>

#include "app/tables/app_tables.h"
#include "dataaccess/kormel_table.h"

namespace vantrel {

// Replaces the component's table definitions by the lists, in order, with
// no field numbers and no compression.
void SetSamDefs(kormel::TKORMELTable& table, const TSamFieldDefList& fieldDefs,
                const TSamIndexDefList& indexDefs);

// A component for table `tableName` of folder `databaseName`, closed.
void NameTable(kormel::TKORMELTable& table, const std::string& databaseName,
               const std::string& tableName);

// Whether the stored table has the lists' fields (name, type and size, by
// position) and primary-index fields.
bool StoredAsDefined(const std::string& databaseName, const std::string& tableName,
                     const TSamFieldDefList& fieldDefs, const TSamIndexDefList& indexDefs);

// Nothing when the table is stored as defined already.
void AlterByPosition(const std::string& databaseName, const std::string& tableName,
                     const TSamFieldDefList& fieldDefs, const TSamIndexDefList& indexDefs);

void RecoverAlteration(const std::string& databaseName, const std::string& tableName);

}  // namespace vantrel
