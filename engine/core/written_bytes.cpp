/*
 * Holds copies of byte ranges by position, within a byte budget and a limit on their number, and
 * answers reads from them. Keep first drops what overlaps the new range, so copies never overlap,
 * then evicts the oldest until the new one fits. Removed copies become spares whose memory Keep
 * reuses.
 */
#include "engine/core/written_bytes.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kormel {

// Leaves the copy's FOrder entry behind, for Keep to recognise as stale by its age. Spares count
// by capacity against FBudget, apart from the live bytes.
void TWrittenBytes::Erase(TCopies::iterator Copy) {
  FBytes -= Copy->second.Bytes.size();
  TCopies::node_type node = FCopies.extract(Copy);
  const size_t capacity = node.mapped().Bytes.capacity();
  if (FSpareBytes + capacity <= FBudget) {
    FSpareBytes += capacity;
    FSpares.push_back(std::move(node));
  }
}

// Removes copies whole, never trimmed: with 100 bytes kept at 0, dropping 10 bytes at 40 removes
// all 100. A Count of 0 or less drops everything from Position on.
void TWrittenBytes::Drop(int64_t Position, int64_t Count) {
  if (FCopies.empty()) return;
  // The first copy that may reach Position is the last one starting at or
  // before it.
  auto it = FCopies.upper_bound(Position);
  if (it != FCopies.begin()) {
    auto before = std::prev(it);
    if (before->first + static_cast<int64_t>(before->second.Bytes.size()) > Position) it = before;
  }
  while (it != FCopies.end() && (Count <= 0 || it->first < Position + Count)) {
    auto next = std::next(it);
    Erase(it);
    it = next;
  }
}

void TWrittenBytes::Keep(int64_t Position, const uint8_t* Bytes, size_t Count) {
  if (Count == 0) return;
  Drop(Position, static_cast<int64_t>(Count));
  // Checked only after the Drop, or an older copy would still answer for this range.
  if (Count > FBudget) return;
  while (FBytes + Count > FBudget || FCopies.size() >= kMostCopies) {
    const auto [age, position] = FOrder.front();
    FOrder.pop_front();
    auto oldest = FCopies.find(position);
    // A position kept again has a newer age, so its old entry must not evict it.
    if (oldest != FCopies.end() && oldest->second.Age == age) Erase(oldest);
  }
  TCopies::node_type node;
  for (size_t i = FSpares.size(); i-- > 0;) {
    if (FSpares[i].mapped().Bytes.capacity() < Count) continue;
    node = std::move(FSpares[i]);
    FSpareBytes -= node.mapped().Bytes.capacity();
    FSpares[i] = std::move(FSpares.back());
    FSpares.pop_back();
    break;
  }
  if (node.empty()) {
    FCopies.emplace(Position, TCopy{std::vector<uint8_t>(Bytes, Bytes + Count), FNextAge++});
  } else {
    node.key() = Position;
    node.mapped().Bytes.assign(Bytes, Bytes + Count);
    node.mapped().Age = FNextAge++;
    FCopies.insert(std::move(node));
  }
  FOrder.emplace_back(FNextAge - 1, Position);
  FBytes += Count;
  // Rewriting the same positions adds entries without evicting any; with 10 copies the 37th entry
  // triggers the rebuild.
  if (FOrder.size() > 2 * FCopies.size() + 16) {
    // Rebuilt from the copies that stand, in the order they were kept.
    FOrder.clear();
    for (const auto& [at, copy] : FCopies) FOrder.emplace_back(copy.Age, at);
    std::sort(FOrder.begin(), FOrder.end());
  }
}

void TWrittenBytes::Forget() {
  while (!FCopies.empty()) Erase(FCopies.begin());
  FOrder.clear();
  FBytes = 0;
}

// Joins adjacent copies: with 100 bytes at 0 and 50 at 100, reading 40 at 80 takes 20 from each. A
// gap is a miss.
bool TWrittenBytes::CopyOut(int64_t Position, uint8_t* Out, size_t Count) const {
  if (Count == 0 || FCopies.empty()) return false;
  auto it = FCopies.upper_bound(Position);
  if (it == FCopies.begin()) return false;
  --it;
  // First make sure every byte is there, so a miss leaves Out untouched.
  const int64_t end = Position + static_cast<int64_t>(Count);
  int64_t at = Position;
  for (auto walk = it; at < end; ++walk) {
    if (walk == FCopies.end() || walk->first > at) return false;
    const int64_t copy_end = walk->first + static_cast<int64_t>(walk->second.Bytes.size());
    if (copy_end <= at) return false;
    at = copy_end;
  }
  for (at = Position; at < end; ++it) {
    const int64_t offset = at - it->first;
    const std::vector<uint8_t>& bytes = it->second.Bytes;
    const int64_t take =
        std::min<int64_t>(end, it->first + static_cast<int64_t>(bytes.size())) - at;
    std::memcpy(Out + (at - Position), bytes.data() + offset, static_cast<size_t>(take));
    at += take;
  }
  return true;
}

// Needs the range inside one copy, so that same read answers nullptr here. The pointer goes into
// the copy itself and must not be used after a later Keep, Drop or Forget.
const uint8_t* TWrittenBytes::Find(int64_t Position, size_t Count) const {
  if (Count == 0 || FCopies.empty()) return nullptr;
  auto it = FCopies.upper_bound(Position);
  if (it == FCopies.begin()) return nullptr;
  --it;
  const std::vector<uint8_t>& bytes = it->second.Bytes;
  const int64_t offset = Position - it->first;
  if (offset + static_cast<int64_t>(Count) > static_cast<int64_t>(bytes.size())) return nullptr;
  return bytes.data() + offset;
}

}  // namespace kormel
