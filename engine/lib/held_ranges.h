// The byte ranges one holder (a file handle, a memory file) has locked,
// ordered by offset so that each lock and unlock costs a logarithmic look-up
// however many thousands are held (the record locks of a long transaction).
//
// Held ranges never overlap, so their ends ascend with their offsets: only
// the last range starting at or before a range's last byte can reach it. A
// holder mostly locks next to its last lock (the records of a walk), so that
// neighbourhood is looked at before a search. Not thread-safe: the holder
// guards it.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>

namespace kormel {

class THeldRanges {
 public:
  using TMap = std::map<int64_t, int64_t>;  // offset to length

  THeldRanges() = default;
  // Recent points into this object's own map.
  THeldRanges(const THeldRanges&) = delete;
  THeldRanges& operator=(const THeldRanges&) = delete;

  // False when Offset .. Offset + Length - 1 overlaps a held range; else
  // True and Place is where Add puts it. Length > 0, the range inside
  // 64 bits.
  bool CanAdd(int64_t Offset, int64_t Length, TMap::iterator& Place) {
    Place = After(Offset + (Length - 1));
    if (Place == Ranges.begin()) return true;
    const auto& [start, size] = *std::prev(Place);
    return Offset > start + (size - 1);
  }
  // Holds a range CanAdd allowed, with the Place it answered.
  void Add(TMap::iterator Place, int64_t Offset, int64_t Length) {
    Recent = Ranges.emplace_hint(Place, Offset, Length);
  }
  // The held range that starts at Offset, or End().
  TMap::iterator Find(int64_t Offset) {
    return Recent != Ranges.end() && Recent->first == Offset ? Recent : Ranges.find(Offset);
  }
  // True when Count ranges of Each bytes are held one after the other from
  // Offset on; [First, Last) are they.
  bool FindRun(int64_t Offset, int64_t Each, int64_t Count, TMap::iterator& First,
               TMap::iterator& Last) {
    First = Find(Offset);
    Last = First;
    for (int64_t n = 0; n < Count; ++n, ++Last)
      if (Last == Ranges.end() || Last->first != Offset + n * Each || Last->second != Each)
        return false;
    return true;
  }
  void Erase(TMap::iterator First, TMap::iterator Last) {
    Recent = Ranges.end();
    Ranges.erase(First, Last);
  }
  TMap::iterator End() { return Ranges.end(); }
  bool Empty() const { return Ranges.empty(); }

 private:
  // The first held range that starts after byte Last.
  TMap::iterator After(int64_t Last) {
    if (Recent != Ranges.end()) {
      if (Recent->first > Last) {
        if (Recent == Ranges.begin() || std::prev(Recent)->first <= Last) return Recent;
      } else if (auto next = std::next(Recent); next == Ranges.end() || next->first > Last) {
        return next;
      }
    }
    return Ranges.upper_bound(Last);
  }

  TMap Ranges;
  TMap::iterator Recent = Ranges.end();
};

}  // namespace kormel
