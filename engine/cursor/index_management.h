// Adding and deleting the indexes of a table through a cursor
// (index_management.cpp). Selecting the cursor's index stays the cursor's
// own work; these change what the table holds.
#pragma once

#include <cstdint>
#include <string>

namespace kormel {

class TDataCursor;
struct TIndexDefinition;

// How AddPrimaryIndex and AddSecondaryIndex build the new keys; {} for the
// plain way.
struct TAddIndexOptions {
  // A duplicate in a unique index is removed without asking the data-lost
  // callback.
  bool SuppressKeyViolation = false;
  // Asked of an index built on a server; a local build has none to send.
  bool SendProgress = false;
  bool SendDataLost = false;
};

// Exclusive, not read-only, outside a transaction. The keys of the
// existing records are built over a backup of the index file; a record
// whose key is refused (a duplicate in a unique index, or any other
// failure) is a data loss: Continue keeps the index and removes those
// records once every key was built, from exactly the indexes holding
// their keys; a stop (or a failure) restores the backup and leaves the
// table as it was. Without a data-lost callback every loss is accepted;
// with SuppressKeyViolation the duplicates are removed without asking.
// 10026 for a key too large (or empty), 9993, 9487, 10010, 10022, 10027
// and 12292 from the definition. The cursor ends at the view's start.
void AddPrimaryIndex(TDataCursor& Cursor, const TIndexDefinition& NewIndexDefinition,
                     const TAddIndexOptions& Options);
void AddSecondaryIndex(TDataCursor& Cursor, const TIndexDefinition& NewIndexDefinition,
                       const TAddIndexOptions& Options);
// By name (characters below 33 at either end ignored; 10022).
void DeleteIndex(TDataCursor& Cursor, const std::string& DeleteIndexName);
void DeleteAllIndexes(TDataCursor& Cursor);

}  // namespace kormel
