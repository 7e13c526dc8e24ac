// The look-ahead of key insertions: a read-only walk through the cached
// pages of an index file, asking memory for what the insertions will read.
//
// Nothing here changes a page, a buffer or the cache, and no page is held
// between calls (a page found may be gone at the next: it is found again
// by its number). Every number and count read from a page is checked
// before it is followed, as the page may be damaged; a page that fails a
// check ends the walk of its key only.

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/core/index_page.h"
#include "engine/cursor/btree.h"
#include "engine/lib/little_endian.h"
#include "engine/lib/prefetch_lines.h"

namespace kormel {
namespace {

// The cached buffer of a page (every buffer of an index file is a page),
// found without a use count, a recency change or a statistic.
const TPage* CachedPage(const TBufferedFile& Pages, int32_t Number) {
  if (Number <= 0) return nullptr;
  return static_cast<const TPage*>(Pages.FindBuffer(Number));
}

// A page that may be read as one of an index with Compare's keys at Level
// (the root is level 1): its entries lie within the bytes it holds.
bool Walkable(const TPage& Page, const TKeyCompare& Compare, int32_t Level) {
  const uint8_t type = Page.PageType();
  const bool fits = Level == 1 ? type == ptRoot || type == ptRootLeaf
                               : type == ptInternal || type == ptLeaf;
  const size_t n = Page.NumberOfKeys();
  return fits && n > 0 && Page.KeySize() == Compare.KeySize() &&
         n * Page.Format().EntrySize() <= static_cast<size_t>(Page.BufferSize());
}

// The child the insertion's search of a page above the leaves takes: the
// last entry not above Key, or the first.
int32_t ChildFor(const TPage& Page, const TKeyCompare& Compare, const uint8_t* Key) {
  const uint8_t* first = Page.Buffer();
  const size_t size = Page.Format().EntrySize();
  int32_t low = 1;
  int32_t high = Page.NumberOfKeys();
  int32_t below = 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const int c = Compare.Compare(first + static_cast<size_t>(mid - 1) * size, Key);
    if (c <= 0) below = mid;
    if (c == 0) break;
    if (c < 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return static_cast<int32_t>(
      GetLE32(first + static_cast<size_t>(below - 1) * size + Page.Format().NumberOffset()));
}

void PrefetchObject(const TPage* Page) {
  const char* at = reinterpret_cast<const char*>(Page);
  for (size_t offset = 0; offset < sizeof(TPage); offset += 64) __builtin_prefetch(at + offset);
}

// The entries the first rounds of ChildFor's bisection compare, in the
// order of the rounds (node i bisects [low[i], up[i]]).
void PrefetchProbes(const TPage& Page) {
  constexpr int32_t kNodes = 16;
  const uint8_t* first = Page.Buffer();
  const size_t size = Page.Format().EntrySize();
  int32_t low[kNodes];
  int32_t up[kNodes];
  low[1] = 1;
  up[1] = Page.NumberOfKeys();
  for (int32_t i = 1; i < kNodes; ++i) {
    const int32_t mid = (low[i] + up[i]) / 2;
    if (low[i] <= up[i]) __builtin_prefetch(first + static_cast<size_t>(mid - 1) * size);
    if (i < kNodes / 2) {
      low[2 * i] = low[i];
      up[2 * i] = mid - 1;
      low[2 * i + 1] = mid + 1;
      up[2 * i + 1] = up[i];
    }
  }
}

}  // namespace

void PrefetchInsertPaths(const TBufferedFile& Pages, TInsertAhead* Items, size_t Count) {
  // Level by level, each step for all keys before the next: the index
  // lines of the pages, their buffer objects, the entries their searches
  // begin with, the searches. At the leaves' level the walk stops with the
  // leaf's object asked for; a walk that does not know that level reads
  // the pages until it meets a leaf.
  constexpr size_t kBatch = 64;
  int32_t number[kBatch];
  const TPage* page[kBatch];
  bool walking[kBatch];
  for (size_t start = 0; start < Count; start += kBatch) {
    const size_t end = std::min(Count, start + kBatch);
    size_t left = 0;
    for (size_t i = start; i < end; ++i) {
      Items[i].Leaf = 0;
      number[i - start] = Items[i].Root;
      walking[i - start] = Items[i].Root > 0;
      left += walking[i - start];
    }
    for (int32_t level = 1; left > 0 && level <= kMaxIndexLevels; ++level) {
      for (size_t i = start; i < end; ++i)
        if (walking[i - start]) Pages.PrefetchFindLine(number[i - start]);
      for (size_t i = start; i < end; ++i) {
        const size_t j = i - start;
        if (!walking[j]) continue;
        page[j] = CachedPage(Pages, number[j]);
        if (page[j] == nullptr) {
          walking[j] = false;
          --left;
          continue;
        }
        PrefetchObject(page[j]);
        if (level > 1 && level == *Items[i].LeafLevel) {
          // The leaf's entries are asked for in their turn.
          Items[i].Leaf = number[j];
          walking[j] = false;
          --left;
        }
      }
      for (size_t i = start; i < end; ++i) {
        const size_t j = i - start;
        if (!walking[j]) continue;
        if (!Walkable(*page[j], *Items[i].Compare, level)) {
          walking[j] = false;
          --left;
        } else if (IsLeafPageType(page[j]->PageType())) {
          *Items[i].LeafLevel = level;
          Items[i].Leaf = number[j];
          walking[j] = false;
          --left;
        } else {
          PrefetchProbes(*page[j]);
        }
      }
      for (size_t i = start; i < end; ++i) {
        const size_t j = i - start;
        if (!walking[j]) continue;
        number[j] = ChildFor(*page[j], *Items[i].Compare, Items[i].Key);
        if (number[j] <= 0) {
          walking[j] = false;
          --left;
        }
      }
    }
  }
}

void PrefetchLeafEntries(const TBufferedFile& Pages, TInsertAhead& Item) {
  const TPage* leaf = CachedPage(Pages, Item.Leaf);
  if (leaf == nullptr) return;
  const bool root = leaf->Number == Item.Root;
  if (!Walkable(*leaf, *Item.Compare, root ? 1 : 2) || !IsLeafPageType(leaf->PageType())) {
    // The tree grew a level since its leaves were last met (or the page is
    // damaged): the next walk reads its way down again.
    if (leaf->PageType() == ptInternal || leaf->PageType() == ptRoot) *Item.LeafLevel = 0;
    Item.Leaf = 0;
    return;
  }
  PrefetchLines(leaf->Buffer(),
                static_cast<size_t>(leaf->NumberOfKeys()) * leaf->Format().EntrySize());
}

}  // namespace kormel
