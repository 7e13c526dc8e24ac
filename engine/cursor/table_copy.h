// Optimizing and copying a table through a cursor. Both write a new table
// of the records (table_copy.cpp); the source's files change only when an
// optimize swaps the new one in.
#pragma once

#include <cstdint>
#include <string>

namespace kormel {

class TDataCursor;

// On a closed, exclusive, writable cursor: the records, in the order of
// the named index (empty: the primary), rewritten into a new table of the
// same definitions that takes the table's place; the old files stay under
// the backup names unless SuppressBackups. A failure leaves the table as it
// was and no work table behind. Answers the records copied.
uint32_t OptimizeTable(TDataCursor& Cursor, const std::string& OptimizeIndexName,
                       bool SuppressBackups, bool SendProgress);
// The records of the open cursor's view (its visible fields, computed ones
// stored as values) into a new table NewTableName (an existing one is
// replaced) in the folder at that path ("Memory": the in-memory folder;
// empty: the cursor's own). CopyIndexes copies the indexes on copied fields
// and the full-text index; only a unique one becomes primary.
void CopyTable(TDataCursor& Cursor, const std::string& NewDataDirectoryName,
               const std::string& NewTableName, bool CopyIndexes, bool SendProgress);

// True: an optimize appends its records one by one through the cache rather
// than in whole blocks past it (for the tests that compare the two ways).
void SetRecordByRecordCopies(bool Value);
bool RecordByRecordCopies();

}  // namespace kormel
