// Key removal: the descent that records the path, the removal from the
// leaf, the release of emptied pages, the merging and rebalancing of root
// and internal pages, and the collapse of a root left with one child.

#include <cstring>
#include <utility>

#include "engine/cursor/btree.h"

namespace kormel {

void TBTree::DeleteIndexKey(const uint8_t* Key) {
  host_.NoteTreeChange();
  TPagePin page(host_);
  bool restart = false;
  // Removal runs under the table's write lock, where no other process changes
  // the table; a fetch that says otherwise finds the lock broken.
  if (!GetRootPage(page, restart)) Corrupt();
  CurIndexLevel = 1;
  ClearLevelKeyCounters();
  ClearLevelParentPages();
  int32_t pos = 1;
  for (;;) {
    SearchPageForDelete(*page, Key, pos);
    LevelKeyCounter() = pos;
    if (IsLeafPageType(page->PageType())) break;
    TPagePin child(host_);
    if (!FetchChild(*page, pos, CurIndexLevel + 1, child)) Corrupt();
    LevelDown();
    LevelParentPage() = page->Number;
    page = std::move(child);
  }
  // The entry found must be Key itself: removing the one below it would take
  // another record's key out of the index. The counts on the path are
  // lowered only once that is sure, so a refused removal changes nothing.
  if (Cmp(page->GetKey(pos), Key) != 0) Corrupt();
  for (uint8_t level = 1; level < CurIndexLevel; ++level) {
    TPagePin parent(host_);
    if (!parent.Fetch(ParentPages[level + 1])) Corrupt();
    parent->DecLowerKeyCount(IndexKeyCounters[level]);
  }
  DeleteFromPage(*page);
}

void TBTree::RemoveIndexKey(const uint8_t* Key) {
  if (!KeyExists(Key)) Corrupt();
  DeleteIndexKey(Key);
}

void TBTree::ReleasePage(TPage& Page) {
  host_.NoteTreeChange();
  Page.SetRightNumber(host_.FreePageHead());
  Page.SetNumberOfKeys(0);
  Page.SetDirty(true);
  host_.SetFreePageHead(Page.Number);
}

namespace {

// Takes Page out of its level's chain, linking its neighbours to each other.
template <class Fetch>
void Unlink(TPage& Page, Fetch&& fetch) {
  const int32_t left = Page.LeftNumber();
  const int32_t right = Page.RightNumber();
  if (right != 0) fetch(right)->SetLeftNumber(left);
  if (left != 0) fetch(left)->SetRightNumber(right);
  Page.SetLeftNumber(0);
  Page.SetRightNumber(0);
}

}  // namespace

void TBTree::DeleteFromPage(TPage& Page) {
  int32_t pos = LevelKeyCounter();
  Page.DeleteKey(pos);
  LevelKeyCounter() = pos;
  if (Page.NumberOfKeys() > 0) UpdateParentKey(Page, Page.GetKey(pos));

  const int32_t n = Page.NumberOfKeys();
  if (!IsLeafPageType(Page.PageType())) {
    if (n >= Page.MaximumKeys() / 2) return;
    if (LevelParentPage() != 0) {
      RebalanceInternal(Page);
    } else if (n == 1) {
      // The root hands over to its only child: the tree is one level lower.
      TPagePin child(host_);
      if (!FetchChild(Page, 1, CurIndexLevel + 1, child)) Corrupt();
      child->SetPageType(IsLeafPageType(child->PageType()) ? ptRootLeaf : ptRoot);
      child->SetLeftNumber(0);
      child->SetRightNumber(0);
      host_.SetRootPageNumber(child->Number);
      Page.SetLeftNumber(0);
      Page.SetRightNumber(0);
      ReleasePage(Page);
    } else if (n == 0) {
      Page.SetLeftNumber(0);
      ReleasePage(Page);
      host_.SetRootPageNumber(0);
    }
    return;
  }
  if (n > 0) return;
  if (LevelParentPage() != 0) {
    RemoveEmptyChild(Page);
  } else {
    Page.SetLeftNumber(0);
    ReleasePage(Page);
    host_.SetRootPageNumber(0);
  }
}

void TBTree::RemoveEmptyChild(TPage& Page) {
  const uint8_t level = CurIndexLevel;
  TPagePin parent(host_);
  if (!parent.Fetch(LevelParentPage())) Corrupt();
  LevelUp();
  std::vector<TPagePin> neighbours;
  Unlink(Page, [&](int32_t num) -> TPage* {
    neighbours.emplace_back(host_);
    if (!neighbours.back().Fetch(num)) Corrupt();
    return neighbours.back().get();
  });
  ReleasePage(Page);
  DeleteFromPage(*parent);
  CurIndexLevel = level;
}

void TBTree::RebalanceInternal(TPage& Page) {
  const uint8_t level = CurIndexLevel;
  TPagePin parent(host_);
  if (!parent.Fetch(LevelParentPage())) Corrupt();
  LevelUp();
  const int32_t p = LevelKeyCounter();
  const int32_t pn = parent->NumberOfKeys();
  if (p < 1 || p > pn || parent->GetRecordNumber(p) != Page.Number) Corrupt();
  if (pn == 1) {
    // The page's neighbours belong to other parents: it is not paired with
    // them. Left empty, it leaves the tree like an emptied leaf.
    CurIndexLevel = level;
    if (Page.NumberOfKeys() == 0) RemoveEmptyChild(Page);
    return;
  }
  const bool use_left = p > 1;
  const int32_t neighbour_num = use_left ? Page.LeftNumber() : Page.RightNumber();
  if (neighbour_num == 0 || parent->GetRecordNumber(use_left ? p - 1 : p + 1) != neighbour_num)
    Corrupt();
  TPagePin neighbour(host_);
  if (!neighbour.Fetch(neighbour_num)) Corrupt();
  TPage& other = *neighbour;
  const bool merge = Page.NumberOfKeys() + other.NumberOfKeys() < Page.MaximumKeys();
  if (use_left) {
    if (merge) {
      MergeIntoLeftPage(Page, other);
      ReleasePage(Page);
      parent->SetLowerKeyCount(p - 1, static_cast<int32_t>(other.TotalLowerKeyCount()));
      DeleteFromPage(*parent);
    } else {
      ShiftFromLeftPage(Page, other);
      parent->UpdateKey(Page.GetKey(1), p);
      parent->SetLowerKeyCount(p, static_cast<int32_t>(Page.TotalLowerKeyCount()));
      parent->SetLowerKeyCount(p - 1, static_cast<int32_t>(other.TotalLowerKeyCount()));
    }
  } else {
    if (merge) {
      MergeIntoRightPage(Page, other);
      ReleasePage(Page);
      parent->UpdateKey(other.GetKey(1), p + 1);
      parent->SetLowerKeyCount(p + 1, static_cast<int32_t>(other.TotalLowerKeyCount()));
      DeleteFromPage(*parent);
    } else {
      ShiftFromRightPage(Page, other);
      // A page that was left empty now begins with the right page's old
      // first key; its parent entry (the first) and the ones above take it.
      parent->UpdateKey(Page.GetKey(1), p);
      UpdateParentKey(*parent, parent->GetKey(p));
      parent->SetLowerKeyCount(p, static_cast<int32_t>(Page.TotalLowerKeyCount()));
      parent->UpdateKey(other.GetKey(1), p + 1);
      parent->SetLowerKeyCount(p + 1, static_cast<int32_t>(other.TotalLowerKeyCount()));
    }
  }
  CurIndexLevel = level;
}

void TBTree::ShiftFromLeftPage(TPage& Page, TPage& Left) {
  const int32_t total = Left.NumberOfKeys() + Page.NumberOfKeys();
  const int32_t left_keeps = total - total / 2;
  if (Left.NumberOfKeys() > left_keeps)
    MoveEntries(Left, left_keeps + 1, Left.NumberOfKeys() - left_keeps, Page, 0);
  else
    MoveEntries(Page, 1, left_keeps - Left.NumberOfKeys(), Left, Left.NumberOfKeys());
}

void TBTree::ShiftFromRightPage(TPage& Page, TPage& Right) {
  const int32_t total = Page.NumberOfKeys() + Right.NumberOfKeys();
  const int32_t page_keeps = total / 2;
  if (Page.NumberOfKeys() < page_keeps)
    MoveEntries(Right, 1, page_keeps - Page.NumberOfKeys(), Page, Page.NumberOfKeys());
  else
    MoveEntries(Page, page_keeps + 1, Page.NumberOfKeys() - page_keeps, Right, 0);
}

void TBTree::MergeIntoLeftPage(TPage& Page, TPage& Left) {
  MoveEntries(Page, 1, Page.NumberOfKeys(), Left, Left.NumberOfKeys());
  const int32_t right = Page.RightNumber();
  Left.SetRightNumber(right);
  if (right != 0) {
    TPagePin next(host_);
    if (!next.Fetch(right)) Corrupt();
    next->SetLeftNumber(Left.Number);
  }
  Page.SetLeftNumber(0);
  Page.SetRightNumber(0);
}

void TBTree::MergeIntoRightPage(TPage& Page, TPage& Right) {
  MoveEntries(Page, 1, Page.NumberOfKeys(), Right, 0);
  const int32_t left = Page.LeftNumber();
  Right.SetLeftNumber(left);
  if (left != 0) {
    TPagePin prior(host_);
    if (!prior.Fetch(left)) Corrupt();
    prior->SetRightNumber(Right.Number);
  }
  Page.SetLeftNumber(0);
  Page.SetRightNumber(0);
}

}  // namespace kormel
