// The program's five tables (Machines, Customer, Parsed, Transactions,
// TransactionsDetail) in the program folder, their definitions, and the
// check that brings each table into line with its definition at start-up.
//
// Fields are matched BY POSITION when a stored table is brought into line:
// the definitions carry no field numbers, so the table component's
// alteration numbers them 1, 2, ... in order, and the engine carries stored
// field k on into defined field k whatever its name, its values converted
// to the new type. So these lists may only grow at their end; inserting,
// removing or reordering a field would move stored data into the wrong
// column.
//
// A definition list holds its entries in definition order, each with its
// number as text ("1", "2", ...); the lists own their definitions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "classlib/dataset/field_defs.h"
#include "dataaccess/kormel_table.h"

namespace vantrel {

struct TSamFieldDef {
  std::string FieldName;
  classlib::TFieldType FieldType = classlib::ftUnknown;
  int FieldLength = 0;  // characters for strings, else 0
  bool Required = false;
};

struct TSamIndexDef {
  std::string IndexName;
  std::string FieldName;  // the index's fields, separated by ";"
  classlib::TIndexOptions NdxOptions = 0;
  std::string DescFields;  // the descending fields, separated by ";"
};

template <class T>
struct TSamDefEntry {
  std::string Number;
  std::unique_ptr<T> Def;
};
using TSamFieldDefList = std::vector<TSamDefEntry<TSamFieldDef>>;
using TSamIndexDefList = std::vector<TSamDefEntry<TSamIndexDef>>;

void AddSamFieldDef(int number, const std::string& fieldName, classlib::TFieldType fieldType,
                    int length, bool required, TSamFieldDefList& list);
// Every "*" is removed from `fieldList` (a "*" after a name marks the field
// descending); with ixDescending in `options` the marked fields become
// DescFields.
void AddSamIndexDef(int number, const std::string& indexName, const std::string& fieldList,
                    classlib::TIndexOptions options, TSamIndexDefList& list);

TSamFieldDefList MachineFieldDefs();
TSamIndexDefList MachineIndexDefs();
TSamFieldDefList CustomerFieldDefs();
TSamIndexDefList CustomerIndexDefs();
TSamFieldDefList ParsedFieldDefs();
TSamIndexDefList ParsedIndexDefs();
TSamFieldDefList TransactionFieldDefs();
TSamIndexDefList TransactionIndexDefs();
TSamFieldDefList TransactionDetailFieldDefs();
TSamIndexDefList TransactionDetailIndexDefs();

// Replaces the component's table definitions by the lists, in order, with
// no field numbers and no compression.
void SetSamDefs(kormel::TKORMELTable& table, const TSamFieldDefList& fieldDefs,
                const TSamIndexDefList& indexDefs);

// Brings table `tableName` of folder `databaseName` into line: creates it
// when missing; else verifies it and, when sound, alters it to the
// definitions with the table component's alteration, or, when damaged,
// repairs it (and leaves the alteration to the next check). Errors of
// verification, alteration and repair are ignored. The data file's
// last-write time is put back afterwards.
// True unless something else failed (the folder can't be opened, the
// creation failed). Never raises; the lists are consumed.
// The data-access components must be started (DataAccessStartup).
bool CheckTable(const std::string& databaseName, TSamFieldDefList fieldDefs,
                TSamIndexDefList indexDefs, const std::string& tableName);

// The program's tables in the order the start-up checks them.
struct TAppTable {
  const char* Name;
  TSamFieldDefList (*FieldDefs)();
  TSamIndexDefList (*IndexDefs)();
};
extern const TAppTable kAppTables[5];

}  // namespace vantrel
