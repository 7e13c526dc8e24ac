// Keys of a statement's result put into its indexes once its rows are in,
// instead of row by row while they are appended (result_keys.cpp).
//
// A result that nobody reads while it fills (no DISTINCT or TOP look-up in
// it, no merge of partners into it yet) needs its indexes only from the
// first read after production. Its rows then go in without keys, and the
// keys of every row go in at Finish: below kSortedFrom rows one by one in
// record order (the trees key-by-key appends would have made), from there
// by the sorted build, which orders every key as its insertion would have
// (the result's keys end in the row's record ID, so two keys compare equal
// only where two rows share one). Where the sorted build refuses a key
// (equal keys after all, or one that cannot be made) the indexes are
// emptied and the keys go in one by one, meeting the refusal where the
// appends would have. Only the statement's own temporary result, starting
// empty and holding no BLOB column, is deferred: a table kept by
// SELECT ... INTO would outlive a failed Finish with rows its indexes lack.
#pragma once

#include <cstdint>
#include <memory>

namespace kormel {

class TAppendedKeys;
class TDataCursor;
class TDataQuery;

class TDeferredResultKeys {
 public:
  // Rows from here on: where that is needed, with the sorted build one.
  // The build costs less per key than inserts from a few dozen rows on
  // (about 1,200 instructions against 1,850 at 150 rows); below that the
  // two cost about the same.
  static constexpr int32_t kSortedFrom = 16;

  // Defers Result's keys when Allowed and the result qualifies (above).
  TDeferredResultKeys(TDataCursor& Result, bool Allowed);
  // Rows appended to a result that holds keyed rows already: deferred only
  // where it has no free slot, so that the rows to come take the slots past
  // the end in the order appended, and a one-by-one Finish inserts every
  // key in the order the appends would have. From kSortedFrom rows
  // appended, Finish builds every index anew over all rows.
  struct TAfterKeyedRows {};
  TDeferredResultKeys(TDataCursor& Result, bool Allowed, TAfterKeyedRows);
  // Rows appended after rows whose keys were left out for them (their
  // production's LeaveOut): deferred as above, and Finish puts in the keys
  // of every row. Where the keys cannot wait, those of the rows already in
  // go in at once. Gathered: the keys that production made of its rows
  // (TakeGathered), or null.
  struct TAfterKeylessRows {};
  TDeferredResultKeys(TDataCursor& Result, bool Allowed, TAfterKeylessRows,
                      std::unique_ptr<TAppendedKeys> Gathered = nullptr);
  // A way out without Finish (an error that fails the statement), or a
  // failing Finish, leaves the cursor appending with keys again; the rows
  // appended without keys stay keyless until the next execution empties
  // the result, which is temporary and the statement's own.
  ~TDeferredResultKeys();
  TDeferredResultKeys(const TDeferredResultKeys&) = delete;
  TDeferredResultKeys& operator=(const TDeferredResultKeys&) = delete;

  bool Deferring() const { return on_; }
  // The record just appended as slot Slot, with the bytes its slot holds:
  // where Finish will take the sorted build, its keys are made now, from
  // the record at hand, instead of from a read of every slot at Finish.
  // The slots before it that were not given are read once, when the
  // gathering starts (at the kSortedFrom-th row appended).
  void Appended(const uint8_t* Image, int32_t Slot);
  // A record went in without being given: Finish reads them all.
  void NotGathered();
  // The keys made so far (null when none), for rows whose keys a later
  // build puts in (TAfterKeylessRows); the gathering ends.
  std::unique_ptr<TAppendedKeys> TakeGathered();
  // The rows stay without keys for good: for a result whose one reader
  // walks its slots (see ReadOnceInRecordIdOrder). Until the next
  // execution empties it, the result is read in physical order only.
  void LeaveOut();
  // Puts every row's keys in every index. A failure (memory, a run of the
  // sorted build, a key that cannot be made) raises its engine error: the
  // statement's, as a failing append's would have been.
  void Finish();

 private:
  // False, with the indexes emptied, where the build refused a key.
  bool SortedBuild();
  // Keys the gathering makes room for at its start (it grows past them).
  static constexpr size_t kGatherRoom = 256;

  // The keys of the rows in slots From..To, in slot order.
  void KeysOneByOne(int32_t From, int32_t To);
  // Each row in slots From..To with its slot's bytes and whether the slot
  // is in use, in slot order.
  template <typename TVisit>
  void ForEachSlot(int32_t From, int32_t To, const TVisit& Visit);
  // The gathering started with the slots before Slot read back; false
  // (nothing gathered) where one of them is not a row in use.
  bool StartGathering(int32_t Slot);

  TDataCursor& result_;
  bool on_ = false;
  int32_t keyed_ = 0;  // slots 1..keyed_ held their keys when deferring began
  // Keys made as the rows went in (Appended), while gathering_ holds.
  std::unique_ptr<TAppendedKeys> gathered_;
  bool gathering_ = false;
};

// Whether Select's rows are read once, forward, by the INSERT it is the
// row source of and by nothing else, and its result has index 0 alone (no
// DISTINCT, no set operation). Where index 0 holds the record ID alone and
// the rows came in rising IDs (which the producer sees), the slots stand
// in its order and its keys are not needed.
bool ReadOnceInRecordIdOrder(const TDataQuery& Select);

// Results take the key-by-key path while this is set: for tests that hold
// the two against each other. KeyByKeyIndexBuilds (bulk_index_build.h) does
// the same.
void SetKeyByKeyResults(bool Value);

}  // namespace kormel
