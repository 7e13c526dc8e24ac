// Verify and repair of a table through a cursor: headers, records (IDs,
// checksums, BLOB chains), the keys of every index and the header counters
// (table_verify.cpp).
#pragma once

namespace kormel {

class TDataCursor;

// What RepairTable does; {} for a repair that keeps the indexes it finds
// sound.
struct TRepairOptions {
  // Only checks: the table's files are not written.
  bool VerifyOnly = false;
  bool FixBlobSignatures = false;
  // Asked of a repair run on a server; a local one has none to send.
  bool SendProgress = false;
  bool SendLog = false;
  bool ForceIndexRebuild = false;
  // Implies ForceIndexRebuild.
  bool RecoverDeletedRecords = false;
};

// Checks the closed, exclusive table of Cursor (repair mode: not read-only)
// and, unless VerifyOnly, repairs it; every finding is a log line through
// the cursor's log callback. True when nothing was found. Verify mode never
// writes to the table's files. The cursor ends closed.
bool RepairTable(TDataCursor& Cursor, const TRepairOptions& Options);

// True: the record pass fetches every record through the cache rather than
// judging copies read past it, and an index rebuild sorts every key rather
// than taking the order the index held (for the tests that compare the two
// ways).
void SetRepairsWithoutShortcuts(bool Value);
bool RepairsWithoutShortcuts();

}  // namespace kormel
