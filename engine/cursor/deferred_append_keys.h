// The index keys of records appended to an empty table inside a transaction
// that a failure rolls back to its last commit, built from the records
// sorted instead of inserted record by record: the keys of records that
// arrive in no order would each go to a leaf far from the processor caches,
// and split pages half empty.
//
// The keys are built when the appends are done, and before each commit the
// transaction makes between them (which must find every index complete):
// the first build writes the indexes bottom-up, a later one inserts its
// records' sorted keys into them, meeting each leaf once. Keys inserted one
// by one in arrival order would, past the index cache, read and write back
// a leaf for nearly every key.
//
// The outcome is the appends' own: the same records in the same slots,
// every key in its index, and where a unique key repeats (or a key cannot
// be made) the error the record-by-record appends would have raised first,
// after which the caller rolls the transaction back to its last commit.
// Only the index pages differ: the leaves are filled as far as their bytes
// allow.
//
// Invariants: while deferring, the records of the table from the first
// unbuilt slot on are those appended since the last build, in slot order,
// and no index holds their keys; the indexes hold the keys of every record
// before it. Nothing but the appends reads the table's records past the
// last build meanwhile (the caller runs no code of others between them).
#pragma once

#include <cstdint>
#include <exception>

namespace kormel {

class TDataCursor;

class TDeferredAppendKeys {
 public:
  // Whether Target's appends can leave their keys to the end: open for
  // writing in a transaction, no slot at all yet, its keys not deferred by
  // someone else, sorted builds not turned off.
  static bool Usable(TDataCursor& Target);

  // Target must be Usable; its appends leave their keys out from here on.
  explicit TDeferredAppendKeys(TDataCursor& Target);
  // Gives the cursor its mode back (the caller's rollback drops the rest).
  ~TDeferredAppendKeys();
  TDeferredAppendKeys(const TDeferredAppendKeys&) = delete;
  TDeferredAppendKeys& operator=(const TDeferredAppendKeys&) = delete;

  // Whether the appends still leave their keys out.
  bool Deferring() const { return deferring_; }
  // Builds the keys of the records appended since the last build, and the
  // appends go on leaving theirs out: before a commit of the transaction.
  // Raises the refusal the appends would have raised first, which ends the
  // deferral, as does any failure of the build.
  void BuildSoFar();
  // Builds the keys of the records appended since the last build and ends
  // the deferral; raises as BuildSoFar.
  void Finish();
  // After an append failed with Failure: the error the record-by-record
  // appends would have raised instead, a refusal of an earlier record's key,
  // else Failure.
  [[noreturn]] void RaiseFirstFailure(std::exception_ptr Failure);

 private:
  // Builds the keys of the records from first_unbuilt_ on into every
  // index; raises the first refusal.
  void BuildAndRaise();
  void StopDeferring();

  TDataCursor& target_;
  const bool defer_before_;
  bool deferring_ = true;
  // The first slot whose record's keys are in no index.
  int32_t first_unbuilt_ = 1;
};

}  // namespace kormel
