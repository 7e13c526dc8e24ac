// The byte ranges one holder (a file handle, a memory file) has locked,
// ordered by offset so that each lock and unlock costs a logarithmic look-up
// however many thousands are held (the record locks of a long transaction).
//
// Held ranges never overlap, so their ends ascend with their offsets: only
// the last run starting at or before a range's last byte can reach it. A
// holder mostly locks next to its last lock (the records of a walk), so that
// neighbourhood is looked at before a search. Neighbouring ranges of one
// length locked with one call are kept as one run, each of them still a
// lock of its own: any of them goes back alone or with its neighbours.
// Not thread-safe: the holder guards it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>

namespace kormel {

class THeldRanges {
 public:
  // Count neighbouring ranges of Length bytes each.
  struct TRun {
    int64_t Length;
    int64_t Count;
    int64_t Extent() const { return Length * Count; }
  };
  using TMap = std::map<int64_t, TRun>;  // offset of a run's first range to the run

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
    const auto& [start, run] = *std::prev(Place);
    return Offset > start + (run.Extent() - 1);
  }
  // Holds what CanAdd allowed, with the Place it answered, as Count ranges
  // of Length / Count bytes each.
  void Add(TMap::iterator Place, int64_t Offset, int64_t Length, int64_t Count = 1) {
    Recent = Ranges.emplace_hint(Place, Offset, TRun{Length / Count, Count});
  }
  // The length of the held range that starts at Offset; 0 when none does.
  int64_t LengthAt(int64_t Offset) {
    TMap::iterator run;
    return RunHolding(Offset, run) ? run->second.Length : 0;
  }
  // True when Count ranges of Each bytes are held one after the other from
  // Offset on; First and Last are the runs they begin and end in.
  bool FindRun(int64_t Offset, int64_t Each, int64_t Count, TMap::iterator& First,
               TMap::iterator& Last) {
    if (!RunHolding(Offset, First)) return false;
    Last = First;
    for (int64_t at = Offset, left = Count;;) {
      const auto& [start, run] = *Last;
      if (run.Length != Each || at < start || (at - start) % Each != 0 ||
          (at - start) / Each >= run.Count)
        return false;
      const int64_t taken = std::min(left, run.Count - (at - start) / Each);
      left -= taken;
      if (left == 0) return true;
      at += taken * Each;
      if (++Last == Ranges.end()) return false;
    }
  }
  // Gives up the ranges FindRun found; what First holds before them and
  // Last after them stays held.
  void Release(TMap::iterator First, TMap::iterator Last, int64_t Offset, int64_t Each,
               int64_t Count) {
    // The last byte: the byte after it may lie beyond 64 bits.
    const int64_t last_byte = Offset + (Each * Count - 1);
    const int64_t first_start = First->first;
    const int64_t before = (Offset - first_start) / Each;
    const int64_t after = (Last->first + (Last->second.Extent() - 1) - last_byte) / Each;
    Recent = Ranges.end();
    Ranges.erase(First, std::next(Last));
    if (before > 0) Ranges.emplace(first_start, TRun{Each, before});
    if (after > 0) Ranges.emplace(last_byte + 1, TRun{Each, after});
  }
  bool Empty() const { return Ranges.empty(); }

 private:
  // The first held run that starts after byte Last.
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
  // The run one of whose ranges starts at Offset.
  bool RunHolding(int64_t Offset, TMap::iterator& Run) {
    Run = After(Offset);
    if (Run == Ranges.begin()) return false;
    --Run;
    const auto& [start, run] = *Run;
    return (Offset - start) % run.Length == 0 && (Offset - start) / run.Length < run.Count;
  }

  TMap Ranges;
  TMap::iterator Recent = Ranges.end();
};

}  // namespace kormel
