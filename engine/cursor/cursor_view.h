// TCursorView: what the cursor's view is, over the current index: the
// range's key bounds and their sequence numbers, the number of records a
// filtered view holds, and whether the position stands before the first
// (BOF) or past the last (EOF) record of the view.
//
// Invariants:
//  - The bounds belong to the current index: the key buffers hold keys of
//    its key size (the rest zero), and BeginSequenceNumber..EndSequenceNumber
//    are the sequence numbers of the first and last of its keys within
//    them (whole index, no range: 1..the table's records; no position: 0..0).
//    Choosing the view's index (SetIndexPosition, SetIndexName) drops the
//    range first. The cursor's short switches to another index (a search
//    through it, the optimizer, the maintenance steps) leave the previous
//    index's bounds in place, must not read them, and put the view's index
//    back before the bounds are read again.
//  - The buffers count only while RangeInEffect; ClearRange zeroes both
//    and ends the range. Past the bytes its last key filled (begin_used_,
//    end_used_) a buffer is zero already: only those are cleared again,
//    which keeps a cursor's open and close from clearing 8 KB each.
//  - A bound never given a key has no buffer of its own and reads as the
//    shared zero buffer: most cursors (every statement's) never set a
//    range, and would otherwise clear both buffers when made.
//  - FilterRecordCount counts the records of the view while filters are in
//    effect, never more than the table's records; otherwise it is 0 or the
//    last filtered count and the sequence numbers give the view's size.
//  - IsBOF and IsEOF both set: no record is current (empty view or no
//    position). One set: the position is the first (last) record of the
//    view, reached by stepping off that end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/core/index_definition.h"

namespace kormel {

class TCursorView {
 public:
  bool IsEOF() const { return eof_; }
  bool IsBOF() const { return bof_; }
  void SetIsEOF(bool Value) { eof_ = Value; }
  void SetIsBOF(bool Value) { bof_ = Value; }

  int32_t BeginSequenceNumber() const { return begin_seq_; }
  int32_t EndSequenceNumber() const { return end_seq_; }
  void SetBeginSequenceNumber(int32_t Value) { begin_seq_ = Value; }
  void SetEndSequenceNumber(int32_t Value) { end_seq_ = Value; }

  int32_t FilterRecordCount() const { return filter_count_; }
  void SetFilterRecordCount(int32_t Value) { filter_count_ = Value; }

  const TKeyBuffer& BeginBuffer() const { return Read(begin_key_); }
  const TKeyBuffer& EndBuffer() const { return Read(end_key_); }
  bool RangeInEffect() const { return range_; }
  void SetRangeInEffect(bool Value) { range_ = Value; }

  // The bound's key, Size bytes of it (at most a key buffer), the rest zero.
  void SetBeginKey(const uint8_t* Key, size_t Size) { Fill(begin_key_, begin_used_, Key, Size); }
  void SetEndKey(const uint8_t* Key, size_t Size) { Fill(end_key_, end_used_, Key, Size); }
  // No range: both bounds zero.
  void ClearRange() {
    range_ = false;
    Zero(begin_key_, begin_used_, 0);
    Zero(end_key_, end_used_, 0);
  }

  // The numbers that say how large the view is, kept across a search that
  // repositions through another index and set back after it.
  struct TCounts {
    int32_t Begin = 0;
    int32_t End = 0;
    int32_t Filtered = 0;
  };
  TCounts Counts() const { return {begin_seq_, end_seq_, filter_count_}; }
  void RestoreCounts(const TCounts& Counts) {
    begin_seq_ = Counts.Begin;
    end_seq_ = Counts.End;
    filter_count_ = Counts.Filtered;
  }

 private:
  using TBound = std::unique_ptr<TKeyBuffer>;

  static const TKeyBuffer& Read(const TBound& Buffer) {
    static const TKeyBuffer kZero{};
    return Buffer != nullptr ? *Buffer : kZero;
  }
  static void Fill(TBound& Buffer, size_t& Used, const uint8_t* Key, size_t Size) {
    if (Buffer == nullptr) Buffer = std::make_unique<TKeyBuffer>();  // zeroed
    const size_t size = std::min(Size, Buffer->size());
    std::memcpy(Buffer->data(), Key, size);
    Zero(Buffer, Used, size);
  }
  // The bytes from Keep on zero again.
  static void Zero(TBound& Buffer, size_t& Used, size_t Keep) {
    if (Used > Keep) std::memset(Buffer->data() + Keep, 0, Used - Keep);
    Used = Keep;
  }

  bool eof_ = false;
  bool bof_ = false;
  int32_t begin_seq_ = 0;
  int32_t end_seq_ = 0;
  int32_t filter_count_ = 0;
  TBound begin_key_;
  TBound end_key_;
  size_t begin_used_ = 0;
  size_t end_used_ = 0;
  bool range_ = false;
};

}  // namespace kormel
