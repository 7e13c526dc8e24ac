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

}  // namespace

void PrefetchInsertPaths(const TBufferedFile& Pages, TInsertAhead* Items, size_t Count) {
  // Down to the level above the leaves, each page read as it comes; the
  // leaves' index lines asked for.
  bool asked[256];
  for (size_t start = 0; start < Count; start += std::size(asked)) {
    const size_t end = std::min(Count, start + std::size(asked));
    for (size_t i = start; i < end; ++i) {
      TInsertAhead& item = Items[i];
      item.Leaf = 0;
      asked[i - start] = false;
      const TPage* page = CachedPage(Pages, item.Root);
      for (int32_t level = 1; page != nullptr && level <= kMaxIndexLevels; ++level) {
        if (!Walkable(*page, *item.Compare, level)) break;
        if (IsLeafPageType(page->PageType())) {
          *item.LeafLevel = level;
          item.Leaf = page->Number;
          break;
        }
        const int32_t child = ChildFor(*page, *item.Compare, item.Key);
        if (level + 1 == *item.LeafLevel) {
          if (child <= 0) break;
          Pages.PrefetchFindLine(child);
          item.Leaf = child;
          asked[i - start] = true;
          break;
        }
        page = CachedPage(Pages, child);
      }
    }
    // The leaves' buffer objects, their index lines on the way.
    for (size_t i = start; i < end; ++i) {
      if (!asked[i - start]) continue;
      const TPage* leaf = CachedPage(Pages, Items[i].Leaf);
      if (leaf == nullptr)
        Items[i].Leaf = 0;
      else
        PrefetchObject(leaf);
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
  const uint8_t* first = leaf->Buffer();
  const size_t span = static_cast<size_t>(leaf->NumberOfKeys()) * leaf->Format().EntrySize();
  for (size_t at = 0; at < span; at += 64) __builtin_prefetch(first + at);
}

}  // namespace kormel
