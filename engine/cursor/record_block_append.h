// Records appended at a table's end in whole runs of blocks written past the
// cache, for the maintenance passes that fill a new table nobody else sees
// (optimize's work table): an append through the cache takes a slot,
// stamps the headers and places a buffer per record, and those buffers only
// push each other out before the close writes them.
//
// Each record ends in the file exactly as an append through the cursor with
// key checks, automatic increments and the record number skipped and the
// index keys deferred would leave it: the same bytes in the same slot, the
// same counters. A record with a BLOB of its own goes through the cursor's
// append instead (its blocks are written and signed there); the appender
// writes what it holds first, so slots stay in order.
//
// Invariants: the records held are the slots right after the file's last
// one, in order, and not yet counted in its header; the header counts
// exactly the records written. A failure leaves the records held unwritten
// and the header as it was before their run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kormel {

class TDataCursor;

class TRecordBlockAppend {
 public:
  // Whether Target's table can take records this way: open exclusively,
  // outside a transaction and cached updates, index keys deferred, triggers
  // suppressed, no full-text words to add, no free slot to reuse, on disk.
  static bool Usable(TDataCursor& Target);

  // Target must be Usable and stay so while the appender lives.
  explicit TRecordBlockAppend(TDataCursor& Target);
  // Drops what was not written (a failure is on its way out).
  ~TRecordBlockAppend() = default;
  TRecordBlockAppend(const TRecordBlockAppend&) = delete;
  TRecordBlockAppend& operator=(const TRecordBlockAppend&) = delete;

  // Record (the cursor's record size, with no BLOB open for writing) as the
  // next slot; its record number is set to 0 as the append would. The
  // counters the record moves (last record ID, last automatic increment)
  // move at once, the record count when its run is written.
  void Append(uint8_t* Record);
  // Writes the records held; needed before anything else appends to the
  // table and at the end.
  void Flush();

 private:
  static constexpr size_t kRunBytes = size_t{1} << 20;

  TDataCursor& target_;
  const size_t block_;
  const size_t copied_;
  const int32_t capacity_;
  std::vector<uint8_t> bytes_;
  int32_t held_ = 0;
};

}  // namespace kormel
