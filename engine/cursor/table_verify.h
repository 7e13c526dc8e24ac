// Verify and repair of a table through a cursor: headers, records (IDs,
// checksums, BLOB chains), the keys of every index and the header counters
// (table_verify.cpp).
#pragma once

namespace kormel {

class TDataCursor;

// Checks the closed, exclusive table of Cursor (repair mode: not read-only)
// and, unless VerifyOnly, repairs it; every finding is a log line through
// the cursor's log callback. True when nothing was found. Verify mode never
// writes to the table's files. RecoverDeletedRecords implies
// ForceIndexRebuild. SendProgress and SendLog have no local effect. The
// cursor ends closed.
bool RepairTable(TDataCursor& Cursor, bool VerifyOnly, bool FixBlobSignatures,
                 bool SendProgress, bool SendLog, bool ForceIndexRebuild,
                 bool RecoverDeletedRecords);

// True: the record pass fetches every record through the cache rather than
// judging copies read past it, and an index rebuild sorts every key rather
// than taking the order the index held (for the tests that compare the two
// ways).
void SetRepairsWithoutShortcuts(bool Value);
bool RepairsWithoutShortcuts();

}  // namespace kormel
