// Altering the structure of a table through a cursor (table_alteration.cpp).
#pragma once

namespace kormel {

class TDataCursor;
struct TTableSettings;

// On a closed, exclusive, writable cursor (10031, 10253, 11013; an open
// transaction of the folder is committed first) the table takes the new
// settings and definitions, given and checked as CreateTable takes them.
// A field's FieldNum names the existing field it continues (fields are
// matched by number); an unknown number is a new field. LastAutoIncID -1
// keeps the counter, which is never lowered; no stop words and empty
// character sets keep the table's. Settings is completed in place: checked
// as by CreateTable, and each kept value made the table's own once the
// table is open. The table's records are carried over:
//  - settings, names and descriptions alone are written in place;
//  - changed indexes alone are built again over a backup of the index
//    file; records a rebuilt unique index refuses are data losses, removed
//    once every key is in, from exactly the indexes holding their keys;
//  - any other change copies every record, values converted, into a work
//    table that takes the table's place once complete (the old files kept
//    under the backup names unless SuppressBackups or in memory); after it
//    the fields are numbered by position.
// Values and records that cannot be carried over are offered to the
// data-lost callback (dlFieldDeletion, dlFieldConversion, dlKeyViolation,
// dlValidityCheckFail, dlUnknown); Continue cleared stops the alteration.
// A stop or a failure leaves the table as it was and no work file behind.
// The cursor ends closed.
void AlterTable(TDataCursor& Cursor, TTableSettings& Settings, bool SuppressBackups);

}  // namespace kormel
