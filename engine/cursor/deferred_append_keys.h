// The index keys of records appended to an empty table inside a transaction
// that a failure rolls back whole, built from the records sorted once the
// appends are done instead of inserted record by record: the keys of
// records that arrive in no order would each go to a leaf far from the
// processor caches, and split pages half empty.
//
// The outcome is the appends' own: the same records in the same slots,
// every key in its index, and where a unique key repeats (or a key cannot
// be made) the error the record-by-record appends would have raised first,
// after which the caller rolls the transaction back. Only the index pages
// differ: the leaves are filled as far as their bytes allow.
//
// Invariants: while deferring, every record of the table is one appended
// since the start, in slot order, and no index holds a key; nothing but the
// appends reads the table meanwhile (the caller runs no code of others
// between them).
#pragma once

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
  // Builds the keys of every record appended and ends the deferral; raises
  // the refusal the appends would have raised first.
  void Finish();
  // After an append failed with Failure: the error the record-by-record
  // appends would have raised instead, a refusal of an earlier record's key,
  // else Failure.
  [[noreturn]] void RaiseFirstFailure(std::exception_ptr Failure);

 private:
  // Builds every index over the records appended; raises the first refusal.
  void BuildAndRaise();
  void StopDeferring();

  TDataCursor& target_;
  const bool defer_before_;
  bool deferring_ = true;
};

}  // namespace kormel
