// Copies of the bytes a file object itself wrote last, so that the before
// images of a following flush can be taken from memory instead of read back
// from the file.
//
// A copy answers for the file only while nothing else wrote those bytes:
// every write through the owning object drops the copies it overlaps before
// it starts (a write that fails part way leaves no copy of bytes it may
// have changed), and the owner forgets them all wherever its cached blocks
// stop answering for the file (another writer's change found, a cut, a
// close) and before bytes reach the file other than through its writes (a
// copy into it). Copies are whole writes, kept while their total stays
// within the budget and their number within kMostCopies: a larger write is
// not kept, and one that would pass either evicts the least recently kept
// copies first (a flush's own latest writes are the ones its next flush
// overwrites; a post's appended records are never met again, and hundreds
// of them would only slow every write's lookup).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace kormel {

class TWrittenBytes {
 public:
  static constexpr size_t kMostCopies = 32;

  explicit TWrittenBytes(size_t Budget) : FBudget(Budget) {}

  // Drops every copy that overlaps [Position, Position + Count); a Count of
  // 0 or less drops every copy from Position on (a cut there).
  void Drop(int64_t Position, int64_t Count);
  // Keeps a copy of Count bytes written at Position; the copies that range
  // overlaps go first. Nothing is kept of a write larger than the budget.
  void Keep(int64_t Position, const uint8_t* Bytes, size_t Count);
  void Forget();
  // Copies [Position, Position + Count) out of the copies: True only when
  // every byte of the range is kept (Out is then filled), else False with
  // Out untouched.
  bool CopyOut(int64_t Position, uint8_t* Out, size_t Count) const;
  // The kept bytes of [Position, Position + Count) when one copy holds them
  // all, else nullptr. Valid until the next change of the copies.
  const uint8_t* Find(int64_t Position, size_t Count) const;

  size_t KeptBytes() const { return FBytes; }

 private:
  struct TCopy {
    std::vector<uint8_t> Bytes;
    uint64_t Age;  // when it was kept: the smallest goes first
  };
  using TCopies = std::map<int64_t, TCopy>;
  void Erase(TCopies::iterator Copy);

  size_t FBudget;
  size_t FBytes = 0;
  uint64_t FNextAge = 0;
  // By position; no two overlap.
  TCopies FCopies;
  // Age and position of the copies in the order they were kept, oldest
  // first; an entry whose copy is gone (or kept again since) is passed
  // over. Compacted when the entries passed over outnumber the copies.
  std::deque<std::pair<uint64_t, int64_t>> FOrder;
  // Copies dropped, node and memory, for the next ones kept: a flush drops
  // and keeps again copies of the same blocks each time, and takes them
  // from here without allocating. At most the budget's worth of memory.
  std::vector<TCopies::node_type> FSpares;
  size_t FSpareBytes = 0;
};

}  // namespace kormel
