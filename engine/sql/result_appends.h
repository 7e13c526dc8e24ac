// Rows appended to a statement's result that nothing reads back before Done:
// a result being produced, or a set operation's partner rows merged into it
// (result_appends.cpp).
//
// Without BLOB columns (whose open BLOBs belong to the row buffer they were
// written for) the rows wait in groups of kMD5Batch whose record hashes are
// worked side by side (two sets of lanes whose steps do not wait on each
// other), and go in, in their order, when a group is full and on
// every way out: the rows, their record IDs and their order are those of
// appending one by one. Their keys wait for Done where the result allows it
// (result_keys.h), and the view is refreshed once, at Done: in physical order
// a refresh per row would read every slot. While the keys wait, a result
// only the statement sees takes its rows straight into its slots
// (cached_record_append.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/cursor/cached_record_append.h"
#include "engine/sql/result_keys.h"

namespace kormel {

class TDataCursor;

class TResultAppends {
 public:
  // Rows of the result's own production: keys deferred where DeferKeys.
  TResultAppends(TDataCursor& Result, bool DeferKeys);
  // Rows appended after keyed ones (a set operation's partner rows).
  TResultAppends(TDataCursor& Result, TDeferredResultKeys::TAfterKeyedRows);
  // Rows appended after rows left without keys for them: Done keys all.
  // Gathered: the keys their production made of them, or null.
  TResultAppends(TDataCursor& Result, TDeferredResultKeys::TAfterKeylessRows,
                 std::unique_ptr<TAppendedKeys> Gathered = nullptr);
  // Done, its failure dropped: the statement's own failure is on its way.
  ~TResultAppends();
  TResultAppends(const TResultAppends&) = delete;
  TResultAppends& operator=(const TResultAppends&) = delete;

  void Append(uint8_t* Row);
  // The waiting rows go in now (before the record ID counter moves for a
  // row left out, say).
  void StoreWaiting();
  bool KeysDeferred() const { return keys_.Deferring(); }
  // The rows stay without keys (TDeferredResultKeys::LeaveOut).
  void LeaveOutKeys() { keys_.LeaveOut(); }
  // The keys made of the rows so far, for a later build (TDeferredResultKeys::TakeGathered).
  std::unique_ptr<TAppendedKeys> TakeGatheredKeys() { return keys_.TakeGathered(); }
  // The waiting rows, the keys, the view's refresh: every step runs, the
  // first failure passes out. Once only; later calls do nothing.
  void Done();

 private:
  // One row in; its record hash set when not hashed already.
  void Store(uint8_t* Row, bool Hashed);

  TDataCursor& result_;
  const size_t record_size_;
  const bool grouped_;            // no BLOB columns
  std::vector<uint8_t> pending_;  // room for kMD5Batch rows once one waits
  size_t waiting_ = 0;
  bool stale_ = false;
  bool done_ = false;
  TDeferredResultKeys keys_;
  // Rows straight into their slots, while keys_ defers and the result allows.
  std::optional<TCachedRecordAppend> slots_;
};

}  // namespace kormel
