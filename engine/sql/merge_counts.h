// Internal to SELECT execution: the rows of a set operation's own result
// grouped in memory by the bytes of their visible columns, so that UNION,
// INTERSECT and EXCEPT (the last two with or without ALL) match each partner
// row with one hash probe instead of a merge index built over the result and
// a key lookup per row.
//
// Two rows are the same row exactly when their column bytes (flag byte and
// value, as the result stores them) are equal: the equality the merge
// index's record hash stands for, without its chance of a collision.
//
// The groups live within a byte budget; Add answers false once it would be
// passed, and the caller then takes the merge index instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kormel {

class TMergeCounts {
 public:
  // Rough cost of one group and one row beyond the key's bytes, as a map
  // of a node, a string and a vector of record numbers per group costs:
  // kept as the budget was first figured, so that the point where a merge
  // passes it stays where it was.
  static constexpr size_t kGroupOverhead = 96;
  static constexpr size_t kRowOverhead = sizeof(int32_t);

  // distinct: the operation without ALL, whose own rows keep one row per
  // group (the others are deleted, as the unique merge index would).
  TMergeCounts(size_t budget, bool distinct) : budget_(budget), distinct_(distinct) {}

  // True when `rows` rows of keys of `keySize` bytes, each in a group of
  // its own, stay within the budget: a UNION's groups grow with its
  // partner's rows, and the merge must not run out of room half way.
  bool Holds(size_t rows, size_t keySize) const;

  // Adds the own row of record number `record` under `key`; false when the
  // groups would pass the budget (the row is not added).
  bool Add(std::string_view key, int32_t record);

  // A UNION partner row of `key`: true when no row of its group is in the
  // result yet, and from now on one is (the caller appends it). Counted
  // against the budget, which Holds has already granted.
  bool AddNew(std::string_view key);

  // A partner row of `key` claims one own row of its group not yet claimed
  // (of a distinct group, its one row); nothing when there is none.
  void Claim(std::string_view key);

  // The record numbers to delete once every partner row was claimed: for
  // INTERSECT the rows left unclaimed, for EXCEPT the rows claimed; of a
  // distinct operation also the duplicates within a group.
  std::vector<int32_t> RowsToDelete(bool intersect) const;

  // The own rows after the first of each group, in the order added: what
  // a unique merge index refuses when it is built over the own rows.
  std::vector<int32_t> Duplicates() const;

 private:
  // A group: its key's bytes in keys_, and its own rows as a chain through
  // links_ in the order added. Groups, keys and links each live in one
  // vector, so a row costs no allocation of its own.
  struct TGroup {
    size_t keyAt = 0;
    uint32_t keySize = 0;
    uint32_t first = kNone;  // links_ index of the first row
    uint32_t last = kNone;
    uint32_t rows = 0;
    uint32_t claimed = 0;  // the first `claimed` rows are claimed
  };
  struct TLink {
    int32_t record;
    uint32_t next;
  };
  static constexpr uint32_t kNone = UINT32_MAX;

  // The group of key, or kNone; hash is the key's.
  uint32_t Find(std::string_view key, size_t hash) const;
  // A new group of key, without rows.
  uint32_t Insert(std::string_view key, size_t hash);
  // The rows of group g from the n-th on, up to `to` (exclusive), into out.
  void AppendRows(const TGroup& group, uint32_t from, uint32_t to,
                  std::vector<int32_t>& out) const;

  size_t budget_;
  size_t used_ = 0;
  bool distinct_;
  std::vector<TGroup> groups_;
  std::string keys_;
  std::vector<TLink> links_;
  // Open addressing over groups_: group index + 1, 0 for a free slot; a
  // power of two in size, at most half full.
  std::vector<uint32_t> slots_;
};

}  // namespace kormel
