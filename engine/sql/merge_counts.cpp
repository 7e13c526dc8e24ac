/*
 * Groups rows by key bytes in a hash table and keeps each group's record numbers as a linked
 * chain, so a set operation can work out which own rows to delete. Add builds the chains first;
 * Claim then raises a counter per group for partner rows, and RowsToDelete turns the counters into
 * record numbers. AddNew instead enters keys without rows, which therefore never yield a deletion.
 */
#include "engine/sql/merge_counts.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace kormel {

bool TMergeCounts::Holds(size_t rows, size_t keySize) const {
  const size_t each = kGroupOverhead + kRowOverhead + keySize;
  // Dividing avoids overflow in rows * each, and the min keeps the unsigned subtraction from
  // wrapping once used_ exceeds budget_. With 1000 bytes free and 10-byte keys, each is 110, so 9
  // rows fit.
  return rows <= (budget_ - std::min(used_, budget_)) / each;
}

uint32_t TMergeCounts::Find(std::string_view key, size_t hash) const {
  if (slots_.empty()) return kNone;
  const size_t mask = slots_.size() - 1;
  // The probe ends because Insert keeps at least half the slots free.
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const uint32_t slot = slots_[at];
    if (slot == 0) return kNone;
    const TGroup& group = groups_[slot - 1];
    if (group.keySize == key.size() &&
        std::memcmp(keys_.data() + group.keyAt, key.data(), key.size()) == 0)
      return slot - 1;
  }
}

uint32_t TMergeCounts::Insert(std::string_view key, size_t hash) {
  // The ninth group doubles 16 slots to 32, since 9 * 2 > 16. Hashes are not stored, so they are
  // recomputed here and must match the callers' hash function.
  if ((groups_.size() + 1) * 2 > slots_.size()) {
    std::vector<uint32_t> grown(std::max<size_t>(16, slots_.size() * 2), 0);
    const size_t mask = grown.size() - 1;
    for (uint32_t g = 0; g < groups_.size(); ++g) {
      const TGroup& group = groups_[g];
      size_t at = std::hash<std::string_view>{}(
                      std::string_view(keys_.data() + group.keyAt, group.keySize)) &
                  mask;
      while (grown[at] != 0) at = (at + 1) & mask;
      grown[at] = g + 1;
    }
    slots_.swap(grown);
  }
  const size_t mask = slots_.size() - 1;
  size_t at = hash & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  TGroup group;
  group.keyAt = keys_.size();
  group.keySize = static_cast<uint32_t>(key.size());
  keys_.append(key);
  groups_.push_back(group);
  slots_[at] = static_cast<uint32_t>(groups_.size());
  return static_cast<uint32_t>(groups_.size() - 1);
}

bool TMergeCounts::Add(std::string_view key, int32_t record) {
  const size_t hash = std::hash<std::string_view>{}(key);
  uint32_t g = Find(key, hash);
  const size_t cost = kRowOverhead + (g == kNone ? kGroupOverhead + key.size() : 0);
  if (used_ + cost > budget_) return false;
  used_ += cost;
  if (g == kNone) g = Insert(key, hash);
  // Taken only after Insert, whose push_back may move groups_.
  TGroup& group = groups_[g];
  const auto link = static_cast<uint32_t>(links_.size());
  links_.push_back({record, kNone});
  if (group.last == kNone)
    group.first = link;
  else
    links_[group.last].next = link;
  group.last = link;
  ++group.rows;
  return true;
}

bool TMergeCounts::AddNew(std::string_view key) {
  const size_t hash = std::hash<std::string_view>{}(key);
  if (Find(key, hash) != kNone) return false;
  used_ += kGroupOverhead + key.size();
  Insert(key, hash);
  return true;
}

void TMergeCounts::Claim(std::string_view key) {
  const uint32_t g = Find(key, std::hash<std::string_view>{}(key));
  if (g == kNone) return;
  TGroup& group = groups_[g];
  const uint32_t rows = distinct_ ? std::min<uint32_t>(group.rows, 1) : group.rows;
  if (group.claimed < rows) ++group.claimed;
}

void TMergeCounts::AppendRows(const TGroup& group, uint32_t from, uint32_t to,
                              std::vector<int32_t>& out) const {
  uint32_t n = 0;
  for (uint32_t link = group.first; link != kNone && n < to; link = links_[link].next, ++n)
    if (n >= from) out.push_back(links_[link].record);
}

std::vector<int32_t> TMergeCounts::RowsToDelete(bool intersect) const {
  std::vector<int32_t> doomed;
  for (const TGroup& group : groups_) {
    const uint32_t rows = distinct_ ? std::min<uint32_t>(group.rows, 1) : group.rows;
    // Claimed rows are the first ones: INTERSECT deletes from `claimed` on,
    // EXCEPT the first `claimed`.
    const uint32_t from = intersect ? group.claimed : 0;
    const uint32_t to = intersect ? rows : group.claimed;
    AppendRows(group, from, to, doomed);
    // With 3 rows and 2 claims, INTERSECT deletes the third and EXCEPT the first two; here nothing
    // is added. If distinct, rows is 1 and this adds the second and third.
    AppendRows(group, rows, group.rows, doomed);
  }
  return doomed;
}

std::vector<int32_t> TMergeCounts::Duplicates() const {
  std::vector<int32_t> doomed;
  for (const TGroup& group : groups_) AppendRows(group, 1, group.rows, doomed);
  // Chains come group by group: keys A, B, B, A in records 1 to 4 give 4, 3 before sorting.
  std::sort(doomed.begin(), doomed.end());
  return doomed;
}

}  // namespace kormel
