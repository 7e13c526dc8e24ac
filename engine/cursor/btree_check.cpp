// Key lookups, the tree checks of table repair, and the counts that filter
// bitmaps and read-ahead ask of the leaves.

#include <cstring>
#include <functional>
#include <vector>

#include "engine/cursor/btree.h"
#include "engine/cursor/slot_keys.h"
#include "engine/core/index_file.h"
#include "engine/lib/engine_error.h"

namespace kormel {

bool TBTree::SearchIndexKey(const uint8_t* Key) {
  // A key above the last one of the index (the unique check of keys that
  // only grow) is in no page.
  if (KeyAboveLastKey(Key)) return false;
  TWalk walk(host_);
  // A key about to be inserted in order (the unique check before an
  // insertion) lies where the insertion hint says: strictly between two
  // entries of the leaf, so not in the index.
  const TInsertHint& hint = InsertHint();
  int32_t level = 0;
  return DescendUnchanged(
             [&](const TPage& p, int32_t& Pos, int32_t&) {
               level = p.PageType() == ptRoot || p.PageType() == ptRootLeaf ? 1 : level + 1;
               if (HintedInsertPos(p, Key, hint, level, Pos)) return false;
               return SearchPage(p, Key, KeySize(), Pos);
             },
             walk) &&
         walk.Answer;
}

bool TBTree::KeyExistsForRecord(const uint8_t* Key, int32_t RecordNumber) {
  TWalk walk(host_);
  bool linked = true;
  TKeyBuffer parent_key;
  const bool reached = DescendUnchanged(
      [&](const TPage& p, int32_t& Pos, int32_t&) {
        // Each child must begin with the key its parent entry names (a walk
        // started again begins at the root anew).
        if (p.PageType() == ptRoot || p.PageType() == ptRootLeaf)
          linked = true;
        else if (Cmp(p.GetKey(1), parent_key.data()) != 0)
          linked = false;
        const bool found = SearchPage(p, Key, KeySize(), Pos);
        std::memcpy(parent_key.data(), p.GetKey(Pos), KeySize());
        return found;
      },
      walk);
  return reached && linked && walk.Answer && walk.Leaf->GetRecordNumber(walk.Pos) == RecordNumber;
}

bool TBTree::HoldsExactly(const TSlotKeys& Keys) {
  if (Keys.KeySize() != KeySize() || KeySize() > kMaxKeySize) return false;
  const int32_t pages = host_.PagesUsed();
  if (pages < 1) return false;
  // Every page at most once, so links of a damaged file that name pages
  // again cannot make the walk grow.
  std::vector<bool> visited;
  std::vector<bool> seen;
  int64_t matched = 0;
  // The last leaf key met: its page may be given back before the next.
  TKeyBuffer last{};
  // The conditions are those under which each descent of KeyExistsForRecord
  // reads the same pages and lands on its key: the root's and the
  // children's page types and key counts, the levels, each child beginning
  // with its parent entry's key, and keys in strict order, so that the
  // bisection of every page picks the one child whose keys hold the key.
  std::function<bool(int32_t, const uint8_t*, int32_t)> walk =
      [&](int32_t num, const uint8_t* parentKey, int32_t level) -> bool {
    if (level > kMaxIndexLevels || num < 1 || num > pages) return false;
    if (visited[static_cast<size_t>(num)]) return false;
    visited[static_cast<size_t>(num)] = true;
    TPagePin page(host_);
    if (!page.Fetch(num)) return false;
    const TPage& p = *page;
    const uint8_t type = p.PageType();
    const int32_t n = p.NumberOfKeys();
    if (parentKey == nullptr ? type != ptRoot && type != ptRootLeaf
                             : type != ptInternal && type != ptLeaf)
      return false;
    if (n <= 0) return false;
    if (parentKey != nullptr && Cmp(p.GetKey(1), parentKey) != 0) return false;
    if (IsLeafPageType(type)) {
      for (int32_t k = 1; k <= n; ++k) {
        const uint8_t* key = p.GetKey(k);
        if (matched > 0 && Cmp(last.data(), key) >= 0) return false;
        const int32_t slot = p.GetRecordNumber(k);
        if (!Keys.Holds(slot) || seen[static_cast<size_t>(slot)] ||
            Cmp(key, Keys.Key(slot)) != 0)
          return false;
        seen[static_cast<size_t>(slot)] = true;
        ++matched;
        std::memcpy(last.data(), key, KeySize());
      }
      return true;
    }
    for (int32_t k = 2; k <= n; ++k)
      if (Cmp(p.GetKey(k - 1), p.GetKey(k)) >= 0) return false;
    for (int32_t k = 1; k <= n; ++k)
      if (!walk(p.GetRecordNumber(k), p.GetKey(k), level + 1)) return false;
    return true;
  };
  // Any failure of the walk (a page that cannot be read, no room for its
  // marks) leaves the answer to the look-ups.
  try {
    visited.assign(static_cast<size_t>(pages) + 1, false);
    seen.assign(static_cast<size_t>(Keys.Slots()) + 1, false);
    return walk(host_.RootPageNumber(), nullptr, 1) && matched == Keys.Count();
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// One verify of a tree: every page is visited once at most, so entries of
// a damaged file that name pages again cannot make the walk grow.
struct TVerifyWalk {
  struct TLinks {
    int32_t Number;
    int32_t Left;
    int32_t Right;
  };
  std::vector<bool> Visited;
  int32_t RecordSlots = 0;
  // Each level's pages in key order, as the descent met them.
  std::vector<std::vector<TLinks>> Levels;
  int32_t LeafLevel = 0;
};

// Each level's chain must run through exactly the pages the descent met on
// that level, in the same order, ends at 0: the steps along a level trust
// these links.
bool LevelChainsSound(const TVerifyWalk& Walk) {
  for (const auto& level : Walk.Levels) {
    if (level.empty()) continue;
    if (level.front().Left != 0 || level.back().Right != 0) return false;
    for (size_t k = 1; k < level.size(); ++k)
      if (level[k - 1].Right != level[k].Number || level[k].Left != level[k - 1].Number)
        return false;
  }
  return true;
}

}  // namespace

bool TBTree::VerifyIndexPage(int32_t PageNum, const uint8_t* ParentKey, int64_t ExpectedCount,
                             int32_t RecordSlots) {
  TVerifyWalk walk;
  walk.RecordSlots = RecordSlots;
  // A walk from the root sees whole levels; one from a page within sees
  // only a part of each, whose ends link to pages outside it.
  const bool from_root = ParentKey == nullptr;
  walk.Visited.assign(static_cast<size_t>(std::max(host_.PagesUsed(), 0)) + 1, false);
  bool counts = true;
  std::function<bool(int32_t, const uint8_t*, int64_t, int32_t)> verify =
      [&](int32_t num, const uint8_t* parentKey, int64_t expected, int32_t level) -> bool {
    if (level > kMaxIndexLevels || num < 1 || num > host_.PagesUsed()) return false;
    if (walk.Visited[static_cast<size_t>(num)]) return false;
    walk.Visited[static_cast<size_t>(num)] = true;
    TPagePin page(host_);
    if (!page.Fetch(num)) return false;
    const TPage& p = *page;
    const int32_t n = p.NumberOfKeys();
    if (n == 0 || p.PageType() == ptRaw) return false;
    const uint8_t type = p.PageType();
    const bool top = type == ptRoot || type == ptRootLeaf;
    if (from_root && top != (level == 1)) return false;
    if (IsLeafPageType(type)) {
      // Every leaf lies on one level.
      if (walk.LeafLevel != 0 && walk.LeafLevel != level) return false;
      walk.LeafLevel = level;
    } else if (walk.LeafLevel != 0 && level >= walk.LeafLevel) {
      return false;
    }
    if (walk.Levels.size() < static_cast<size_t>(level)) walk.Levels.resize(level);
    walk.Levels[static_cast<size_t>(level) - 1].push_back({num, p.LeftNumber(), p.RightNumber()});
    if (parentKey != nullptr && Cmp(p.GetKey(1), parentKey) != 0) return false;
    for (int32_t k = 2; k <= n; ++k)
      if (Cmp(p.GetKey(k - 1), p.GetKey(k)) >= 0) return false;
    int64_t sum = 0;
    if (IsLeafPageType(p.PageType())) {
      for (int32_t k = 1; k <= n; ++k) {
        const int32_t record = p.GetRecordNumber(k);
        if (record < 1 || record > walk.RecordSlots) return false;
      }
      sum = n;
    } else {
      for (int32_t k = 1; k <= n; ++k) {
        const int64_t count = p.GetLowerKeyCount(k);
        if (!verify(p.GetRecordNumber(k), p.GetKey(k), count, level + 1)) return false;
        sum += count;
      }
      if (!counts) return true;
    }
    // An index without key statistics keeps no counts to compare with.
    return !counts || sum == expected;
  };
  // Repair asks this of damaged files: a page that cannot even be read is
  // one more failure, not an error of the check.
  try {
    TPagePin root(host_);
    if (!root.Fetch(PageNum)) return false;
    counts = !root->NoKeyStatistics();
    root.Reset();
    return verify(PageNum, ParentKey, ExpectedCount, 1) && (!from_root || LevelChainsSound(walk));
  } catch (const EKORMELEngineError&) {
    return false;
  }
}

// The records of entries From..To of a leaf, read from the entries in
// place.
static void SetEntryBits(const TPage& Page, int32_t From, int32_t To, TRecordsBitmap& Bitmap) {
  if (From > To) return;
  const TPageFormat& format = Page.Format();
  Bitmap.SetNumberedBits(Page.GetKey(From) + format.NumberOffset(), format.EntrySize(),
                         static_cast<uint32_t>(To - From + 1));
}

bool TBTree::SetLeafBits(const TPage& Page, int32_t Pos, const uint8_t* EndKey,
                         TRecordsBitmap& Bitmap) const {
  CheckNotEmpty(Page);
  const int32_t n = Page.NumberOfKeys();
  if (Cmp(Page.GetKey(Pos), EndKey) > 0) return false;
  int32_t last = n;
  if (Cmp(Page.GetKey(n), EndKey) > 0) SearchPageHigh(Page, EndKey, last);
  SetEntryBits(Page, Pos, last, Bitmap);
  return last == n;
}

void TBTree::SetBitsForKeyRange(TPage& Page, TRecordsBitmap& Bitmap, bool& Restart, int32_t& Pos,
                                const uint8_t* EndKey) {
  Restart = false;
  while (SetLeafBits(Page, Pos, EndKey, Bitmap) && NextLeafPage(Page, Restart, Pos)) {
  }
}

bool TBTree::NextPinnedLeaf(TPagePin& Leaf, bool& Restart) {
  Restart = false;
  const int32_t right = Leaf->RightNumber();
  if (right == 0) return false;
  TPagePin next(host_);
  if (!FetchLinked(next, right)) {
    Restart = true;
    return false;
  }
  // A pinned leaf is the cache's own page, never an old copy: a neighbour
  // that does not fit it is damage.
  const TPage& n = *next;
  if (n.PageType() != ptLeaf || n.NumberOfKeys() == 0 || n.LeftNumber() != Leaf->Number ||
      Cmp(Leaf->GetKey(Leaf->NumberOfKeys()), n.GetKey(1)) >= 0)
    Corrupt();
  Leaf = std::move(next);
  return true;
}

bool TBTree::StartFromLastLeaf(const uint8_t* Key, TPagePin& Leaf, int32_t& Pos) {
  const uint64_t generation = host_.PageGeneration();
  if (last_leaf_ == 0 || generation == 0 || generation != last_leaf_generation_ ||
      last_leaf_pos_ != host_.CurrentIndexPos() || last_leaf_ > host_.PagesUsed())
    return false;
  // Unchanged since, the page is still that leaf of this index, and a key
  // between its first and last lies in no other leaf.
  auto holds = [&](const TPage& p) {
    const uint8_t type = p.PageType();
    return (type == ptLeaf || type == ptRootLeaf) && p.NumberOfKeys() > 0 &&
           Cmp(p.GetKey(1), Key) <= 0 && Cmp(Key, p.GetKey(p.NumberOfKeys())) <= 0;
  };
  if (!Leaf.Fetch(last_leaf_)) return false;
  const TPage& page = *Leaf;
  const uint8_t type = page.PageType();
  if ((type != ptLeaf && type != ptRootLeaf) || page.NumberOfKeys() == 0 ||
      Cmp(Key, page.GetKey(1)) < 0)
    return false;
  if (!holds(page)) {
    // Past its last key: the first key of the right neighbour or one in it.
    bool restart = false;
    if (!NextPinnedLeaf(Leaf, restart) || !holds(*Leaf)) {
      const bool first_of_next = !restart && Leaf->Number != last_leaf_ &&
                                 Cmp(Key, Leaf->GetKey(1)) <= 0;
      if (!first_of_next) return false;
      Pos = 1;
      return true;
    }
  }
  SearchPageLow(*Leaf, Key, Pos);
  return true;
}

void TBTree::GetRangeBitmap(const uint8_t* LowestKey, const uint8_t* HighestKey,
                            TRecordsBitmap& Bitmap) {
  Bitmap.ClearBits();
  if (Cmp(LowestKey, HighestKey) > 0) return;
  for (;;) {
    TWalk walk(host_);
    if (!StartFromLastLeaf(LowestKey, walk.Leaf, walk.Pos) &&
        !DescendUnchanged(
            [&](const TPage& p, int32_t& Pos, int32_t&) {
              SearchPageLow(p, LowestKey, Pos);
              return false;
            },
            walk))
      return;
    // The leaves are read where they lie in the cache, one pinned at a
    // time, and their entries' numbers go to the bitmap a leaf at a time.
    TPagePin& leaf = walk.Leaf;
    int32_t pos = walk.Pos;
    bool restart = false;
    CheckNotEmpty(*leaf);
    if (Cmp(leaf->GetKey(pos), LowestKey) < 0) {
      if (!NextPinnedLeaf(leaf, restart)) {
        if (!restart) return;
        Bitmap.ClearBits();
        continue;
      }
      pos = 1;
    }
    while (SetLeafBits(*leaf, pos, HighestKey, Bitmap) && NextPinnedLeaf(leaf, restart)) pos = 1;
    if (!restart) {
      last_leaf_ = leaf->Number;
      last_leaf_pos_ = host_.CurrentIndexPos();
      last_leaf_generation_ = host_.PageGeneration();
      return;
    }
    Bitmap.ClearBits();
  }
}

int32_t TBTree::CountConsecutiveRecords(const TPage& Page, int32_t Max, int32_t Pos,
                                        bool Forward) const {
  CheckNotEmpty(Page);
  const int32_t n = Page.NumberOfKeys();
  int32_t count = 0;
  int32_t previous = 0;
  for (int32_t k = Pos; count < Max && k >= 1 && k <= n; k += Forward ? 1 : -1) {
    const int32_t record = Page.GetRecordNumber(k);
    if (count > 0 && record != previous + (Forward ? 1 : -1)) break;
    previous = record;
    ++count;
  }
  return count;
}

}  // namespace kormel
