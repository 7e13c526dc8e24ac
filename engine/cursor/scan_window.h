// TScanWindow: records of a forward pass in physical order read past the
// buffer cache, many at a time, into memory of the cursor's own: one read
// lock and one read per window instead of per read-ahead, and no block
// placed in the cache only to be replaced (cursor_navigation.cpp decides
// when a pass reads through it).
//
// Invariants:
//  - The window holds Count records from First on, as the data file held
//    them while its change epoch was the one Filled was given; it is good
//    only while the epoch stays.
//  - Fresh: while the file's block generation stays as well, every record
//    it holds is what the cache would give for it. Cached records were
//    copied in with their bytes, and any later change of a cached block's
//    bytes (a block entering the cache included) moves the generation.
//  - A cursor's own change of records it holds (a post, stored hashes)
//    keeps it fresh when it was fresh before: those records patched in, it
//    takes the epoch and generation the change left. The change alters no
//    other block's bytes; blocks it moves between the cache, the spill file
//    and the disk (a replacement, a flush) keep theirs, which the window
//    holds already.
//  - Prepare empties it; its size grows while passes use it to its end.
//    Its memory only grows: a pass that grows the window again writes
//    into room it had before instead of having it cleared anew.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace kormel {

class TScanWindow {
 public:
  int32_t First() const { return first_; }
  int32_t End() const { return first_ + count_; }
  int32_t Size() const { return size_; }
  bool Empty() const { return count_ == 0; }
  bool Contains(int32_t Number) const { return Number >= first_ && Number < first_ + count_; }
  // Records read while the data file's change epoch was Epoch.
  bool Current(uint32_t Epoch) const { return count_ > 0 && epoch_ == Epoch; }
  // Current, and no cached block changed since: a step may take its
  // records without looking into the cache.
  bool Fresh(uint32_t Epoch, uint64_t Generation) const {
    return count_ > 0 && epoch_ == Epoch && generation_ == Generation;
  }
  // The bytes of record Number (Contains), each record Block bytes.
  const uint8_t* Record(int32_t Number, size_t Block) const {
    return bytes_.get() + static_cast<size_t>(Number - first_) * Block;
  }

  // Room for the next fill, the window empty meanwhile: twice the last size
  // when a pass used it to its end (Grow), within Least and Most; else Least.
  uint8_t* Prepare(bool Grow, int32_t Least, int32_t Most, size_t Block) {
    size_ = Grow ? std::min(std::max(size_, Least) * 2, Most) : Least;
    count_ = 0;
    const size_t bytes = static_cast<size_t>(size_) * Block;
    if (bytes > capacity_) {
      // Never read before a fill writes it: no clearing.
      TSpare& spare = Spare();
      if (spare.capacity >= bytes) {
        bytes_ = std::move(spare.bytes);
        capacity_ = spare.capacity;
        spare.capacity = 0;
      } else {
        bytes_.reset(new uint8_t[bytes]);
        capacity_ = bytes;
      }
    }
    return bytes_.get();
  }
  // Record Number (when held) takes the first Size bytes of Bytes, each
  // record Block bytes: its cursor rewrote it in the cache.
  void Patch(int32_t Number, const uint8_t* Bytes, size_t Size, size_t Block) {
    if (Contains(Number))
      std::memcpy(bytes_.get() + static_cast<size_t>(Number - first_) * Block, Bytes,
                  std::min(Size, Block));
  }
  // Fresh again at Epoch and Generation: every block changed since the
  // window was last fresh has been patched in, and any other block that
  // entered or left the cache meanwhile took its bytes along.
  void Restamp(uint32_t Epoch, uint64_t Generation) {
    epoch_ = Epoch;
    generation_ = Generation;
  }
  void Filled(int32_t First, int32_t Count, uint32_t Epoch, uint64_t Generation) {
    first_ = First;
    count_ = Count;
    epoch_ = Epoch;
    generation_ = Generation;
  }
  // Nothing held, the memory given back: the next table opened may stand
  // where this one stood, its epoch anew. The largest window freed on a
  // thread is kept as its spare for the next pass there: freed at the top
  // of the heap, a window was otherwise trimmed back to the system at
  // every statement's close and faulted in again by the next one.
  void Free() {
    count_ = 0;
    TSpare& spare = Spare();
    if (bytes_ != nullptr && capacity_ > spare.capacity) {
      spare.bytes = std::move(bytes_);
      spare.capacity = capacity_;
    }
    bytes_.reset();
    capacity_ = 0;
  }

 private:
  struct TSpare {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
  };
  static TSpare& Spare() {
    thread_local TSpare spare;
    return spare;
  }

  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_ = 0;
  int32_t first_ = 0;
  int32_t count_ = 0;
  int32_t size_ = 0;
  uint32_t epoch_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace kormel
