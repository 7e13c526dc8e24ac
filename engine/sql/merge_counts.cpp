#include "engine/sql/merge_counts.h"

#include <algorithm>

namespace kormel {

bool TMergeCounts::Holds(size_t rows, size_t keySize) const {
  const size_t each = kGroupOverhead + kRowOverhead + keySize;
  return rows <= (budget_ - std::min(used_, budget_)) / each;
}

bool TMergeCounts::Add(std::string_view key, int32_t record) {
  auto found = groups_.find(key);
  const size_t cost = kRowOverhead + (found == groups_.end() ? kGroupOverhead + key.size() : 0);
  if (used_ + cost > budget_) return false;
  used_ += cost;
  if (found == groups_.end()) found = groups_.emplace(std::string(key), TGroup{}).first;
  found->second.records.push_back(record);
  return true;
}

bool TMergeCounts::AddNew(std::string_view key) {
  if (groups_.find(key) != groups_.end()) return false;
  used_ += kGroupOverhead + key.size();
  groups_.emplace(std::string(key), TGroup{});
  return true;
}

void TMergeCounts::Claim(std::string_view key) {
  const auto found = groups_.find(key);
  if (found == groups_.end()) return;
  TGroup& group = found->second;
  const size_t rows = distinct_ ? 1 : group.records.size();
  if (group.claimed < rows) ++group.claimed;
}

std::vector<int32_t> TMergeCounts::RowsToDelete(bool intersect) const {
  std::vector<int32_t> doomed;
  for (const auto& [key, group] : groups_) {
    const size_t rows = distinct_ ? 1 : group.records.size();
    // Claimed rows are the first ones: INTERSECT deletes from `claimed` on,
    // EXCEPT the first `claimed`.
    const size_t from = intersect ? group.claimed : 0;
    const size_t to = intersect ? rows : group.claimed;
    for (size_t n = from; n < to; ++n) doomed.push_back(group.records[n]);
    for (size_t n = rows; n < group.records.size(); ++n) doomed.push_back(group.records[n]);
  }
  return doomed;
}

std::vector<int32_t> TMergeCounts::Duplicates() const {
  std::vector<int32_t> doomed;
  for (const auto& [key, group] : groups_)
    for (size_t n = 1; n < group.records.size(); ++n) doomed.push_back(group.records[n]);
  std::sort(doomed.begin(), doomed.end());
  return doomed;
}

}  // namespace kormel
