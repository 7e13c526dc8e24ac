// Insertion at the right edge: a key above every key of the index, placed
// through the pages the previous insertion left at the edge, without a
// search. The steps are those of the descent (btree_insert.cpp) when every
// page chooses its last entry, so the tree comes out the same.

#include "engine/cursor/btree.h"

namespace kormel {

bool TBTree::AppendAtRightEdge(const uint8_t* Key, int32_t RecordNumber) {
  TRightEdge& edge = RightEdge();
  const int32_t depth = edge.Depth;
  if (depth == 0) return false;
  // Any change of a page since (an insertion into another index, a
  // removal, a flush, pages read again after another process wrote)
  // moves the generation: the edge is found again from the root.
  const uint64_t generation = host_.PageGeneration();
  if (generation == 0 || generation != edge.Generation || host_.RootPageNumber() != edge.Pages[1]) {
    edge.Depth = 0;
    return false;
  }
  TPagePin leaf(host_);
  if (!leaf.Fetch(edge.Pages[depth])) {
    edge.Depth = 0;
    return false;
  }
  const int32_t keys = leaf->NumberOfKeys();
  if (!IsLeafPageType(leaf->PageType()) || keys == 0 || leaf->RightNumber() != 0 ||
      Cmp(leaf->GetKey(keys), Key) >= 0) {
    edge.Depth = 0;
    return false;
  }

  CurIndexLevel = 1;
  ClearLevelKeyCounters();
  ClearLevelParentPages();
  for (int32_t level = 1; level < depth; ++level) {
    TPagePin page(host_);
    // Fetched under the write lock with no page changed since the edge
    // was taken: a page that cannot be had or does not fit is damage.
    if (!page.Fetch(edge.Pages[level])) Corrupt();
    const int32_t last = page->NumberOfKeys();
    if (IsLeafPageType(page->PageType()) || last == 0 ||
        page->GetRecordNumber(last) != edge.Pages[level + 1])
      Corrupt();
    LevelKeyCounter() = last;
    page->IncLowerKeyCount(last);
    LevelDown();
    LevelParentPage() = page->Number;
  }
  LevelKeyCounter() = keys;
  InsertIntoPage(*leaf, Key, 0, RecordNumber);
  NoteRightEdge(true, *leaf, keys, static_cast<uint8_t>(depth));
  TInsertHint& hint = InsertHint();
  hint.Live = true;
  for (int32_t level = 1; level <= depth; ++level) hint.Pos[level] = IndexKeyCounters[level];
  return true;
}

void TBTree::NoteRightEdge(bool AtEdge, const TPage& Leaf, int32_t LeafKeysBefore,
                           uint8_t LeafLevel) {
  TRightEdge& edge = RightEdge();
  edge.Depth = 0;
  // A split moved the edge to a new page (and maybe a new root).
  if (!AtEdge || LeafLevel > kHintLevels || Leaf.RightNumber() != 0 ||
      Leaf.NumberOfKeys() != LeafKeysBefore + 1 || host_.PageGeneration() == 0)
    return;
  for (int32_t level = 1; level < LeafLevel; ++level) edge.Pages[level] = ParentPages[level + 1];
  edge.Pages[LeafLevel] = Leaf.Number;
  edge.Depth = LeafLevel;
  edge.Generation = host_.PageGeneration();
}

}  // namespace kormel
