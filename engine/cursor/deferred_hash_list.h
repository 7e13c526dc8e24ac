// TDeferredHashList: the records whose hashes wait while a cursor defers
// them (deferred_record_hashes.cpp), with a quick test for the rows read in
// between.
//
// Invariants:
//  - Numbers are listed only while Active; End empties the list.
//  - Bit n % 64 of the filter is set for every listed number n, so a clear
//    bit proves a number unlisted without a search (a set one may be
//    another number's).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kormel {

class TDeferredHashList {
 public:
  bool Active() const { return active_; }
  // Deferring begins with an empty list.
  void Start() {
    Clear();
    active_ = true;
  }
  void End() {
    active_ = false;
    Clear();
  }

  void Add(int32_t RecordNumber) {
    numbers_.push_back(RecordNumber);
    filter_ |= Bit(RecordNumber);
  }
  // Asked for every row read: only a set bit searches the list.
  bool Holds(int32_t RecordNumber) const {
    return (filter_ & Bit(RecordNumber)) != 0 &&
           std::find(numbers_.begin(), numbers_.end(), RecordNumber) != numbers_.end();
  }
  const std::vector<int32_t>& Numbers() const { return numbers_; }
  size_t Count() const { return numbers_.size(); }
  bool Empty() const { return numbers_.empty(); }
  // Once the waiting hashes are stored; deferring goes on.
  void Clear() {
    numbers_.clear();
    filter_ = 0;
  }

 private:
  static uint64_t Bit(int32_t RecordNumber) {
    return uint64_t{1} << (static_cast<uint32_t>(RecordNumber) & 63);
  }

  bool active_ = false;
  std::vector<int32_t> numbers_;
  uint64_t filter_ = 0;
};

}  // namespace kormel
