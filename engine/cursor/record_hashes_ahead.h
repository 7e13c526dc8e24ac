// The record hashes of the slots a pass over every record is about to judge
// (verify and repair), worked many at a time: one hash after another waits
// on every step of the one before, while MD5DigestsOfBuffers works sets of
// them side by side. The slots' bytes are read past the cache a window at a
// time, as the pass meets them in slot order.
//
// A hash is answered from the window only for an image whose hashed bytes
// (all past the record header) are byte for byte the ones hashed there, so
// a record the cache or the pass holds changed is hashed as it stands, one
// by one: the answer is always CalcRecordHash's for the image given (the
// window's bytes are deciphered as the cache's are). A failure of the
// window's read or its hashing ends the window for the rest of the pass,
// which then meets its failures where it always met them.
//
// The pass's cursor is exclusive: no other writer can change the slots
// between the window's read and the pass's judgement, and the cursor's
// read locks never ask the pass to start again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/lib/md5.h"

namespace kormel {

class TDataCursor;

class TRecordHashesAhead {
 public:
  // Slots: the pass reads slots 1..Slots of Cursor's table.
  TRecordHashesAhead(TDataCursor& Cursor, int32_t Slots);
  TRecordHashesAhead(const TRecordHashesAhead&) = delete;
  TRecordHashesAhead& operator=(const TRecordHashesAhead&) = delete;

  // Cursor.CalcRecordHash(Image), Image slot N's record as the pass holds
  // it; N rises from one call to the next.
  TMD5Digest HashOf(int32_t N, const uint8_t* Image);
  // Slot N's record as a fetch of it through the cache would give it
  // (deciphered, a cached record's own bytes), from the window; nullptr
  // where the window cannot give it (ended, N outside 1..Slots, a slot
  // past what the file and the cache hold). N rises from one call to the
  // next, as for HashOf. Valid until the window moves on.
  const uint8_t* ImageOf(int32_t N);
  // The bytes of an image ImageOf gives: the file's record length.
  size_t ImageSize() const { return block_; }

 private:
  static constexpr size_t kWindowBytes = size_t{1} << 20;

  void Fill(int32_t N);
  // Whether the window holds slot N, moved on to it where needed.
  bool Holds(int32_t N);

  TDataCursor& cursor_;
  const int32_t slots_;
  size_t block_ = 0;   // a record's bytes in the window
  size_t length_ = 0;  // the record's bytes, header included
  int32_t capacity_ = 0;
  bool ended_ = false;
  std::unique_ptr<uint8_t[]> bytes_;
  std::vector<TMD5Digest> digests_;
  int32_t first_ = 0;
  int32_t count_ = 0;
};

}  // namespace kormel
