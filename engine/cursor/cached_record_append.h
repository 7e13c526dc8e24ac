// Records appended at the end of a table that only its cursor sees (a
// statement's temporary result), straight into the slots past the end in
// the cache: the cursor's append of such a record locks, records its undo,
// stamps the headers and settles its view per record, and none of that
// serves a table nobody else reads while it fills.
//
// Each record ends in the table exactly as the cursor's append with key
// checks, automatic increments and the given record number skipped and the
// index keys deferred would leave it: the same bytes in the same slot, the
// same record count and counters, the same header stamps once Finish ran.
// A record that cannot go this way (a free slot to reuse) goes through the
// cursor's append instead.
//
// A failure leaves the table as the cursor's append would: the record that
// failed is not in it, the records before it are.
#pragma once

#include <cstdint>

namespace kormel {

class TDataCursor;

class TCachedRecordAppend {
 public:
  // Whether Target can take records this way: open exclusively, temporary,
  // outside a transaction and cached updates, index keys deferred, triggers
  // suppressed, no BLOB, full-text or automatic-increment field.
  static bool Usable(TDataCursor& Target);

  // Target must be Usable and stay so while the appender lives.
  explicit TCachedRecordAppend(TDataCursor& Target);
  TCachedRecordAppend(const TCachedRecordAppend&) = delete;
  TCachedRecordAppend& operator=(const TCachedRecordAppend&) = delete;

  // Record (the cursor's record size) as the next record, its record hash
  // set when SetRecordHash; afterwards Record holds its record number and
  // the cursor stands on it, as after the cursor's append. Answers the
  // bytes the record's slot now holds (its record ID and hash in them),
  // good until the next call; nullptr where the record went through the
  // cursor's append instead.
  const uint8_t* Append(uint8_t* Record, bool SetRecordHash);
  // The cursor takes the header stamps of its appends as its own, as each
  // append of the cursor does; needed before anything else reads the table.
  void Finish();

 private:
  TDataCursor& target_;
  bool stamped_ = false;  // appended since the last Finish
};

}  // namespace kormel
